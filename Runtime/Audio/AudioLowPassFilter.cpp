/*
 * Feeds a clamped cutoff and resonance to an FMOD low-pass unit and keeps a level curve that holds
 * at least one key. CheckConsistency does the clamping and seeding, and Reset ends with it. Update
 * sends the values once the unit exists, while AwakeFromLoad converts old curve data using the
 * audio source on the same object.
 */
#include "Runtime/Audio/AudioLowPassFilter.h"

#include "Runtime/Audio/AudioSource.h"
#include "Runtime/BaseClasses/ClassRegistration.h"
#include "Runtime/BaseClasses/GameObject.h"
#include "Runtime/Serialize/TransferFunctions/SerializeTransfer.h"

IMPLEMENT_CLASS(AudioLowPassFilter)
IMPLEMENT_OBJECT_SERIALIZE(AudioLowPassFilter)

AudioLowPassFilter::AudioLowPassFilter(MemLabelId label, ObjectCreationMode mode) : AudioFilter(label, mode)
{
    m_Type = 3;
    // With the default cutoff of 5000 the key's level is 1 - 5000 / 22000, about 0.77.
    m_LowpassLevelCustomCurve.AddKey(AnimationCurve::Keyframe(0.0f, 1.0f - m_CutoffFrequency / 22000.0f));
}

AudioLowPassFilter::~AudioLowPassFilter() {}

void AudioLowPassFilter::Reset()
{
    Super::Reset();
    m_CutoffFrequency = 5000.0f;
    m_LowpassResonanceQ = 1.0f;
    m_NeedToNormalizeCurve = false;
    // Emptying the curve makes CheckConsistency seed it again from the cutoff just reset.
    m_LowpassLevelCustomCurve.RemoveKeys(0, m_LowpassLevelCustomCurve.GetKeyCount());
    CheckConsistency();
}

void AudioLowPassFilter::CheckConsistency()
{
    Super::CheckConsistency();
    m_CutoffFrequency = AudioFilterClamp(m_CutoffFrequency, 10.0f, 22000.0f, 5000.0f);
    m_LowpassResonanceQ = AudioFilterClamp(m_LowpassResonanceQ, 1.0f, 10.0f, 1.0f);
    if (m_LowpassLevelCustomCurve.GetKeyCount() == 0)
        m_LowpassLevelCustomCurve.AddKey(AnimationCurve::Keyframe(0.0f, 1.0f - m_CutoffFrequency / 22000.0f));
}

void AudioLowPassFilter::Update()
{
    if (m_DSP == nullptr)
        return;
    m_DSP->setParameter(FMOD_DSP_LOWPASS_CUTOFF, m_CutoffFrequency);
    m_DSP->setParameter(FMOD_DSP_LOWPASS_RESONANCE, m_LowpassResonanceQ);
}

void AudioLowPassFilter::AwakeFromLoad(AwakeFromLoadMode mode)
{
    Super::AwakeFromLoad(mode);
    if (!m_NeedToNormalizeCurve)
        return;
    Korva::GameObject* gameObject = GetGameObjectPtr();
    AudioSource* source = gameObject != nullptr ? gameObject->QueryComponent<AudioSource>() : nullptr;
    // The flag stays set here, so a later awake can still convert the curve.
    if (source == nullptr)
        return;
    // Scaled once: a later awake (every activation) must not scale again; a zero range would make times infinite.
    const float maxDistance = source->GetMaxDistance();
    // With a maximum of 500, a key at distance 250 moves to 0.5.
    if (maxDistance > 0.0f)
        ScaleCurveTime(m_LowpassLevelCustomCurve, 1.0f / maxDistance);
    m_NeedToNormalizeCurve = false;
}
