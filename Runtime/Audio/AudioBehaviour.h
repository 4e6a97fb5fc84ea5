#pragma once

// The base of the audio components that register with the audio manager (sources and listeners): it links itself
// into and out of the manager's lists as it is enabled and disabled.

#include "Runtime/GameCode/Behaviour.h"

class AudioBehaviour : public Behaviour
{
    REGISTER_DERIVED_CLASS(AudioBehaviour, Behaviour)
    DECLARE_OBJECT_SERIALIZE()
public:
    AudioBehaviour(MemLabelId label, ObjectCreationMode mode) : Behaviour(label, mode) {}
    ~AudioBehaviour() override;

    void AddToManager() override = 0;
    void RemoveFromManager() override = 0;
};

template<class TransferFunction>
void AudioBehaviour::Transfer(TransferFunction& transfer)
{
    Super::Transfer(transfer);
}

void RegisterClass_AudioBehaviour();
