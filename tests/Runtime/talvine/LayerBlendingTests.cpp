#include <gtest/gtest.h>

#include <cmath>
#include <functional>
#include <limits>
#include <string>
#include <vector>

#include "Runtime/Animation/StateMachineBehaviourPlayer.h"
#include "Runtime/talvine/animation/avatarconstant.h"
#include "Runtime/talvine/animation/clipmuscle.h"
#include "Runtime/talvine/animation/controller.h"
#include "Runtime/talvine/animation/controllerbinding.h"
#include "Runtime/talvine/animation/layerevaluation.h"
#include "Runtime/talvine/statemachine/statemachine.h"
#include "TalvineClipBuilder.h"
#include "TalvineHumanoid.h"
#include "TalvineMuscleClipBuilder.h"
#include "TalvineStateMachineBuilder.h"
#include "TalvineLayerFixture.h"

namespace
{
namespace animation = talvine::animation;
namespace statemachine = talvine::statemachine;
namespace human = talvine::human;
namespace skeleton = talvine::skeleton;

class LayerBlendSender : public IStateMachineBehaviourSender
{
public:
    bool enabled = true;
    bool IsInitialize() const override { return enabled; }
    const dynamic_array<PPtr<DizeVevozidez> >& GetStateMachineBehaviours() const override { return m_Behaviours; }
    const StateMachineBehaviourVectorDescription* GetStateMachineBehaviourVectorDescription() const override
    {
        return nullptr;
    }
    Object* GetObjectPointer() const override { return nullptr; }

    dynamic_array<PPtr<DizeVevozidez> > m_Behaviours{kMemDynamicArray};
};

class LayerBlendTest : public ::testing::Test, public talvine_test::TalvineLayerFixture
{
};

using talvine_test::kLBParam;

TEST_F(LayerBlendTest, ThreeLayersFrameByFrame)
{
    Build();
    for (int n = 1; n <= 4; ++n)
    {
        Frame();
        const std::string at = "frame " + std::to_string(n);
        const float t = 0.125f * float(n);
        // Base: A and B at 0.5 each. Layer 1 moves F0, P and the position halfway to C; F1 is masked out. Layer 2
        // adds D minus its first value (3t) to F0 only.
        const float f0 = 0.5f * (50.0f + t) + 0.5f * 1000.0f + 3.0f * t;
        EXPECT_NEAR(Out(0), f0, 1e-3f) << at;
        EXPECT_NEAR(Out(1), 15.0f + t, 1e-4f) << at;
        EXPECT_EQ(Out(2), 42.0f) << at << ": unwritten value gets its default";
        EXPECT_NEAR(Out(3), 0.5f * 3.0f * t, 1e-4f) << at;
        const math::float4 p = output->m_DynamicValuesOutput->m_PositionValues[0];
        EXPECT_NEAR(p.x, 0.5f * t, 1e-4f) << at;
        EXPECT_NEAR(p.y, 0.25f, 1e-4f) << at;
        EXPECT_NEAR(p.z, 5.0f, 1e-4f) << at;
        EXPECT_NEAR(Parameters()->m_FloatValues[1], Out(3), 1e-6f) << at << ": parameter follows its curve";
        EXPECT_EQ(Parameters()->m_FloatValues[0], 0.5f) << at;

        // One record per sampled clip, restarting every frame.
        ASSERT_EQ(controllerWorkspace->m_BlendingClipCount, 4u) << at;
        const struct
        {
            int32_t clip, layer;
            float weight;
            uint32_t state;
        } expected[4] = {{100, 0, 0.5f, 10}, {101, 0, 0.5f, 10}, {102, 1, 1.0f, 20}, {103, 2, 1.0f, 30}};
        for (int k = 0; k < 4; ++k)
        {
            const animation::BlendingClip& r = controllerWorkspace->m_BlendingClipArray[k];
            EXPECT_EQ(r.m_ClipIndex, expected[k].clip) << at << " record " << k;
            EXPECT_EQ(r.m_LayerIndex, expected[k].layer) << at << " record " << k;
            EXPECT_FLOAT_EQ(r.m_Weight, expected[k].weight) << at << " record " << k;
            EXPECT_EQ(r.m_StateFullPathID, expected[k].state) << at << " record " << k;
            EXPECT_FLOAT_EQ(r.m_ClipTime, t) << at << " record " << k;
            EXPECT_FLOAT_EQ(r.m_PreviousClipTime, t - 0.125f) << at << " record " << k;
            EXPECT_EQ(r.m_TimeScale, 1.0f) << at;
            EXPECT_EQ(r.m_FirstEvaluation, n == 1) << at;
        }
    }
}

// Layer 0 with clip A alone at weight 1: sampled straight into the output. F2, which no clip binds, gets the
// binding's default when the state writes defaults, else the layer's last result.
void LayerBlendCheckFastPath(LayerBlendTest& f, bool writeDefaults)
{
    f.Build(nullptr, 1);
    f.baseState->m_WriteDefaultValues = writeDefaults;
    f.Parameters()->m_FloatValues[0] = 0.0f;
    f.controllerMemory->m_BlendingStateArray[0].m_DynamicValuesBlending->m_FloatValues[2] = 7.0f;
    f.output->m_DynamicValuesOutput->m_FloatValues[2] = 99.0f;
    f.Frame();
    EXPECT_NEAR(f.Out(0), 0.125f, 1e-5f);
    EXPECT_EQ(f.Out(2), writeDefaults ? 42.0f : 7.0f);
    // The unwritten mask is the inverse of the layer's mask.
    EXPECT_EQ(f.controllerWorkspace->m_UnwrittenValueMask->m_FloatValues[0], false);
    EXPECT_EQ(f.controllerWorkspace->m_UnwrittenValueMask->m_FloatValues[2], writeDefaults);
    EXPECT_EQ(f.controllerWorkspace->m_LayerValueMask->m_FloatValues[2], !writeDefaults);
    // The layer memory keeps the result for later frames.
    EXPECT_NEAR(f.controllerMemory->m_BlendingStateArray[0].m_DynamicValuesBlending->m_FloatValues[0], 0.125f, 1e-5f);
    EXPECT_EQ(f.controllerWorkspace->m_BlendingClipCount, 1u);
}

TEST_F(LayerBlendTest, LayerZeroFastPathWritingDefaults)
{
    LayerBlendCheckFastPath(*this, true);
}

TEST_F(LayerBlendTest, LayerZeroFastPathKeepingLastResult)
{
    LayerBlendCheckFastPath(*this, false);
}

TEST_F(LayerBlendTest, NoControllerLeavesValuesUntouched)
{
    Build();
    binding.m_Controller = nullptr;
    output->m_DynamicValuesOutput->m_FloatValues[0] = 3.0f;
    animation::EvaluateAvatarSM(avatar, input, output, memory, workspace, nullptr, set);
    animation::EvaluateAvatarLayers(&binding, input, output, memory, workspace, setMemory);
    EXPECT_EQ(Out(0), 3.0f);
    EXPECT_EQ(controllerWorkspace->m_BlendingClipCount, 0u);
}

TEST_F(LayerBlendTest, SharedTriggerResetOnceAfterAllMachines)
{
    sharedTrigger = true;
    Build();
    Frame();
    LayerBlendSender sender;
    StateMachineBehaviourPlayer player(&sender);
    Parameters()->m_BoolValues[0] = true;
    Frame();
    for (uint32_t m = 1; m < 3; ++m)
        EXPECT_EQ(controllerWorkspace->m_StateMachineOutputArray[m]->m_BlendFactor, 0.0f)
            << "machine " << m << " has a transition whose duration has not begun";
    EXPECT_TRUE(controllerMemory->m_StateMachineMemory[1]->m_InTransition);
    EXPECT_TRUE(controllerMemory->m_StateMachineMemory[2]->m_InTransition) << "both machines saw the trigger";
    EXPECT_FALSE(Parameters()->m_BoolValues[0]) << "reset after the machines";

    // A sender disabled by the first machine stops the rest and skips the reset.
    input->m_BehaviourPlayer = &player;
    sender.enabled = false;
    Parameters()->m_BoolValues[0] = true;
    const uint32_t before = controllerMemory->m_StateMachineMemory[2]->m_CurrentStateIndex;
    const float timeBefore = controllerWorkspace->m_StateMachineOutputArray[2]->m_CurrentState.m_Time;
    animation::EvaluateAvatarSM(avatar, input, output, memory, workspace, controller, set);
    EXPECT_TRUE(Parameters()->m_BoolValues[0]);
    EXPECT_EQ(controllerMemory->m_StateMachineMemory[2]->m_CurrentStateIndex, before);
    EXPECT_EQ(controllerWorkspace->m_StateMachineOutputArray[2]->m_CurrentState.m_Time, timeBefore);
}

TEST_F(LayerBlendTest, IKOnFeetFollowsStates)
{
    Build();
    Frame();
    EXPECT_FALSE(workspace->m_IKOnFeet);
    controllerWorkspace->m_StateMachineOutputArray[0]->m_CurrentState.m_IKOnFeet = false;
    baseState->m_IKOnFeet = true;
    Frame();
    EXPECT_TRUE(workspace->m_IKOnFeet);
    baseState->m_IKOnFeet = false;
    Frame();
    EXPECT_FALSE(workspace->m_IKOnFeet);
}

TEST_F(LayerBlendTest, TransitionToEmptyStateKeepsFirstStateAtFullWeight)
{
    withEmptyState = true;
    Build(nullptr, 1);
    Frame();
    Parameters()->m_BoolValues[0] = true; // the trigger starts the 0.5 transition to the state without motion
    Frame();
    Frame();
    const animation::ControllerWorkspace* cws = controllerWorkspace;
    ASSERT_GT(cws->m_StateMachineOutputArray[0]->m_BlendFactor, 0.0f);
    ASSERT_EQ(cws->m_BlendingClipCount, 2u);
    EXPECT_FLOAT_EQ(cws->m_BlendingClipArray[0].m_Weight + cws->m_BlendingClipArray[1].m_Weight, 1.0f)
        << "the destination writes defaults and has no leaves: the source keeps full weight";
    const float t = cws->m_StateMachineOutputArray[0]->m_CurrentState.m_Time;
    EXPECT_NEAR(Out(0), 50.0f + t, 1e-3f);

    // Without write defaults the empty state keeps the last pose frame after frame.
    emptyState->m_WriteDefaultValues = false;
    for (int k = 0; k < 6; ++k)
        Frame();
    ASSERT_EQ(controllerMemory->m_StateMachineMemory[0]->m_CurrentStateIndex, 1u);
    const float kept = Out(0);
    Frame();
    Frame();
    EXPECT_EQ(Out(0), kept);
    EXPECT_EQ(controllerWorkspace->m_BlendingClipCount, 0u);
}

// Root motion of a generic avatar whose clips have motion curves: delta, velocities over the frame's time, gravity
// weight.
TEST_F(LayerBlendTest, GenericRootMotionOutput)
{
    withMotion = true;
    Build(nullptr, 1);
    Frame();
    const animation::MotionOutput* motion = output->m_MotionOutput;
    EXPECT_EQ(motion->m_DeltaTime, 0.125f);
    EXPECT_NEAR(animation::MotionOutputGetDeltaPosition(motion).x, 0.125f, 1e-5f);
    EXPECT_NEAR(motion->m_Velocity.x, 1.0f, 1e-4f) << "the blended delta divided by the frame time";
    EXPECT_EQ(motion->m_GravityWeight, 1.0f) << "no root-motion bone, not humanoid";

    // The gravity weight from an animated float the clip writes; an unwritten one falls back to 1.
    set->m_GravityWeightIndex = 1; // F1 = 15 + t
    Frame();
    EXPECT_NEAR(output->m_MotionOutput->m_GravityWeight, 15.25f, 1e-4f);
    set->m_GravityWeightIndex = 2; // F2: no clip binds it
    Frame();
    EXPECT_EQ(output->m_MotionOutput->m_GravityWeight, 1.0f);

    // A frame time of 0 gives zero velocities; with linear velocity blending they are left as the clips gave them.
    input->m_DeltaTime = 0.0f;
    Frame();
    EXPECT_EQ(output->m_MotionOutput->m_Velocity.x, 0.0f);
    input->m_DeltaTime = 0.125f;
    input->m_LinearVelocityBlending = true;
    Frame();
    EXPECT_NEAR(output->m_MotionOutput->m_Velocity.x, 1.0f, 1e-4f);
    EXPECT_EQ(output->m_MotionOutput->m_DeltaTime, 0.125f);
}

// Humanoid feet pivot and next avatar transform for a hand-made step: layer 0 sits in a state without motion that
// keeps its last result, and that result carries the step (delta, previous feet, goals).
TEST_F(LayerBlendTest, HumanoidPivotAndNextAvatarX)
{
    talvine_test::TestHumanoidOptions options;
    options.scale = 2.0f;
    human::Human* humanoid = talvine_test::CreateTestHumanoid(options, alloc);
    withEmptyState = true;
    Build(humanoid, 1);
    emptyState->m_WriteDefaultValues = false;
    controllerMemory->m_StateMachineMemory[0]->m_CurrentStateIndex = 1;

    animation::BlendingState<false>& last = controllerMemory->m_BlendingStateArray[0];
    animation::MotionOutput* step = last.m_MotionBlending.Get();
    const math::float4 d(0.2f, 0.0f, 0.05f, 0.0f);
    step->m_Velocity = d; // the layer results hold deltas (velocities times their time)
    step->m_PrevLeftFootX.t = math::float4(-0.1f, 0.0f, 0.0f, 0.0f);
    step->m_PrevRightFootX.t = math::float4(0.1f, 0.0f, 0.0f, 0.0f);
    step->m_PivotXZWeight = 0.8f;
    human::HumanPose* pose = last.m_HumanPoseBlending.Get();
    const math::float4 left(-0.1f, 0.0f, 0.1f, 0.0f);
    const math::float4 right(0.1f, 0.0f, 0.0f, 0.0f);
    pose->m_GoalArray[human::kLeftFootGoal].m_X.t = left;
    pose->m_GoalArray[human::kRightFootGoal].m_X.t = right;

    // Frame 1 (first evaluation): feet moved by d, seen from their previous places: (0.2, 0, 0.15) and
    // (0.2, 0, 0.05), speeds 2 and 1.6492 per second.
    Frame();
    const float leftSpeed = 0.25f / 0.125f;
    const float rightSpeed = std::sqrt(0.0425f) / 0.125f;
    const float w = 0.5f + (leftSpeed / (leftSpeed + rightSpeed) - 0.5f) * 0.8f;
    EXPECT_NEAR(memory->m_PivotWeight, w, 1e-5f);
    EXPECT_NEAR(memory->m_Pivot.x, left.x + (right.x - left.x) * w, 1e-5f);
    EXPECT_NEAR(memory->m_Pivot.z, left.z + (right.z - left.z) * w, 1e-5f);
    const math::xform& next = workspace->m_NextAvatarX;
    EXPECT_NEAR(next.t.x, 0.4f, 1e-5f) << "no pivot correction on the first evaluation; translation times the scale";
    EXPECT_NEAR(next.t.z, 0.1f, 1e-5f);
    EXPECT_NEAR(output->m_MotionOutput->m_Velocity.x, 0.2f / 0.125f, 1e-4f);

    // Frame 2: P = previous left + (right - left) * w = (-0.1 + 0.2 w, 0, 0); c = pivot - P = (0, 0, 0.1 - 0.1 w),
    // its x and z times the correction weight (1) and the pivot weight of the motion (0.8).
    const float z = 0.8f * (0.1f - 0.1f * w);
    Frame();
    const animation::MotionOutput* motion = output->m_MotionOutput;
    EXPECT_NEAR(animation::MotionOutputGetDeltaPosition(motion).x, 0.2f, 1e-5f);
    EXPECT_NEAR(animation::MotionOutputGetDeltaPosition(motion).z, 0.05f + z, 1e-5f);
    EXPECT_NEAR(workspace->m_NextAvatarX.t.z, 2.0f * (0.05f + z), 1e-5f);
    EXPECT_NEAR(workspace->m_NextAvatarX.t.y, 0.0f, 1e-6f);

    // Equal speeds keep the weight at 0.5 whatever the motion's pivot weight.
    pose->m_GoalArray[human::kRightFootGoal].m_X.t = math::float4(0.1f, 0.0f, 0.1f, 0.0f);
    Frame();
    EXPECT_NEAR(memory->m_PivotWeight, 0.5f, 1e-6f);
    talvine_test::DestroyTestHumanoid(humanoid, alloc);
}

// On the synthetic humanoid, layer 1 (override, 0.5) blends its pose over layer 0's through its body mask; without
// mask bit 0 the base pose keeps layer 0 alone.
TEST_F(LayerBlendTest, HumanoidLayersBlendThroughBodyMasks)
{
    talvine_test::TestHumanoidOptions options;
    human::Human* humanoid = talvine_test::CreateTestHumanoid(options, alloc);
    humanClip = talvine_test::BuildHumanoidTestClip(1.0f, 0.3f, alloc);
    Build(humanoid, 2);
    Frame();
    const human::HumanPose* l0 = controllerMemory->m_BlendingStateArray[0].m_HumanPoseBlending.Get();
    const human::HumanPose* l1 = controllerMemory->m_BlendingStateArray[1].m_HumanPoseBlending.Get();
    int32_t skipped = -1; // a muscle the clip moves, then masked out of layer 1
    for (uint32_t i = 0; i < human::kLastDoF && skipped < 0; ++i)
        if (l1->m_DoFArray[i] != l0->m_DoFArray[i])
            skipped = int32_t(i);
    ASSERT_GE(skipped, 0);
    layers[1]->m_BodyMask.set(human::kMaskDoFStartIndex + uint32_t(skipped), false);
    layers[1]->m_BodyMask.set(human::kMaskRootIndex, false);
    Frame();
    const human::HumanPose* out = output->m_HumanPoseOutput;
    const human::HumanPose* base = output->m_HumanPoseBaseOutput;
    int moved = 0;
    for (uint32_t i = 0; i < human::kLastDoF; ++i)
    {
        const bool in = layers[1]->m_BodyMask.test(human::kMaskDoFStartIndex + i);
        const float expected = in ? l0->m_DoFArray[i] + 0.5f * (l1->m_DoFArray[i] - l0->m_DoFArray[i]) : l0->m_DoFArray[i];
        EXPECT_NEAR(out->m_DoFArray[i], expected, 1e-5f) << "muscle " << i;
        EXPECT_NEAR(base->m_DoFArray[i], l0->m_DoFArray[i], 1e-6f) << "muscle " << i;
        moved += l1->m_DoFArray[i] != l0->m_DoFArray[i] ? 1 : 0;
    }
    EXPECT_GT(moved, 5) << "the clip moves the muscles";
    EXPECT_NE(l1->m_DoFArray[skipped], l0->m_DoFArray[skipped]) << "the skipped muscle would have moved";
    talvine_test::DestroyTestHumanoid(humanoid, alloc);
}

// Human layers: a layer above 0 drops the hand bits of hands the human lacks, and reaches the base pose only with mask
// bit 0; layer 0 copies through its mask.
TEST(LayerBlendHuman, AddHumanLayerMasks)
{
    talvine::memory::ChainedAllocator alloc(1 << 16);
    talvine_test::TestHumanoidOptions options;
    options.leftHand = false;
    human::Human* humanoid = talvine_test::CreateTestHumanoid(options, alloc);
    human::HumanPose layer, out, base;
    talvine_test::FillTestHumanPose(&layer, 1.0f);
    human::HumanPoseMask all;
    for (uint32_t b = 0; b < human::kLastMaskIndex; ++b)
        all.set(b);
    const human::HumanPoseMask stored = all;

    animation::AddHumanLayer(humanoid, &layer, all, 0, 1.0f, false, &out, &base);
    EXPECT_EQ(out.m_DoFArray[5], layer.m_DoFArray[5]);
    EXPECT_EQ(base.m_DoFArray[5], layer.m_DoFArray[5]);

    human::HumanPose zero, out1, base1;
    human::HumanPoseClear(&zero);
    human::HumanPoseClear(&out1);
    human::HumanPoseClear(&base1);
    human::HumanPoseMask noRoot = all;
    noRoot.set(human::kMaskRootIndex, false);
    animation::AddHumanLayer(humanoid, &layer, noRoot, 1, 1.0f, false, &out1, &base1);
    EXPECT_NEAR(out1.m_DoFArray[5], layer.m_DoFArray[5], 1e-6f);
    EXPECT_EQ(base1.m_DoFArray[5], 0.0f) << "base pose only with mask bit 0";
    EXPECT_EQ(out1.m_LeftHandPose.m_DoFArray[0], 0.0f) << "no left hand: its bit is dropped";
    EXPECT_NEAR(out1.m_RightHandPose.m_DoFArray[0], layer.m_RightHandPose.m_DoFArray[0], 1e-6f);
    animation::AddHumanLayer(humanoid, &layer, all, 1, 1.0f, false, &out1, &base1);
    EXPECT_NEAR(base1.m_DoFArray[5], layer.m_DoFArray[5], 1e-6f);
    EXPECT_EQ(base1.m_LeftHandPose.m_DoFArray[0], 0.0f);
    for (uint32_t b = 0; b < human::kLastMaskIndex; ++b)
        EXPECT_EQ(all.test(b), stored.test(b)) << "the caller's mask is not changed";

    // Weight 0 adds nothing.
    human::HumanPose out2;
    human::HumanPoseClear(&out2);
    animation::AddHumanLayer(humanoid, &layer, all, 2, 0.0f, false, &out2, &base1);
    EXPECT_EQ(out2.m_DoFArray[5], 0.0f);
}

// Clip records of entered and exited states: a clip without length entered (-0.02), a clip with length entered at
// clip time 0 (previous time from the looping computation, before the start), a looping clip on exit (transition
// start plus duration).
TEST_F(LayerBlendTest, BlendingClipRecordsOnEnterAndExit)
{
    sharedTrigger = true;
    Build();
    clips[0]->m_StopTime = 0.0f;
    clips[3]->m_LoopTime = true;
    clips[3]->m_StopTime = 2.0f;
    Frame();
    ASSERT_EQ(controllerWorkspace->m_BlendingClipCount, 4u);
    EXPECT_EQ(controllerWorkspace->m_BlendingClipArray[0].m_PreviousClipTime, -0.02f);

    Parameters()->m_BoolValues[0] = true; // both machines 1 and 2 restart their state
    Frame();
    const animation::BlendingClip* r = controllerWorkspace->m_BlendingClipArray;
    ASSERT_EQ(controllerWorkspace->m_BlendingClipCount, 6u);
    const statemachine::EvaluatedState& entered = controllerWorkspace->m_StateMachineOutputArray[1]->m_NextState;
    ASSERT_EQ(entered.m_Time, 0.0f);
    ASSERT_LT(entered.m_PreviousTime, 0.0f);
    EXPECT_EQ(r[3].m_ClipIndex, 102);
    EXPECT_EQ(r[3].m_ClipTime, 0.0f);
    EXPECT_FLOAT_EQ(r[3].m_PreviousClipTime, entered.m_PreviousTime) << "before the clip start";
    EXPECT_EQ(r[3].m_Weight, 0.0f) << "the transition has not begun to blend";

    // Run to the frame where the current state of machine 2 exits.
    for (int n = 0; n < 8; ++n)
    {
        const statemachine::StateMachineMemory* mm = controllerMemory->m_StateMachineMemory[2].Get();
        const float start = mm->m_TransitionStartTime;
        const float duration = mm->m_TransitionDuration;
        Frame();
        const statemachine::EvaluatedState& current = controllerWorkspace->m_StateMachineOutputArray[2]->m_CurrentState;
        if ((current.m_Messages & statemachine::kStateExit) == 0)
            continue;
        const animation::BlendingClip& exit = controllerWorkspace->m_BlendingClipArray[4];
        ASSERT_EQ(exit.m_ClipIndex, 103);
        float nt = 0.0f, cycles = 0.0f;
        const float natural = animation::ComputeClipTime(current.m_Time, 0.0f, 2.0f, 0.0f, true, false, nt, cycles);
        const float expected = animation::ComputeClipTime(start, 0.0f, 2.0f, 0.0f, true, false, nt, cycles) + duration;
        EXPECT_NE(natural, expected) << "the fixture tells the two apart";
        EXPECT_FLOAT_EQ(exit.m_ClipTime, expected);
        EXPECT_LE(exit.m_PreviousClipTime, expected);
        return;
    }
    FAIL() << "machine 2 never left its state";
}

// An interrupted transition blends the layer's result frozen at the interruption with the new destination.
TEST_F(LayerBlendTest, InterruptedTransitionBlendsFrozenResult)
{
    sharedTrigger = true;
    Build();
    Frame();
    Parameters()->m_BoolValues[0] = true;
    Frame(); // the self transitions start
    Frame();
    ASSERT_TRUE(controllerMemory->m_StateMachineMemory[2]->m_InTransition);
    const float frozen = controllerMemory->m_BlendingStateArray[2].m_DynamicValuesBlending->m_FloatValues[0];
    Parameters()->m_BoolValues[0] = true;
    Frame(); // and are interrupted by themselves
    ASSERT_TRUE(controllerWorkspace->m_StateMachineOutputArray[2]->m_TransitionInterrupted);
    ASSERT_TRUE(controllerMemory->m_StateMachineMemory[2]->m_InInterruptedTransition);
    EXPECT_EQ(controllerMemory->m_InteruptedTransitionsBlendingStateArray[2].m_DynamicValuesBlending->m_FloatValues[0],
        frozen);

    // Layer 2 sampled only its new destination; the current side is the frozen result.
    const animation::BlendingClip* layer2 = nullptr;
    uint32_t layer2Records = 0;
    for (uint32_t k = 0; k < controllerWorkspace->m_BlendingClipCount; ++k)
        if (controllerWorkspace->m_BlendingClipArray[k].m_LayerIndex == 2)
        {
            layer2 = &controllerWorkspace->m_BlendingClipArray[k];
            ++layer2Records;
        }
    ASSERT_EQ(layer2Records, 1u);
    const float bf = controllerWorkspace->m_StateMachineOutputArray[2]->m_BlendFactor;
    EXPECT_FLOAT_EQ(layer2->m_Weight, bf);
    const float sampled = 3.0f * layer2->m_ClipTime; // D minus its first value
    EXPECT_NEAR(controllerMemory->m_BlendingStateArray[2].m_DynamicValuesBlending->m_FloatValues[0],
        (1.0f - bf) * frozen + bf * sampled, 1e-5f);

    // Later frames keep the frozen result on the current side.
    Frame();
    if (controllerMemory->m_StateMachineMemory[2]->m_InInterruptedTransition)
        EXPECT_EQ(controllerMemory->m_InteruptedTransitionsBlendingStateArray[2]
                      .m_DynamicValuesBlending->m_FloatValues[0],
            frozen);
}

// ValuesFromClip per type, with the integer table and its guard.
TEST(LayerBlendValues, ValuesFromClipTable)
{
    talvine::memory::ChainedAllocator alloc(8192);
    talvine::ValueArrayConstant* constant = talvine::CreateValueArrayConstant(talvine::kFloatType, 6, alloc);
    const uint32_t types[6] = {talvine::kPositionType, talvine::kQuaternionType, talvine::kScaleType,
        talvine::kFloatType, talvine::kInt32Type, talvine::kBoolType};
    for (uint32_t i = 0; i < 6; ++i)
    {
        constant->m_ValueArray[i].m_Type = types[i];
        constant->m_ValueArray[i].m_Index = 0;
    }
    talvine::ValueArray* defaults = talvine::CreateValueArray(constant, alloc);
    defaults->m_PositionValues[0] = math::float4(-1.0f, -1.0f, -1.0f, -1.0f);
    defaults->m_FloatValues[0] = -5.0f;
    defaults->m_IntValues[0] = -9;
    defaults->m_BoolValues[0] = true;
    talvine::ValueArray* values = talvine::CreateValueArray(constant, alloc);
    values->m_BoolValues[0] = false;
    talvine::ValueArrayMask* mask = talvine::CreateValueArrayMask(constant, alloc);

    float curves[12] = {1, 2, 3, 0.1f, 0.2f, 0.3f, 0.9f, 4, 5, 6, 7.5f, 1.0f};
    animation::ClipOutput clipOutput;
    clipOutput.m_Values = curves;
    const int32_t table[3] = {11, 22, 33};
    animation::ClipBindings bindings;
    int16_t pos[1] = {0}, rot[1] = {3}, scl[1] = {7}, flt[1] = {10}, integer[1] = {11};
    bindings.m_PositionIndex = pos;
    bindings.m_QuaternionIndex = rot;
    bindings.m_ScaleIndex = scl;
    bindings.m_FloatIndex = flt;
    bindings.m_IntIndex = integer;
    bindings.m_IntegerRemap = reinterpret_cast<const uint8_t*>(table);
    bindings.m_IntegerRemapSize = sizeof(table);
    animation::ClipMuscleConstant clip;

    animation::ValuesFromClip(defaults, clip, clipOutput, bindings, 4, values, mask, false);
    EXPECT_EQ(values->m_PositionValues[0].w, 0.0f);
    EXPECT_EQ(values->m_PositionValues[0].z, 3.0f);
    EXPECT_EQ(values->m_QuaternionValues[0].w, 0.9f);
    EXPECT_EQ(values->m_ScaleValues[0].x, 4.0f);
    EXPECT_EQ(values->m_ScaleValues[0].w, 1.0f);
    EXPECT_EQ(values->m_FloatValues[0], 7.5f);
    EXPECT_EQ(values->m_IntValues[0], 22);
    EXPECT_FALSE(values->m_BoolValues[0]) << "bools untouched";
    EXPECT_TRUE(mask->m_PositionValues[0] && mask->m_QuaternionValues[0] && mask->m_ScaleValues[0]
        && mask->m_FloatValues[0] && mask->m_IntValues[0]);

    // Integer curve values that name no table entry count as unbound.
    const float nan = std::numeric_limits<float>::quiet_NaN();
    const float inf = std::numeric_limits<float>::infinity();
    for (float bad : {-1.0f, 3.0f, 1e9f, nan, inf, 5e9f})
    {
        curves[11] = bad;
        for (bool unbound : {false, true})
        {
            values->m_IntValues[0] = 0;
            animation::ValuesFromClip(defaults, clip, clipOutput, bindings, 4, values, mask, unbound);
            EXPECT_EQ(values->m_IntValues[0], -9) << bad;
            EXPECT_EQ(mask->m_IntValues[0], unbound) << bad;
        }
    }
    curves[11] = 2.7f; // truncated to entry 2
    animation::ValuesFromClip(defaults, clip, clipOutput, bindings, 4, values, mask, false);
    EXPECT_EQ(values->m_IntValues[0], 33);

    // Unbound entries: default value, mask as given.
    animation::ClipBindings none;
    int16_t minus[1] = {-1};
    none.m_PositionIndex = none.m_QuaternionIndex = none.m_ScaleIndex = none.m_FloatIndex = none.m_IntIndex = minus;
    for (bool unbound : {false, true})
    {
        animation::ValuesFromClip(defaults, clip, clipOutput, none, 4, values, mask, unbound);
        EXPECT_EQ(values->m_FloatValues[0], -5.0f);
        EXPECT_EQ(values->m_PositionValues[0].x, -1.0f);
        EXPECT_EQ(mask->m_FloatValues[0], unbound);
        EXPECT_EQ(mask->m_PositionValues[0], unbound);
        EXPECT_EQ(mask->m_IntValues[0], unbound);
    }

    // Deltas: first and last values of the bound curves where the mask is set.
    animation::ValueDelta deltas[12];
    for (int i = 0; i < 12; ++i)
        {
        deltas[i].m_Start = float(i);
        deltas[i].m_Stop = float(100 + i);
    }
    clip.m_ValueArrayDelta = deltas;
    clip.m_ValueArrayDeltaCount = 12;
    talvine::ValueArray* start = talvine::CreateValueArray(constant, alloc);
    talvine::ValueArray* stop = talvine::CreateValueArray(constant, alloc);
    talvine::SetValueMask(mask, true);
    mask->m_ScaleValues[0] = false;
    animation::DeltasFromClip(clip, bindings, mask, start, stop);
    EXPECT_EQ(start->m_PositionValues[0].y, 1.0f);
    EXPECT_EQ(start->m_PositionValues[0].w, 0.0f);
    EXPECT_EQ(stop->m_QuaternionValues[0].w, 106.0f);
    EXPECT_EQ(start->m_ScaleValues[0].x, 1.0f) << "masked out: left as created";
    EXPECT_EQ(start->m_FloatValues[0], 10.0f);
    EXPECT_EQ(stop->m_FloatValues[0], 110.0f);
    EXPECT_EQ(start->m_IntValues[0], 0) << "integers untouched";
}
} // namespace
