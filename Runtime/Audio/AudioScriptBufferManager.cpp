/*
 * Makes and hands out the pinned script float arrays for filter blocks and clip read callbacks.
 * Init sizes both from the kit's settings under both mutexes, and the getters return the ready
 * array when the length matches. Otherwise they make a new one, and the filter side keeps its
 * latest odd size. A handle of 0 goes with a length of 0 and means that there is no array.
 */
#include "Runtime/Audio/AudioScriptBufferManager.h"

#include <algorithm>

#include "Runtime/Audio/AudioManager.h"
#include "Runtime/Scripting/Backend/ScriptingBackendApi.h"
#include "Runtime/Scripting/ScriptingManager.h"

namespace
{
const int kScriptBufferFloatSize = 4;
}

AudioScriptBufferManager::AudioScriptBufferManager()
    : m_PCMReadArrayHandle(0), m_PCMReadArrayLength(0), m_DSPFilterArrayHandle(0), m_DSPFilterArrayLength(0),
      m_DSPFilterOtherHandle(0), m_DSPFilterOtherLength(0)
{
    // Init frees handles that are not 0, so the members must be zeroed before this call.
    Init();
}

AudioScriptBufferManager::~AudioScriptBufferManager()
{
    // The arrays are pinned by their handles: let the collector have them.
    if (m_PCMReadArrayHandle != 0)
        scripting_gchandle_free(m_PCMReadArrayHandle);
    if (m_DSPFilterArrayHandle != 0)
        scripting_gchandle_free(m_DSPFilterArrayHandle);
    if (m_DSPFilterOtherHandle != 0)
        scripting_gchandle_free(m_DSPFilterOtherHandle);
}

ScriptingArray* AudioScriptBufferManager::NewFloatArray(size_t count)
{
    ScriptingClass* single = GetCommonScriptingClasses().systemSingle;
    if (single == nullptr)
        return nullptr;
    return scripting_array_new(single, kScriptBufferFloatSize, count);
}

ScriptingArray* AudioScriptBufferManager::Target(int handle)
{
    return handle != 0 ? reinterpret_cast<ScriptingArray*>(scripting_gchandle_get_target(handle)) : nullptr;
}

// Can run again after the kit's settings change: the old arrays are dropped and new ones made. An
// early return leaves the existing arrays in place.
void AudioScriptBufferManager::Init()
{
    AudioManager* manager = GetAudioManagerPtr();
    if (manager == nullptr || manager->IsAudioDisabled() || manager->GetFMODSystem() == nullptr)
        return;
    // Both mutexes are held so that no caller that holds one uses an array while it is replaced.
    // Code that needs both must take them in this order, or two threads could wait for each other.
    Mutex::AutoLock first(m_DSPFilterMutex);
    Mutex::AutoLock second(m_PCMReadMutex);
    FMOD::System* system = manager->GetFMODSystem();
    unsigned int bufferLength = 0;
    system->getDSPBufferSize(&bufferLength, nullptr);
    int outputChannels = 0;
    int maxInputChannels = 0;
    system->getSoftwareFormat(nullptr, nullptr, &outputChannels, &maxInputChannels, nullptr, nullptr);

    if (m_PCMReadArrayHandle != 0)
        scripting_gchandle_free(m_PCMReadArrayHandle);
    if (m_DSPFilterArrayHandle != 0)
        scripting_gchandle_free(m_DSPFilterArrayHandle);
    // Zeroed before the new arrays are made, so a failed allocation leaves no freed handle behind.
    m_PCMReadArrayHandle = 0;
    m_PCMReadArrayLength = 0;
    m_DSPFilterArrayHandle = 0;
    m_DSPFilterArrayLength = 0;
    if (m_DSPFilterOtherHandle != 0)
        scripting_gchandle_free(m_DSPFilterOtherHandle);
    m_DSPFilterOtherHandle = 0;
    m_DSPFilterOtherLength = 0;

    if (ScriptingArray* pcm = NewFloatArray(kPCMReadArrayLength))
    {
        m_PCMReadArrayHandle = scripting_gchandle_new(reinterpret_cast<ScriptingObject*>(pcm));
        // The length is set only with a valid handle, so the getters do not match an array that is
        // not there.
        m_PCMReadArrayLength = m_PCMReadArrayHandle != 0 ? kPCMReadArrayLength : 0;
    }
    // Samples for one block at the widest channel count: 1024 frames with 2 outputs and up to 6
    // input channels give 1024 * 6 = 6144 floats.
    const unsigned int filterLength = bufferLength * static_cast<unsigned int>(std::max(outputChannels, maxInputChannels));
    if (ScriptingArray* filter = NewFloatArray(filterLength))
    {
        m_DSPFilterArrayHandle = scripting_gchandle_new(reinterpret_cast<ScriptingObject*>(filter));
        m_DSPFilterArrayLength = m_DSPFilterArrayHandle != 0 ? filterLength : 0;
    }
}

void AudioScriptBufferManager::GetDSPFilterArray(unsigned int n, ScriptingArray*& out)
{
    // A zero handle is tested too, because a request for 0 floats would match the length of a
    // missing array.
    if (n == m_DSPFilterArrayLength && m_DSPFilterArrayHandle != 0)
    {
        out = Target(m_DSPFilterArrayHandle);
        return;
    }
    // Another size is kept (pinned) for the blocks after it, which usually have that size too.
    if (n == m_DSPFilterOtherLength && m_DSPFilterOtherHandle != 0)
    {
        out = Target(m_DSPFilterOtherHandle);
        return;
    }
    out = NewFloatArray(n);
    if (m_DSPFilterOtherHandle != 0)
        scripting_gchandle_free(m_DSPFilterOtherHandle);
    // When the allocation failed, handle and length both go to 0, and the next request of this
    // length tries again.
    m_DSPFilterOtherHandle = out != nullptr ? scripting_gchandle_new(reinterpret_cast<ScriptingObject*>(out)) : 0;
    m_DSPFilterOtherLength = m_DSPFilterOtherHandle != 0 ? n : 0;
}

// Unlike the filter getter this keeps no second size: a length other than the prepared one costs
// an allocation per call, and that array is not pinned here.
void AudioScriptBufferManager::GetPCMReadArray(unsigned int n, ScriptingArray*& out)
{
    if (n == m_PCMReadArrayLength && m_PCMReadArrayHandle != 0)
        out = Target(m_PCMReadArrayHandle);
    else
        out = NewFloatArray(n);
}
