/*
 * Turns a mixer description into engine objects and the constant block that goes with them.
 * MakeMixer is the outer step: it produces the mixer, groups and snapshots, links them, then has
 * BuildMixerConstantFromDescription fill the constant from the same plan. MixerObjectGUID ties
 * each group and snapshot object to its entry in the constant. The parameter numbering ties groups
 * and effects to the snapshot values, so reordering either in a plan renumbers the parameters that
 * exposed entries and transitions refer to.
 */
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
// Stores the new array in the constant's offset pointer and returns the plain pointer as well, so
// that callers can test it for null before they fill the elements.
template<class T>
T* MixerWriterArray(talvine::OffsetPtr<T>& field, size_t count, talvine::memory::Allocator& allocator)
{
    T* elements = allocator.ConstructArray<T>(count);
    field = elements;
    return elements;
}

// Packs the names end to end, each with its terminating zero: "Master" and "Music" take 7 + 6 = 13
// bytes. The size drops to 0 when there is no buffer, so the two fields agree.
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

// Sums the slots of everything that comes before the effect. With 2 groups the effects start at 4;
// if effect 0 has a wet level and 3 parameters, it takes 4 to 7 and effect 1 starts at 8. Passing
// the number of effects gives the total count of mixer parameters.
uint32_t MixerEffectParameterBase(const MixerDescription& plan, uint32_t effect)
{
    uint32_t index = static_cast<uint32_t>(plan.groups.size()) * 2;
    for (uint32_t e = 0; e < effect && e < plan.effects.size(); ++e)
        index += (plan.effects[e].hasWetLevel ? 1 : 0) + static_cast<uint32_t>(plan.effects[e].parameters.size());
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

// A wet level takes the effect's first slot. The effect must be an index into the plan's list.
uint32_t MixerEffectWetParameter(const MixerDescription& plan, uint32_t effect)
{
    return plan.effects[effect].hasWetLevel ? MixerEffectParameterBase(plan, effect) : audio::mixer::kNoIndex;
}

// Skips the wet level's slot when there is one: for an effect whose slots start at 4, parameter 0
// is 5 with a wet level and 4 without.
uint32_t MixerEffectParameter(const MixerDescription& plan, uint32_t effect, uint32_t index)
{
    return MixerEffectParameterBase(plan, effect) + (plan.effects[effect].hasWetLevel ? 1 : 0) + index;
}

// Made from the arguments alone, so the constant and the objects get equal identifiers without
// passing them around. The index keeps two groups of one name apart.
KorvaGUID MixerObjectGUID(const std::string& mixerName, const std::string& objectName, uint32_t index)
{
    return KorvaGUID(talvine::crc32::calculate(mixerName.c_str()), talvine::crc32::calculate(objectName.c_str()),
                     index, 0x6D697872u);
}

audio::mixer::AudioMixerConstant* BuildMixerConstantFromDescription(const MixerDescription& plan,
                                                             talvine::memory::Allocator& allocator)
{
    using namespace audio::mixer;
    const uint32_t G = static_cast<uint32_t>(plan.groups.size());
    const uint32_t E = static_cast<uint32_t>(plan.effects.size());
    const uint32_t S = static_cast<uint32_t>(plan.snapshots.size());
    // One past the last effect: the length of each snapshot's value array.
    const uint32_t P = MixerEffectParameterBase(plan, E);
    // Checked before the first allocation, so a refused plan leaves nothing behind in the
    // allocator.
    for (const MixerEffectDescription& effect : plan.effects)
        if (effect.group >= G)
        {
            ErrorString(Format("Mixer %s: an effect names group %u of %u", plan.name.c_str(), effect.group, G).c_str());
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
        const MixerGroupDescription& group = plan.groups[g];
        groups[g].parentConstantIndex = group.parent;
        groups[g].volumeIndex = MixerVolumeParameter(g);
        groups[g].pitchIndex = MixerPitchParameter(g);
        groups[g].mute = group.mute;
        groups[g].solo = group.solo;
        groups[g].bypassEffects = group.bypassEffects;
        groupGUIDs[g] = MixerObjectGUID(plan.name, group.name, g);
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
        const MixerEffectDescription& effect = plan.effects[e];
        EffectConstant& out = effects[e];
        out.type = effect.type;
        // A named plugin replaces the plan's type with 1000 plus its place in the plugin name
        // buffer: the first plugin effect gets 1000, the second 1001. Each such effect adds its
        // own name, even if the same plugin came before, so places and names stay in step.
        if (!effect.pluginName.empty())
        {
            out.type = 1000 + static_cast<int>(pluginNames.size());
            pluginNames.push_back(effect.pluginName);
        }
        out.groupConstantIndex = effect.group;
        out.sendTargetEffectIndex = effect.sendTarget;
        out.prevEffectIndex = effect.prevEffect;
        out.wetMixLevelIndex = MixerEffectWetParameter(plan, e);
        out.bypass = effect.bypass;
        out.parameterCount = static_cast<uint32_t>(effect.parameters.size());
        if (uint32_t* indices = MixerWriterArray(out.parameterIndices, effect.parameters.size(), allocator))
            for (uint32_t j = 0; j < out.parameterCount; ++j)
                indices[j] = MixerEffectParameter(plan, e, j);
        // Effects have no name of their own in the plan; the index alone tells them apart within a
        // mixer.
        effectGUIDs[e] = MixerObjectGUID(plan.name, "effect", e);
        // Looks at the plan's type, not at the one written out, which a plugin name may have
        // replaced.
        if (effect.type == -5 || effect.type == -4)
            ++sideChainTargets;
    }
    // The count from the loop serves only when the plan gives a negative number; 0 is taken as a
    // real count of no buffers.
    constant->numSideChainBuffers = plan.sideChainBuffers < 0 ? sideChainTargets
                                                              : static_cast<uint32_t>(plan.sideChainBuffers);
    MixerWriterNames(constant->pluginEffectNameBuffer, constant->pluginEffectNameBufferSize, pluginNames, allocator);

    constant->snapshotCount = S;
    SnapshotConstant* snapshots = MixerWriterArray(constant->snapshots, S, allocator);
    KorvaGUID* snapshotGUIDs = MixerWriterArray(constant->snapshotGUIDs, S, allocator);
    std::vector<std::string> snapshotNames;
    for (uint32_t s = 0; s < S && snapshots != nullptr && snapshotGUIDs != nullptr; ++s)
    {
        const MixerSnapshotDescription& snapshot = plan.snapshots[s];
        SnapshotConstant& out = snapshots[s];
        out.nameHash = talvine::crc32::calculate(snapshot.name.c_str());
        // Each snapshot holds a value for every parameter, in the shared numbering, not just for
        // those it changes.
        out.valueCount = P;
        if (float* values = MixerWriterArray(out.values, P, allocator))
        {
            for (uint32_t g = 0; g < G; ++g)
            {
                // With 3 groups and volumes {-6, -3}, slots 0 and 2 get -6 and -3, and slot 4 gets
                // 0 dB. Pitch has no field in the plan's snapshots and is set to 1.
                values[MixerVolumeParameter(g)] = g < snapshot.groupVolumes.size() ? snapshot.groupVolumes[g] : 0.0f;
                values[MixerPitchParameter(g)] = 1.0f;
            }
            for (uint32_t e = 0; e < E; ++e)
            {
                const MixerEffectDescription& effect = plan.effects[e];
                // Without a wet level the function gives kNoIndex, which is no place in the array,
                // so the test must come before the write.
                if (effect.hasWetLevel)
                    values[MixerEffectWetParameter(plan, e)] =
                        e < snapshot.effectWetLevels.size() ? snapshot.effectWetLevels[e] : effect.wetLevel;
                for (uint32_t j = 0; j < effect.parameters.size(); ++j)
                {
                    // Decided value by value: a snapshot with 1 entry for an effect of 3
                    // parameters supplies the first, and the effect's own values fill the other
                    // two. Surplus entries are not read, as the loop runs over the effect's
                    // parameters.
                    const bool own = e < snapshot.effectParameters.size() && j < snapshot.effectParameters[e].size();
                    values[MixerEffectParameter(plan, e, j)] =
                        own ? snapshot.effectParameters[e][j] : effect.parameters[j];
                }
            }
        }
        out.transitionCount = static_cast<uint32_t>(snapshot.transitions.size());
        out.storedTransitionIndexCount = out.transitionCount;
        uint32_t* types = MixerWriterArray(out.transitionTypes, snapshot.transitions.size(), allocator);
        uint32_t* indices = MixerWriterArray(out.transitionIndices, snapshot.transitions.size(), allocator);
        // Each pair is split over two parallel arrays, so entry k of both belongs together.
        for (uint32_t k = 0; k < out.transitionCount && types != nullptr && indices != nullptr; ++k)
        {
            indices[k] = snapshot.transitions[k].first;
            types[k] = snapshot.transitions[k].second;
        }
        snapshotGUIDs[s] = MixerObjectGUID(plan.name, snapshot.name, s);
        snapshotNames.push_back(snapshot.name);
    }
    MixerWriterNames(constant->snapshotNameBuffer, constant->snapshotNameBufferSize, snapshotNames, allocator);

    constant->numExposedParameters = static_cast<uint32_t>(plan.exposed.size());
    uint32_t* exposedNames = MixerWriterArray(constant->exposedParameterNames, plan.exposed.size(), allocator);
    uint32_t* exposedIndices = MixerWriterArray(constant->exposedParameterIndices, plan.exposed.size(), allocator);
    for (uint32_t x = 0; x < constant->numExposedParameters && exposedNames != nullptr && exposedIndices != nullptr;
         ++x)
    {
        // The name is kept as a hash only. The number is a mixer parameter, so exposing the volume
        // of group 3 means 6.
        exposedNames[x] = talvine::crc32::calculate(plan.exposed[x].first.c_str());
        exposedIndices[x] = plan.exposed[x].second;
    }
    return constant;
}

bool MakeMixer(const MixerDescription& plan, const std::function<Object*(int classID)>& produce, BuiltMixer& out)
{
    // Results of an earlier call are dropped first; after a failure the struct holds what this
    // call had produced up to then.
    out = BuiltMixer();
    out.mixer = static_cast<AudioMixer*>(produce(ClassID(AudioMixer)));
    if (out.mixer == nullptr)
        return false;
    out.mixer->SetName(plan.name.c_str());
    for (uint32_t g = 0; g < plan.groups.size(); ++g)
    {
        AudioMixerGroup* group = static_cast<AudioMixerGroup*>(produce(ClassID(AudioMixerGroup)));
        if (group == nullptr)
            return false;
        group->SetName(plan.groups[g].name.c_str());
        group->SetAudioMixer(out.mixer);
        group->SetGroupID(MixerObjectGUID(plan.name, plan.groups[g].name, g));
        out.groups.push_back(group);
    }
    // A second pass over the groups, because a child may stand before its parent in the plan. A
    // parent index outside the list adds no link.
    for (uint32_t g = 0; g < plan.groups.size(); ++g)
        if (plan.groups[g].parent >= 0 && static_cast<size_t>(plan.groups[g].parent) < out.groups.size())
            out.groups[plan.groups[g].parent]->GetChildren().push_back(PPtr<AudioMixerGroup>(out.groups[g]));
    for (uint32_t s = 0; s < plan.snapshots.size(); ++s)
    {
        AudioMixerSnapshot* snapshot = static_cast<AudioMixerSnapshot*>(produce(ClassID(AudioMixerSnapshot)));
        if (snapshot == nullptr)
            return false;
        snapshot->SetName(plan.snapshots[s].name.c_str());
        snapshot->SetAudioMixer(out.mixer);
        snapshot->SetSnapshotID(MixerObjectGUID(plan.name, plan.snapshots[s].name, s));
        out.snapshots.push_back(snapshot);
        out.mixer->GetSnapshots().push_back(PPtr<AudioMixerSnapshot>(snapshot));
    }
    // The first group in the plan becomes the master and the first snapshot the start, so the
    // order of both lists carries meaning.
    if (!out.groups.empty())
        out.mixer->SetMasterGroup(out.groups.front());
    if (!out.snapshots.empty())
        out.mixer->SetStartSnapshot(out.snapshots.front());
    out.mixer->SetSuspendThreshold(plan.suspendThreshold);
    out.mixer->SetEnableSuspend(plan.enableSuspend);
    // The constant comes from the mixer's own allocator, the mixer being the object that is handed
    // the pointer.
    audio::mixer::AudioMixerConstant* constant = BuildMixerConstantFromDescription(plan, out.mixer->GetAllocator());
    if (constant == nullptr)
        return false;
    out.mixer->SetMixerConstant(constant);
    return true;
}
