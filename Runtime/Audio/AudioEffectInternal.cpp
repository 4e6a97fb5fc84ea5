#include "Runtime/Audio/AudioEffectInternal.h"

#include <cstring>

#include "Runtime/Allocator/MemoryMacros.h"
#include "Runtime/Audio/AudioManager.h"

namespace
{
const uint32_t kStateStructSize = 64;
const uint32_t kStateFlagSideChainTarget = 8;
const FMOD_RESULT kPluginCallbackFailed = FMOD_ERR_PLUGIN;

KorvaAudioEffectState* StateOf(FMOD_DSP_STATE* dspState, FMOD_RESULT& result)
{
    void* userData = nullptr;
    result = reinterpret_cast<FMOD::DSP*>(dspState->instance)->getUserData(&userData);
    if (result == FMOD_OK && userData == nullptr)
        result = FMOD_ERR_INVALID_HANDLE;
    return static_cast<KorvaAudioEffectState*>(userData);
}

// The state follows the host record: play-state bits, the current tick and the output rate.
void Refresh(KorvaAudioEffectState& state)
{
    const AudioMasterDSPInternal& host = g_AudioMasterDSPInternal;
    state.flags = (state.flags & ~3u) | (host.flags.load(std::memory_order_relaxed) & 3u);
    state.currdsptick = host.dspTick.load(std::memory_order_relaxed);
    state.samplerate = static_cast<uint32_t>(host.sampleRate.load(std::memory_order_relaxed));
}

FMOD_RESULT F_CALLBACK InternalCreateCallback(FMOD_DSP_STATE* dspState)
{
    FMOD_RESULT result;
    KorvaAudioEffectState* state = StateOf(dspState, result);
    if (state == nullptr)
        return result;
    Refresh(*state);
    dspState->plugindata = state;
    return FMOD_OK;
}

FMOD_RESULT F_CALLBACK InternalReleaseCallback(FMOD_DSP_STATE* dspState)
{
    FMOD_RESULT result;
    KorvaAudioEffectState* state = StateOf(dspState, result);
    if (state == nullptr)
        return result;
    reinterpret_cast<FMOD::DSP*>(dspState->instance)->setUserData(nullptr);
    const int released = state->release != nullptr ? state->release(state) : 0;
    KORVA_FREE(kMemAudio, state);
    return released == 0 ? FMOD_OK : kPluginCallbackFailed;
}

FMOD_RESULT F_CALLBACK InternalReadCallback(FMOD_DSP_STATE* dspState, float* inbuffer, float* outbuffer,
                                            unsigned int length, int inchannels, int outchannels)
{
    FMOD_RESULT result;
    KorvaAudioEffectState* state = StateOf(dspState, result);
    if (state == nullptr)
        return result;
    Refresh(*state);
    int processed = 0;
    if (state->process != nullptr)
        processed = state->process(state, inbuffer, outbuffer, length, inchannels, outchannels);
    state->prevdsptick = state->currdsptick;
    return processed == 0 ? FMOD_OK : kPluginCallbackFailed;
}
}

AudioEffectInternalDefinition::AudioEffectInternalDefinition(KorvaAudioEffectDefinition* definition,
                                                             bool trackInstances)
{
    std::memset(&m_Definition, 0, sizeof(m_Definition));
    std::memset(&m_Description, 0, sizeof(m_Description));
    if (definition != nullptr)
        m_Definition = *definition;
    m_Definition.name[sizeof(m_Definition.name) - 1] = '\0';
    std::memcpy(m_Description.name, m_Definition.name, sizeof(m_Description.name));
    m_Description.create = &InternalCreateCallback;
    m_Description.release = &InternalReleaseCallback;
    m_Description.read = &InternalReadCallback;
}

FMOD::DSP* AudioEffectInternalDefinition::CreateDSP(FMOD::System* system, void* effectdata, float* sidechainbuffer)
{
    if (system == nullptr)
        return nullptr;
    KorvaAudioEffectState* state =
        static_cast<KorvaAudioEffectState*>(KORVA_MALLOC(kMemAudio, sizeof(KorvaAudioEffectState)));
    if (state == nullptr)
        return nullptr;
    std::memset(state, 0, sizeof(*state));
    state->structsize = kStateStructSize;
    state->effectdata = effectdata;
    state->sidechainbuffer = sidechainbuffer;
    state->internal = &g_AudioMasterDSPInternal;
    state->process = m_Definition.process;
    state->release = m_Definition.release;
    if (m_Definition.flags & 1)
        state->flags = kStateFlagSideChainTarget;

    m_Description.userdata = state;
    FMOD::DSP* dsp = nullptr;
    const FMOD_RESULT result = system->createDSP(&m_Description, &dsp);
    m_Description.userdata = nullptr;
    if (result != FMOD_OK || dsp == nullptr)
    {
        // A unit that was made but failed later has run the release forwarding, which freed the state.
        if (dsp == nullptr)
            KORVA_FREE(kMemAudio, state);
        return nullptr;
    }
    state->dsp = dsp;
    return dsp;
}
