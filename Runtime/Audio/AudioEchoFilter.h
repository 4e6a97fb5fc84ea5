#pragma once

// An echo effect on its object's source or listener: a delay line fed back by the decay ratio.

#include "Runtime/Audio/AudioSourceFilter.h"

// Adds four stored echo settings to the common filter base. The fields are public and take effect
// in the kit only when Update runs.
class AudioEchoFilter : public AudioFilter
{
    REGISTER_DERIVED_CLASS(AudioEchoFilter, AudioFilter)
    DECLARE_OBJECT_SERIALIZE()
public:
    AudioEchoFilter(MemLabelId label, ObjectCreationMode mode);
    ~AudioEchoFilter() override;

    void Reset() override;
    void CheckConsistency() override;
    void Update() override;

    // Kept between 10 and 5000 by CheckConsistency; a direct write is not limited until that runs.
    unsigned int m_Delay = 500;
    float m_DecayRatio = 0.5f;
    float m_WetMix = 1.0f;
    float m_DryMix = 1.0f;
};

template<class TransferFunction>
void AudioEchoFilter::Transfer(TransferFunction& transfer)
{
    Super::Transfer(transfer);
    // The settings are plain numbers, so this kind of transfer needs only the base class's part.
    if constexpr (TransferFunction::IsRemapPPtrTransfer())
        return;
    transfer.Transfer(m_Delay, "m_Delay");
    transfer.Transfer(m_DecayRatio, "m_DecayRatio");
    transfer.Transfer(m_WetMix, "m_WetMix");
    transfer.Transfer(m_DryMix, "m_DryMix");
}

void RegisterClass_AudioEchoFilter();
