/*
 * Keeps the four settings of an echo and hands them to its kit unit. CheckConsistency brings them
 * into range, and Update sends them all, doing nothing while there is no unit.
 */
#include "Runtime/Audio/AudioEchoFilter.h"

#include <cstdint>

#include "Runtime/BaseClasses/ClassRegistration.h"
#include "Runtime/Serialize/TransferFunctions/SerializeTransfer.h"

IMPLEMENT_CLASS(AudioEchoFilter)
IMPLEMENT_OBJECT_SERIALIZE(AudioEchoFilter)

AudioEchoFilter::AudioEchoFilter(MemLabelId label, ObjectCreationMode mode) : AudioFilter(label, mode)
{
    m_Type = 6;
}

AudioEchoFilter::~AudioEchoFilter() {}

void AudioEchoFilter::Reset()
{
    Super::Reset();
    m_Delay = 500;
    m_DecayRatio = 0.5f;
    m_WetMix = 1.0f;
    m_DryMix = 1.0f;
}

void AudioEchoFilter::CheckConsistency()
{
    Super::CheckConsistency();
    // The delay compares as a signed value: a huge stored number reads as negative.
    const int32_t delay = static_cast<int32_t>(m_Delay);
    // 4294967295 reads as -1 and becomes 10, not the upper limit; 7000 becomes 5000, and 500
    // stays.
    m_Delay = delay < 10 ? 10u : (delay > 5000 ? 5000u : static_cast<unsigned int>(delay));
    m_DecayRatio = AudioFilterClamp(m_DecayRatio, 0.0f, 1.0f, 0.5f);
    m_WetMix = AudioFilterClamp(m_WetMix, 0.0f, 1.0f, 1.0f);
    m_DryMix = AudioFilterClamp(m_DryMix, 0.0f, 1.0f, 1.0f);
}

void AudioEchoFilter::Update()
{
    if (m_DSP == nullptr)
        return;
    // Kit parameters are floats, so the whole-number delay is converted.
    m_DSP->setParameter(FMOD_DSP_ECHO_DELAY, static_cast<float>(m_Delay));
    m_DSP->setParameter(FMOD_DSP_ECHO_DECAYRATIO, m_DecayRatio);
    m_DSP->setParameter(FMOD_DSP_ECHO_DRYMIX, m_DryMix);
    m_DSP->setParameter(FMOD_DSP_ECHO_WETMIX, m_WetMix);
}
