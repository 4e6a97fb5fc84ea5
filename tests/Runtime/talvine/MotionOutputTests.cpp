/*
 * Checks how root motion results are reset, copied, blended, layered and converted between
 * velocities and per-step deltas. Sources carry easily recognised values, so a field that was
 * copied can be told from one left at its default. Two flags and the mask bits 0, 53 and 54 decide
 * which groups of fields take part. The time step and the previous motion transform belong to the
 * destination, and copying, blending and layering must leave them alone.
 */
#include <gtest/gtest.h>

#include <cmath>

#include "Runtime/talvine/animation/motionoutput.h"

namespace
{
using math::float4;
using math::xform;
using talvine::animation::MotionOutput;
using talvine::human::HumanPoseMask;

// The axis may have any length except zero, because its length is divided out here. Later cases
// pass axes such as (1, 2, -1).
float4 MotionAxisAngle(float x, float y, float z, float angle)
{
    const float l = std::sqrt(x * x + y * y + z * z);
    const float s = std::sin(angle * 0.5f) / l;
    return float4(x * s, y * s, z * s, std::cos(angle * 0.5f));
}

// Signs are not matched, so a caller that compares rotations has to align them first. A tolerance
// of 0 asks for equal values.
void MotionExpectNear4(const float4& a, const float4& b, float tolerance)
{
    for (int i = 0; i < 4; ++i)
        EXPECT_NEAR(a[i], b[i], tolerance) << "lane " << i;
}

HumanPoseMask MotionMask(std::initializer_list<int> bits)
{
    HumanPoseMask m;
    for (int b : bits)
        m.set(size_t(b));
    return m;
}

// A source whose every field differs from the defaults.
MotionOutput MotionMarkedSource(float base)
{
    // The base must not be zero, or the velocities and translations would equal the defaults and a
    // missed copy would go unnoticed.
    MotionOutput o;
    o.m_DeltaTime = 0.5f;
    o.m_Velocity = float4(base, 0, 0, 0);
    o.m_AngularVelocity = float4(0, base, 0, 0);
    const xform x(math::position(base, base, base), MotionAxisAngle(0, 1, 0, 0.4f), math::scale(2, 2, 2));
    o.m_PrevMotionX = x;
    o.m_MotionX = x;
    o.m_MotionStartX = x;
    o.m_MotionStopX = x;
    o.m_PrevRootX = x;
    o.m_PrevLeftFootX = x;
    o.m_PrevRightFootX = x;
    o.m_TargetX = x;
    o.m_GravityWeight = 0.75f;
    o.m_PivotXZWeight = 0.25f;
    return o;
}

TEST(MotionOutput, ConstructorAndClear)
{
    MotionOutput o;
    EXPECT_EQ(o.m_DeltaTime, 0.0f);
    MotionExpectNear4(o.m_TargetX.q, float4(0, 0, 0, 1), 0);
    MotionExpectNear4(o.m_MotionStopX.s, float4(1, 1, 1, 1), 0);
    EXPECT_EQ(o.m_GravityWeight, 0.0f);
    EXPECT_EQ(o.m_PivotXZWeight, 0.0f);
    MotionOutput marked = MotionMarkedSource(3.0f);
    // Clearing resets the motion of the current step but keeps the previous motion transform, so a
    // caller that wants that gone as well must reset it separately.
    talvine::animation::MotionOutputClear(&marked);
    EXPECT_EQ(marked.m_PrevMotionX.t.x, 3.0f) << "kept";
    EXPECT_EQ(marked.m_MotionX.t.x, 0.0f);
    EXPECT_EQ(marked.m_DeltaTime, 0.0f);
    EXPECT_EQ(marked.m_Velocity.x, 0.0f);
}

TEST(MotionOutput, SelectionRuleOfCopy)
{
    struct Case
    {
        bool rootMotion;
        bool human;
        HumanPoseMask mask;
        // These flags name the groups of fields expected to arrive in the destination.
        bool velocity, motion, root, left, right, pivot;
    };
    // Velocities and gravity weight need root motion, or a human with bit 0. The motion transforms
    // need root motion. The previous root and the target need a human with bit 0, and the feet a
    // human with bit 53 or 54. The pivot weight needs just a human. In the first row all three
    // bits are set but both flags are off, so nothing is copied.
    const Case cases[] = {
        {false, false, MotionMask({0, 53, 54}), false, false, false, false, false, false},
        {true, false, MotionMask({}), true, true, false, false, false, false},
        {false, true, MotionMask({}), false, false, false, false, false, true},
        {false, true, MotionMask({0}), true, false, true, false, false, true},
        {false, true, MotionMask({53}), false, false, false, true, false, true},
        {false, true, MotionMask({54}), false, false, false, false, true, true},
        {true, true, MotionMask({0, 53, 54}), true, true, true, true, true, true},
    };
    for (const Case& c : cases)
    {
        const MotionOutput source = MotionMarkedSource(4.0f);
        MotionOutput d;
        d.m_DeltaTime = 0.1f;
        talvine::animation::MotionOutputCopy(&d, &source, c.rootMotion, c.human, c.mask);
        // Comparing two booleans tests both directions: a selected field must have arrived, and an
        // unselected one must not have.
        EXPECT_EQ(d.m_Velocity.x == 4.0f, c.velocity);
        EXPECT_EQ(d.m_AngularVelocity.y == 4.0f, c.velocity);
        EXPECT_EQ(d.m_GravityWeight == 0.75f, c.velocity);
        EXPECT_EQ(d.m_MotionX.t.x == 4.0f, c.motion);
        EXPECT_EQ(d.m_MotionStartX.s.x == 2.0f, c.motion);
        EXPECT_EQ(d.m_MotionStopX.t.y == 4.0f, c.motion);
        EXPECT_EQ(d.m_PrevRootX.t.x == 4.0f, c.root);
        EXPECT_EQ(d.m_TargetX.t.x == 4.0f, c.root);
        EXPECT_EQ(d.m_PrevLeftFootX.t.x == 4.0f, c.left);
        EXPECT_EQ(d.m_PrevRightFootX.t.x == 4.0f, c.right);
        EXPECT_EQ(d.m_PivotXZWeight == 0.25f, c.pivot);
        EXPECT_EQ(d.m_DeltaTime, 0.1f) << "never copied";
        EXPECT_EQ(d.m_PrevMotionX.t.x, 0.0f) << "never copied";

        // The override with weight 1.5 is the same copy.
        MotionOutput o;
        // A weight above 1 must act like 1. The translation has to be exactly 4, where plain
        // scaling by 1.5 would give 6.
        talvine::animation::MotionAddOverrideLayer(&o, &source, 1.5f, c.rootMotion, c.human, c.mask);
        EXPECT_EQ(o.m_MotionX.t.x == 4.0f, c.motion);
        EXPECT_EQ(o.m_PivotXZWeight == 0.25f, c.pivot);
        EXPECT_EQ(o.m_PrevMotionX.t.x, 0.0f);
    }
}

TEST(MotionOutput, BlendTable)
{
    const HumanPoseMask all = MotionMask({0, 53, 54});
    struct Case
    {
        const char* name;
        float w0, w1;
        float4 q0, q1;
        float4 v0, v1;
        float4 expectQ;
        float4 expectV;
        float expectGravity;
        float expectPivot;
    };
    const float4 id(0, 0, 0, 1);
    const float4 q = MotionAxisAngle(1, 0, 0, 0.8f);
    // Velocities are plain weighted sums: 4 at weights 0.25 and 0.25 gives 2. Gravity and pivot
    // weights are divided by the weight sum, so they stay 0.5, and a sum of 0 must give 0.
    // Rotations are summed with matching signs, and the weight missing up to 1 goes to the
    // identity, so in the last row the turn of 0.8 comes out as 0.4.
    const Case cases[] = {
        {"identities at 0.3 and 0.2", 0.3f, 0.2f, id, id, float4(0, 0, 0, 0), float4(0, 0, 0, 0), id,
            float4(0, 0, 0, 0), 0.5f, 0.5f},
        {"velocities", 0.5f, 0.5f, id, id, float4(2, 0, 0, 0), float4(0, 2, 0, 0), id, float4(1, 1, 0, 0), 0.5f, 0.5f},
        {"weight sum 0", 0.0f, 0.0f, q, q, float4(2, 0, 0, 0), float4(0, 2, 0, 0), id, float4(0, 0, 0, 0), 0.0f, 0.0f},
        {"-q blends like q", 0.5f, 0.5f, q, -q, float4(0, 0, 0, 0), float4(0, 0, 0, 0), q, float4(0, 0, 0, 0), 0.5f,
            0.5f},
        {"weights not normalised", 0.25f, 0.25f, q, q, float4(4, 0, 0, 0), float4(4, 0, 0, 0),
            math::normalize(float4(0.5f * q.x, 0, 0, 0.5f * q.w + 0.5f)), float4(2, 0, 0, 0), 0.5f, 0.5f},
    };
    for (const Case& c : cases)
    {
        MotionOutput a, b;
        a.m_Velocity = c.v0;
        b.m_Velocity = c.v1;
        a.m_MotionX.q = c.q0;
        b.m_MotionX.q = c.q1;
        a.m_PrevLeftFootX.q = c.q0;
        b.m_PrevLeftFootX.q = c.q1;
        a.m_MotionX.t = math::position(2, 0, 0);
        b.m_MotionX.t = math::position(2, 0, 0);
        a.m_GravityWeight = b.m_GravityWeight = 0.5f;
        a.m_PivotXZWeight = b.m_PivotXZWeight = 0.5f;
        MotionOutput d;
        d.m_DeltaTime = 0.2f;
        // The marker 9 shows that the blend does not write the destination's previous motion.
        d.m_PrevMotionX.t = math::position(9, 9, 9);
        MotionOutput* sources[2] = {&a, &b};
        const float weights[2] = {c.w0, c.w1};
        talvine::animation::MotionOutputBlend(&d, sources, weights, 2, true, true, all);
        MotionExpectNear4(math::align(d.m_MotionX.q, c.expectQ), c.expectQ, 1e-6f);
        // A foot transform is checked next to the motion transform, so the rotation rule is
        // covered both for the group chosen by the root motion flag and for one chosen by the
        // mask.
        MotionExpectNear4(math::align(d.m_PrevLeftFootX.q, c.expectQ), c.expectQ, 1e-6f);
        MotionExpectNear4(d.m_Velocity, c.expectV, 1e-6f);
        EXPECT_NEAR(d.m_MotionX.t.x, 2.0f * (c.w0 + c.w1), 1e-6f) << c.name << ": translations are not divided";
        EXPECT_EQ(d.m_MotionX.s.x, 1.0f);
        EXPECT_NEAR(d.m_GravityWeight, c.expectGravity, 1e-6f) << c.name;
        EXPECT_NEAR(d.m_PivotXZWeight, c.expectPivot, 1e-6f) << c.name;
        EXPECT_EQ(d.m_DeltaTime, 0.2f);
        EXPECT_EQ(d.m_PrevMotionX.t.x, 9.0f);
    }
}

TEST(MotionOutput, OverrideLayer)
{
    const HumanPoseMask all = MotionMask({0, 53, 54});
    MotionOutput source = MotionMarkedSource(4.0f);
    MotionOutput d;
    d.m_MotionX.q = float4(0, 0, 0, 2); // not unit: weight 0 renormalises
    d.m_Velocity = float4(1, 0, 0, 0);
    // At weight 0 the velocity and translation stay exactly as they were, yet the rotation still
    // passes through normalisation.
    talvine::animation::MotionAddOverrideLayer(&d, &source, 0.0f, true, true, all);
    MotionExpectNear4(d.m_MotionX.q, float4(0, 0, 0, 1), 1e-6f);
    MotionExpectNear4(d.m_Velocity, float4(1, 0, 0, 0), 0);
    EXPECT_EQ(d.m_MotionX.t.x, 0.0f);

    // Halfway from the current values to the source: velocity goes from 1 to 4 and gives 2.5,
    // translation from 0 to 4 gives 2, scale from 1 to 2 gives 1.5, and the turn of 0.4 becomes
    // 0.2.
    talvine::animation::MotionAddOverrideLayer(&d, &source, 0.5f, true, true, all);
    MotionExpectNear4(d.m_Velocity, float4(2.5f, 0, 0, 0), 1e-6f);
    EXPECT_NEAR(d.m_MotionX.t.x, 2.0f, 1e-6f);
    EXPECT_NEAR(d.m_MotionX.s.x, 1.5f, 1e-6f);
    EXPECT_NEAR(d.m_GravityWeight, 0.375f, 1e-6f);
    MotionExpectNear4(math::align(d.m_MotionX.q, MotionAxisAngle(0, 1, 0, 0.2f)), MotionAxisAngle(0, 1, 0, 0.2f),
        1e-6f);
    EXPECT_EQ(d.m_PrevMotionX.t.x, 0.0f);
}

TEST(MotionOutput, Deltas)
{
    MotionOutput o;
    // A step of zero length has no velocity, so setting a delta must store zero and not divide by
    // the time.
    o.m_DeltaTime = 0.0f;
    talvine::animation::MotionOutputSetDeltaPosition(&o, math::position(1, 2, 3));
    MotionExpectNear4(o.m_Velocity, float4(0, 0, 0, 0), 0);
    MotionExpectNear4(talvine::animation::MotionOutputGetDeltaPosition(&o), float4(0, 0, 0, 0), 0);

    o.m_DeltaTime = 0.5f;
    talvine::animation::MotionOutputSetDeltaRotation(&o, float4(0, 0, 0, 1));
    MotionExpectNear4(o.m_AngularVelocity, float4(0, 0, 0, 0), 0);
    MotionExpectNear4(talvine::animation::MotionOutputGetDeltaRotation(&o), float4(0, 0, 0, 1), 0);

    talvine::animation::MotionOutputSetDeltaRotation(&o, MotionAxisAngle(0, 1, 0, float(M_PI / 2)));
    // A quarter turn in half a second is pi / 2 / 0.5 = pi rad per second.
    EXPECT_NEAR(o.m_AngularVelocity.y, float(M_PI), 2e-3f);
    EXPECT_EQ(o.m_AngularVelocity.x, 0.0f);
    EXPECT_EQ(o.m_AngularVelocity.w, 0.0f);

    // Get after set: the delta position, and the rotation's axis with an angle a little low (asin approximation).
    const xform delta(math::position(0.3f, -0.1f, 0.2f), MotionAxisAngle(1, 2, -1, 0.3f), math::scale(1, 1, 1));
    // Position and rotation are stored as velocities and multiplied by the time step on reading.
    // The scale is not stored, so it reads back as 1.
    talvine::animation::MotionOutputSetDeltaTransform(&o, delta);
    const xform back = talvine::animation::MotionOutputGetDeltaTransform(&o);
    MotionExpectNear4(back.t, delta.t, 1e-6f);
    MotionExpectNear4(back.s, float4(1, 1, 1, 1), 0);
    // The vector part of the quaternion points along the axis whatever the angle, so the axis can
    // be held to a tight limit while the angle gets its own range of about 0.296 to 0.3.
    const float4 axis = math::normalizeVector(float4(back.q.x, back.q.y, back.q.z, 0));
    MotionExpectNear4(axis, math::normalizeVector(float4(1, 2, -1, 0)), 1e-5f);
    const float angle = 2.0f * std::atan2(std::sqrt(back.q.x * back.q.x + back.q.y * back.q.y + back.q.z * back.q.z),
        back.q.w);
    EXPECT_LT(angle, 0.3f);
    EXPECT_GT(angle, 0.3f * (1.0f - 0.013f));
    // For small angles the approximation reads about 1.2 % low.
    talvine::animation::MotionOutputSetDeltaRotation(&o, MotionAxisAngle(0, 0, 1, 0.01f));
    EXPECT_NEAR(o.m_AngularVelocity.z * o.m_DeltaTime, 0.01f * (1.0f - 0.012f), 0.01f * 0.001f);

    // Half turns about several axes: finite angular velocity of about pi / dt.
    for (const float4& axisOfTurn : {float4(1, 0, 0, 0), float4(0, 1, 0, 0), float4(0, 0, 1, 0), float4(1, 1, 1, 0),
             float4(0.3f, -0.7f, 0.2f, 0)})
    {
        const float l = math::length(axisOfTurn);
        const float4 halfTurn(axisOfTurn.x / l, axisOfTurn.y / l, axisOfTurn.z / l, 0.0f);
        // A half turn has w = 0, where q and -q describe the same turn about opposite axes. The
        // speed alone is compared for that reason, and it should be pi / 0.5, about 6.283.
        talvine::animation::MotionOutputSetDeltaRotation(&o, halfTurn);
        const float speed = math::length(o.m_AngularVelocity);
        EXPECT_TRUE(std::isfinite(speed));
        EXPECT_NEAR(speed, float(M_PI) / 0.5f, 2e-3f / 0.5f);
    }
}
} // namespace
