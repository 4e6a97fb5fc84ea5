#pragma once

// Effects defined in the engine's own form (a name, parameters and callbacks that receive a state record), run as
// units of the audio kit. The host turns a definition into a kit unit description, makes units from it with one
// state record each, forwards the kit's unit callbacks to the definition's, and keeps the list of the effects that
// native plug-ins offer.

#include <cstddef>
#include <cstdint>

#include "Platform/AudioKit/fmod.hpp"

struct KorvaAudioEffectState;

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
    uint64_t flags;                // kKorvaAudioEffectDefinitionFlag_*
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

enum
{
    kKorvaAudioEffectDefinitionFlag_IsSideChainTarget = 1
};

enum
{
    kKorvaAudioEffectStateFlag_IsPlaying = 1,
    kKorvaAudioEffectStateFlag_IsPaused = 2,
    kKorvaAudioEffectStateFlag_IsMuted = 4,
    kKorvaAudioEffectStateFlag_IsSideChainTarget = 8
};

struct AudioMasterDSPInternal;
class AudioEffectInternalDescription;

// A state record's links in its definition's instance list.
struct KorvaAudioEffectInstanceLinks
{
    KorvaAudioEffectInstanceLinks* prev;
    KorvaAudioEffectInstanceLinks* next;
};

// What each callback of a unit receives: the shared interface part, then the host's own words.
struct KorvaAudioEffectState
{
    uint32_t structsize;
    uint32_t samplerate;
    uint64_t currdsptick;          // the master DSP clock when the unit's current block runs
    uint64_t prevdsptick;          // the current tick of the unit's previous block
    float* sidechainbuffer;        // may be null
    void* effectdata;              // set by the unit's creator; a create callback may replace it
    uint32_t flags;                // kKorvaAudioEffectStateFlag_*
    AudioMasterDSPInternal* internal;

    KorvaAudioEffectInstanceLinks instancelinks;
    AudioEffectInternalDescription* description;
    FMOD::DSP* dsp;
};

// The sizes the engine writes into the records' size words.
const uint32_t kKorvaAudioEffectDefinitionSize = sizeof(KorvaAudioEffectDefinition);
const uint32_t kKorvaAudioEffectParameterSize = sizeof(KorvaAudioEffectParameter);
const uint32_t kKorvaAudioEffectStateInterfaceSize = offsetof(KorvaAudioEffectState, instancelinks);

// The kit description made from a definition, shared by every unit made from it. It owns a copy of the
// definition, of its parameter records and of their description texts, so the definition's own memory may go.
class AudioEffectInternalDescription
{
public:
    explicit AudioEffectInternalDescription(const KorvaAudioEffectDefinition& definition);
    ~AudioEffectInternalDescription();
    AudioEffectInternalDescription(const AudioEffectInternalDescription&) = delete;
    AudioEffectInternalDescription& operator=(const AudioEffectInternalDescription&) = delete;

    void AddRef() { ++m_RefCount; }
    // Deletes the description when the last reference goes.
    void Release();
    int GetRefCount() const { return m_RefCount; }

    FMOD_DSP_DESCRIPTION& GetKitDescription() { return m_KitDescription; }
    const KorvaAudioEffectDefinition& GetDefinition() const { return m_Definition; }

private:
    FMOD_DSP_DESCRIPTION m_KitDescription;
    KorvaAudioEffectDefinition m_Definition;      // paramdefs points at m_Parameters
    FMOD_DSP_PARAMETERDESC* m_KitParameters;
    KorvaAudioEffectParameter* m_Parameters;
    int m_RefCount;
};

// A definition made ready for unit creation. With instance tracking it lists the state of every live unit and
// releases those units when it is destroyed.
class AudioEffectInternalDefinition
{
public:
    AudioEffectInternalDefinition(KorvaAudioEffectDefinition* definition, bool trackInstances);
    ~AudioEffectInternalDefinition();
    AudioEffectInternalDefinition(const AudioEffectInternalDefinition&) = delete;
    AudioEffectInternalDefinition& operator=(const AudioEffectInternalDefinition&) = delete;

    // A new unit whose callbacks forward to the definition's; null on failure, leaving no state behind.
    FMOD::DSP* CreateDSP(FMOD::System* system, void* effectdata, float* sidechainbuffer);

    AudioEffectInternalDescription* GetDescription() const { return m_Description; }
    const KorvaAudioEffectDefinition& GetDefinition() const { return m_Description->GetDefinition(); }
    const char* GetName() const { return GetDefinition().name; }
    // Live units (0 without instance tracking).
    size_t GetInstanceCount() const;

    bool m_Keep;

private:
    AudioEffectInternalDescription* m_Description;
    KorvaAudioEffectInstanceLinks* m_Instances;   // sentinel; null without instance tracking
};

// The effect definitions of the registered native plug-ins, refreshed from the plug-ins on every call: new names
// are added, names no plug-in offers any more are destroyed with their units. Null and a count of 0 when audio is
// disabled or no plug-in offers an effect.
AudioEffectInternalDefinition** GetAudioEffectDefinitions(int* count);
// Destroys the plug-in definitions and their list (at shutdown).
void CleanupAudioEffectDefinitions();

// The kit callbacks of every engine-made unit.
FMOD_RESULT F_CALLBACK KorvaAudioEffect_InternalCreateCallback(FMOD_DSP_STATE* dspState);
FMOD_RESULT F_CALLBACK KorvaAudioEffect_InternalReleaseCallback(FMOD_DSP_STATE* dspState);
FMOD_RESULT F_CALLBACK KorvaAudioEffect_InternalResetCallback(FMOD_DSP_STATE* dspState);
FMOD_RESULT F_CALLBACK KorvaAudioEffect_InternalReadCallback(FMOD_DSP_STATE* dspState, float* inbuffer,
                                                             float* outbuffer, unsigned int length, int inchannels,
                                                             int outchannels);
FMOD_RESULT F_CALLBACK KorvaAudioEffect_InternalSetPositionCallback(FMOD_DSP_STATE* dspState, unsigned int pos);
FMOD_RESULT F_CALLBACK KorvaAudioEffect_InternalSetFloatParameterCallback(FMOD_DSP_STATE* dspState, int index,
                                                                          float value);
FMOD_RESULT F_CALLBACK KorvaAudioEffect_InternalGetFloatParameterCallback(FMOD_DSP_STATE* dspState, int index,
                                                                          float* value, char* valuestr);
