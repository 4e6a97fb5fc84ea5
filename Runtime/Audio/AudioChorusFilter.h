/*
 * Declares the chorus settings and how they are serialized. The public fields are the stored
 * state; Reset and CheckConsistency rewrite them, Transfer reads or writes them by name, and
 * Update copies them to the DSP.
 */
#pragma once

// A chorus effect on its object's source or listener: three delayed, modulated copies mixed with the dry signal.

#include "Runtime/Audio/AudioSourceFilter.h"

class AudioChorusFilter : public AudioFilter
{
    REGISTER_DERIVED_CLASS(AudioChorusFilter, AudioFilter)
    DECLARE_OBJECT_SERIALIZE()
public:
    AudioChorusFilter(MemLabelId label, ObjectCreationMode mode);
    ~AudioChorusFilter() override;

    void Reset() override;
    void CheckConsistency() override;
    void Update() override;

    float m_DryMix = 0.5f;
    float m_WetMix1 = 0.5f;
    float m_WetMix2 = 0.5f;
    float m_WetMix3 = 0.5f;
    float m_Delay = 40.0f;
    float m_Rate = 0.8f;
    float m_Depth = 0.03f;
};

template<class TransferFunction>
void AudioChorusFilter::Transfer(TransferFunction& transfer)
{
    Super::Transfer(transfer);
    // A remap pass deals only with object references, and the seven settings here are plain
    // floats, so the base class's part is enough.
    if constexpr (TransferFunction::IsRemapPPtrTransfer())
        return;
    // The strings are the names the data is stored under; renaming one cuts it off from data
    // already saved.
    transfer.Transfer(m_DryMix, "m_DryMix");
    transfer.Transfer(m_WetMix1, "m_WetMix1");
    transfer.Transfer(m_WetMix2, "m_WetMix2");
    transfer.Transfer(m_WetMix3, "m_WetMix3");
    transfer.Transfer(m_Delay, "m_Delay");
    transfer.Transfer(m_Rate, "m_Rate");
    transfer.Transfer(m_Depth, "m_Depth");
}

void RegisterClass_AudioChorusFilter();
