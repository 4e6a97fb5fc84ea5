/*
 * Turns a mixer description into live FMOD groups and units, and drives them each frame.
 * CreateAudioMixerMemory builds the group tree, the effect units and the value arrays, then runs
 * one update to push the first values. UpdateAudioMixerMemory blends the start values towards the
 * current snapshot, lets exposed values override the result, and sends out only what changed.
 * Transitions and exposed values set between frames just alter the memory and take effect at the
 * next update. Faders and effects share records with the audio callbacks through atomics, so the
 * units must be released before that memory is freed.
 */
#include "Runtime/Audio/mixer/audiomixerruntime.h"

#include <algorithm>
#include <cmath>
#include <cstdio>
#include <cstring>
#include <limits>

#include "Platform/AudioKit/fmod_errors.h"
#include "Runtime/Audio/AudioManager.h"
#include "Runtime/Utilities/LogAssert.h"
#include "Runtime/Utilities/TextUtilities.h"
#include "Runtime/talvine/crc32.h"

namespace audio
{
namespace mixer
{
namespace
{
// Marks an exposed parameter without a value and a parameter not yet applied. Validated snapshot
// values are finite, so none of them can be mistaken for it.
const float kMixerNotSet = -std::numeric_limits<float>::infinity();

// Failed kit calls are printed, not logged, and the work goes on.
void MixerCheck(FMOD_RESULT result, int line)
{
    if (result != FMOD_OK)
        std::printf("FMOD error in %s line %d: code=%s (%d)\n", "Runtime/Audio/mixer/audiomixerruntime", line,
                    static_cast<int>(result) > 95 ? "Unknown error." : FMOD_ErrorString(result),
                    static_cast<int>(result));
}
// A macro, so that the printed line is that of the call and not of the helper.
#define MIXER_CHECK(call) MixerCheck((call), __LINE__)

float MixerFloatFromBits(uint32_t bits)
{
    float value;
    std::memcpy(&value, &bits, sizeof(value));
    return value;
}

// A built-in unit definition, made for one unit and gone after it (the kit description it leaves is counted).
FMOD::DSP* MixerMakeBuiltinUnit(FMOD::System* system, const char* name, KorvaAudioEffect_ProcessCallback process,
                                bool sideChainTarget, void* effectData, float* sideChain)
{
    KorvaAudioEffectDefinition definition;
    // Clears the callbacks and counts that are not set below.
    std::memset(&definition, 0, sizeof(definition));
    definition.structsize = kKorvaAudioEffectDefinitionSize;
    definition.paramstructsize = kKorvaAudioEffectParameterSize;
    definition.flags = sideChainTarget ? kKorvaAudioEffectDefinitionFlag_IsSideChainTarget : 0;
    // Copies at most one byte less than the field holds, so the zero from the memset still ends a
    // long name.
    std::strncpy(definition.name, name, sizeof(definition.name) - 1);
    definition.process = process;
    AudioEffectInternalDefinition internal(&definition, false);
    return internal.CreateDSP(system, effectData, sideChain);
}

FMOD::DSP* MixerMakeDuckUnit(FMOD::System* system, void* effectData, float* sideChain)
{
    KorvaAudioEffectDefinition definition;
    std::memset(&definition, 0, sizeof(definition));
    definition.structsize = kKorvaAudioEffectDefinitionSize;
    definition.paramstructsize = kKorvaAudioEffectParameterSize;
    definition.flags = kKorvaAudioEffectDefinitionFlag_IsSideChainTarget;
    std::strncpy(definition.name, "Duck Volume", sizeof(definition.name) - 1);
    // Must equal the number of rows in the duck's table; its set callback accepts the indices 0 to
    // 6.
    definition.numparameters = 7;
    definition.paramdefs = const_cast<KorvaAudioEffectParameter*>(GetDuckParameters());
    definition.create = &AudioMixerDuckingCreateCallback;
    definition.release = &AudioMixerDuckingDestroyCallback;
    definition.setfloatparameter = &AudioMixerDuckingSetParameterCallback;
    definition.getfloatbuffer = &AudioMixerDuckingGetFloatBufferCallback;
    definition.process = &AudioMixerDuckingProcessCallback;
    AudioEffectInternalDefinition internal(&definition, false);
    return internal.CreateDSP(system, effectData, sideChain);
}

// The bypass rule: wanted when the wet level is 0 or the group or effect asks for it; allowed for effects of type
// 0 and above and for a send at wet level 0.
void MixerApplyBypass(const AudioMixerConstant& constant, const AudioMixerMemory& memory, uint32_t e, float wet)
{
    const EffectConstant& effect = constant.effects[e];
    FMOD::DSP* dsp = memory.effects[e].dsp;
    if (dsp == nullptr)
        return;
    // Wet is compared with exactly 0, which DecibelToGain returns at -80 dB and below.
    const bool wanted = wet == 0.0f || constant.groups[effect.groupConstantIndex].bypassEffects || effect.bypass;
    // Ducks, receives and embedded faders stay on even when their group bypasses its effects.
    // Bypassing the embedded fader, for one, would drop the group's volume.
    const bool allowed = effect.type >= 0 || (effect.type == -3 && wet == 0.0f);
    const bool bypass = wanted && allowed;
    bool current = false;
    MIXER_CHECK(dsp->getBypass(&current));
    if (current != bypass)
        MIXER_CHECK(dsp->setBypass(bypass));
}
}

float MixerLog2Of10()
{
    return MixerFloatFromBits(0x4054ABF7u);
}

float FastExp2(float x)
{
    // NaN is sent to the lower limit. There the exponent bits come out as 0, so the result is 0
    // and not a tiny number; the upper limit keeps them below the pattern for infinity.
    if (std::isnan(x) || x < -127.0f)
        x = -127.0f;
    if (x > 127.0f)
        x = 127.0f;
    int i = static_cast<int>(x);
    // The cast rounds towards zero, so a negative x with a fraction needs one step down to keep f
    // from going negative.
    if (static_cast<float>(i) > x)
        --i;
    const float f = x - static_cast<float>(i);
    const uint32_t bits = static_cast<uint32_t>(i + 127) << 23;
    return (1.0f + 0.68227011f * f + 0.31772992f * f * f) * MixerFloatFromBits(bits);
}

float DecibelToGain(float decibels)
{
    // Turns the bottom of the scale into true silence, which also triggers the bypass of a wet
    // level.
    if (decibels <= -80.0f)
        return 0.0f;
    return FastExp2(decibels * 0.05f * MixerLog2Of10());
}

// Blends with the curve chosen by type. From -20 to 0 at t = 0.5, types 0 and 1 give -10, type 2
// gives -15 and type 3 about -5.9. Type 4 jumps as soon as the transition starts and type 5 only
// when it ends. Another type yields 0, not one of the end values.
float InterpolateMixerValue(float from, float to, float t, uint32_t type)
{
    float w;
    switch (type)
    {
        case 0: w = t; break;
        case 1:
        {
            const float c = std::max(t, 0.0f);
            w = 3.0f * c * c - 2.0f * c * c * c;
            break;
        }
        case 2: w = t * t; break;
        case 3: w = std::sqrt(std::max(t, 0.0f)); break;
        case 4: return t > 1e-9f ? to : from;
        case 5: return t < 1.0f ? from : to;
        default: return 0.0f;
    }
    return from + (to - from) * w;
}

// The type is unsigned, so callers test for 1000 and above first: a built-in -3 would arrive here
// as 4294967293 and pass the check.
const char* GetEffectName(const AudioMixerConstant& constant, unsigned int type)
{
    if (type < 1000)
        return nullptr;
    return GetNameFromBuffer(constant.pluginEffectNameBuffer.Get(), constant.pluginEffectNameBufferSize, type - 1000);
}

// Matches by name because the number in the type counts entries of this mixer's name buffer, not
// of the registered definitions.
AudioEffectInternalDefinition* FindAudioEffectDefinition(const AudioMixerConstant& constant, unsigned int type)
{
    const char* name = GetEffectName(constant, type);
    if (name == nullptr)
        return nullptr;
    int count = 0;
    AudioEffectInternalDefinition** definitions = GetAudioEffectDefinitions(&count);
    for (int i = 0; i < count && definitions != nullptr; ++i)
        if (definitions[i] != nullptr && std::strcmp(definitions[i]->GetName(), name) == 0)
            return definitions[i];
    return nullptr;
}

// Builds in an order that matters: group tree, side-chain slices, effect units, group faders, wet
// and dry paths, values. Effect units that can't be made are reported and left null, and the mixer
// runs without them; missing core arrays give up the whole build and return null.
AudioMixerMemory* CreateAudioMixerMemory(const AudioMixerConstant& constant, FMOD::System* system,
                                         talvine::memory::Allocator& allocator, int initialSnapshot,
                                         bool enableSuspend)
{
    if (system == nullptr || constant.groupCount == 0 || constant.snapshotCount == 0)
        return nullptr;
    AudioMixerMemory* memory = allocator.Construct<AudioMixerMemory>();
    if (memory == nullptr)
        return nullptr;
    const uint32_t G = constant.groupCount;
    const uint32_t E = constant.effectCount;
    const int S = static_cast<int>(constant.snapshotCount);
    // Only the address is kept, so the constant has to outlive this memory.
    memory->constant = &constant;
    // An initial index out of range falls back to the nearest snapshot; the count was checked
    // above, so the upper bound is at least 0.
    memory->currentSnapshot = std::clamp(initialSnapshot, 0, S - 1);
    const uint32_t P = constant.snapshots[0].valueCount;
    memory->groupCount = G;
    memory->effectCount = E;
    memory->parameterCount = P;
    memory->exposedCount = constant.numExposedParameters;
    memory->channelGroups = allocator.ConstructArray<FMOD::ChannelGroup*>(G);
    memory->vuFaders = allocator.ConstructArray<FMOD::DSP*>(G);
    memory->embeddedFaders = allocator.ConstructArray<AudioMixerFaderRecord>(G);
    memory->vuFaderRecords = allocator.ConstructArray<AudioMixerFaderRecord>(G);
    memory->effects = allocator.ConstructArray<AudioMixerEffectRecord>(E);
    memory->resultingMute = allocator.ConstructArray<uint8_t>(G);
    if (memory->channelGroups == nullptr || memory->vuFaders == nullptr || memory->embeddedFaders == nullptr ||
        memory->vuFaderRecords == nullptr || memory->resultingMute == nullptr || (E != 0 && memory->effects == nullptr))
    {
        // No FMOD object exists yet, so Destroy gets a null system and skips its update.
        DestroyAudioMixerMemory(memory, constant, nullptr, allocator);
        return nullptr;
    }

    MIXER_CHECK(system->createChannelGroup("MuteGroup", &memory->muteGroup));
    if (memory->muteGroup != nullptr)
        MIXER_CHECK(memory->muteGroup->setMute(true));

    int rate = 0;
    int channels = 0;
    MIXER_CHECK(system->getSoftwareFormat(&rate, nullptr, &channels, nullptr, nullptr, nullptr));
    // Both values start at 0, so a failed query ends up with these defaults too.
    if (rate <= 0)
        rate = 48000;
    if (channels <= 0)
        channels = 8;
    unsigned int bufferLength = 0;
    MIXER_CHECK(system->getDSPBufferSize(&bufferLength, nullptr));

    for (uint32_t g = 0; g < G; ++g)
    {
        // Groups start with their volume in the VU fader; an embedded fader effect takes this over
        // below.
        memory->vuFaderRecords[g].flags.fetch_or(AudioMixerFaderRecord::kApplyGain);
        const char* name = GetNameFromBuffer(constant.groupNameBuffer.Get(), constant.groupNameBufferSize, g);
        MIXER_CHECK(system->createChannelGroup(name != nullptr ? name : "", &memory->channelGroups[g]));
    }
    // The master sits under the muted group until AssignOutputGroup gives it another parent, so a
    // mixer without an output is silent.
    if (memory->muteGroup != nullptr && memory->channelGroups[0] != nullptr)
        MIXER_CHECK(memory->muteGroup->addGroup(memory->channelGroups[0]));
    // A loop of its own, because a parent can have a higher index than its child and all groups
    // must exist first.
    for (uint32_t g = 1; g < G; ++g)
    {
        const int32_t parent = constant.groups[g].parentConstantIndex;
        if (parent >= 0 && static_cast<uint32_t>(parent) < G && memory->channelGroups[parent] != nullptr &&
            memory->channelGroups[g] != nullptr)
            MIXER_CHECK(memory->channelGroups[parent]->addGroup(memory->channelGroups[g]));
    }

    // Side-chain slices, one per target in effect order; a target that finds none left gets none.
    const size_t slice = static_cast<size_t>(channels) * bufferLength;
    // One slice holds a full block of interleaved samples: 2 channels and 1024 frames make 2048
    // floats, so the second target starts at offset 2048.
    memory->sideChainBlock = allocator.ConstructArray<float>(static_cast<size_t>(constant.numSideChainBuffers) * slice);
    uint32_t nextSlice = 0;
    // Done before units are made: a send copies its target's slice pointer, and that target may
    // come later in the effect order.
    for (uint32_t e = 0; e < E; ++e)
    {
        const int type = constant.effects[e].type;
        bool target = type == -5 || type == -4;
        // For a plug-in only its registered definition tells whether it reads a side-chain; one
        // that isn't registered takes no slice.
        if (type >= 1000)
            if (AudioEffectInternalDefinition* definition = FindAudioEffectDefinition(constant, type))
                target = (definition->GetDefinition().flags & kKorvaAudioEffectDefinitionFlag_IsSideChainTarget) != 0;
        if (!target)
            continue;
        if (memory->sideChainBlock != nullptr && nextSlice < constant.numSideChainBuffers)
            memory->effects[e].sideChainBuffer = memory->sideChainBlock + static_cast<size_t>(nextSlice) * slice;
        ++nextSlice;
    }

    for (uint32_t e = 0; e < E; ++e)
    {
        const EffectConstant& effect = constant.effects[e];
        AudioMixerEffectRecord& record = memory->effects[e];
        const uint32_t g = effect.groupConstantIndex;
        FMOD::ChannelGroup* target = memory->channelGroups[g];
        bool reportMissing = true;
        int reportedType = effect.type < 0 ? 1 : effect.type;
        if (effect.type == -5 || effect.type == -4 || effect.type == -3 || effect.type == -2)
        {
            if (effect.type == -5)
                record.dsp = MixerMakeDuckUnit(system, &record, record.sideChainBuffer);
            else if (effect.type == -4)
                record.dsp = MixerMakeBuiltinUnit(system, "Receive", &AudioMixerReceiveProcessCallback, true, &record,
                                                  record.sideChainBuffer);
            else if (effect.type == -3)
            {
                const uint32_t to = effect.sendTargetEffectIndex;
                // A send with nowhere to write gets no unit and no error message. Its dsp stays
                // unset, and the later loops skip it.
                if (to == kNoIndex || to >= E || memory->effects[to].sideChainBuffer == nullptr)
                    continue;
                record.sideChainBuffer = memory->effects[to].sideChainBuffer;
                record.dsp = MixerMakeBuiltinUnit(system, "Send", &AudioMixerSendProcessCallback, false, &record,
                                                  record.sideChainBuffer);
            }
            else
            {
                AudioMixerFaderRecord& fader = memory->embeddedFaders[g];
                // The second argument is a count of frames: 0.3 s is 14400 at 48000 Hz.
                fader.levelCoefficient = AudioMeasurement_GetTimeConstant(0.99f, 0.3f * static_cast<float>(rate));
                record.dsp = MixerMakeBuiltinUnit(system, "EmbeddedFader", &AudioMixerFaderProcessCallback, false,
                                                  &fader, nullptr);
                // Hands the volume from the VU fader to the embedded one. If both kept the flag,
                // the group's gain would be applied twice.
                fader.flags.fetch_or(AudioMixerFaderRecord::kApplyGain);
                memory->vuFaderRecords[g].flags.fetch_and(~AudioMixerFaderRecord::kApplyGain);
            }
            if (record.dsp != nullptr)
            {
                // Stays bypassed until the connections and value arrays are ready; the loop near
                // the end switches it on.
                MIXER_CHECK(record.dsp->setBypass(true));
                if (target != nullptr)
                    MIXER_CHECK(target->addDSP(record.dsp, nullptr));
            }
        }
        else if (effect.type == 0)
            continue;
        else if (effect.type < 1000)
        {
            // Types 1 to 999 are FMOD's own unit types and go through unchanged. A negative type
            // not handled above, such as the stored default -1, is made as type 1.
            const FMOD_DSP_TYPE kitType = static_cast<FMOD_DSP_TYPE>(effect.type < 0 ? 1 : effect.type);
            if (system->createDSPByType(kitType, &record.dsp) == FMOD_OK && record.dsp != nullptr)
            {
                if (target != nullptr)
                    MIXER_CHECK(target->addDSP(record.dsp, nullptr));
            }
            else
            {
                // A null unit is how the rest of the mixer recognises an effect that isn't there.
                record.dsp = nullptr;
                ErrorString("Could not initialise internal audio effect");
            }
        }
        else
        {
            reportedType = 0;
            if (AudioEffectInternalDefinition* definition = FindAudioEffectDefinition(constant, effect.type))
            {
                record.dsp = definition->CreateDSP(system, nullptr, record.sideChainBuffer);
                if (record.dsp != nullptr && target != nullptr)
                    MIXER_CHECK(target->addDSP(record.dsp, nullptr));
                else if (record.dsp == nullptr)
                    ErrorString(Format("Audio effect %s could not be found. Check that the project contains the "
                                       "correct native audio plugin libraries and that the importer settings are "
                                       "set up correctly.",
                                       definition->GetName())
                                    .c_str());
            }
            else
            {
                const char* name = GetEffectName(constant, effect.type);
                ErrorString(Format("Audio effect %s could not be found. Check that the project contains the correct "
                                   "native audio plugin libraries and that the importer settings are set up "
                                   "correctly.",
                                   name != nullptr ? name : "")
                                .c_str());
                // The message above already names the plug-in, so the general one below is held
                // back.
                reportMissing = false;
            }
        }
        if (record.dsp == nullptr && reportMissing)
            ErrorString(Format("AudioMixer: Instantiation of DSP effect of type %d failed. The target platform does "
                               "not seem to support it.\n",
                               reportedType)
                            .c_str());
    }

    for (uint32_t g = 0; g < G; ++g)
    {
        // Groups whose embedded fader took over the volume get no VU fader.
        if ((memory->vuFaderRecords[g].flags.load() & AudioMixerFaderRecord::kApplyGain) == 0)
            continue;
        memory->vuFaders[g] = MixerMakeBuiltinUnit(system, "VUFader", &AudioMixerFaderProcessCallback, false,
                                                   &memory->vuFaderRecords[g], nullptr);
        if (memory->vuFaders[g] != nullptr)
        {
            MIXER_CHECK(memory->vuFaders[g]->setBypass(true));
            if (memory->channelGroups[g] != nullptr)
                MIXER_CHECK(memory->channelGroups[g]->addDSP(memory->vuFaders[g], nullptr));
        }
    }

    // Wet path through the effect, dry path around it.
    for (uint32_t e = 0; e < E; ++e)
    {
        const EffectConstant& effect = constant.effects[e];
        AudioMixerEffectRecord& record = memory->effects[e];
        // Later bypass updates start from this level when the effect has no wet parameter of its
        // own.
        record.wetLevel.store(record.dsp != nullptr ? 1.0f : 0.0f);
        if (record.dsp == nullptr || effect.type == -5 || effect.type == -4 || effect.type == -3 ||
            effect.wetMixLevelIndex == kNoIndex)
            continue;
        FMOD::DSP* input = nullptr;
        FMOD::DSP* output = nullptr;
        // The wet route is the effect's existing link to its output neighbour. Connecting its
        // input neighbour straight to that output adds the dry route, and the two mix levels then
        // set the balance.
        MIXER_CHECK(record.dsp->getInput(0, &input, nullptr));
        MIXER_CHECK(record.dsp->getOutput(0, &output, &record.wetConnection));
        if (input != nullptr && output != nullptr)
            MIXER_CHECK(output->addInput(input, &record.dryConnection));
    }

    memory->transitionStart = allocator.ConstructArray<float>(P);
    memory->currentValues = allocator.ConstructArray<float>(P);
    memory->lastApplied = allocator.ConstructArray<float>(P);
    memory->changed = allocator.ConstructArray<uint8_t>(P);
    memory->exposedValues = allocator.ConstructArray<float>(memory->exposedCount);
    for (uint32_t i = 0; i < P && memory->lastApplied != nullptr && memory->transitionStart != nullptr; ++i)
    {
        // Differs from any validated value, so the first update sees every parameter as changed
        // and sends it.
        memory->lastApplied[i] = kMixerNotSet;
        memory->transitionStart[i] = constant.snapshots[0].values[i];
    }
    for (uint32_t x = 0; x < memory->exposedCount && memory->exposedValues != nullptr; ++x)
        memory->exposedValues[x] = kMixerNotSet;
    // Starts as a finished transition, so the first update lands on the chosen snapshot and does
    // not fade in from snapshot 0.
    memory->transitionProgress = 1.0f;
    memory->transitionTime = 0.0f;

    for (uint32_t e = 0; e < E; ++e)
        if (memory->effects[e].dsp != nullptr)
            MIXER_CHECK(memory->effects[e].dsp->setBypass(false));
    for (uint32_t g = 0; g < G; ++g)
        if (memory->vuFaders[g] != nullptr)
            MIXER_CHECK(memory->vuFaders[g]->setBypass(false));
    // Level tracking is what allows suspending: without this flag UpdateAudioMixerMemory doesn't
    // put an idle mixer to sleep.
    if (enableSuspend)
        memory->vuFaderRecords[0].flags.fetch_or(AudioMixerFaderRecord::kTrackLevel);

    // Tested only now, so the loops above guard their own access. With no parameters, null arrays
    // are acceptable.
    if (P != 0 && (memory->transitionStart == nullptr || memory->currentValues == nullptr ||
                   memory->lastApplied == nullptr || memory->changed == nullptr))
    {
        DestroyAudioMixerMemory(memory, constant, system, allocator);
        return nullptr;
    }
    // Pushes the initial values with no time passing. The high threshold makes the level test easy
    // to meet, so a mixer with nothing playing need not wait for its level to fall.
    UpdateAudioMixerMemory(constant, *memory, 0.0f, system, 10000.0f);
    return memory;
}

// Computes the values first and touches FMOD afterwards. Indices from the constant are mostly used
// as they are, so the constant must have passed ValidateAudioMixerConstant.
void UpdateAudioMixerMemory(const AudioMixerConstant& constant, AudioMixerMemory& memory, float frameTime,
                            FMOD::System*, float threshold)
{
    const uint32_t P = memory.parameterCount;
    // With a time of 0.5 s, a frame of 0.02 s adds 0.04, so the blend takes 25 frames. A time of 0
    // or less finishes it at once.
    if (memory.transitionTime > 0.0f)
        memory.transitionProgress += frameTime / memory.transitionTime;
    else
        memory.transitionProgress = 1.0f;
    memory.transitionProgress = std::min(memory.transitionProgress, 1.0f);
    const float t = memory.transitionProgress;

    const SnapshotConstant& snapshot = constant.snapshots[memory.currentSnapshot];
    const float* from = memory.transitionStart;
    const float* to = snapshot.values.Get();
    // A linear blend for all parameters comes first; the loop after it redoes those with a curve
    // of their own. Equal ends bypass the curve, so a value that doesn't move stays exact whatever
    // its type.
    for (uint32_t i = 0; i < P; ++i)
        memory.currentValues[i] = from[i] == to[i] ? to[i] : InterpolateMixerValue(from[i], to[i], t, 0);
    for (uint32_t k = 0; k < snapshot.transitionCount; ++k)
    {
        const uint32_t p = snapshot.transitionIndices[k];
        if (p < P)
            memory.currentValues[p] =
                from[p] == to[p] ? to[p] : InterpolateMixerValue(from[p], to[p], t, snapshot.transitionTypes[k]);
    }
    // Comes after the blend so that an exposed value wins over the snapshot, also in the middle of
    // a transition.
    for (uint32_t x = 0; x < memory.exposedCount; ++x)
        if (memory.exposedValues[x] != kMixerNotSet)
            memory.currentValues[constant.exposedParameterIndices[x]] = memory.exposedValues[x];
    // Must see the final values, hence after the exposed ones. Exact comparison is intended: a
    // parameter at rest costs no FMOD calls.
    for (uint32_t i = 0; i < P; ++i)
        memory.changed[i] = memory.currentValues[i] != memory.lastApplied[i] ? 1 : 0;

    for (uint32_t g = 0; g < memory.groupCount; ++g)
    {
        const GroupConstant& group = constant.groups[g];
        if (memory.changed[group.volumeIndex])
        {
            const float gain = DecibelToGain(memory.currentValues[group.volumeIndex]);
            AudioMixerFaderRecord* faders[] = {&memory.vuFaderRecords[g], &memory.embeddedFaders[g]};
            // Just the fader holding the apply flag takes the new target; the audio callback then
            // ramps to it over its next block.
            for (AudioMixerFaderRecord* fader : faders)
                if (fader->flags.load(std::memory_order_relaxed) & AudioMixerFaderRecord::kApplyGain)
                {
                    fader->targetGain.store(gain, std::memory_order_relaxed);
                    if (memory.channelGroups[g] != nullptr)
                        MIXER_CHECK(memory.channelGroups[g]->setAudibilityFactor(gain));
                }
        }
        if (memory.changed[group.pitchIndex] && memory.channelGroups[g] != nullptr)
            MIXER_CHECK(memory.channelGroups[g]->setPitch(memory.currentValues[group.pitchIndex]));
    }

    for (uint32_t e = 0; e < memory.effectCount; ++e)
    {
        const EffectConstant& effect = constant.effects[e];
        AudioMixerEffectRecord& record = memory.effects[e];
        if (record.dsp == nullptr)
            continue;
        if (effect.wetMixLevelIndex != kNoIndex && memory.changed[effect.wetMixLevelIndex])
        {
            const float wet = DecibelToGain(memory.currentValues[effect.wetMixLevelIndex]);
            record.wetLevel.store(wet, std::memory_order_relaxed);
            if (record.wetConnection != nullptr)
            {
                // A wet gain of 0.25 sends a quarter through the effect and 0.75 around it.
                MIXER_CHECK(record.wetConnection->setMix(wet));
                // The dry level of an effect reading another's record takes the same factor 1.
                if (record.dryConnection != nullptr)
                    MIXER_CHECK(record.dryConnection->setMix((1.0f - wet) * 1.0f));
            }
            // Reached only when the wet level changes; UpdateBypass covers the other cases.
            MixerApplyBypass(constant, memory, e, wet);
        }
        for (uint32_t j = 0; j < effect.parameterCount; ++j)
        {
            const uint32_t p = effect.parameterIndices[j];
            // The position in the effect's own list is the unit's parameter number, while p is the
            // place in the mixer's shared values.
            if (memory.changed[p])
                MIXER_CHECK(record.dsp->setParameter(static_cast<int>(j), memory.currentValues[p]));
        }
    }
    // Copied after the last use of the changed flags, and the next update compares against it.
    std::memcpy(memory.lastApplied, memory.currentValues, static_cast<size_t>(P) * sizeof(float));

    // A playing channel wakes the mixer, or keeps it awake and its countdown full.
    if (IsAnyChannelPlaying(memory.channelGroups[0]))
        SetSuspended(memory, false);
    else
    {
        AudioMixerFaderRecord& master = memory.vuFaderRecords[0];
        if ((master.flags.load(std::memory_order_relaxed) & AudioMixerFaderRecord::kTrackLevel) &&
            master.level.load(std::memory_order_relaxed) < threshold &&
            master.countdown.load(std::memory_order_relaxed) == 0)
        {
            // The -1 marks the suspension as done: the test for 0 fails from now on, until an
            // active mixer with a playing channel reloads the countdown.
            master.countdown.store(-1, std::memory_order_relaxed);
            SetSuspended(memory, true);
        }
    }
}

// Also clears up a build that stopped halfway, which is why arrays and units are tested for null
// one by one.
void DestroyAudioMixerMemory(AudioMixerMemory* memory, const AudioMixerConstant&, FMOD::System* system,
                             talvine::memory::Allocator& allocator)
{
    if (memory == nullptr)
        return;
    // Units go before the arrays because they were handed pointers to the fader records, effect
    // records and side-chain slices freed below.
    for (uint32_t e = 0; e < memory->effectCount && memory->effects != nullptr; ++e)
        if (memory->effects[e].dsp != nullptr)
            MIXER_CHECK(memory->effects[e].dsp->release());
    for (uint32_t g = 0; g < memory->groupCount; ++g)
    {
        if (memory->vuFaders != nullptr && memory->vuFaders[g] != nullptr)
            MIXER_CHECK(memory->vuFaders[g]->release());
        if (memory->channelGroups != nullptr && memory->channelGroups[g] != nullptr)
            MIXER_CHECK(memory->channelGroups[g]->release());
    }
    if (memory->muteGroup != nullptr)
        MIXER_CHECK(memory->muteGroup->release());
    if (system != nullptr)
        MIXER_CHECK(system->update());
    void* arrays[] = {memory->channelGroups,  memory->vuFaders,      memory->embeddedFaders, memory->vuFaderRecords,
                      memory->effects,        memory->transitionStart, memory->currentValues, memory->lastApplied,
                      memory->changed,        memory->exposedValues, memory->resultingMute,  memory->sideChainBlock};
    // The records hold atomics only: nothing to destroy but their memory.
    for (void* array : arrays)
        if (array != nullptr)
            allocator.Deallocate(array);
    allocator.Deallocate(memory);
}

// Starts from the values now in use, so interrupting a running transition causes no jump. Naming
// the current snapshot again keeps the progress and only changes the speed of what is left. The
// index is not checked: a -1 from GetSnapshotIndex must be caught by the caller.
void TransitionToSnapshot(AudioMixerMemory& memory, int snapshot, float time)
{
    if (snapshot != memory.currentSnapshot)
    {
        std::memcpy(memory.transitionStart, memory.currentValues,
                    static_cast<size_t>(memory.parameterCount) * sizeof(float));
        memory.transitionProgress = 0.0f;
        memory.currentSnapshot = snapshot;
    }
    memory.transitionTime = time;
}

// Names are compared by CRC-32 hash, with null taken as an empty name. The first match wins, and
// -1 means there is none.
int GetSnapshotIndex(const AudioMixerConstant& constant, const char* name)
{
    const uint32_t hash = talvine::crc32::calculate(name != nullptr ? name : "");
    for (uint32_t s = 0; s < constant.snapshotCount; ++s)
        if (constant.snapshots[s].nameHash == hash)
            return static_cast<int>(s);
    return -1;
}

// Despite the array's name, its entries are CRC-32 hashes and not text, so the lookup hashes the
// given name in the same way.
int GetExposedPropertyIndex(const AudioMixerConstant& constant, const char* name)
{
    const uint32_t hash = talvine::crc32::calculate(name != nullptr ? name : "");
    for (uint32_t x = 0; x < constant.numExposedParameters; ++x)
        if (constant.exposedParameterNames[x] == hash)
            return static_cast<int>(x);
    return -1;
}

void SetExposedProperty(AudioMixerMemory& memory, int index, float value)
{
    // Lets the -1 of a failed lookup pass without effect. The value itself is not limited here and
    // reaches the units at the next update.
    if (index >= 0 && static_cast<uint32_t>(index) < memory.exposedCount)
        memory.exposedValues[index] = value;
}

void ClearExposedProperty(AudioMixerMemory& memory, int index)
{
    // With the mark in place the parameter goes back to the snapshot's value at the next update.
    SetExposedProperty(memory, index, kMixerNotSet);
}

void ClearExposedParameterValues(const AudioMixerConstant&, AudioMixerMemory& memory)
{
    for (uint32_t x = 0; x < memory.exposedCount; ++x)
        memory.exposedValues[x] = kMixerNotSet;
}

int FindGroupIndex(const AudioMixerConstant& constant, const KorvaGUID& guid)
{
    for (uint32_t g = 0; g < constant.groupCount; ++g)
        if (constant.groupGUIDs[g] == guid)
            return static_cast<int>(g);
    return -1;
}

// A group that is muted in effect is answered with the mute group, so sounds routed to the result
// stay silent. An unknown GUID gives null.
FMOD::ChannelGroup* FindChannelGroup(const AudioMixerConstant& constant, const AudioMixerMemory& memory,
                                     const KorvaGUID& guid)
{
    const int g = FindGroupIndex(constant, guid);
    if (g < 0 || static_cast<uint32_t>(g) >= memory.groupCount)
        return nullptr;
    if (memory.resultingMute[g] != 0)
        return memory.muteGroup;
    return memory.channelGroups[g];
}

void AssignOutputGroup(const AudioMixerConstant&, AudioMixerMemory& memory, FMOD::ChannelGroup* output)
{
    // Gives the master its real parent in place of the mute group it was built under.
    if (output != nullptr && memory.channelGroups[0] != nullptr)
        MIXER_CHECK(output->addGroup(memory.channelGroups[0]));
}

// Stores the state for FindChannelGroup and tells the group's plug-ins through their state flags.
// Channels already routed to the group are not moved here.
void SetResultingMuteState(const AudioMixerConstant& constant, AudioMixerMemory& memory, int group, bool muted)
{
    if (group < 0 || static_cast<uint32_t>(group) >= memory.groupCount)
        return;
    memory.resultingMute[group] = muted ? 1 : 0;
    for (uint32_t e = 0; e < memory.effectCount; ++e)
    {
        const EffectConstant& effect = constant.effects[e];
        if (effect.groupConstantIndex != static_cast<uint32_t>(group) || effect.type < 0 ||
            memory.effects[e].dsp == nullptr)
            continue;
        void* user = nullptr;
        // FMOD's own units pass the type test as well; a unit without user data has no effect
        // state to flag and is skipped.
        if (memory.effects[e].dsp->getUserData(&user) != FMOD_OK || user == nullptr)
            continue;
        KorvaAudioEffectState* state = static_cast<KorvaAudioEffectState*>(user);
        if (muted)
            state->flags |= kKorvaAudioEffectStateFlag_IsMuted;
        else
            state->flags &= ~static_cast<uint32_t>(kKorvaAudioEffectStateFlag_IsMuted);
    }
}

// Applies the bypass rule again from the wet level stored last, so it works without any parameter
// having changed.
void UpdateBypass(const AudioMixerConstant& constant, AudioMixerMemory& memory)
{
    for (uint32_t e = 0; e < memory.effectCount; ++e)
        MixerApplyBypass(constant, memory, e, memory.effects[e].wetLevel.load(std::memory_order_relaxed));
}

// Switches the master's head unit, through which the mixer's whole output passes. Without a master
// group or head it does nothing.
void SetSuspended(AudioMixerMemory& memory, bool suspend)
{
    FMOD::DSP* head = nullptr;
    if (memory.channelGroups[0] == nullptr || memory.channelGroups[0]->getDSPHead(&head) != FMOD_OK || head == nullptr)
        return;
    bool active = false;
    MIXER_CHECK(head->getActive(&active));
    // Keeps the countdown full for as long as an active mixer is held awake. The sample rate as a
    // number of frames is one second, so the mixer stays on at least that long after its last
    // sound.
    if (active && !suspend)
    {
        FMOD::System* system = nullptr;
        int rate = 0;
        if (head->getSystemObject(&system) == FMOD_OK && system != nullptr)
            MIXER_CHECK(system->getSoftwareFormat(&rate, nullptr, nullptr, nullptr, nullptr, nullptr));
        memory.vuFaderRecords[0].countdown.store(rate, std::memory_order_relaxed);
    }
    MIXER_CHECK(head->setActive(!suspend));
}

// Searches the group's own channels, then its child groups, and stops at the first one playing. A
// failed FMOD call counts as nothing found, so it can't keep the mixer awake.
bool IsAnyChannelPlaying(FMOD::ChannelGroup* group)
{
    if (group == nullptr)
        return false;
    int channels = 0;
    if (group->getNumChannels(&channels) == FMOD_OK)
        for (int i = 0; i < channels; ++i)
        {
            FMOD::Channel* channel = nullptr;
            bool playing = false;
            if (group->getChannel(i, &channel) == FMOD_OK && channel != nullptr &&
                channel->isPlaying(&playing) == FMOD_OK && playing)
                return true;
        }
    int groups = 0;
    if (group->getNumGroups(&groups) == FMOD_OK)
        for (int i = 0; i < groups; ++i)
        {
            FMOD::ChannelGroup* child = nullptr;
            if (group->getGroup(i, &child) == FMOD_OK && IsAnyChannelPlaying(child))
                return true;
        }
    return false;
}
} // namespace mixer
} // namespace audio
