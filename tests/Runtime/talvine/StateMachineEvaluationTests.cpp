/*
 * Runs small state machines frame by frame and checks states, times, blend factors, messages and
 * transition bookkeeping. The fixture owns parameter values, clips of known length and the
 * per-machine memory, workspace and output. State describes a state, Build makes a fresh set of
 * evaluation data for a machine, and Frame runs one evaluation on it. Parameter values, trigger
 * flags, the go-to-state request and timing weights outlive a Build, so tests that reuse them
 * reset them by hand. Conditions, single transitions and selectors are also evaluated directly,
 * without running a frame.
 */
#include <gtest/gtest.h>

#include <cmath>
#include <limits>
#include <string>
#include <vector>

#include "Runtime/Animation/StateMachineBehaviourPlayer.h"
#include "Runtime/talvine/animation/clipmuscle.h"
#include "Runtime/talvine/statemachine/statemachine.h"
#include "TalvineStateMachineBuilder.h"

namespace
{
namespace animation = talvine::animation;
namespace statemachine = talvine::statemachine;
using statemachine::ConditionConstant;
using statemachine::TransitionConstant;
using talvine_test::MakeTestCondition;
using talvine_test::MakeTestTransition;

const uint32_t kSMBool = 1;
const uint32_t kSMGo = 2; // a trigger
const uint32_t kSMInt = 3;
const uint32_t kSMFloat = 4;

// Enabled for `budget` questions when the budget is not negative (a behaviour disabling its object during a
// callback), always when it is.
class SMEvalSender : public IStateMachineBehaviourSender
{
public:
    // Mutable because the player asks through a const method. A budget of 2 answers true, true and
    // then false until it is set again.
    mutable int budget = -1;
    bool IsInitialize() const override
    {
        if (budget < 0)
            return true;
        if (budget == 0)
            return false;
        --budget;
        return true;
    }
    const dynamic_array<PPtr<DizeVevozidez> >& GetStateMachineBehaviours() const override { return m_Behaviours; }
    const StateMachineBehaviourVectorDescription* GetStateMachineBehaviourVectorDescription() const override
    {
        return nullptr;
    }
    // Each state machine callback the player is asked to fire takes the sender's object once.
    Object* GetObjectPointer() const override
    {
        ++objectRequests;
        return nullptr;
    }

    // Counts callbacks through the object requests, since the null object returned gives a test
    // nothing else to observe.
    mutable size_t objectRequests = 0;
    dynamic_array<PPtr<DizeVevozidez> > m_Behaviours{kMemDynamicArray};
};

class StateMachineEvalTest : public ::testing::Test
{
protected:
    StateMachineEvalTest() : alloc(4096)
    {
        // Parameters: a bool, a trigger (both in the bool slots), an integer and a float.
        params = talvine::CreateValueArrayConstant(talvine::kBoolType, 4, alloc);
        const uint32_t ids[4] = {kSMBool, kSMGo, kSMInt, kSMFloat};
        const uint32_t types[4] = {talvine::kBoolType, talvine::kTriggerType, talvine::kInt32Type, talvine::kFloatType};
        // The index is a position within the array for the parameter's type. The trigger shares
        // the bool array, so Go is m_BoolValues[1], while the integer and the float each sit at
        // position 0 of their own array.
        const uint32_t slotsOf[4] = {0, 1, 0, 0};
        for (uint32_t i = 0; i < 4; ++i)
        {
            params->m_ValueArray[i].m_ID = ids[i];
            params->m_ValueArray[i].m_Type = types[i];
            params->m_ValueArray[i].m_Index = slotsOf[i];
        }
        // The values are created from params, so this has to come after the loop has set the types
        // and positions.
        values = talvine::CreateValueArray(params, alloc);
        // Clip slot i lasts i + 1 seconds.
        for (int i = 0; i < 8; ++i)
        {
            animation::ClipMuscleConstant* clip = alloc.Construct<animation::ClipMuscleConstant>(16);
            clip->m_StopTime = float(i + 1);
            slots[i].m_ClipConstant = clip;
        }
        set.m_ClipCount = 8;
        // The set refers to the fixture's own slots, which must stay alive while machines are
        // evaluated.
        set.m_ClipArray = slots;
    }

    // A state playing clip slot `slot` (clip ID 100 + slot), or nothing for a slot of -1.
    statemachine::StateConstant* State(uint32_t fullPathID, int32_t slot, std::vector<TransitionConstant*> transitions,
        float speed = 1.0f)
    {
        talvine_test::TestStateDescription d;
        // The offset keeps the name ID apart from the full path ID, so the outputs can be checked
        // against the latter without confusion.
        d.nameID = fullPathID + 1000;
        d.fullPathID = fullPathID;
        d.transitions = transitions;
        d.speed = speed;
        if (slot >= 0)
        {
            d.trees = {talvine_test::MakeTestTree(alloc, {talvine_test::MakeTestLeaf(alloc, 100 + uint32_t(slot))})};
            d.treeIndices = {0};
            d.leafIDs = {{100 + uint32_t(slot)}};
            // Clip IDs and slots are separate numbers: slot 2 has the ID 102, and this entry leads
            // the leaf to position 2 in the clip set.
            d.indexOffsets = {uint32_t(slot)};
        }
        else
        {
            // A tree index of -1 with an empty leaf list describes a state without motion.
            d.treeIndices = {-1};
            d.leafIDs = {{}};
        }
        return talvine_test::MakeTestState(alloc, d);
    }

    // Memory, workspace and output are all created anew, so the machine starts from its initial
    // state with no transition running. Changes a test makes directly in memory must therefore
    // follow this call.
    void Build(statemachine::StateMachineConstant* constant)
    {
        machine = constant;
        memory = statemachine::CreateStateMachineMemory(machine, alloc);
        workspace = statemachine::CreateStateMachineWorkspace(machine, 4, alloc);
        workspace->m_ValueConstant = params;
        // The evaluation marks triggers to reset in the fixture's flags. Nothing here clears them,
        // so a flag set by one machine is still set for the next unless the test clears it.
        workspace->m_TriggerResetFlags = flags;
        output = statemachine::CreateStateMachineOutput(machine, 4, alloc);
    }

    // The input is built anew for each frame, but it refers to the fixture's request. A change the
    // evaluation makes there is visible to the test afterwards.
    void Frame(float dt, int first = 2)
    {
        statemachine::StateMachineInput input;
        input.m_DeltaTime = dt;
        input.m_ParameterValues = values;
        input.m_MotionSetTimingWeights = timing;
        input.m_GotoStateRequest = &request;
        input.m_FirstEvaluation = first;
        input.m_BehaviourPlayer = player;
        statemachine::EvaluateStateMachine(machine, input, output, memory, workspace, set);
    }

    talvine::memory::ChainedAllocator alloc;
    talvine::ValueArrayConstant* params;
    talvine::ValueArray* values;
    animation::AnimationSet::Clip slots[8];
    animation::AnimationSet set;
    statemachine::StateMachineConstant* machine = nullptr;
    statemachine::StateMachineMemory* memory = nullptr;
    statemachine::StateMachineWorkspace* workspace = nullptr;
    statemachine::StateMachineOutput* output = nullptr;
    bool flags[4] = {};
    statemachine::GotoStateRequest request;
    // One weight per motion set. Most machines here have a single set, and the two-set case in the
    // Times test lowers the second weight.
    float timing[2] = {1.0f, 1.0f};
    StateMachineBehaviourPlayer* player = nullptr;
};

// A (1 s) -> B (2 s) on the trigger "Go", 0.5 long, no exit time; Go set before frame 3.
TEST_F(StateMachineEvalTest, TriggeredTransitionFrameByFrame)
{
    // Frames of 0.125 s advance A (1 s) by 0.125 and B (2 s) by 0.0625 in normalized time. With a
    // transition length of 0.5 the blend grows by 0.125 / 0.5 = 0.25 per frame.
    TransitionConstant* go = MakeTestTransition(alloc, 1, {MakeTestCondition(alloc, 1, kSMGo, 0)}, 0.5f);
    Build(talvine_test::MakeTestStateMachine(alloc, {State(10, 0, {go}), State(20, 1, {})}, {}, {}, 0, 1));
    struct Row
    {
        uint32_t current;
        float currentTime;
        uint32_t currentMessages;
        float blend;
        float nextTime, nextPrevious;
        uint32_t nextMessages;
    };
    // Marks rows without a next state. Only nextTime is compared with it, because a real previous
    // time can be negative: B starts at 0 with -0.0625 as the frame before.
    const float n = -1.0f;
    const Row rows[] = {
        {10, 0.125f, 25, 0.0f, n, n, 0},
        {10, 0.25f, 28, 0.0f, n, n, 0},
        {10, 0.375f, 28, 0.0f, 0.0f, -0.0625f, 25},
        {10, 0.5f, 28, 0.25f, 0.0625f, 0.0f, 28},
        {10, 0.625f, 28, 0.5f, 0.125f, 0.0625f, 28},
        {10, 0.75f, 28, 0.75f, 0.1875f, 0.125f, 28},
        {10, 0.875f, 26, 1.0f, 0.25f, 0.1875f, 28},
        {20, 0.3125f, 28, 0.0f, n, n, 0},
    };
    for (int frame = 1; frame <= 8; ++frame)
    {
        // The trigger is set before the evaluation, so frame 3 itself starts the transition, with
        // a blend of 0 and B at time 0.
        if (frame == 3)
            values->m_BoolValues[1] = true;
        // Frame 1 passes 1 and the current state gets message 25, then 28 in the next frame. Tests
        // that pass 2 from the start expect 28 at once.
        Frame(0.125f, frame == 1 ? 1 : 2);
        const Row& r = rows[frame - 1];
        const std::string at = "frame " + std::to_string(frame);
        EXPECT_EQ(output->m_CurrentState.m_FullPathID, r.current) << at;
        // Exact comparison works because the times and blends here are multiples of 1/16, which a
        // float holds without rounding.
        EXPECT_EQ(output->m_CurrentState.m_Time, r.currentTime) << at;
        EXPECT_EQ(output->m_CurrentState.m_Messages, r.currentMessages) << at;
        EXPECT_EQ(output->m_BlendFactor, r.blend) << at;
        if (r.nextTime != n)
        {
            EXPECT_EQ(output->m_NextState.m_FullPathID, 20u) << at;
            EXPECT_EQ(output->m_NextState.m_Time, r.nextTime) << at;
            EXPECT_EQ(output->m_NextState.m_PreviousTime, r.nextPrevious) << at;
            EXPECT_EQ(output->m_NextState.m_Messages, r.nextMessages) << at;
        }
        else
            EXPECT_EQ(output->m_NextState.m_Messages, 128u) << at;
        if (frame == 3)
        {
            EXPECT_TRUE(flags[1]) << "the trigger is flagged for reset";
            EXPECT_FALSE(flags[0]);
            // The layer clears flagged triggers after the state machines ran.
            values->m_BoolValues[1] = false;
            flags[1] = false;
        }
        EXPECT_EQ(output->m_CurrentState.m_Leaves[0].m_Count, 1u) << at;
    }
    // In frame 7 the blend reached 1 while A was still reported as current. Frame 8 reports B, so
    // the change of state shows one frame after the blend completes.
    EXPECT_FALSE(memory->m_InTransition);
    EXPECT_EQ(memory->m_ExitStateIndex, 0u);
    EXPECT_EQ(memory->m_CurrentStateIndex, 1u);
}

TEST_F(StateMachineEvalTest, ExitTimeTable)
{
    struct Case
    {
        float p, t, e;
        bool crossed;
        float overshoot;
    };
    // An exit time below 1 counts in every loop: going from 0.9 to 1.1 crosses 0.05 at 1.05, with
    // an overshoot of 0.05, but not 0.75, whose next crossing is at 1.75. An exit time of 1 or
    // more counts once: 2.5 is crossed from 2.4 to 2.6 but not from 3.4 to 3.6.
    const Case cases[] = {{0.7f, 0.8f, 0.75f, true, 0.05f}, {0.9f, 1.1f, 0.95f, true, 0.15f},
        {0.9f, 1.1f, 0.05f, true, 0.05f}, {0.9f, 1.1f, 0.75f, false, 0.0f}, {2.4f, 2.6f, 2.5f, true, 0.1f},
        {3.4f, 3.6f, 2.5f, false, 0.0f}, {0.2f, 0.3f, 0.75f, false, 0.0f}};
    for (const Case& c : cases)
    {
        // With no conditions the exit time alone decides whether the transition starts.
        TransitionConstant* t = MakeTestTransition(alloc, 1, {});
        t->m_HasExitTime = true;
        t->m_ExitTime = c.e;
        statemachine::TransitionInput in;
        in.m_PreviousNormalizedTime = c.p;
        in.m_CurrentNormalizedTime = c.t;
        in.m_ParameterValues = values;
        statemachine::TransitionOutput out;
        statemachine::TransitionMemory mem;
        // Conditions name parameters by ID, so the transition needs the parameter description to
        // find type and position.
        mem.m_ValueConstant = params;
        statemachine::EvaluateTransition(*t, in, out, mem, nullptr);
        const std::string what = std::to_string(c.p) + " -> " + std::to_string(c.t) + " exit " + std::to_string(c.e);
        EXPECT_EQ(out.m_DoTransition, c.crossed) << what;
        EXPECT_NEAR(out.m_ExitTimeOvershoot, c.overshoot, 1e-6f) << what;
        // With a false condition: not started, the overshoot kept.
        t = MakeTestTransition(alloc, 1, {MakeTestCondition(alloc, 1, kSMBool, 0)});
        t->m_HasExitTime = true;
        t->m_ExitTime = c.e;
        values->m_BoolValues[0] = false;
        statemachine::EvaluateTransition(*t, in, out, mem, nullptr);
        EXPECT_FALSE(out.m_DoTransition) << what;
        EXPECT_NEAR(out.m_ExitTimeOvershoot, c.overshoot, 1e-6f) << what;
    }
}

TEST_F(StateMachineEvalTest, ConditionTable)
{
    values->m_BoolValues[0] = true;
    values->m_BoolValues[1] = true;
    values->m_IntValues[0] = 3;
    const float nan = std::numeric_limits<float>::quiet_NaN();
    struct Case
    {
        uint32_t mode, id;
        float threshold, floatValue;
        bool expected;
    };
    // Modes 1 and 2 test a bool or trigger for set and not set, 6 and 7 test an integer for equal
    // and not equal, and 3 tests for greater. The integer is compared with the threshold as a
    // fraction: 3 is not equal to 3.5. With NaN, mode 7 passes and the others tried fail. Unknown
    // modes, unknown IDs and modes that do not suit the type give false, as does mode 6 on a
    // float, even for 2 against 2.
    const Case cases[] = {
        {1, kSMBool, 0, 0, true}, {2, kSMBool, 0, 0, false}, {1, kSMGo, 0, 0, true}, {2, kSMGo, 0, 0, false},
        {6, kSMInt, 3.0f, 0, true}, {6, kSMInt, 3.5f, 0, false}, {3, kSMInt, 2.9f, 0, true}, {4, kSMInt, 2.9f, 0, false},
        {7, kSMInt, 3.5f, 0, true}, {7, kSMInt, 3.0f, 0, false}, {6, kSMFloat, 2.0f, 2.0f, false},
        {3, kSMFloat, 1.0f, 2.0f, true}, {4, kSMFloat, 1.0f, 2.0f, false}, {3, kSMFloat, 1.0f, nan, false},
        {4, kSMFloat, 1.0f, nan, false}, {6, kSMInt, nan, 0, false}, {7, kSMInt, nan, 0, true}, {3, kSMInt, nan, 0, false},
        {0, kSMBool, 0, 0, false}, {5, kSMBool, 0, 0, false}, {8, kSMBool, 0, 0, false}, {1, 999, 0, 0, false},
        {1, kSMInt, 0, 0, false}, {3, kSMBool, 0, 0, false},
    };
    for (const Case& c : cases)
    {
        // Only the float changes per row. The bool and the trigger stay true and the integer stays
        // 3 throughout the table.
        values->m_FloatValues[0] = c.floatValue;
        const ConditionConstant* condition = MakeTestCondition(alloc, c.mode, c.id, c.threshold);
        EXPECT_EQ(statemachine::EvaluateCondition(*condition, params, values), c.expected)
            << "mode " << c.mode << " id " << c.id << " threshold " << c.threshold;
    }
}

TEST_F(StateMachineEvalTest, StartingRules)
{
    // The any-state list wins over the current state's; within a list the first passing transition starts.
    values->m_BoolValues[0] = true;
    values->m_BoolValues[1] = true;
    ConditionConstant* ifBool = MakeTestCondition(alloc, 1, kSMBool, 0);
    ConditionConstant* ifGo = MakeTestCondition(alloc, 1, kSMGo, 0);
    ConditionConstant* ifNotGo = MakeTestCondition(alloc, 2, kSMGo, 0);
    // All conditions must hold. These two contradict each other, so the transition cannot start,
    // although its Go condition passes by itself.
    TransitionConstant* fails = MakeTestTransition(alloc, 1, {ifNotGo, ifGo});
    TransitionConstant* toB = MakeTestTransition(alloc, 1, {ifBool});
    TransitionConstant* toC = MakeTestTransition(alloc, 2, {ifBool});
    TransitionConstant* anyToC = MakeTestTransition(alloc, 2, {ifGo});
    Build(talvine_test::MakeTestStateMachine(alloc, {State(10, 0, {fails, toB, toC}), State(20, 1, {}), State(30, 2, {})},
        {anyToC}, {}, 0, 1));
    Frame(0.125f);
    EXPECT_EQ(memory->m_NextStateIndex, 2u);
    // A source of -1 marks a transition from the any-state list, while one from a state's own list
    // stores that state's index.
    EXPECT_EQ(memory->m_TransitionSourceStateIndex, -1);
    EXPECT_TRUE(flags[1]);

    Build(talvine_test::MakeTestStateMachine(alloc, {State(10, 0, {fails, toB, toC}), State(20, 1, {}), State(30, 2, {})},
        {}, {}, 0, 1));
    // The any-state case above set this flag and Build keeps it, so it has to be cleared for the
    // check below to mean anything.
    flags[1] = false;
    Frame(0.125f);
    EXPECT_EQ(memory->m_NextStateIndex, 1u);
    // Position 0 fails and position 1 passes first. Position 2, to C, passes as well but comes too
    // late in the list.
    EXPECT_EQ(memory->m_TransitionIndex, 1);
    EXPECT_EQ(memory->m_TransitionSourceStateIndex, 0);
    EXPECT_FALSE(flags[1]) << "a failing transition's trigger and a mode-2 trigger are not consumed";

    // A transition to the current state without the self flag never starts outside a transition.
    TransitionConstant* self = MakeTestTransition(alloc, 0, {ifBool});
    Build(talvine_test::MakeTestStateMachine(alloc, {State(10, 0, {self}), State(20, 1, {})}, {}, {}, 0, 1));
    Frame(0.125f);
    EXPECT_FALSE(memory->m_InTransition);
    // The built machine refers to this same transition, so changing the flag takes effect in the
    // next frame without another Build.
    self->m_CanTransitionToSelf = true;
    Frame(0.125f);
    EXPECT_TRUE(memory->m_InTransition);
    EXPECT_EQ(memory->m_NextStateIndex, 0u);
    // ... but may start inside one: from A into B, then the any-state list back to A without the flag.
    TransitionConstant* anyToA = MakeTestTransition(alloc, 0, {ifGo});
    anyToA->m_InterruptionSource = statemachine::kInterruptionSourceState;
    TransitionConstant* aToB = MakeTestTransition(alloc, 1, {ifBool});
    aToB->m_InterruptionSource = statemachine::kInterruptionSourceState;
    // Go must be off in the first frame. Otherwise the any-state list, which is tried first, would
    // compete with the transition to B.
    values->m_BoolValues[1] = false;
    Build(talvine_test::MakeTestStateMachine(alloc, {State(10, 0, {aToB}), State(20, 1, {})}, {anyToA}, {}, 0, 1));
    Frame(0.125f);
    ASSERT_EQ(memory->m_NextStateIndex, 1u);
    values->m_BoolValues[1] = true;
    Frame(0.125f);
    EXPECT_EQ(memory->m_NextStateIndex, 0u);
    EXPECT_TRUE(output->m_TransitionInterrupted);
    EXPECT_TRUE(memory->m_InInterruptedTransition);

    // Duration 0 completes in the frame it starts.
    TransitionConstant* instant = MakeTestTransition(alloc, 1, {ifBool}, 0.0f);
    Build(talvine_test::MakeTestStateMachine(alloc, {State(10, 0, {instant}), State(20, 1, {})}, {}, {}, 0, 1));
    Frame(0.125f);
    // The blend is 1 straight away, although the duration it would be divided by is 0. Leaving A
    // and entering B fall in the same frame, so messages 26 and 25 appear together.
    EXPECT_EQ(output->m_BlendFactor, 1.0f);
    EXPECT_EQ(output->m_CurrentState.m_Messages, 26u);
    EXPECT_EQ(output->m_NextState.m_Messages, 25u);
    EXPECT_EQ(memory->m_CurrentStateIndex, 1u);
    EXPECT_FALSE(memory->m_InTransition);
}

TEST_F(StateMachineEvalTest, Interruptions)
{
    values->m_BoolValues[0] = false;
    ConditionConstant* ifBool = MakeTestCondition(alloc, 1, kSMBool, 0);
    ConditionConstant* ifGo = MakeTestCondition(alloc, 1, kSMGo, 0);
    // A's list: to C, to D, to B (the one taken, at position 2), to E; B's list: to D.
    auto build = [&](int32_t source, bool ordered) {
        std::vector<TransitionConstant*> list = {MakeTestTransition(alloc, 2, {ifGo}), MakeTestTransition(alloc, 3, {ifGo}),
            MakeTestTransition(alloc, 1, {ifBool}), MakeTestTransition(alloc, 4, {ifGo})};
        // The targets tell the lists apart. A result of 1 means no interruption, 2 means A's list
        // was tried first (A to C), and 3 means B's list was (B to D), since C comes before D in
        // A's list.
        list[2]->m_InterruptionSource = source;
        list[2]->m_OrderedInterruption = ordered;
        std::vector<statemachine::StateConstant*> states = {State(10, 0, list),
            State(20, 1, {MakeTestTransition(alloc, 3, {ifGo})}), State(30, 2, {}), State(40, 3, {}), State(50, 4, {})};
        Build(talvine_test::MakeTestStateMachine(alloc, states, {}, {}, 0, 1));
        values->m_BoolValues[0] = true;
        values->m_BoolValues[1] = false;
        Frame(0.125f);
        EXPECT_EQ(memory->m_NextStateIndex, 1u);
        values->m_BoolValues[0] = false;
        values->m_BoolValues[1] = true;
        Frame(0.125f);
        return memory->m_NextStateIndex;
    };
    // Source 0: nothing interrupts.
    EXPECT_EQ(build(statemachine::kInterruptionNone, false), 1u);
    EXPECT_FALSE(output->m_TransitionInterrupted);
    // Ordered source 1 taken at position 2: transitions 0 and 1 of A's list may interrupt; 0 wins.
    EXPECT_EQ(build(statemachine::kInterruptionSourceState, true), 2u);
    EXPECT_TRUE(output->m_TransitionInterrupted);
    EXPECT_TRUE(memory->m_InInterruptedTransition);
    // Unordered source 1: the whole list, the first passing one (to C) wins too.
    EXPECT_EQ(build(statemachine::kInterruptionSourceState, false), 2u);
    // Source 4: the next state's list first: B -> D.
    EXPECT_EQ(build(statemachine::kInterruptionDestinationThenSource, false), 3u);
    // Source 2: only the next state's list.
    EXPECT_EQ(build(statemachine::kInterruptionDestinationState, false), 3u);
    // Ordered source 1 with only transition 3 (after the active one) able to pass: no interruption.
    {
        std::vector<TransitionConstant*> list = {MakeTestTransition(alloc, 2, {ifBool}), MakeTestTransition(alloc, 3, {ifBool}),
            MakeTestTransition(alloc, 1, {ifBool}), MakeTestTransition(alloc, 4, {ifGo})};
        list[0]->m_HasExitTime = true;
        // A lasts 1 s and two frames cover 0.25 of it, so an exit time of 5 is never reached here.
        // That blocks positions 0 and 1 although their condition holds.
        list[0]->m_ExitTime = 5.0f;
        list[1]->m_HasExitTime = true;
        list[1]->m_ExitTime = 5.0f;
        list[2]->m_InterruptionSource = statemachine::kInterruptionSourceState;
        list[2]->m_OrderedInterruption = true;
        Build(talvine_test::MakeTestStateMachine(alloc,
            {State(10, 0, list), State(20, 1, {}), State(30, 2, {}), State(40, 3, {}), State(50, 4, {})}, {}, {}, 0, 1));
        values->m_BoolValues[0] = true;
        // Go is on from the start, so position 3 could pass in both frames. In the first, position
        // 2 comes earlier in the list; in the second, ordered interruption admits only positions
        // before the active one.
        values->m_BoolValues[1] = true;
        Frame(0.125f);
        ASSERT_EQ(memory->m_NextStateIndex, 1u);
        Frame(0.125f);
        EXPECT_EQ(memory->m_NextStateIndex, 1u) << "transition 3 comes after the active one";
    }
}

TEST_F(StateMachineEvalTest, Selectors)
{
    SMEvalSender sender;
    StateMachineBehaviourPlayer behaviours(&sender);
    // The player is a local of this test while the pointer belongs to the fixture, so the test
    // sets it back to null at the end.
    player = &behaviours;
    values->m_BoolValues[0] = true;
    ConditionConstant* ifBool = MakeTestCondition(alloc, 1, kSMBool, 0);
    ConditionConstant* ifNotBool = MakeTestCondition(alloc, 2, kSMBool, 0);
    // A destination of this base plus i means selector i, and a smaller number is a state index.
    const uint32_t s0 = statemachine::kSelectorStateEncoding;
    // Arguments after the allocator are entry or exit, the node's ID, the destinations, and one
    // condition list per destination. An empty list passes, so a last entry with no conditions
    // serves as the fallback.
    std::vector<statemachine::SelectorStateConstant*> selectors = {
        talvine_test::MakeTestSelector(alloc, true, 700, {s0 + 1}, {{}}),           // entry -> entry 1
        talvine_test::MakeTestSelector(alloc, true, 701, {3, 2}, {{ifNotBool}, {}}), // entry: first fails, -> C
        talvine_test::MakeTestSelector(alloc, false, 702, {0xFFFFFFFFu}, {{}}),      // exit -> nowhere
        talvine_test::MakeTestSelector(alloc, true, 703, {1}, {{ifNotBool}}),        // nothing passes
        talvine_test::MakeTestSelector(alloc, true, 704, {s0 + 5}, {{}}),            // a cycle with 5
        talvine_test::MakeTestSelector(alloc, true, 705, {s0 + 4}, {{}}),
    };
    Build(talvine_test::MakeTestStateMachine(alloc, {State(10, 0, {}), State(20, 1, {}), State(30, 2, {}), State(40, 3, {})},
        {}, selectors, 0, 1));
    statemachine::StateMachineInput input;
    input.m_BehaviourPlayer = player;
    auto resolve = [&](uint32_t destination) {
        // Reset for each call so that the type seen afterwards comes from this one walk: 1 becomes
        // 3 through an entry node and 5 through an exit node.
        memory->m_TransitionType = 1;
        return statemachine::EvaluateSelectors(machine, params, values, destination, input, memory, workspace);
    };
    EXPECT_EQ(resolve(s0 + 1), 2u);
    EXPECT_EQ(memory->m_TransitionType, 3u);
    // The walk goes from selector 0 to selector 1. There the condition for D fails because Bool is
    // on, and the fallback leads to C, index 2.
    EXPECT_EQ(resolve(s0 + 0), 2u);
    EXPECT_EQ(memory->m_TransitionType, 3u) << "two entry nodes still give 3";
    EXPECT_EQ(sender.objectRequests, 3u) << "one entry callback for 700, two for 701 and 700";
    EXPECT_EQ(resolve(s0 + 2), 0u);
    EXPECT_EQ(memory->m_TransitionType, 5u);
    EXPECT_EQ(sender.objectRequests, 4u) << "the exit node's callback";
    // No destination passes, so the walk ends without a state and gives 0. An exit to nowhere and
    // a destination of all ones give the same result.
    EXPECT_EQ(resolve(s0 + 3), 0u);
    EXPECT_EQ(resolve(0xFFFFFFFFu), 0u);
    // A plain state index is returned as it is, without visiting a selector.
    EXPECT_EQ(resolve(3), 3u);
    // Two entry nodes pointing at each other end after as many steps as there are selectors.
    const size_t before = sender.objectRequests;
    // Six selectors allow six steps, so the walk visits 4, 5, 4, 5, 4, 5 and fires six callbacks
    // before it gives up with 0. Without a limit it would not end.
    EXPECT_EQ(resolve(s0 + 4), 0u);
    EXPECT_EQ(sender.objectRequests - before, 6u);

    // A behaviour disables its object in the entry node's callback: the evaluation returns after the pass, keeping
    // what it wrote.
    TransitionConstant* toEntry = MakeTestTransition(alloc, s0 + 1, {ifBool});
    Build(talvine_test::MakeTestStateMachine(alloc, {State(10, 0, {toEntry}), State(20, 1, {}), State(30, 2, {})}, {},
        selectors, 0, 1));
    sender.budget = 2; // asked after the any-state pass and by the selector; the callback's answer is false
    const size_t calls = sender.objectRequests;
    Frame(0.125f);
    EXPECT_EQ(sender.objectRequests, calls + 1);
    EXPECT_TRUE(memory->m_InTransition);
    EXPECT_EQ(memory->m_TransitionType, 3u);
    // The entry node would lead to C, index 2, but the evaluation stops first. The next state
    // stays at 0 and the transition position at -1, while the type already shows the entry node.
    EXPECT_EQ(memory->m_NextStateIndex, 0u);
    EXPECT_EQ(memory->m_TransitionIndex, -1);
    EXPECT_EQ(output->m_BlendFactor, 0.0f);
    EXPECT_EQ(output->m_NextState.m_Messages, 128u);
    EXPECT_EQ(output->m_CurrentState.m_Messages, 28u);
    sender.budget = -1;
    player = nullptr;
}

TEST_F(StateMachineEvalTest, Times)
{
    // A state without motion advances by the delta time in seconds; with speed 0 too (and stays finite).
    for (float speed : {1.0f, 0.0f})
    {
        Build(talvine_test::MakeTestStateMachine(alloc, {State(10, -1, {}, speed)}, {}, {}, 0, 1));
        for (int i = 0; i < 3; ++i)
            Frame(0.25f);
        // Three frames of 0.25 s give 0.75, with a duration of 0. Dividing the step by that
        // duration or by a speed of 0 would not give a finite time.
        EXPECT_EQ(output->m_CurrentState.m_Time, 0.75f) << speed;
        EXPECT_EQ(memory->m_CurrentStateDuration, 0.0f);
    }
    // Motion and speed 0: an infinite duration, no advance; a transition leaving it stores a start offset of 0.
    values->m_BoolValues[0] = true;
    TransitionConstant* leave = MakeTestTransition(alloc, 1, {});
    leave->m_HasExitTime = true;
    leave->m_ExitTime = 0.0f;
    Build(talvine_test::MakeTestStateMachine(alloc, {State(10, 3, {leave}, 0.0f), State(20, 1, {})}, {}, {}, 0, 1));
    // Written after Build, which creates this memory, so that the state begins half way through
    // and an unwanted advance would show.
    memory->m_CurrentStatePreviousTime = 0.5f;
    // The stray 9 would remain visible if nothing overwrote it. The check for 0 follows the next
    // case, since the request outlives a Build.
    request.m_StartTimeOffset = 9.0f;
    Frame(0.25f);
    EXPECT_EQ(output->m_CurrentState.m_Time, 0.5f);
    // The clip lasts 4 s and plays at speed 0, so the duration is infinite and a step of 0.25 s
    // moves the normalized time by nothing.
    EXPECT_TRUE(std::isinf(memory->m_CurrentStateDuration));
    EXPECT_EQ(output->m_CurrentState.m_Leaves[0].m_TimeScaleArray[0], 0.0f);

    // Exit time overshoot into the destination's start: 0.25 past the exit of a 4 s state starts B 1 s in.
    TransitionConstant* atExit = MakeTestTransition(alloc, 1, {}, 0.5f);
    atExit->m_HasExitTime = true;
    atExit->m_ExitTime = 0.5f;
    atExit->m_TransitionOffset = 0.1f;
    Build(talvine_test::MakeTestStateMachine(alloc, {State(10, 3, {atExit}), State(20, 1, {})}, {}, {}, 0, 1));
    memory->m_CurrentStatePreviousTime = 0.375f;
    Frame(1.5f); // 0.375 -> 0.75: overshoot 0.25 of 4 s
    // The 1.5 s step covers 1.5 / 4 = 0.375, so the source ends at 0.75, which is 0.25 or 1 s past
    // the exit. B lasts 2 s, so it starts at 0.1 + 1 / 2 = 0.6.
    EXPECT_EQ(output->m_NextState.m_Time, 0.1f + 1.0f / 2.0f);
    EXPECT_EQ(memory->m_TransitionStartTime, 0.5f);
    // The transition is counted from the exit time and not from the frame that noticed it: (0.75 -
    // 0.5) / 0.5 = 0.5.
    EXPECT_EQ(output->m_BlendFactor, 0.25f / 0.5f);
    EXPECT_EQ(request.m_StartTimeOffset, 0.0f);

    // A go-to-state request for an existing state starts at normalized + transition time without advancing.
    Build(talvine_test::MakeTestStateMachine(alloc, {State(10, 0, {}), State(20, 1, {})}, {}, {}, 0, 1));
    request = statemachine::GotoStateRequest();
    request.m_RequestedStateID = 20;
    request.m_RequestedNormalizedTime = 0.25f;
    request.m_RequestedTransitionDuration = 0.5f;
    request.m_RequestedTransitionTime = 0.125f;
    // Set by hand along with the request fields. It has to follow Build, which replaces the memory
    // that holds it.
    memory->m_ActiveGotoState = true;
    Frame(0.125f);
    EXPECT_TRUE(memory->m_InDynamicTransition);
    // 0.25 + 0.125 = 0.375. Advancing B by this frame's 0.125 s would have added another 0.0625.
    EXPECT_EQ(output->m_NextState.m_Time, 0.375f);
    EXPECT_EQ(output->m_NextState.m_Messages, 25u);
    EXPECT_EQ(output->m_NextState.m_FullPathID, 20u);
    // The transition itself does advance: a requested start of 0.125 plus 0.125 / 0.5 for this
    // frame gives 0.375.
    EXPECT_EQ(memory->m_TransitionTime, 0.125f + 0.125f / 0.5f);
    // An unknown ID stays pending.
    Build(talvine_test::MakeTestStateMachine(alloc, {State(10, 0, {}), State(20, 1, {})}, {}, {}, 0, 1));
    request.m_RequestedStateID = 999;
    memory->m_ActiveGotoState = true;
    Frame(0.125f);
    EXPECT_TRUE(memory->m_ActiveGotoState);
    EXPECT_FALSE(memory->m_InTransition);
    // Cleared so that the unknown ID does not carry over into the machines built below.
    request = statemachine::GotoStateRequest();

    // Two motion sets with tree durations 2 and 4 and timing weights 1 and 0.5: 2 * 0.5 + 4 * 0.5 = 3 seconds.
    talvine_test::TestStateDescription two;
    two.fullPathID = 10;
    two.trees = {talvine_test::MakeTestTree(alloc, {talvine_test::MakeTestLeaf(alloc, 101)}),
        talvine_test::MakeTestTree(alloc, {talvine_test::MakeTestLeaf(alloc, 103)})};
    two.treeIndices = {0, 1};
    two.leafIDs = {{101}, {103}};
    two.indexOffsets = {1, 3};
    Build(talvine_test::MakeTestStateMachine(alloc, {talvine_test::MakeTestState(alloc, two)}, {}, {}, 0, 2));
    timing[1] = 0.5f;
    Frame(0.75f);
    EXPECT_EQ(memory->m_CurrentStateDuration, 3.0f);
    // 0.75 s of a 3 s blended duration gives 0.25. Using the first set's 2 s alone would give
    // 0.375.
    EXPECT_EQ(output->m_CurrentState.m_Time, 0.25f);
    EXPECT_EQ(output->m_CurrentState.m_Leaves[1].m_LeafIndexArray[0], 3u);
    EXPECT_EQ(memory->m_MotionSetAutoWeightArray[1], 1.0f);
    // Restored because the machine below is evaluated with the same weights.
    timing[1] = 1.0f;

    // A mirrored state inverts the leaves' mirror flags and adds 0.5 to their cycle offsets.
    statemachine::StateConstant* mirrored = State(10, 2, {});
    mirrored->m_Mirror = true;
    mirrored->m_CycleOffset = 0.125f;
    mirrored->m_Speed = 2.0f;
    Build(talvine_test::MakeTestStateMachine(alloc, {mirrored}, {}, {}, 0, 1));
    Frame(0.125f);
    const statemachine::MotionSetLeaves& leaves = output->m_CurrentState.m_Leaves[0];
    ASSERT_EQ(leaves.m_Count, 1u);
    EXPECT_TRUE(leaves.m_MirrorArray[0]);
    // The state's own offset of 0.125 plus the 0.5 for mirroring gives 0.625.
    EXPECT_EQ(leaves.m_CycleOffsetArray[0], 0.625f);
    EXPECT_EQ(leaves.m_TimeScaleArray[0], 2.0f);
    EXPECT_EQ(leaves.m_LeafIndexArray[0], 2u);
    // Clip slot 2 lasts 3 s, and at speed 2 the state takes 3 / 2 = 1.5 s.
    EXPECT_EQ(memory->m_CurrentStateDuration, 1.5f);
}
} // namespace
