/*
 * Checks the quaternion and transform functions of the runtime math library against results known
 * by hand or computed in double precision. Quaternions keep their scalar part in the last lane;
 * the tests build most of them from an axis and an angle and compare them lane by lane with an
 * absolute tolerance. The random tests use fixed seeds, so a failing case comes back on the next
 * run.
 */
#include <gtest/gtest.h>

#include <cmath>
#include <random>

#include "Runtime/talvine/math.h"

namespace
{
math::float4 TalvineAxisAngle(float x, float y, float z, float angle)
{
    // The axis need not be a unit vector, since its length is divided out here: (1, 2, 3) works as
    // it stands. A zero axis would divide by zero.
    const float l = std::sqrt(x * x + y * y + z * z);
    const float s = std::sin(angle * 0.5f) / l;
    return math::float4(x * s, y * s, z * s, std::cos(angle * 0.5f));
}

void TalvineExpectNear4(const math::float4& a, const math::float4& b, float tolerance)
{
    // EXPECT rather than ASSERT, so one failure reports all the lanes that differ. With a
    // tolerance of 0, +0 and -0 still compare equal.
    for (int i = 0; i < 4; ++i)
        EXPECT_NEAR(a[i], b[i], tolerance) << "lane " << i;
}

TEST(TalvineMath, QuaternionProductAppliesRightOperandFirst)
{
    const math::float4 a = TalvineAxisAngle(0, 0, 1, float(M_PI / 2)); // x -> y
    const math::float4 b = TalvineAxisAngle(0, 1, 0, float(M_PI / 2)); // z -> x
    const math::float4 v(0, 0, 1, 0);
    // b first: z -> x, then a: x -> y.
    TalvineExpectNear4(math::rotate(math::qmul(a, b), v), math::float4(0, 1, 0, 0), 1e-6f);
    TalvineExpectNear4(math::rotate(a, math::rotate(b, v)), math::rotate(math::qmul(a, b), v), 1e-6f);
}

TEST(TalvineMath, RotateKeepsTheFourthLane)
{
    // The comparisons are exact: the fourth lane must pass through untouched, not merely come out
    // close.
    const math::float4 q = TalvineAxisAngle(1, 2, 3, 0.7f);
    EXPECT_EQ(math::rotate(q, math::float4(1, 2, 3, 0)).w, 0.0f);
    EXPECT_EQ(math::rotate(q, math::float4(1, 2, 3, 1)).w, 1.0f);
    EXPECT_EQ(math::rotate(q, math::float4(1, 2, 3, 7.5f)).w, 7.5f);
    TalvineExpectNear4(math::qconj(math::float4(1, -2, 3, 4)), math::float4(-1, 2, -3, 4), 0.0f);
}

TEST(TalvineMath, AlignNegatesOnTheSignBit)
{
    // The last two cases separate a sign bit test from a "dot < 0" test. Both dots compare equal
    // to zero, but 0.5 * -0 summed over four lanes stays -0, whose sign bit is set, so q is
    // negated.
    const math::float4 q(0.5f, 0.5f, 0.5f, 0.5f);
    struct Case
    {
        math::float4 r;
        bool negated;
    };
    const Case cases[] = {
        {math::float4(1, 0, 0, 0), false},
        {math::float4(-1, 0, 0, 0), true},
        {math::float4(0, 0, 0, 0), false},      // +0
        {math::float4(-0.0f, -0.0f, -0.0f, -0.0f), true}, // every product -0: dot -0
    };
    for (const Case& c : cases)
    {
        const math::float4 r = math::align(q, c.r);
        EXPECT_EQ(r.x, c.negated ? -0.5f : 0.5f);
        EXPECT_EQ(r.w, c.negated ? -0.5f : 0.5f);
    }
}

TEST(TalvineMath, WeightedRotationAndNlerp)
{
    const math::float4 q = TalvineAxisAngle(1, 1, 0, 1.2f);
    TalvineExpectNear4(math::qweight(q, 0.0f), math::quatIdentity(), 1e-6f);
    TalvineExpectNear4(math::qweight(q, 1.0f), q, 1e-6f);

    // nlerp takes the near hemisphere: b and -b give the same result.
    const math::float4 a = TalvineAxisAngle(0, 1, 0, 0.2f);
    const math::float4 b = TalvineAxisAngle(0, 1, 0, 1.0f);
    TalvineExpectNear4(math::nlerp(a, b, 0.5f), math::nlerp(a, -b, 0.5f), 1e-6f);
    // At weight 0.5 the blend lies midway between the angles 0.2 and 1.0, which is 0.6.
    TalvineExpectNear4(math::nlerp(a, -b, 0.5f), TalvineAxisAngle(0, 1, 0, 0.6f), 1e-6f);
}

TEST(TalvineMath, NormalizeIsExactAndGuardsZero)
{
    std::mt19937 rng(7);
    std::uniform_real_distribution<float> d(-10.0f, 10.0f);
    for (int i = 0; i < 200; ++i)
    {
        const math::float4 q(d(rng), d(rng), d(rng), d(rng));
        const double l = std::sqrt(double(q.x) * q.x + double(q.y) * q.y + double(q.z) * q.z + double(q.w) * q.w);
        const math::float4 n = math::normalize(q);
        for (int k = 0; k < 4; ++k)
            EXPECT_NEAR(n[k], q[k] / l, 1e-6);
    }
    // A zero quaternion becomes the identity, while a zero vector stays zero.
    TalvineExpectNear4(math::normalize(math::float4(0, 0, 0, 0)), math::quatIdentity(), 0.0f);
    TalvineExpectNear4(math::normalizeVector(math::float4(0, 0, 0, 0)), math::float4(0, 0, 0, 0), 0.0f);
    TalvineExpectNear4(math::normalizeVector(math::float4(3, 0, 4, 0)), math::float4(0.6f, 0, 0.8f, 0), 1e-6f);
}

TEST(TalvineMath, CompositionThenRelativeGivesBackTheChild)
{
    std::mt19937 rng(11);
    std::uniform_real_distribution<float> d(-1.0f, 1.0f);
    for (int i = 0; i < 50; ++i)
    {
        const math::xform parent(math::position(d(rng), d(rng), d(rng)),
            math::normalize(math::float4(d(rng), d(rng), d(rng), d(rng))), math::scale(1, 1, 1));
        const math::xform child(math::position(d(rng), d(rng), d(rng)),
            math::normalize(math::float4(d(rng), d(rng), d(rng), d(rng))), math::scale(1, 1, 1));
        const math::xform global = math::xformMul(parent, child);
        // The two inverse products take their operands in opposite orders: global first here,
        // parent first in xformInvMul below.
        const math::xform back = math::xformInvMulNS(global, parent);
        TalvineExpectNear4(back.t, child.t, 1e-5f);
        // q and -q are the same rotation, so the result is brought to the child's sign before the
        // lanes are compared.
        TalvineExpectNear4(math::align(back.q, child.q), child.q, 1e-5f);
        const math::xform local = math::xformInvMul(parent, global);
        TalvineExpectNear4(local.t, child.t, 1e-5f);
        EXPECT_EQ(local.s.w, 1.0f);
    }
    const math::xform identity;
    TalvineExpectNear4(identity.t, math::float4(0, 0, 0, 0), 0.0f);
    TalvineExpectNear4(identity.q, math::float4(0, 0, 0, 1), 0.0f);
    TalvineExpectNear4(identity.s, math::float4(1, 1, 1, 1), 0.0f);
}
} // namespace
