#pragma once

// A distortion effect on its object's source or listener.

#include "Runtime/Audio/AudioSourceFilter.h"

// Adds one stored level to the common filter base. Changing the public field does not reach the
// kit by itself; Update has to run afterwards.
class AudioDistortionFilter : public AudioFilter
{
    REGISTER_DERIVED_CLASS(AudioDistortionFilter, AudioFilter)
    DECLARE_OBJECT_SERIALIZE()
public:
    AudioDistortionFilter(MemLabelId label, ObjectCreationMode mode);
    ~AudioDistortionFilter() override;

    void Reset() override;
    void CheckConsistency() override;
    void Update() override;

    float m_DistortionLevel = 0.5f;
};

template<class TransferFunction>
void AudioDistortionFilter::Transfer(TransferFunction& transfer)
{
    Super::Transfer(transfer);
    // Such a transfer stops after the base class's data, as the level is a plain number.
    if constexpr (TransferFunction::IsRemapPPtrTransfer())
        return;
    transfer.Transfer(m_DistortionLevel, "m_DistortionLevel");
}

void RegisterClass_AudioDistortionFilter();
