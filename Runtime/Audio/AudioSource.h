/*
 * Keeps an emitter's saved settings next to its live playback state, and moves the settings to and
 * from storage through a single Transfer template. On a read, Transfer first fills the members in
 * a fixed order, then converts data of versions 1 and 2 using values it has just loaded, and
 * finally records whether the data was older than version 4. Members that Transfer does not name
 * exist at run time only. Part of the inline setters merely store a value, so such a change
 * reaches playback when later code reads the member, not through the call itself.
 */
#pragma once

// A sound emitter: plays clips at its object's position on one main channel and any number of one-shot channels,
// routed through a dry and a wet group of its own into the manager's mix tree, with distance attenuation from its
// rolloff model and per-update 3D parameters from its curves.

#include <cstdint>

#include "Runtime/Audio/AudioBehaviour.h"
#include "Runtime/Audio/AudioManager.h"
#include "Runtime/Audio/sound/SoundChannel.h"
#include "Runtime/Math/AnimationCurve.h"
#include "Runtime/Math/Vector3.h"
#include "Runtime/BaseClasses/PPtr.h"

class AudioClip;
class AudioMixerGroup;

class AudioSource : public AudioBehaviour
{
    // Transfer is defined below the class but not declared by name inside it; its declaration has
    // to come from these macros, so they must stay in step with that definition.
    REGISTER_DERIVED_CLASS(AudioSource, AudioBehaviour)
    DECLARE_OBJECT_SERIALIZE()
public:
    typedef AnimationCurveTpl<float> AnimationCurve;

    // Transfer saves the mode as a plain int, so these numbers are part of the stored format.
    // Renumbering them would change the meaning of existing data; new modes need new values.
    enum RolloffMode
    {
        kRolloffLogarithmic = 0,
        kRolloffLinear = 1,
        kRolloffCustom = 2
    };
    // Held at run time only: Transfer does not save it, so each new object starts at
    // kVelocityUpdateAuto.
    enum VelocityUpdateMode
    {
        kVelocityUpdateAuto = 0,
        kVelocityUpdateFixed = 1,
        kVelocityUpdateDynamic = 2
    };

    // One extra channel started by PlayOneShot.
    struct OneShot : public ListElement
    {
        // Held by value, so the channel object lives exactly as long as its list element.
        SoundChannel channel;
    };
    typedef List<OneShot> TOneShots;

    AudioSource(MemLabelId label, ObjectCreationMode mode);
    ~AudioSource() override;

    static void InitializeClass();

    void Reset() override;
    void CheckConsistency() override;
    void AwakeFromLoad(AwakeFromLoadMode mode) override;

    // Playing.
    void Play(double delay = 0.0);
    void Pause();
    void Stop(bool stopOneShots);
    void PlayOneShot(AudioClip& clip, float volumeScale);
    bool IsPlaying() const;
    bool IsPlayingScripting() const { return IsPlaying(); }

    // Setters store the clamped value and push it to the main and every one-shot channel.
    void SetVolume(float volume);
    void SetPitch(float pitch);
    void SetPriority(int priority);
    void SetMinDistance(float distance);
    void SetMaxDistance(float distance);
    void SetPan(float pan);
    void SetDopplerLevel(float level);
    void SetInsideConeAngle(float angle);
    void SetOutsideConeAngle(float angle);
    void SetOutsideConeVolume(float volume);
    void SetLoop(bool loop);
    void SetMute(bool mute);
    void SetAudioClip(AudioClip* clip);
    void SetPlayOnAwake(bool playOnAwake) { m_PlayOnAwake = playOnAwake; }

    float GetVolume() const { return m_Volume; }
    float GetPitch() const { return m_Pitch; }
    int GetPriority() const { return m_Priority; }
    float GetMinDistance() const { return m_MinDistance; }
    float GetMaxDistance() const { return m_MaxDistance; }
    float GetPan() const { return m_Pan; }
    float GetDopplerLevel() const { return m_DopplerLevel; }
    bool GetLoop() const { return m_Loop; }
    bool GetMute() const { return m_Mute; }
    bool GetPlayOnAwake() const { return m_PlayOnAwake; }
    AudioClip* GetAudioClip() const;
    AudioMixerGroup* GetOutputAudioMixerGroup() const;
    void SetOutputAudioMixerGroup(AudioMixerGroup* group);
    int GetRolloffMode() const { return m_RolloffMode; }
    // Takes an int and stores it unchecked, so callers must pass a RolloffMode value. Nothing is
    // pushed to a channel here.
    void SetRolloffMode(int mode) { m_RolloffMode = mode; }
    // The setters from here to SetIgnoreListenerPause only record a flag; the call itself touches
    // no channel or group.
    bool GetBypassEffects() const { return m_BypassEffects; }
    void SetBypassEffects(bool bypass) { m_BypassEffects = bypass; }
    bool GetBypassListenerEffects() const { return m_BypassListenerEffects; }
    void SetBypassListenerEffects(bool bypass) { m_BypassListenerEffects = bypass; }
    bool GetBypassReverbZones() const { return m_BypassReverbZones; }
    void SetBypassReverbZones(bool bypass) { m_BypassReverbZones = bypass; }
    bool GetIgnoreListenerVolume() const { return m_IgnoreListenerVolume; }
    void SetIgnoreListenerVolume(bool ignore) { m_IgnoreListenerVolume = ignore; }
    bool GetIgnoreListenerPause() const { return m_IgnoreListenerPause; }
    void SetIgnoreListenerPause(bool ignore) { m_IgnoreListenerPause = ignore; }
    // A stored offset counted in samples, not the live position of a playing channel. Being
    // unsigned, it cannot express a negative offset.
    unsigned int GetStartPositionPCM() const { return m_SamplePosition; }
    void SetStartPositionPCM(unsigned int samples) { m_SamplePosition = samples; }
    // These four accessors return the member itself, so a caller's edits change the source's curve
    // directly and no setter runs to notice them.
    AnimationCurve& GetCustomRolloffCurve() { return m_RolloffCustomCurve; }
    AnimationCurve& GetCustomPanLevelCurve() { return m_PanLevelCustomCurve; }
    AnimationCurve& GetCustomSpreadCurve() { return m_SpreadCustomCurve; }
    AnimationCurve& GetReverbZoneMixCustomCurve() { return m_ReverbZoneMixCustomCurve; }
    bool IsOlderData() const { return m_IsOlderData; }

    // Pushes every property to the channels, in a fixed order.
    void AssignProps();

    // Audio-behaviour operations.
    void AddToManager() override;
    void RemoveFromManager() override;
    void Update() override;
    void FixedUpdate() override;
    void Cleanup();

    // Routing.
    void CreateFMODGroups();
    void ConfigureFMODGroups();
    void ApplyFilters();
    // The effect units of the object's filter components and script filters, in component order; whether any was
    // found.
    bool GetFilterComponents(std::vector<FMOD::DSP*>& filters, bool create) const;
    // Null until the groups exist, so callers must check the result before using it.
    FMOD::ChannelGroup* GetDryGroup() const { return m_dryGroup; }
    FMOD::ChannelGroup* GetWetGroup() const { return m_wetGroup; }

    // Called by channel instances.
    void UnbindFromChannelInstance(const SoundChannel& channel);
    void UpdatePauseState();
    void CorrectScheduledTimeAfterUnpause(uint64_t ticks);

    // Per-update 3D parameters.
    void DoUpdate();
    void UpdateParameters(SoundChannel& channel);

    // Distance attenuation.
    static float F_CALLBACK rolloffCallback(FMOD_CHANNEL* channel, float distance);
    float CalculateVolumeModifierForDistance(float distance) const;
    // The reverb room level (millibels, truncated) for a reverb-zone mix.
    static int RoomLevelForReverbMix(float mix);

    // Version-1 conversion: a custom rolloff curve from the old rolloff factor and volume limits.
    void CreateOpenALRolloff(float rolloffFactor, float minVolume, float maxVolume);

    const SoundChannel& GetMainChannel() const { return m_Channel; }
    TOneShots& GetOneShots() { return m_OneShots; }
    bool HasScheduledStart() const { return m_HasScheduledStartDelay; }
    bool HasScheduledEnd() const { return m_HasScheduledEndDelay; }
    void SetHasScheduledEnd(bool scheduled) { m_HasScheduledEndDelay = scheduled; }
    int GetVelocityUpdateMode() const { return m_VelocityUpdateMode; }
    const Vector3f& GetLastPosition() const { return m_LastPosition; }

    ListNode<AudioSource> m_Node;
    AudioManager::AudioScheduledSource m_ScheduledSource;
    SoundChannel m_Channel;
    bool m_HasScheduledStartDelay = false;

private:
    bool IsActiveAndEnabled() const { return IsActive() && GetEnabled(); }
    bool PrepareToPlay();
    // Plays a script filter's unit as the main channel; false (logged) when it cannot.
    bool PlayFilterAsGenerator(FMOD::DSP* dsp);
    void ResolveVelocityUpdateMode();
    Vector3f GetWorldPosition() const;
    // Takes distance as a fraction of the max distance, matching the key times that the version-2
    // conversion produces. With a max distance of 100, a distance of 25 is looked up at 0.25.
    float CurveValue(const AnimationCurve& curve, float normalizedDistance) const;
    void ClampCurves();
    // A private member template, so its body must be visible wherever it is instantiated.
    template<class F> void ForEachChannel(F f);
    // Divides key times by maxDistance (slopes multiplied by it); nothing for maxDistance <= 0.
    static void ScaleCurveTimes(AnimationCurve& curve, float maxDistance);

    PPtr<AudioMixerGroup> m_OutputAudioMixerGroup;
    PPtr<AudioClip> m_AudioClip;
    // The plain members from here to m_BypassReverbZones have no default here, unlike the run-time
    // ones further down. Construction or loading must set them before they are read.
    bool m_PlayOnAwake;
    float m_Volume;
    float m_Pitch;
    bool m_Loop;
    bool m_Mute;
    int m_Priority;
    float m_DopplerLevel;
    float m_MinDistance;
    float m_MaxDistance;
    float m_Pan;
    int m_RolloffMode;
    bool m_BypassEffects;
    bool m_BypassListenerEffects;
    bool m_BypassReverbZones;
    AnimationCurve m_RolloffCustomCurve;
    AnimationCurve m_PanLevelCustomCurve;
    AnimationCurve m_SpreadCustomCurve;
    AnimationCurve m_ReverbZoneMixCustomCurve;

    // The cone settings are not saved by Transfer. The defaults describe a full circle at full
    // outside volume, so direction does not attenuate the sound until they are changed.
    float m_InsideConeAngle = 360.0f;
    float m_OutsideConeAngle = 360.0f;
    float m_OutsideConeVolume = 1.0f;
    bool m_IgnoreListenerVolume = false;
    bool m_IgnoreListenerPause = false;
    bool m_PausedByScript = true;
    int m_VelocityUpdateMode = kVelocityUpdateAuto;
    Vector3f m_LastPosition;
    uint64_t m_PauseStartTicks = 0;
    unsigned int m_SamplePosition = 0;
    bool m_HasScheduledEndDelay = false;
    bool m_IsOlderData = false;

    FMOD::ChannelGroup* m_dryGroup = nullptr;
    FMOD::ChannelGroup* m_wetGroup = nullptr;
    TOneShots m_OneShots;
    FMOD::DSP* m_PlayingDSP = nullptr;
};

// One template serves both reading and writing, so the order, names and types of these calls
// define the stored layout. Changing any of them calls for a new version number and a matching
// conversion below.
template<class TransferFunction>
void AudioSource::Transfer(TransferFunction& transfer)
{
    Super::Transfer(transfer);
    // Has to come before the IsOldVersion checks, which compare the loaded data's version with
    // older numbers.
    transfer.SetVersion(4);
    transfer.Transfer(m_OutputAudioMixerGroup, "OutputAudioMixerGroup");
    transfer.Transfer(m_AudioClip, "m_audioClip");
    transfer.Transfer(m_PlayOnAwake, "m_PlayOnAwake", (TransferMetaFlags)2048);
    // Pads after the bools so the next four-byte value starts on a four-byte boundary: one bool
    // here takes three bytes of padding, the two before Priority take two, and the three bypass
    // flags take one.
    transfer.Align();
    transfer.Transfer(m_Volume, "m_Volume");
    transfer.Transfer(m_Pitch, "m_Pitch");
    transfer.Transfer(m_Loop, "Loop");
    transfer.Transfer(m_Mute, "Mute");
    transfer.Align();
    transfer.Transfer(m_Priority, "Priority");
    transfer.Transfer(m_DopplerLevel, "DopplerLevel");
    transfer.Transfer(m_MinDistance, "MinDistance");
    // Must be read before the curves are converted, because the version-2 branch divides their key
    // times by it.
    transfer.Transfer(m_MaxDistance, "MaxDistance");
    transfer.Transfer(m_Pan, "Pan2D");
    transfer.Transfer(m_RolloffMode, "rolloffMode");
    transfer.Transfer(m_BypassEffects, "BypassEffects");
    transfer.Transfer(m_BypassListenerEffects, "BypassListenerEffects");
    transfer.Transfer(m_BypassReverbZones, "BypassReverbZones");
    transfer.Align();
    transfer.Transfer(m_RolloffCustomCurve, "rolloffCustomCurve");
    transfer.Transfer(m_PanLevelCustomCurve, "panLevelCustomCurve");
    transfer.Transfer(m_SpreadCustomCurve, "spreadCustomCurve");
    transfer.Transfer(m_ReverbZoneMixCustomCurve, "reverbZoneMixCustomCurve");
    // Conversions belong to reading alone; when writing, the members are already in the current
    // form.
    if (transfer.IsReading())
    {
        if (transfer.IsOldVersion(1))
        {
            // Version 1 stored these three values, which have no member of their own any more.
            // They are read into locals and survive only in the curve built from them.
            float minVolume = 0.0f;
            float maxVolume = 1.0f;
            float rolloffFactor = 1.0f;
            transfer.Transfer(minVolume, "m_MinVolume");
            transfer.Transfer(maxVolume, "m_MaxVolume");
            transfer.Transfer(rolloffFactor, "m_RolloffFactor");
            // Runs after the rolloff curve has been transferred, since an earlier call would have
            // its result overwritten by that read.
            CreateOpenALRolloff(rolloffFactor, minVolume, maxVolume);
            // Replaces the mode loaded above, so that the curve just built is the one selected.
            m_RolloffMode = kRolloffCustom;
        }
        else if (transfer.IsOldVersion(2))
        {
            // Version-2 keys were placed at real distances. With a max distance of 100, a key at
            // 50 moves to 0.5 and a slope of 0.01 becomes 1, which keeps the curve's shape. This
            // must happen once per load: a second pass would move that key to 0.005. The reverb
            // zone mix curve is left as read.
            ScaleCurveTimes(m_RolloffCustomCurve, m_MaxDistance);
            ScaleCurveTimes(m_PanLevelCustomCurve, m_MaxDistance);
            ScaleCurveTimes(m_SpreadCustomCurve, m_MaxDistance);
        }
        // Assigned on each read, so loading version-4 data clears an earlier true. Version 3 needs
        // no conversion here but still counts as older.
        m_IsOlderData = transfer.IsOldVersion(1) || transfer.IsOldVersion(2) || transfer.IsOldVersion(3);
    }
}

void RegisterClass_AudioSource();
