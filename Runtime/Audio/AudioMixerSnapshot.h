/*
 * Declares a snapshot as a named object holding a link to its mixer and a GUID, both of which are
 * stored with the asset.
 */
#pragma once

// One snapshot of an audio mixer, known to the mixer's runtime by the CRC-32 of its name.

#include "Runtime/BaseClasses/NamedObject.h"
#include "Runtime/BaseClasses/PPtr.h"
#include "Runtime/Utilities/KorvaGUID.h"

class AudioMixer;

class AudioMixerSnapshot : public NamedObject
{
    REGISTER_DERIVED_CLASS(AudioMixerSnapshot, NamedObject)
    DECLARE_OBJECT_SERIALIZE()
public:
    AudioMixerSnapshot(MemLabelId label, ObjectCreationMode mode) : NamedObject(label, mode) {}
    ~AudioMixerSnapshot() override;

    void AwakeFromLoad(AwakeFromLoadMode mode) override;

    AudioMixer* GetAudioMixer() const;
    void SetAudioMixer(AudioMixer* mixer);
    const KorvaGUID& GetSnapshotID() const { return m_SnapshotID; }
    // AwakeFromLoad with the instantiate-or-create flag replaces the GUID, so an ID set before
    // that call is lost; set it afterwards.
    void SetSnapshotID(const KorvaGUID& id) { m_SnapshotID = id; }

private:
    PPtr<AudioMixer> m_AudioMixer;
    KorvaGUID m_SnapshotID;
};

template<class TransferFunction>
void AudioMixerSnapshot::Transfer(TransferFunction& transfer)
{
    // Reading and writing share this one body, which keeps the field order the same for both.
    Super::Transfer(transfer);
    transfer.Transfer(m_AudioMixer, "m_AudioMixer");
    transfer.Transfer(m_SnapshotID, "m_SnapshotID");
}

void RegisterClass_AudioMixerSnapshot();
