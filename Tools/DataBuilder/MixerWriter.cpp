#include "Tools/DataBuilder/MixerWriter.h"

#include <cstring>

#include "Runtime/Audio/AudioMixer.h"
#include "Runtime/Audio/AudioMixerGroup.h"
#include "Runtime/Audio/AudioMixerSnapshot.h"
#include "Runtime/BaseClasses/ClassIDs.h"
#include "Runtime/Utilities/LogAssert.h"
#include "Runtime/Utilities/TextUtilities.h"
#include "Runtime/talvine/crc32.h"

namespace
{
template<class T>
T* MixerWriterArray(talvine::OffsetPtr<T>& field, size_t count, talvine::memory::Allocator& allocator)
{
    T* elements = allocator.ConstructArray<T>(count);
    field = elements;
    return elements;
}

void MixerWriterNames(talvine::OffsetPtr<char>& field, uint32_t& size, const std::vector<std::string>& names,
                      talvine::memory::Allocator& allocator)
{
    std::string buffer;
    for (const std::string& name : names)
    {
        buffer += name;
        buffer.push_back('\0');
    }
    size = static_cast<uint32_t>(buffer.size());
    if (char* chars = MixerWriterArray(field, buffer.size(), allocator))
        std::memcpy(chars, buffer.data(), buffer.size());
    else
        size = 0;
}

uint32_t MixerEffectParameterBase(const MixerSpec& spec, uint32_t effect)
{
    uint32_t index = static_cast<uint32_t>(spec.groups.size()) * 2;
    for (uint32_t e = 0; e < effect && e < spec.effects.size(); ++e)
        index += (spec.effects[e].hasWetLevel ? 1 : 0) + static_cast<uint32_t>(spec.effects[e].parameters.size());
    return index;
}
}

uint32_t MixerVolumeParameter(uint32_t group)
{
    return group * 2;
}

uint32_t MixerPitchParameter(uint32_t group)
{
    return group * 2 + 1;
}

uint32_t MixerEffectWetParameter(const MixerSpec& spec, uint32_t effect)
{
    return spec.effects[effect].hasWetLevel ? MixerEffectParameterBase(spec, effect) : audio::mixer::kNoIndex;
}

uint32_t MixerEffectParameter(const MixerSpec& spec, uint32_t effect, uint32_t index)
{
    return MixerEffectParameterBase(spec, effect) + (spec.effects[effect].hasWetLevel ? 1 : 0) + index;
}

KorvaGUID MixerObjectGUID(const std::string& mixerName, const std::string& objectName, uint32_t index)
{
    return KorvaGUID(talvine::crc32::calculate(mixerName.c_str()), talvine::crc32::calculate(objectName.c_str()),
                     index, 0x6D697872u);
}

audio::mixer::AudioMixerConstant* BuildMixerConstantFromSpec(const MixerSpec& spec,
                                                             talvine::memory::Allocator& allocator)
{
    using namespace audio::mixer;
    const uint32_t G = static_cast<uint32_t>(spec.groups.size());
    const uint32_t E = static_cast<uint32_t>(spec.effects.size());
    const uint32_t S = static_cast<uint32_t>(spec.snapshots.size());
    const uint32_t P = MixerEffectParameterBase(spec, E);
    for (const MixerEffectSpec& effect : spec.effects)
        if (effect.group >= G)
        {
            ErrorString(Format("Mixer %s: an effect names group %u of %u", spec.name.c_str(), effect.group, G).c_str());
            return nullptr;
        }

    AudioMixerConstant* constant = CreateAudioMixerConstant(allocator);
    if (constant == nullptr)
        return nullptr;
    constant->groupCount = G;
    GroupConstant* groups = MixerWriterArray(constant->groups, G, allocator);
    KorvaGUID* groupGUIDs = MixerWriterArray(constant->groupGUIDs, G, allocator);
    std::vector<std::string> groupNames;
    for (uint32_t g = 0; g < G && groups != nullptr && groupGUIDs != nullptr; ++g)
    {
        const MixerGroupSpec& group = spec.groups[g];
        groups[g].parentConstantIndex = group.parent;
        groups[g].volumeIndex = MixerVolumeParameter(g);
        groups[g].pitchIndex = MixerPitchParameter(g);
        groups[g].mute = group.mute;
        groups[g].solo = group.solo;
        groups[g].bypassEffects = group.bypassEffects;
        groupGUIDs[g] = MixerObjectGUID(spec.name, group.name, g);
        groupNames.push_back(group.name);
    }
    MixerWriterNames(constant->groupNameBuffer, constant->groupNameBufferSize, groupNames, allocator);

    constant->effectCount = E;
    EffectConstant* effects = MixerWriterArray(constant->effects, E, allocator);
    KorvaGUID* effectGUIDs = MixerWriterArray(constant->effectGUIDs, E, allocator);
    std::vector<std::string> pluginNames;
    uint32_t sideChainTargets = 0;
    for (uint32_t e = 0; e < E && effects != nullptr && effectGUIDs != nullptr; ++e)
    {
        const MixerEffectSpec& effect = spec.effects[e];
        EffectConstant& out = effects[e];
        out.type = effect.type;
        if (!effect.pluginName.empty())
        {
            out.type = 1000 + static_cast<int>(pluginNames.size());
            pluginNames.push_back(effect.pluginName);
        }
        out.groupConstantIndex = effect.group;
        out.sendTargetEffectIndex = effect.sendTarget;
        out.prevEffectIndex = effect.prevEffect;
        out.wetMixLevelIndex = MixerEffectWetParameter(spec, e);
        out.bypass = effect.bypass;
        out.parameterCount = static_cast<uint32_t>(effect.parameters.size());
        if (uint32_t* indices = MixerWriterArray(out.parameterIndices, effect.parameters.size(), allocator))
            for (uint32_t j = 0; j < out.parameterCount; ++j)
                indices[j] = MixerEffectParameter(spec, e, j);
        effectGUIDs[e] = MixerObjectGUID(spec.name, "effect", e);
        if (effect.type == -5 || effect.type == -4)
            ++sideChainTargets;
    }
    constant->numSideChainBuffers = spec.sideChainBuffers < 0 ? sideChainTargets
                                                              : static_cast<uint32_t>(spec.sideChainBuffers);
    MixerWriterNames(constant->pluginEffectNameBuffer, constant->pluginEffectNameBufferSize, pluginNames, allocator);

    constant->snapshotCount = S;
    SnapshotConstant* snapshots = MixerWriterArray(constant->snapshots, S, allocator);
    KorvaGUID* snapshotGUIDs = MixerWriterArray(constant->snapshotGUIDs, S, allocator);
    std::vector<std::string> snapshotNames;
    for (uint32_t s = 0; s < S && snapshots != nullptr && snapshotGUIDs != nullptr; ++s)
    {
        const MixerSnapshotSpec& snapshot = spec.snapshots[s];
        SnapshotConstant& out = snapshots[s];
        out.nameHash = talvine::crc32::calculate(snapshot.name.c_str());
        out.valueCount = P;
        if (float* values = MixerWriterArray(out.values, P, allocator))
        {
            for (uint32_t g = 0; g < G; ++g)
            {
                values[MixerVolumeParameter(g)] = g < snapshot.groupVolumes.size() ? snapshot.groupVolumes[g] : 0.0f;
                values[MixerPitchParameter(g)] = 1.0f;
            }
            for (uint32_t e = 0; e < E; ++e)
            {
                const MixerEffectSpec& effect = spec.effects[e];
                if (effect.hasWetLevel)
                    values[MixerEffectWetParameter(spec, e)] =
                        e < snapshot.effectWetLevels.size() ? snapshot.effectWetLevels[e] : effect.wetLevel;
                for (uint32_t j = 0; j < effect.parameters.size(); ++j)
                {
                    const bool own = e < snapshot.effectParameters.size() && j < snapshot.effectParameters[e].size();
                    values[MixerEffectParameter(spec, e, j)] =
                        own ? snapshot.effectParameters[e][j] : effect.parameters[j];
                }
            }
        }
        out.transitionCount = static_cast<uint32_t>(snapshot.transitions.size());
        out.storedTransitionIndexCount = out.transitionCount;
        uint32_t* types = MixerWriterArray(out.transitionTypes, snapshot.transitions.size(), allocator);
        uint32_t* indices = MixerWriterArray(out.transitionIndices, snapshot.transitions.size(), allocator);
        for (uint32_t k = 0; k < out.transitionCount && types != nullptr && indices != nullptr; ++k)
        {
            indices[k] = snapshot.transitions[k].first;
            types[k] = snapshot.transitions[k].second;
        }
        snapshotGUIDs[s] = MixerObjectGUID(spec.name, snapshot.name, s);
        snapshotNames.push_back(snapshot.name);
    }
    MixerWriterNames(constant->snapshotNameBuffer, constant->snapshotNameBufferSize, snapshotNames, allocator);

    constant->numExposedParameters = static_cast<uint32_t>(spec.exposed.size());
    uint32_t* exposedNames = MixerWriterArray(constant->exposedParameterNames, spec.exposed.size(), allocator);
    uint32_t* exposedIndices = MixerWriterArray(constant->exposedParameterIndices, spec.exposed.size(), allocator);
    for (uint32_t x = 0; x < constant->numExposedParameters && exposedNames != nullptr && exposedIndices != nullptr;
         ++x)
    {
        exposedNames[x] = talvine::crc32::calculate(spec.exposed[x].first.c_str());
        exposedIndices[x] = spec.exposed[x].second;
    }
    return constant;
}

bool MakeMixer(const MixerSpec& spec, const std::function<Object*(int classID)>& produce, BuiltMixer& out)
{
    out = BuiltMixer();
    out.mixer = static_cast<AudioMixer*>(produce(ClassID(AudioMixer)));
    if (out.mixer == nullptr)
        return false;
    out.mixer->SetName(spec.name.c_str());
    for (uint32_t g = 0; g < spec.groups.size(); ++g)
    {
        AudioMixerGroup* group = static_cast<AudioMixerGroup*>(produce(ClassID(AudioMixerGroup)));
        if (group == nullptr)
            return false;
        group->SetName(spec.groups[g].name.c_str());
        group->SetAudioMixer(out.mixer);
        group->SetGroupID(MixerObjectGUID(spec.name, spec.groups[g].name, g));
        out.groups.push_back(group);
    }
    for (uint32_t g = 0; g < spec.groups.size(); ++g)
        if (spec.groups[g].parent >= 0 && static_cast<size_t>(spec.groups[g].parent) < out.groups.size())
            out.groups[spec.groups[g].parent]->GetChildren().push_back(PPtr<AudioMixerGroup>(out.groups[g]));
    for (uint32_t s = 0; s < spec.snapshots.size(); ++s)
    {
        AudioMixerSnapshot* snapshot = static_cast<AudioMixerSnapshot*>(produce(ClassID(AudioMixerSnapshot)));
        if (snapshot == nullptr)
            return false;
        snapshot->SetName(spec.snapshots[s].name.c_str());
        snapshot->SetAudioMixer(out.mixer);
        snapshot->SetSnapshotID(MixerObjectGUID(spec.name, spec.snapshots[s].name, s));
        out.snapshots.push_back(snapshot);
        out.mixer->GetSnapshots().push_back(PPtr<AudioMixerSnapshot>(snapshot));
    }
    if (!out.groups.empty())
        out.mixer->SetMasterGroup(out.groups.front());
    if (!out.snapshots.empty())
        out.mixer->SetStartSnapshot(out.snapshots.front());
    out.mixer->SetSuspendThreshold(spec.suspendThreshold);
    out.mixer->SetEnableSuspend(spec.enableSuspend);
    audio::mixer::AudioMixerConstant* constant = BuildMixerConstantFromSpec(spec, out.mixer->GetAllocator());
    if (constant == nullptr)
        return false;
    out.mixer->SetMixerConstant(constant);
    return true;
}
