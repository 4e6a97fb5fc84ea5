/*
 * Turns a mixer's stored constant into a live runtime of channel groups on the audio kit and keeps
 * the two in step. The runtime is built lazily: most entry points go through EnsureValidRuntime,
 * which makes the constant if there is none, then the runtime, then applies mute, solo and bypass.
 * The constant describes the groups and snapshots, and the runtime is read and torn down with its
 * help, so the runtime must go first. Mixers can feed a group of another mixer, so routing,
 * resuming and clean-up follow those links and must survive loops in them.
 */
#include "Runtime/Audio/AudioMixer.h"

#include <algorithm>
#include <string>

#include "Runtime/Audio/AudioManager.h"
#include "Runtime/Audio/mixer/audiomixerruntime.h"
#include "Runtime/BaseClasses/ClassRegistration.h"
#include "Runtime/Serialize/TransferFunctions/SerializeTransfer.h"

IMPLEMENT_CLASS(AudioMixer)
IMPLEMENT_OBJECT_SERIALIZE(AudioMixer)

namespace
{
bool MixerAudioDisabled()
{
    AudioManager* manager = GetAudioManagerPtr();
    return manager == nullptr || manager->IsAudioDisabled();
}

FMOD::System* MixerKitSystem()
{
    AudioManager* manager = GetAudioManagerPtr();
    return manager != nullptr ? manager->GetFMODSystem() : nullptr;
}
}

AudioMixer::AudioMixer(MemLabelId label, ObjectCreationMode mode)
    : NamedObject(label, mode)
    , m_Node(this)
    , m_SuspendThreshold(-80.0f)
    , m_EnableSuspend(true)
    , m_Allocator(label)
    , m_MixerConstant(nullptr)
    , m_Runtime(nullptr)
    , m_IsCleaningUp(false)
{
}

// The runtime goes before the constant because its teardown reads the constant. Both steps do
// nothing harmful after an earlier Cleanup, which leaves the pointers null.
AudioMixer::~AudioMixer()
{
    // Objects destroyed without their clean-up still free what they hold.
    CleanupMemory();
    audio::mixer::DestroyAudioMixerConstant(m_MixerConstant, m_Allocator);
    m_MixerConstant = nullptr;
    m_Node.RemoveFromList();
}

void AudioMixer::AwakeFromLoad(AwakeFromLoadMode mode)
{
    Super::AwakeFromLoad(mode);
    // Loading can run again on a mixer that is already registered, so the node is added only while
    // it is unlinked.
    if (AudioManager* manager = GetAudioManagerPtr())
        if (!m_Node.IsInList())
            manager->AddAudioMixer(m_Node);
}

void AudioMixer::CheckConsistency()
{
    Super::CheckConsistency();
    // A start snapshot that is unset or no longer resolves falls back to the first one. With no
    // snapshots it stays null, and GetInitialSnapshotIndex then gives 0.
    if (static_cast<AudioMixerSnapshot*>(m_StartSnapshot) == nullptr && !m_Snapshots.empty())
        m_StartSnapshot = m_Snapshots.front();
}

// Takes ownership of the constant. The runtime was built from the old constant, so it is torn down
// first and rebuilt on the next use. Passing the constant already held drops only the runtime.
void AudioMixer::SetMixerConstant(audio::mixer::AudioMixerConstant* constant)
{
    CleanupMemory();
    if (constant != m_MixerConstant)
        audio::mixer::DestroyAudioMixerConstant(m_MixerConstant, m_Allocator);
    m_MixerConstant = constant;
}

// Other code, such as the parent walk in UpdateMuteSolo, indexes the constant without checking
// bounds, so one that fails validation is dropped here, together with a runtime built from it.
void AudioMixer::ValidateReadConstant()
{
    if (m_MixerConstant == nullptr)
        return;
    std::string error;
    if (audio::mixer::ValidateAudioMixerConstant(*m_MixerConstant, error))
        return;
    ErrorString(Format("The stored data of AudioMixer %s cannot be used (%s); the mixer stays uninitialized.",
                       GetName(), error.c_str())
                    .c_str());
    CleanupMemory();
    audio::mixer::DestroyAudioMixerConstant(m_MixerConstant, m_Allocator);
    m_MixerConstant = nullptr;
}

void AudioMixer::LogNotInitialized() const
{
    DebugStringToFile("Mixer is not initialized", 0, __FILE__, __LINE__, kError, GetInstanceID());
}

// Returns true only with audio enabled and a runtime in place. The disabled check comes first, so
// an existing runtime does not count while audio is off. A failure at any step leaves m_Runtime
// null, and the next call tries again; a constant that was built is kept for that.
bool AudioMixer::EnsureValidRuntime()
{
    if (MixerAudioDisabled())
        return false;
    if (m_Runtime != nullptr)
        return true;
    if (m_MixerConstant == nullptr)
    {
        m_MixerConstant = BuildMixerConstant();
        if (m_MixerConstant == nullptr)
            return false;
    }
    FMOD::System* system = MixerKitSystem();
    if (system == nullptr)
        return false;
    m_Runtime = audio::mixer::CreateAudioMixerMemory(*m_MixerConstant, system, m_Allocator, GetInitialSnapshotIndex(),
                                                     m_EnableSuspend);
    if (m_Runtime == nullptr)
        return false;
    // m_Runtime is already set here, as it must be: UpdateMuteSolo and UpdateBypass return early
    // without it, and a call that comes back into this mixer during the rerouting finds the
    // runtime instead of building a second one.
    OnRuntimeChanged();
    UpdateMuteSolo();
    UpdateBypass();
    return true;
}

float AudioMixer::GetSuspendThresholdPower() const
{
    if (!m_EnableSuspend)
        return 0.0f;
    // Converts decibels to power, 10^(dB / 10), as a power of two: the default -80 dB gives 2^(-8
    // * 3.32), about 1e-8. The 0 returned above when suspending is off is a level no power can
    // fall below.
    return audio::mixer::FastExp2(m_SuspendThreshold * 0.1f * audio::mixer::MixerLog2Of10());
}

void AudioMixer::Update(float frameTime)
{
    if (MixerAudioDisabled())
        return;
    if (!EnsureValidRuntime())
    {
        // Called every frame: the missing runtime is reported once until it exists again.
        if (!m_UpdateReportedNotInitialized)
            LogNotInitialized();
        m_UpdateReportedNotInitialized = true;
        return;
    }
    m_UpdateReportedNotInitialized = false;
    audio::mixer::UpdateAudioMixerMemory(*m_MixerConstant, *m_Runtime, frameTime, MixerKitSystem(),
                                         GetSuspendThresholdPower());
}

FMOD::ChannelGroup* AudioMixer::GetFMODChannelGroup(const KorvaGUID& guid)
{
    if (MixerAudioDisabled())
        return nullptr;
    if (!EnsureValidRuntime())
    {
        LogNotInitialized();
        return nullptr;
    }
    return audio::mixer::FindChannelGroup(*m_MixerConstant, *m_Runtime, guid);
}

AudioMixer* AudioMixer::GetOutputMixer() const
{
    AudioMixerGroup* group = m_OutputGroup;
    return group != nullptr ? group->GetAudioMixer() : nullptr;
}

void AudioMixer::SetupGroups()
{
    if (MixerAudioDisabled())
        return;
    if (!EnsureValidRuntime())
    {
        LogNotInitialized();
        return;
    }
    AudioManager& manager = GetAudioManager();
    FMOD::ChannelGroup* target = manager.GetChannelGroup_FX_UseVolume();
    // Without an output group the mixer feeds the manager's FX group that follows the master
    // volume. An output that cannot be resolved logs an error and keeps that same target.
    if (AudioMixerGroup* outputGroup = m_OutputGroup)
    {
        // An output chain that comes back to this mixer is no output.
        std::vector<AudioMixer*> path(1, this);
        AudioMixer* outputMixer = outputGroup->GetAudioMixer();
        bool cycle = false;
        // Follows the outputs until they end or a mixer repeats. If this mixer feeds B and B feeds
        // this one, the path is {this}, then {this, B}, and the next step finds this again, so the
        // output is refused. A loop further along that leaves this mixer out is caught too.
        for (AudioMixer* walk = outputMixer; walk != nullptr; walk = walk->GetOutputMixer())
        {
            if (std::find(path.begin(), path.end(), walk) != path.end())
            {
                cycle = true;
                break;
            }
            path.push_back(walk);
        }
        FMOD::ChannelGroup* group =
            outputMixer != nullptr && !cycle ? outputMixer->GetFMODChannelGroup(outputGroup->GetGroupID()) : nullptr;
        if (group != nullptr)
            target = group;
        else
            ErrorString(Format("Invalid AudioMixerGroup output for mixer: %s, routing directly to device output.",
                               GetName())
                            .c_str());
    }
    audio::mixer::AssignOutputGroup(*m_MixerConstant, *m_Runtime, target);
}

// Sound from this mixer passes through the mixers it feeds, so the whole output chain is woken,
// not just this one. The visited list ends the walk on a loop, and a mixer that cannot get a
// runtime stops it, leaving those after it untouched.
void AudioMixer::ResumeProcessing()
{
    std::vector<AudioMixer*> visited;
    for (AudioMixer* mixer = this; mixer != nullptr && !MixerAudioDisabled(); mixer = mixer->GetOutputMixer())
    {
        if (std::find(visited.begin(), visited.end(), mixer) != visited.end())
            return;
        visited.push_back(mixer);
        if (!mixer->EnsureValidRuntime())
        {
            mixer->LogNotInitialized();
            return;
        }
        audio::mixer::SetSuspended(*mixer->m_Runtime, false);
    }
}

// Returns true only if the value reached the runtime. An unknown name logs a warning, while
// disabled audio or disallowed transitions fail silently.
bool AudioMixer::SetFloat(const char* name, float value)
{
    if (MixerAudioDisabled())
        return false;
    if (!EnsureValidRuntime())
    {
        LogNotInitialized();
        return false;
    }
    if (!AllowSnapshotTransitionsFromAPI())
        return false;
    const int index = audio::mixer::GetExposedPropertyIndex(*m_MixerConstant, name);
    if (index < 0)
    {
        DebugStringToFile(Format("Exposed name does not exist: %s", name).c_str(), 0, __FILE__, __LINE__,
                          kScriptingWarning, GetInstanceID());
        return false;
    }
    audio::mixer::SetExposedProperty(*m_Runtime, index, value);
    return true;
}

bool AudioMixer::ClearFloat(const char* name)
{
    if (MixerAudioDisabled())
        return false;
    if (!EnsureValidRuntime())
    {
        LogNotInitialized();
        return false;
    }
    if (!AllowSnapshotTransitionsFromAPI())
        return false;
    const int index = audio::mixer::GetExposedPropertyIndex(*m_MixerConstant, name);
    if (index < 0)
    {
        DebugStringToFile(Format("Exposed name does not exist: %s", name).c_str(), 0, __FILE__, __LINE__,
                          kScriptingWarning, GetInstanceID());
        return false;
    }
    audio::mixer::ClearExposedProperty(*m_Runtime, index);
    return true;
}

// Looks the snapshot up by name, building the constant if needed. Failure also returns 0, so
// callers always get an index but cannot tell a missing snapshot from the first one.
int AudioMixer::GetSnapshotIndex(const AudioMixerSnapshot& snapshot)
{
    if (m_MixerConstant == nullptr)
    {
        m_MixerConstant = BuildMixerConstant();
        if (m_MixerConstant == nullptr)
            return 0;
    }
    const int index = audio::mixer::GetSnapshotIndex(*m_MixerConstant, snapshot.GetName());
    if (index < 0)
    {
        ErrorString(Format("Snapshot name does not exist: %s", snapshot.GetName()).c_str());
        return 0;
    }
    return index;
}

int AudioMixer::GetInitialSnapshotIndex()
{
    AudioMixerSnapshot* start = m_StartSnapshot;
    return start != nullptr ? GetSnapshotIndex(*start) : 0;
}

void AudioMixer::SetCurrentSnapshot(const PPtr<AudioMixerSnapshot>& snapshot)
{
    if (MixerAudioDisabled())
        return;
    if (!EnsureValidRuntime())
    {
        LogNotInitialized();
        return;
    }
    AudioMixerSnapshot* target = snapshot;
    // The transition time of 0 makes the switch immediate, and a null snapshot selects index 0.
    audio::mixer::TransitionToSnapshot(*m_Runtime, target != nullptr ? GetSnapshotIndex(*target) : 0, 0.0f);
    UpdateCurrentSnapshot();
}

void AudioMixer::OnEnterPlayModePreStart()
{
    // Exposed values set earlier are cleared before the start snapshot is applied, so they do not
    // carry over into the new session. Without a runtime there is nothing to clear, and
    // SetCurrentSnapshot builds one.
    if (m_Runtime != nullptr && m_MixerConstant != nullptr)
        audio::mixer::ClearExposedParameterValues(*m_MixerConstant, *m_Runtime);
    SetCurrentSnapshot(m_StartSnapshot);
}

void AudioMixer::OnExitPlayMode()
{
    if (m_Runtime != nullptr && m_MixerConstant != nullptr)
        audio::mixer::ClearExposedParameterValues(*m_MixerConstant, *m_Runtime);
}

// Resolves each group's mute from its own flags and those of its ancestors. Once any group is
// soloed, mute flags are ignored and only solo counts. For example, with Music soloed, its child
// Drums finds the solo on its parent and stays audible, while a sibling Voice finds none and is
// muted.
void AudioMixer::UpdateMuteSolo()
{
    if (MixerAudioDisabled() || m_Runtime == nullptr || m_MixerConstant == nullptr)
        return;
    const audio::mixer::AudioMixerConstant& constant = *m_MixerConstant;
    const uint32_t groups = constant.groupCount;
    bool anySolo = false;
    for (uint32_t g = 0; g < groups; ++g)
        anySolo = anySolo || constant.groups[g].solo;
    for (uint32_t g = 0; g < groups; ++g)
    {
        // The constant was checked on reading: the parents end within the group count.
        bool soloed = false;
        bool muted = false;
        for (int32_t walk = static_cast<int32_t>(g); walk >= 0; walk = constant.groups[walk].parentConstantIndex)
        {
            soloed = soloed || constant.groups[walk].solo;
            muted = muted || constant.groups[walk].mute;
        }
        audio::mixer::SetResultingMuteState(constant, *m_Runtime, static_cast<int>(g), anySolo ? !soloed : muted);
    }
    ReassignAllChannelGroups();
}

void AudioMixer::UpdateBypass()
{
    if (MixerAudioDisabled() || m_Runtime == nullptr || m_MixerConstant == nullptr)
        return;
    audio::mixer::UpdateBypass(*m_MixerConstant, *m_Runtime);
}

void AudioMixer::ReassignAllChannelGroups()
{
    if (AudioManager* manager = GetAudioManagerPtr())
        manager->OnMixerChanged();
}

void AudioMixer::CleanupMemory()
{
    if (m_Runtime == nullptr)
        return;
    audio::mixer::AudioMixerMemory* runtime = m_Runtime;
    // The member is cleared before the teardown, so nothing reached from there can use the
    // half-destroyed runtime. The empty constant stands in when none is held, as the call needs a
    // reference.
    m_Runtime = nullptr;
    const audio::mixer::AudioMixerConstant empty;
    audio::mixer::DestroyAudioMixerMemory(runtime, m_MixerConstant != nullptr ? *m_MixerConstant : empty,
                                          MixerKitSystem(), m_Allocator);
}

// Unlike CleanupMemory, this also drops the constant, so the next use builds it afresh. Mixers
// feeding this one are cleaned up as well, since their output lies in groups that are now gone.
// The flag stops the recursion when outputs form a loop: A cleans B, and B's request to clean A
// returns at once.
void AudioMixer::Cleanup()
{
    if (m_IsCleaningUp)
        return;
    m_IsCleaningUp = true;
    CleanupMemory();
    audio::mixer::DestroyAudioMixerConstant(m_MixerConstant, m_Allocator);
    m_MixerConstant = nullptr;
    if (AudioManager* manager = GetAudioManagerPtr())
        manager->CleanupDependentMixers(*this);
    m_IsCleaningUp = false;
}

void AudioMixer::MainThreadCleanup()
{
    Cleanup();
    if (m_Node.IsInList())
        if (AudioManager* manager = GetAudioManagerPtr())
            manager->RemoveAudioMixer(m_Node);
    // Covers the case without a manager, where the node would otherwise stay linked.
    m_Node.RemoveFromList();
    Super::MainThreadCleanup();
}
