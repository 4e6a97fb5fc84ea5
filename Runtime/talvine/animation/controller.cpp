/*
 * Allocates and frees the run-time storage of a controller, and checks a controller constant
 * against the number of clips it may refer to. The memory object holds parameter values, layer
 * weights, state machine memory and two blend results per layer; the workspace holds buffers for
 * blending clips and layers. The create functions follow the constant's layer and machine pointers
 * directly, so IsValidControllerConstant has to accept the constant before they run. The matching
 * destroy functions read their counts from the object itself, not from the controller, and need
 * the allocator that created it.
 */
#include "Runtime/talvine/animation/controller.h"

#include "Runtime/Serialize/TransferFunctions/TransferNameConversions.h"

namespace talvine
{
namespace animation
{
namespace controller_detail
{
// The null test lets one teardown path serve optional storage, such as poses for an avatar that is
// not humanoid. It releases one block, so anything the elements point to must be destroyed first.
template<class T>
inline void FreeArray(T* array, memory::Allocator& alloc)
{
    if (array != nullptr)
        alloc.Deallocate(array);
}

// The same for storage held through an OffsetPtr. The pointer is taken as const and is not
// cleared, so the caller must drop or overwrite it afterwards.
template<class T>
inline void FreeRecord(const OffsetPtr<T>& pointer, memory::Allocator& alloc)
{
    if (!pointer.IsNull())
        alloc.Deallocate(pointer.Get());
}

// The mask, motion and pose are allocated only when their flag is set; otherwise the field keeps
// what it held, so the state must be freshly constructed. Controller memory asks for a mask per
// layer, while the workspace's single layer state goes without one.
void CreateLayerResult(BlendingState<false>& state, const ValueArrayConstant* animatedValues, bool mask, bool humanoid,
    bool needsMotion, memory::Allocator& alloc)
{
    state.m_DynamicValuesBlending = CreateValueArray(animatedValues, alloc);
    if (mask)
        state.m_DynamicValuesBlendingMask = CreateValueArrayMask(animatedValues, alloc);
    if (needsMotion)
        state.m_MotionBlending = alloc.Construct<MotionOutput>(16);
    if (humanoid)
        state.m_HumanPoseBlending = alloc.Construct<human::HumanPose>(16);
}

// Takes no flags: the optional motion and pose records are recognised by their pointers, so it
// serves states created with any combination of flags.
void DestroyLayerResult(BlendingState<false>& state, memory::Allocator& alloc)
{
    DestroyValueArray(state.m_DynamicValuesBlending.Get(), alloc);
    DestroyValueArrayMask(state.m_DynamicValuesBlendingMask.Get(), alloc);
    FreeRecord(state.m_MotionBlending, alloc);
    FreeRecord(state.m_HumanPoseBlending, alloc);
    // Overwriting the whole state drops the pointers to the blocks just freed.
    state = BlendingState<false>();
}

// The number of leaves of a tree.
uint32_t LeafCount(const BlendTreeConstant& tree)
{
    uint32_t count = 0;
    // A node whose clip ID is 0xFFFFFFFF carries no clip and is not counted: a root with that ID
    // over three clip nodes gives 3.
    for (uint32_t n = 0; n < tree.m_NodeCount; ++n)
        count += tree.m_NodeArray[n]->m_ClipID != 0xFFFFFFFFu ? 1u : 0u;
    return count;
}
} // namespace controller_detail

void ControllerConstant::InitializeClass()
{
    // Both pairs are plain strings that the compiler can't check against the fields, so renaming
    // the class, m_LayerCount or m_LayerArray means updating them here as well.
    RegisterAllowNameConversion("ControllerConstant", "m_HumanLayerCount", "m_LayerCount");
    RegisterAllowNameConversion("ControllerConstant", "m_HumanLayerArray", "m_LayerArray");
}

// Allocates the arrays but not the records their slots point to; CreateControllerWorkspace fills
// those in. A null motion or pose array means that kind of output is not wanted.
BlendingState<true>* CreateBlendingState(uint32_t size, bool humanoid, bool needsMotion, memory::Allocator& alloc)
{
    BlendingState<true>* state = alloc.Construct<BlendingState<true>>();
    if (state == nullptr)
        return nullptr;
    state->m_DynamicValuesBlendingArray = alloc.ConstructArray<ValueArray*>(size);
    state->m_MotionBlendingArray = needsMotion ? alloc.ConstructArray<MotionOutput*>(size) : nullptr;
    state->m_HumanPoseBlendingArray = humanoid ? alloc.ConstructArray<human::HumanPose*>(size) : nullptr;
    state->m_BlendFactorArray = alloc.ConstructArray<float>(size);
    // Value slots and blend factors are required, so losing either array sets the size to 0 and
    // loops over m_Size do nothing. The motion and pose arrays don't count here because null is
    // legal for them, which is why each use tests them separately.
    state->m_Size = state->m_DynamicValuesBlendingArray != nullptr && state->m_BlendFactorArray != nullptr ? size : 0;
    return state;
}

void DestroyBlendingState(BlendingState<true>* state, memory::Allocator& alloc)
{
    if (state == nullptr)
        return;
    // The slots' records go first, since the arrays freed below hold the only pointers this
    // function has to them.
    for (uint32_t i = 0; i < state->m_Size; ++i)
    {
        DestroyValueArray(state->m_DynamicValuesBlendingArray[i], alloc);
        if (state->m_MotionBlendingArray != nullptr)
            controller_detail::FreeArray(state->m_MotionBlendingArray[i], alloc);
        if (state->m_HumanPoseBlendingArray != nullptr)
            controller_detail::FreeArray(state->m_HumanPoseBlendingArray[i], alloc);
    }
    controller_detail::FreeArray(state->m_DynamicValuesBlendingArray, alloc);
    controller_detail::FreeArray(state->m_MotionBlendingArray, alloc);
    controller_detail::FreeArray(state->m_HumanPoseBlendingArray, alloc);
    controller_detail::FreeArray(state->m_BlendFactorArray, alloc);
    alloc.Deallocate(state);
}

ControllerMemory* CreateControllerMemory(const ControllerConstant* controller, const AvatarConstant* avatar,
    const AnimationSet*, const ValueArrayConstant* animatedValues, bool needsMotion, memory::Allocator& alloc)
{
    ControllerMemory* memory = alloc.Construct<ControllerMemory>();
    if (memory == nullptr)
        return nullptr;
    const bool humanoid = IsHumanAvatar(avatar);
    // The counts are copied so that DestroyControllerMemory can walk the arrays without the
    // controller.
    memory->m_StateMachineCount = controller->m_StateMachineCount;
    memory->m_LayerCount = controller->m_LayerCount;
    memory->m_StateMachineMemory
        = alloc.ConstructArray<OffsetPtr<statemachine::StateMachineMemory>>(controller->m_StateMachineCount);
    memory->m_InteruptedTransitionsBlendingStateArray = alloc.ConstructArray<BlendingState<false>>(controller->m_LayerCount);
    memory->m_BlendingStateArray = alloc.ConstructArray<BlendingState<false>>(controller->m_LayerCount);
    memory->m_LayerWeights = alloc.ConstructArray<float>(controller->m_LayerCount);

    // Parameter values follow the controller's own m_Values layout, whereas the layer results
    // below follow animatedValues; the two layouts are not interchangeable.
    ValueArray* values = CreateValueArray(controller->m_Values.Get(), alloc);
    if (values != nullptr && !controller->m_DefaultValues.IsNull())
        ValueArrayCopy(controller->m_DefaultValues.Get(), values);
    memory->m_Values = values;

    // Each layer starts at its default weight and gets two separate results of the same shape, one
    // for the current blend and one for interrupted transitions.
    for (uint32_t l = 0; l < controller->m_LayerCount; ++l)
    {
        memory->m_LayerWeights[l] = controller->m_LayerArray[l]->m_DefaultWeight;
        controller_detail::CreateLayerResult(memory->m_InteruptedTransitionsBlendingStateArray[l], animatedValues, true,
            humanoid, needsMotion, alloc);
        controller_detail::CreateLayerResult(memory->m_BlendingStateArray[l], animatedValues, true, humanoid, needsMotion,
            alloc);
    }
    for (uint32_t s = 0; s < controller->m_StateMachineCount; ++s)
        memory->m_StateMachineMemory[s] = statemachine::CreateStateMachineMemory(controller->m_StateMachineArray[s].Get(), alloc);
    return memory;
}

// Accepts null. Per-machine and per-layer contents are destroyed before the arrays that hold them,
// and the object that holds the counts goes last.
void DestroyControllerMemory(ControllerMemory* memory, memory::Allocator& alloc)
{
    if (memory == nullptr)
        return;
    for (uint32_t s = 0; s < memory->m_StateMachineCount && !memory->m_StateMachineMemory.IsNull(); ++s)
        statemachine::DestroyStateMachineMemory(memory->m_StateMachineMemory[s].Get(), alloc);
    for (uint32_t l = 0; l < memory->m_LayerCount; ++l)
    {
        if (!memory->m_InteruptedTransitionsBlendingStateArray.IsNull())
            controller_detail::DestroyLayerResult(memory->m_InteruptedTransitionsBlendingStateArray[l], alloc);
        if (!memory->m_BlendingStateArray.IsNull())
            controller_detail::DestroyLayerResult(memory->m_BlendingStateArray[l], alloc);
    }
    DestroyValueArray(memory->m_Values.Get(), alloc);
    controller_detail::FreeRecord(memory->m_StateMachineMemory, alloc);
    controller_detail::FreeRecord(memory->m_InteruptedTransitionsBlendingStateArray, alloc);
    controller_detail::FreeRecord(memory->m_BlendingStateArray, alloc);
    controller_detail::FreeRecord(memory->m_LayerWeights, alloc);
    alloc.Deallocate(memory);
}

ControllerWorkspace* CreateControllerWorkspace(const ControllerConstant* controller, const AvatarConstant* avatar,
    const AnimationSet* set, const ValueArrayConstant* animatedValues, bool needsMotion, memory::Allocator& alloc)
{
    ControllerWorkspace* workspace = alloc.Construct<ControllerWorkspace>();
    if (workspace == nullptr)
        return nullptr;
    const bool humanoid = IsHumanAvatar(avatar);
    const uint32_t machines = controller->m_StateMachineCount;
    // The animation set's largest blend count sizes the clip slots as well as every machine's
    // output and workspace.
    const uint32_t blendCount = set->m_MaxBlendCount;
    workspace->m_StateMachineWorkspaceArray = alloc.ConstructArray<statemachine::StateMachineWorkspace*>(machines);
    workspace->m_StateMachineOutputArray = alloc.ConstructArray<statemachine::StateMachineOutput*>(machines);
    workspace->m_StateMachineCount = machines;
    // One timing weight buffer serves all machines, so it takes the largest motion set count, not
    // the sum: machines with 1, 3 and 2 sets need 3 weights.
    uint32_t motionSets = 0;
    for (uint32_t s = 0; s < machines; ++s)
    {
        const statemachine::StateMachineConstant* machine = controller->m_StateMachineArray[s].Get();
        workspace->m_StateMachineOutputArray[s] = statemachine::CreateStateMachineOutput(machine, blendCount, alloc);
        workspace->m_StateMachineWorkspaceArray[s] = statemachine::CreateStateMachineWorkspace(machine, blendCount, alloc);
        motionSets = machine->m_MotionSetCount > motionSets ? machine->m_MotionSetCount : motionSets;
    }
    workspace->m_MotionSetTimingWeights = alloc.ConstructArray<float>(motionSets);
    workspace->m_MotionSetCount = workspace->m_MotionSetTimingWeights != nullptr ? motionSets : 0u;

    workspace->m_BlendingClipState = CreateBlendingState(blendCount, humanoid, needsMotion, alloc);
    BlendingState<true>& clips = *workspace->m_BlendingClipState;
    // Gives each clip slot its own value array, plus a motion and a pose record where the
    // corresponding array exists. DestroyBlendingState frees them slot by slot.
    for (uint32_t i = 0; i < clips.m_Size; ++i)
    {
        clips.m_DynamicValuesBlendingArray[i] = CreateValueArray(animatedValues, alloc);
        if (clips.m_MotionBlendingArray != nullptr)
            clips.m_MotionBlendingArray[i] = alloc.Construct<MotionOutput>(16);
        if (clips.m_HumanPoseBlendingArray != nullptr)
            clips.m_HumanPoseBlendingArray[i] = alloc.Construct<human::HumanPose>(16);
    }
    controller_detail::CreateLayerResult(workspace->m_LayerBlendingState, animatedValues, false, humanoid, needsMotion,
        alloc);
    workspace->m_StartValues = CreateValueArray(animatedValues, alloc);
    workspace->m_StopValues = CreateValueArray(animatedValues, alloc);
    // Leaves room for every layer to play the largest blend at once: 3 layers with a blend count
    // of 8 need 24 records.
    const uint32_t clipRecords = controller->m_LayerCount * blendCount;
    workspace->m_BlendingClipArray = alloc.ConstructArray<BlendingClip>(clipRecords);
    workspace->m_BlendingClipCapacity = workspace->m_BlendingClipArray != nullptr ? clipRecords : 0;
    workspace->m_ClipValueMask = CreateValueArrayMask(animatedValues, alloc);
    workspace->m_LayerValueMask = CreateValueArrayMask(animatedValues, alloc);
    workspace->m_UnwrittenValueMask = CreateValueArrayMask(animatedValues, alloc);
    // One flag per bool or trigger slot of the parameters.
    uint32_t boolSlots = 0;
    const ValueArrayConstant* parameters = controller->m_Values.Get();
    // Only bool and trigger parameters are counted, so a flag index is a slot among those and not
    // a parameter index: two floats, a bool and a trigger give 2 flags. A null parameter layout
    // gives none.
    for (uint32_t i = 0; parameters != nullptr && i < parameters->m_Count; ++i)
    {
        const uint32_t type = parameters->m_ValueArray[i].m_Type;
        boolSlots += type == kBoolType || type == kTriggerType ? 1u : 0u;
    }
    workspace->m_TriggerResetFlags = alloc.ConstructArray<bool>(boolSlots, 1);
    workspace->m_TriggerResetFlagCount = workspace->m_TriggerResetFlags != nullptr ? boolSlots : 0;
    return workspace;
}

// Undoes CreateControllerWorkspace, and accepts null. Each machine's output and workspace are
// destroyed before the pointer arrays that lead to them.
void DestroyControllerWorkspace(ControllerWorkspace* workspace, memory::Allocator& alloc)
{
    if (workspace == nullptr)
        return;
    for (uint32_t s = 0; s < workspace->m_StateMachineCount; ++s)
    {
        statemachine::DestroyStateMachineOutput(workspace->m_StateMachineOutputArray[s], alloc);
        statemachine::DestroyStateMachineWorkspace(workspace->m_StateMachineWorkspaceArray[s], alloc);
    }
    controller_detail::FreeArray(workspace->m_StateMachineOutputArray, alloc);
    controller_detail::FreeArray(workspace->m_StateMachineWorkspaceArray, alloc);
    controller_detail::FreeArray(workspace->m_MotionSetTimingWeights, alloc);
    DestroyBlendingState(workspace->m_BlendingClipState, alloc);
    controller_detail::DestroyLayerResult(workspace->m_LayerBlendingState, alloc);
    DestroyValueArray(workspace->m_StartValues, alloc);
    DestroyValueArray(workspace->m_StopValues, alloc);
    controller_detail::FreeArray(workspace->m_BlendingClipArray, alloc);
    DestroyValueArrayMask(workspace->m_ClipValueMask, alloc);
    DestroyValueArrayMask(workspace->m_LayerValueMask, alloc);
    DestroyValueArrayMask(workspace->m_UnwrittenValueMask, alloc);
    controller_detail::FreeArray(workspace->m_TriggerResetFlags, alloc);
    alloc.Deallocate(workspace);
}

// Checks run from the outside in, so that each one reads only what earlier ones have accepted. The
// first failure rejects the whole controller.
bool IsValidControllerConstant(const ControllerConstant& controller, uint32_t clipCount)
{
    if (controller.m_Values.IsNull() || controller.m_DefaultValues.IsNull())
        return false;
    // A null array is acceptable only when its count is 0.
    if ((controller.m_LayerCount != 0 && controller.m_LayerArray.IsNull())
        || (controller.m_StateMachineCount != 0 && controller.m_StateMachineArray.IsNull()))
        return false;
    // A machine has a motion set for each layer that plays it (its own and the layers synced to it): more than the
    // layers is corrupted, and a count read from a file would size the workspace.
    const uint32_t maxMotionSets = controller.m_LayerCount > 1 ? controller.m_LayerCount : 1u;
    // The order within the condition matters: the null test guards the count, and the count is
    // bounded before the machine's own validation runs. With 3 layers a machine may have up to 3
    // motion sets; with no layers the limit is still 1.
    for (uint32_t s = 0; s < controller.m_StateMachineCount; ++s)
        if (controller.m_StateMachineArray[s].IsNull()
            || controller.m_StateMachineArray[s]->m_MotionSetCount > maxMotionSets
            || !statemachine::IsValidStateMachineConstant(*controller.m_StateMachineArray[s]))
            return false;
    for (uint32_t l = 0; l < controller.m_LayerCount; ++l)
    {
        if (controller.m_LayerArray[l].IsNull())
            return false;
        const LayerConstant& layer = *controller.m_LayerArray[l];
        // 0xFFFFFFFF marks a layer without a state machine, so its motion set index is not
        // checked.
        if (layer.m_StateMachineIndex == 0xFFFFFFFFu)
            continue;
        // The machine index is tested first because the motion set test uses it to index the
        // machine array.
        if (layer.m_StateMachineIndex >= controller.m_StateMachineCount
            || layer.m_StateMachineMotionSetIndex
                >= controller.m_StateMachineArray[layer.m_StateMachineIndex]->m_MotionSetCount)
            return false;
    }
    // Every leaf of every state lands on a clip slot.
    for (uint32_t s = 0; s < controller.m_StateMachineCount; ++s)
    {
        const statemachine::StateMachineConstant& machine = *controller.m_StateMachineArray[s];
        for (uint32_t k = 0; k < machine.m_StateConstantCount; ++k)
        {
            const statemachine::StateConstant& state = *machine.m_StateConstantArray[k];
            for (uint32_t m = 0; m < state.m_MotionSetCount; ++m)
            {
                const statemachine::LeafInfoConstant& leaves = state.m_LeafInfoArray[m];
                const int32_t tree = state.m_BlendTreeConstantIndexArray[m];
                // A negative tree index means the motion set has no blend tree, which leaves only
                // the ID count to decide.
                const uint32_t treeLeaves
                    = tree >= 0 ? controller_detail::LeafCount(*state.m_BlendTreeConstantArray[tree]) : 0u;
                // Takes the larger of the tree's leaves and the stored ID count, so the range
                // covers both. With offset 5, 3 leaves and 2 IDs the range ends at 8, which passes
                // for 8 clips and fails for 7.
                const uint64_t count = treeLeaves > leaves.m_IDCount ? treeLeaves : leaves.m_IDCount;
                // The sum is made in 64 bits because in 32 bits an offset of 0xFFFFFFFF plus 2
                // would wrap to 1 and pass. With no leaves and no IDs the offset is ignored.
                if (count != 0 && uint64_t(leaves.m_IndexOffset) + count > clipCount)
                    return false;
            }
        }
    }
    return true;
}
} // namespace animation
} // namespace talvine
