/*
 * Assembles the constant records that blend tree and state machine tests run on, from the bottom
 * up: leaf and blend nodes go into a tree, conditions go into transitions and selectors, and trees
 * and transitions go into states and then a machine. Each builder constructs its record in the
 * caller's allocator, fills in what the arguments supply and returns a raw pointer for the next
 * builder to link. Records are linked by pointer and not copied, so the allocator must outlive
 * everything built from it. Indices and counts are stored as given, which lets a test build
 * malformed data too.
 */
#include "TalvineStateMachineBuilder.h"

#include <cmath>

namespace talvine_test
{
// Sets only the clip fields, so the blend type and the child list stay as the constructor leaves
// them. That is what sets a leaf apart from the other node builders, which all write both.
animation::BlendTreeNodeConstant* MakeTestLeaf(talvine::memory::Allocator& alloc, uint32_t clipID, float duration,
    float cycleOffset, bool mirror)
{
    animation::BlendTreeNodeConstant* node = alloc.Construct<animation::BlendTreeNodeConstant>();
    node->m_ClipID = clipID;
    node->m_Duration = duration;
    node->m_CycleOffset = cycleOffset;
    node->m_Mirror = mirror;
    return node;
}

// Children and thresholds are parallel lists, but each is stored with its own count and nothing
// compares the two. Threshold i belongs to child i, so pass lists of equal length in the same
// order unless a test wants a mismatch.
animation::BlendTreeNodeConstant* MakeTest1d(talvine::memory::Allocator& alloc, uint32_t parameterID,
    const std::vector<uint32_t>& children, const std::vector<float>& thresholds)
{
    animation::BlendTreeNodeConstant* node = alloc.Construct<animation::BlendTreeNodeConstant>();
    node->m_BlendType = animation::kSimple1D;
    node->m_BlendEventID = parameterID;
    SetTestArray(alloc, node->m_ChildCount, node->m_ChildIndices, children);
    animation::Blend1dDataConstant* data = alloc.Construct<animation::Blend1dDataConstant>();
    SetTestArray(alloc, data->m_ChildThresholdCount, data->m_ChildThresholdArray, thresholds);
    node->m_Blend1dData = data;
    return node;
}

// The type is stored unchecked and does not decide which arrays are filled; only pairData does.
// With it false, the pair vectors, factors and neighbour lists keep their constructed state.
animation::BlendTreeNodeConstant* MakeTest2d(talvine::memory::Allocator& alloc, uint32_t type, uint32_t xID,
    uint32_t yID, const std::vector<uint32_t>& children, const std::vector<Vector2f>& positions, bool pairData)
{
    animation::BlendTreeNodeConstant* node = alloc.Construct<animation::BlendTreeNodeConstant>();
    node->m_BlendType = type;
    node->m_BlendEventID = xID;
    node->m_BlendEventYID = yID;
    SetTestArray(alloc, node->m_ChildCount, node->m_ChildIndices, children);
    animation::Blend2dDataConstant* data = alloc.Construct<animation::Blend2dDataConstant>();
    SetTestArray(alloc, data->m_ChildPositionCount, data->m_ChildPositionArray, positions);
    std::vector<float> magnitudes;
    // One magnitude per position, in the same order, so both arrays end up with the same count. A
    // position of (3, 4) gives 5.
    for (const Vector2f& p : positions)
        magnitudes.push_back(std::sqrt(p.x * p.x + p.y * p.y));
    SetTestArray(alloc, data->m_ChildMagnitudeCount, data->m_ChildMagnitudeArray, magnitudes);
    if (pairData)
    {
        const size_t n = positions.size();
        // Both pair tables are flat n by n arrays indexed i + j * n, so i runs fastest. For
        // positions (0, 0) and (3, 4), slot 0 + 1 * 2 = 2 holds the vector from 0 to 1, (3, 4),
        // and slot 1 holds (-3, -4).
        std::vector<Vector2f> vectors(n * n);
        std::vector<float> factors(n * n, 0.0f);
        std::vector<animation::MotionNeighborList> lists(n);
        for (size_t i = 0; i < n; ++i)
            for (size_t j = 0; j < n; ++j)
            {
                const Vector2f v(positions[j].x - positions[i].x, positions[j].y - positions[i].y);
                vectors[i + j * n] = v;
                const float d = v.x * v.x + v.y * v.y;
                // The diagonal, and two children at the same position, have a zero vector; they
                // get factor 0 instead of a division by zero. The pair (3, 4) has d = 25 and
                // factor 0.04.
                factors[i + j * n] = d > 0.0f ? 1.0f / d : 0.0f;
            }
        SetTestArray(alloc, data->m_ChildPairVectorCount, data->m_ChildPairVectorArray, vectors);
        SetTestArray(alloc, data->m_ChildPairAvgMagInvCount, data->m_ChildPairAvgMagInvArray, factors);
        // The list records are constructed in the allocator first and then filled in place, so
        // each neighbour array hangs off its final record. With n = 3, child 1 gets {0, 2}; with n
        // = 1 the single list is empty.
        animation::MotionNeighborList* stored = alloc.ConstructArray<animation::MotionNeighborList>(n);
        for (size_t i = 0; i < n; ++i)
        {
            std::vector<uint32_t> others;
            for (size_t j = 0; j < n; ++j)
                if (j != i)
                    others.push_back(uint32_t(j));
            SetTestArray(alloc, stored[i].m_NeighborCount, stored[i].m_NeighborArray, others);
        }
        data->m_ChildNeighborListArray = stored;
        data->m_ChildNeighborListCount = uint32_t(n);
    }
    node->m_Blend2dData = data;
    return node;
}

// Entry i of parameterIDs is the weight parameter of child i. The two lists are stored with
// separate counts, so the caller keeps them the same length.
animation::BlendTreeNodeConstant* MakeTestDirect(talvine::memory::Allocator& alloc,
    const std::vector<uint32_t>& children, const std::vector<uint32_t>& parameterIDs, bool normalized)
{
    animation::BlendTreeNodeConstant* node = alloc.Construct<animation::BlendTreeNodeConstant>();
    node->m_BlendType = animation::kDirect;
    SetTestArray(alloc, node->m_ChildCount, node->m_ChildIndices, children);
    animation::BlendDirectDataConstant* data = alloc.Construct<animation::BlendDirectDataConstant>();
    SetTestArray(alloc, data->m_ChildBlendEventIDCount, data->m_ChildBlendEventIDArray, parameterIDs);
    data->m_NormalizedBlendValues = normalized;
    node->m_BlendDirectData = data;
    return node;
}

// A node's child indices are positions in this vector, so the order of nodes must match the
// indices used when the nodes were made.
animation::BlendTreeConstant* MakeTestTree(talvine::memory::Allocator& alloc,
    const std::vector<animation::BlendTreeNodeConstant*>& nodes)
{
    animation::BlendTreeConstant* tree = alloc.Construct<animation::BlendTreeConstant>();
    SetTestPointerArray(alloc, tree->m_NodeCount, tree->m_NodeArray, nodes);
    return tree;
}

statemachine::ConditionConstant* MakeTestCondition(talvine::memory::Allocator& alloc, uint32_t mode, uint32_t id,
    float threshold)
{
    statemachine::ConditionConstant* condition = alloc.Construct<statemachine::ConditionConstant>();
    condition->m_ConditionMode = mode;
    condition->m_EventID = id;
    condition->m_EventThreshold = threshold;
    return condition;
}

// Conditions are linked in the order given, and an empty list is stored as a count of 0. Fields
// not set here keep their constructed values.
statemachine::TransitionConstant* MakeTestTransition(talvine::memory::Allocator& alloc, uint32_t destination,
    const std::vector<statemachine::ConditionConstant*>& conditions, float duration)
{
    statemachine::TransitionConstant* transition = alloc.Construct<statemachine::TransitionConstant>();
    transition->m_DestinationState = destination;
    transition->m_TransitionDuration = duration;
    SetTestPointerArray(alloc, transition->m_ConditionConstantCount, transition->m_ConditionConstantArray, conditions);
    return transition;
}

// Makes one selector transition per destination, in order, and pairs it with the condition list at
// the same position. The number of destinations decides the number of transitions; condition lists
// beyond it are ignored.
statemachine::SelectorStateConstant* MakeTestSelector(talvine::memory::Allocator& alloc, bool entry,
    uint32_t fullPathID, const std::vector<uint32_t>& destinations,
    const std::vector<std::vector<statemachine::ConditionConstant*>>& conditions)
{
    statemachine::SelectorStateConstant* selector = alloc.Construct<statemachine::SelectorStateConstant>();
    selector->m_IsEntry = entry;
    selector->m_FullPathID = fullPathID;
    std::vector<statemachine::SelectorTransitionConstant*> transitions;
    for (size_t i = 0; i < destinations.size(); ++i)
    {
        statemachine::SelectorTransitionConstant* t = alloc.Construct<statemachine::SelectorTransitionConstant>();
        t->m_Destination = destinations[i];
        // A destination without a condition list gets an empty one, so trailing unconditional
        // transitions can be left out of the argument. Destinations {3, 0} with conditions {{c}}
        // give a transition to 3 under c and one to 0 with no conditions.
        SetTestPointerArray(alloc, t->m_ConditionConstantCount, t->m_ConditionConstantArray,
            i < conditions.size() ? conditions[i] : std::vector<statemachine::ConditionConstant*>());
        transitions.push_back(t);
    }
    SetTestPointerArray(alloc, selector->m_TransitionConstantCount, selector->m_TransitionConstantArray, transitions);
    return selector;
}

// The length of treeIndices sets the number of motion sets. The tree count is stored separately,
// because several motion sets may name the same tree or none.
statemachine::StateConstant* MakeTestState(talvine::memory::Allocator& alloc, const TestStateDescription& d)
{
    statemachine::StateConstant* state = alloc.Construct<statemachine::StateConstant>();
    state->m_NameID = d.nameID;
    state->m_PathID = d.pathID;
    state->m_FullPathID = d.fullPathID;
    state->m_Speed = d.speed;
    SetTestPointerArray(alloc, state->m_TransitionConstantCount, state->m_TransitionConstantArray, d.transitions);
    SetTestPointerArray(alloc, state->m_BlendTreeCount, state->m_BlendTreeConstantArray, d.trees);
    SetTestArray(alloc, state->m_MotionSetCount, state->m_BlendTreeConstantIndexArray, d.treeIndices);
    // Only the size of this vector is used: it gives one leaf info record per motion set. No count
    // is written for the leaf info array, so it has to stay as long as m_MotionSetCount says.
    std::vector<statemachine::LeafInfoConstant> infos(d.treeIndices.size());
    statemachine::LeafInfoConstant* stored = alloc.ConstructArray<statemachine::LeafInfoConstant>(infos.size());
    for (size_t m = 0; m < infos.size(); ++m)
    {
        // Short leafIDs or indexOffsets are filled up with an empty list and offset 0. For
        // treeIndices {0, -1}, leafIDs {{7}} and no offsets, record 0 holds {7} and record 1 holds
        // nothing, both at offset 0.
        SetTestArray(alloc, stored[m].m_IDCount, stored[m].m_IDArray,
            m < d.leafIDs.size() ? d.leafIDs[m] : std::vector<uint32_t>());
        stored[m].m_IndexOffset = m < d.indexOffsets.size() ? d.indexOffsets[m] : 0;
    }
    state->m_LeafInfoArray = stored;
    return state;
}

// The default state and the motion set count are taken as passed and not derived from the states.
// Keep motionSetCount in step with the treeIndices length used for each state.
statemachine::StateMachineConstant* MakeTestStateMachine(talvine::memory::Allocator& alloc,
    const std::vector<statemachine::StateConstant*>& states,
    const std::vector<statemachine::TransitionConstant*>& anyState,
    const std::vector<statemachine::SelectorStateConstant*>& selectors, uint32_t defaultState, uint32_t motionSetCount)
{
    statemachine::StateMachineConstant* machine = alloc.Construct<statemachine::StateMachineConstant>();
    SetTestPointerArray(alloc, machine->m_StateConstantCount, machine->m_StateConstantArray, states);
    SetTestPointerArray(alloc, machine->m_AnyStateTransitionConstantCount, machine->m_AnyStateTransitionConstantArray,
        anyState);
    SetTestPointerArray(alloc, machine->m_SelectorStateConstantCount, machine->m_SelectorStateConstantArray, selectors);
    machine->m_DefaultState = defaultState;
    machine->m_MotionSetCount = motionSetCount;
    return machine;
}
} // namespace talvine_test
