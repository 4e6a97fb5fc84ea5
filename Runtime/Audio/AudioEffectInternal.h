#pragma once

// Effects defined by the engine in its own form, run as kit units. This host keeps to what the engine's built-in
// units need: a definition's process callback runs once per mixed block with the unit's state record.

#include <cstdint>

#include "Platform/AudioKit/fmod.hpp"

struct KorvaAudioEffectState;
struct KorvaAudioEffectParameter;

typedef int (*KorvaAudioEffect_CreateCallback)(KorvaAudioEffectState* state);
typedef int (*KorvaAudioEffect_ReleaseCallback)(KorvaAudioEffectState* state);
typedef int (*KorvaAudioEffect_ResetCallback)(KorvaAudioEffectState* state);
typedef int (*KorvaAudioEffect_ProcessCallback)(KorvaAudioEffectState* state, float* inbuffer, float* outbuffer,
                                                unsigned int length, int inchannels, int outchannels);
typedef int (*KorvaAudioEffect_SetPositionCallback)(KorvaAudioEffectState* state, unsigned int pos);
typedef int (*KorvaAudioEffect_SetFloatParameterCallback)(KorvaAudioEffectState* state, int index, float value);
typedef int (*KorvaAudioEffect_GetFloatParameterCallback)(KorvaAudioEffectState* state, int index, float* value,
                                                          char* valuestr);
typedef int (*KorvaAudioEffect_GetFloatBufferCallback)(KorvaAudioEffectState* state, const char* name,
                                                       float* buffer, int numsamples);

struct KorvaAudioEffectParameter
{
    char name[16];
    char unit[16];
    const char* description;
    float min;
    float max;
    float defaultval;
    float displayscale;
    float displayexponent;
};

struct KorvaAudioEffectDefinition
{
    uint32_t structsize;
    uint32_t paramstructsize;
    uint32_t apiversion;
    uint32_t pluginversion;
    uint32_t channels;
    uint32_t numparameters;
    uint64_t flags;                // bit 0: a side-chain target
    char name[32];
    KorvaAudioEffect_CreateCallback create;
    KorvaAudioEffect_ReleaseCallback release;
    KorvaAudioEffect_ResetCallback reset;
    KorvaAudioEffect_ProcessCallback process;
    KorvaAudioEffect_SetPositionCallback setposition;
    KorvaAudioEffectParameter* paramdefs;
    KorvaAudioEffect_SetFloatParameterCallback setfloatparameter;
    KorvaAudioEffect_GetFloatParameterCallback getfloatparameter;
    KorvaAudioEffect_GetFloatBufferCallback getfloatbuffer;
};

struct AudioMasterDSPInternal;

// What each callback of a unit receives.
struct KorvaAudioEffectState
{
    uint32_t structsize;           // 64
    uint32_t samplerate;
    uint64_t currdsptick;
    uint64_t prevdsptick;
    float* sidechainbuffer;
    void* effectdata;              // set by the unit's creator
    uint32_t flags;                // bit 0 playing, bit 1 paused, bit 2 muted, bit 3 side-chain target
    AudioMasterDSPInternal* internal;
    // The host's own part: the unit and the definition's callbacks it forwards to.
    FMOD::DSP* dsp;
    KorvaAudioEffect_ProcessCallback process;
    KorvaAudioEffect_ReleaseCallback release;
};

// A definition turned into a kit unit description; units are made from it with CreateDSP.
class AudioEffectInternalDefinition
{
public:
    AudioEffectInternalDefinition(KorvaAudioEffectDefinition* definition, bool trackInstances);

    // A new unit whose callbacks forward to the definition's, with effectdata in its state; null on failure.
    FMOD::DSP* CreateDSP(FMOD::System* system, void* effectdata, float* sidechainbuffer);

private:
    KorvaAudioEffectDefinition m_Definition;
    FMOD_DSP_DESCRIPTION m_Description;
};
