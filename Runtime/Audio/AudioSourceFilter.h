#pragma once

// The base of the built-in effect components: owns one kit effect unit of its subclass's type. The audio source or
// listener of the object puts the unit into its chain; a disabled filter stays there, bypassed.

#include <cmath>

#include "Platform/AudioKit/fmod.hpp"
#include "Runtime/GameCode/Behaviour.h"

class AudioFilter : public Behaviour
{
    REGISTER_DERIVED_CLASS(AudioFilter, Behaviour)
    DECLARE_OBJECT_SERIALIZE()
public:
    // The type value that never makes a unit.
    static const int kNoDSPType = 65536;

    AudioFilter(MemLabelId label, ObjectCreationMode mode) : Behaviour(label, mode) {}
    ~AudioFilter() override;

    void MainThreadCleanup() override;
    void AwakeFromLoad(AwakeFromLoadMode mode) override;
    void AddToManager() override;
    void RemoveFromManager() override;

    // Makes the unit (bypassed while disabled); nothing while audio is disabled or when it exists.
    void Init();
    // The unit, made first when missing; null while audio is disabled or creation fails.
    FMOD::DSP* GetDSP();
    // The unit without making one.
    FMOD::DSP* PeekDSP() const { return m_DSP; }
    void Cleanup();

protected:
    int m_Type = kNoDSPType;
    FMOD::DSP* m_DSP = nullptr;
};

template<class TransferFunction>
void AudioFilter::Transfer(TransferFunction& transfer)
{
    Super::Transfer(transfer);
}

// Clamp of the filter and zone fields: below the lower bound gives the lower bound, else at most the upper bound; a
// value that is not finite gives fallback.
inline float AudioFilterClamp(float value, float low, float high, float fallback)
{
    if (!std::isfinite(value))
        return fallback;
    if (value < low)
        return low;
    return value > high ? high : value;
}

void RegisterClass_AudioFilter();
