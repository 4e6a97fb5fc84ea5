#pragma once

// The ears of the scene. Until hearing is built here, a listener only carries its node in the audio manager's
// listener list.

#include "Runtime/Audio/AudioBehaviour.h"
#include "Runtime/Utilities/LinkedList.h"

class AudioListener : public AudioBehaviour
{
    REGISTER_DERIVED_CLASS(AudioListener, AudioBehaviour)
    DECLARE_OBJECT_SERIALIZE()
public:
    AudioListener(MemLabelId label, ObjectCreationMode mode);
    ~AudioListener() override;

    void AddToManager() override {}
    void RemoveFromManager() override {}
    void Update() override {}
    void FixedUpdate() override {}
    void ApplyFilters() {}
    void Cleanup() {}

    ListNode<AudioListener> m_Node;
};

template<class TransferFunction>
void AudioListener::Transfer(TransferFunction& transfer)
{
    Super::Transfer(transfer);
}

void RegisterClass_AudioListener();
