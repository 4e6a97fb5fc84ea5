#pragma once

// Controllers built in code given a state machine after the fact.
#include <cstdint>
#include <vector>

#include "Runtime/Animation/AnimatorController.h"
#include "Runtime/BaseClasses/ObjectDefines.h"
#include "Runtime/talvine/TalvineStateMachineBuilder.h"
#include "Runtime/talvine/animation/controller.h"

namespace animatortest
{
// Gives layer 0 a state machine of one state (of the path ID) playing clip 0, over the whole body, at full weight;
// the other layers keep none. Then re-awakes the controller.
inline void GiveBaseLayerOneState(AnimatorController& controller, uint32_t fullPathID)
{
    talvine::memory::Allocator& alloc = controller.GetAllocator();
    using talvine::animation::ControllerConstant;
    ControllerConstant* constant = const_cast<ControllerConstant*>(controller.GetAsset());
    talvine_test::TestStateDescription state;
    state.fullPathID = fullPathID;
    state.trees = {talvine_test::MakeTestTree(alloc, {talvine_test::MakeTestLeaf(alloc, 7)})};
    state.treeIndices = {0};
    state.leafIDs = {{7}};
    state.indexOffsets = {0};
    talvine::statemachine::StateMachineConstant* machine = talvine_test::MakeTestStateMachine(
        alloc, {talvine_test::MakeTestState(alloc, state)}, {}, {}, 0, 1);
    talvine_test::SetTestPointerArray(alloc, constant->m_StateMachineCount, constant->m_StateMachineArray,
                                      std::vector<talvine::statemachine::StateMachineConstant*>{machine});
    talvine::animation::LayerConstant* base = constant->m_LayerArray[0].Get();
    base->m_StateMachineIndex = 0;
    base->m_DefaultWeight = 1.0f;
    for (uint32_t b = 0; b < talvine::human::kLastMaskIndex; ++b)
        base->m_BodyMask.set(b);
    controller.AwakeFromLoad(kDefaultAwakeFromLoad);
}
}
