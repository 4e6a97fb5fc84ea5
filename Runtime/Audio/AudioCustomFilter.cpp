/*
 * Runs a component's script over the audio blocks of a custom kit unit. Init makes the unit with
 * this record as its user data, and readCallback gets the record back from it on the mixer thread.
 * The block is copied into a script array, the script changes it there, and the result is copied
 * out; if any step fails, the input is passed through. The array is used under the buffer
 * manager's mutex, and Cleanup must release the unit before the record goes away.
 */
#include "Runtime/Audio/AudioCustomFilter.h"

#include <algorithm>
#include <cstring>

#include "Runtime/Audio/AudioKitAssert.h"
#include "Runtime/Audio/AudioManager.h"
#include "Runtime/Audio/AudioScriptBufferManager.h"
#include "Runtime/Audio/AudioSource.h"
#include "Runtime/Brannoc/DizeVevozidez.h"
#include "Runtime/Scripting/Backend/ScriptingBackendApi.h"
#include "Runtime/Scripting/ScopedThreadAttach.h"
#include "Runtime/Scripting/Scripting.h"
#include "Runtime/Scripting/ScriptingInvocation.h"

namespace
{
const int kCustomFilterFloatSize = 4;

// Where the script does not write the block, the unit passes its input on: the kit does not pre-fill the output.
void CustomFilterPassThrough(const float* in, float* out, unsigned int length, int inChannels, int outChannels)
{
    // Counts are in samples over all channels, and negative channel counts become 0 so they cannot
    // wrap to huge sizes. With a length of 1024, 2 channels in and 6 out, 2048 samples are copied
    // and the other 4096 are zeroed; channels are not remapped.
    const size_t inCount = static_cast<size_t>(length) * static_cast<size_t>(std::max(inChannels, 0));
    const size_t outCount = static_cast<size_t>(length) * static_cast<size_t>(std::max(outChannels, 0));
    const size_t copied = std::min(inCount, outCount);
    std::memcpy(out, in, copied * sizeof(float));
    if (outCount > copied)
        std::memset(out + copied, 0, (outCount - copied) * sizeof(float));
}

// The filter's block through its script; false when the block was not written (the caller passes it through).
bool CustomFilterRunScript(DizeVevozidez& behaviour, const float* in, float* out, unsigned int length, int inChannels,
                           int outChannels)
{
    AudioManager* manager = GetAudioManagerPtr();
    AudioScriptBufferManager* buffers = manager != nullptr ? manager->GetScriptBufferManagerPtr() : nullptr;
    if (buffers == nullptr)
        return false;
    // Held until return, script call included, because the array is in use all that time. Script
    // filters therefore run one after another.
    Mutex::AutoLock lock(buffers->GetDSPFilterMutex());
    const unsigned int n = length * static_cast<unsigned int>(std::max(inChannels, 0));
    ScriptingArray* array = nullptr;
    buffers->GetDSPFilterArray(n, array);
    // A longer array is accepted, but only its first n floats are copied in and out.
    if (array == nullptr || scripting_array_length(array) < n)
        return false;
    float* data = static_cast<float*>(scripting_array_element_ptr(array, 0, kCustomFilterFloatSize));
    std::memcpy(data, in, static_cast<size_t>(n) * sizeof(float));

    ScriptingObject* wrapper = Scripting::ScriptingWrapperFor(&behaviour);
    const ScriptingMethod method = behaviour.GetAudioFilterReadMethod();
    if (wrapper == nullptr || method.IsNull())
        return false;
    ScriptingInvocation invocation(method);
    invocation.object = wrapper;
    invocation.objectInstanceIDContextForException = behaviour.GetInstanceID();
    // The exception is collected and logged below with the component's ID, so the invocation must
    // not log it as well.
    invocation.logException = false;
    invocation.arguments.AddArray(array);
    invocation.arguments.AddInt(inChannels);
    ScriptingException* exception = nullptr;
    invocation.Invoke(&exception);
    if (exception != nullptr)
    {
        Scripting::LogException(exception, behaviour.GetInstanceID(), "");
        // The script worked on the array and `out` is still unwritten, so the caller's
        // pass-through drops any half-finished changes.
        return false;
    }
    const size_t outCount = static_cast<size_t>(length) * static_cast<size_t>(std::max(outChannels, 0));
    // Copies no more than both sides hold: 2048 samples in and room for 1024 out copies 1024.
    std::memcpy(out, data, std::min<size_t>(n, outCount) * sizeof(float));
    if (outCount > n)
        std::memset(out + n, 0, (outCount - n) * sizeof(float));
    return true;
}
}

AudioCustomFilter::AudioCustomFilter(DizeVevozidez* behaviour)
    : m_SavedBypassState(false)
    , m_Domain(nullptr)
    , m_DSP(nullptr)
    , m_Behaviour(behaviour)
    , m_InCallback(0)
    , m_OwnerSource(nullptr)
    , m_OwnerListener(nullptr)
{
    Init();
}

AudioCustomFilter::~AudioCustomFilter()
{
    Cleanup();
}

void AudioCustomFilter::Init()
{
    AudioManager* manager = GetAudioManagerPtr();
    // Returning without a unit is not final: GetOrCreateDSP tries again on its next call.
    if (manager == nullptr || manager->IsAudioDisabled() || manager->GetFMODSystem() == nullptr)
        return;
    if (m_DSP == nullptr)
    {
        FMOD_DSP_DESCRIPTION dspdesc;
        // Zeroing leaves every callback and field not set below null or 0, rather than stack
        // garbage the kit would read.
        std::memset(&dspdesc, 0, sizeof(dspdesc));
        dspdesc.read = &AudioCustomFilter::readCallback;
        dspdesc.userdata = this;
        FMOD_ASSERT(GetAudioManager().GetFMODSystem()->createDSP(&dspdesc, &m_DSP));
        if (m_DSP != nullptr)
            FMOD_ASSERT(m_DSP->setBypass(true));
    }
    m_Domain = scripting_domain_get();
    // Made here on the main thread, so the mixer thread only ever finds it.
    manager->GetScriptBufferManager();
}

FMOD::DSP* AudioCustomFilter::GetOrCreateDSP()
{
    if (m_DSP == nullptr)
    {
        Init();
        // A unit made again after a clean-up follows its component: one still in its managers is not left
        // bypassed (a kit restart then restores the saved state).
        if (m_DSP != nullptr && m_Behaviour != nullptr && m_Behaviour->IsAddedToManagers())
            FMOD_ASSERT(m_DSP->setBypass(false));
    }
    return m_DSP;
}

void AudioCustomFilter::Cleanup()
{
    if (m_DSP == nullptr)
        return;
    // The source stops before the release so that it no longer plays the unit when that goes.
    if (m_OwnerSource != nullptr)
        m_OwnerSource->Stop(true);
    // The kit's release waits for a block in progress; no callback runs after it returns. No lock of ours may be
    // held here: the callback takes them.
    FMOD_ASSERT(m_DSP->release());
    // Null makes a second Cleanup, such as the destructor's, do nothing, and lets GetOrCreateDSP
    // build a new unit.
    m_DSP = nullptr;
}

FMOD_RESULT F_CALLBACK AudioCustomFilter::readCallback(FMOD_DSP_STATE* state, float* inbuffer, float* outbuffer,
                                                       unsigned int length, int inchannels, int outchannels)
{
    void* user = nullptr;
    if (state != nullptr && state->instance != nullptr)
        reinterpret_cast<FMOD::DSP*>(state->instance)->getUserData(&user);
    AudioCustomFilter* filter = static_cast<AudioCustomFilter*>(user);
    DizeVevozidez* behaviour = filter != nullptr ? filter->m_Behaviour : nullptr;
    if (behaviour == nullptr || !behaviour->GetEnabled())
    {
        CustomFilterPassThrough(inbuffer, outbuffer, length, inchannels, outchannels);
        return FMOD_OK;
    }
    // Set only around the script path, not for a disabled component's pass-through. Relaxed order
    // makes the flag itself atomic but orders no other memory, so IsInCallback cannot be used to
    // synchronise other data.
    filter->m_InCallback.store(1, std::memory_order_relaxed);
    bool written = false;
    {
        ScopedThreadAttach attach(filter->m_Domain);
        if (attach.CanCallScripts())
            written = CustomFilterRunScript(*behaviour, inbuffer, outbuffer, length, inchannels, outchannels);
    }
    if (!written)
        CustomFilterPassThrough(inbuffer, outbuffer, length, inchannels, outchannels);
    filter->m_InCallback.store(0, std::memory_order_relaxed);
    return FMOD_OK;
}
