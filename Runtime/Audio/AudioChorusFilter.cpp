/*
 * Holds the chorus settings' defaults and limits and hands them to the DSP. Changing a field alone
 * does not reach the effect: Update has to run, and CheckConsistency should precede it when values
 * come from outside.
 */
#include "Runtime/Audio/AudioChorusFilter.h"

#include "Runtime/BaseClasses/ClassRegistration.h"
#include "Runtime/Serialize/TransferFunctions/SerializeTransfer.h"

IMPLEMENT_CLASS(AudioChorusFilter)
IMPLEMENT_OBJECT_SERIALIZE(AudioChorusFilter)

AudioChorusFilter::AudioChorusFilter(MemLabelId label, ObjectCreationMode mode) : AudioFilter(label, mode)
{
    m_Type = 12;
}

AudioChorusFilter::~AudioChorusFilter() {}

void AudioChorusFilter::Reset()
{
    Super::Reset();
    m_DryMix = 0.5f;
    m_WetMix1 = 0.5f;
    m_WetMix2 = 0.5f;
    m_WetMix3 = 0.5f;
    m_Delay = 40.0f;
    m_Rate = 0.8f;
    m_Depth = 0.03f;
}

void AudioChorusFilter::CheckConsistency()
{
    Super::CheckConsistency();
    // The last argument of each call repeats the default set in Reset, so a new default must be
    // changed in both places and in the header's initializers.
    m_DryMix = AudioFilterClamp(m_DryMix, 0.0f, 1.0f, 0.5f);
    m_WetMix1 = AudioFilterClamp(m_WetMix1, 0.0f, 1.0f, 0.5f);
    m_WetMix2 = AudioFilterClamp(m_WetMix2, 0.0f, 1.0f, 0.5f);
    m_WetMix3 = AudioFilterClamp(m_WetMix3, 0.0f, 1.0f, 0.5f);
    m_Delay = AudioFilterClamp(m_Delay, 0.1f, 100.0f, 40.0f);
    m_Rate = AudioFilterClamp(m_Rate, 0.0f, 20.0f, 0.8f);
    m_Depth = AudioFilterClamp(m_Depth, 0.0f, 1.0f, 0.03f);
}

void AudioChorusFilter::Update()
{
    // With no DSP nothing is sent; the settings stay in the fields for a later Update.
    if (m_DSP == nullptr)
        return;
    // The indices 0 to 6 are the effect's own parameter order, so they must not be renumbered when
    // fields move.
    m_DSP->setParameter(0, m_DryMix);
    m_DSP->setParameter(1, m_WetMix1);
    m_DSP->setParameter(2, m_WetMix2);
    m_DSP->setParameter(3, m_WetMix3);
    m_DSP->setParameter(4, m_Delay);
    m_DSP->setParameter(5, m_Rate);
    m_DSP->setParameter(6, m_Depth);
}
