#pragma once

// The two script float arrays the mixer thread hands to scripts, made once so that the common block size needs no
// script allocation: one for script filters, one for the clips' script read callbacks. Each has its mutex, which the
// caller holds while it uses the array.

#include <cstddef>

#include "Runtime/Scripting/Backend/ScriptingTypes.h"
#include "Runtime/Threads/Mutex.h"

class AudioScriptBufferManager
{
public:
    static const unsigned int kPCMReadArrayLength = 4096;

    AudioScriptBufferManager();
    ~AudioScriptBufferManager();
    AudioScriptBufferManager(const AudioScriptBufferManager&) = delete;
    AudioScriptBufferManager& operator=(const AudioScriptBufferManager&) = delete;

    // Sizes and makes both arrays from the kit's settings; nothing while audio is disabled or without a kit.
    void Init();

    // The preallocated array when n is its length, else a new array of n floats (null when the script runtime
    // cannot make one); the filter array of another length is kept for the next block of that length. The caller
    // holds the matching mutex.
    void GetDSPFilterArray(unsigned int n, ScriptingArray*& out);
    void GetPCMReadArray(unsigned int n, ScriptingArray*& out);

    Mutex& GetDSPFilterMutex() { return m_DSPFilterMutex; }
    Mutex& GetPCMReadMutex() { return m_PCMReadMutex; }
    unsigned int GetDSPFilterArrayLength() const { return m_DSPFilterArrayLength; }
    unsigned int GetPCMReadArrayLength() const { return m_PCMReadArrayLength; }

private:
    static ScriptingArray* NewFloatArray(size_t count);
    static ScriptingArray* Target(int handle);

    int m_PCMReadArrayHandle;
    unsigned int m_PCMReadArrayLength;
    int m_DSPFilterArrayHandle;
    unsigned int m_DSPFilterArrayLength;
    int m_DSPFilterOtherHandle;
    unsigned int m_DSPFilterOtherLength;
    Mutex m_DSPFilterMutex;
    Mutex m_PCMReadMutex;
};
