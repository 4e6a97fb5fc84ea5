/*
 * Creates, frees and checks the compiled mixer description, and reads names out of its packed
 * buffers. ValidateAudioMixerConstant is the gate between loading and running: the mixer runtime
 * indexes groups, effects, snapshots and parameters with the stored numbers, mostly without
 * further tests. Its checks build on each other, so counts and null arrays come first, then the
 * parents, then the indices that need those arrays. Destruction needs the same allocator that
 * supplied the arrays.
 */
#include "Runtime/Audio/mixer/audiomixerconstant.h"

#include <cmath>
#include <cstring>

#include "Runtime/Utilities/TextUtilities.h"

namespace audio
{
namespace mixer
{
AudioMixerConstant* CreateAudioMixerConstant(talvine::memory::Allocator& allocator)
{
    return allocator.Construct<AudioMixerConstant>();
}

namespace
{
// The reset leaves a null offset behind, so an array freed once is skipped if it comes by again.
template<class T>
void MixerConstantFree(talvine::OffsetPtr<T>& data, talvine::memory::Allocator& allocator)
{
    if (!data.IsNull())
        allocator.Deallocate(data.Get());
    data.Reset();
}
}

void DestroyAudioMixerConstant(AudioMixerConstant* constant, talvine::memory::Allocator& allocator)
{
    if (constant == nullptr)
        return;
    // The inner arrays go first: their offsets live inside the effect and snapshot elements, which
    // are themselves freed further down.
    if (EffectConstant* effects = constant->effects.Get())
        for (uint32_t i = 0; i < constant->effectCount; ++i)
            MixerConstantFree(effects[i].parameterIndices, allocator);
    if (SnapshotConstant* snapshots = constant->snapshots.Get())
        for (uint32_t i = 0; i < constant->snapshotCount; ++i)
        {
            MixerConstantFree(snapshots[i].values, allocator);
            MixerConstantFree(snapshots[i].transitionTypes, allocator);
            MixerConstantFree(snapshots[i].transitionIndices, allocator);
        }
    MixerConstantFree(constant->groups, allocator);
    MixerConstantFree(constant->groupGUIDs, allocator);
    MixerConstantFree(constant->effects, allocator);
    MixerConstantFree(constant->effectGUIDs, allocator);
    MixerConstantFree(constant->snapshots, allocator);
    MixerConstantFree(constant->snapshotGUIDs, allocator);
    MixerConstantFree(constant->groupNameBuffer, allocator);
    MixerConstantFree(constant->snapshotNameBuffer, allocator);
    MixerConstantFree(constant->pluginEffectNameBuffer, allocator);
    MixerConstantFree(constant->exposedParameterNames, allocator);
    MixerConstantFree(constant->exposedParameterIndices, allocator);
    constant->~AudioMixerConstant();
    allocator.Deallocate(constant);
}

// Walks the buffer name by name. With "ab", NUL, "c", NUL (size 5) and index 1, the first NUL is
// at 2, so the second name starts at 3 and is returned; index 2 would start at 5, which is the
// size, and gives null.
const char* GetNameFromBuffer(const char* buffer, uint32_t size, uint32_t index)
{
    if (buffer == nullptr)
        return nullptr;
    uint32_t start = 0;
    for (uint32_t n = 0;; ++n)
    {
        // The search is limited to the bytes left, so a last name without its NUL counts as
        // missing and nothing past the buffer is read.
        const void* end = start < size ? std::memchr(buffer + start, '\0', size - start) : nullptr;
        if (end == nullptr)
            return nullptr;
        if (n == index)
            return buffer + start;
        start = static_cast<uint32_t>(static_cast<const char*>(end) - buffer) + 1;
    }
}

// Stops at the first fault and leaves the reason in error; on success error is untouched. Later
// checks dereference arrays that earlier ones proved present, so keep the order when adding one.
bool ValidateAudioMixerConstant(const AudioMixerConstant& c, std::string& error)
{
    const uint32_t G = c.groupCount;
    const uint32_t E = c.effectCount;
    const uint32_t S = c.snapshotCount;
    // Arrays that share a count are walked with that one count, so a shorter partner would be read
    // past its end.
    if (!c.sharedCountsAgree)
    {
        error = "arrays that share a count were stored with different counts";
        return false;
    }
    if (G == 0 || c.groups.IsNull() || c.groupGUIDs.IsNull())
    {
        error = "it has no groups";
        return false;
    }
    if (S == 0 || c.snapshots.IsNull() || c.snapshotGUIDs.IsNull())
    {
        error = "it has no snapshots";
        return false;
    }
    if ((E != 0 && (c.effects.IsNull() || c.effectGUIDs.IsNull())) ||
        (c.numExposedParameters != 0 && (c.exposedParameterNames.IsNull() || c.exposedParameterIndices.IsNull())))
    {
        error = "an array is missing";
        return false;
    }
    const GroupConstant* groups = c.groups.Get();
    const SnapshotConstant* snapshots = c.snapshots.Get();
    // Snapshot 0 sets the parameter count for the whole mixer. Reading it is possible only because
    // the check above ensured at least one snapshot; the others must match it below.
    const uint32_t P = snapshots[0].valueCount;

    // Every parent first: the cycle walk below follows the parents of groups not yet looked at.
    for (uint32_t g = 0; g < G; ++g)
    {
        const int32_t parent = groups[g].parentConstantIndex;
        // Group 0 may have a negative parent, which makes it the root. Other groups need a parent
        // from 0 to G - 1.
        if ((g != 0 || parent >= 0) && (parent < 0 || static_cast<uint32_t>(parent) >= G))
        {
            error = Format("group %u has parent %d", g, parent).c_str();
            return false;
        }
    }
    for (uint32_t g = 0; g < G; ++g)
    {
        // Following the parents ends within G steps, else they form a cycle.
        int32_t walk = static_cast<int32_t>(g);
        // A chain without a cycle leaves through a negative parent after at most G steps. With G =
        // 2 and parents 1 to 0 to -1, group 1 takes two steps; if 0 and 1 name each other, walk is
        // still 0 or more after three steps and the cycle is reported.
        uint32_t steps = 0;
        while (walk >= 0 && steps <= G)
        {
            walk = groups[walk].parentConstantIndex;
            ++steps;
        }
        if (walk >= 0)
        {
            error = Format("the parents of group %u form a cycle", g).c_str();
            return false;
        }
        if (groups[g].volumeIndex >= P || groups[g].pitchIndex >= P)
        {
            error = Format("group %u names a parameter beyond %u", g, P).c_str();
            return false;
        }
    }

    for (uint32_t s = 0; s < S; ++s)
    {
        const SnapshotConstant& snapshot = snapshots[s];
        // A mixer without parameters may leave the values array null; otherwise each snapshot
        // needs a full set, because updates read P values from it.
        if (snapshot.valueCount != P || (P != 0 && snapshot.values.IsNull()))
        {
            error = Format("snapshot %u holds %u values, not %u", s, snapshot.valueCount, P).c_str();
            return false;
        }
        // Infinity also has to be kept out because the runtime uses minus infinity to mark a value
        // as not set.
        for (uint32_t i = 0; i < P; ++i)
            if (!std::isfinite(snapshot.values[i]))
            {
                error = Format("snapshot %u has a value that is not finite", s).c_str();
                return false;
            }
        // Types and indices are read in pairs under transitionCount, so both arrays must have
        // carried that many entries.
        if (snapshot.storedTransitionIndexCount != snapshot.transitionCount ||
            (snapshot.transitionCount != 0 && (snapshot.transitionTypes.IsNull() || snapshot.transitionIndices.IsNull())))
        {
            error = Format("snapshot %u has transition arrays of different counts", s).c_str();
            return false;
        }
        for (uint32_t k = 0; k < snapshot.transitionCount; ++k)
            if (snapshot.transitionIndices[k] >= P)
            {
                error = Format("snapshot %u names a parameter beyond %u", s, P).c_str();
                return false;
            }
    }

    uint32_t sideChainTargets = 0;
    const EffectConstant* effects = c.effects.Get();
    for (uint32_t e = 0; e < E; ++e)
    {
        const EffectConstant& effect = effects[e];
        if (effect.groupConstantIndex >= G)
        {
            error = Format("effect %u belongs to group %u", e, effect.groupConstantIndex).c_str();
            return false;
        }
        // kNoIndex is a legal answer for the optional links, so it is let through before the range
        // test.
        if ((effect.sendTargetEffectIndex != kNoIndex && effect.sendTargetEffectIndex >= E) ||
            (effect.prevEffectIndex != kNoIndex && effect.prevEffectIndex >= E))
        {
            error = Format("effect %u names an effect beyond %u", e, E).c_str();
            return false;
        }
        if (effect.wetMixLevelIndex != kNoIndex && effect.wetMixLevelIndex >= P)
        {
            error = Format("effect %u names a parameter beyond %u", e, P).c_str();
            return false;
        }
        if (effect.parameterCount != 0 && effect.parameterIndices.IsNull())
        {
            error = Format("effect %u has no parameter array", e).c_str();
            return false;
        }
        for (uint32_t j = 0; j < effect.parameterCount; ++j)
            if (effect.parameterIndices[j] >= P)
            {
                error = Format("effect %u names a parameter beyond %u", e, P).c_str();
                return false;
            }
        // Ducks and receives each claim a side-chain slice when the mixer is built. Plug-ins may
        // claim one too, but that depends on their registered definition and is not counted here.
        if (effect.type == -5 || effect.type == -4)
            ++sideChainTargets;
        // Plug-in types start at 1000 and the rest is the position in the name buffer: type 1002
        // needs a third name, index 2.
        if (effect.type >= 1000 &&
            GetNameFromBuffer(c.pluginEffectNameBuffer.Get(), c.pluginEffectNameBufferSize,
                              static_cast<uint32_t>(effect.type - 1000)) == nullptr)
        {
            error = Format("effect %u names a plug-in the name buffer does not hold", e).c_str();
            return false;
        }
    }
    if (c.numSideChainBuffers > E || sideChainTargets > c.numSideChainBuffers)
    {
        error = Format("%u side-chain buffers for %u effects, %u of them ducks and receives", c.numSideChainBuffers, E,
                       sideChainTargets).c_str();
        return false;
    }

    // Finding the last name proves the earlier ones, since the walk has to pass them all to reach
    // it.
    if (G != 0 && GetNameFromBuffer(c.groupNameBuffer.Get(), c.groupNameBufferSize, G - 1) == nullptr)
    {
        error = "the group name buffer is short of names";
        return false;
    }
    if (GetNameFromBuffer(c.snapshotNameBuffer.Get(), c.snapshotNameBufferSize, S - 1) == nullptr)
    {
        error = "the snapshot name buffer is short of names";
        return false;
    }
    // The index array was checked for null near the top whenever this count is not 0.
    for (uint32_t x = 0; x < c.numExposedParameters; ++x)
        if (c.exposedParameterIndices[x] >= P)
        {
            error = Format("exposed parameter %u names a parameter beyond %u", x, P).c_str();
            return false;
        }
    return true;
}
} // namespace mixer
} // namespace audio
