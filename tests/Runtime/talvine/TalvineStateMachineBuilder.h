#pragma once

#include <cstdint>
#include <vector>

#include "Runtime/talvine/animation/blendtree.h"
#include "Runtime/talvine/memory.h"
#include "Runtime/talvine/statemachine/statemachine.h"

// Builds blend trees and state machine constants in an allocator for the blend tree, state machine and controller
// tests. Every record and array is its own allocation, so a guard allocator surrounds each with guard bytes.
namespace talvine_test
{
namespace animation = talvine::animation;
namespace statemachine = talvine::statemachine;

template<class T>
void SetTestArray(talvine::memory::Allocator& alloc, uint32_t& count, talvine::OffsetPtr<T>& array,
    const std::vector<T>& values)
{
    count = uint32_t(values.size());
    T* data = alloc.ConstructArray<T>(values.size());
    for (size_t i = 0; i < values.size(); ++i)
        data[i] = values[i];
    array = data;
}

template<class T>
void SetTestPointerArray(talvine::memory::Allocator& alloc, uint32_t& count,
    talvine::OffsetPtr<talvine::OffsetPtr<T>>& array, const std::vector<T*>& values)
{
    count = uint32_t(values.size());
    talvine::OffsetPtr<T>* data = alloc.ConstructArray<talvine::OffsetPtr<T>>(values.size());
    for (size_t i = 0; i < values.size(); ++i)
        data[i] = values[i];
    array = data;
}

animation::BlendTreeNodeConstant* MakeTestLeaf(talvine::memory::Allocator& alloc, uint32_t clipID,
    float duration = 1.0f, float cycleOffset = 0.0f, bool mirror = false);
animation::BlendTreeNodeConstant* MakeTest1d(talvine::memory::Allocator& alloc, uint32_t parameterID,
    const std::vector<uint32_t>& children, const std::vector<float>& thresholds);
// 2D node of any 2D type with positions and magnitudes; the freeform pair data, when asked for, is that of the
// cartesian type (v = p_j - p_i, f = 1 / |v|^2) and every other child is a neighbour.
animation::BlendTreeNodeConstant* MakeTest2d(talvine::memory::Allocator& alloc, uint32_t type, uint32_t xID,
    uint32_t yID, const std::vector<uint32_t>& children, const std::vector<Vector2f>& positions, bool pairData);
animation::BlendTreeNodeConstant* MakeTestDirect(talvine::memory::Allocator& alloc,
    const std::vector<uint32_t>& children, const std::vector<uint32_t>& parameterIDs, bool normalized);
animation::BlendTreeConstant* MakeTestTree(talvine::memory::Allocator& alloc,
    const std::vector<animation::BlendTreeNodeConstant*>& nodes);

statemachine::ConditionConstant* MakeTestCondition(talvine::memory::Allocator& alloc, uint32_t mode, uint32_t id,
    float threshold);
statemachine::TransitionConstant* MakeTestTransition(talvine::memory::Allocator& alloc, uint32_t destination,
    const std::vector<statemachine::ConditionConstant*>& conditions, float duration = 0.25f);
statemachine::SelectorStateConstant* MakeTestSelector(talvine::memory::Allocator& alloc, bool entry,
    uint32_t fullPathID, const std::vector<uint32_t>& destinations,
    const std::vector<std::vector<statemachine::ConditionConstant*>>& conditions);
// One blend-tree index and one leaf list per motion set (-1 and an empty list for none).
struct TestStateDescription
{
    uint32_t nameID = 0;
    uint32_t pathID = 0;
    uint32_t fullPathID = 0;
    std::vector<statemachine::TransitionConstant*> transitions;
    std::vector<animation::BlendTreeConstant*> trees;
    std::vector<int32_t> treeIndices;
    std::vector<std::vector<uint32_t>> leafIDs;
    std::vector<uint32_t> indexOffsets;
    float speed = 1.0f;
};
statemachine::StateConstant* MakeTestState(talvine::memory::Allocator& alloc, const TestStateDescription& description);
statemachine::StateMachineConstant* MakeTestStateMachine(talvine::memory::Allocator& alloc,
    const std::vector<statemachine::StateConstant*>& states,
    const std::vector<statemachine::TransitionConstant*>& anyState,
    const std::vector<statemachine::SelectorStateConstant*>& selectors, uint32_t defaultState, uint32_t motionSetCount);
} // namespace talvine_test
