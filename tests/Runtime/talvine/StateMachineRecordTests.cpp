/*
 * Checks the records a state machine runs on: how its memory, workspace and output are created and
 * destroyed, how states and transitions are looked up, and which malformed machines the structure
 * check refuses. All but the test of codes and names build the same small machine through
 * StateRecordFixture, whose constants live in an allocator owned by the test. The fixture keeps
 * plain pointers into that allocator, so they are usable only while it lives. Expected values in
 * the tests, such as state 1 as the current state or four tree nodes, follow from the fixture's
 * numbers, so a change there has to be carried through the tests.
 */
#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "Runtime/Animation/StateMachineBehaviourPlayer.h"
#include "Runtime/Serialize/TransferFunctions/TransferNameConversions.h"
#include "Runtime/Utilities/RegisterRuntimeInitializeAndCleanup.h"
#include "Runtime/talvine/statemachine/statemachine.h"
#include "TalvineClipBuilder.h"
#include "TalvineStateMachineBuilder.h"

namespace
{
namespace animation = talvine::animation;
namespace statemachine = talvine::statemachine;
using talvine_test::MakeTestCondition;
using talvine_test::MakeTestLeaf;
using talvine_test::MakeTestTransition;

// Stub sender for StateMachineBehaviourPlayer. The constructor flag is what IsDisabled ends up
// depending on, while the null description and the empty behaviour list leave the player with
// nothing to run.
class StateRecordSender : public IStateMachineBehaviourSender
{
public:
    explicit StateRecordSender(bool initialized) : m_Initialized(initialized) {}
    bool IsInitialize() const override { return m_Initialized; }
    const dynamic_array<PPtr<DizeVevozidez> >& GetStateMachineBehaviours() const override { return m_Behaviours; }
    const StateMachineBehaviourVectorDescription* GetStateMachineBehaviourVectorDescription() const override
    {
        return nullptr;
    }
    Object* GetObjectPointer() const override
    {
        ++objectRequests;
        return nullptr;
    }

    // Mutable because GetObjectPointer is const. It counts over the sender's whole life, so the
    // expected 1 in LookUps covers the player's construction, the IsDisabled call and the firing
    // together.
    mutable size_t objectRequests = 0;
    dynamic_array<PPtr<DizeVevozidez> > m_Behaviours{kMemDynamicArray};

private:
    bool m_Initialized;
};

const uint32_t kStateRecordGo = 501;
const uint32_t kStateRecordSpeed = 502;

// Three states and two motion sets: A plays a 1D tree of two leaves in set 0 and nothing in set 1; B a leaf in set 0
// and a freeform tree of three leaves in set 1; C nothing. A -> B on "Go", B -> the entry selector, which leads to C;
// any state -> A; the exit selector leads nowhere.
struct StateRecordFixture
{
    explicit StateRecordFixture(talvine::memory::Allocator& alloc)
    {
        using talvine_test::MakeTestTree;
        // The first node is the root and {1, 2} are the positions of its children in the same node
        // list, so this tree has three nodes.
        animation::BlendTreeConstant* oneD = MakeTestTree(alloc,
            {talvine_test::MakeTest1d(alloc, kStateRecordSpeed, {1, 2}, {0, 1}), MakeTestLeaf(alloc, 1), MakeTestLeaf(alloc, 2)});
        animation::BlendTreeConstant* leaf = MakeTestTree(alloc, {MakeTestLeaf(alloc, 3)});
        // A root and three leaves make four nodes, the most of the three trees; CreateAndDestroy
        // expects this number as the workspace's node count. Both blend parameters are the same
        // ID.
        animation::BlendTreeConstant* freeform = MakeTestTree(alloc,
            {talvine_test::MakeTest2d(alloc, animation::kFreeformCartesian2D, kStateRecordSpeed, kStateRecordSpeed,
                 {1, 2, 3}, {{0, 0}, {1, 0}, {0, 1}}, true),
                MakeTestLeaf(alloc, 4), MakeTestLeaf(alloc, 5), MakeTestLeaf(alloc, 6)});
        // Destinations are positions in the states list below: 1 is B.
        toB = MakeTestTransition(alloc, 1, {MakeTestCondition(alloc, statemachine::kConditionModeIf, kStateRecordGo, 0)});
        // Destinations from kSelectorStateEncoding (30000) upwards mean selectors, not states:
        // 30000 + 0 is selector 0, the entry selector.
        toEntry = MakeTestTransition(alloc, statemachine::kSelectorStateEncoding + 0, {});
        anyToA = MakeTestTransition(alloc, 0, {});
        talvine_test::TestStateDescription a;
        a.nameID = 11;
        a.pathID = 21;
        a.fullPathID = 31;
        a.transitions = {toB};
        a.trees = {oneD};
        // One entry per motion set, each an index into trees, with -1 for no tree. Set 0 uses
        // trees[0] and set 1 plays nothing, which is why its leaf list is empty as well.
        a.treeIndices = {0, -1};
        a.leafIDs = {{1, 2}, {}};
        talvine_test::TestStateDescription b;
        b.nameID = 12;
        b.pathID = 22;
        b.fullPathID = 32;
        b.transitions = {toEntry};
        b.trees = {leaf, freeform};
        b.treeIndices = {0, 1};
        b.leafIDs = {{3}, {4, 5, 6}};
        // Each offset equals the number of leaves listed before that set's own: A's leaves 1 and 2
        // put leaf 3 at 2, and leaf 3 puts leaves 4 to 6 at 3.
        b.indexOffsets = {2, 3};
        talvine_test::TestStateDescription c;
        c.nameID = 11; // the same name as A: searches find A first
        c.pathID = 23;
        c.fullPathID = 33;
        c.treeIndices = {-1, -1};
        c.leafIDs = {{}, {}};
        // The order fixes the indices that transitions, selectors and the default state refer to:
        // A is 0, B is 1, C is 2.
        states = {talvine_test::MakeTestState(alloc, a), talvine_test::MakeTestState(alloc, b),
            talvine_test::MakeTestState(alloc, c)};
        // The entry selector leads to state 2, which is C, without conditions. 0xFFFFFFFF is -1 as
        // an unsigned value and stands for no destination.
        selectors = {talvine_test::MakeTestSelector(alloc, true, 77, {2}, {{}}),
            talvine_test::MakeTestSelector(alloc, false, 78, {0xFFFFFFFFu}, {{}})};
        // The last two arguments are the default state, B, and the number of motion sets.
        machine = talvine_test::MakeTestStateMachine(alloc, states, {anyToA}, selectors, 1, 2);
    }

    // Kept so that LookUps can compare results by address and StructureCheck can damage a single
    // part of a finished machine.
    statemachine::TransitionConstant* toB;
    statemachine::TransitionConstant* toEntry;
    statemachine::TransitionConstant* anyToA;
    std::vector<statemachine::StateConstant*> states;
    std::vector<statemachine::SelectorStateConstant*> selectors;
    statemachine::StateMachineConstant* machine;
};

// The constants come from their own allocator, so the guard allocator's count of live blocks
// covers only the records under test.
TEST(StateMachineRecords, CreateAndDestroy)
{
    talvine::memory::ChainedAllocator constants(4096);
    StateRecordFixture f(constants);
    talvine_test::TalvineGuardAllocator alloc;
    const uint32_t maxBlendCount = 6;

    statemachine::StateMachineMemory* memory = statemachine::CreateStateMachineMemory(f.machine, alloc);
    EXPECT_EQ(memory->m_MotionSetCount, 2u);
    EXPECT_NE(memory->m_MotionSetAutoWeightArray, nullptr);
    // A new memory starts in the machine's default state, which is 1 in the fixture.
    EXPECT_EQ(memory->m_CurrentStateIndex, 1u);
    EXPECT_EQ(memory->m_NextStateIndex, 0u);
    EXPECT_EQ(memory->m_ExitStateIndex, 0u);
    // -1 means that no transition is selected; GetTransitionConstant returns null for it.
    EXPECT_EQ(memory->m_TransitionIndex, -1);
    EXPECT_EQ(memory->m_TransitionSourceStateIndex, -1);
    EXPECT_EQ(memory->m_TransitionType, 1u);
    EXPECT_EQ(memory->m_CurrentStatePreviousTime + memory->m_NextStatePreviousTime + memory->m_CurrentStateDuration
            + memory->m_NextStateDuration + memory->m_ExitStateDuration + memory->m_TransitionStartTime
            + memory->m_TransitionTime + memory->m_TransitionDuration + memory->m_TransitionOffset,
        0.0f);
    EXPECT_FALSE(memory->m_InInterruptedTransition || memory->m_InTransition || memory->m_InDynamicTransition
        || memory->m_ActiveGotoState);

    statemachine::StateMachineWorkspace* workspace = statemachine::CreateStateMachineWorkspace(f.machine, maxBlendCount, alloc);
    const statemachine::StateWorkspace& state = *workspace->m_StateWorkspace;
    ASSERT_EQ(state.m_MotionSetCount, 2u);
    // Both sets get room for four nodes, although the largest tree in set 0 has only three: the
    // size is taken over the whole machine, not per set.
    for (uint32_t m = 0; m < 2; ++m)
    {
        EXPECT_EQ(state.m_BlendTreeOutputArray[m]->m_MaxBlendCount, maxBlendCount);
        EXPECT_EQ(state.m_BlendTreeWorkspaceArray[m]->m_NodeCount, 4u); // the freeform tree's
        EXPECT_EQ(state.m_BlendTreeInputArray[m]->m_ParameterValues, nullptr);
    }
    EXPECT_EQ(workspace->m_ValueConstant, nullptr);
    EXPECT_EQ(workspace->m_TriggerResetFlags, nullptr);

    statemachine::StateMachineOutput* output = statemachine::CreateStateMachineOutput(f.machine, maxBlendCount, alloc);
    EXPECT_EQ(output->m_BlendFactor, 0.0f);
    EXPECT_EQ(output->m_MotionSetCount, 2u);
    EXPECT_FALSE(output->m_TransitionInterrupted);
    for (const statemachine::EvaluatedState* evaluated : {&output->m_CurrentState, &output->m_NextState})
    {
        EXPECT_EQ(evaluated->m_Messages, 128u);
        EXPECT_FALSE(evaluated->m_IKOnFeet);
        EXPECT_TRUE(evaluated->m_WriteDefaultValues);
        EXPECT_EQ(evaluated->m_Time + evaluated->m_PreviousTime, 0.0f);
        // Stops the test here on failure, since the loop below indexes this array.
        ASSERT_NE(evaluated->m_Leaves, nullptr);
        for (uint32_t m = 0; m < 2; ++m)
        {
            const statemachine::MotionSetLeaves& leaves = evaluated->m_Leaves[m];
            EXPECT_EQ(leaves.m_Count, 0u);
            EXPECT_TRUE(leaves.m_LeafIndexArray && leaves.m_WeightArray && leaves.m_TimeScaleArray
                && leaves.m_MirrorArray && leaves.m_CycleOffsetArray);
            // Writes the last element, index 5 of 6. If an array had been allocated too short, the
            // write would land beyond it and the GuardsIntact check below could report it.
            leaves.m_MirrorArray[maxBlendCount - 1] = true;
            leaves.m_CycleOffsetArray[maxBlendCount - 1] = 1.0f;
        }
    }
    EXPECT_TRUE(alloc.GuardsIntact());

    // A blend count of 0: no leaf arrays.
    statemachine::StateMachineOutput* bare = statemachine::CreateStateMachineOutput(f.machine, 0, alloc);
    EXPECT_EQ(bare->m_CurrentState.m_Leaves[1].m_WeightArray, nullptr);
    EXPECT_EQ(bare->m_NextState.m_Leaves[0].m_MirrorArray, nullptr);
    // No motion sets: null arrays everywhere.
    statemachine::StateWorkspace* empty = statemachine::CreateStateWorkspace(0, 4, 6, alloc);
    EXPECT_EQ(empty->m_BlendTreeInputArray, nullptr);
    EXPECT_EQ(empty->m_MotionSetCount, 0u);

    statemachine::DestroyStateMachineMemory(memory, alloc);
    statemachine::DestroyStateMachineWorkspace(workspace, alloc);
    statemachine::DestroyStateMachineOutput(output, alloc);
    statemachine::DestroyStateMachineOutput(bare, alloc);
    statemachine::DestroyStateWorkspace(empty, alloc);
    // Destroying null must be accepted by all four functions and leave the allocator's count
    // unchanged.
    statemachine::DestroyStateMachineMemory(nullptr, alloc);
    statemachine::DestroyStateMachineWorkspace(nullptr, alloc);
    statemachine::DestroyStateMachineOutput(nullptr, alloc);
    statemachine::DestroyStateWorkspace(nullptr, alloc);
    // Zero live blocks shows that the nested arrays were released along with the records that hold
    // them.
    EXPECT_EQ(alloc.LiveBlocks(), 0u);
    EXPECT_TRUE(alloc.GuardsIntact());
}

TEST(StateMachineRecords, LookUps)
{
    talvine::memory::ChainedAllocator constants(4096);
    StateRecordFixture f(constants);
    struct Case
    {
        uint32_t id;
        uint32_t index;
    };
    // A state is found by its full path, path or name ID. Name 11 belongs to both A and C and
    // gives 0, the first; an unknown ID such as 99 gives 0xFFFFFFFF.
    const Case cases[] = {{31, 0}, {21, 0}, {11, 0}, {32, 1}, {22, 1}, {12, 1}, {33, 2}, {23, 2}, {99, 0xFFFFFFFFu}};
    for (const Case& c : cases)
        EXPECT_EQ(statemachine::GetStateIndex(f.machine, c.id), c.index) << c.id;

    // A default memory has transition index -1 and source state -1. With the source still -1,
    // index 0 selects from the any-state transitions; with a source state set, it selects from
    // that state's own.
    statemachine::StateMachineMemory memory;
    EXPECT_EQ(statemachine::GetTransitionConstant(f.machine, &memory), nullptr);
    memory.m_TransitionIndex = 0;
    EXPECT_EQ(statemachine::GetTransitionConstant(f.machine, &memory), f.anyToA);
    memory.m_TransitionSourceStateIndex = 1;
    EXPECT_EQ(statemachine::GetTransitionConstant(f.machine, &memory), f.toEntry);
    memory.m_TransitionSourceStateIndex = 0;
    EXPECT_EQ(statemachine::GetTransitionConstant(f.machine, &memory), f.toB);
    // An index of -1 gives null even though the source state is valid.
    memory.m_TransitionIndex = -1;
    EXPECT_EQ(statemachine::GetTransitionConstant(f.machine, &memory), nullptr);

    // Input counts as disabled only when it has a player whose sender is not initialized; without
    // a player it is enabled.
    statemachine::StateMachineInput input;
    EXPECT_FALSE(statemachine::IsDisabled(input));
    StateRecordSender enabled(true), disabled(false);
    StateMachineBehaviourPlayer enabledPlayer(&enabled), disabledPlayer(&disabled);
    input.m_BehaviourPlayer = &enabledPlayer;
    EXPECT_FALSE(statemachine::IsDisabled(input));
    input.m_BehaviourPlayer = &disabledPlayer;
    EXPECT_TRUE(statemachine::IsDisabled(input));
    // Without a behaviour description nothing runs.
    EXPECT_FALSE(enabledPlayer.FireStateMachineBehaviour(77, statemachine::kStateMachineEnter));
    EXPECT_EQ(enabled.objectRequests, 1u);
}

TEST(StateMachineRecords, CodesAndNameConversion)
{
    // The three masks share the bits 8 and 16 and differ in the lowest ones: 25 is 1 + 8 + 16, 26
    // is 2 + 8 + 16 and 28 is 4 + 8 + 16. The state machine exit code 64 lies outside all of them.
    EXPECT_EQ(int(statemachine::kEnterMessages), 25);
    EXPECT_EQ(int(statemachine::kExitMessages), 26);
    EXPECT_EQ(int(statemachine::kUpdateMessages), 28);
    EXPECT_EQ(int(statemachine::kStateMachineExit), 64);
    EXPECT_EQ(statemachine::kSelectorStateEncoding, 30000u);
    statemachine::GotoStateRequest request;
    static_assert(sizeof(statemachine::GotoStateRequest) == 20, "five 32-bit fields");
    EXPECT_EQ(request.m_RequestedStateID, 0u);

    // The initializations and InitializeClass run before the table is queried, and the cleanup
    // waits until the result has been read.
    RegisterRuntimeInitializeAndCleanup::ExecuteInitializations();
    statemachine::StateConstant::InitializeClass();
    const AllowNameConversions::OldNames* names =
        GetAllowNameConversions(GetGlobalAllowNameConversions(), "StateConstant", "m_PathID");
    ASSERT_NE(names, nullptr);
    // Data that stores the field under its old name m_ID can still be read into m_PathID.
    EXPECT_EQ(names->count("m_ID"), 1u);
    RegisterRuntimeInitializeAndCleanup::ExecuteCleanup();
}

TEST(StateMachineRecords, StructureCheck)
{
    struct Case
    {
        const char* name;
        // The lambdas capture nothing, so they convert to a plain function pointer.
        void (*spoil)(StateRecordFixture&);
        bool valid;
    };
    // Valid destinations here are 0 to 2 for states, 30000 and 30001 for selectors, and -1 for
    // none. The bad cases sit mostly at the edges: 3 is the first index past the states, 29999 is
    // the last value still read as a state, and 30002 is the first past the selectors.
    const Case cases[] = {
        {"fixture", [](StateRecordFixture&) {}, true},
        {"default state past the states", [](StateRecordFixture& f) { f.machine->m_DefaultState = 3; }, false},
        {"destination past the states", [](StateRecordFixture& f) { f.toB->m_DestinationState = 3; }, false},
        {"any-state destination past the states", [](StateRecordFixture& f) { f.anyToA->m_DestinationState = 29999; },
            false},
        {"destination past the selectors",
            [](StateRecordFixture& f) { f.toEntry->m_DestinationState = statemachine::kSelectorStateEncoding + 2; }, false},
        {"destination -1", [](StateRecordFixture& f) { f.toEntry->m_DestinationState = 0xFFFFFFFFu; }, true},
        {"selector destination past the states",
            [](StateRecordFixture& f) { f.selectors[0]->m_TransitionConstantArray[0]->m_Destination = 7; }, false},
        {"selector destination past the selectors",
            [](StateRecordFixture& f) {
                f.selectors[1]->m_TransitionConstantArray[0]->m_Destination = statemachine::kSelectorStateEncoding + 5;
            },
            false},
        {"blend-tree index past the trees", [](StateRecordFixture& f) { f.states[1]->m_BlendTreeConstantIndexArray[1] = 2; },
            false},
        {"blend-tree index below -1", [](StateRecordFixture& f) { f.states[0]->m_BlendTreeConstantIndexArray[1] = -2; },
            false},
        {"more motion sets than the machine", [](StateRecordFixture& f) { f.machine->m_MotionSetCount = 1; }, false},
        {"malformed tree", [](StateRecordFixture& f) { f.states[0]->m_BlendTreeConstantArray[0]->m_NodeArray[0]->m_ChildIndices[1] = 9; },
            false},
        {"null state", [](StateRecordFixture& f) { f.machine->m_StateConstantArray[2].Reset(); }, false},
        {"null condition", [](StateRecordFixture& f) { f.toB->m_ConditionConstantArray[0].Reset(); }, false},
    };
    for (const Case& c : cases)
    {
        // Every case builds a new machine, so damage done by one case cannot reach the next.
        talvine::memory::ChainedAllocator constants(4096);
        StateRecordFixture f(constants);
        c.spoil(f);
        EXPECT_EQ(statemachine::IsValidStateMachineConstant(*f.machine), c.valid) << c.name;
    }
}
} // namespace
