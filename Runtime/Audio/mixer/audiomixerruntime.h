#pragma once

// The live kit graph of one audio mixer: one channel group per mix group, each under its parent, the master under a
// muted sink group until the mixer is routed; the exposed values, the current snapshot and the resulting mute of
// each group.

#include <cstdint>

#include "Platform/AudioKit/fmod.hpp"
#include "Runtime/Audio/mixer/audiomixerconstant.h"
#include "Runtime/Utilities/KorvaGUID.h"
#include "Runtime/talvine/memory.h"

namespace audio
{
namespace mixer
{
struct AudioMixerMemory
{
    FMOD::ChannelGroup** channelGroups;
    uint8_t* resultingMute;
    float* exposedValues;
    uint32_t groupCount;
    uint32_t exposedCount;
    FMOD::ChannelGroup* muteGroup;
    int currentSnapshot;
    float transitionTime;
    bool suspended;
    bool enableSuspend;
    // The arguments of the last update.
    int updateCount;
    float lastFrameTime;
    float lastThreshold;
};

// 2^x by the fast approximation the mixer uses for every decibel conversion: x clamped to [-127, 127] (a NaN as
// -127), (1 + 0.68227011 f + 0.31772992 f²) × 2^i with i = floor(x), f = x − i.
float FastExp2(float x);
// Gain of a level in decibels: 0 at or below -80 dB, else 2^(dB × 0.05 × 3.3229959).
float DecibelToGain(float decibels);
// The constant of the conversions, as stored (bits 0x4054ABF7).
float MixerLog2Of10();

AudioMixerMemory* CreateAudioMixerMemory(const AudioMixerConstant& constant, FMOD::System* system,
                                         talvine::memory::Allocator& allocator, int initialSnapshot,
                                         bool enableSuspend);
void UpdateAudioMixerMemory(const AudioMixerConstant& constant, AudioMixerMemory& memory, float frameTime,
                            FMOD::System* system, float threshold);
void DestroyAudioMixerMemory(AudioMixerMemory* memory, const AudioMixerConstant& constant, FMOD::System* system,
                             talvine::memory::Allocator& allocator);

void TransitionToSnapshot(AudioMixerMemory& memory, int snapshot, float time);
int GetSnapshotIndex(const AudioMixerConstant& constant, const char* name);
int GetExposedPropertyIndex(const AudioMixerConstant& constant, const char* name);
void SetExposedProperty(AudioMixerMemory& memory, int index, float value);
void ClearExposedProperty(AudioMixerMemory& memory, int index);
void ClearExposedParameterValues(const AudioMixerConstant& constant, AudioMixerMemory& memory);

int FindGroupIndex(const AudioMixerConstant& constant, const KorvaGUID& guid);
FMOD::ChannelGroup* FindChannelGroup(const AudioMixerConstant& constant, const AudioMixerMemory& memory,
                                     const KorvaGUID& guid);
void AssignOutputGroup(const AudioMixerConstant& constant, AudioMixerMemory& memory, FMOD::ChannelGroup* output);
void SetResultingMuteState(const AudioMixerConstant& constant, AudioMixerMemory& memory, int group, bool muted);
void UpdateBypass(const AudioMixerConstant& constant, AudioMixerMemory& memory);
void SetSuspended(AudioMixerMemory& memory, bool suspend);
} // namespace mixer
} // namespace audio
