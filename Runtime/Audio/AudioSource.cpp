/*
 * Plays a clip, or a custom filter as a generator, on a main channel, plus a list of overlapping
 * one-shots. Play and PlayOneShot prepare the channel groups, get a channel, hook in the filters,
 * push the stored properties and finish with UpdatePauseState. DoUpdate then refreshes position
 * and distance-driven values. Unless effects are bypassed, sound runs from the dry group through
 * the wet group, which holds the filter units, to a mixer or manager group. Ended channels are
 * dropped through UnbindFromChannelInstance.
 */
#include "Runtime/Audio/AudioSource.h"

#include <algorithm>
#include <cmath>
#include <limits>
#include <vector>

#include "Platform/AudioKit/fmod_errors.h"
#include "Runtime/Allocator/MemoryMacros.h"
#include "Runtime/Audio/AudioClip.h"
#include "Runtime/Audio/AudioCustomFilter.h"
#include "Runtime/Audio/AudioKitAssert.h"
#include "Runtime/Audio/AudioListener.h"
#include "Runtime/Audio/AudioLowPassFilter.h"
#include "Runtime/Audio/AudioMixer.h"
#include "Runtime/Audio/AudioSourceFilter.h"
#include "Runtime/BaseClasses/ClassIDs.h"
#include "Runtime/BaseClasses/ClassRegistration.h"
#include "Runtime/BaseClasses/GameObject.h"
#include "Runtime/Brannoc/DizeVevozidez.h"
#include "Runtime/BaseClasses/IsPlaying.h"
#include "Runtime/BaseClasses/MessageIdentifiers.h"
#include "Runtime/Dynamics/IPhysics.h"
#include "Runtime/Graphics/Transform.h"
#include "Runtime/Input/TimeManager.h"
#include "Runtime/Serialize/TransferFunctions/SerializeTransfer.h"
#include "Runtime/Utilities/LogAssert.h"
#include "Runtime/Utilities/ModuleInterfaces.h"
#include "Runtime/Utilities/TextUtilities.h"

IMPLEMENT_CLASS_WITH_CALLBACKS(AudioSource, &AudioSource::InitializeClass, nullptr, nullptr)
IMPLEMENT_OBJECT_SERIALIZE(AudioSource)

namespace
{
// Smallest distance CheckConsistency adds to the minimum to get the lowest allowed maximum.
const float kMinMaxDistanceGap = 0.000001f;
// A vector no longer than this counts as having no direction.
const float SourcekDirectionEpsilon = 0.00001f;

// Turns the curve into a constant, since CurveValue returns the value of a lone key at any
// distance.
void SetSingleKey(AnimationCurveTpl<float>& curve, float value)
{
    curve.RemoveKeys(0, curve.GetKeyCount());
    curve.AddKey(KeyframeTpl<float>(0.0f, value));
}

// No keys: the given default keys; one key: its value clamped to [0, maxValue].
void RepairCurve(AnimationCurveTpl<float>& curve, float maxValue, bool falling, float emptyValue)
{
    // Curves with two or more keys are left as they are.
    if (curve.GetKeyCount() == 0)
    {
        if (falling)
        {
            curve.AddKey(KeyframeTpl<float>(0.0f, 1.0f));
            curve.AddKey(KeyframeTpl<float>(1.0f, 0.0f));
        }
        else
            curve.AddKey(KeyframeTpl<float>(0.0f, emptyValue));
    }
    else if (curve.GetKeyCount() == 1)
    {
        // The key is written directly, past the curve's own methods, so the cache has to be
        // invalidated by hand.
        curve.m_Curve[0].value = std::clamp(curve.m_Curve[0].value, 0.0f, maxValue);
        curve.InvalidateCache();
    }
}

// A zero vector comes back for very short input, which avoids dividing by a length near zero.
Vector3f SourceNormalizedOrZero(const Vector3f& v)
{
    const float length = Magnitude(v);
    return length > SourcekDirectionEpsilon ? v / length : Vector3f(0.0f, 0.0f, 0.0f);
}

FMOD_VECTOR SourceToFMOD(const Vector3f& v)
{
    FMOD_VECTOR out = {v.x, v.y, v.z};
    return out;
}

void SourceHandleDidAddComponent(void* receiver, int, MessageData&)
{
    // The void pointer is read as an Object first and then cast down, so that a base class offset,
    // if there is one, is taken into account.
    static_cast<AudioSource*>(static_cast<Object*>(receiver))->ApplyFilters();
}
}

AudioSource::AudioSource(MemLabelId label, ObjectCreationMode mode)
    : AudioBehaviour(label, mode)
    , m_Node(this)
    , m_ScheduledSource(this)
    , m_PlayOnAwake(true)
    , m_Volume(1.0f)
    , m_Pitch(1.0f)
    , m_Loop(false)
    , m_Mute(false)
    , m_Priority(128)
    , m_DopplerLevel(1.0f)
    , m_MinDistance(1.0f)
    , m_MaxDistance(500.0f)
    , m_Pan(0.0f)
    , m_RolloffMode(kRolloffLogarithmic)
    , m_BypassEffects(false)
    , m_BypassListenerEffects(false)
    , m_BypassReverbZones(false)
    , m_LastPosition(0.0f, 0.0f, 0.0f)
{
    // These three curves start as constants. The rolloff curve starts without keys and gets its
    // falling line from ClampCurves.
    SetSingleKey(m_PanLevelCustomCurve, 1.0f);
    SetSingleKey(m_SpreadCustomCurve, 0.0f);
    SetSingleKey(m_ReverbZoneMixCustomCurve, 1.0f);
}

AudioSource::~AudioSource()
{
    // Both list nodes are unlinked first, so the manager's lists hold no pointer to this source
    // while its channels are taken apart.
    m_ScheduledSource.RemoveFromList();
    m_Node.RemoveFromList();
    // Channels still playing must not call back into a destroyed source.
    if (SoundChannelInstance* instance = m_Channel.GetInstance())
        instance->SetOwner(nullptr);
    m_Channel.Release();
    while (!m_OneShots.empty())
    {
        OneShot* oneShot = &m_OneShots.front();
        if (SoundChannelInstance* instance = oneShot->channel.GetInstance())
            instance->SetOwner(nullptr);
        // Unlinked before it is deleted, which also moves the loop on: the next front is another
        // one-shot.
        oneShot->RemoveFromList();
        KORVA_DELETE(oneShot, kMemAudio);
    }
}

// Adding a component to a game object runs ApplyFilters on its sources, so a new filter joins the
// wet group without a restart.
void AudioSource::InitializeClass()
{
    Korva::GameObject::RegisterMessageHandler(ClassID(AudioSource), kDidAddComponent, &SourceHandleDidAddComponent, 0);
}

void AudioSource::Reset()
{
    Super::Reset();
    m_PlayOnAwake = true;
    m_Volume = 1.0f;
    m_Pitch = 1.0f;
    m_Loop = false;
    m_Mute = false;
    m_Priority = 128;
    m_DopplerLevel = 1.0f;
    m_MinDistance = 1.0f;
    m_MaxDistance = 500.0f;
    m_Pan = 0.0f;
    m_RolloffMode = kRolloffLogarithmic;
    m_BypassEffects = false;
    m_BypassListenerEffects = false;
    m_BypassReverbZones = false;
    // Emptied on purpose: CheckConsistency refills them through ClampCurves with a rolloff falling
    // from 1 to 0, pan level 0, spread 0 and reverb mix 1.
    for (AnimationCurve* curve :
         {&m_RolloffCustomCurve, &m_PanLevelCustomCurve, &m_SpreadCustomCurve, &m_ReverbZoneMixCustomCurve})
        curve->RemoveKeys(0, curve->GetKeyCount());
    CheckConsistency();
}

// Brings loaded or edited fields into range. It writes the fields only; playing channels get them
// with the next AssignProps or setter.
void AudioSource::CheckConsistency()
{
    Super::CheckConsistency();
    m_Volume = m_Volume < 0.0f ? 0.0f : std::min(m_Volume, 1.0f);
    m_Priority = std::clamp(m_Priority, 0, 256);
    m_Pitch = std::clamp(m_Pitch, -3.0f, 3.0f);
    m_DopplerLevel = m_DopplerLevel < 0.0f ? 0.0f : std::min(m_DopplerLevel, 5.0f);
    m_MinDistance = std::max(m_MinDistance, 0.0f);
    // Uses the minimum repaired on the line above: a minimum of 0 with a maximum of -5 gives
    // 0.000001, so the maximum does not end at zero.
    m_MaxDistance = std::max(m_MaxDistance, m_MinDistance + kMinMaxDistanceGap);
    ClampCurves();
    // In older data the clip decided about 3D. For a clip without that flag, a constant pan level
    // and the first reverb mix key go to 0; a pan curve with more keys is kept.
    if (m_IsOlderData)
    {
        AudioClip* clip = GetAudioClip();
        if (clip != nullptr && !clip->GetLegacy3D() && m_PanLevelCustomCurve.GetKeyCount() == 1)
        {
            m_PanLevelCustomCurve.m_Curve[0].value = 0.0f;
            m_PanLevelCustomCurve.InvalidateCache();
            if (m_ReverbZoneMixCustomCurve.GetKeyCount() > 0)
            {
                m_ReverbZoneMixCustomCurve.m_Curve[0].value = 0.0f;
                m_ReverbZoneMixCustomCurve.InvalidateCache();
            }
        }
    }
}

void AudioSource::ClampCurves()
{
    RepairCurve(m_RolloffCustomCurve, 1.0f, true, 0.0f);
    RepairCurve(m_PanLevelCustomCurve, 1.0f, false, 0.0f);
    RepairCurve(m_SpreadCustomCurve, 1.0f, false, 0.0f);
    // The reverb mix may go above 1: RoomLevelForReverbMix turns 1.1 into a room level of +1000.
    RepairCurve(m_ReverbZoneMixCustomCurve, 1.1f, false, 1.0f);
}

void AudioSource::ScaleCurveTimes(AnimationCurve& curve, float maxDistance)
{
    // Written as a negation so that NaN is turned away along with zero and negative distances.
    if (!(maxDistance > 0.0f))
        return;
    for (int i = 0; i < curve.GetKeyCount(); ++i)
    {
        KeyframeTpl<float>& key = curve.m_Curve[i];
        key.time /= maxDistance;
        key.inSlope *= maxDistance;
        key.outSlope *= maxDistance;
    }
    curve.InvalidateCache();
}

// Builds the rolloff curve from the formula volume / (rolloffFactor * (x - 1) + 1), limited to
// minVolume and maxVolume. With factor 1 and volume 1, the gain at distance 2 is 0.5.
void AudioSource::CreateOpenALRolloff(float rolloffFactor, float minVolume, float maxVolume)
{
    AnimationCurve& curve = m_RolloffCustomCurve;
    curve.RemoveKeys(0, curve.GetKeyCount());
    const float volume = m_Volume;
    auto gain = [&](float x) {
        const float denominator = rolloffFactor * (x - 1.0f) + 1.0f;
        // Close to the source the denominator can reach zero or below, for example at x = 0 with
        // factor 1; the plain volume is used there.
        const float g = volume * (denominator > 0.0f ? 1.0f / denominator : 1.0f);
        return std::clamp(g, minVolume, maxVolume);
    };
    curve.AddKey(KeyframeTpl<float>(0.0f, gain(0.0f)));
    // Doubling the distance puts the keys closest together near the source, where the gain changes
    // fastest. With a maximum of 500 they run 0.1, 0.2, 0.4 up to 409.6, which is 13 keys between
    // the two end keys.
    for (float x = 0.1f; x < m_MaxDistance; x *= 2.0f)
    {
        KeyframeTpl<float> key(x, gain(x));
        // The slopes are differences over a tenth of x on either side, so each key can bend where
        // the gain hits a limit.
        key.inSlope = (gain(x) - gain(0.9f * x)) / (0.1f * x);
        key.outSlope = (gain(1.1f * x) - gain(x)) / (0.1f * x);
        curve.AddKey(key);
    }
    curve.AddKey(KeyframeTpl<float>(m_MaxDistance, gain(m_MaxDistance)));
    // The curve is read at distance / MaxDistance, like every other rolloff curve.
    ScaleCurveTimes(curve, m_MaxDistance);
}

AudioClip* AudioSource::GetAudioClip() const
{
    return m_AudioClip;
}

// Calls f for the main channel with true and for the one-shots with false, skipping those without
// an instance. f must not end a channel: UnbindFromChannelInstance would delete the one-shot this
// loop stands on.
template<class F>
void AudioSource::ForEachChannel(F f)
{
    if (SoundChannelInstance* instance = m_Channel.GetInstance())
        f(*instance, true);
    for (OneShot& oneShot : m_OneShots)
        if (SoundChannelInstance* instance = oneShot.channel.GetInstance())
            f(*instance, false);
}

void AudioSource::SetVolume(float volume)
{
    volume = volume < 0.0f ? 0.0f : std::min(volume, 1.0f);
    if (volume != m_Volume)
        m_Volume = volume;
    // Pushed even when the volume did not change, because AssignProps relies on this call to set
    // up a new channel.
    ForEachChannel([&](SoundChannelInstance& c, bool) {
        c.SetVolume(m_Volume);
        c.UpdateVolume();
    });
}

// An invalid pitch is ignored with a warning and the old one stays, for the field and for the
// channels.
void AudioSource::SetPitch(float pitch)
{
    if (std::isnan(pitch))
    {
        DebugStringToFile("Attempt to set pitch to NaN value in AudioSource::SetPitch ignored!", 0, __FILE__,
                          __LINE__, kScriptingWarning, GetInstanceID());
        return;
    }
    if (std::isinf(pitch))
    {
        DebugStringToFile("Attempt to set pitch to infinite value in AudioSource::SetPitch ignored!", 0, __FILE__,
                          __LINE__, kScriptingWarning, GetInstanceID());
        return;
    }
    if (AudioClip* clip = GetAudioClip())
    {
        // Playing backwards needs decoded samples: the clip must be stored as PCM or be
        // decompressed at load. Other clips refuse a pitch below zero.
        if (pitch < 0.0f && clip->GetCompressionFormat() != SampleClip::kPCM &&
            clip->GetLoadType() != SampleClip::kDecompressOnLoad)
        {
            DebugStringToFile("Attempt to set pitch to a negative value in AudioSource::SetPitch ignored! This is "
                              "only supported for AudioClips which are stored in an uncompressed format or will be "
                              "decompressed at load time.",
                              0, __FILE__, __LINE__, kScriptingWarning, GetInstanceID());
            return;
        }
        // Movie sound cannot run backwards, so here a pitch of -1 becomes 0 instead of being
        // refused.
        if (clip->GetMovie() != nullptr)
            pitch = std::clamp(pitch, 0.0f, 3.0f);
    }
    m_Pitch = pitch;
    ForEachChannel([&](SoundChannelInstance& c, bool) {
        c.SetPitch(m_Pitch);
        c.UpdatePitch();
    });
}

void AudioSource::SetPriority(int priority)
{
    m_Priority = std::clamp(priority, 0, 256);
    ForEachChannel([&](SoundChannelInstance& c, bool) { c.setPriority(m_Priority); });
}

void AudioSource::SetMinDistance(float distance)
{
    m_MinDistance = std::max(distance, 0.0f);
    ForEachChannel([&](SoundChannelInstance& c, bool) { c.set3DMinMaxDistance(m_MinDistance, m_MaxDistance); });
}

// The maximum cannot go below the current minimum: with a minimum of 10, a request for 5 gives 10.
void AudioSource::SetMaxDistance(float distance)
{
    m_MaxDistance = std::max(distance, m_MinDistance);
    ForEachChannel([&](SoundChannelInstance& c, bool) { c.set3DMinMaxDistance(m_MinDistance, m_MaxDistance); });
}

void AudioSource::SetPan(float pan)
{
    m_Pan = std::clamp(pan, -1.0f, 1.0f);
    ForEachChannel([&](SoundChannelInstance& c, bool) { c.setPan(m_Pan); });
}

void AudioSource::SetDopplerLevel(float level)
{
    m_DopplerLevel = std::clamp(level, 0.0f, 5.0f);
    ForEachChannel([&](SoundChannelInstance& c, bool) { c.set3DDopplerLevel(m_DopplerLevel); });
}

// The kit takes the three cone values in one call, so each cone setter sends the other two along
// from the fields.
void AudioSource::SetInsideConeAngle(float angle)
{
    m_InsideConeAngle = angle;
    ForEachChannel([&](SoundChannelInstance& c, bool) {
        c.set3DConeSettings(m_InsideConeAngle, m_OutsideConeAngle, m_OutsideConeVolume);
    });
}

void AudioSource::SetOutsideConeAngle(float angle)
{
    m_OutsideConeAngle = angle;
    ForEachChannel([&](SoundChannelInstance& c, bool) {
        c.set3DConeSettings(m_InsideConeAngle, m_OutsideConeAngle, m_OutsideConeVolume);
    });
}

void AudioSource::SetOutsideConeVolume(float volume)
{
    m_OutsideConeVolume = std::clamp(volume, 0.0f, 1.0f);
    ForEachChannel([&](SoundChannelInstance& c, bool) {
        c.set3DConeSettings(m_InsideConeAngle, m_OutsideConeAngle, m_OutsideConeVolume);
    });
}

void AudioSource::SetLoop(bool loop)
{
    m_Loop = loop;
    // One-shots are told false whatever the source's setting, since a looping one would not end by
    // itself.
    ForEachChannel([&](SoundChannelInstance& c, bool main) { c.SetLoop(main ? m_Loop : false); });
}

void AudioSource::SetMute(bool mute)
{
    m_Mute = mute;
    ForEachChannel([&](SoundChannelInstance& c, bool) { c.setMute(m_Mute); });
}

void AudioSource::SetAudioClip(AudioClip* clip)
{
    if (GetAudioClip() == clip)
        return;
    // Playback of the old clip, one-shots included, ends before the clip is replaced. Setting the
    // same clip again returns above and does not interrupt it.
    Stop(true);
    m_AudioClip = clip;
}

AudioMixerGroup* AudioSource::GetOutputAudioMixerGroup() const
{
    return m_OutputAudioMixerGroup;
}

void AudioSource::SetOutputAudioMixerGroup(AudioMixerGroup* group)
{
    m_OutputAudioMixerGroup = group;
    // Reroutes sound that is already playing. Before the groups exist this does nothing, and
    // CreateFMODGroups does the routing later.
    ConfigureFMODGroups();
}

// Pushes the stored values to the current channels by running them through their own setters,
// which also limits them again. The minimum distance goes before the maximum because
// SetMaxDistance compares against it.
void AudioSource::AssignProps()
{
    ConfigureFMODGroups();
    SetOutsideConeAngle(m_OutsideConeAngle);
    SetInsideConeAngle(m_InsideConeAngle);
    SetOutsideConeVolume(m_OutsideConeVolume);
    SetDopplerLevel(m_DopplerLevel);
    SetPitch(m_Pitch);
    SetPriority(m_Priority);
    SetMinDistance(m_MinDistance);
    SetMaxDistance(m_MaxDistance);
    SetPan(m_Pan);
    SetVolume(m_Volume);
    SetLoop(m_Loop);
    SetMute(m_Mute);
}

// Shared gate of Play and PlayOneShot. On true, audio is running, the source is active and the
// attempt to make and route its channel groups has been made.
bool AudioSource::PrepareToPlay()
{
    AudioManager* manager = GetAudioManagerPtr();
    if (manager == nullptr || manager->IsAudioDisabled() || manager->GetFMODSystem() == nullptr)
        return false;
    if (!IsActiveAndEnabled())
    {
        DebugStringToFile("Can not play a disabled audio source", 0, __FILE__, __LINE__, kScriptingWarning,
                          GetInstanceID());
        return false;
    }
    CreateFMODGroups();
    // The mixer this source plays into is resumed before a channel is started on it.
    if (AudioMixerGroup* group = GetOutputAudioMixerGroup())
        if (AudioMixer* mixer = group->GetAudioMixer())
            mixer->ResumeProcessing();
    return true;
}

// Resumes a paused main channel, or starts over with a new one. One-shots are not stopped in
// either case.
void AudioSource::Play(double delay)
{
    if (!PrepareToPlay())
        return;
    AudioManager& manager = GetAudioManager();
    AudioClip* clip = GetAudioClip();
    if (clip != nullptr && clip->GetLoadState() == 0)
        clip->LoadAudioData();

    bool resumed = false;
    if (SoundChannelInstance* instance = m_Channel.GetInstance())
    {
        instance->setChannelGroup(m_dryGroup);
        // A paused channel keeps its place and only gets the current properties. One that is not
        // paused is stopped, without the one-shots, and replaced below.
        if (instance->GetPaused())
        {
            AssignProps();
            resumed = true;
        }
        else
            Stop(false);
    }

    if (!resumed)
    {
        if (clip != nullptr)
        {
            m_Channel = clip->AllocateChannel(true, 0);
            if (SoundChannelInstance* instance = m_Channel.GetInstance())
                instance->SetOwner(this);
        }
        else
        {
            // Without a clip the first filter component acts as the sound source. Units are
            // created on demand here, since nothing may have used them yet.
            std::vector<FMOD::DSP*> filters;
            if (!GetFilterComponents(filters, true))
            {
                DebugStringToFile(Format("Only custom filters can be played. Please add a custom filter or an "
                                         "audioclip to the audiosource (%s).",
                                         GetName())
                                      .c_str(),
                                  0, __FILE__, __LINE__, kScriptingWarning, GetInstanceID());
                return;
            }
            if (!PlayFilterAsGenerator(filters.front()))
                return;
        }
        if (SoundChannelInstance* instance = m_Channel.GetInstance())
        {
            // The channel is routed, filtered, given its properties, placed and moved to its start
            // sample before it is scheduled, so it is not heard with default values.
            instance->setChannelGroup(m_dryGroup);
            ApplyFilters();
            AssignProps();
            UpdateParameters(m_Channel);
            instance->SetPositionPCM(m_SamplePosition);
            manager.ScheduleSource(*this, delay);
        }
    }
    // Cleared before UpdatePauseState, which works out the pause state from this flag and the
    // listener's. It comes last, when the channel is fully set up.
    m_PausedByScript = false;
    UpdatePauseState();
}

void AudioSource::Pause()
{
    m_PausedByScript = true;
    UpdatePauseState();
}

// Starts a clip beside whatever the source is playing. The channel has its own entry in the list,
// so several can overlap, even of the same clip.
void AudioSource::PlayOneShot(AudioClip& clip, float volumeScale)
{
    if (!PrepareToPlay())
        return;
    if (clip.GetLoadState() == 0)
        clip.LoadAudioData();
    OneShot* oneShot = KORVA_NEW(OneShot, kMemAudio)();
    oneShot->channel = clip.AllocateChannel(true, 0);
    SoundChannelInstance* instance = oneShot->channel.GetInstance();
    if (instance == nullptr)
    {
        // The entry is not in the list yet, so it can simply be deleted.
        KORVA_DELETE(oneShot, kMemAudio);
        return;
    }
    instance->SetOneShot(true);
    // The scale belongs to this one channel, so the SetVolume call in AssignProps can set the
    // source's volume without losing it.
    instance->SetVolumeScale(volumeScale);
    instance->UpdateVolume();
    instance->SetLoop(false);
    instance->SetOwner(this);
    ApplyFilters();
    if (m_dryGroup != nullptr)
        instance->setChannelGroup(m_dryGroup);
    const FMOD_VECTOR position = SourceToFMOD(GetWorldPosition());
    instance->set3DAttributes(&position, nullptr);
    // Has to come before AssignProps, which reaches one-shots through this list.
    m_OneShots.push_back(*oneShot);
    AssignProps();
    GetAudioManager().AddAudioSource(m_Node);
    // The script pause is one flag for the whole source, so starting a one-shot also lets a main
    // channel held by Pause continue.
    m_PausedByScript = false;
    UpdatePauseState();
}

// Ends the main channel and, if asked, the one-shots. Filters and manager registration are undone
// only once no one-shot is left.
void AudioSource::Stop(bool stopOneShots)
{
    m_HasScheduledStartDelay = false;
    // The member is released before the channel is stopped, so an end report that arrives
    // meanwhile finds no main channel here. The local copy keeps a handle to stop it with.
    SoundChannel main = m_Channel;
    m_Channel.Release();
    if (SoundChannelInstance* instance = main.GetInstance())
    {
        // Dropped here: its end report has nothing left to unbind.
        instance->SetOwner(nullptr);
        instance->Stop();
    }
    main.Release();

    if (stopOneShots)
    {
        // Channels that end while they are stopped leave the list: walk a copy.
        std::vector<SoundChannel> stopList;
        // A channel is listed once even if several entries share it, so it is not stopped twice.
        for (OneShot& oneShot : m_OneShots)
            if (std::find(stopList.begin(), stopList.end(), oneShot.channel) == stopList.end())
                stopList.push_back(oneShot.channel);
        for (SoundChannel& channel : stopList)
            if (SoundChannelInstance* instance = channel.GetInstance())
                instance->Stop();
    }

    if (m_PlayingDSP != nullptr)
    {
        FMOD_ASSERT(m_PlayingDSP->remove());
        void* user = nullptr;
        // Gives up the claim PlayFilterAsGenerator made, so that the filter is no longer tied to
        // this source.
        if (m_PlayingDSP->getUserData(&user) == FMOD_OK && user != nullptr)
            static_cast<AudioCustomFilter*>(user)->SetOwnerSource(nullptr);
        m_PlayingDSP = nullptr;
    }

    // The filter units work on the group that one-shots share with the main channel, so they stay
    // in place while a one-shot is still playing.
    if (m_OneShots.empty())
    {
        std::vector<FMOD::DSP*> filters;
        // Passing false asks for existing units only; stopping should not create units just to
        // remove them.
        if (GetFilterComponents(filters, false))
            for (FMOD::DSP* dsp : filters)
                FMOD_ASSERT(dsp->remove());
        if (AudioManager* manager = GetAudioManagerPtr())
            manager->RemoveAudioSource(*this);
    }
}

// Answers for the main channel alone; one-shots do not count.
bool AudioSource::IsPlaying() const
{
    SoundChannelInstance* instance = m_Channel.GetInstance();
    if (instance == nullptr)
        return false;
    bool playing = false;
    if (instance->isPlaying(&playing) != FMOD_OK)
        return false;
    // Without a script pause, a channel the kit still knows counts as playing, which includes one
    // held by the listener's pause.
    if (!m_PausedByScript)
        return true;
    return playing && !instance->GetPaused();
}

void AudioSource::CreateFMODGroups()
{
    AudioManager* manager = GetAudioManagerPtr();
    if (manager == nullptr || manager->GetFMODSystem() == nullptr)
        return;
    FMOD::System* system = manager->GetFMODSystem();
    // Groups are made once and kept until Cleanup, so repeated plays only refresh the routing.
    if (m_dryGroup == nullptr)
        FMOD_ASSERT(system->createChannelGroup("ASrcDryGroup", &m_dryGroup));
    if (m_wetGroup == nullptr)
        FMOD_ASSERT(system->createChannelGroup("ASrcWetGroup", &m_wetGroup));
    ConfigureFMODGroups();
}

// Connects the groups to their output and switches the filter units. It can run at any time, and
// needs both groups to exist.
void AudioSource::ConfigureFMODGroups()
{
    AudioManager* manager = GetAudioManagerPtr();
    if (manager == nullptr || m_dryGroup == nullptr || m_wetGroup == nullptr)
        return;
    // The mixer group's channel group has priority. The bypass and ignore-volume flags choose
    // among the manager's four groups only when there is none.
    FMOD::ChannelGroup* target = nullptr;
    if (AudioMixerGroup* group = GetOutputAudioMixerGroup())
        if (AudioMixer* mixer = group->GetAudioMixer())
            target = mixer->GetFMODChannelGroup(group->GetGroupID());
    // Without a mixer group's channel group, one of the manager's groups.
    if (target == nullptr && m_BypassListenerEffects)
        target = m_IgnoreListenerVolume ? manager->GetChannelGroup_NoFX_IgnoreVolume()
                                        : manager->GetChannelGroup_NoFX_UseVolume();
    else if (target == nullptr)
        target = m_IgnoreListenerVolume ? manager->GetChannelGroup_FX_IgnoreVolume()
                                        : manager->GetChannelGroup_FX_UseVolume();
    if (target == nullptr)
        return;

    auto reparent = [](FMOD::ChannelGroup* child, FMOD::ChannelGroup* parent) {
        FMOD::ChannelGroup* current = nullptr;
        FMOD_ASSERT(child->getParentGroup(&current));
        // Adding a group to the parent it already has is skipped, so repeated calls leave the
        // running mix alone.
        if (current != parent)
            FMOD_ASSERT(parent->addGroup(child));
    };
    // Bypassing connects the dry group straight to the output and leaves out the wet group with
    // its filters. Otherwise the path is dry, wet, output.
    if (m_BypassEffects)
        reparent(m_dryGroup, target);
    else
    {
        reparent(m_dryGroup, m_wetGroup);
        reparent(m_wetGroup, target);
    }
    // Filter units run exactly while the source does not bypass effects.
    if (Korva::GameObject* gameObject = GetGameObjectPtr())
        for (int i = 0; i < gameObject->GetComponentCount(); ++i)
            if (AudioFilter* filter = ObjectCast<AudioFilter>(gameObject->GetComponentPtrAtIndex(i)))
                if (FMOD::DSP* dsp = filter->GetDSP())
                    FMOD_ASSERT(dsp->setActive(!m_BypassEffects));
}

// Collects the filter units in component order, so the first entry is the one Play uses as a
// generator. Components without a unit are skipped, and the result tells whether there was one at
// all.
bool AudioSource::GetFilterComponents(std::vector<FMOD::DSP*>& filters, bool create) const
{
    // Without creating (stopping, clean-up) only existing units.
    if (Korva::GameObject* gameObject = GetGameObjectPtr())
        for (int i = 0; i < gameObject->GetComponentCount(); ++i)
        {
            Korva::Component* component = gameObject->GetComponentPtrAtIndex(i);
            if (AudioFilter* filter = ObjectCast<AudioFilter>(component))
            {
                if (FMOD::DSP* dsp = create ? filter->GetDSP() : filter->PeekDSP())
                    filters.push_back(dsp);
            }
            else if (DizeVevozidez* behaviour = ObjectCast<DizeVevozidez>(component))
            {
                if (FMOD::DSP* dsp = create ? behaviour->GetOrCreateDSP() : behaviour->GetDSP())
                    filters.push_back(dsp);
            }
        }
    return !filters.empty();
}

// Plays a filter unit as if it were a sound and makes the result the main channel. False means
// that no channel was made.
bool AudioSource::PlayFilterAsGenerator(FMOD::DSP* dsp)
{
    void* user = nullptr;
    dsp->getUserData(&user);
    AudioCustomFilter* customFilter = static_cast<AudioCustomFilter*>(user);
    // A custom filter can serve a source or a listener, not both; here the listener had it first.
    if (customFilter != nullptr && customFilter->GetOwnerListener() != nullptr)
    {
        DebugStringToFile("GameObject has both an AudioSource and an AudioListener attached. While built-in filters "
                          "like lowpass are instantiated separately, the custom script DSP filter components may only "
                          "be used by either the AudioSource or AudioListener at a time. In this case it was attached "
                          "to the AudioListener first, so it remains connected to this.",
                          0, __FILE__, __LINE__, kScriptingWarning, GetInstanceID());
        return false;
    }
    if (customFilter != nullptr)
        customFilter->SetOwnerSource(this);
    // Remembered so that ApplyFilters leaves this unit out of the wet group and Stop can take it
    // down.
    m_PlayingDSP = dsp;
    FMOD_ASSERT(dsp->remove());
    AudioManager& manager = GetAudioManager();
    FMOD::Channel* channel = nullptr;
    // Started paused, so the mode and rate can be set before it is heard; UpdatePauseState at the
    // end of Play settles the pause.
    const FMOD_RESULT result = manager.GetFMODSystem()->playDSP(FMOD_CHANNEL_FREE, dsp, true, &channel);
    if (result != FMOD_OK || channel == nullptr)
    {
        // Running out of channels can happen in normal use and is only a warning; other results
        // are errors.
        if (result == FMOD_ERR_CHANNEL_ALLOC)
            DebugStringToFile("Ran out of virtual channels. Sound will not be played.", 0, __FILE__, __LINE__,
                              kScriptingWarning, GetInstanceID());
        else
            DebugStringToFile(Format("Sound could not be played. FMOD Error: %s", FMOD_ErrorString(result)).c_str(), 0,
                              __FILE__, __LINE__, kError, GetInstanceID());
        return false;
    }
    FMOD_ASSERT(channel->setMode(FMOD_LOOP_NORMAL | FMOD_3D | FMOD_SOFTWARE));
    int rate = 0;
    manager.GetFMODSystem()->getSoftwareFormat(&rate, NULL, NULL, NULL, NULL, NULL);
    // The unit has no sample rate of its own, so the channel gets the mixer's. At 48000 Hz it then
    // makes one sample per output sample at pitch 1.
    FMOD_ASSERT(channel->setFrequency(static_cast<float>(rate)));
    m_Channel = SoundChannel::Create(SoundHandle(), true);
    if (SoundChannelInstance* instance = m_Channel.GetInstance())
    {
        instance->SetFMODChannel(channel);
        instance->SetOwner(this);
    }
    return true;
}

// Rebuilds the filter chain on the wet group, and does nothing before that group exists.
void AudioSource::ApplyFilters()
{
    if (m_wetGroup == nullptr)
        return;
    std::vector<FMOD::DSP*> filters;
    GetFilterComponents(filters, true);
    for (FMOD::DSP* dsp : filters)
    {
        // This unit is the sound source itself; putting it in the group as well would cut it off
        // from its channel.
        if (dsp == m_PlayingDSP)
            continue;
        // Removed before it is added, so that a repeated call does not put a unit in twice and the
        // chain follows the current component order.
        FMOD_ASSERT(dsp->remove());
        FMOD_ASSERT(m_wetGroup->addDSP(dsp, nullptr));
    }
}

// Combines the listener's pause with the script's and applies the result to the source's channels.
// Only the listener's pause is timed for schedules.
void AudioSource::UpdatePauseState()
{
    AudioManager* manager = GetAudioManagerPtr();
    if (manager == nullptr)
        return;
    const bool pause = manager->ShouldSourcePause(m_IgnoreListenerPause);
    // A start tick of 0 means that no listener pause is running, so the clock is read once, when
    // the pause begins.
    if (pause && m_PauseStartTicks == 0)
        m_PauseStartTicks = manager->GetRealDSPTime();
    else if (!pause && m_PauseStartTicks != 0)
    {
        // Scheduled times are on the clock that kept running. A pause from tick 100000 to 148000
        // moves them back by 48000, so the remaining wait stays the same.
        if (m_HasScheduledStartDelay || m_HasScheduledEndDelay)
            CorrectScheduledTimeAfterUnpause(manager->GetRealDSPTime() - m_PauseStartTicks);
        m_PauseStartTicks = 0;
    }
    ForEachChannel([&](SoundChannelInstance& c, bool) {
        c.SetPaused(pause || m_PausedByScript);
        c.UpdatePauseState();
    });
}

void AudioSource::CorrectScheduledTimeAfterUnpause(uint64_t ticks)
{
    SoundChannelInstance* instance = m_Channel.GetInstance();
    if (instance == nullptr)
        return;
    auto shift = [&](FMOD_DELAYTYPE type) {
        unsigned int hi = 0;
        unsigned int lo = 0;
        instance->getDelay(type, &hi, &lo);
        // The kit splits the 64-bit clock into two halves. They are joined before adding so that a
        // carry is kept: low half 0xFFFFFF00 plus 0x200 gives low half 0x100 and a high half one
        // larger.
        const uint64_t moved = ((static_cast<uint64_t>(hi) << 32) | lo) + ticks;
        instance->setDelay(type, static_cast<unsigned int>(moved >> 32), static_cast<unsigned int>(moved));
    };
    if (m_HasScheduledStartDelay)
        shift(FMOD_DELAYTYPE_DSPCLOCK_START);
    if (m_HasScheduledEndDelay)
        shift(FMOD_DELAYTYPE_DSPCLOCK_END);
}

// Forgets a channel that has ended. For the main channel the pending schedule goes as well; for a
// one-shot its entry is deleted.
void AudioSource::UnbindFromChannelInstance(const SoundChannel& channel)
{
    if (channel.GetInstance() == nullptr)
        return;
    if (channel == m_Channel)
    {
        m_Channel.Release();
        m_HasScheduledStartDelay = false;
        if (AudioManager* manager = GetAudioManagerPtr())
            manager->UnScheduleSource(*this);
        return;
    }
    // This iterator allows the current entry to be unlinked and deleted during the walk, which a
    // plain loop would not.
    SafeIterator<TOneShots> it(m_OneShots);
    while (OneShot* oneShot = it.Next())
    {
        if (oneShot->channel == channel)
        {
            oneShot->RemoveFromList();
            KORVA_DELETE(oneShot, kMemAudio);
        }
    }
}

void AudioSource::AddToManager()
{
    // Starts only while the world is playing, so merely adding a source elsewhere stays silent.
    if (m_PlayOnAwake && IsWorldPlaying())
        Play(0.0);
}

void AudioSource::RemoveFromManager()
{
    Stop(true);
    Cleanup();
}

// Replaces the automatic mode with the manager's choice for this object. The choice is stored, so
// it is made once; without a manager the mode stays automatic and neither update does the work.
void AudioSource::ResolveVelocityUpdateMode()
{
    if (m_VelocityUpdateMode == kVelocityUpdateAuto)
        if (AudioManager* manager = GetAudioManagerPtr())
            m_VelocityUpdateMode = manager->GetAutomaticUpdateMode(GetGameObjectPtr());
}

// Update and FixedUpdate share the work by mode, so DoUpdate runs from just one of them and the
// velocity fits the step the object moves in.
void AudioSource::Update()
{
    ResolveVelocityUpdateMode();
    if (m_VelocityUpdateMode == kVelocityUpdateDynamic)
        DoUpdate();
}

void AudioSource::FixedUpdate()
{
    ResolveVelocityUpdateMode();
    if (m_VelocityUpdateMode == kVelocityUpdateFixed)
        DoUpdate();
}

void AudioSource::AwakeFromLoad(AwakeFromLoadMode mode)
{
    if (IsActiveAndEnabled())
    {
        AssignProps();
        // Starts the position history where the object is now, so that the first update does not
        // read the way from an old position as a huge velocity.
        if ((mode & 0xd) != 0)
            m_LastPosition = GetWorldPosition();
    }
    Super::AwakeFromLoad(mode);
}

// Returns the kit's objects in order: channels first, then the filter units, then the groups that
// held them.
void AudioSource::Cleanup()
{
    Stop(true);
    if (Korva::GameObject* gameObject = GetGameObjectPtr())
        for (int i = 0; i < gameObject->GetComponentCount(); ++i)
        {
            Korva::Component* component = gameObject->GetComponentPtrAtIndex(i);
            if (AudioFilter* filter = ObjectCast<AudioFilter>(component))
                filter->Cleanup();
            else if (DizeVevozidez* behaviour = ObjectCast<DizeVevozidez>(component))
                if (AudioCustomFilter* customFilter = behaviour->GetAudioCustomFilter())
                    customFilter->Cleanup();
        }
    if (m_dryGroup != nullptr)
        FMOD_ASSERT(m_dryGroup->release());
    if (m_wetGroup != nullptr)
        FMOD_ASSERT(m_wetGroup->release());
    // Null lets CreateFMODGroups make new groups on the next play and turns ConfigureFMODGroups
    // and ApplyFilters into no-ops until then.
    m_dryGroup = nullptr;
    m_wetGroup = nullptr;
}

Vector3f AudioSource::GetWorldPosition() const
{
    Korva::GameObject* gameObject = GetGameObjectPtr();
    const Transform* transform = gameObject != nullptr ? gameObject->QueryComponentTransform() : nullptr;
    return transform != nullptr ? transform->GetPosition() : Vector3f(0.0f, 0.0f, 0.0f);
}

// Reads a curve at distance / MaxDistance. A lone key is a constant, and an empty curve gives 0.
float AudioSource::CurveValue(const AnimationCurve& curve, float normalizedDistance) const
{
    if (curve.GetKeyCount() == 1)
        return curve.GetKey(0).value;
    if (curve.GetKeyCount() == 0)
        return 0.0f;
    const std::pair<float, float> range = curve.GetRange();
    // Outside the keys the nearest end counts: at twice the maximum distance, 2 becomes 1 on a
    // curve from 0 to 1. An infinite input is caught the same way.
    return curve.EvaluateClamp(std::clamp(normalizedDistance, range.first, range.second));
}

// An inactive source leaves its channels as they were last set.
void AudioSource::DoUpdate()
{
    if (!IsActiveAndEnabled())
        return;
    for (OneShot& oneShot : m_OneShots)
        UpdateParameters(oneShot.channel);
    UpdateParameters(m_Channel);
}

// Sends one channel its place, direction and motion, then the values that depend on the listener's
// distance. Play also calls it directly, so that a new channel starts out right.
void AudioSource::UpdateParameters(SoundChannel& channel)
{
    SoundChannelInstance* instance = channel.GetInstance();
    if (instance == nullptr)
        return;
    bool playing = false;
    // The kit no longer knows this channel, so there is nothing to set. Other results continue,
    // even if the channel is not playing.
    if (instance->isPlaying(&playing) == FMOD_ERR_INVALID_HANDLE)
        return;

    Korva::GameObject* gameObject = GetGameObjectPtr();
    const Transform* transform = gameObject != nullptr ? gameObject->QueryComponentTransform() : nullptr;
    const Vector3f position = GetWorldPosition();
    Vector3f velocity(0.0f, 0.0f, 0.0f);
    Korva::Component* body =
        gameObject != nullptr ? gameObject->QueryComponentExactTypeImplementation(ClassID(Rigidbody)) : nullptr;
    IPhysics* physics = GetIPhysics();
    // A rigid body's own velocity is used if there is one. Otherwise it comes from the movement:
    // 0.5 units in a step of 0.02 seconds give 0.5 * 50 = 25 units per second.
    if (body != nullptr && physics != nullptr)
        // The class ID was checked: the component is the physics module's body.
        velocity = physics->GetRigidBodyVelocity(*reinterpret_cast<const Rigidbody*>(body));
    else if (TimeManager* time = GetTimeManagerPtr())
        velocity = (position - m_LastPosition) * time->GetInvDeltaTime();

    // The cone points along the object's local z axis. It is normalized because the transform may
    // scale it, and stays zero if scaling leaves no direction.
    const Vector3f cone =
        transform != nullptr ? SourceNormalizedOrZero(transform->TransformDirection(Vector3f(0.0f, 0.0f, 1.0f)))
                             : Vector3f(0.0f, 0.0f, 0.0f);
    const FMOD_VECTOR fmodCone = SourceToFMOD(cone);
    instance->set3DConeOrientation(&fmodCone);
    const FMOD_VECTOR fmodPosition = SourceToFMOD(position);
    const FMOD_VECTOR fmodVelocity = SourceToFMOD(velocity);
    instance->set3DAttributes(&fmodPosition, &fmodVelocity);

    AudioManager* manager = GetAudioManagerPtr();
    AudioListener* listener = manager != nullptr ? manager->GetAudioListener() : nullptr;
    // Without a listener there is no distance to measure, and the channel keeps its earlier pan
    // level, reverb, spread and cutoff.
    if (listener != nullptr)
    {
        const float distance = Magnitude(position - listener->GetLastPosition());
        // With MaxDistance 0 a listener at the source reads the curves at their start.
        float normalized;
        if (m_MaxDistance > 0.0f)
            normalized = distance / m_MaxDistance;
        else
            normalized = distance > 0.0f ? std::numeric_limits<float>::infinity() : 0.0f;

        instance->set3DPanLevel(CurveValue(m_PanLevelCustomCurve, normalized));

        // Bypassing reverb zones is a mix of 0, which becomes a room level of -10000 below.
        const float mix = m_BypassReverbZones ? 0.0f : CurveValue(m_ReverbZoneMixCustomCurve, normalized);
        FMOD_REVERB_CHANNELPROPERTIES reverb = {};
        // The current properties are read first so that only the room level changes.
        instance->getReverbProperties(&reverb);
        reverb.Room = RoomLevelForReverbMix(mix);
        instance->setReverbProperties(&reverb);

        // The curve holds a share of the full circle: 0.5 spreads the sound over 180 degrees.
        if (GetAudioClip() != nullptr)
            instance->set3DSpread(360.0f * CurveValue(m_SpreadCustomCurve, normalized));
        Korva::GameObject* gameObject = GetGameObjectPtr();
        if (AudioLowPassFilter* lowpass = gameObject != nullptr ? gameObject->QueryComponent<AudioLowPassFilter>() : nullptr)
        {
            AnimationCurve& curve = lowpass->GetCustomLowpassLevelCurve();
            // Only a curve with two or more keys drives the filter by distance; with fewer the
            // cutoff set on the filter stays.
            if (curve.GetKeyCount() >= 2)
            {
                const float level = CurveValue(curve, normalized);
                // Level 0 leaves the filter open at 22000 Hz and level 1 closes it to 10 Hz; level
                // 0.5 gives 22000 - 10995 = 11005 Hz.
                lowpass->m_CutoffFrequency = std::clamp(22000.0f - 21990.0f * level, 10.0f, 22000.0f);
                lowpass->Update();
            }
        }
    }
    m_LastPosition = position;
}

// Turns a linear mix into hundredths of a decibel: 1 gives 0, and 0.5 gives -602 after truncation.
// Above 1 the scale is linear, so 1.1 gives 1000. Zero and below skip the logarithm, which has no
// finite value there.
int AudioSource::RoomLevelForReverbMix(float mix)
{
    float level;
    if (mix > 1.0f)
        level = (mix - 1.0f) * 10000.0f;
    else if (mix > 0.0f)
        level = 2000.0f * std::log10(mix);
    else
        level = -10000.0f;
    return static_cast<int>(level);
}

// The kit asks here for a channel's gain at a distance. The user data leads to the channel
// instance and its owner; if either is gone, as after Stop has cleared the owner, full gain is the
// answer.
float F_CALLBACK AudioSource::rolloffCallback(FMOD_CHANNEL* channel, float distance)
{
    void* userData = nullptr;
    if (channel == nullptr || reinterpret_cast<FMOD::Channel*>(channel)->getUserData(&userData) != FMOD_OK)
        return 1.0f;
    SoundChannelInstance* instance = SoundUserDataGeneric<SoundChannelInstance>::Get(userData);
    if (instance == nullptr || instance->GetOwner() == nullptr)
        return 1.0f;
    return instance->GetOwner()->CalculateVolumeModifierForDistance(distance);
}

// Computes the distance gain from 0 to 1 for the chosen rolloff. The source's volume is not part
// of it, except where CreateOpenALRolloff has put it into the custom curve.
float AudioSource::CalculateVolumeModifierForDistance(float distance) const
{
    const float minDistance = m_MinDistance;
    const float maxDistance = m_MaxDistance;
    float gain = 1.0f;
    switch (m_RolloffMode)
    {
        case kRolloffLogarithmic:
        {
            AudioManager* manager = GetAudioManagerPtr();
            const float scale = manager != nullptr ? manager->GetRolloffScale() : 1.0f;
            // The scale stretches only the part beyond the minimum distance. With minimum 1 and
            // scale 2, distance 3 counts as 1 + 2 * 2 = 5, so the gain is 0.2 instead of a third.
            if (distance > minDistance && scale != 1.0f)
                distance = minDistance + scale * (distance - minDistance);
            // The lower limit avoids dividing by zero at the source. Inside the minimum distance
            // the quotient exceeds 1 and is cut at the end.
            gain = minDistance / std::max(distance, 0.000001f);
            break;
        }
        case kRolloffLinear:
            // With a range of 10 to 110, distance 60 gives 50 / 100 = 0.5. When the range is
            // empty, the gain is 1 instead of a division by zero.
            gain = maxDistance - minDistance > 0.0f ? (maxDistance - distance) / (maxDistance - minDistance) : 1.0f;
            break;
        case kRolloffCustom:
            gain = maxDistance > 0.0f ? CurveValue(m_RolloffCustomCurve, distance / maxDistance) : 1.0f;
            break;
        default:
            gain = 1.0f;
            break;
    }
    // Needed by the linear mode as well, which goes below 0 past the maximum distance and above 1
    // before the minimum.
    return std::clamp(gain, 0.0f, 1.0f);
}
