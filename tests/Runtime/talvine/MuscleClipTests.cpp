/*
 * Checks the muscle evaluation of a clip against poses and motions worked out by hand: curve name
 * lookup, clip time, reading a human pose from sampled values, and the split of the body into a
 * motion and a pose root. The larger tests build a synthetic clip with BodyClip, change its
 * options and call Run, which evaluates the previous time, samples the curves at the current time
 * and combines the two. BodyAt repeats the body curve in closed form, so the two have to change
 * together.
 */
#include <gtest/gtest.h>

#include <algorithm>
#include <cmath>
#include <string>

#include "Runtime/talvine/animation/clipmuscle.h"
#include "Runtime/talvine/crc32.h"
#include "TalvineMuscleClipBuilder.h"

namespace
{
using math::float4;
namespace animation = talvine::animation;
namespace human = talvine::human;

float4 MuscleClipYawQ(float angle)
{
    return float4(0.0f, std::sin(0.5f * angle), 0.0f, std::cos(0.5f * angle));
}

// Divides by the axis length, so the axis may have any length except zero: (0, 0, 2) and (0, 0, 1)
// give the same turn.
float4 MuscleClipAxisAngle(float x, float y, float z, float angle)
{
    const float l = std::sqrt(x * x + y * y + z * z);
    const float s = std::sin(0.5f * angle) / l;
    return float4(x * s, y * s, z * s, std::cos(0.5f * angle));
}

void MuscleClipExpectVec(const float4& got, const float4& expected, float tolerance, const std::string& what)
{
    for (int i = 0; i < 4; ++i)
        EXPECT_NEAR(got[i], expected[i], tolerance) << what << " lane " << i;
}

// q and -q are the same rotation, so the sign is aligned before the lanes are compared.
void MuscleClipExpectRotation(const float4& got, const float4& expected, float tolerance, const std::string& what)
{
    MuscleClipExpectVec(math::align(got, expected), expected, tolerance, what);
}

void MuscleClipExpectXform(const math::xform& got, const math::xform& expected, float tolerance, const std::string& what)
{
    MuscleClipExpectVec(got.t, expected.t, tolerance, what + " t");
    MuscleClipExpectRotation(got.q, expected.q, tolerance, what + " q");
}

// The constructor fills the lookup tables before a test searches a name or builds a clip. Clips,
// memories and outputs come from alloc and are not freed one by one.
class MuscleClipTest : public ::testing::Test
{
protected:
    MuscleClipTest() : alloc(4096) { animation::InitializeMuscleClipTables(); }

    // One frame as the blend node runs it: the previous time, the clip at the current time, the muscle evaluation.
    void Run(const animation::ClipMuscleConstant& clip, const animation::ClipMuscleInput& input,
        animation::MotionOutput& motion, human::HumanPose& pose)
    {
        // Memory and output are sized to the clip's curves and created anew, so a test may change
        // the clip's options between two calls without old samples carrying over.
        const int32_t count = int32_t(animation::GetClipCurveCount(clip));
        animation::ClipMemory* memory = animation::CreateClipMemory(clip.m_Clip.Get(), count, alloc);
        animation::ClipOutput* values = animation::CreateClipOutput(count, alloc);
        // Goes first because it writes the previous xforms into the same `motion` that the muscle
        // evaluation completes.
        animation::EvaluateClipMusclePrevTime(clip, input, motion, *memory);
        float normalized = 0.0f, whole = 0.0f;
        animation::ClipInput at;
        // ComputeClipTime takes a single offset, so those of clip and input are added here. Speed
        // 0 counts as forward; a negative speed mirrors the time.
        at.m_Time = animation::ComputeClipTime(input.m_Time, clip.m_StartTime, clip.m_StopTime,
            clip.m_CycleOffset + input.m_CycleOffset, clip.m_LoopTime, input.m_Speed < 0.0f, normalized, whole);
        animation::EvaluateClip(*clip.m_Clip, at, *memory, *values);
        animation::EvaluateClipMuscle(clip, input, values->m_Values, motion, pose, *memory);
    }

    // A body at (0.2, 0.9, 0.5 t) turned by a yaw of 0.6 t + 0.5 and a pitch of 0.3, with feet 0.85 below it.
    animation::ClipMuscleConstant* BodyClip(float footHeight = -0.85f)
    {
        // The feet are given relative to the body. The right one also rises by 0.02 m per second
        // and has a yaw of 0.2, so that an exchange of the two is noticed. The curves come out as
        // root, left foot, right foot and muscle 40: 7 + 7 + 7 + 1 = 22.
        talvine_test::MuscleClipBuilderDescription d;
        d.stopTime = 2.0f;
        talvine_test::AddTransformCurves(d, animation::kRootTDoF, [](float t) {
            return math::xform(math::position(0.2f, 0.9f, 0.5f * t),
                math::qmul(MuscleClipYawQ(0.6f * t + 0.5f), MuscleClipAxisAngle(1, 0, 0, 0.3f)), math::scale(1, 1, 1));
        });
        for (int g = 0; g < 2; ++g)
            talvine_test::AddTransformCurves(d, animation::kGoalDoFStart + 7 * g, [g, footHeight](float t) {
                return math::xform(math::position(g == 0 ? -0.1f : 0.1f, footHeight + 0.02f * float(g) * t, 0.1f * t),
                    MuscleClipYawQ(0.2f * float(g)), math::scale(1, 1, 1));
            });
        d.curves.push_back({animation::kMuscleDoFStart + 40, [](float t) { return 0.25f * t; }});
        animation::ClipMuscleConstant* clip = talvine_test::BuildTestMuscleClip(d, alloc);
        clip->m_KeepOriginalPositionY = false;
        return clip;
    }

    // Must match the root curve in BodyClip. It takes seconds, not cycles: at 1 s the body is at
    // (0.2, 0.9, 0.5) with a yaw of 1.1 and a pitch of 0.3.
    math::xform BodyAt(float clipTime) const
    {
        return math::xform(math::position(0.2f, 0.9f, 0.5f * clipTime),
            math::qmul(MuscleClipYawQ(0.6f * clipTime + 0.5f), MuscleClipAxisAngle(1, 0, 0, 0.3f)), math::scale(1, 1, 1));
    }

    talvine::memory::ChainedAllocator alloc;
};

TEST_F(MuscleClipTest, NameTablesAndSearch)
{
    struct Case
    {
        int index;
        const char* name;
    };
    // The samples sit mostly at block edges: motion 0 to 6, root 7 to 13, four goals of 7 curves
    // from 14 to 41, muscles from 42, the right hand's fingers from 114.
    const Case cases[] = {{0, "MotionT.x"}, {6, "MotionQ.w"}, {7, "RootT.x"}, {13, "RootQ.w"}, {14, "LeftFootT.x"},
        {17, "LeftFootQ.x"}, {41, "RightHandQ.w"}, {42, "Spine Front-Back"}, {93, "Right Hand In-Out"},
        {94, "LeftHand.Thumb.1 Stretched"}, {99, "LeftHand.Index.Spread"}, {114, "RightHand.Thumb.1 Stretched"},
        {133, "RightHand.Little.3 Stretched"}};
    for (const Case& c : cases)
    {
        EXPECT_STREQ(animation::s_ClipMuscleNameArray[c.index], c.name) << c.index;
        EXPECT_EQ(animation::FindMuscleIndex(talvine::crc32::calculate(c.name)), c.index) << c.name;
    }
    // Marks the name indices reached through the id table. The table has as many entries as there
    // are names, so a full set of marks means that none is missing and none repeated.
    bool seen[animation::kClipMuscleCount] = {};
    for (int k = 0; k < animation::kClipMuscleCount; ++k)
    {
        const animation::MuscleIndexId& pair = animation::s_ClipMuscleIndexIDArray[k];
        if (k > 0)
        {
            // Strictly rising ids allow a search by halving and also rule out two names with the
            // same checksum.
            EXPECT_LT(animation::s_ClipMuscleIndexIDArray[k - 1].id, pair.id) << k;
        }
        EXPECT_EQ(pair.id, talvine::crc32::calculate(animation::s_ClipMuscleNameArray[pair.index]));
        seen[pair.index] = true;
    }
    EXPECT_EQ(std::count(seen, seen + animation::kClipMuscleCount, true), animation::kClipMuscleCount);
    EXPECT_EQ(animation::FindMuscleIndex(talvine::crc32::calculate("LeftHand.Thumb.Spread")), 95);
    EXPECT_EQ(animation::FindMuscleIndex(talvine::crc32::calculate("Jaw Close")), 58);
    // Part of a real name and the id 0 both have to miss, so the search may not return a nearest
    // entry.
    EXPECT_EQ(animation::FindMuscleIndex(talvine::crc32::calculate("Jaw")), -1);
    EXPECT_EQ(animation::FindMuscleIndex(0), -1);
}

TEST_F(MuscleClipTest, ComputeClipTimeTable)
{
    struct Case
    {
        float time, offset;
        bool loop, reverse;
        float normalized, whole;
    };
    // The clip runs from 1 to 3 s. First row: 2.25 + 0.5 = 2.75, so 2 whole cycles, a fraction of
    // 0.75 and 1 + 0.75 * 2 = 2.5 s. Without loop the time is clamped to 0..1. With loop the whole
    // part is cut towards zero, so -0.25 stays -0.25 and does not wrap to 0.75. Reverse takes 1
    // minus the fraction after the wrap: 3.2 gives 0.8.
    const Case cases[] = {
        {2.25f, 0.5f, true, false, 0.75f, 2.0f},
        {1.7f, 0.0f, false, false, 1.0f, 1.0f},
        {-0.2f, 0.0f, false, false, 0.0f, -0.0f},
        {1.7f, 0.5f, false, false, 1.0f, 2.0f}, // the offset is ignored without loop, the whole part is not
        {0.2f, 0.0f, false, true, 0.8f, 0.0f},
        {-0.25f, 0.0f, true, false, -0.25f, -0.0f},
        {3.2f, 0.0f, true, true, 0.8f, 3.0f},
    };
    for (const Case& c : cases)
    {
        // Neither value is expected in the table, so an output left unwritten fails.
        float normalized = -9.0f, whole = -9.0f;
        const float seconds = animation::ComputeClipTime(c.time, 1.0f, 3.0f, c.offset, c.loop, c.reverse, normalized, whole);
        const std::string what = "time " + std::to_string(c.time) + (c.loop ? " loop" : "") + (c.reverse ? " reverse" : "");
        EXPECT_NEAR(normalized, c.normalized, 1e-6f) << what;
        // EXPECT_EQ takes -0.0 and 0.0 as equal, so the sign of a zero whole part is not checked.
        EXPECT_EQ(whole, c.whole) << what;
        EXPECT_FLOAT_EQ(seconds, 1.0f + normalized * 2.0f) << what;
    }
}

TEST_F(MuscleClipTest, HumanPoseFromValues)
{
    animation::ClipMuscleConstant* clip = BodyClip();
    // Curves: root 0-6, left foot 7-13, right foot 14-20, muscle 40 at 21.
    float values[22];
    // Distinct values show which curve ended up where: curve 21 holds 2.2, which has to arrive at
    // muscle 40.
    for (int i = 0; i < 22; ++i)
        values[i] = 0.1f * float(i + 1);
    human::HumanPose pose;
    // The pose is filled beforehand to tell two groups apart. Muscles and goals without a curve
    // have to be reset, to 0 and to identity; the look-at position, the goal weight and the goal
    // scale do not come from the values and have to stay.
    pose.m_LookAtPosition = float4(1, 2, 3, 4);
    pose.m_GoalArray[2].m_WeightT = 0.5f;
    pose.m_GoalArray[0].m_X.s = math::scale(2, 2, 2);
    pose.m_DoFArray[3] = 9.0f;
    pose.m_LeftHandPose.m_DoFArray[0] = 9.0f;
    pose.m_GoalArray[3].m_X.t = float4(5, 5, 5, 0);
    animation::GetHumanPose(*clip, values, pose);
    MuscleClipExpectVec(pose.m_RootX.t, math::position(0.1f, 0.2f, 0.3f), 0.0f, "root t");
    MuscleClipExpectVec(pose.m_RootX.q, math::normalize(float4(0.4f, 0.5f, 0.6f, 0.7f)), 0.0f, "root q");
    MuscleClipExpectVec(pose.m_GoalArray[1].m_X.t, math::position(1.5f, 1.6f, 1.7f), 1e-6f, "right foot t");
    MuscleClipExpectVec(pose.m_GoalArray[0].m_X.s, math::scale(2, 2, 2), 0.0f, "goal scale kept");
    MuscleClipExpectXform(pose.m_GoalArray[3].m_X, math::xform(), 0.0f, "missing goal");
    EXPECT_FLOAT_EQ(pose.m_DoFArray[40], 2.2f);
    EXPECT_EQ(pose.m_DoFArray[3], 0.0f);
    EXPECT_EQ(pose.m_LeftHandPose.m_DoFArray[0], 0.0f);
    MuscleClipExpectVec(pose.m_LookAtPosition, float4(1, 2, 3, 4), 0.0f, "look-at");
    EXPECT_EQ(pose.m_GoalArray[2].m_WeightT, 0.5f);

    // The delta form reads the start values.
    human::HumanPose start;
    animation::GetHumanPose(*clip, clip->m_ValueArrayDelta.Get(), start);
    MuscleClipExpectXform(start.m_RootX, BodyAt(0.0f), 1e-6f, "start root");
    MuscleClipExpectXform(clip->m_StartX, BodyAt(0.0f), 1e-6f, "m_StartX");

    // Stored indices outside the curves count as missing.
    clip->m_IndexArray[animation::kMuscleDoFStart + 5] = 1000;
    // 22 is the first index past curves 0 to 21 and catches an off-by-one that 1000 would not.
    clip->m_IndexArray[animation::kRootTDoF + 1] = 22;
    clip->m_IndexArray[animation::kRootQDoF + 3] = -7;
    animation::GetHumanPose(*clip, values, pose);
    EXPECT_EQ(pose.m_DoFArray[5], 0.0f);
    EXPECT_EQ(pose.m_RootX.t.y, 0.0f);
    // A missing w counts as 1, not 0, and is filled in before normalizing; a rotation with no
    // curves then comes out as the identity.
    MuscleClipExpectVec(pose.m_RootX.q, math::normalize(float4(0.4f, 0.5f, 0.6f, 1.0f)), 0.0f, "missing w");
}

// A 10-curve clip whose index array names curve 1000 evaluates as if the value were missing.
TEST_F(MuscleClipTest, IndicesPastTheCurvesAreMissing)
{
    talvine_test::MuscleClipBuilderDescription d;
    talvine_test::AddTransformCurves(d, animation::kMotionTDoF,
        [](float t) { return math::xform(math::position(0, 0, t), MuscleClipYawQ(t), math::scale(1, 1, 1)); });
    for (int m = 0; m < 3; ++m)
        d.curves.push_back({animation::kMuscleDoFStart + m, [m](float t) { return t * float(m + 1); }});
    animation::ClipMuscleConstant* clip = talvine_test::BuildTestMuscleClip(d, alloc);
    ASSERT_EQ(animation::GetClipCurveCount(*clip), 10u);
    animation::ClipMuscleConstant* same = talvine_test::BuildTestMuscleClip(d, alloc);
    // 1000 here and -1 in `same` have to act alike, so the second clip is the reference and the
    // results are compared without tolerance.
    clip->m_IndexArray[animation::kMotionTDoF + 2] = 1000;
    clip->m_IndexArray[animation::kMuscleDoFStart + 1] = 1000;
    same->m_IndexArray[animation::kMotionTDoF + 2] = -1;
    same->m_IndexArray[animation::kMuscleDoFStart + 1] = -1;
    // Deltas shorter than the curves limit the indices too.
    clip->m_ValueArrayDeltaCount = 9;
    // The third muscle is curve 9. A delta count of 9 leaves 0 to 8 as valid indices, so it drops
    // out although the clip still has that curve.
    same->m_IndexArray[animation::kMuscleDoFStart + 2] = -1;

    animation::ClipMuscleInput input;
    input.m_PreviousTime = 0.25f;
    input.m_Time = 0.5f;
    animation::MotionOutput a, b;
    human::HumanPose pa, pb;
    Run(*clip, input, a, pa);
    Run(*same, input, b, pb);
    MuscleClipExpectXform(a.m_MotionX, b.m_MotionX, 0.0f, "motion");
    MuscleClipExpectVec(a.m_Velocity, b.m_Velocity, 0.0f, "velocity");
    // The z curve is nonzero at this time, so an exact 0 shows that the bad index was treated as
    // missing.
    EXPECT_EQ(a.m_MotionX.t.z, 0.0f);
    for (int m = 0; m < 3; ++m)
        EXPECT_EQ(pa.m_DoFArray[m], pb.m_DoFArray[m]) << m;
    EXPECT_EQ(pa.m_DoFArray[1], 0.0f);
    EXPECT_EQ(pa.m_DoFArray[2], 0.0f);
    // One unusable index does not make the motion transform absent; its other six curves still
    // count.
    EXPECT_TRUE(animation::HasMotionCurves(*clip));
    EXPECT_FALSE(animation::HasRootCurves(*clip));
}

TEST_F(MuscleClipTest, PreviousTimeAndUntouchedFields)
{
    animation::ClipMuscleConstant* clip = BodyClip();
    clip->m_LoopTime = true;
    animation::ClipMuscleInput input;
    input.m_PreviousTime = 1.25f;
    input.m_Time = 1.5f;
    input.m_CycleOffset = 0.5f;
    animation::MotionOutput motion;
    const int32_t count = int32_t(animation::GetClipCurveCount(*clip));
    animation::ClipMemory* memory = animation::CreateClipMemory(clip->m_Clip.Get(), count, alloc);
    animation::EvaluateClipMusclePrevTime(*clip, input, motion, *memory);
    // Previous normalized time 0.75 of a 2-second clip: 1.5 s.
    MuscleClipExpectXform(motion.m_PrevRootX, BodyAt(1.5f), 1e-5f, "previous root");
    // At 1.5 s both feet are at z = 0.1 * 1.5, and the right one has risen by 0.02 * 1.5 = 0.03 m
    // to -0.82.
    MuscleClipExpectVec(motion.m_PrevLeftFootX.t, math::position(-0.1f, -0.85f, 0.15f), 1e-5f, "previous left foot");
    MuscleClipExpectVec(motion.m_PrevRightFootX.t, math::position(0.1f, -0.82f, 0.15f), 1e-5f, "previous right foot");
    MuscleClipExpectXform(motion.m_PrevMotionX, math::xform(), 0.0f, "no motion curves");

    // A recognizable xform goes into the fields that have to be left alone for a clip without
    // motion curves; an identity or a recomputed value written there would differ from it.
    const math::xform mark(math::position(3, 3, 3), MuscleClipYawQ(1.0f), math::scale(1, 1, 1));
    motion.m_PrevMotionX = mark;
    motion.m_MotionStartX = mark;
    motion.m_MotionStopX = mark;
    motion.m_GravityWeight = 0.625f;
    const math::xform previousRoot = motion.m_PrevRootX;
    human::HumanPose pose;
    animation::ClipOutput* values = animation::CreateClipOutput(count, alloc);
    animation::ClipInput at;
    float n = 0, w = 0;
    // 1.5 + 0.5 = 2.0 wraps to 0, so the current sample lies at 0 s and the previous one at 1.5 s;
    // a previous root overwritten with the current one would show.
    at.m_Time = animation::ComputeClipTime(input.m_Time, 0, 2, 0.5f, true, false, n, w);
    animation::EvaluateClip(*clip->m_Clip, at, *memory, *values);
    animation::EvaluateClipMuscle(*clip, input, values->m_Values, motion, pose, *memory);
    for (const math::xform* x : {&motion.m_PrevMotionX, &motion.m_MotionStartX, &motion.m_MotionStopX})
        MuscleClipExpectXform(*x, mark, 0.0f, "untouched");
    MuscleClipExpectXform(motion.m_PrevRootX, previousRoot, 0.0f, "previous root untouched");
    EXPECT_EQ(motion.m_GravityWeight, 0.625f);
}

// The body path without options and with each option.
TEST_F(MuscleClipTest, BodyPathOptions)
{
    animation::ClipMuscleInput input;
    input.m_PreviousTime = 0.25f;
    input.m_Time = 0.5f;
    const math::xform body = BodyAt(1.0f);
    // Dropping x and z and normalizing keeps the turn about y and removes the pitch, which stays
    // in the pose root.
    const float4 bodyYaw = math::normalize(float4(0, body.q.y, 0, body.q.w));

    struct Case
    {
        const char* name;
        float offset;
        float level;
        float4 motionT;
        float4 motionQ;
    };
    // The clip takes the offset in degrees, the quaternions take radians: 200 - 360 = -160 degrees
    // is -2.7925268. The offset multiplies from the right, after the body's own yaw.
    const Case cases[] = {
        {"no options", 0.0f, 0.0f, body.t, bodyYaw},
        {"offset 90", 90.0f, 0.0f, body.t, math::qmul(bodyYaw, MuscleClipYawQ(1.5707964f))},
        {"offset 200 wraps to -160", 200.0f, 0.0f, body.t, math::qmul(bodyYaw, MuscleClipYawQ(-2.7925268f))},
        {"level 0.5", 0.0f, 0.5f, body.t + math::position(0, 0.5f, 0), bodyYaw},
    };
    for (const Case& c : cases)
    {
        animation::ClipMuscleConstant* clip = BodyClip();
        clip->m_OrientationOffsetY = c.offset;
        clip->m_Level = c.level;
        animation::MotionOutput motion;
        human::HumanPose pose;
        Run(*clip, input, motion, pose);
        MuscleClipExpectVec(motion.m_MotionX.t, c.motionT, 1e-5f, std::string(c.name) + " motion t");
        MuscleClipExpectRotation(motion.m_MotionX.q, c.motionQ, 2e-4f, std::string(c.name) + " motion q");
        // The pose root holds the rest: body = motion o root.
        MuscleClipExpectXform(math::xformMul(motion.m_MotionX, pose.m_RootX), body, 1e-5f, std::string(c.name) + " body");
        // Raising the motion must not move the body, so the pose root sinks by the same amount:
        // 0.5 up in the motion, -0.5 in the root.
        if (c.offset == 0.0f)
            MuscleClipExpectVec(pose.m_RootX.t, math::position(0, -c.level, 0), 1e-5f, std::string(c.name) + " root t");
        EXPECT_EQ(motion.m_PivotXZWeight, 1.0f) << c.name;
    }

    // Bake and keep-original XZ: no horizontal motion at any time, pivot weight 0.
    for (float time : {0.0f, 0.3f, 0.7f, 1.0f})
    {
        animation::ClipMuscleConstant* clip = BodyClip();
        clip->m_LoopBlendPositionXZ = true;
        clip->m_KeepOriginalPositionXZ = true;
        animation::ClipMuscleInput at = input;
        at.m_Time = time;
        animation::MotionOutput motion;
        human::HumanPose pose;
        Run(*clip, at, motion, pose);
        // The body curve still travels 0.5 m per second along z, so zeros at several times show
        // that the travel is removed from the motion and not just absent at the start.
        EXPECT_EQ(motion.m_MotionX.t.x, 0.0f) << time;
        EXPECT_EQ(motion.m_MotionX.t.z, 0.0f) << time;
        EXPECT_EQ(motion.m_Velocity.x, 0.0f) << time;
        EXPECT_EQ(motion.m_PivotXZWeight, 0.0f);
    }

    // Height from feet: a foot below the body gives the motion its height; feet above leave the body's.
    for (float foot : {-0.85f, 0.1f})
    {
        animation::ClipMuscleConstant* clip = BodyClip(foot);
        clip->m_HeightFromFeet = true;
        animation::MotionOutput motion;
        human::HumanPose pose;
        Run(*clip, input, motion, pose);
        // With feet 0.85 below, the pitch puts the left one at 0.9 - 0.85 * cos(0.3) - 0.1 *
        // sin(0.3) = 0.058 and the right one at 0.078, so the motion height is 0.058. With feet at
        // 0.1 the lowest is 0.966, above the body, and the height stays 0.9.
        const float lowest = std::min(math::xformMul(body, math::xform(math::position(-0.1f, foot, 0.1f), float4(0, 0, 0, 1),
                                                             math::scale(1, 1, 1))).t.y,
            math::xformMul(body, math::xform(math::position(0.1f, foot + 0.02f, 0.1f), MuscleClipYawQ(0.2f),
                                     math::scale(1, 1, 1))).t.y);
        EXPECT_NEAR(motion.m_MotionX.t.y, std::min(body.t.y, lowest), 1e-5f) << foot;
        if (foot > 0.0f)
        {
            EXPECT_NEAR(motion.m_MotionX.t.y, 0.9f, 1e-5f);
        }
    }
}

TEST_F(MuscleClipTest, DeltasSpeedMirrorAndTarget)
{
    // In seconds, while the input times are in cycles: a step of 0.2 cycles lasts 0.4 s.
    const float length = 2.0f;
    // Forward across one boundary: Prev^-1 o Stop o Start^-1 o Cur.
    {
        animation::ClipMuscleConstant* clip = BodyClip();
        clip->m_LoopTime = true;
        animation::ClipMuscleInput input;
        input.m_PreviousTime = 0.9f;
        input.m_Time = 1.1f;
        animation::MotionOutput motion;
        human::HumanPose pose;
        Run(*clip, input, motion, pose);
        auto motionAt = [this](float clipTime) {
            // The motion takes the body's position and yaw but not its pitch, so the expected
            // chain is built from xforms reduced in the same way.
            math::xform b = BodyAt(clipTime);
            b.q = math::normalize(float4(0, b.q.y, 0, b.q.w));
            return b;
        };
        // 0.9 is 1.8 s and 1.1 wraps to 0.1, or 0.2 s: from there to the stop, then on from the
        // start.
        const math::xform expected = math::xformMul(math::xformInvMul(motionAt(1.8f), motionAt(2.0f)),
            math::xformInvMul(motionAt(0.0f), motionAt(0.2f)));
        EXPECT_NEAR(motion.m_DeltaTime, 0.2f * length, 1e-6f);
        MuscleClipExpectVec(animation::MotionOutputGetDeltaPosition(&motion), expected.t, 1e-5f, "forward delta t");
        MuscleClipExpectRotation(animation::MotionOutputGetDeltaRotation(&motion), expected.q, 3e-3f, "forward delta q");

        // Backwards from 0.9 to 1.1: start and stop exchanged, the delta time still positive.
        input.m_Speed = -1.0f;
        animation::MotionOutput back;
        Run(*clip, input, back, pose);
        // The mirrored fractions are 0.1, or 0.2 s, for the previous time and 0.9, or 1.8 s, for
        // the current one. The path runs down to the start, jumps to the stop and goes on
        // downwards.
        const math::xform expectedBack = math::xformMul(math::xformInvMul(motionAt(0.2f), motionAt(0.0f)),
            math::xformInvMul(motionAt(2.0f), motionAt(1.8f)));
        EXPECT_NEAR(back.m_DeltaTime, 0.2f * length, 1e-6f);
        MuscleClipExpectVec(animation::MotionOutputGetDeltaPosition(&back), expectedBack.t, 1e-5f, "backward delta t");
        MuscleClipExpectRotation(animation::MotionOutputGetDeltaRotation(&back), expectedBack.q, 3e-3f, "backward delta q");

        // Speed 0: no delta time, no velocities.
        input.m_Speed = 0.0f;
        animation::MotionOutput still;
        Run(*clip, input, still, pose);
        EXPECT_EQ(still.m_DeltaTime, 0.0f);
        MuscleClipExpectVec(still.m_Velocity, float4(0, 0, 0, 0), 0.0f, "still velocity");
        MuscleClipExpectVec(still.m_AngularVelocity, float4(0, 0, 0, 0), 0.0f, "still angular velocity");
    }

    // Mirror: motion unchanged, velocity x and angular y, z negated, the pose mirrored.
    {
        animation::ClipMuscleConstant* clip = BodyClip();
        animation::ClipMuscleInput input;
        input.m_PreviousTime = 0.25f;
        input.m_Time = 0.5f;
        animation::MotionOutput plain, mirrored;
        human::HumanPose plainPose, mirroredPose;
        Run(*clip, input, plain, plainPose);
        input.m_Mirror = true;
        Run(*clip, input, mirrored, mirroredPose);
        MuscleClipExpectXform(mirrored.m_MotionX, plain.m_MotionX, 0.0f, "mirrored motion");
        // A reflection across the plane x = 0 flips x of a velocity but y and z of an angular
        // velocity, since a rotation axis changes the opposite way.
        MuscleClipExpectVec(mirrored.m_Velocity, plain.m_Velocity * float4(-1, 1, 1, 1), 1e-6f, "mirrored velocity");
        MuscleClipExpectVec(mirrored.m_AngularVelocity, plain.m_AngularVelocity * float4(1, -1, -1, 1), 1e-6f,
            "mirrored angular velocity");
        // Mirrors the plain pose in place as the reference: evaluating with the mirror flag has to
        // give exactly the pose that mirroring afterwards gives.
        human::HumanPoseMirror(&plainPose, &plainPose);
        MuscleClipExpectXform(mirroredPose.m_RootX, plainPose.m_RootX, 0.0f, "mirrored root");
        MuscleClipExpectXform(mirroredPose.m_GoalArray[0].m_X, plainPose.m_GoalArray[0].m_X, 0.0f, "mirrored goal");
        for (int m = 0; m < human::kLastDoF; ++m)
            EXPECT_EQ(mirroredPose.m_DoFArray[m], plainPose.m_DoFArray[m]) << m;
        EXPECT_NE(mirroredPose.m_DoFArray[49], 0.0f); // the left forearm's twist, moved to the right
        // The clip's own mirror flag and the input's cancel.
        clip->m_Mirror = true;
        animation::MotionOutput both;
        human::HumanPose bothPose;
        Run(*clip, input, both, bothPose);
        MuscleClipExpectVec(both.m_Velocity, plain.m_Velocity, 0.0f, "double mirror");
    }

    // Target time exactly 1: the stop body from the delta pose, nothing sampled.
    {
        animation::ClipMuscleConstant* clip = BodyClip();
        clip->m_DeltaPose.m_RootX.t = math::position(0.0f, 0.0f, -5.0f); // the stop body 5 m ahead of the start
        animation::ClipMuscleInput input;
        input.m_PreviousTime = 0.25f;
        input.m_Time = 0.5f;
        input.m_TargetIndex = 1;
        input.m_TargetTime = 1.0f;
        animation::MotionOutput motion;
        human::HumanPose pose;
        Run(*clip, input, motion, pose);
        // The delta root is stop^-1 o start, so start o delta^-1 gives the stop body. The curves
        // themselves move the body by 1 m, so the 5 m set above would be missed if the stop were
        // sampled. The target is relative to the current motion.
        const math::xform stopBody = math::xformMul(clip->m_StartX, math::xformInvMul(clip->m_DeltaPose.m_RootX, math::xform()));
        MuscleClipExpectXform(motion.m_TargetX, math::xformInvMul(motion.m_MotionX, stopBody), 1e-5f, "target at end");

        // A sampled goal target: the left foot, exchanged for the right one under mirror and turned half about y.
        input.m_TargetTime = 0.5f;
        input.m_TargetIndex = 2;
        Run(*clip, input, motion, pose);
        const math::xform leftFoot(math::position(-0.1f, -0.85f, 0.1f), float4(0, 0, 0, 1), math::scale(1, 1, 1));
        MuscleClipExpectXform(motion.m_TargetX, math::xformInvMul(motion.m_MotionX, math::xformMul(BodyAt(1.0f), leftFoot)),
            1e-5f, "left foot target");
        input.m_Mirror = true;
        Run(*clip, input, motion, pose);
        // The right foot at 1 s: y = -0.85 + 0.02 and z = 0.1.
        const math::xform rightFoot(math::position(0.1f, -0.83f, 0.1f), MuscleClipYawQ(0.2f), math::scale(1, 1, 1));
        math::xform t = math::xformMul(BodyAt(1.0f), rightFoot);
        // The foot is reflected after being placed by the body: x of the position and y and z of
        // the rotation change sign. The factor (0, 1, 0, 0) on the right adds the half turn about
        // the foot's own y axis.
        t = math::xform(t.t * float4(-1, 1, 1, 1),
            math::normalize(math::qmul(t.q * float4(1, -1, -1, 1), float4(0, 1, 0, 0))), t.s);
        MuscleClipExpectXform(motion.m_TargetX, math::xformInvMul(motion.m_MotionX, t), 1e-5f, "mirrored foot target");
    }

    // Loop pose at normalized time 0: the pose root as without it.
    {
        animation::ClipMuscleConstant* clip = BodyClip();
        clip->m_LoopTime = true;
        clip->m_LoopBlendPositionY = true;
        animation::ClipMuscleInput input;
        input.m_PreviousTime = 0.75f;
        input.m_Time = 1.0f;
        animation::MotionOutput a, b;
        human::HumanPose pa, pb;
        Run(*clip, input, a, pa);
        // The loop correction grows with the normalized time. Time 1.0 wraps to 0, where its
        // weight is 0, so switching it on must leave the root as it was.
        clip->m_LoopBlend = true;
        Run(*clip, input, b, pb);
        MuscleClipExpectXform(pb.m_RootX, pa.m_RootX, 1e-6f, "loop pose at 0");
        // Halfway, the muscles move halfway towards the start values.
        input.m_Time = 1.5f;
        input.m_PreviousTime = 1.25f;
        Run(*clip, input, b, pb);
        clip->m_LoopBlend = false;
        Run(*clip, input, a, pa);
        // Muscle 40 is 0.25 at 1 s, and its delta is start minus stop, 0 - 0.25 * 2 = -0.5. Half
        // of that brings it to 0; at the stop the whole delta would take 0.5 back to the start
        // value 0.
        EXPECT_NEAR(pb.m_DoFArray[40], pa.m_DoFArray[40] + 0.5f * clip->m_DeltaPose.m_DoFArray[40], 1e-6f);
        EXPECT_NEAR(clip->m_DeltaPose.m_DoFArray[40], -0.5f, 1e-6f);
    }
}

// Loop pose with the height taken from the feet: the body's height above the lowest foot changes from 0.85 at the
// start to 0.8 at the stop, and the loop carries that change so that the pose meets itself at the loop.
TEST_F(MuscleClipTest, LoopPoseHeightFromFeet)
{
    // The body stays at 0.9. The left foot starts lowest at -0.85, rises, and passes the fixed
    // right foot at -0.8 after 0.5 s, so the foot that sets the height changes within the cycle.
    talvine_test::MuscleClipBuilderDescription d;
    d.stopTime = 2.0f;
    talvine_test::AddTransformCurves(d, animation::kRootTDoF,
        [](float t) { return math::xform(math::position(0, 0.9f, 0.5f * t), float4(0, 0, 0, 1), math::scale(1, 1, 1)); });
    talvine_test::AddTransformCurves(d, animation::kGoalDoFStart, [](float t) {
        return math::xform(math::position(-0.1f, -0.85f + 0.1f * t, 0), float4(0, 0, 0, 1), math::scale(1, 1, 1));
    });
    talvine_test::AddTransformCurves(d, animation::kGoalDoFStart + 7,
        [](float) { return math::xform(math::position(0.1f, -0.8f, 0), float4(0, 0, 0, 1), math::scale(1, 1, 1)); });
    animation::ClipMuscleConstant* clip = talvine_test::BuildTestMuscleClip(d, alloc);
    clip->m_KeepOriginalPositionY = false;
    clip->m_HeightFromFeet = true;
    clip->m_LoopTime = true;
    // The motion stands at the lowest foot, so the root height is the body's height above it: 0.9
    // - 0.05 = 0.85 at the start, 0.9 - 0.1 = 0.8 at the stop.
    auto rootHeight = [&](float time) {
        animation::ClipMuscleInput input;
        input.m_PreviousTime = time - 0.01f;
        input.m_Time = time;
        animation::MotionOutput motion;
        human::HumanPose pose;
        Run(*clip, input, motion, pose);
        return pose.m_RootX.t.y;
    };
    // 0.99999 lies just before the wrap and 1.0 right on it, so without the loop pose the root
    // jumps by 0.05 m between the two.
    EXPECT_NEAR(rootHeight(0.99999f), 0.8f, 1e-4f);
    EXPECT_NEAR(rootHeight(1.0f), 0.85f, 1e-4f);
    clip->m_LoopBlend = true;
    EXPECT_NEAR(rootHeight(0.99999f), 0.85f, 1e-4f);
    EXPECT_NEAR(rootHeight(1.0f), 0.85f, 1e-4f);
    // 1.5 is 1 s into the clip, where the right foot already gives 0.8; half of the 0.05 m change
    // is added, which makes 0.825.
    EXPECT_NEAR(rootHeight(1.5f), 0.8f + 0.5f * 0.05f, 1e-4f);
}
} // namespace
