/*
 * Holds the cutoff and resonance as plain serialized fields; changing one reaches the kit unit
 * only when Update runs.
 */
#pragma once

// A resonant high-pass effect on its object's source or listener.

#include "Runtime/Audio/AudioSourceFilter.h"

class AudioHighPassFilter : public AudioFilter
{
    REGISTER_DERIVED_CLASS(AudioHighPassFilter, AudioFilter)
    DECLARE_OBJECT_SERIALIZE()
public:
    AudioHighPassFilter(MemLabelId label, ObjectCreationMode mode);
    ~AudioHighPassFilter() override;

    void Reset() override;
    void CheckConsistency() override;
    void Update() override;

    float m_CutoffFrequency = 5000.0f;
    float m_HighpassResonanceQ = 1.0f;
};

template<class TransferFunction>
void AudioHighPassFilter::Transfer(TransferFunction& transfer)
{
    Super::Transfer(transfer);
    // Such a transfer is concerned with object references only, and the two floats hold none.
    if constexpr (TransferFunction::IsRemapPPtrTransfer())
        return;
    // The strings are the names in saved data, so renaming one loses stored values.
    transfer.Transfer(m_CutoffFrequency, "m_CutoffFrequency");
    transfer.Transfer(m_HighpassResonanceQ, "m_HighpassResonanceQ");
}

void RegisterClass_AudioHighPassFilter();
