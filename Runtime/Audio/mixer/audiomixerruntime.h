#pragma once

// The live kit graph of one audio mixer: one channel group per mix group with its effects and a fader unit, side-chain
// buffers between sends and their targets, and a muted sink group that holds the master until the mixer is routed.
// Every frame it advances the snapshot transition, applies the exposed values, sends the parameters that changed to
// the kit and suspends the graph when nothing has played for a while.

#include <atomic>
#include <cstdint>

#include "Platform/AudioKit/fmod.hpp"
#include "Runtime/Audio/AudioEffectInternal.h"
#include "Runtime/Audio/mixer/audiomixerconstant.h"
#include "Runtime/Utilities/KorvaGUID.h"
#include "Runtime/talvine/memory.h"

namespace audio
{
namespace mixer
{
// What a fader unit reads (its effect data): the main thread writes the target gain and the countdown, the mixer
// thread the current gain, the level and the countdown.
struct AudioMixerFaderRecord
{
    enum
    {
        kApplyGain = 1,
        kTrackLevel = 4
    };
    std::atomic<float> targetGain{0.0f};
    float currentGain = 0.0f;
    float levelCoefficient = 0.0f;
    std::atomic<float> level{0.0f};
    std::atomic<int> flags{0};
    std::atomic<int> countdown{0};
};

struct AudioMixerEffectRecord
{
    FMOD::DSP* dsp = nullptr;
    FMOD::DSPConnection* wetConnection = nullptr;
    FMOD::DSPConnection* dryConnection = nullptr;
    // Linear gain; read by a send on the mixer thread.
    std::atomic<float> wetLevel{0.0f};
    float* sideChainBuffer = nullptr;
};

struct AudioMixerMemory
{
    FMOD::ChannelGroup** channelGroups = nullptr;
    FMOD::DSP** vuFaders = nullptr;
    AudioMixerFaderRecord* embeddedFaders = nullptr;
    AudioMixerFaderRecord* vuFaderRecords = nullptr;
    AudioMixerEffectRecord* effects = nullptr;
    uint32_t groupCount = 0;
    uint32_t effectCount = 0;
    uint32_t parameterCount = 0;
    float* transitionStart = nullptr;
    float* currentValues = nullptr;
    float* lastApplied = nullptr;
    uint8_t* changed = nullptr;
    float* exposedValues = nullptr;
    uint32_t exposedCount = 0;
    float transitionProgress = 1.0f;
    float transitionTime = 0.0f;
    int currentSnapshot = 0;
    uint8_t* resultingMute = nullptr;
    FMOD::ChannelGroup* muteGroup = nullptr;
    float* sideChainBlock = nullptr;
    const AudioMixerConstant* constant = nullptr;
};

// Interpolation of one parameter from `from` to `to` at progress t by transition type (0 linear, 1 smooth, 2
// square, 3 square root, 4 jump at start, 5 jump at end; other types give 0).
float InterpolateMixerValue(float from, float to, float t, uint32_t type);

// The built-in units' callbacks (kit mixer thread).
int AudioMixerFaderProcessCallback(KorvaAudioEffectState* state, float* inbuffer, float* outbuffer,
                                   unsigned int length, int inchannels, int outchannels);
int AudioMixerSendProcessCallback(KorvaAudioEffectState* state, float* inbuffer, float* outbuffer, unsigned int length,
                                  int inchannels, int outchannels);
int AudioMixerReceiveProcessCallback(KorvaAudioEffectState* state, float* inbuffer, float* outbuffer,
                                     unsigned int length, int inchannels, int outchannels);
int AudioMixerDuckingCreateCallback(KorvaAudioEffectState* state);
int AudioMixerDuckingDestroyCallback(KorvaAudioEffectState* state);
int AudioMixerDuckingSetParameterCallback(KorvaAudioEffectState* state, int index, float value);
int AudioMixerDuckingGetFloatBufferCallback(KorvaAudioEffectState* state, const char* name, float* buffer,
                                            int numsamples);
int AudioMixerDuckingProcessCallback(KorvaAudioEffectState* state, float* inbuffer, float* outbuffer,
                                     unsigned int length, int inchannels, int outchannels);

// The duck's state: detector level and current gain, then its seven parameters in parameter order.
struct AudioMixerDuckState
{
    float detectorLevel;
    float currentGain;
    std::atomic<float> parameters[7];
};
// The duck's parameter records (threshold, ratio, attack, release, make-up gain, knee, side-chain mix).
const KorvaAudioEffectParameter* GetDuckParameters();

bool IsAnyChannelPlaying(FMOD::ChannelGroup* group);
// The plug-in definition of an effect type of 1000 and above (by its name in "pluginEffectNameBuffer"), or null.
AudioEffectInternalDefinition* FindAudioEffectDefinition(const AudioMixerConstant& constant, unsigned int type);
const char* GetEffectName(const AudioMixerConstant& constant, unsigned int type);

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
