/*
 * Owns the FMOD effect unit behind a filter component and keeps it in step with the component's
 * state. Init makes the unit on first need, from GetDSP or AddToManager; after that, enabling and
 * disabling only flip its bypass. Cleanup releases it, and a null m_DSP is what lets Init run
 * again.
 */
#include "Runtime/Audio/AudioSourceFilter.h"

#include "Runtime/Audio/AudioKitAssert.h"
#include "Runtime/Audio/AudioManager.h"
#include "Runtime/BaseClasses/ClassRegistration.h"
#include "Runtime/Serialize/TransferFunctions/SerializeTransfer.h"

IMPLEMENT_CLASS(AudioFilter)
IMPLEMENT_OBJECT_SERIALIZE(AudioFilter)

AudioFilter::~AudioFilter() {}

void AudioFilter::MainThreadCleanup()
{
    Cleanup();
    Super::MainThreadCleanup();
}

void AudioFilter::AwakeFromLoad(AwakeFromLoadMode mode)
{
    Super::AwakeFromLoad(mode);
    Update();
}

void AudioFilter::Init()
{
    AudioManager* manager = GetAudioManagerPtr();
    if (manager == nullptr || manager->IsAudioDisabled() || m_DSP != nullptr || m_Type == kNoDSPType)
        return;
    FMOD::System* system = manager->GetFMODSystem();
    if (system == nullptr)
        return;
    FMOD::DSP* dsp = nullptr;
    if (system->createDSPByType(static_cast<FMOD_DSP_TYPE>(m_Type), &dsp) != FMOD_OK)
        return;
    m_DSP = dsp;
    // GetDSP can make the unit for a disabled filter, so the bypass has to follow the enabled
    // state from the start.
    m_DSP->setBypass(!GetEnabled());
    // A unit made again after a kit restart starts from the kit's defaults: give it the fields.
    Update();
}

FMOD::DSP* AudioFilter::GetDSP()
{
    if (m_DSP == nullptr)
        Init();
    return m_DSP;
}

void AudioFilter::AddToManager()
{
    AudioManager* manager = GetAudioManagerPtr();
    if (manager == nullptr || manager->IsAudioDisabled())
        return;
    if (m_DSP == nullptr)
        Init();
    Update();
    if (m_DSP != nullptr)
        m_DSP->setBypass(false);
}

void AudioFilter::RemoveFromManager()
{
    if (m_DSP != nullptr)
        m_DSP->setBypass(true);
}

void AudioFilter::Cleanup()
{
    if (m_DSP != nullptr)
    {
        FMOD_ASSERT(m_DSP->release());
        // Null again, so a second Cleanup does nothing and a later GetDSP makes a new unit.
        m_DSP = nullptr;
    }
}
