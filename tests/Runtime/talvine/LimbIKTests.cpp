/*
 * Exercises two-bone limb solving, limb stretching, hint swinging, axis alignment and the sharing
 * of twist between neighbouring bones, on small skeletons built by hand. A typical case fills a
 * fresh arena, edits local rotations or translations, recomputes the global pose, calls one solver
 * and measures the result. The limb solvers take both poses but their results are read from the
 * local one, so global positions are stale after a call until they are recomputed. Rotations are
 * compared by angle, because a quaternion and its negation mean the same turn.
 */
#include <gtest/gtest.h>

#include <cmath>
#include <string>
#include <vector>

#include "Runtime/talvine/human/human.h"
#include "Runtime/talvine/skeleton/skeleton.h"
#include "TalvineHumanoid.h"

namespace
{
namespace human = talvine::human;
namespace skeleton = talvine::skeleton;

// The axis must already have unit length, since it is scaled by the sine without normalising. An
// angle of 0.3 about z gives (0, 0, 0.1494, 0.9888).
math::float4 LimbAxisAngle(const math::float4& axis, float angle)
{
    const float s = std::sin(0.5f * angle);
    return math::float4(axis.x * s, axis.y * s, axis.z * s, std::cos(0.5f * angle));
}

// Angle between two rotations (either sign), radians.
float LimbRotationDistance(const math::float4& a, const math::float4& b)
{
    // The product is the turn that leads from a to b, and taking the absolute value of w folds q
    // and -q together, so the result lies between 0 and pi. The arctangent form stays accurate
    // near zero, where an arccosine of w would be too coarse for the 1e-5 limits used below.
    const math::float4 r = math::qmul(math::qconj(a), b);
    return 2.0f * std::atan2(std::sqrt(r.x * r.x + r.y * r.y + r.z * r.z), std::fabs(r.w));
}

bool LimbFinite(const math::float4& v)
{
    return std::isfinite(v.x) && std::isfinite(v.y) && std::isfinite(v.z) && std::isfinite(v.w);
}

// Root, top (at (0, 1, 0)), middle 0.4 along x, end 0.35 along x; the middle joint bent 0.3 rad about z. The middle
// node has limb axes (identity frames, type 1).
struct LimbFixture
{
    // The skeleton and both poses come from the caller's allocator and the fixture has no
    // destructor, so the allocator must be declared first and outlive it.
    explicit LimbFixture(talvine::memory::Allocator& alloc)
    {
        s = skeleton::CreateSkeleton(4, 1, alloc);
        // Each node hangs on the one before it, which makes a single chain and gives node 0 the
        // parent -1, the mark of a root.
        for (int32_t n = 0; n < 4; ++n)
            s->m_Node[n].m_ParentId = n - 1;
        // Node 2 is the one node given axes here. The alignment test depends on that: it passes
        // node 1 as the joint without axes and node 2 as the joint with them.
        s->m_Node[2].m_AxesId = 0;
        s->m_AxesArray[0].m_Type = math::kZYRoll;
        local = skeleton::CreateSkeletonPose(s, alloc);
        global = skeleton::CreateSkeletonPose(s, alloc);
        local->m_X[1].t = math::float4(0.0f, 1.0f, 0.0f, 0.0f);
        local->m_X[2].t = math::float4(0.4f, 0.0f, 0.0f, 0.0f);
        // With this bend the middle joint sits at (0.4, 1, 0) and the end at about (0.734, 1.103,
        // 0). The end is then 0.7416 from the top joint, a little short of the full 0.75.
        local->m_X[2].q = LimbAxisAngle(math::float4(0.0f, 0.0f, 1.0f, 0.0f), 0.3f);
        local->m_X[3].t = math::float4(0.35f, 0.0f, 0.0f, 0.0f);
        Refresh();
    }
    // Call this after editing the local pose and before a solver or a position check, otherwise
    // the global pose still describes the old limb.
    void Refresh() { skeleton::SkeletonPoseComputeGlobal(s, local, global); }
    // Besides returning the end position this leaves the whole global pose up to date, which later
    // checks on the middle joint rely on.
    math::float4 EndAfter()
    {
        Refresh();
        return global->m_X[3].t;
    }

    skeleton::Skeleton* s;
    skeleton::SkeletonPose* local;
    skeleton::SkeletonPose* global;
};

TEST(LimbIK, TwoBoneIKTable)
{
    // Full reach is the sum of both bones, 0.4 + 0.35. The goals and the error limit are scaled by
    // it.
    const float length = 0.75f;
    const math::float4 pa(0.0f, 1.0f, 0.0f, 0.0f);
    struct Goal
    {
        const char* name;
        math::float4 g;
        bool reachable;
    };
    // The distances from the top joint are about 0.19, 0.47, 0.7425 and 1.005. A limb with these
    // bones can reach from 0.4 - 0.35 = 0.05 up to 0.75, so the last goal alone is out of range.
    const Goal goals[] = {
        {"close", pa + math::float4(0.1f, 0.15f, 0.05f, 0.0f), true},
        {"bent", pa + math::float4(0.3f, -0.3f, 0.2f, 0.0f), true},
        {"0.99 of reach", pa + math::normalizeVector(math::float4(0.2f, 0.5f, -0.3f, 0.0f)) * (0.99f * length), true},
        {"beyond reach", pa + math::float4(-0.6f, 0.7f, 0.4f, 0.0f), false},
    };
    for (const Goal& goal : goals)
        for (float w : {1.0f, 0.5f, 0.0f})
        {
            talvine::memory::ChainedAllocator alloc(4096);
            LimbFixture f(alloc);
            // The solver writes into the local pose, so the starting rotations and the starting
            // end position have to be copied before the call.
            const math::float4 oa = f.local->m_X[1].q;
            const math::float4 ob = f.local->m_X[2].q;
            const math::float4 endBefore = f.global->m_X[3].t;
            skeleton::Skeleton2BoneIK(f.s, 1, 2, 3, goal.g, w, f.local, f.global);
            const std::string at = std::string(goal.name) + " w " + std::to_string(w);
            const math::float4 end = f.EndAfter();
            ASSERT_TRUE(LimbFinite(end)) << at;
            EXPECT_EQ(f.local->m_X[2].t.x, 0.4f) << at << ": translations untouched";
            // Weight 0 must give back the incoming pose. A small tolerance is allowed on the
            // rotations, so this does not demand bitwise equality.
            if (w == 0.0f)
            {
                EXPECT_LT(LimbRotationDistance(f.local->m_X[1].q, oa), 1e-5f) << at;
                EXPECT_LT(LimbRotationDistance(f.local->m_X[2].q, ob), 1e-5f) << at;
                EXPECT_LT(math::length(end - endBefore), 1e-5f) << at;
            }
            else if (w == 1.0f && goal.reachable)
            {
                // The limit is a thousandth of the limb length, 0.00075 here, so it would scale
                // with a limb of another size.
                EXPECT_LT(math::length(end - goal.g), 0.001f * length) << at;
            }
            else if (w == 1.0f)
            {
                // EndAfter has refreshed the global pose, so the middle joint read here is the
                // solved one. The top joint's position is still pa because the solver changes no
                // translation. A cosine above 0.9999 allows about 0.8 degrees between the two
                // bones.
                const math::float4 ab = math::normalizeVector(f.global->m_X[2].t - pa);
                const math::float4 bc = math::normalizeVector(end - f.global->m_X[2].t);
                EXPECT_GT(math::dot(ab, bc), 0.9999f) << at << ": straight";
                const math::float4 aim = math::normalizeVector(goal.g - pa);
                EXPECT_GT(math::dot(math::normalizeVector(end - pa), aim), 0.9999f) << at << ": aims at the goal";
            }
            else
            {
                // Halfway: the end is between where it was and the goal's side, closer than before.
                EXPECT_LT(math::length(end - goal.g), math::length(endBefore - goal.g) + 1e-4f) << at;
            }
        }
}

// The expected values follow (1 - x)^4: 0.5 gives 0.0625, 0.25 gives 0.3164 and 0.9 gives 0.0001.
// Both ends of the range are compared exactly, because full and zero blending must not drift,
// while the values between them get a tolerance.
TEST(LimbIK, TopBlendPower)
{
    EXPECT_EQ(skeleton::Skeleton2BoneIKPower(0.0f), 1.0f);
    EXPECT_EQ(skeleton::Skeleton2BoneIKPower(1.0f), 0.0f);
    EXPECT_NEAR(skeleton::Skeleton2BoneIKPower(0.5f), 0.0625f, 1e-4f);
    EXPECT_NEAR(skeleton::Skeleton2BoneIKPower(0.25f), std::pow(0.75f, 4.0f), 2e-3f);
    EXPECT_NEAR(skeleton::Skeleton2BoneIKPower(0.9f), 0.0001f, 1e-5f);
}

TEST(LimbIK, AdjustLengthTable)
{
    const float length = 0.75f;
    struct Case
    {
        // t is the allowed stretch, r the goal's distance divided by the limb length, and factor
        // the expected scale of both bone translations.
        float t, r, factor;
    };
    // Between r = 1 - t and r = 1 + t the factors fit 1 + (r - (1 - t))^2 / (4t). For t 0.1 and r
    // 0.95 that is 1 + 0.0025 / 0.4 = 1.00625. Below the range the factor stays 1 and above it
    // stays 1 + t. The row with t = 0 must give 1, although the formula would divide by zero
    // there.
    const Case cases[] = {{0.1f, 0.95f, 1.00625f}, {0.1f, 1.0f, 1.025f}, {0.1f, 1.1f, 1.1f}, {0.1f, 1.5f, 1.1f},
        {0.1f, 0.9f, 1.0f}, {0.1f, 0.5f, 1.0f}, {0.0f, 1.5f, 1.0f}};
    for (const Case& c : cases)
    {
        talvine::memory::ChainedAllocator alloc(4096);
        LimbFixture f(alloc);
        // The w lanes get a nonzero value so that the later check can tell a scale of the whole
        // vector from a scale of x, y and z alone.
        f.local->m_X[2].t.w = 1.0f;
        f.local->m_X[3].t.w = 1.0f;
        const math::float4 pa = f.global->m_X[1].t;
        // The goal lies off to the side, along z, at exactly r limb lengths from the top joint.
        // The limb itself lies in the xy plane, so the expected factor depends on the distance and
        // not on where the limb points.
        const math::float4 goal = pa + math::float4(0.0f, 0.0f, c.r * length, 0.0f);
        const math::float4 globalEnd = f.global->m_X[3].t;
        skeleton::Skeleton2BoneAdjustLength(f.s, 1, 2, 3, goal, math::float1(c.t), f.local, f.global);
        const std::string at = "t " + std::to_string(c.t) + " r " + std::to_string(c.r);
        EXPECT_NEAR(f.local->m_X[2].t.x, 0.4f * c.factor, 1e-5f) << at;
        EXPECT_NEAR(f.local->m_X[2].t.w, c.factor, 1e-5f) << at << ": all four lanes";
        EXPECT_NEAR(f.local->m_X[3].t.x, 0.35f * c.factor, 1e-5f) << at;
        // The top joint's own translation belongs to the segment above the limb, so stretching
        // must leave it alone.
        EXPECT_EQ(f.local->m_X[1].t.y, 1.0f) << at;
        EXPECT_EQ(f.global->m_X[3].t.x, globalEnd.x) << at << ": the global pose is not updated";
    }
}

TEST(LimbIK, AdjustHint)
{
    // This is the bend limit as a share of the limb length. With a length of 0.75 the middle joint
    // has to stand more than 0.0375 off the top-to-end line before the hint has an effect.
    const float k = 0.05f;
    // The hint on the top-to-end line (at the top joint), and a straight limb: nothing changes.
    {
        talvine::memory::ChainedAllocator alloc(4096);
        LimbFixture f(alloc);
        const math::float4 q = f.local->m_X[1].q;
        // A hint placed on the top joint has no offset from the top-to-end line, so there is no
        // side to swing towards.
        skeleton::Skeleton2BoneAdjustHint(f.s, 1, 2, 3, f.global->m_X[1].t, 1.0f, f.local, f.global, k);
        EXPECT_EQ(f.local->m_X[1].q.w, q.w);
        // Now the hint is well off the line but the middle joint lies on it, so turning about that
        // line could not move the joint.
        f.local->m_X[2].q = math::quatIdentity();
        f.Refresh();
        skeleton::Skeleton2BoneAdjustHint(f.s, 1, 2, 3, math::float4(0.3f, 1.0f, 1.0f, 0.0f), 1.0f, f.local, f.global, k);
        EXPECT_EQ(f.local->m_X[1].q.w, q.w);
    }
    // A slightly bent limb (|bp| below k L) is left alone; a clearly bent one swings fully towards the hint's side.
    const math::float4 hint(0.2f, 1.0f, 1.0f, 0.0f); // towards +z
    // The middle joint's offset from the line is about 0.009, 0.056 and 0.028 for these bends,
    // against a limit of 0.0375. The first and last limbs therefore stay as they are, and the 0.3
    // bend swings. Its offset is under twice the limit, so a partial swing is expected.
    for (float bend : {0.05f, 0.3f, 0.15f})
    {
        talvine::memory::ChainedAllocator alloc(4096);
        LimbFixture f(alloc);
        f.local->m_X[2].q = LimbAxisAngle(math::float4(0.0f, 0.0f, 1.0f, 0.0f), bend);
        f.Refresh();
        const math::float4 pa = f.global->m_X[1].t;
        // This direction is taken before the call and used again afterwards, so the old offset,
        // the new offset and the hint's offset are all measured from the same line.
        const math::float4 u = math::normalizeVector(f.global->m_X[3].t - pa);
        const math::float4 ab = f.global->m_X[2].t - pa;
        // Subtracting the part of ab that runs along u leaves the middle joint's offset from the
        // top-to-end line. Its length is compared with the limit.
        const float bp = math::length(ab - u * math::dot(ab, u));
        const float kl = k * 0.75f;
        const math::float4 q = f.local->m_X[1].q;
        skeleton::Skeleton2BoneAdjustHint(f.s, 1, 2, 3, hint, 1.0f, f.local, f.global, k);
        const std::string at = "bend " + std::to_string(bend);
        if (bp <= kl)
        {
            EXPECT_EQ(f.local->m_X[1].q.w, q.w) << at;
            continue;
        }
        f.Refresh();
        const math::float4 ab2 = f.global->m_X[2].t - pa;
        const math::float4 bp2 = ab2 - u * math::dot(ab2, u);
        const math::float4 hp = (hint - pa) - u * math::dot(hint - pa, u);
        // Both vectors are perpendicular to u, so this is the cosine of the angle between the
        // middle joint's side and the hint's side. A value of 1 means they share a half-plane, and
        // staying below 0.9999 shows that the swing stopped short of it.
        const float cosine = math::dot(math::normalizeVector(bp2), math::normalizeVector(hp));
        if (bp >= 2.0f * kl)
            EXPECT_NEAR(cosine, 1.0f, 1e-4f) << at << ": the middle joint in the hint's half-plane";
        else
        {
            EXPECT_GT(cosine, 0.0f) << at;
            EXPECT_LT(cosine, 0.9999f) << at << ": a smaller swing";
        }
    }
}

TEST(LimbIK, AlignAndArcs)
{
    talvine::memory::ChainedAllocator alloc(4096);
    LimbFixture f(alloc);
    // No axes: unchanged.
    math::float4 q = LimbAxisAngle(math::float4(0.0f, 1.0f, 0.0f, 0.0f), 0.7f);
    const math::float4 before = q;
    // The rotation is changed in place, with the second argument as the reference. For a joint
    // without axes there is no limb axis to align, so the rotation must come back untouched.
    skeleton::SkeletonAlign(f.s, math::quatIdentity(), q, 1);
    EXPECT_EQ(q.y, before.y);
    // Equal limb axes (a twist about x): unchanged.
    q = LimbAxisAngle(math::float4(1.0f, 0.0f, 0.0f, 0.0f), 0.7f);
    const math::float4 twisted = q;
    skeleton::SkeletonAlign(f.s, math::quatIdentity(), q, 2);
    EXPECT_LT(LimbRotationDistance(q, twisted), 1e-6f);
    // Other axes and opposite axes: the limb axis afterwards is the reference's, finite.
    for (float angle : {0.9f, 3.14159265f})
    {
        math::float4 r = LimbAxisAngle(math::float4(0.0f, 0.0f, 1.0f, 0.0f), angle);
        const math::float4 reference = LimbAxisAngle(math::float4(0.0f, 1.0f, 0.0f, 0.0f), 0.2f);
        skeleton::SkeletonAlign(f.s, reference, r, 2);
        ASSERT_TRUE(LimbFinite(r)) << angle;
        const math::float4 x(1.0f, 0.0f, 0.0f, 0.0f);
        // The direction of the limb axis is checked and not the whole rotation, since r may keep a
        // twist that the reference does not have.
        EXPECT_GT(math::dot(math::rotate(r, x), math::rotate(reference, x)), 0.99999f) << angle;
    }
    // For opposite directions the cross product is zero and gives no turning axis, so the function
    // has to pick one. The result must be a half turn, with w exactly 0, about an axis at right
    // angles to the input. The lengths 2 and 1 show that inputs need not be unit vectors.
    const math::float4 half = skeleton::SkeletonArc(math::float4(0.0f, 0.0f, 2.0f, 0.0f), math::float4(0.0f, 0.0f, -1.0f, 0.0f));
    EXPECT_EQ(half.w, 0.0f);
    EXPECT_NEAR(math::dot(half, math::float4(0.0f, 0.0f, 1.0f, 0.0f)), 0.0f, 1e-7f) << "perpendicular axis";
    // Any perpendicular axis would be a valid half turn, so the same input is passed twice to show
    // that the choice is repeatable.
    const math::float4 again = skeleton::SkeletonArc(math::float4(0.0f, 0.0f, 2.0f, 0.0f), math::float4(0.0f, 0.0f, -1.0f, 0.0f));
    EXPECT_EQ(half.x, again.x);
    // A zero vector has no direction, and the result must then be the identity.
    EXPECT_EQ(skeleton::SkeletonArc(math::float4(0.0f), math::float4(1.0f, 0.0f, 0.0f, 0.0f)).w, 1.0f);
}

TEST(LimbIK, DegenerateLimbs)
{
    const math::float4 goal(0.3f, 1.2f, 0.1f, 0.0f);
    // Top and middle at one point, middle and end at one point: both poses unchanged.
    for (int which : {2, 3})
    {
        talvine::memory::ChainedAllocator alloc(4096);
        LimbFixture f(alloc);
        // Index 2 collapses the upper bone and index 3 the lower one. A bone of length zero has no
        // direction, so the solver has to leave before it normalises one.
        f.local->m_X[which].t = math::float4(0.0f, 0.0f, 0.0f, 0.0f);
        f.Refresh();
        const math::float4 qa = f.local->m_X[1].q, qb = f.local->m_X[2].q;
        skeleton::Skeleton2BoneIK(f.s, 1, 2, 3, goal, 1.0f, f.local, f.global);
        EXPECT_EQ(f.local->m_X[1].q.w, qa.w) << which;
        EXPECT_EQ(f.local->m_X[2].q.z, qb.z) << which;
    }
    // Zero limb length: no stretch.
    {
        talvine::memory::ChainedAllocator alloc(4096);
        LimbFixture f(alloc);
        // With both bones at zero the limb length is zero too, and the ratio of goal distance to
        // length would be a division by zero.
        f.local->m_X[2].t = f.local->m_X[3].t = math::float4(0.0f, 0.0f, 0.0f, 0.0f);
        f.Refresh();
        skeleton::Skeleton2BoneAdjustLength(f.s, 1, 2, 3, goal, math::float1(0.1f), f.local, f.global);
        EXPECT_EQ(f.local->m_X[3].t.x, 0.0f);
        EXPECT_TRUE(LimbFinite(f.local->m_X[3].t));
    }
    // The goal on the top joint: finite rotations.
    {
        talvine::memory::ChainedAllocator alloc(4096);
        LimbFixture f(alloc);
        // A goal at distance 0 is nearer than the 0.05 this limb can fold to, so it cannot be
        // reached. The test asks just for finite results.
        skeleton::Skeleton2BoneIK(f.s, 1, 2, 3, f.global->m_X[1].t, 1.0f, f.local, f.global);
        EXPECT_TRUE(LimbFinite(f.local->m_X[1].q));
        EXPECT_TRUE(LimbFinite(f.local->m_X[2].q));
        EXPECT_TRUE(LimbFinite(f.EndAfter()));
    }
    // A straight arm (T-pose) with a closer goal bends about the middle joint's own axis and reaches.
    for (bool negativeLimit : {false, true})
    {
        talvine::memory::ChainedAllocator alloc(4096);
        LimbFixture f(alloc);
        // Three joints on one line define no bending plane, so the solver must take the plane from
        // the middle joint's axes and the direction from its limits.
        f.local->m_X[2].q = math::quatIdentity();
        // The z range is -0.1 to 2 in one run and -2 to 0.1 in the other, so the wider side is
        // positive first and negative second.
        f.s->m_AxesArray[0].m_Limit.m_Min = math::float4(-1.0f, -1.0f, negativeLimit ? -2.0f : -0.1f, 0.0f);
        f.s->m_AxesArray[0].m_Limit.m_Max = math::float4(1.0f, 1.0f, negativeLimit ? 0.1f : 2.0f, 0.0f);
        f.Refresh();
        // The goal is 0.5 from the top joint. By the law of cosines the middle joint must bend by
        // about 1.69 rad, which fits inside the wider limit of 2.
        const math::float4 closer(0.5f, 1.0f, 0.0f, 0.0f);
        skeleton::Skeleton2BoneIK(f.s, 1, 2, 3, closer, 1.0f, f.local, f.global);
        EXPECT_LT(math::length(f.EndAfter() - closer), 0.00075f) << negativeLimit;
        const math::float4 values = skeleton::SkeletonGetDoF(f.s, f.local, 2);
        EXPECT_EQ(values.z > 0.0f, !negativeLimit) << "bends the way the limit allows more";
    }
}

// Twist on the synthetic humanoid with straight limbs.
TEST(LimbTwist, TwistSolveSplitsUpperArmTwist)
{
    talvine::memory::ChainedAllocator alloc(1 << 16);
    talvine_test::TestHumanoidOptions options;
    human::Human* h = talvine_test::CreateTestHumanoid(options, alloc);
    // Each fraction is the share of twist that stays on the upper bone, so 0.5 splits it evenly
    // with the bone below.
    h->m_ArmTwist = 0.5f;
    h->m_ForeArmTwist = 0.5f;
    h->m_UpperLegTwist = 0.5f;
    h->m_LegTwist = 0.5f;
    const skeleton::Skeleton* s = h->m_Skeleton.Get();
    skeleton::SkeletonPose* local = skeleton::CreateSkeletonPose(s, alloc);
    skeleton::SkeletonPose* work = skeleton::CreateSkeletonPose(s, alloc);
    skeleton::SkeletonPose* global = skeleton::CreateSkeletonPose(s, alloc);
    // The solve writes into the pose it is given, so it works on a copy and the human's own pose
    // stays as it was.
    skeleton::SkeletonPoseCopy(h->m_SkeletonPose.Get(), local);

    const int32_t upper = h->m_HumanBoneIndex[human::kLeftUpperArm];
    const int32_t fore = h->m_HumanBoneIndex[human::kLeftLowerArm];
    const int32_t hand = h->m_HumanBoneIndex[human::kLeftHand];
    const math::Axes& upperAxes = s->m_AxesArray[s->m_Node[upper].m_AxesId];
    const math::float4 restUpper = local->m_X[upper].q;
    const math::float4 restFore = local->m_X[fore].q;
    // The rest rotation followed by the joint's post rotation carries x onto the limb axis,
    // expressed in the frame of the upper arm's parent.
    const math::float4 axis = math::rotate(math::normalize(math::qmul(restUpper, upperAxes.m_PostQ)),
        math::float4(1.0f, 0.0f, 0.0f, 0.0f));
    // The twist is multiplied on the left because its axis is given in the parent's frame. On the
    // right the same axis would be read in the bone's own frame.
    local->m_X[upper].q = math::normalize(math::qmul(LimbAxisAngle(axis, 0.4f), restUpper));

    skeleton::SkeletonPoseComputeGlobal(s, local, global);
    // The global rotations of hands and feet are recorded before the solve, since moving twist
    // between upper and lower bones must not turn them.
    std::vector<math::float4> endsBefore;
    const int32_t ends[4] = {human::kLeftHand, human::kRightHand, human::kLeftFoot, human::kRightFoot};
    for (int32_t bone : ends)
        endsBefore.push_back(global->m_X[h->m_HumanBoneIndex[bone]].q);
    const math::float4 handLocal = local->m_X[hand].q;

    human::TwistSolve(h, local, work);

    // Half of the 0.4 twist, 0.2, remains on the upper arm, and the other 0.2 must show up on the
    // forearm.
    EXPECT_LT(LimbRotationDistance(local->m_X[upper].q, math::normalize(math::qmul(LimbAxisAngle(axis, 0.2f), restUpper))),
        2e-3f)
        << "the upper arm keeps half its twist";
    // The forearm now carries 0.2 rad about the same (straight) line, expressed in the upper arm's frame.
    const math::float4 foreAxis = math::rotate(math::qconj(local->m_X[upper].q), axis);
    EXPECT_LT(LimbRotationDistance(local->m_X[fore].q, math::normalize(math::qmul(LimbAxisAngle(foreAxis, 0.2f), restFore))),
        2e-3f);
    EXPECT_LT(LimbRotationDistance(local->m_X[hand].q, handLocal), 1e-6f) << "the hand's local rotation untouched";
    skeleton::SkeletonPoseComputeGlobal(s, local, global);
    for (int k = 0; k < 4; ++k)
        EXPECT_LT(LimbRotationDistance(global->m_X[h->m_HumanBoneIndex[ends[k]]].q, endsBefore[size_t(k)]), 1e-4f)
            << "end " << ends[k];
    talvine_test::DestroyTestHumanoid(h, alloc);
}

// A middle and an end bone with identity frames under a root; the human maps the lower arm and hand onto them.
struct LimbEndFixture
{
    // Both bones get axes of the same type, so one test body can run over several axis types. The
    // two human bones mapped here are the ones later passed to the fix functions, and the end's
    // scale of 2 makes an unwanted change of scale visible.
    LimbEndFixture(talvine::memory::Allocator& alloc, uint32_t type)
    {
        s = skeleton::CreateSkeleton(3, 2, alloc);
        for (int32_t n = 0; n < 3; ++n)
            s->m_Node[n].m_ParentId = n - 1;
        s->m_Node[1].m_AxesId = 0;
        s->m_Node[2].m_AxesId = 1;
        s->m_AxesArray[0].m_Type = type;
        s->m_AxesArray[1].m_Type = type;
        h = alloc.Construct<human::Human>();
        h->m_Skeleton = s;
        h->m_HumanBoneIndex[human::kLeftLowerArm] = 1;
        h->m_HumanBoneIndex[human::kLeftHand] = 2;
        local = skeleton::CreateSkeletonPose(s, alloc);
        work = skeleton::CreateSkeletonPose(s, alloc);
        local->m_X[1].t = math::float4(0.3f, 0.0f, 0.0f, 0.0f);
        local->m_X[2].t = math::float4(0.25f, 0.0f, 0.0f, 0.0f);
        local->m_X[2].s = math::float4(2.0f, 2.0f, 2.0f, 1.0f);
    }
    skeleton::Skeleton* s;
    human::Human* h;
    skeleton::SkeletonPose* local;
    skeleton::SkeletonPose* work;
};

// One pair of bones: root, A (values (0.3, 0.2, -0.1), or a pure 0.3 twist) and its child B, identity frames.
TEST(LimbTwist, FixTwistTable)
{
    for (uint32_t type : {0u, 1u, 2u, 3u})
        for (float fraction : {0.0f, 0.5f, 1.0f})
            for (bool pureTwist : {false, true})
            {
                talvine::memory::ChainedAllocator alloc(8192);
                LimbEndFixture f(alloc, type);
                const math::Axes& axes = f.s->m_AxesArray[0];
                const math::float4 values = pureTwist ? math::float4(0.3f, 0.0f, 0.0f, 0.0f)
                                                      : math::float4(0.3f, 0.2f, -0.1f, 0.0f);
                // Building the rotation from joint values puts the 0.3 twist in the x value,
                // whatever the axis type.
                f.local->m_X[1].q = skeleton::AxesDoFToRotation(axes, values);
                f.local->m_X[2].q = LimbAxisAngle(math::float4(0.0f, 1.0f, 0.0f, 0.0f), 0.25f);
                // These odd values act as a marker: the work pose is scratch space for rotations,
                // and its translations must come through unchanged.
                f.work->m_X[1].t = math::float4(9.0f, 9.0f, 9.0f, 9.0f);
                // This is the child's rotation as seen from the first bone's parent. Twist may
                // move from one bone to the other, but this product has to stay the same.
                const math::float4 relative = math::qmul(f.local->m_X[1].q, f.local->m_X[2].q);
                const math::float4 a0 = f.local->m_X[1].q;
                const math::float4 b0 = f.local->m_X[2].q;
                // The fraction is the share that stays on the first bone: 1 leaves both rotations
                // as they were, and 0 hands the whole twist to the child.
                human::HumanFixTwist(f.h, f.local, f.work, human::kLeftLowerArm, human::kLeftHand, math::float1(fraction));
                const std::string at = "type " + std::to_string(type) + " fraction " + std::to_string(fraction)
                    + (pureTwist ? " twist" : " values");
                EXPECT_LT(LimbRotationDistance(math::qmul(f.local->m_X[1].q, f.local->m_X[2].q), relative), 1e-5f) << at;
                const math::float4 x(1.0f, 0.0f, 0.0f, 0.0f);
                EXPECT_GT(math::dot(math::rotate(f.local->m_X[1].q, x), math::rotate(a0, x)), 0.99999f) << at;
                EXPECT_EQ(f.work->m_X[0].q.w, 1.0f) << at;
                EXPECT_EQ(f.work->m_X[1].t.x, 9.0f) << at << ": work translations untouched";
                if (fraction == 1.0f)
                {
                    // Within the precision of the fast conversions (the Euler form goes through the fast arctangent).
                    EXPECT_LT(LimbRotationDistance(f.local->m_X[1].q, a0), type == 3 ? 1e-2f : 5e-4f) << at;
                    EXPECT_LT(LimbRotationDistance(f.local->m_X[2].q, b0), type == 3 ? 1e-2f : 5e-4f) << at;
                }
                const math::float4 after = skeleton::AxesRotationToDoF(axes, f.local->m_X[1].q);
                // With nothing kept, the x value must drop to zero while y and z hold their 0.2
                // and -0.1, which shows that swing is not moved along with the twist.
                if (fraction == 0.0f && (type == 1 || type == 3))
                {
                    EXPECT_NEAR(after.x, 0.0f, 1e-3f) << at;
                    EXPECT_NEAR(after.y, values.y, type == 3 ? 5e-3f : 1e-3f) << at;
                    EXPECT_NEAR(after.z, values.z, type == 3 ? 5e-3f : 1e-3f) << at;
                }
                if (type == 1 && fraction == 0.5f && pureTwist)
                {
                    EXPECT_NEAR(after.x, 0.15f, 1e-3f) << at;
                    // Multiplying by the inverse of the old child rotation isolates what was added
                    // on its parent side. Of the 0.3 twist, 0.15 stays above and 0.15 arrives
                    // here.
                    const math::float4 child = skeleton::AxesRotationToDoF(f.s->m_AxesArray[1],
                        math::normalize(math::qmul(f.local->m_X[2].q, math::qconj(b0))));
                    EXPECT_NEAR(child.x, 0.15f, 1e-3f) << at << ": the child carries the rest";
                }
            }
}

TEST(LimbEndDoF, NumericExamples)
{
    const math::float4 x90 = LimbAxisAngle(math::float4(1.0f, 0.0f, 0.0f, 0.0f), 1.5707963f);
    const math::float4 z05 = LimbAxisAngle(math::float4(0.0f, 0.0f, 1.0f, 0.0f), 0.5f);
    struct Case
    {
        math::float4 end, middle, endAfter;
    };
    // In the first row the whole quarter turn moves to the middle bone and the end becomes the
    // identity. In the second the middle takes the same quarter turn, and the remaining 0.5 about
    // z is seen from the turned frame as 0.5 about y: (0, sin 0.25, 0, cos 0.25) = (0, 0.2474, 0,
    // 0.9689).
    const Case cases[] = {
        {x90, math::float4(0.7071068f, 0.0f, 0.0f, 0.7071068f), math::float4(0.0f, 0.0f, 0.0f, 1.0f)},
        {math::qmul(z05, x90), math::float4(0.7071068f, 0.0f, 0.0f, 0.7071068f), math::float4(0.0f, 0.2474f, 0.0f, 0.9689f)},
    };
    for (uint32_t type : {0u, 1u, 2u, 3u})
        for (const Case& c : cases)
        {
            talvine::memory::ChainedAllocator alloc(8192);
            LimbEndFixture f(alloc, type);
            f.local->m_X[2].q = c.end;
            human::HumanFixEndDoF(f.h, f.local, f.work, human::kLeftLowerArm, human::kLeftHand, 0.05f, 1);
            // The sign is matched to the expected quaternion first, because comparing lanes would
            // fail for an equal rotation stored as -q.
            const math::float4 m = math::align(f.local->m_X[1].q, c.middle);
            const math::float4 e = math::align(f.local->m_X[2].q, c.endAfter);
            for (int lane = 0; lane < 4; ++lane)
            {
                EXPECT_NEAR(m[lane], c.middle[lane], 1e-4f) << "type " << type << " lane " << lane;
                EXPECT_NEAR(e[lane], c.endAfter[lane], 1e-4f) << "type " << type << " lane " << lane;
            }
            // The end's rotation relative to the middle bone's parent is kept; translations and scales untouched.
            EXPECT_LT(LimbRotationDistance(math::qmul(f.local->m_X[1].q, f.local->m_X[2].q), c.end), 1e-4f);
            EXPECT_EQ(f.local->m_X[2].t.x, 0.25f);
            EXPECT_EQ(f.local->m_X[2].s.x, 2.0f);
        }
}

TEST(LimbEndDoF, EarlyStopsAndPasses)
{
    const math::float4 x90 = LimbAxisAngle(math::float4(1.0f, 0.0f, 0.0f, 0.0f), 1.5707963f);
    const math::float4 small = LimbAxisAngle(math::float4(1.0f, 0.0f, 0.0f, 0.0f), 0.0005f); // 0.029 degrees
    struct Case
    {
        const char* name;
        math::float4 end;
        float threshold;
        int32_t passes;
        bool changes;
    };
    // The threshold is in degrees: 0.0005 rad is about 0.029 degrees and falls below 0.05, so
    // nothing moves. With a threshold of 0 the same tiny twist must be moved.
    const Case cases[] = {
        {"twist below the threshold", small, 0.05f, 1, false},
        {"no passes", x90, 0.05f, 0, false},
        {"threshold 0 never stops early", small, 0.0f, 1, true},
        {"three passes", math::normalize(math::qmul(x90, LimbAxisAngle(math::float4(0.0f, 1.0f, 0.0f, 0.0f), 0.4f))),
            0.05f, 3, true},
    };
    for (const Case& c : cases)
    {
        talvine::memory::ChainedAllocator alloc(8192);
        LimbEndFixture f(alloc, 1);
        // Starting the middle bone away from the identity makes the kept product and the kept limb
        // direction real checks.
        f.local->m_X[1].q = LimbAxisAngle(math::float4(0.0f, 1.0f, 0.0f, 0.0f), 0.3f);
        f.local->m_X[2].q = c.end;
        const math::float4 m0 = f.local->m_X[1].q;
        const math::float4 relative = math::qmul(f.local->m_X[1].q, f.local->m_X[2].q);
        human::HumanFixEndDoF(f.h, f.local, f.work, human::kLeftLowerArm, human::kLeftHand, c.threshold, c.passes);
        // The limit of 1e-6 rad is far below the 0.0005 twist of the smallest case, so moving even
        // that counts as a change.
        const bool changed = LimbRotationDistance(f.local->m_X[1].q, m0) > 1e-6f;
        EXPECT_EQ(changed, c.changes) << c.name;
        // This holds for each row, including those where no pass runs or the loop stops early.
        EXPECT_EQ(f.work->m_X[0].q.w, 1.0f) << c.name << ": identity at the middle bone's parent";
        EXPECT_LT(LimbRotationDistance(math::qmul(f.local->m_X[1].q, f.local->m_X[2].q), relative), 1e-4f) << c.name;
        const math::float4 x(1.0f, 0.0f, 0.0f, 0.0f);
        EXPECT_GT(math::dot(math::rotate(f.local->m_X[1].q, x), math::rotate(m0, x)), 0.99999f)
            << c.name << ": the middle bone's limb axis keeps its direction";
    }
}
} // namespace
