/*
 * Checks the avatar evaluation steps and the full-body solver with GoogleTest, on a synthetic
 * humanoid and on small generic avatars. One fixture builds a complete avatar with its input,
 * memory, workspace and output, so that a step can be called on its own; the other holds just a
 * human with local and global poses for the solver. In a full run EvaluateAvatarX moves the root,
 * EvaluateAvatarRetarget places the body and the goals, EvaluateAvatarIK solves towards them and
 * EvaluateAvatarEnd writes the output skeleton pose. The steps pass their results on through the
 * shared memory, workspace and output records, so the tests that chain them depend on that order.
 * Expected values are mostly worked out by hand or taken from a pose before the call.
 */
#include <gtest/gtest.h>

#include <bit>
#include <cmath>
#include <functional>
#include <string>

#include "Runtime/talvine/animation/avatarconstant.h"
#include "Runtime/talvine/animation/controller.h"
#include "Runtime/talvine/animation/motionoutput.h"
#include "Runtime/talvine/human/human.h"
#include "TalvineHumanoid.h"
#include "TalvineLayerFixture.h"
#include "TalvineMuscleClipBuilder.h"

namespace
{
namespace animation = talvine::animation;
namespace human = talvine::human;
namespace skeleton = talvine::skeleton;

// The axis must have unit length, otherwise the result is no unit quaternion; its w lane is
// ignored. Ninety degrees about y gives about (0, 0.7071, 0, 0.7071).
math::float4 AvatarEvalAxisAngle(const math::float4& axis, float angle)
{
    const float s = std::sin(0.5f * angle);
    return math::float4(axis.x * s, axis.y * s, axis.z * s, std::cos(0.5f * angle));
}

// Compares lane by lane, w included, so translations must agree in their unused lane too, and q
// and -q count as different although they are the same rotation. A tolerance of 0 demands equal
// values, and a NaN in a lane fails for any tolerance.
void AvatarEvalExpectNear(const math::float4& a, const math::float4& b, float tolerance, const std::string& what)
{
    for (int lane = 0; lane < 4; ++lane)
        EXPECT_NEAR(a[lane], b[lane], tolerance) << what << " lane " << lane;
}

// A humanoid avatar over the synthetic humanoid (the avatar skeleton is the human skeleton plus one extra node),
// with its records; the controller has `layers` layers without state machines.
struct AvatarEvalFixture
{
    // The objects are built in the order of their dependencies: human, avatar skeleton, rest pose,
    // avatar constant, then the records made from that constant. Everything comes from `alloc`,
    // which therefore has to outlive the fixture.
    AvatarEvalFixture(talvine::memory::Allocator& alloc, const talvine_test::TestHumanoidOptions& options,
        uint32_t layers = 1)
    {
        h = talvine_test::CreateTestHumanoid(options, alloc);
        const skeleton::Skeleton* hs = h->m_Skeleton.Get();
        avatarSkeleton = skeleton::CreateSkeleton(int32_t(hs->m_Count) + 1, 0, alloc);
        for (uint32_t n = 0; n < hs->m_Count; ++n)
        {
            avatarSkeleton->m_Node[n] = hs->m_Node[n];
            // The axes stay with the human skeleton; an axes id copied from there would point into
            // an array that belongs to another skeleton.
            avatarSkeleton->m_Node[n].m_AxesId = -1;
            avatarSkeleton->m_ID[n] = hs->m_ID[n];
        }
        // The human nodes keep their indices and the extra node comes after the last of them.
        // Tests rely on this when they use an entry of m_HumanBoneIndex directly on a pose of the
        // avatar skeleton.
        extra = int32_t(hs->m_Count);
        avatarSkeleton->m_Node[extra].m_ParentId = 0;
        avatarSkeleton->m_ID[extra] = 0xABCD;
        rest = skeleton::CreateSkeletonPose(avatarSkeleton, alloc);
        for (uint32_t n = 0; n < hs->m_Count; ++n)
            rest->m_X[n] = h->m_SkeletonPose->m_X[n];
        // A distance of 3 along z marks the extra node, so that the test of the end step can
        // recognise its rest pose in the output.
        rest->m_X[extra].t = math::float4(0.0f, 0.0f, 3.0f, 0.0f);
        avatar = animation::CreateAvatarConstant(avatarSkeleton, rest, rest, h, nullptr, -1, math::xform(), alloc);
        controller = alloc.Construct<animation::ControllerConstant>();
        controller->m_LayerCount = layers;
        input = animation::CreateAvatarInput(avatar, alloc);
        memory = animation::CreateAvatarMemory(avatar, alloc);
        workspace = animation::CreateAvatarWorkspace(avatar, alloc);
        output = animation::CreateAvatarOutput(avatar, false, alloc);
        // EvaluateAvatarX takes the root's movement from this record, so it has to be attached
        // before the first step runs.
        output->m_MotionOutput = alloc.Construct<animation::MotionOutput>(16);
        // No clip is evaluated with this fixture, so the body pose that retargeting and IK work on
        // is filled here with the human's reference pose.
        skeleton::SkeletonPoseCopy(h->m_SkeletonPose.Get(), workspace->m_BodySkeletonPoseLocal);
    }

    // The avatar refers to this same human, so a change made through h, such as a new feet spacing
    // or a removed bone, is what the steps see. The fixture has no destructor: each test passes h
    // to DestroyTestHumanoid itself.
    human::Human* h;
    skeleton::Skeleton* avatarSkeleton;
    skeleton::SkeletonPose* rest;
    int32_t extra;
    animation::AvatarConstant* avatar;
    animation::ControllerConstant* controller;
    animation::AvatarInput* input;
    animation::AvatarMemory* memory;
    animation::AvatarWorkspace* workspace;
    animation::AvatarOutput* output;
};

// Runs the root step on a still avatar, on a scaled humanoid and on a generic avatar, then shows
// that the later steps leave their output alone when the human or the controller is absent.
TEST(AvatarEval, EvaluateAvatarXTable)
{
    talvine::memory::ChainedAllocator alloc(1 << 18);
    talvine_test::TestHumanoidOptions options;
    options.scale = 2.0f;
    AvatarEvalFixture f(alloc, options);
    animation::MotionOutput* motion = f.output->m_MotionOutput;
    motion->m_DeltaTime = 0.5f;

    // Zero motion: unchanged.
    f.memory->m_AvatarX.t = math::float4(1.0f, 2.0f, 3.0f, 0.0f);
    animation::EvaluateAvatarX(f.avatar, f.input, f.output, f.memory, f.workspace);
    EXPECT_EQ(f.memory->m_AvatarX.t.x, 1.0f);
    EXPECT_EQ(f.memory->m_AvatarX.q.w, 1.0f);

    // Humanoid of scale 2: the delta translation doubles; a turned and scaled m_AvatarX composes.
    const math::float4 q = AvatarEvalAxisAngle(math::float4(0.0f, 1.0f, 0.0f, 0.0f), 1.5707963f);
    // Turn and scale are both far from the identity, so leaving out either one, or applying it to
    // the wrong operand, shows up in the translation.
    f.memory->m_AvatarX = math::xform(math::float4(1.0f, 0.0f, 0.0f, 0.0f), q, math::float4(3.0f, 3.0f, 3.0f, 1.0f));
    const math::float4 turn = AvatarEvalAxisAngle(math::float4(0.0f, 1.0f, 0.0f, 0.0f), 0.2f);
    animation::MotionOutputSetDeltaTransform(motion, math::xform(math::float4(0.0f, 0.0f, 0.1f, 0.0f), turn,
        math::float4(1.0f, 1.0f, 1.0f, 1.0f)));
    animation::EvaluateAvatarX(f.avatar, f.input, f.output, f.memory, f.workspace);
    // (0, 0, 0.2) scaled by 3 and turned 90 degrees about y: (0.6, 0, 0), after the 1 of x.
    AvatarEvalExpectNear(f.memory->m_AvatarX.t, math::float4(1.6f, 0.0f, 0.0f, 0.0f), 1e-5f, "translation");
    // The expected turn is read back from the motion output instead of using `turn`, so the check
    // covers only how EvaluateAvatarX composes it: the old rotation on the left, the delta on the
    // right.
    AvatarEvalExpectNear(f.memory->m_AvatarX.q,
        math::normalize(math::qmul(q, animation::MotionOutputGetDeltaRotation(motion))), 1e-6f, "rotation");
    EXPECT_EQ(f.memory->m_AvatarX.s.x, 3.0f);

    // A non-humanoid: no scaling of the delta; the later steps do nothing.
    animation::AvatarConstant generic;
    // Only the skeleton is set, so this constant has no human. It borrows the fixture's skeleton
    // and lets the existing records be used again.
    generic.m_AvatarSkeleton = f.avatarSkeleton;
    // Starting again from the identity leaves the delta as the whole result: z is the plain 0.1
    // still stored in the motion output, not the 0.2 of the humanoid of scale 2.
    f.memory->m_AvatarX = math::xform();
    animation::EvaluateAvatarX(&generic, f.input, f.output, f.memory, f.workspace);
    EXPECT_NEAR(f.memory->m_AvatarX.t.z, 0.1f, 1e-6f);
    // Node 3 serves as a sample of the output pose; the three calls below must not write to it
    // when there is no human.
    const math::xform before = f.output->m_SkeletonPoseOutput->m_X[3];
    animation::EvaluateAvatarRetarget(&generic, f.input, f.output, f.memory, f.workspace, f.controller);
    animation::EvaluateAvatarIK(&generic, f.input, f.output, f.memory, f.workspace, f.controller, true);
    animation::EvaluateAvatarEnd(&generic, f.input, f.output, f.memory, f.workspace, f.controller);
    EXPECT_EQ(f.output->m_SkeletonPoseOutput->m_X[3].t.x, before.t.x);
    // Without a controller, retargeting and IK do nothing either.
    f.output->m_HumanPoseOutput->m_GoalArray[0].m_WeightT = 0.7f;
    animation::EvaluateAvatarRetarget(f.avatar, f.input, f.output, f.memory, f.workspace, nullptr);
    animation::EvaluateAvatarIK(f.avatar, f.input, f.output, f.memory, f.workspace, nullptr, true);
    EXPECT_EQ(f.output->m_HumanPoseOutput->m_GoalArray[0].m_WeightT, 0.7f);
    talvine_test::DestroyTestHumanoid(f.h, alloc);
}

// Checks the turn that a look-at gives for a pivot, an eye and an aim frame, mainly at its limits:
// no weight, a target already aimed at, and aims without length.
TEST(AvatarEval, LookAtDeltaQ)
{
    const math::float4 pivot(0.0f, 1.0f, 0.0f, 0.0f);
    const math::float4 eye(0.0f, 1.5f, 0.1f, 0.0f);
    const math::float4 axis(0.0f, 1.0f, 0.0f, 0.0f);
    // Looking along -y of the frame: turned so that -y points along +z.
    const math::float4 frame = AvatarEvalAxisAngle(math::float4(1.0f, 0.0f, 0.0f, 0.0f), -1.5707963f);
    const math::float4 target(1.0f, 1.5f, 2.0f, 0.0f);
    AvatarEvalExpectNear(human::GetLookAtDeltaQ(pivot, eye, frame, axis, target, math::float1(0.0f)),
        math::quatIdentity(), 0.0f, "weight 0");
    // A w below 0.9999 means a turn of more than about 1.6 degrees. This only shows that something
    // turns; the direction is checked with the whole solver in FullBodySolveLookAt.
    const math::float4 full = human::GetLookAtDeltaQ(pivot, eye, frame, axis, target, math::float1(1.0f));
    EXPECT_LT(full.w, 0.9999f) << "a real turn";
    // The target on the aim line: no turn for any weight.
    const math::float4 onLine = eye + math::rotate(frame, math::float4(0.0f, -2.0f, 0.0f, 0.0f));
    for (float w : {0.3f, 1.0f})
        AvatarEvalExpectNear(human::GetLookAtDeltaQ(eye, eye, frame, axis, onLine, math::float1(w)),
            math::quatIdentity(), 1e-6f, "on the aim line");
    // Zero-length aims: the identity, finite.
    AvatarEvalExpectNear(human::GetLookAtDeltaQ(pivot, eye, frame, axis, pivot, math::float1(1.0f)),
        math::quatIdentity(), 0.0f, "target on the pivot");
    AvatarEvalExpectNear(human::GetLookAtDeltaQ(eye, eye, frame, axis, eye, math::float1(1.0f)), math::quatIdentity(),
        0.0f, "target on the eye");
}

// Pins the constant tables of the four limb goals, then checks that the hint of a goal is the
// position of that limb's middle joint.
TEST(AvatarEval, GoalTablesAndHints)
{
    // The goals are in the order left foot, right foot, left hand, right hand. Each row begins and
    // ends with the same bone id, because the bone that carries the goal is also the end of its
    // limb.
    const human::HumanGoalInfo expected[4] = {{5, 1, 3, 5}, {6, 2, 4, 6}, {17, 13, 15, 17}, {18, 14, 16, 18}};
    for (int g = 0; g < 4; ++g)
    {
        EXPECT_EQ(human::s_HumanGoalInfo[g].m_GoalBone, expected[g].m_GoalBone);
        EXPECT_EQ(human::s_HumanGoalInfo[g].m_TopBone, expected[g].m_TopBone);
        EXPECT_EQ(human::s_HumanGoalInfo[g].m_MiddleBone, expected[g].m_MiddleBone);
        EXPECT_EQ(human::s_HumanGoalInfo[g].m_EndBone, expected[g].m_EndBone);
    }
    const math::float4 foot = human::HumanGetGoalOrientationOffset(0);
    EXPECT_EQ(foot.x, 0.5f);
    EXPECT_EQ(foot.y, -0.5f);
    EXPECT_EQ(human::HumanGetGoalOrientationOffset(1).w, 0.5f);
    const math::float4 left = human::HumanGetGoalOrientationOffset(2);
    // Comparing bit patterns pins the exact float, so that a table entry differing only in its
    // last digits is noticed.
    EXPECT_EQ(std::bit_cast<uint32_t>(left.x), 0x3F3504F7u);
    EXPECT_EQ(std::bit_cast<uint32_t>(left.z), 0x3F3504F7u);
    EXPECT_EQ(left.w, 0.0f);
    const math::float4 right = human::HumanGetGoalOrientationOffset(3);
    EXPECT_EQ(std::bit_cast<uint32_t>(right.y), 0x3F3504F7u);
    EXPECT_EQ(std::bit_cast<uint32_t>(right.w), 0x3F3504F7u);

    talvine::memory::ChainedAllocator alloc(1 << 16);
    talvine_test::TestHumanoidOptions options;
    human::Human* h = talvine_test::CreateTestHumanoid(options, alloc);
    skeleton::SkeletonPose* global = skeleton::CreateSkeletonPose(h->m_Skeleton.Get(), alloc);
    // The stored pose holds transforms relative to the parent, whereas hints are positions in the
    // global pose, so the conversion has to come first.
    skeleton::SkeletonPoseComputeGlobal(h->m_Skeleton.Get(), h->m_SkeletonPose.Get(), global);
    // Knees and elbows, in goal order. With a tolerance of 0 the hint has to equal the joint's
    // position, not come close to it.
    const int32_t middles[4] = {human::kLeftLowerLeg, human::kRightLowerLeg, human::kLeftLowerArm,
        human::kRightLowerArm};
    for (int g = 0; g < 4; ++g)
        AvatarEvalExpectNear(human::HumanGetHintPosition(h, global, g), global->m_X[h->m_HumanBoneIndex[middles[g]]].t,
            0.0f, "hint " + std::to_string(g));
    talvine_test::DestroyTestHumanoid(h, alloc);
}

// SetIKOnFeet gives a foot goal full weights and moves it sideways by the feet spacing. Each row
// states the movement expected for the left and the right foot.
TEST(AvatarEval, SetIKOnFeetTable)
{
    struct Case
    {
        const char* name;
        float spacing, scale, avatarScale;
        math::float4 rotation;
        // Expected change of the goal's translation. The feet move in opposite directions along z,
        // and the avatar's scale multiplies the spacing: 0.1 at scale 2 gives -0.2 for the left
        // foot and 0.2 for the right.
        math::float4 leftMove, rightMove;
    };
    // This turn takes the goal's z axis to -y. The row that uses it expects no movement at all, so
    // the spacing must not lift or lower a foot.
    const math::float4 x90 = AvatarEvalAxisAngle(math::float4(1.0f, 0.0f, 0.0f, 0.0f), 1.5707963f);
    const Case cases[] = {
        {"spacing 0", 0.0f, 1.0f, 1.0f, math::quatIdentity(), math::float4(0.0f), math::float4(0.0f)},
        {"spacing 0.1", 0.1f, 1.0f, 1.0f, math::quatIdentity(), math::float4(0.0f, 0.0f, -0.1f, 0.0f),
            math::float4(0.0f, 0.0f, 0.1f, 0.0f)},
        {"turned 90 about x", 0.1f, 1.0f, 1.0f, x90, math::float4(0.0f), math::float4(0.0f)},
        {"avatar scale 2", 0.1f, 1.0f, 2.0f, math::quatIdentity(), math::float4(0.0f, 0.0f, -0.2f, 0.0f),
            math::float4(0.0f, 0.0f, 0.2f, 0.0f)},
    };
    for (const Case& c : cases)
    {
        talvine::memory::ChainedAllocator alloc(1 << 18);
        talvine_test::TestHumanoidOptions options;
        AvatarEvalFixture f(alloc, options);
        f.h->m_FeetSpacing = c.spacing;
        f.memory->m_AvatarX.s = math::float4(c.avatarScale, c.avatarScale, c.avatarScale, 1.0f);
        human::HumanPose* pose = f.output->m_HumanPoseOutput;
        // An arbitrary place away from the origin. The goal is changed in place, so the test
        // compares the difference from this start with the table.
        const math::float4 start(0.1f, 0.05f, 0.3f, 0.0f);
        for (int g = 0; g < 2; ++g)
        {
            pose->m_GoalArray[g].m_X = math::xform(start, c.rotation, math::float4(1.0f, 1.0f, 1.0f, 1.0f));
            // The first argument selects the left foot, which is goal 0; goal 1 is the right foot.
            animation::SetIKOnFeet(g == 0, f.avatar, f.input, f.memory, f.workspace, f.output);
            // Both weights become 1 in every row, even where the spacing is 0 and the goal does
            // not move.
            EXPECT_EQ(pose->m_GoalArray[g].m_WeightT, 1.0f) << c.name;
            EXPECT_EQ(pose->m_GoalArray[g].m_WeightR, 1.0f) << c.name;
            AvatarEvalExpectNear(pose->m_GoalArray[g].m_X.t - start, g == 0 ? c.leftMove : c.rightMove, 1e-6f,
                std::string(c.name) + (g == 0 ? " left" : " right"));
        }
        talvine_test::DestroyTestHumanoid(f.h, alloc);
    }
}

// Takes one fixture through retargeting, IK and the end step. The blocks build on each other: each
// starts from the poses and goals the previous one left, apart from what it resets explicitly.
TEST(AvatarEval, RetargetIKAndEndSteps)
{
    talvine::memory::ChainedAllocator alloc(1 << 18);
    talvine_test::TestHumanoidOptions options;
    AvatarEvalFixture f(alloc, options);
    human::HumanPose* pose = f.output->m_HumanPoseOutput;
    // Both human poses start cleared, and the base pose gets the human's own root, so that
    // retargeting begins from a defined body placement.
    human::HumanPoseClear(f.output->m_HumanPoseBaseOutput);
    human::HumanPoseClear(pose);
    f.output->m_HumanPoseBaseOutput->m_RootX = f.h->m_RootX;

    // Retarget: weights cleared; with IK on the feet both feet get full weights.
    pose->m_LookAtWeight = math::float4(1.0f, 1.0f, 1.0f, 1.0f);
    animation::EvaluateAvatarRetarget(f.avatar, f.input, f.output, f.memory, f.workspace, f.controller);
    EXPECT_EQ(pose->m_LookAtWeight.y, 0.0f);
    EXPECT_EQ(pose->m_GoalArray[0].m_WeightT, 0.0f);
    // The same call is repeated with only this flag changed, so the full foot weights come from
    // the flag. The hands, goal 2 among them, stay at 0.
    f.workspace->m_IKOnFeet = true;
    animation::EvaluateAvatarRetarget(f.avatar, f.input, f.output, f.memory, f.workspace, f.controller);
    EXPECT_EQ(pose->m_GoalArray[0].m_WeightT, 1.0f);
    EXPECT_EQ(pose->m_GoalArray[1].m_WeightR, 1.0f);
    EXPECT_EQ(pose->m_GoalArray[2].m_WeightT, 0.0f);

    // IK without weights: no solve, yet the feet are stored; with hints the middle bones' global positions.
    const math::xform feetLeft = pose->m_GoalArray[0].m_X;
    human::HumanPoseClear(pose);
    pose->m_RootX = f.h->m_RootX;
    pose->m_GoalArray[0].m_X = feetLeft;
    skeleton::SkeletonPose* local = f.workspace->m_BodySkeletonPoseLocal;
    // The body pose is set back to the reference pose, so that the knee compared below does not
    // depend on what retargeting wrote.
    skeleton::SkeletonPoseCopy(f.h->m_SkeletonPose.Get(), local);
    const math::float4 kneeBefore = local->m_X[f.h->m_HumanBoneIndex[human::kLeftLowerLeg]].q;
    animation::EvaluateAvatarIK(f.avatar, f.input, f.output, f.memory, f.workspace, f.controller, true);
    EXPECT_EQ(local->m_X[f.h->m_HumanBoneIndex[human::kLeftLowerLeg]].q.w, kneeBefore.w);
    EXPECT_EQ(f.memory->m_LeftFootX.t.x, feetLeft.t.x);
    skeleton::SkeletonPose* global = skeleton::CreateSkeletonPose(f.h->m_Skeleton.Get(), alloc);
    skeleton::SkeletonPoseComputeGlobal(f.h->m_Skeleton.Get(), local, global);
    // The middle bones of the four goals, the same ids as in the third column of the table in
    // GoalTablesAndHints.
    const int32_t hintBones[4] = {3, 4, 15, 16};
    for (int g = 0; g < 4; ++g)
        AvatarEvalExpectNear(pose->m_GoalArray[g].m_HintT, global->m_X[f.h->m_HumanBoneIndex[hintBones[g]]].t, 1e-6f,
            "hint " + std::to_string(g));

    // One positive look-at lane runs the solve (the head turns towards the target), and the weights are cleared.
    const int32_t head = f.h->m_HumanBoneIndex[human::kHead];
    const math::float4 headBefore = local->m_X[head].q;
    pose->m_LookAtPosition = global->m_X[head].t + math::float4(1.0f, 0.0f, 0.5f, 0.0f);
    // The lanes are clamp, body, head and eyes, in that order. Only the head is weighted here, so
    // a test of the first lane alone would skip the solve.
    pose->m_LookAtWeight = math::float4(0.0f, 0.0f, 1.0f, 0.0f);
    animation::EvaluateAvatarIK(f.avatar, f.input, f.output, f.memory, f.workspace, f.controller, false);
    // The two rotations are equal when their dot product is 1; a difference of 1e-4 corresponds to
    // a turn of about 1.6 degrees.
    EXPECT_GT(std::fabs(math::dot(local->m_X[head].q, headBefore) - 1.0f), 1e-4f);
    EXPECT_EQ(pose->m_LookAtWeight.z, 0.0f);

    // End: rest pose with root m_AvatarX, the body under the human root's node, the extra node at rest.
    f.memory->m_AvatarX.t = math::float4(5.0f, 0.0f, 0.0f, 0.0f);
    animation::EvaluateAvatarEnd(f.avatar, f.input, f.output, f.memory, f.workspace, f.controller);
    skeleton::SkeletonPose* out = f.output->m_SkeletonPoseOutput;
    EXPECT_EQ(out->m_X[f.extra].t.z, 3.0f) << "outside the human: rest pose";
    skeleton::SkeletonPose* outGlobal = skeleton::CreateSkeletonPose(f.avatarSkeleton, alloc);
    skeleton::SkeletonPoseComputeGlobal(f.avatarSkeleton, out, outGlobal);
    // Node 0 is the root, so its global transform is its local one, and the 5 must arrive
    // unchanged.
    EXPECT_EQ(outGlobal->m_X[0].t.x, 5.0f);
    // The body keeps its placement (retargeting placed its root in the avatar's space): re-rooted under the avatar
    // node of the human root, every human node lands where the body pose puts it (twist moves no position).
    skeleton::SkeletonPoseComputeGlobal(f.h->m_Skeleton.Get(), local, global);
    // The hips and the ends of an arm, a leg and the spine are sampled. A wrong transform anywhere
    // along a chain also displaces its end.
    for (int32_t bone : {human::kHips, human::kLeftHand, human::kRightFoot, human::kHead})
    {
        const int32_t node = f.h->m_HumanBoneIndex[bone];
        AvatarEvalExpectNear(outGlobal->m_X[node].t, global->m_X[node].t, 1e-4f, "bone " + std::to_string(bone));
    }
    talvine_test::DestroyTestHumanoid(f.h, alloc);
}

// The full-body solver on the synthetic humanoid from its reference pose.
struct AvatarEvalSolveFixture
{
    // Local starts as a copy of the human's reference pose, and global is derived from it at once,
    // so that At and LegLength can be used before the first solve. The cleared human pose has no
    // weights: a solve acts only on what a test sets.
    explicit AvatarEvalSolveFixture(talvine::memory::Allocator& alloc)
    {
        talvine_test::TestHumanoidOptions options;
        h = talvine_test::CreateTestHumanoid(options, alloc);
        s = h->m_Skeleton.Get();
        local = skeleton::CreateSkeletonPose(s, alloc);
        global = skeleton::CreateSkeletonPose(s, alloc);
        work = skeleton::CreateSkeletonPose(s, alloc);
        skeleton::SkeletonPoseCopy(h->m_SkeletonPose.Get(), local);
        Refresh();
        human::HumanPoseClear(&pose);
    }
    // Has to run after every change of local; otherwise At, LegLength and the next solve work with
    // outdated global transforms.
    void Refresh() { skeleton::SkeletonPoseComputeGlobal(s, local, global); }
    // Gives the position as of the last Refresh. The bone must be mapped, as an index of -1 would
    // read before the start of the pose.
    math::float4 At(int32_t bone) const { return global->m_X[h->m_HumanBoneIndex[bone]].t; }
    // Adds the lengths of thigh and shin rather than measuring from hip to foot, so a bent knee
    // does not change the result. Tests use it as their unit for tolerances and reach.
    float LegLength() const
    {
        return math::length(At(human::kLeftLowerLeg) - At(human::kLeftUpperLeg))
            + math::length(At(human::kLeftFoot) - At(human::kLeftLowerLeg));
    }
    // The solver gets the current global pose along with the local one. The Refresh afterwards
    // makes global match the solved local pose, so tests can read positions straight away and
    // solve again.
    void Solve()
    {
        human::FullBodySolve(h, &pose, local, global, work);
        Refresh();
    }

    // Released by each test through DestroyTestHumanoid, since this fixture has no destructor. The
    // skeleton pointer below is borrowed from it and must not be used after that.
    human::Human* h;
    const skeleton::Skeleton* s;
    skeleton::SkeletonPose* local;
    skeleton::SkeletonPose* global;
    skeleton::SkeletonPose* work;
    human::HumanPose pose;
};

// Limbs have to reach goals within their range, and beyond that range only a limb whose stretch is
// above 0 may grow longer.
TEST(AvatarEval, FullBodySolveLimbGoals)
{
    // A weight of 2 has to end on the goal just as 1 does; used without a limit it would carry the
    // limb past it.
    for (float weightT : {1.0f, 2.0f})
    {
        talvine::memory::ChainedAllocator alloc(1 << 18);
        AvatarEvalSolveFixture f(alloc);
        const float leg = f.LegLength();
        // Mostly upwards, so the goal lies within the leg's reach and the knee has to bend.
        const math::float4 leftGoal = f.At(human::kLeftFoot) + math::float4(0.05f, 0.15f, 0.1f, 0.0f);
        const math::float4 handGoal = f.At(human::kRightHand) + math::float4(-0.1f, -0.1f, 0.15f, 0.0f);
        f.pose.m_GoalArray[0].m_X.t = leftGoal;
        f.pose.m_GoalArray[0].m_WeightT = weightT;
        f.pose.m_GoalArray[3].m_X.t = handGoal;
        f.pose.m_GoalArray[3].m_WeightT = weightT;
        // The right foot has no weight and shows that solving for the other limbs leaves it where
        // it was.
        const math::float4 rightFoot = f.At(human::kRightFoot);
        f.Solve();
        EXPECT_LT(math::length(f.At(human::kLeftFoot) - leftGoal), 0.001f * leg) << weightT;
        EXPECT_LT(math::length(f.At(human::kRightHand) - handGoal), 0.001f * leg) << weightT;
        EXPECT_LT(math::length(f.At(human::kRightFoot) - rightFoot), 1e-6f) << "no weight, no move";
        talvine_test::DestroyTestHumanoid(f.h, alloc);
    }

    // Feet stretch with m_LegStretch, hands with m_ArmStretch.
    talvine::memory::ChainedAllocator alloc(1 << 18);
    AvatarEvalSolveFixture f(alloc);
    f.h->m_LegStretch = 0.1f;
    f.h->m_ArmStretch = 0.0f;
    const int32_t knee = f.h->m_HumanBoneIndex[human::kLeftLowerLeg];
    const int32_t elbow = f.h->m_HumanBoneIndex[human::kLeftLowerArm];
    // The length of a node's local translation is the distance to its parent, so stretching a limb
    // shows up here while merely bending it does not.
    const float kneeLength = math::length(f.local->m_X[knee].t);
    const float elbowLength = math::length(f.local->m_X[elbow].t);
    const math::float4 hip = f.At(human::kLeftUpperLeg);
    // The goal lies on the line from hip to foot at 1.05 leg lengths: too far for a straight leg,
    // but within the stretch of 0.1 set above.
    f.pose.m_GoalArray[0].m_X.t = hip + math::normalizeVector(f.At(human::kLeftFoot) - hip) * (1.05f * f.LegLength());
    f.pose.m_GoalArray[0].m_WeightT = 1.0f;
    const math::float4 shoulder = f.At(human::kLeftUpperArm);
    f.pose.m_GoalArray[2].m_X.t = shoulder + math::normalizeVector(f.At(human::kLeftHand) - shoulder) * 2.0f;
    f.pose.m_GoalArray[2].m_WeightT = 1.0f;
    f.Solve();
    EXPECT_GT(math::length(f.local->m_X[knee].t), kneeLength * 1.01f) << "the leg stretches";
    // Exact equality, because with a stretch of 0 the translation must not be rescaled at all, not
    // even by a factor close to 1.
    EXPECT_EQ(math::length(f.local->m_X[elbow].t), elbowLength) << "the arm does not";
    talvine_test::DestroyTestHumanoid(f.h, alloc);
}

// A goal rotation may arrive with either sign of its quaternion, and the foot has to end in the
// same orientation for both.
TEST(AvatarEval, FullBodySolveGoalRotationShortWay)
{
    talvine::memory::ChainedAllocator alloc(1 << 18);
    AvatarEvalSolveFixture f(alloc);
    const int32_t foot = f.h->m_HumanBoneIndex[human::kLeftFoot];
    // Goal rotations refer to the bone's axes frame, which is the node's global rotation times
    // m_PostQ. The result is brought into the same frame before it is compared.
    const math::float4 post = f.s->m_AxesArray[f.s->m_Node[foot].m_AxesId].m_PostQ;
    const math::float4 cur = math::normalize(math::qmul(f.global->m_X[foot].q, post));
    // Multiplying on the left turns the foot by 0.3 radians about the global y axis, starting from
    // its present orientation.
    const math::float4 wanted =
        math::normalize(math::qmul(AvatarEvalAxisAngle(math::float4(0.0f, 1.0f, 0.0f, 0.0f), 0.3f), cur));
    f.pose.m_GoalArray[0].m_X.q = -wanted; // the other hemisphere
    f.pose.m_GoalArray[0].m_WeightR = 1.0f;
    f.Solve();
    const math::float4 after = math::normalize(math::qmul(f.global->m_X[foot].q, post));
    // The absolute value accepts both signs of the same rotation. The limit allows an error of
    // about half a degree.
    EXPECT_GT(std::fabs(math::dot(after, wanted)), 0.99999f);
    talvine_test::DestroyTestHumanoid(f.h, alloc);
}

// Checks first where the head ends up looking, then that the body weight reaches spine and chest
// and that a degenerate target does no harm.
TEST(AvatarEval, FullBodySolveLookAt)
{
    // Head weight 1 on a human without eyes: the head looks straight at the target (its look axis is -y of its axes
    // frame), and the solve is finite.
    talvine::memory::ChainedAllocator alloc(1 << 18);
    AvatarEvalSolveFixture f(alloc);
    // An index of -1 marks a bone as unmapped. Without eyes the look direction starts at the head
    // node, so the gaze can be compared with the line from the head to the target.
    f.h->m_HumanBoneIndex[human::kLeftEye] = -1;
    f.h->m_HumanBoneIndex[human::kRightEye] = -1;
    const int32_t head = f.h->m_HumanBoneIndex[human::kHead];
    const math::float4 target = f.At(human::kHead) + math::float4(0.8f, 0.3f, 1.0f, 0.0f);
    f.pose.m_LookAtPosition = target;
    f.pose.m_LookAtWeight = math::float4(0.0f, 0.0f, 1.0f, 0.0f);
    f.Solve();
    const math::float4 post = f.s->m_AxesArray[f.s->m_Node[head].m_AxesId].m_PostQ;
    const math::float4 gaze = math::rotate(math::normalize(math::qmul(f.global->m_X[head].q, post)),
        math::float4(0.0f, -1.0f, 0.0f, 0.0f));
    // Both vectors have unit length, so the product is the cosine of the angle between them;
    // 0.9999 allows about 0.8 degrees.
    EXPECT_GT(math::dot(math::normalizeVector(gaze), math::normalizeVector(target - f.At(human::kHead))), 0.9999f);

    // Body weight 1 turns the spine and chest; the legs and arms stay; a target on the pivot leaves all finite.
    talvine::memory::ChainedAllocator alloc2(1 << 18);
    // A second human in its reference pose, so that neither the turned head nor the removed eyes
    // affect the body test.
    AvatarEvalSolveFixture g(alloc2);
    const math::float4 hand = g.At(human::kLeftHand);
    const int32_t spine = g.h->m_HumanBoneIndex[human::kSpine];
    const math::float4 spineBefore = g.local->m_X[spine].q;
    g.pose.m_LookAtPosition = g.At(human::kHead) + math::float4(1.0f, 0.0f, 0.5f, 0.0f);
    g.pose.m_LookAtWeight = math::float4(0.5f, 1.0f, 0.0f, 0.0f);
    g.Solve();
    EXPECT_LT(std::fabs(math::dot(g.local->m_X[spine].q, spineBefore)), 0.99999f) << "the spine turned";
    EXPECT_GT(math::length(g.At(human::kLeftHand) - hand), 1e-3f) << "the arms follow the chest";
    // Read after the first solve, so the target lies exactly on the spine's present position and
    // the aim from there has no length. All weights are 1, which brings every part of the look-at
    // into play.
    g.pose.m_LookAtPosition = g.At(human::kSpine);
    g.pose.m_LookAtWeight = math::float4(1.0f, 1.0f, 1.0f, 1.0f);
    g.Solve();
    // Every node is checked, since a broken rotation could be left on any bone the solver wrote.
    for (uint32_t n = 0; n < g.s->m_Count; ++n)
        EXPECT_TRUE(std::isfinite(g.local->m_X[n].q.x) && std::isfinite(g.local->m_X[n].q.w)) << n;
    talvine_test::DestroyTestHumanoid(f.h, alloc);
    talvine_test::DestroyTestHumanoid(g.h, alloc2);
}

// A one-layer controller playing a transform clip on a generic three-node avatar: the skeleton pose made from the
// values puts node 2 where the clip says, frame by frame.
TEST(AvatarEval, GenericAvatarFollowsTransformClip)
{
    talvine_test::TalvineLayerFixture f;
    f.Build(nullptr, 1);
    f.Parameters()->m_FloatValues[0] = 0.0f; // clip A alone: position (t, 0, 0)
    skeleton::SkeletonPose* rest = f.avatar->m_AvatarSkeletonPose.Get();
    // Raises node 1 by 1, so that the y of 1 expected at node 2 shows that the rest pose of its
    // parent is kept and combined with the clip.
    rest->m_X[1].t = math::float4(0.0f, 1.0f, 0.0f, 0.0f);
    animation::SkeletonTQSMap map[3];
    // Only node 2 is tied to animated values: translation 0 and rotation 0. Node 1 has to keep its
    // rest transform for the expected positions to hold.
    map[2].m_TIndex = 0;
    map[2].m_QIndex = 0;
    f.binding.m_SkeletonTQSMap = map;
    const skeleton::Skeleton* s = f.avatar->m_AvatarSkeleton.Get();
    skeleton::SkeletonPose* global = skeleton::CreateSkeletonPose(s, f.alloc);
    for (int n = 1; n <= 4; ++n)
    {
        f.Frame();
        animation::EvaluateAvatarX(f.avatar, f.input, f.output, f.memory, f.workspace);
        animation::SkeletonPoseFromValue(s, rest, f.output->m_DynamicValuesOutput, map, f.output->m_SkeletonPoseOutput,
            nullptr, false);
        skeleton::SkeletonPoseComputeGlobal(s, f.output->m_SkeletonPoseOutput, global);
        // The clip's x equals its time, and a frame advances it by 0.125: frame 1 expects 0.125
        // and frame 4 expects 0.5.
        AvatarEvalExpectNear(global->m_X[2].t, math::float4(0.125f * float(n), 1.0f, 0.0f, 0.0f), 1e-5f,
            "frame " + std::to_string(n));
        EXPECT_NEAR(global->m_X[2].q.w, 1.0f, 1e-6f);
    }
}

// The humanoid test clip in a state with IK on the feet, through every step: each foot node ends on its goal and the
// root of the output pose is m_AvatarX.
TEST(AvatarEval, HumanoidFeetOnGoalsThroughAllSteps)
{
    talvine_test::TalvineLayerFixture f;
    talvine_test::TestHumanoidOptions options;
    human::Human* h = talvine_test::CreateTestHumanoid(options, f.alloc);
    // Leg limb axes along the bones (down): the end-of-limb and twist fixes keep the limb axes, hence the feet.
    const math::float4 down = AvatarEvalAxisAngle(math::float4(0.0f, 0.0f, 1.0f, 0.0f), -1.5707963f);
    // Changed before Build receives the human, so the avatar is set up with these axes from the
    // start.
    for (int32_t bone : {human::kLeftUpperLeg, human::kLeftLowerLeg, human::kRightUpperLeg, human::kRightLowerLeg})
    {
        math::Axes& axes = h->m_Skeleton->m_AxesArray[h->m_Skeleton->m_Node[h->m_HumanBoneIndex[bone]].m_AxesId];
        axes.m_PreQ = down;
        axes.m_PostQ = down;
    }
    f.baseClip = talvine_test::BuildHumanoidTestClip(1.0f, 0.0f, f.alloc);
    f.Build(h, 1);
    // Set on the state that Build has prepared and before the first frame. The assertion in the
    // loop confirms that the flag has reached the workspace.
    f.baseState->m_IKOnFeet = true;
    const skeleton::Skeleton* s = f.avatar->m_AvatarSkeleton.Get();
    skeleton::SkeletonPose* global = skeleton::CreateSkeletonPose(s, f.alloc);
    skeleton::SkeletonPose* rest = skeleton::CreateSkeletonPose(s, f.alloc);
    // Holds global transforms of the reference pose, in spite of its name. Only the leg length is
    // measured from it.
    skeleton::SkeletonPoseComputeGlobal(s, h->m_SkeletonPose.Get(), rest);
    const float leg = math::length(rest->m_X[h->m_HumanBoneIndex[human::kLeftLowerLeg]].t
                          - rest->m_X[h->m_HumanBoneIndex[human::kLeftUpperLeg]].t)
        + math::length(rest->m_X[h->m_HumanBoneIndex[human::kLeftFoot]].t
            - rest->m_X[h->m_HumanBoneIndex[human::kLeftLowerLeg]].t);
    for (int n = 1; n <= 4; ++n)
    {
        f.Frame();
        // Stops the test at once, as without the flag the feet have no weight and the distances
        // below would mean nothing.
        ASSERT_TRUE(f.workspace->m_IKOnFeet);
        animation::EvaluateAvatarX(f.avatar, f.input, f.output, f.memory, f.workspace);
        animation::EvaluateAvatarRetarget(f.avatar, f.input, f.output, f.memory, f.workspace, f.controller);
        // Read after retargeting, which places the goals, and before the solve, so that the feet
        // are compared with what the solver was asked for.
        const math::float4 leftGoal = f.output->m_HumanPoseOutput->m_GoalArray[0].m_X.t;
        const math::float4 rightGoal = f.output->m_HumanPoseOutput->m_GoalArray[1].m_X.t;
        animation::EvaluateAvatarIK(f.avatar, f.input, f.output, f.memory, f.workspace, f.controller, true);
        animation::EvaluateAvatarEnd(f.avatar, f.input, f.output, f.memory, f.workspace, f.controller);
        skeleton::SkeletonPoseComputeGlobal(s, f.output->m_SkeletonPoseOutput, global);
        const std::string at = "frame " + std::to_string(n);
        EXPECT_LT(math::length(global->m_X[h->m_HumanBoneIndex[human::kLeftFoot]].t - leftGoal), 0.001f * leg) << at;
        EXPECT_LT(math::length(global->m_X[h->m_HumanBoneIndex[human::kRightFoot]].t - rightGoal), 0.001f * leg)
            << at;
        // Compared exactly, since the end step has to hand the root over unchanged rather than
        // compute it again.
        EXPECT_EQ(f.output->m_SkeletonPoseOutput->m_X[0].t.z, f.memory->m_AvatarX.t.z) << at;
        EXPECT_EQ(f.output->m_SkeletonPoseOutput->m_X[0].q.y, f.memory->m_AvatarX.q.y) << at;
        EXPECT_EQ(f.memory->m_LeftFootX.t.x, leftGoal.x) << at;
    }
    // Makes sure that the feet were held on their goals while the avatar travelled; with a root
    // that stands still the loop would prove much less.
    EXPECT_GT(f.memory->m_AvatarX.t.z, 0.1f) << "the root moved with the clip";
    talvine_test::DestroyTestHumanoid(h, f.alloc);
}

// Angle between two rotations in radians, from 0 to pi. The absolute value of w picks the shorter
// way, and atan2 stays accurate for tiny turns, where acos of w would lose precision. A turn of
// 0.2 gives sin 0.1 and cos 0.1, hence 0.2 again.
float AvatarEvalTurn(const math::float4& a, const math::float4& b)
{
    const math::float4 r = math::qmul(math::qconj(a), b);
    return 2.0f * std::atan2(std::sqrt(r.x * r.x + r.y * r.y + r.z * r.z), std::fabs(r.w));
}

// Clamp cone, chest split, a missing eye.
TEST(AvatarEval, FullBodySolveLookAtWeights)
{
    // The head's final turn for a clamp weight (head weight 1, no eyes).
    auto headTurn = [](float clamp) {
        // Each call builds its own human, so every clamp weight starts from the reference pose and
        // no turn adds to an earlier one.
        talvine::memory::ChainedAllocator alloc(1 << 18);
        AvatarEvalSolveFixture f(alloc);
        f.h->m_HumanBoneIndex[human::kLeftEye] = -1;
        f.h->m_HumanBoneIndex[human::kRightEye] = -1;
        const int32_t head = f.h->m_HumanBoneIndex[human::kHead];
        const math::float4 before = f.global->m_X[head].q;
        // Far to the side, so that the free turn is large enough for a narrow cone to cut into it.
        f.pose.m_LookAtPosition = f.At(human::kHead) + math::float4(1.0f, 0.2f, 0.3f, 0.0f);
        f.pose.m_LookAtWeight = math::float4(clamp, 0.0f, 1.0f, 0.0f);
        f.Solve();
        const float turn = AvatarEvalTurn(before, f.global->m_X[head].q);
        talvine_test::DestroyTestHumanoid(f.h, alloc);
        return turn;
    };
    const float free = headTurn(0.0f);
    EXPECT_GT(free, 0.5f);
    // Three clamp weights are compared: 0 gives the unrestricted turn, 0.01 must match it, and 0.8
    // must fall short of it by more than 0.1 radians.
    EXPECT_NEAR(headTurn(0.01f), free, 1e-4f) << "inside a wide cone the target stays";
    EXPECT_LT(headTurn(0.8f), free - 0.1f) << "outside a narrow cone the target is pulled towards the gaze";

    // Body weight 1: with Chest the spine takes half, without it the whole turn.
    auto spineTurn = [](bool chest) {
        talvine::memory::ChainedAllocator alloc(1 << 18);
        AvatarEvalSolveFixture f(alloc);
        if (!chest)
            f.h->m_HumanBoneIndex[human::kChest] = -1;
        const int32_t spine = f.h->m_HumanBoneIndex[human::kSpine];
        // The local rotation is used, so that only the spine's own share is measured and nothing
        // its parents might add.
        const math::float4 before = f.local->m_X[spine].q;
        f.pose.m_LookAtPosition = f.At(human::kHead) + math::float4(1.0f, 0.0f, 0.2f, 0.0f);
        f.pose.m_LookAtWeight = math::float4(0.0f, 1.0f, 0.0f, 0.0f);
        f.Solve();
        const float turn = AvatarEvalTurn(before, f.local->m_X[spine].q);
        talvine_test::DestroyTestHumanoid(f.h, alloc);
        return turn;
    };
    const float withChest = spineTurn(true);
    const float withoutChest = spineTurn(false);
    EXPECT_GT(withChest, 0.05f);
    // Half the weight does not give exactly half the angle, so the test asks for a factor of 1.3
    // instead of 2.
    EXPECT_GT(withoutChest, 1.3f * withChest) << "the weight scales the turn's vector part, not its angle";

    // Eyes weight 1 with the left eye missing: only the right eye turns.
    talvine::memory::ChainedAllocator alloc(1 << 18);
    AvatarEvalSolveFixture f(alloc);
    // Both indices are read before the left eye is unmapped. Its node remains in the skeleton, so
    // its rotation can still be compared after the solve.
    const int32_t leftEye = f.h->m_HumanBoneIndex[human::kLeftEye];
    const int32_t rightEye = f.h->m_HumanBoneIndex[human::kRightEye];
    f.h->m_HumanBoneIndex[human::kLeftEye] = -1;
    const math::float4 leftBefore = f.local->m_X[leftEye].q;
    const math::float4 rightBefore = f.local->m_X[rightEye].q;
    f.pose.m_LookAtPosition = f.global->m_X[rightEye].t + math::float4(0.5f, 0.4f, 1.0f, 0.0f);
    f.pose.m_LookAtWeight = math::float4(0.0f, 0.0f, 0.0f, 1.0f);
    f.Solve();
    EXPECT_EQ(f.local->m_X[leftEye].q.w, leftBefore.w);
    EXPECT_GT(AvatarEvalTurn(rightBefore, f.local->m_X[rightEye].q), 0.05f);
    talvine_test::DestroyTestHumanoid(f.h, alloc);
}

// Starts each time from a valid avatar, spoils it in one respect and compares the verdict of
// IsValidAvatarConstant with the table.
TEST(AvatarEval, AvatarCheckTable)
{
    struct Case
    {
        const char* name;
        // Changes the fixture in place. The allocator is passed along for the cases that need a
        // new skeleton or index array.
        std::function<void(AvatarEvalFixture&, talvine::memory::Allocator&)> spoil;
        bool valid;
    };
    const Case cases[] = {
        {"fixture", [](AvatarEvalFixture&, talvine::memory::Allocator&) {}, true},
        {"unmapped human root", [](AvatarEvalFixture& f, talvine::memory::Allocator&) {
             // The array leads from human nodes to avatar nodes; without an entry for the root the
             // body has no place to be attached.
             f.avatar->m_HumanSkeletonIndexArray[0] = -1;
         }, false},
        {"required bone missing", [](AvatarEvalFixture& f, talvine::memory::Allocator&) {
             f.h->m_HumanBoneIndex[human::kSpine] = -1;
         }, false},
        {"bone out of range", [](AvatarEvalFixture& f, talvine::memory::Allocator&) {
             f.h->m_HumanBoneIndex[human::kLeftFoot] = 1000;
         }, false},
        {"limb node without axes", [](AvatarEvalFixture& f, talvine::memory::Allocator&) {
             // The solver works in the axes frames of the limbs, so a limb node without axes makes
             // the avatar invalid even though the bone is mapped.
             f.h->m_Skeleton->m_Node[f.h->m_HumanBoneIndex[human::kRightLowerArm]].m_AxesId = -1;
         }, false},
        {"human skeleton of one node", [](AvatarEvalFixture& f, talvine::memory::Allocator&) {
             f.h->m_Skeleton->m_Count = 1;
         }, false},
        {"index array of the wrong length", [](AvatarEvalFixture& f, talvine::memory::Allocator&) {
             // The array must have one entry for each node of the human skeleton; one entry fewer
             // is enough to be rejected.
             f.avatar->m_HumanSkeletonIndexCount -= 1;
         }, false},
        {"index out of range", [](AvatarEvalFixture& f, talvine::memory::Allocator&) {
             f.avatar->m_HumanSkeletonIndexArray[2] = 5000;
         }, false},
        {"reverse array of the wrong length", [](AvatarEvalFixture& f, talvine::memory::Allocator&) {
             f.avatar->m_HumanSkeletonReverseIndexCount = 3;
         }, false},
        {"generic with a root-motion chain", [](AvatarEvalFixture& f, talvine::memory::Allocator& alloc) {
             // Only unlinks the human and so makes the avatar generic; f.h remains usable and is
             // still destroyed at the end of the loop.
             f.avatar->m_Human.Reset();
             skeleton::Skeleton* chain = skeleton::CreateSkeleton(2, 0, alloc);
             chain->m_Node[1].m_ParentId = 0;
             f.avatar->m_RootMotionBoneIndex = 1;
             f.avatar->m_RootMotionSkeleton = chain;
             // Count and array have to match the two nodes of the chain. This case is valid, so
             // the two after it fail because of their own changes and not because a chain is
             // present.
             f.avatar->m_RootMotionSkeletonIndexCount = 2;
             f.avatar->m_RootMotionSkeletonIndexArray = alloc.ConstructArray<int32_t>(2);
             f.avatar->m_RootMotionSkeletonIndexArray[1] = 1;
         }, true},
        {"empty root-motion chain", [](AvatarEvalFixture& f, talvine::memory::Allocator& alloc) {
             f.avatar->m_Human.Reset();
             f.avatar->m_RootMotionBoneIndex = 1;
             // A root-motion bone is named but its chain has no nodes, so there is nothing that
             // could lead to it.
             f.avatar->m_RootMotionSkeleton = skeleton::CreateSkeleton(0, 0, alloc);
         }, false},
        {"chain index out of range", [](AvatarEvalFixture& f, talvine::memory::Allocator& alloc) {
             f.avatar->m_Human.Reset();
             skeleton::Skeleton* chain = skeleton::CreateSkeleton(1, 0, alloc);
             f.avatar->m_RootMotionBoneIndex = 0;
             f.avatar->m_RootMotionSkeleton = chain;
             f.avatar->m_RootMotionSkeletonIndexCount = 1;
             f.avatar->m_RootMotionSkeletonIndexArray = alloc.ConstructArray<int32_t>(1);
             // Chain and count agree here; the entry alone is wrong, as 999 lies beyond the nodes
             // of the avatar skeleton.
             f.avatar->m_RootMotionSkeletonIndexArray[0] = 999;
         }, false},
    };
    for (const Case& c : cases)
    {
        // A new allocator and fixture for each case, because the changes are never undone.
        talvine::memory::ChainedAllocator alloc(1 << 18);
        talvine_test::TestHumanoidOptions options;
        AvatarEvalFixture f(alloc, options);
        c.spoil(f, alloc);
        EXPECT_EQ(animation::IsValidAvatarConstant(*f.avatar), c.valid) << c.name;
        talvine_test::DestroyTestHumanoid(f.h, alloc);
    }
}
} // namespace
