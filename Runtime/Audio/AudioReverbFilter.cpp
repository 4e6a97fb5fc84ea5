/*
 * Holds the reverb's settings and pushes them to its DSP unit. Update first lets ChangeProperties
 * overwrite the fields from the chosen preset row, then sends the fields, so a preset wins over
 * values set by hand. Reset and CheckConsistency touch only the fields; what they change reaches
 * the unit with the next Update.
 */
#include "Runtime/Audio/AudioReverbFilter.h"

#include <cmath>

#include "Runtime/Audio/AudioReverbZone.h"
#include "Runtime/BaseClasses/ClassRegistration.h"
#include "Runtime/Serialize/TransferFunctions/SerializeTransfer.h"

IMPLEMENT_CLASS(AudioReverbFilter)
IMPLEMENT_OBJECT_SERIALIZE(AudioReverbFilter)

AudioReverbFilter::AudioReverbFilter(MemLabelId label, ObjectCreationMode mode) : AudioFilter(label, mode)
{
    m_Type = 17;
}

AudioReverbFilter::~AudioReverbFilter() {}

void AudioReverbFilter::Reset()
{
    Super::Reset();
    m_DryLevel = 0.0f;
    m_Room = 0.0f;
    m_RoomHF = 0.0f;
    m_RoomRolloff = 10.0f;
    m_DecayTime = 1.0f;
    m_DecayHFRatio = 0.5f;
    m_ReflectionsLevel = -10000.0f;
    m_ReverbLevel = 0.0f;
    m_ReverbDelay = 0.04f;
    m_Diffusion = 100.0f;
    m_Density = 100.0f;
    m_HFReference = 5000.0f;
    m_RoomLF = 0.0f;
    m_LFReference = 250.0f;
    m_ReflectionsDelay = 0.0f;
    // This number lies one past the last preset row, so after a reset ChangeProperties leaves the
    // values above alone.
    m_ReverbPreset = 27;
}

void AudioReverbFilter::CheckConsistency()
{
    Super::CheckConsistency();
    // The arguments after the value are the lower bound, the upper bound and the fallback:
    // m_DecayTime, for one, has the range 0.1 to 20 and falls back to 1.
    m_DryLevel = AudioFilterClamp(m_DryLevel, -10000.0f, 0.0f, 0.0f);
    m_Room = AudioFilterClamp(m_Room, -10000.0f, 0.0f, 0.0f);
    m_RoomHF = AudioFilterClamp(m_RoomHF, -10000.0f, 0.0f, 0.0f);
    m_RoomRolloff = AudioFilterClamp(m_RoomRolloff, -10000.0f, 0.0f, 0.0f);
    m_DecayTime = AudioFilterClamp(m_DecayTime, 0.1f, 20.0f, 1.0f);
    m_DecayHFRatio = AudioFilterClamp(m_DecayHFRatio, 0.1f, 2.0f, 0.5f);
    m_ReflectionsLevel = AudioFilterClamp(m_ReflectionsLevel, -10000.0f, 1000.0f, -10000.0f);
    m_ReverbLevel = AudioFilterClamp(m_ReverbLevel, -10000.0f, 2000.0f, 0.0f);
    m_ReverbDelay = AudioFilterClamp(m_ReverbDelay, 0.0f, 0.1f, 0.04f);
    m_Diffusion = AudioFilterClamp(m_Diffusion, 0.0f, 100.0f, 100.0f);
    m_Density = AudioFilterClamp(m_Density, 0.0f, 100.0f, 100.0f);
    m_HFReference = AudioFilterClamp(m_HFReference, 20.0f, 20000.0f, 5000.0f);
    m_RoomLF = AudioFilterClamp(m_RoomLF, -10000.0f, 0.0f, 0.0f);
    m_LFReference = AudioFilterClamp(m_LFReference, 20.0f, 10000.0f, 250.0f);
    // Sent to the unit unclamped; a value that is not finite gets the default.
    if (!std::isfinite(m_ReflectionsDelay))
        m_ReflectionsDelay = 0.0f;
}

void AudioReverbFilter::ChangeProperties()
{
    // The number indexes the table below, so both ends are checked: -1 and 27 return here, while 0
    // and 26 go on to copy a row.
    if (m_ReverbPreset < 0 || m_ReverbPreset >= kReverbPresetCount)
        return;
    // A row fills twelve fields. m_DryLevel, m_RoomRolloff and m_ReflectionsDelay are not among
    // them and keep their own values under a preset.
    const FMOD_REVERB_PROPERTIES& p = ReverbPresets[m_ReverbPreset];
    m_Room = static_cast<float>(p.Room);
    m_RoomHF = static_cast<float>(p.RoomHF);
    m_RoomLF = static_cast<float>(p.RoomLF);
    m_DecayTime = p.DecayTime;
    m_DecayHFRatio = p.DecayHFRatio;
    m_ReflectionsLevel = static_cast<float>(p.Reflections);
    m_ReverbLevel = static_cast<float>(p.Reverb);
    m_ReverbDelay = p.ReverbDelay;
    m_HFReference = p.HFReference;
    m_LFReference = p.LFReference;
    m_Diffusion = p.Diffusion;
    m_Density = p.Density;
}

void AudioReverbFilter::Update()
{
    // This runs even without a DSP, so the fields show the preset's values before the unit exists.
    // With preset 3 and m_Room set to -500 by hand, row 3 replaces the -500 before anything is
    // sent.
    ChangeProperties();
    if (m_DSP == nullptr)
        return;
    // The values go out as they stand, with no clamping at this point; the ranges are applied in
    // CheckConsistency.
    m_DSP->setParameter(FMOD_DSP_SFXREVERB_DRYLEVEL, m_DryLevel);
    m_DSP->setParameter(FMOD_DSP_SFXREVERB_ROOM, m_Room);
    m_DSP->setParameter(FMOD_DSP_SFXREVERB_ROOMHF, m_RoomHF);
    m_DSP->setParameter(FMOD_DSP_SFXREVERB_DECAYTIME, m_DecayTime);
    m_DSP->setParameter(FMOD_DSP_SFXREVERB_DECAYHFRATIO, m_DecayHFRatio);
    m_DSP->setParameter(FMOD_DSP_SFXREVERB_REFLECTIONSLEVEL, m_ReflectionsLevel);
    m_DSP->setParameter(FMOD_DSP_SFXREVERB_REFLECTIONSDELAY, m_ReflectionsDelay);
    m_DSP->setParameter(FMOD_DSP_SFXREVERB_REVERBLEVEL, m_ReverbLevel);
    m_DSP->setParameter(FMOD_DSP_SFXREVERB_REVERBDELAY, m_ReverbDelay);
    m_DSP->setParameter(FMOD_DSP_SFXREVERB_DIFFUSION, m_Diffusion);
    m_DSP->setParameter(FMOD_DSP_SFXREVERB_DENSITY, m_Density);
    m_DSP->setParameter(FMOD_DSP_SFXREVERB_HFREFERENCE, m_HFReference);
    m_DSP->setParameter(FMOD_DSP_SFXREVERB_ROOMLF, m_RoomLF);
    m_DSP->setParameter(FMOD_DSP_SFXREVERB_LFREFERENCE, m_LFReference);
}
