#pragma once

// A sound emitter. Until playing is built here, a source only carries what the audio manager reaches: its node in
// the source list, its node in the scheduled list and its main channel (none until something plays on it).

#include "Runtime/Audio/AudioBehaviour.h"
#include "Runtime/Audio/AudioManager.h"

class SoundChannel;

class AudioSource : public AudioBehaviour
{
    REGISTER_DERIVED_CLASS(AudioSource, AudioBehaviour)
    DECLARE_OBJECT_SERIALIZE()
public:
    AudioSource(MemLabelId label, ObjectCreationMode mode);
    ~AudioSource() override;

    void AddToManager() override {}
    void RemoveFromManager() override {}
    void Update() override {}
    void FixedUpdate() override {}
    void UpdatePauseState() {}
    void Cleanup() {}
    // A channel of this source ended (its handle is still valid during the call).
    void UnbindFromChannelInstance(const SoundChannel& channel) {}

    ListNode<AudioSource> m_Node;
    AudioManager::AudioScheduledSource m_ScheduledSource;
    FMOD::Channel* m_Channel = nullptr;
    bool m_HasScheduledStartDelay = false;
};

template<class TransferFunction>
void AudioSource::Transfer(TransferFunction& transfer)
{
    Super::Transfer(transfer);
}

void RegisterClass_AudioSource();
