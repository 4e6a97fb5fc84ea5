#pragma once

// An audio mixer asset: a tree of mix groups with their effects, snapshots and exposed parameters, compiled into a
// constant that is stored ready for use. On demand it turns the constant into a live kit graph (the mixer runtime),
// advances it every frame, routes its master group into its output and tells sources which kit channel group a mix
// group plays into.

#include <vector>

#include "Runtime/Audio/AudioMixerGroup.h"
#include "Runtime/Audio/AudioMixerSnapshot.h"
#include "Runtime/Audio/mixer/audiomixerconstant.h"
#include "Runtime/BaseClasses/NamedObject.h"
#include "Runtime/BaseClasses/PPtr.h"
#include "Runtime/Utilities/LinkedList.h"
#include "Runtime/Utilities/LogAssert.h"
#include "Runtime/Utilities/TextUtilities.h"
#include "Runtime/talvine/memory.h"

namespace FMOD
{
class ChannelGroup;
}
namespace audio
{
namespace mixer
{
struct AudioMixerMemory;
}
}

class AudioMixer : public NamedObject
{
    REGISTER_DERIVED_CLASS(AudioMixer, NamedObject)
    DECLARE_OBJECT_SERIALIZE()
public:
    AudioMixer(MemLabelId label, ObjectCreationMode mode);
    ~AudioMixer() override;

    void AwakeFromLoad(AwakeFromLoadMode mode) override;
    void CheckConsistency() override;
    void MainThreadCleanup() override;

    virtual void UpdateCurrentSnapshot() {}
    virtual bool SetFloat(const char* name, float value);
    virtual bool ClearFloat(const char* name);
    virtual bool AllowSnapshotTransitionsFromAPI() { return true; }
    virtual void OnEditingInPlayModeChanged() {}
    virtual int GetInitialSnapshotIndex();
    virtual void OnRuntimeChanged() {}
    virtual void OnEnterPlayModePreStart();
    virtual void OnExitPlayMode();
    // Constants come only from stored assets here.
    virtual audio::mixer::AudioMixerConstant* BuildMixerConstant() { return nullptr; }

    // The runtime, made when missing; false (nothing made) while audio is disabled or without a usable constant.
    bool EnsureValidRuntime();
    void Update(float frameTime);
    // The channel group sources of the group with that GUID play into (the mute group while it is muted); null for
    // an unknown GUID or without a runtime ("Mixer is not initialized").
    FMOD::ChannelGroup* GetFMODChannelGroup(const KorvaGUID& guid);
    void SetupGroups();
    void ResumeProcessing();
    int GetSnapshotIndex(const AudioMixerSnapshot& snapshot);
    void SetCurrentSnapshot(const PPtr<AudioMixerSnapshot>& snapshot);
    void UpdateMuteSolo();
    void UpdateBypass();
    void ReassignAllChannelGroups();
    void Cleanup();
    void CleanupMemory();

    // The mixer its output group belongs to, or null.
    AudioMixer* GetOutputMixer() const;
    AudioMixerGroup* GetOutputGroup() const { return m_OutputGroup; }
    void SetOutputGroup(AudioMixerGroup* group) { m_OutputGroup = group; }
    AudioMixerGroup* GetMasterGroup() const { return m_MasterGroup; }
    void SetMasterGroup(AudioMixerGroup* group) { m_MasterGroup = group; }
    std::vector<PPtr<AudioMixerSnapshot> >& GetSnapshots() { return m_Snapshots; }
    AudioMixerSnapshot* GetStartSnapshot() const { return m_StartSnapshot; }
    void SetStartSnapshot(AudioMixerSnapshot* snapshot) { m_StartSnapshot = snapshot; }
    float GetSuspendThreshold() const { return m_SuspendThreshold; }
    void SetSuspendThreshold(float threshold) { m_SuspendThreshold = threshold; }
    bool GetEnableSuspend() const { return m_EnableSuspend; }
    void SetEnableSuspend(bool enable) { m_EnableSuspend = enable; }
    // The suspend threshold as a power ratio by the fast exponential; 0 with suspend off.
    float GetSuspendThresholdPower() const;

    const audio::mixer::AudioMixerConstant* GetMixerConstant() const { return m_MixerConstant; }
    // Takes a constant made through GetAllocator (the data builder's).
    void SetMixerConstant(audio::mixer::AudioMixerConstant* constant);
    talvine::memory::Allocator& GetAllocator() { return m_Allocator; }
    audio::mixer::AudioMixerMemory* GetRuntime() const { return m_Runtime; }
    bool IsCleaningUp() const { return m_IsCleaningUp; }

    ListNode<AudioMixer> m_Node;

private:
    template<class TransferFunction>
    void TransferMixerConstant(TransferFunction& transfer);
    // Checks a constant just read; drops it with one error when the runtime could not use it.
    void ValidateReadConstant();
    void LogNotInitialized() const;

    PPtr<AudioMixerGroup> m_OutputGroup;
    PPtr<AudioMixerGroup> m_MasterGroup;
    std::vector<PPtr<AudioMixerSnapshot> > m_Snapshots;
    PPtr<AudioMixerSnapshot> m_StartSnapshot;
    float m_SuspendThreshold;
    bool m_EnableSuspend;
    // Not serialized: whether the frame update already logged the missing runtime.
    bool m_UpdateReportedNotInitialized = false;

    talvine::memory::TalvineAllocator m_Allocator;
    audio::mixer::AudioMixerConstant* m_MixerConstant;
    audio::mixer::AudioMixerMemory* m_Runtime;
    bool m_IsCleaningUp;
};

template<class TransferFunction>
void AudioMixer::TransferMixerConstant(TransferFunction& transfer)
{
    void* userData = transfer.GetUserData();
    transfer.SetUserData(static_cast<talvine::memory::Allocator*>(&m_Allocator));
    if (transfer.IsReading())
    {
        if (m_MixerConstant == nullptr)
            m_MixerConstant = audio::mixer::CreateAudioMixerConstant(m_Allocator);
        if (m_MixerConstant != nullptr)
            transfer.Transfer(*m_MixerConstant, "m_MixerConstant");
    }
    else
    {
        audio::mixer::AudioMixerConstant* constant = m_MixerConstant;
        if (constant == nullptr && transfer.IsWriting())
        {
            constant = BuildMixerConstant();
            if (constant == nullptr)
                ErrorString(Format("Unable to generate valid runtime data for serialization of AudioMixer: %s.",
                                   GetName())
                                .c_str());
        }
        audio::mixer::AudioMixerConstant empty;
        transfer.Transfer(constant != nullptr ? *constant : empty, "m_MixerConstant");
    }
    transfer.SetUserData(userData);
}

template<class TransferFunction>
void AudioMixer::Transfer(TransferFunction& transfer)
{
    Super::Transfer(transfer);
    transfer.Transfer(m_OutputGroup, "m_OutputGroup");
    transfer.Transfer(m_MasterGroup, "m_MasterGroup");
    transfer.Transfer(m_Snapshots, "m_Snapshots");
    transfer.Transfer(m_StartSnapshot, "m_StartSnapshot");
    transfer.Transfer(m_SuspendThreshold, "m_SuspendThreshold");
    transfer.Transfer(m_EnableSuspend, "m_EnableSuspend");
    transfer.Align();
    TransferMixerConstant(transfer);
    transfer.Align();
    if (transfer.IsReading())
        ValidateReadConstant();
}

void RegisterClass_AudioMixer();
