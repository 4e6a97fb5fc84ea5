#pragma once

// A resonant low-pass effect on its object's source or listener. Its curve gives the level of the audio source's
// distance low-pass over the source's normalised distance.

#include "Runtime/Audio/AudioSourceFilter.h"
#include "Runtime/Math/AnimationCurve.h"

#include <type_traits>

class SafeBinaryRead;

class AudioLowPassFilter : public AudioFilter
{
    REGISTER_DERIVED_CLASS(AudioLowPassFilter, AudioFilter)
    DECLARE_OBJECT_SERIALIZE()
public:
    typedef AnimationCurveTpl<float> AnimationCurve;

    AudioLowPassFilter(MemLabelId label, ObjectCreationMode mode);
    ~AudioLowPassFilter() override;

    void Reset() override;
    void CheckConsistency() override;
    void Update() override;
    void AwakeFromLoad(AwakeFromLoadMode mode) override;

    AnimationCurve& GetCustomLowpassLevelCurve() { return m_LowpassLevelCustomCurve; }
    bool GetNeedsNormalization() const { return m_NeedToNormalizeCurve; }

    float m_CutoffFrequency = 5000.0f;
    float m_LowpassResonanceQ = 1.0f;
    AnimationCurve m_LowpassLevelCustomCurve;

private:
    // Set when old data stored the curve over distance rather than normalised distance.
    bool m_NeedToNormalizeCurve = false;
};

template<class TransferFunction>
void AudioLowPassFilter::Transfer(TransferFunction& transfer)
{
    Super::Transfer(transfer);
    transfer.SetVersion(3);
    if constexpr (TransferFunction::IsRemapPPtrTransfer())
        return;
    transfer.Transfer(m_CutoffFrequency, "m_CutoffFrequency");
    transfer.Transfer(m_LowpassResonanceQ, "m_LowpassResonanceQ");
    transfer.Transfer(m_LowpassLevelCustomCurve, "lowpassLevelCustomCurve");
    if constexpr (std::is_same_v<TransferFunction, SafeBinaryRead>)
        if (transfer.IsVersionSmallerOrEqual(2))
            m_NeedToNormalizeCurve = true;
}

void RegisterClass_AudioLowPassFilter();
