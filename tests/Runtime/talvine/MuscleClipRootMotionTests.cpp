/*
 * Checks how far a clip moves between two times, above all when a frame crosses the loop point.
 * Expected values are composed by hand from xforms and compared with powers of an xform, with the
 * delta for a given number of crossings, and with evaluations of clips built from small curve
 * functions. The fixture's Clip replaces the shared clip memory that Evaluate reads, so a clip has
 * to be built before it is evaluated. The last test adds up per-frame deltas, so that a small
 * drift or a single jump shows in the totals.
 */
#include <gtest/gtest.h>

#include <cmath>
#include <fstream>
#include <string>
#include <sys/stat.h>

#include "Runtime/talvine/animation/clipmuscle.h"
#include "TalvineMuscleClipBuilder.h"

namespace
{
using math::float4;
namespace animation = talvine::animation;
namespace human = talvine::human;

float4 RootMotionYawQ(float angle)
{
    return float4(0.0f, std::sin(0.5f * angle), 0.0f, std::cos(0.5f * angle));
}

// The tolerance is absolute and applies to each lane; 0 asks for equal values, for results that
// must be passed through or reset.
void RootMotionExpectVec(const float4& got, const float4& expected, float tolerance, const std::string& what)
{
    for (int i = 0; i < 4; ++i)
        EXPECT_NEAR(got[i], expected[i], tolerance) << what << " lane " << i;
}

// q and -q are the same turn, so got.q is first aligned with the expected one; otherwise a correct
// result of the other sign would fail. Scale is not compared.
void RootMotionExpectXform(const math::xform& got, const math::xform& expected, float tolerance, const std::string& what)
{
    RootMotionExpectVec(got.t, expected.t, tolerance, what + " t");
    RootMotionExpectVec(math::align(got.q, expected.q), expected.q, tolerance, what + " q");
}

math::xform RootMotionX(float x, float y, float z, float yaw)
{
    return math::xform(math::position(x, y, z), RootMotionYawQ(yaw), math::scale(1, 1, 1));
}

// x^-1 o identity leaves the plain inverse.
math::xform RootMotionInv(const math::xform& x)
{
    return math::xformInvMul(x, math::xform());
}

TEST(MuscleClipRootMotion, PowerAndDelta)
{
    const math::xform x(math::position(0.1f, 0.2f, 0.3f), math::normalize(float4(0.1f, 0.3f, -0.2f, 0.9f)),
        math::scale(1, 1, 1));
    RootMotionExpectXform(animation::xformPow(x, 0), math::xform(), 0.0f, "power 0");
    // A negative power gives the identity, not the inverse.
    RootMotionExpectXform(animation::xformPow(x, -2), math::xform(), 0.0f, "power -2");
    RootMotionExpectXform(animation::xformPow(x, 1), x, 0.0f, "power 1");
    RootMotionExpectXform(animation::xformPow(x, 3), math::xformMul(math::xformMul(x, x), x), 1e-6f, "power 3");
    // Seven is 111 in binary, so squaring has to take in x, x^2 and x^4; the reference multiplies
    // six times in a row instead.
    math::xform seven = x;
    for (int i = 1; i < 7; ++i)
        seven = math::xformMul(seven, x);
    RootMotionExpectXform(animation::xformPow(x, 7), seven, 2e-6f, "power 7");

    const math::xform c = RootMotionX(0.1f, 0, 0.3f, 0.2f);
    const math::xform p = RootMotionX(0.2f, 0, 0.9f, 1.1f);
    const math::xform s = RootMotionX(0, 0.1f, 0, 0.1f);
    const math::xform e = RootMotionX(0.3f, 0.1f, 1.0f, 1.3f);
    // Without a crossing the delta is p^-1 o c, whatever the cycle from s to e does.
    const math::xform direct = math::xformInvMul(p, c);
    RootMotionExpectXform(animation::GetDeltaX(c, p, s, e, 0), direct, 1e-6f, "n 0");
    // One crossing gives p^-1 o e o s^-1 o c; with s for both ends the middle cancels and the
    // direct delta is left.
    RootMotionExpectXform(animation::GetDeltaX(c, p, s, s, 1), direct, 1e-6f, "n 1, a cycle without displacement");
    // Three crossings enclose two whole cycles: p runs to e, s^-1 o e is applied n - 1 = 2 times,
    // and s^-1 o c covers the rest.
    const math::xform cycle = math::xformInvMul(s, e);
    const math::xform three = math::xformMul(
        math::xformMul(math::xformMul(math::xformInvMul(p, e), math::xformMul(cycle, cycle)), RootMotionInv(s)), c);
    RootMotionExpectXform(animation::GetDeltaX(c, p, s, e, 3), three, 2e-6f, "n 3, two whole cycles");
    EXPECT_EQ(animation::GetDeltaX(c, p, s, e, 3).s.y, 1.0f);
}

// A jump of 2^31 - 1 cycles in one frame composes by squaring, not one cycle at a time.
TEST(MuscleClipRootMotion, HugeBoundaryCounts)
{
    const math::xform c = RootMotionX(0.0f, 0.0f, 0.25f, 0.0f);
    const math::xform p = RootMotionX(0.0f, 0.0f, 0.75f, 0.0f);
    const math::xform s = RootMotionX(0.0f, 0.0f, 0.0f, 0.0f);
    const math::xform e = RootMotionX(0.0f, 0.0f, 1.0f, 0.0f);
    const int32_t n = 2147483647;
    const math::xform d = animation::GetDeltaX(c, p, s, e, n);
    // 0.25 m to the end, 2147483646 whole cycles of 1 m, then 0.25 m from the start. Floats just
    // below 2^31 lie 128 apart, so the sum is formed in double and the tolerance is relative,
    // about 21475 m.
    const double expected = (1.0 - 0.75) + double(n - 1) * 1.0 + 0.25;
    EXPECT_NEAR(double(d.t.z), expected, expected * 1e-5);
    EXPECT_EQ(d.t.x, 0.0f);

    // A state time far ahead through the evaluation itself.
    talvine::memory::ChainedAllocator alloc(4096);
    animation::InitializeMuscleClipTables();
    talvine_test::MuscleClipBuilderDescription desc;
    talvine_test::AddTransformCurves(desc, animation::kMotionTDoF, [](float t) { return RootMotionX(0, 0, t, 0); });
    animation::ClipMuscleConstant* clip = talvine_test::BuildTestMuscleClip(desc, alloc);
    clip->m_LoopTime = true;
    animation::ClipMemory* memory = animation::CreateClipMemory(clip->m_Clip.Get(), 7, alloc);
    animation::ClipMuscleInput input;
    input.m_PreviousTime = 0.5f;
    // 3.0e9 crossings do not fit an int32_t. The distance expected below is 2147483647 m, so the
    // count has to stop at the largest int32_t instead of wrapping.
    input.m_Time = 3.0e9f;
    animation::MotionOutput motion;
    animation::EvaluateClipRootMotionDeltaX(*clip, input, motion, *memory);
    const float4 position = animation::MotionOutputGetDeltaPosition(&motion);
    EXPECT_TRUE(std::isfinite(position.z));
    EXPECT_NEAR(double(position.z), 2147483647.0, 2147483647.0 * 1e-5);
}

class RootMotionClipTest : public ::testing::Test
{
protected:
    RootMotionClipTest() : alloc(4096) { animation::InitializeMuscleClipTables(); }

    // Motion or root curves: 1 m along +z and `yaw` radians per cycle over a 2-second clip, starting at (1, 0.5, 2)
    // turned by `startYaw`.
    animation::ClipMuscleConstant* Clip(bool motionCurves, float yaw, float startYaw = 0.3f)
    {
        // Per second z rises by 0.5 m and the yaw by half of `yaw`, which makes 1 m and the full
        // `yaw` over 2 seconds. The 7 passed for the memory is the curve count of one transform,
        // three for position and four for rotation.
        talvine_test::MuscleClipBuilderDescription d;
        d.stopTime = 2.0f;
        talvine_test::AddTransformCurves(d, motionCurves ? animation::kMotionTDoF : animation::kRootTDoF,
            [yaw, startYaw](float t) { return RootMotionX(1.0f, 0.5f, 2.0f + 0.5f * t, startYaw + 0.5f * yaw * t); });
        animation::ClipMuscleConstant* clip = talvine_test::BuildTestMuscleClip(d, alloc);
        clip->m_KeepOriginalPositionY = false;
        memory = animation::CreateClipMemory(clip->m_Clip.Get(), 7, alloc);
        return clip;
    }

    // Times are in cycles, not seconds: 0.9 of the 2-second clip is 1.8 s.
    animation::MotionOutput Evaluate(const animation::ClipMuscleConstant& clip, float previous, float time,
        float speed = 1.0f)
    {
        animation::ClipMuscleInput input;
        input.m_PreviousTime = previous;
        input.m_Time = time;
        input.m_Speed = speed;
        animation::MotionOutput motion;
        // Set beforehand so that a test can tell whether the evaluation writes this field.
        motion.m_PivotXZWeight = 0.375f;
        animation::EvaluateClipRootMotionDeltaX(clip, input, motion, *memory);
        return motion;
    }

    talvine::memory::ChainedAllocator alloc;
    // Belongs to the clip built last; null until one has been built.
    animation::ClipMemory* memory = nullptr;
};

TEST_F(RootMotionClipTest, DeltaTable)
{
    // Repeats the curves of Clip for a yaw of 0.5 and has to change with them. It takes seconds:
    // at(0.2f) has z = 2.1 and a yaw of 0.35.
    auto at = [](float clipTime) { return RootMotionX(1.0f, 0.5f, 2.0f + 0.5f * clipTime, 0.3f + 0.25f * clipTime); };
    for (bool motionCurves : {true, false})
    {
        const std::string kind = motionCurves ? "motion curves" : "root curves";
        animation::ClipMuscleConstant* clip = Clip(motionCurves, 0.5f);
        clip->m_LoopTime = true;
        // Forward from 0.9 to 1.1: P^-1 o E o S^-1 o C.
        animation::MotionOutput m = Evaluate(*clip, 0.9f, 1.1f);
        // 0.9 is 1.8 s and 1.1 wraps to 0.1, or 0.2 s: 0.1 m and 0.05 radians up to the end, then
        // the same again from the start.
        math::xform expected = math::xformMul(math::xformInvMul(at(1.8f), at(2.0f)), math::xformInvMul(at(0.0f), at(0.2f)));
        RootMotionExpectVec(animation::MotionOutputGetDeltaPosition(&m), expected.t, 1e-5f, kind + " forward");
        // The velocity is per second, so m_DeltaTime turns it back into an angle. For a pure yaw
        // q.y is sin(angle / 2), hence 2 asin(q.y), here about 0.1 radians.
        EXPECT_NEAR(m.m_AngularVelocity.y * m.m_DeltaTime, 2.0f * std::asin(expected.q.y), 2e-3f) << kind;
        RootMotionExpectXform(m.m_MotionX, at(0.2f), 1e-5f, kind + " motion");
        RootMotionExpectXform(m.m_MotionStartX, at(0.0f), 1e-6f, kind + " start");
        RootMotionExpectXform(m.m_MotionStopX, at(2.0f), 1e-6f, kind + " stop");
        EXPECT_EQ(m.m_PivotXZWeight, 0.375f) << kind;
        // Speed -1 from 1.1 to 0.9: the exchanged start and stop.
        m = Evaluate(*clip, 1.1f, 0.9f, -1.0f);
        // Reverse playback mirrors the fractions: 1.1 becomes 0.9, or 1.8 s, and 0.9 becomes 0.1,
        // or 0.2 s. The clip is thus crossed forwards and the chain equals the one above.
        expected = math::xformMul(math::xformInvMul(at(1.8f), at(2.0f)), math::xformInvMul(at(0.0f), at(0.2f)));
        RootMotionExpectVec(animation::MotionOutputGetDeltaPosition(&m), expected.t, 1e-5f, kind + " backward");
        // (0.9 - 1.1) * 2 s: the sign comes from the time running back, not from the speed.
        EXPECT_NEAR(m.m_DeltaTime, -0.4f, 1e-6f);

        // No loop and equal times: identity, zero velocities.
        clip->m_LoopTime = false;
        m = Evaluate(*clip, 0.4f, 0.4f);
        // The delta time is 0 here, so a division by it would show as NaN, which fails this check
        // as well.
        RootMotionExpectVec(m.m_Velocity, float4(0, 0, 0, 0), 0.0f, kind + " still");
        RootMotionExpectVec(m.m_AngularVelocity, float4(0, 0, 0, 0), 0.0f, kind + " still angular");
    }

    // Root options: motion curves ignore them; root curves with bake and keep-original XZ lose x and z.
    for (bool motionCurves : {true, false})
    {
        animation::ClipMuscleConstant* clip = Clip(motionCurves, 0.5f);
        clip->m_LoopBlendPositionXZ = true;
        clip->m_KeepOriginalPositionXZ = true;
        // For root curves the level adds to the height, 0.5 + 3 = 3.5, and the 45 degrees to the
        // yaw, which is 0.6 at 1.2 s.
        clip->m_Level = 3.0f;
        clip->m_OrientationOffsetY = 45.0f;
        const animation::MotionOutput m = Evaluate(*clip, 0.2f, 0.6f);
        if (motionCurves)
        {
            RootMotionExpectXform(m.m_MotionX, at(1.2f), 1e-5f, "options ignored");
            EXPECT_GT(m.m_Velocity.z, 0.0f);
            continue;
        }
        // Start and stop have to lose x and z too, or a delta across the loop would still carry a
        // horizontal step.
        for (const math::xform* x : {&m.m_MotionX, &m.m_MotionStartX, &m.m_MotionStopX})
        {
            EXPECT_EQ(x->t.x, 0.0f);
            EXPECT_EQ(x->t.z, 0.0f);
            EXPECT_NEAR(x->t.y, 3.5f, 1e-6f);
        }
        EXPECT_EQ(m.m_Velocity.z, 0.0f);
        RootMotionExpectVec(math::align(m.m_MotionX.q, RootMotionYawQ(0.6f + 0.7853982f)), RootMotionYawQ(0.6f + 0.7853982f),
            2e-4f, "offset 45");
    }

    // Neither motion nor root curves: identity motion, zero velocities.
    talvine_test::MuscleClipBuilderDescription empty;
    empty.curves.push_back({animation::kMuscleDoFStart, [](float t) { return t; }});
    animation::ClipMuscleConstant* none = talvine_test::BuildTestMuscleClip(empty, alloc);
    animation::MotionOutput m;
    // Nonzero values beforehand show that identity and zero are written, not just left in place.
    m.m_Velocity = float4(1, 1, 1, 0);
    m.m_MotionX.t = float4(1, 1, 1, 0);
    animation::ClipMuscleInput input;
    input.m_Time = 0.5f;
    animation::EvaluateClipRootMotionDeltaX(*none, input, m, *memory);
    RootMotionExpectVec(m.m_Velocity, float4(0, 0, 0, 0), 0.0f, "no curves");
    RootMotionExpectXform(m.m_MotionX, math::xform(), 0.0f, "no curves motion");
}

// Three cycles forward at 60 frames a second, then three at speed -1: the motion sums to 3 m and back, the turns
// to 270 degrees each way, with no jump at the loop crossings. Per-frame deltas go to a CSV file.
TEST_F(RootMotionClipTest, PlaybackOverLoops)
{
    ::mkdir(MUSCLE_CLIPS_OUTPUT, 0755);
    struct Case
    {
        const char* name;
        bool humanoid;
        bool motionCurves;
        // Radians per cycle. 0 selects the distance checks, another value the angle checks,
        // because on a turning path the steps lie in a rotating frame and their z sum is no
        // distance along one axis.
        float yaw;
    };
    const Case cases[] = {
        {"generic_motion", false, true, 0.0f},
        {"generic_root", false, false, 0.0f},
        {"humanoid", true, false, 0.0f},
        {"generic_motion_turning", false, true, 1.5707964f},
        {"generic_root_turning", false, false, 1.5707964f},
        {"humanoid_turning", true, false, 1.5707964f},
    };
    for (const Case& c : cases)
    {
        animation::ClipMuscleConstant* clip;
        if (c.humanoid)
        {
            clip = talvine_test::BuildHumanoidTestClip(1.0f, c.yaw, alloc);
            memory = animation::CreateClipMemory(clip->m_Clip.Get(), int32_t(animation::GetClipCurveCount(*clip)), alloc);
        }
        else
        {
            // Facing +z at the start, so that the deltas (in the previous motion frame) run along +z.
            clip = Clip(c.motionCurves, c.yaw, 0.0f);
            // One cycle per second: the clip above lasts 2 s, this one 1 s.
            clip->m_StopTime = 1.0f;
            // Doubled along with the halved stop time, so that a cycle still plays the whole
            // curve; otherwise it would end halfway, after 0.5 m.
            clip->m_Clip->m_DenseClip.m_SampleRate *= 2.0f;
        }
        clip->m_LoopTime = true;
        const int32_t count = int32_t(animation::GetClipCurveCount(*clip));
        animation::ClipOutput* values = animation::CreateClipOutput(count, alloc);
        // If the file cannot be opened, the stream drops the output and the checks still run, as
        // none of them reads it.
        std::ofstream csv(std::string(MUSCLE_CLIPS_OUTPUT) + "/" + c.name + ".csv");
        csv << "frame,speed,time,dt,dx,dy,dz,dyaw\n";
        animation::MotionOutput motion;
        human::HumanPose pose;
        float4 sum(0, 0, 0, 0);
        float turned = 0.0f;
        float forwardSum = 0.0f, forwardTurn = 0.0f;
        float largestStepError = 0.0f;
        // Frame 180 ends at time 3, frame 360 at time 6. Time keeps rising at speed -1; the sign
        // of the speed alone turns the playback round.
        for (int frame = 1; frame <= 360; ++frame)
        {
            animation::ClipMuscleInput input;
            input.m_Speed = frame <= 180 ? 1.0f : -1.0f;
            input.m_PreviousTime = float(frame - 1) / 60.0f;
            input.m_Time = float(frame) / 60.0f;
            if (c.humanoid)
            {
                // The previous time is evaluated first into `motion`; the curves are then sampled
                // at the current time and handed to the muscle evaluation, which completes the
                // same `motion`.
                animation::EvaluateClipMusclePrevTime(*clip, input, motion, *memory);
                float n = 0, w = 0;
                animation::ClipInput at;
                at.m_Time = animation::ComputeClipTime(input.m_Time, clip->m_StartTime, clip->m_StopTime, 0.0f, true,
                    input.m_Speed < 0.0f, n, w);
                animation::EvaluateClip(*clip->m_Clip, at, *memory, *values);
                animation::EvaluateClipMuscle(*clip, input, values->m_Values, motion, pose, *memory);
            }
            else
                motion = Evaluate(*clip, input.m_PreviousTime, input.m_Time, input.m_Speed);
            const float4 step = motion.m_Velocity * motion.m_DeltaTime;
            const float yawStep = motion.m_AngularVelocity.y * motion.m_DeltaTime;
            sum += step;
            turned += yawStep;
            // A frame covers 1/60 of a cycle: 1/60 m, or about 0.0262 radians when turning. The
            // inner fabs lets backward frames compare with the same size. A missed crossing would
            // be off by nearly a whole cycle.
            if (c.yaw == 0.0f)
                largestStepError = std::max(largestStepError, std::fabs(std::fabs(step.z) - 1.0f / 60.0f));
            else
                largestStepError = std::max(largestStepError, std::fabs(std::fabs(yawStep) - c.yaw / 60.0f));
            if (frame == 180)
            {
                forwardSum = sum.z;
                forwardTurn = turned;
            }
            csv << frame << ',' << input.m_Speed << ',' << input.m_Time << ',' << motion.m_DeltaTime << ',' << step.x
                << ',' << step.y << ',' << step.z << ',' << yawStep << '\n';
        }
        if (c.yaw == 0.0f)
        {
            EXPECT_NEAR(forwardSum, 3.0f, 1e-4f) << c.name;
            EXPECT_NEAR(sum.z, 0.0f, 1e-4f) << c.name;
            EXPECT_NEAR(sum.x, 0.0f, 1e-4f) << c.name;
            EXPECT_LT(largestStepError, 1e-4f) << c.name << ": a jump at a loop crossing";
        }
        else
        {
            // The summed yaw has to fall short of 4.712 radians, by at most 1.5 percent or 0.071;
            // the strict EXPECT_LT fixes the sign of that error. Both directions fall short alike,
            // so the total still returns to 0.
            const float expected = 3.0f * c.yaw;
            EXPECT_NEAR(forwardTurn, expected, expected * 0.015f) << c.name;
            EXPECT_LT(forwardTurn, expected) << c.name;
            EXPECT_NEAR(turned, 0.0f, 1e-4f) << c.name;
            EXPECT_LT(largestStepError, c.yaw / 60.0f * 0.02f) << c.name << ": a jump at a loop crossing";
        }
    }
}
} // namespace
