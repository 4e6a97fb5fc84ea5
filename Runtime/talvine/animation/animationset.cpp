/*
 * Builds and frees what a controller needs to play its clips: a set holding one slot per clip, and
 * the memory and output used to sample those clips for an animated object. CreateAnimationSet runs
 * first and only sizes the tables from the controller. The binding code must fill the clip slots
 * before CreateAnimationSetMemory reads them, because a slot without a clip gets no clip memory.
 * Both destroy functions accept null and need the allocator that made the object.
 */
#include "Runtime/talvine/animation/animationset.h"

#include "Runtime/talvine/animation/blendtree.h"
#include "Runtime/talvine/animation/clipmuscle.h"
#include "Runtime/talvine/animation/controller.h"

namespace talvine
{
namespace animation
{
namespace animationset_detail
{
template<class T>
inline void FreeArray(T* array, memory::Allocator& alloc)
{
    if (array != nullptr)
        alloc.Deallocate(array);
}

// The largest number of leaves any tree of the controller can weight at once.
uint32_t LargestBlendCount(const ControllerConstant* controller)
{
    uint32_t largest = 0;
    for (uint32_t l = 0; l < controller->m_LayerCount; ++l)
    {
        const uint32_t index = controller->m_LayerArray[l]->m_StateMachineIndex;
        // A layer whose index lies outside the machine array has no trees to measure and adds
        // nothing.
        if (index >= controller->m_StateMachineCount)
            continue;
        const statemachine::StateMachineConstant& machine = *controller->m_StateMachineArray[index];
        for (uint32_t s = 0; s < machine.m_StateConstantCount; ++s)
        {
            const statemachine::StateConstant& state = *machine.m_StateConstantArray[s];
            for (uint32_t t = 0; t < state.m_BlendTreeCount; ++t)
            {
                // The result is the largest single tree, not a sum: trees of 3, 5 and 4 leaves
                // give 5.
                const uint32_t count = GetMaxBlendCount(*state.m_BlendTreeConstantArray[t]);
                largest = count > largest ? count : largest;
            }
        }
    }
    return largest;
}
} // namespace animationset_detail

AnimationSet* CreateAnimationSet(const ControllerConstant* controller, uint32_t clipCount, memory::Allocator& alloc)
{
    AnimationSet* set = alloc.Construct<AnimationSet>();
    if (set == nullptr)
        return nullptr;
    set->m_LayerCount = controller->m_LayerCount;
    set->m_ClipArray = alloc.ConstructArray<AnimationSet::Clip>(clipCount);
    // The count follows the array, so it is 0 after a failed allocation and loops over the slots
    // need no null check.
    set->m_ClipCount = set->m_ClipArray != nullptr ? clipCount : 0;
    const uint32_t parameters = controller->m_Values.IsNull() ? 0 : controller->m_Values->m_Count;
    set->m_ValueIndexArray = alloc.ConstructArray<int32_t>(parameters);
    set->m_ValueIndexCount = set->m_ValueIndexArray != nullptr ? parameters : 0;
    for (uint32_t i = 0; i < set->m_ValueIndexCount; ++i)
        set->m_ValueIndexArray[i] = -1;
    set->m_LayerMaskArray = alloc.ConstructArray<ValueArrayMask*>(controller->m_LayerCount);
    // One leaf for each state of a transition at least.
    const uint32_t largest = animationset_detail::LargestBlendCount(controller);
    // Both states of a transition can be weighted together, hence the doubling: a largest tree of
    // 5 leaves gives 10.
    set->m_MaxBlendCount = largest == 0 ? 2 : 2 * largest;
    return set;
}

void DestroyAnimationSet(AnimationSet* set, memory::Allocator& alloc)
{
    if (set == nullptr)
        return;
    using animationset_detail::FreeArray;
    // m_LayerCount keeps the controller's value even when the mask array could not be allocated,
    // so this loop needs the null check that the clip loop does without.
    if (set->m_LayerMaskArray != nullptr)
        for (uint32_t l = 0; l < set->m_LayerCount; ++l)
            DestroyValueArrayMask(set->m_LayerMaskArray[l], alloc);
    for (uint32_t c = 0; c < set->m_ClipCount; ++c)
    {
        // The index arrays hang on the slots, so they go before the slot array. The clip constant
        // and the integer remap are only pointed to and are not freed.
        ClipBindings& b = set->m_ClipArray[c].m_Bindings;
        FreeArray(b.m_PositionIndex, alloc);
        FreeArray(b.m_QuaternionIndex, alloc);
        FreeArray(b.m_ScaleIndex, alloc);
        FreeArray(b.m_FloatIndex, alloc);
        FreeArray(b.m_IntIndex, alloc);
    }
    FreeArray(set->m_ClipArray, alloc);
    FreeArray(set->m_ValueIndexArray, alloc);
    FreeArray(set->m_LayerMaskArray, alloc);
    DestroyValueArrayConstant(set->m_DynamicValuesConstant, alloc);
    alloc.Deallocate(set);
}

AnimationSetMemory* CreateAnimationSetMemory(const AnimationSet* set, bool usedCurvesOnly, memory::Allocator& alloc)
{
    AnimationSetMemory* memory = alloc.Construct<AnimationSetMemory>();
    if (memory == nullptr)
        return nullptr;
    memory->m_ClipMemoryArray = alloc.ConstructArray<ClipMemory*>(set->m_ClipCount);
    memory->m_ClipCount = memory->m_ClipMemoryArray != nullptr ? set->m_ClipCount : 0;
    uint32_t largest = 0;
    for (uint32_t c = 0; c < memory->m_ClipCount; ++c)
    {
        const AnimationSet::Clip& slot = set->m_ClipArray[c];
        if (slot.m_ClipConstant == nullptr || slot.m_ClipConstant->m_Clip.IsNull())
            continue;
        const Clip& clip = *slot.m_ClipConstant->m_Clip;
        // Sampling always writes the streamed and dense curves: ask for at least those.
        const uint32_t sampled = clip.m_StreamedClip.curveCount + clip.m_DenseClip.m_CurveCount;
        uint32_t count = GetClipCurveCount(clip);
        // With 10 streamed and 5 dense curves, 8 used curves still give 15, while 20 used curves
        // give 20.
        if (usedCurvesOnly)
            count = slot.m_TotalUsedCurveCount > sampled ? slot.m_TotalUsedCurveCount : sampled;
        memory->m_ClipMemoryArray[c] = CreateClipMemory(&clip, int32_t(count), alloc);
        largest = count > largest ? count : largest;
    }
    // One output serves all the clips, so it takes the largest count: clips needing 15 and 20
    // curves give an output for 20.
    memory->m_ClipOutput = CreateClipOutput(int32_t(largest), alloc);
    return memory;
}

void DestroyAnimationSetMemory(AnimationSetMemory* memory, memory::Allocator& alloc)
{
    if (memory == nullptr)
        return;
    for (uint32_t c = 0; c < memory->m_ClipCount; ++c)
        DestroyClipMemory(memory->m_ClipMemoryArray[c], alloc);
    animationset_detail::FreeArray(memory->m_ClipMemoryArray, alloc);
    DestroyClipOutput(memory->m_ClipOutput, alloc);
    alloc.Deallocate(memory);
}
} // namespace animation
} // namespace talvine
