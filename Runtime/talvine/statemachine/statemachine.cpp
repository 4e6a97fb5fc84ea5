/*
 * Allocates and frees the run-time objects of a state machine, finds states and transitions in its
 * constant data, and checks that data for consistency. The constant supplies the sizes: its motion
 * set count and largest blend tree determine how big the memory, workspace and output are.
 * Creation and lookup follow the constant's pointers without testing them, so
 * IsValidStateMachineConstant has to succeed on the data first. Each object must be destroyed with
 * the allocator that created it, and the destroy functions take their element counts from the
 * object itself.
 */
#include "Runtime/talvine/statemachine/statemachine.h"

#include "Runtime/Animation/StateMachineBehaviourPlayer.h"
#include "Runtime/Serialize/TransferFunctions/TransferNameConversions.h"

namespace talvine
{
namespace statemachine
{
namespace statemachine_detail
{
template<class T>
inline void FreeArray(T* array, memory::Allocator& alloc)
{
    if (array != nullptr)
        alloc.Deallocate(array);
}

// The largest node count of any blend tree of any state.
uint32_t LargestNodeCount(const StateMachineConstant* constant)
{
    // A motion set's workspace is reused for whichever state is evaluated, so it must fit the
    // biggest tree: trees of 3, 7 and 5 nodes give 7. Without states or trees the result is 0.
    uint32_t largest = 0;
    for (uint32_t s = 0; s < constant->m_StateConstantCount; ++s)
    {
        const StateConstant& state = *constant->m_StateConstantArray[s];
        for (uint32_t t = 0; t < state.m_BlendTreeCount; ++t)
        {
            const uint32_t nodes = state.m_BlendTreeConstantArray[t]->m_NodeCount;
            largest = nodes > largest ? nodes : largest;
        }
    }
    return largest;
}

// Gives each array room for blendCount leaves while the count in use starts at 0. The arrays run
// in parallel, one position describing one leaf.
bool CreateLeaves(MotionSetLeaves& leaves, uint32_t blendCount, memory::Allocator& alloc)
{
    leaves.m_Count = 0;
    leaves.m_LeafIndexArray = alloc.ConstructArray<uint32_t>(blendCount);
    leaves.m_WeightArray = alloc.ConstructArray<float>(blendCount);
    leaves.m_TimeScaleArray = alloc.ConstructArray<float>(blendCount);
    leaves.m_MirrorArray = alloc.ConstructArray<bool>(blendCount, 1);
    leaves.m_CycleOffsetArray = alloc.ConstructArray<float>(blendCount);
    return true;
}

void DestroyLeaves(MotionSetLeaves& leaves, memory::Allocator& alloc)
{
    FreeArray(leaves.m_LeafIndexArray, alloc);
    FreeArray(leaves.m_WeightArray, alloc);
    FreeArray(leaves.m_TimeScaleArray, alloc);
    FreeArray(leaves.m_MirrorArray, alloc);
    FreeArray(leaves.m_CycleOffsetArray, alloc);
    // Replaces the freed pointers with those of a fresh value, so that they cannot be used or
    // freed again through this object.
    leaves = MotionSetLeaves();
}

void CreateEvaluatedState(EvaluatedState& state, uint32_t motionSetCount, uint32_t blendCount, memory::Allocator& alloc)
{
    state.m_Leaves = alloc.ConstructArray<MotionSetLeaves>(motionSetCount);
    // If the outer array could not be allocated, the state simply has no leaves;
    // DestroyEvaluatedState accepts that form.
    if (state.m_Leaves != nullptr)
        for (uint32_t i = 0; i < motionSetCount; ++i)
            CreateLeaves(state.m_Leaves[i], blendCount, alloc);
}

// The count must be the one used at creation, because the leaves array does not record its own
// length. Clearing the pointer at the end makes a second call return at once.
void DestroyEvaluatedState(EvaluatedState& state, uint32_t motionSetCount, memory::Allocator& alloc)
{
    if (state.m_Leaves == nullptr)
        return;
    // The inner arrays are reachable only through the outer one, so they are freed before it.
    for (uint32_t i = 0; i < motionSetCount; ++i)
        DestroyLeaves(state.m_Leaves[i], alloc);
    alloc.Deallocate(state.m_Leaves);
    state.m_Leaves = nullptr;
}

// An empty array passes whatever its pointer holds. Otherwise the array itself is tested before
// its elements are read. Only presence is checked here; what the elements point to is left to the
// caller.
template<class T>
bool PointersPresent(uint32_t count, const OffsetPtr<OffsetPtr<T>>& array)
{
    if (count == 0)
        return true;
    if (array.IsNull())
        return false;
    for (uint32_t i = 0; i < count; ++i)
        if (array[i].IsNull())
            return false;
    return true;
}

bool ConditionsPresent(uint32_t count, const OffsetPtr<OffsetPtr<ConditionConstant>>& conditions)
{
    return PointersPresent(count, conditions);
}

// Below 30000 a state, 30000 + n selector n, or -1.
bool DestinationInside(const StateMachineConstant& constant, uint32_t destination)
{
    // This marker is itself above the selector offset, so it has to be accepted before the range
    // tests or it would be taken for a huge selector number.
    if (destination == 0xFFFFFFFFu)
        return true;
    // With 4 states and 2 selectors, 3, 30000 and 30001 are accepted, while 4 and 30002 are
    // rejected. The subtraction below cannot wrap, since smaller numbers have returned here.
    if (destination < kSelectorStateEncoding)
        return destination < constant.m_StateConstantCount;
    return destination - kSelectorStateEncoding < constant.m_SelectorStateConstantCount;
}

bool TransitionsValid(const StateMachineConstant& constant, uint32_t count,
    const OffsetPtr<OffsetPtr<TransitionConstant>>& transitions)
{
    // Must come before the loop, which dereferences each transition.
    if (!PointersPresent(count, transitions))
        return false;
    for (uint32_t t = 0; t < count; ++t)
    {
        const TransitionConstant& transition = *transitions[t];
        if (!ConditionsPresent(transition.m_ConditionConstantCount, transition.m_ConditionConstantArray)
            || !DestinationInside(constant, transition.m_DestinationState))
            return false;
    }
    return true;
}
} // namespace statemachine_detail

void StateConstant::InitializeClass()
{
    // The conversion is keyed by strings, so the compiler will not notice if the type or the field
    // is renamed.
    RegisterAllowNameConversion("StateConstant", "m_ID", "m_PathID");
}

// The machine starts in the constant's default state. A failed weight array does not fail the
// call, so a non-null result may still lack it.
StateMachineMemory* CreateStateMachineMemory(const StateMachineConstant* constant, memory::Allocator& alloc)
{
    StateMachineMemory* memory = alloc.Construct<StateMachineMemory>();
    if (memory == nullptr)
        return nullptr;
    memory->m_MotionSetCount = constant->m_MotionSetCount;
    memory->m_MotionSetAutoWeightArray = alloc.ConstructArray<float>(constant->m_MotionSetCount);
    memory->m_CurrentStateIndex = constant->m_DefaultState;
    return memory;
}

void DestroyStateMachineMemory(StateMachineMemory* memory, memory::Allocator& alloc)
{
    if (memory == nullptr)
        return;
    // The array pointer is read from the memory block, so it has to be freed before the block.
    statemachine_detail::FreeArray(memory->m_MotionSetAutoWeightArray, alloc);
    alloc.Deallocate(memory);
}

// Builds one blend tree input, output and workspace per motion set. Null is returned only when the
// workspace itself cannot be allocated.
StateWorkspace* CreateStateWorkspace(uint32_t motionSetCount, uint32_t nodeCount, uint32_t blendCount,
    memory::Allocator& alloc)
{
    StateWorkspace* workspace = alloc.Construct<StateWorkspace>();
    if (workspace == nullptr)
        return nullptr;
    workspace->m_BlendTreeInputArray = alloc.ConstructArray<animation::BlendTreeInput*>(motionSetCount);
    workspace->m_BlendTreeOutputArray = alloc.ConstructArray<animation::BlendTreeOutput*>(motionSetCount);
    workspace->m_BlendTreeWorkspaceArray = alloc.ConstructArray<animation::BlendTreeWorkspace*>(motionSetCount);
    // Leaves before the count is stored, so DestroyStateWorkspace does not index arrays that are
    // missing; it still frees whichever of them were created.
    if (workspace->m_BlendTreeInputArray == nullptr || workspace->m_BlendTreeOutputArray == nullptr
        || workspace->m_BlendTreeWorkspaceArray == nullptr)
        return workspace;
    workspace->m_MotionSetCount = motionSetCount;
    for (uint32_t i = 0; i < motionSetCount; ++i)
    {
        workspace->m_BlendTreeInputArray[i] = animation::CreateBlendTreeInput(alloc);
        workspace->m_BlendTreeOutputArray[i] = animation::CreateBlendTreeOutput(blendCount, alloc);
        workspace->m_BlendTreeWorkspaceArray[i] = animation::CreateBlendTreeWorkspace(nodeCount, alloc);
    }
    return workspace;
}

// Works from the inside out: the objects per motion set, then the three pointer arrays, then the
// workspace that holds the pointers.
void DestroyStateWorkspace(StateWorkspace* workspace, memory::Allocator& alloc)
{
    if (workspace == nullptr)
        return;
    for (uint32_t i = 0; i < workspace->m_MotionSetCount; ++i)
    {
        animation::DestroyBlendTreeInput(workspace->m_BlendTreeInputArray[i], alloc);
        animation::DestroyBlendTreeOutput(workspace->m_BlendTreeOutputArray[i], alloc);
        animation::DestroyBlendTreeWorkspace(workspace->m_BlendTreeWorkspaceArray[i], alloc);
    }
    statemachine_detail::FreeArray(workspace->m_BlendTreeInputArray, alloc);
    statemachine_detail::FreeArray(workspace->m_BlendTreeOutputArray, alloc);
    statemachine_detail::FreeArray(workspace->m_BlendTreeWorkspaceArray, alloc);
    alloc.Deallocate(workspace);
}

// The node count is worked out from the constant, whereas the blend count comes from the caller.
// The state workspace may be null in a non-null result if its own allocation failed.
StateMachineWorkspace* CreateStateMachineWorkspace(const StateMachineConstant* constant, uint32_t maxBlendCount,
    memory::Allocator& alloc)
{
    StateMachineWorkspace* workspace = alloc.Construct<StateMachineWorkspace>();
    if (workspace == nullptr)
        return nullptr;
    workspace->m_StateWorkspace = CreateStateWorkspace(constant->m_MotionSetCount,
        statemachine_detail::LargestNodeCount(constant), maxBlendCount, alloc);
    return workspace;
}

void DestroyStateMachineWorkspace(StateMachineWorkspace* workspace, memory::Allocator& alloc)
{
    if (workspace == nullptr)
        return;
    DestroyStateWorkspace(workspace->m_StateWorkspace, alloc);
    alloc.Deallocate(workspace);
}

StateMachineOutput* CreateStateMachineOutput(const StateMachineConstant* constant, uint32_t maxBlendCount,
    memory::Allocator& alloc)
{
    StateMachineOutput* output = alloc.Construct<StateMachineOutput>();
    if (output == nullptr)
        return nullptr;
    // The count is stored in the output so that destroying it later does not need the constant.
    output->m_MotionSetCount = constant->m_MotionSetCount;
    // The current and the next state get separate leaf arrays, so filling one during a transition
    // does not overwrite the other.
    statemachine_detail::CreateEvaluatedState(output->m_CurrentState, output->m_MotionSetCount, maxBlendCount, alloc);
    statemachine_detail::CreateEvaluatedState(output->m_NextState, output->m_MotionSetCount, maxBlendCount, alloc);
    return output;
}

void DestroyStateMachineOutput(StateMachineOutput* output, memory::Allocator& alloc)
{
    if (output == nullptr)
        return;
    // Both calls read the count from the output, which therefore has to be freed last.
    statemachine_detail::DestroyEvaluatedState(output->m_CurrentState, output->m_MotionSetCount, alloc);
    statemachine_detail::DestroyEvaluatedState(output->m_NextState, output->m_MotionSetCount, alloc);
    alloc.Deallocate(output);
}

uint32_t GetStateIndex(const StateMachineConstant* constant, uint32_t id)
{
    for (uint32_t s = 0; s < constant->m_StateConstantCount; ++s)
    {
        const StateConstant& state = *constant->m_StateConstantArray[s];
        // An id may be a full path, path or name id. The lowest state index matching in any of the
        // three ways wins, so a name match in state 1 is returned ahead of a full path match in
        // state 4.
        if (state.m_FullPathID == id || state.m_PathID == id || state.m_NameID == id)
            return s;
    }
    // The largest unsigned value, -1 as a signed index, means that no state matched.
    return 0xFFFFFFFFu;
}

// Resolves the transition recorded in the memory, or returns null when none is recorded or an
// index lies outside the constant.
const TransitionConstant* GetTransitionConstant(const StateMachineConstant* constant, const StateMachineMemory* memory)
{
    const int32_t index = memory->m_TransitionIndex;
    if (index < 0)
        return nullptr;
    const int32_t source = memory->m_TransitionSourceStateIndex;
    // A negative source selects the list of any-state transitions; otherwise the index counts
    // within the source state's own list. The same index can therefore name different transitions.
    if (source < 0)
        return uint32_t(index) < constant->m_AnyStateTransitionConstantCount
            ? constant->m_AnyStateTransitionConstantArray[index].Get()
            : nullptr;
    if (uint32_t(source) >= constant->m_StateConstantCount)
        return nullptr;
    const StateConstant& state = *constant->m_StateConstantArray[source];
    // The conversion to unsigned is sound because negative indices have already returned above.
    return uint32_t(index) < state.m_TransitionConstantCount ? state.m_TransitionConstantArray[index].Get() : nullptr;
}

bool IsDisabled(const StateMachineInput& input)
{
    // Without a behaviour player the machine counts as enabled.
    return input.m_BehaviourPlayer != nullptr && !input.m_BehaviourPlayer->IsSenderEnabled();
}

// Checks from the outside in and stops at the first failure, as each step dereferences only what
// an earlier step has found present. It covers pointers, index ranges and transition destinations,
// and passes the blend trees to their own check.
bool IsValidStateMachineConstant(const StateMachineConstant& constant)
{
    using statemachine_detail::PointersPresent;
    if (!PointersPresent(constant.m_StateConstantCount, constant.m_StateConstantArray)
        || !PointersPresent(constant.m_SelectorStateConstantCount, constant.m_SelectorStateConstantArray))
        return false;
    // The default must be a plain state, not an encoded selector. A machine without states is
    // accepted, and its default is then not examined.
    if (constant.m_StateConstantCount != 0 && constant.m_DefaultState >= constant.m_StateConstantCount)
        return false;
    if (!statemachine_detail::TransitionsValid(constant, constant.m_AnyStateTransitionConstantCount,
            constant.m_AnyStateTransitionConstantArray))
        return false;
    for (uint32_t s = 0; s < constant.m_StateConstantCount; ++s)
    {
        const StateConstant& state = *constant.m_StateConstantArray[s];
        if (!statemachine_detail::TransitionsValid(constant, state.m_TransitionConstantCount,
                state.m_TransitionConstantArray))
            return false;
        // A state may use fewer motion sets than the machine but not more, because workspaces and
        // outputs are sized by the machine's count.
        if (state.m_MotionSetCount > constant.m_MotionSetCount)
            return false;
        if (state.m_MotionSetCount != 0
            && (state.m_BlendTreeConstantIndexArray.IsNull() || state.m_LeafInfoArray.IsNull()))
            return false;
        if (!PointersPresent(state.m_BlendTreeCount, state.m_BlendTreeConstantArray))
            return false;
        for (uint32_t m = 0; m < state.m_MotionSetCount; ++m)
        {
            const int32_t tree = state.m_BlendTreeConstantIndexArray[m];
            // -1 is allowed and means that the motion set has no tree. The sign is tested before
            // the conversion, which would otherwise turn -1 into 4294967295 and reject it.
            if (tree < -1 || (tree >= 0 && uint32_t(tree) >= state.m_BlendTreeCount))
                return false;
            const LeafInfoConstant& leaves = state.m_LeafInfoArray[m];
            // Leaf ids may be absent only when their count is 0.
            if (leaves.m_IDCount != 0 && leaves.m_IDArray.IsNull())
                return false;
        }
        // Runs after the pointer check on the same array. It covers each tree of the state,
        // including those that no motion set refers to.
        for (uint32_t t = 0; t < state.m_BlendTreeCount; ++t)
            if (!animation::IsValidBlendTreeConstant(*state.m_BlendTreeConstantArray[t]))
                return false;
    }
    for (uint32_t k = 0; k < constant.m_SelectorStateConstantCount; ++k)
    {
        const SelectorStateConstant& selector = *constant.m_SelectorStateConstantArray[k];
        // Selector transitions are a type of their own, so TransitionsValid cannot take them; the
        // loop below applies the same condition and destination rules.
        if (!PointersPresent(selector.m_TransitionConstantCount, selector.m_TransitionConstantArray))
            return false;
        for (uint32_t t = 0; t < selector.m_TransitionConstantCount; ++t)
        {
            const SelectorTransitionConstant& transition = *selector.m_TransitionConstantArray[t];
            if (!statemachine_detail::ConditionsPresent(transition.m_ConditionConstantCount,
                    transition.m_ConditionConstantArray)
                || !statemachine_detail::DestinationInside(constant, transition.m_Destination))
                return false;
        }
    }
    return true;
}
} // namespace statemachine
} // namespace talvine
