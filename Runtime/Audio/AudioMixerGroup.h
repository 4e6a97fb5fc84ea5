#pragma once

// One mix group of an audio mixer; sources name one as their output. At run time only its mixer and its GUID matter.

#include <vector>

#include "Runtime/BaseClasses/NamedObject.h"
#include "Runtime/BaseClasses/PPtr.h"
#include "Runtime/Utilities/KorvaGUID.h"

class AudioMixer;

class AudioMixerGroup : public NamedObject
{
    REGISTER_DERIVED_CLASS(AudioMixerGroup, NamedObject)
    DECLARE_OBJECT_SERIALIZE()
public:
    AudioMixerGroup(MemLabelId label, ObjectCreationMode mode) : NamedObject(label, mode) {}
    ~AudioMixerGroup() override;

    void AwakeFromLoad(AwakeFromLoadMode mode) override;

    AudioMixer* GetAudioMixer() const;
    // The mixer's instance ID, also while that mixer is being destroyed.
    int GetAudioMixerInstanceID() const { return m_AudioMixer.GetInstanceID(); }
    void SetAudioMixer(AudioMixer* mixer);
    const KorvaGUID& GetGroupID() const { return m_GroupID; }
    void SetGroupID(const KorvaGUID& id) { m_GroupID = id; }
    std::vector<PPtr<AudioMixerGroup> >& GetChildren() { return m_Children; }

private:
    PPtr<AudioMixer> m_AudioMixer;
    KorvaGUID m_GroupID;
    std::vector<PPtr<AudioMixerGroup> > m_Children;
};

template<class TransferFunction>
void AudioMixerGroup::Transfer(TransferFunction& transfer)
{
    Super::Transfer(transfer);
    transfer.Transfer(m_AudioMixer, "m_AudioMixer");
    transfer.Transfer(m_GroupID, "m_GroupID");
    transfer.Transfer(m_Children, "m_Children");
}

void RegisterClass_AudioMixerGroup();
