/*
 * Checks the conversion between a skeleton node's rotation and its four-lane DoF value, in both
 * directions. The fixture holds a two-node skeleton whose node 1 uses the one axes entry. Read
 * stores a rotation in the pose and converts it, while Write converts a value and returns the
 * rotation left in the pose. Tests edit the axes entry between calls, so a result depends on the
 * type, limits, signs and frames set just before. Known values come from a table, and random
 * rotations check that reading and then writing gives the rotation back.
 */
#include <gtest/gtest.h>

#include <cmath>
#include <random>

#include "Runtime/talvine/skeleton/skeleton.h"

namespace
{
using math::float4;
using talvine::skeleton::Skeleton;
using talvine::skeleton::SkeletonPose;

// The axis need not have unit length, because dividing by its length normalises it, as for (1, 2,
// 3) below. It must not be zero.
float4 DoFAxisAngle(float x, float y, float z, float angle)
{
    const float l = std::sqrt(x * x + y * y + z * z);
    const float s = std::sin(angle * 0.5f) / l;
    return float4(x * s, y * s, z * s, std::cos(angle * 0.5f));
}

// Angle between two rotations, sign of the quaternions ignored.
float DoFAngleBetween(const float4& a, const float4& b)
{
    const float d = std::fabs(math::dot(math::normalize(a), math::normalize(b)));
    // Rounding can push the dot product just above 1, where acos gives NaN, so it is capped. Near
    // 1 the result is coarse: one float step below 1 already reads as about 7e-4 rad.
    return 2.0f * std::acos(d > 1.0f ? 1.0f : d);
}

class SkeletonDoFTest : public ::testing::Test
{
protected:
    SkeletonDoFTest() : alloc(4096)
    {
        skeleton = talvine::skeleton::CreateSkeleton(2, 1, alloc);
        skeleton->m_Node[1].m_ParentId = 0;
        skeleton->m_Node[1].m_AxesId = 0;
        pose = talvine::skeleton::CreateSkeletonPose(skeleton, alloc);
    }
    math::Axes& Axes() { return skeleton->m_AxesArray[0]; }
    float4 Read(const float4& q)
    {
        pose->m_X[1].q = q;
        return talvine::skeleton::SkeletonGetDoF(skeleton, pose, 1);
    }
    float4 Write(const float4& v)
    {
        talvine::skeleton::SkeletonSetDoF(skeleton, pose, v, 1);
        return pose->m_X[1].q;
    }

    talvine::memory::ChainedAllocator alloc;
    Skeleton* skeleton;
    SkeletonPose* pose;
};

TEST_F(SkeletonDoFTest, ExamplesTable)
{
    struct Case
    {
        const char* name;
        uint32_t type;
        float4 min, max, sgn;
        float4 rotation;
        float4 expected;
        float tolerance;
    };
    const float4 defMin(1, 1, 1, 1), defMax(-1, -1, -1, -1), plus(1, 1, 1, 1);
    const float4 lmin(-2, -3, -4, 1), lmax(5, 6, 7, -1);
    // For type 1, a positive angle is divided by its max lane and a negative one by the size of
    // its min lane: 0.3 / 5 = 0.06 and -0.3 / 2 = -0.15. Type 3 reads 0.3 about x as about 0.2946,
    // so some of its rows need a wider tolerance.
    const Case cases[] = {
        {"default axes, x", 3, defMin, defMax, plus, DoFAxisAngle(1, 0, 0, 0.3f), float4(0.2946f, 0, 0, 0), 5e-4f},
        {"type 1 twist", 1, lmin, lmax, plus, DoFAxisAngle(1, 0, 0, 0.3f), float4(0.06f, 0, 0, 0), 1e-5f},
        {"type 1 negative twist", 1, lmin, lmax, plus, DoFAxisAngle(1, 0, 0, -0.3f), float4(-0.15f, 0, 0, 0), 1e-5f},
        {"type 1 about z", 1, lmin, lmax, plus, DoFAxisAngle(0, 0, 1, 0.3f), float4(0, 0, 0.3f / 7, 0), 1e-5f},
        {"type 1 sign x", 1, defMin, defMax, float4(-1, 1, 1, 1), DoFAxisAngle(1, 0, 0, 0.3f), float4(-0.3f, 0, 0, 0),
            1e-5f},
        {"type 2 sign y", 2, defMin, defMax, float4(1, -1, 1, 1), DoFAxisAngle(0, 1, 0, 0.3f), float4(0, -0.3f, 0, 0),
            1e-5f},
        {"type 0 sign z", 0, defMin, defMax, float4(1, 1, -1, 1), DoFAxisAngle(0, 0, 1, 0.3f), float4(0, 0, -0.3f, 0),
            1e-5f},
        {"type 3 ignores sign", 3, defMin, defMax, float4(-1, -1, -1, 1), DoFAxisAngle(0, 0, 1, 0.3f),
            float4(0, 0, 0.3f, 0), 6e-3f},
        {"type 3 +90 about y", 3, defMin, defMax, plus, DoFAxisAngle(0, 1, 0, float(M_PI / 2)),
            float4(0, float(M_PI / 2), 0, 0), 1e-5f},
        {"type 3 -90 about y", 3, defMin, defMax, plus, DoFAxisAngle(0, 1, 0, -float(M_PI / 2)),
            float4(0, -float(M_PI / 2), 0, 0), 1e-5f},
        {"max lane 0", 0, defMin, float4(-1, 0, -1, -1), plus, DoFAxisAngle(0, 1, 0, 0.5f), float4(0, 0, 0, 0), 1e-6f},
        {"max lane 0, negative side", 0, defMin, float4(-1, 0, -1, -1), plus, DoFAxisAngle(0, 1, 0, -0.5f),
            float4(0, -0.5f, 0, 0), 1e-5f},
    };
    for (const Case& c : cases)
    {
        Axes().m_Type = c.type;
        Axes().m_Limit.m_Min = c.min;
        Axes().m_Limit.m_Max = c.max;
        Axes().m_Sgn = c.sgn;
        const float4 v = Read(c.rotation);
        for (int i = 0; i < 4; ++i)
            EXPECT_NEAR(v[i], c.expected[i], c.tolerance) << c.name << " lane " << i;
        // With a max lane of 0, the 0.5 about y reads as 0 and cannot be written back, so rows
        // with that limit skip the return trip.
        if (c.max.y != 0.0f)
        {
            const float4 q = Write(v);
            EXPECT_LT(DoFAngleBetween(q, c.rotation), c.type == 3 ? 1e-2f : 1e-3f) << c.name;
        }
    }

    // Writing default axes (type 3): 0.3 about x gives 0.3 rad about x.
    Axes() = math::Axes();
    EXPECT_LT(DoFAngleBetween(Write(float4(0.3f, 0, 0, 0)), DoFAxisAngle(1, 0, 0, 0.3f)), 1e-3f);

    // Max lane 0 writes a zero angle for non-negative values.
    Axes().m_Type = 0;
    Axes().m_Limit.m_Max = float4(-1, 0, -1, -1);
    EXPECT_LT(DoFAngleBetween(Write(float4(0, 0.7f, 0, 0)), float4(0, 0, 0, 1)), 1e-4f);

    // Type 0, default limits: 3.2 wraps to 3.2 - 2 pi about x.
    Axes() = math::Axes();
    Axes().m_Type = 0;
    EXPECT_LT(DoFAngleBetween(Write(float4(3.2f, 0, 0, 0)), DoFAxisAngle(1, 0, 0, 3.2f - 2.0f * float(M_PI))), 2e-3f);
    // The angle check cannot see the wrap, since 3.2 and 3.2 - 2 pi about x are the same rotation.
    // The sign of x can: sin(1.6) is positive and sin(-1.54) is negative.
    EXPECT_LT(Write(float4(3.2f, 0, 0, 0)).x, 0.0f) << "the wrapped angle is negative";
}

TEST_F(SkeletonDoFTest, NodeWithoutAxes)
{
    skeleton->m_Node[1].m_AxesId = -1;
    const float theta = 0.8f;
    const float4 v = Read(DoFAxisAngle(0, 0, 1, theta));
    EXPECT_NEAR(v.x, 0, 1e-7f);
    // Without axes the value is the vector part over w: sin(0.4) / cos(0.4) = tan(0.4), about
    // 0.423.
    EXPECT_NEAR(v.z, std::tan(theta / 2), 1e-6f);
    EXPECT_EQ(v.w, 0.0f);
    EXPECT_LT(DoFAngleBetween(Write(v), DoFAxisAngle(0, 0, 1, theta)), 1e-5f);
    const float4 half = Read(float4(0, 0, 1, 0));
    // A half turn has w = 0, and the expected value is a finite 1e6 rather than infinity.
    EXPECT_NEAR(half.z, 1.0f / 0.000001f, 1.0f);
}

TEST_F(SkeletonDoFTest, RoundTripsThroughFramesForEachType)
{
    std::mt19937 rng(23);
    // 0.9 stays below the smallest limit used here, the 1.0 of the z min lane, so no drawn angle
    // leaves the limits.
    std::uniform_real_distribution<float> angle(-0.9f, 0.9f);
    pose->m_X[1].t = math::position(1, 2, 3);
    pose->m_X[1].s = math::scale(2, 3, 4);
    for (uint32_t type : {0u, 1u, 2u, 3u})
    {
        Axes() = math::Axes();
        Axes().m_Type = type;
        Axes().m_PreQ = DoFAxisAngle(1, 2, 3, 0.7f);
        Axes().m_PostQ = DoFAxisAngle(-2, 1, 0.5f, 0.4f);
        Axes().m_Sgn = float4(-1, 1, -1, 1);
        Axes().m_Limit.m_Min = float4(-1.5f, -1.2f, -1.0f, 0);
        Axes().m_Limit.m_Max = float4(1.1f, 1.3f, 1.4f, 0);
        if (type == 3)
            Axes().m_Limit = math::Limit(); // type 3 writes its values as angles: only default limits round-trip
        for (int i = 0; i < 40; ++i)
        {
            // A rotation of the axes frame within limits: built from values, so the test covers writing first.
            const float4 inFrame = math::normalize(math::qmul(DoFAxisAngle(0, 0, 1, angle(rng)),
                math::qmul(DoFAxisAngle(0, 1, 0, angle(rng)), DoFAxisAngle(1, 0, 0, angle(rng)))));
            // With unit quaternions, the axes frame sees conj(m_PreQ) * q * m_PostQ, which is
            // inFrame again.
            const float4 q = math::normalize(math::qmul(math::qmul(Axes().m_PreQ, inFrame), math::qconj(Axes().m_PostQ)));
            const float4 v = Read(q);
            const float4 back = Write(v);
            EXPECT_LT(DoFAngleBetween(back, q), type == 3 ? 1e-2f : 1e-3f) << "type " << type;
        }
        // Translation and scale were set before the loop and must survive the DoF calls, which
        // concern the rotation alone.
        EXPECT_EQ(pose->m_X[1].t.y, 2.0f);
        EXPECT_EQ(pose->m_X[1].s.z, 4.0f);
    }
}
} // namespace
