/*
 * Keeps a distortion level and hands it to the kit unit as parameter 0. CheckConsistency limits
 * the level to 0 to 1, and Update passes it on.
 */
#include "Runtime/Audio/AudioDistortionFilter.h"

#include "Runtime/BaseClasses/ClassRegistration.h"
#include "Runtime/Serialize/TransferFunctions/SerializeTransfer.h"

IMPLEMENT_CLASS(AudioDistortionFilter)
IMPLEMENT_OBJECT_SERIALIZE(AudioDistortionFilter)

AudioDistortionFilter::AudioDistortionFilter(MemLabelId label, ObjectCreationMode mode) : AudioFilter(label, mode)
{
    m_Type = 8;
}

AudioDistortionFilter::~AudioDistortionFilter() {}

void AudioDistortionFilter::Reset()
{
    Super::Reset();
    m_DistortionLevel = 0.5f;
}

void AudioDistortionFilter::CheckConsistency()
{
    Super::CheckConsistency();
    m_DistortionLevel = AudioFilterClamp(m_DistortionLevel, 0.0f, 1.0f, 0.5f);
}

void AudioDistortionFilter::Update()
{
    // Without a unit the level just stays in its field for a later Update.
    if (m_DSP == nullptr)
        return;
    m_DSP->setParameter(0, m_DistortionLevel);
}
