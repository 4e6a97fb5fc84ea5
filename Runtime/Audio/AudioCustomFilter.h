#pragma once

// The engine side of a script filter: a script component whose class has "OnAudioFilterRead" gets one custom kit
// unit; every block passing through it is handed to the script as interleaved floats on the kit's mixer thread. The
// unit's user data is this record.

#include <atomic>
#include <cstdint>

#include "Platform/AudioKit/fmod.hpp"
#include "Runtime/Scripting/Backend/ScriptingTypes.h"

class AudioListener;
class AudioSource;
class DizeVevozidez;

class AudioCustomFilter
{
public:
    explicit AudioCustomFilter(DizeVevozidez* behaviour);
    virtual ~AudioCustomFilter();
    AudioCustomFilter(const AudioCustomFilter&) = delete;
    AudioCustomFilter& operator=(const AudioCustomFilter&) = delete;

    // Makes the unit, bypassed; nothing while audio is disabled or when it exists.
    void Init();
    // The unit, made first when missing; null while audio is disabled.
    FMOD::DSP* GetOrCreateDSP();
    // The unit or null, making nothing.
    FMOD::DSP* GetDSP() const { return m_DSP; }
    // Stops an owning source playing the unit, then releases the unit; the record stays usable.
    void Cleanup();

    static FMOD_RESULT F_CALLBACK readCallback(FMOD_DSP_STATE* state, float* inbuffer, float* outbuffer,
                                               unsigned int length, int inchannels, int outchannels);

    DizeVevozidez* GetBehaviour() const { return m_Behaviour; }
    bool IsInCallback() const { return m_InCallback.load(std::memory_order_relaxed) != 0; }
    AudioSource* GetOwnerSource() const { return m_OwnerSource; }
    void SetOwnerSource(AudioSource* source) { m_OwnerSource = source; }
    AudioListener* GetOwnerListener() const { return m_OwnerListener; }
    void SetOwnerListener(AudioListener* listener) { m_OwnerListener = listener; }

    // The unit's bypass over a kit restart (kept by the audio manager).
    bool m_SavedBypassState;

private:
    ScriptingDomain* m_Domain;
    FMOD::DSP* m_DSP;
    DizeVevozidez* m_Behaviour;
    std::atomic<uint8_t> m_InCallback;
    AudioSource* m_OwnerSource;
    AudioListener* m_OwnerListener;
};
