/*
 * Turns muscle values into bone rotations on a small test humanoid and checks the measurements and
 * retargeting built on them. Most tests take one path: build a human, fill a HumanPose, write it
 * into the local skeleton pose, compose the global pose from that, then compare what is measured
 * there with values worked out in the test. Measurements read the global pose, so it has to be
 * composed again after a change to the local one. The fixture keeps a single local and global
 * pose, which follow the human made last. The final test stands apart from the fixture and feeds
 * in damaged humans.
 */
#include <gtest/gtest.h>

#include <cmath>
#include <cstring>
#include <string>

#include "Runtime/talvine/human/hand.h"
#include "Runtime/talvine/human/human.h"
#include "Runtime/talvine/skeleton/skeleton.h"
#include "TalvineClipBuilder.h"
#include "TalvineHumanoid.h"

namespace
{
using math::float4;
namespace human = talvine::human;
namespace skeleton = talvine::skeleton;
using talvine_test::TestHumanoidOptions;

// The axis need not have unit length, since its length is divided out, but it must not be zero or
// the division yields NaN. Axis (0, 1, 0) with angle 0.8 gives (0, sin 0.4, 0, cos 0.4), about (0,
// 0.389, 0, 0.921).
float4 HumanPoseTestAxisAngle(float x, float y, float z, float angle)
{
    const float l = std::sqrt(x * x + y * y + z * z);
    const float s = std::sin(angle * 0.5f) / l;
    return float4(x * s, y * s, z * s, std::cos(angle * 0.5f));
}

// Tolerance 0 demands equal values, though 0 and -0 still match; a NaN in either vector fails at
// any tolerance. Lane 3 is compared as well, so expected positions must carry the right fourth
// component.
void ExpectVecNear(const float4& got, const float4& expected, float tolerance, const std::string& what)
{
    for (int i = 0; i < 4; ++i)
        EXPECT_NEAR(got[i], expected[i], tolerance) << what << " lane " << i;
}

// Rotations compare up to the quaternion's sign.
void ExpectRotationNear(const float4& got, const float4& expected, float tolerance, const std::string& what)
{
    ExpectVecNear(math::align(got, expected), expected, tolerance, what);
}

// Stricter than a comparison with tolerance 0: the bytes must agree, so 0 and -0 differ, and so do
// q and -q. Use it where both sides come from the same sequence of operations.
bool HumanPoseTestSameXform(const math::xform& a, const math::xform& b)
{
    return std::memcmp(&a, &b, sizeof(math::xform)) == 0;
}

// A humanoid from the options, with local and global poses of its skeleton.
class HumanPoseTest : public ::testing::Test
{
protected:
    HumanPoseTest() : alloc(4096) {}

    // Redirects local and global to new poses sized for the new skeleton, so the poses of an
    // earlier human can no longer be reached through the fixture. The default pose has to be
    // copied into local before the global pose is composed from it.
    human::Human* Make(const TestHumanoidOptions& options = TestHumanoidOptions())
    {
        human::Human* h = talvine_test::CreateTestHumanoid(options, alloc);
        local = skeleton::CreateSkeletonPose(h->m_Skeleton.Get(), alloc);
        global = skeleton::CreateSkeletonPose(h->m_Skeleton.Get(), alloc);
        skeleton::SkeletonPoseCopy(h->m_SkeletonPose.Get(), local);
        skeleton::SkeletonPoseComputeGlobal(h->m_Skeleton.Get(), local, global);
        return h;
    }
    // Takes a human bone number, not a node number, and maps it through the human's bone table.
    // The bone must exist, as a missing one has index -1, and global must already be composed for
    // this same human.
    float4 P(const human::Human* h, int32_t bone) const { return global->m_X[h->m_HumanBoneIndex[bone]].t; }

    // Humans and poses are allocated from here and live as long as the fixture. The test framework
    // builds a new fixture object for each test, so nothing carries over between tests.
    talvine::memory::ChainedAllocator alloc;
    skeleton::SkeletonPose* local = nullptr;
    skeleton::SkeletonPose* global = nullptr;
};

TEST_F(HumanPoseTest, MusclesComeBackFromTheirNodes)
{
    // The same checks run without and with hands, because the finger nodes must keep their marks
    // in the first case and take the hand's values in the second.
    for (bool hands : {false, true})
    {
        TestHumanoidOptions options;
        options.leftHand = options.rightHand = hands;
        human::Human* h = Make(options);
        const skeleton::Skeleton* sk = h->m_Skeleton.Get();
        human::HumanPose pose;
        talvine_test::FillTestHumanPose(&pose, 0.7f);
        // Marks on the nodes no muscle drives.
        const float4 mark = HumanPoseTestAxisAngle(1, 2, 3, 0.5f);
        local->m_X[0].q = mark;
        local->m_X[h->m_HumanBoneIndex[human::kHips]].q = mark;
        for (int p = 0; p < 3; ++p)
            for (bool left : {true, false})
                local->m_X[talvine_test::TestHumanoidFingerNode(h, left, p)].q = mark;

        human::Human2SkeletonPose(h, &pose, local);

        // The count starts at 1 to leave out the hips, which have no muscle and are checked
        // through their mark further down.
        for (int32_t bone = 1; bone < human::kLastBone; ++bone)
        {
            const int32_t node = h->m_HumanBoneIndex[bone];
            const math::Axes& axes = sk->m_AxesArray[sk->m_Node[node].m_AxesId];
            // A negative muscle index means the bone has no muscle on that lane. Such a lane stays
            // 0, which is also what reading the pose back must return for it.
            float4 dof(0, 0, 0, 0);
            for (uint32_t lane = 0; lane < 3; ++lane)
                if (human::BoneMuscleIndex(uint32_t(bone), lane) >= 0)
                    dof[int(lane)] = pose.m_DoFArray[human::BoneMuscleIndex(uint32_t(bone), lane)];
            const std::string what = std::string(human::BoneName(uint32_t(bone))) + " type "
                + std::to_string(axes.m_Type);
            // With tolerance 0 the written rotation has to be the very result of
            // AxesDoFToRotation; any further step such as blending with the old rotation would
            // show here.
            ExpectVecNear(local->m_X[node].q, skeleton::AxesDoFToRotation(axes, dof), 0.0f, what);
            // Reading back goes through the exact arctangent except for Euler axes, whose fast one errs by ~2 %.
            if (axes.m_Type != math::kEulerXYZ)
                ExpectVecNear(skeleton::SkeletonGetDoF(sk, local, node), dof, 1e-3f, what);
        }
        // One lane is enough to see an overwrite by the identity: mark.x is sin(0.25) / sqrt(14),
        // about 0.066, where the identity has 0.
        EXPECT_EQ(local->m_X[0].q.x, mark.x);
        EXPECT_EQ(local->m_X[h->m_HumanBoneIndex[human::kHips]].q.x, mark.x);
        for (int p = 0; p < 3; ++p)
        {
            const int32_t node = talvine_test::TestHumanoidFingerNode(h, true, p);
            if (!hands)
            {
                EXPECT_EQ(local->m_X[node].q.x, mark.x) << "phalange " << p;
                continue;
            }
            // Finger 1 is driven by four values. The first phalange takes value 1 on lane y and
            // value 0 on lane z; the second and third bend about z only, with values 2 and 3,
            // which is what p + 1 selects.
            const float4 dof(0.0f, p == 0 ? pose.m_LeftHandPose.m_DoFArray[talvine::hand::HandDoFIndex(1, 1)] : 0.0f,
                pose.m_LeftHandPose.m_DoFArray[talvine::hand::HandDoFIndex(1, p == 0 ? 0 : p + 1)], 0.0f);
            ExpectVecNear(skeleton::SkeletonGetDoF(sk, local, node), dof, 1e-3f, "left index phalange");
        }
    }
}

TEST_F(HumanPoseTest, HandsAreWrittenAfterTheBones)
{
    human::Human* h = Make();
    // The left hand's proximal index phalange names the hand bone's own node: the finger must win.
    const int32_t handNode = h->m_HumanBoneIndex[human::kLeftHand];
    // Two writers now share one node, the hand bone's own muscles and the first index phalange, so
    // the rotation left there tells which of them wrote last.
    h->m_LeftHand->m_HandBoneIndex[talvine::hand::HandBoneIndex(talvine::hand::kIndex, 0)] = handNode;
    human::HumanPose pose;
    talvine_test::FillTestHumanPose(&pose, 0.2f);
    human::Human2SkeletonPose(h, &pose, local);
    // Same lane layout as for a first phalange anywhere: value 1 on y, value 0 on z. Had the bones
    // been written after the fingers, the node would read back the hand bone's muscles instead.
    const float4 finger(0.0f, pose.m_LeftHandPose.m_DoFArray[talvine::hand::HandDoFIndex(1, 1)],
        pose.m_LeftHandPose.m_DoFArray[talvine::hand::HandDoFIndex(1, 0)], 0.0f);
    ExpectVecNear(skeleton::SkeletonGetDoF(h->m_Skeleton.Get(), local, handNode), finger, 1e-3f, "hand node");

    // A single bone: only its node changes; a missing bone changes nothing.
    skeleton::SkeletonPoseCopy(h->m_SkeletonPose.Get(), local);
    human::Human2SkeletonPose(h, &pose, local, human::kHead);
    // Both sides are booleans: w must be exactly 1 on every node except the head and must differ
    // from 1 on the head. This works because the default pose has identity rotations and the
    // filled head muscles are not all zero.
    for (uint32_t i = 0; i < local->m_Count; ++i)
        EXPECT_EQ(local->m_X[i].q.w == 1.0f, int32_t(i) != h->m_HumanBoneIndex[human::kHead]) << i;
    // Index -1 marks a bone as missing. The pose is reset afterwards so that the head rotation
    // written above does not disturb the check that follows.
    h->m_HumanBoneIndex[human::kJaw] = -1;
    skeleton::SkeletonPoseCopy(h->m_SkeletonPose.Get(), local);
    human::Human2SkeletonPose(h, &pose, local, human::kJaw);
    for (uint32_t i = 0; i < local->m_Count; ++i)
        EXPECT_EQ(local->m_X[i].q.w, 1.0f) << i;
}

TEST_F(HumanPoseTest, MissingBonesFoldIntoNeighbours)
{
    struct Case
    {
        const char* name;
        TestHumanoidOptions options;
        // Muscle changes: to += factor * from, then from = 0.
        int to[3];
        // Entry k pairs from[k] with to[k] and factor[k]; the two sets of muscles must not overlap
        // within a case, or the expected value computed below would depend on the order of the
        // entries.
        int from[3];
        float factor[3];
        // Number of pairs in use. The shoulder cases fill only two, and the third entries are then
        // zero; reading them would wrongly expect muscle 0 to be cleared.
        int n;
    };
    TestHumanoidOptions noNeck, noChest, noLeft, noRight;
    noNeck.neck = false;
    noChest.chest = false;
    noLeft.leftShoulder = false;
    noRight.rightShoulder = false;
    // With all muscles at 1, a missing neck leaves muscle 9 at 1 + 1 * 1 = 2 and muscle 6 at 0. A
    // missing left shoulder passes on only a part: muscle 36 becomes 1.15 and muscle 37 becomes
    // 1.28125, while 34 and 35 drop to 0.
    const Case cases[] = {
        {"no neck", noNeck, {9, 10, 11}, {6, 7, 8}, {1, 1, 1}, 3},
        {"no chest", noChest, {0, 1, 2}, {3, 4, 5}, {1, 1, 1}, 3},
        {"no left shoulder", noLeft, {36, 37}, {34, 35}, {0.15f, 0.28125f}, 2},
        {"no right shoulder", noRight, {45, 46}, {43, 44}, {0.15f, 0.28125f}, 2},
    };
    for (const Case& c : cases)
    {
        human::Human* h = talvine_test::CreateTestHumanoid(c.options, alloc);
        human::HumanPose pose;
        // Starting from 1 everywhere lets each result show its factor directly and makes any
        // muscle that should have been left alone stand out.
        for (int i = 0; i < human::kLastDoF; ++i)
            pose.m_DoFArray[i] = 1.0f;
        human::HumanPoseAdjustForMissingBones(h, &pose);
        // The second round expects the same numbers as the first. It holds because the sources
        // were zeroed: had muscle 6 kept its 1, muscle 9 would grow from 2 to 3.
        for (int round = 0; round < 2; ++round)
        {
            for (int i = 0; i < human::kLastDoF; ++i)
            {
                float expected = 1.0f;
                for (int k = 0; k < c.n; ++k)
                {
                    if (i == c.to[k])
                        expected = 1.0f + c.factor[k];
                    if (i == c.from[k])
                        expected = 0.0f;
                }
                EXPECT_EQ(pose.m_DoFArray[i], expected) << c.name << " muscle " << i << " round " << round;
            }
            // A second call has nothing left to move.
            human::HumanPoseAdjustForMissingBones(h, &pose);
        }
    }
    // The full humanoid keeps everything.
    human::Human* full = Make();
    human::HumanPose pose;
    talvine_test::FillTestHumanPose(&pose, 1.0f);
    human::HumanPose before = pose;
    human::HumanPoseAdjustForMissingBones(full, &pose);
    // Compared as bytes, so even adding a zero that turned -0 into 0 would be noticed.
    EXPECT_EQ(std::memcmp(pose.m_DoFArray, before.m_DoFArray, sizeof(pose.m_DoFArray)), 0);
}

TEST_F(HumanPoseTest, MassCentreRules)
{
    struct Case
    {
        const char* name;
        TestHumanoidOptions options;
        int bone;
    };
    TestHumanoidOptions full, noChest, noNeck, noLeft, noRight;
    noChest.chest = false;
    noNeck.neck = false;
    noLeft.leftShoulder = false;
    noRight.rightShoulder = false;
    const Case cases[] = {
        {"hips", full, human::kHips},
        {"spine with chest", full, human::kSpine},
        {"spine without chest", noChest, human::kSpine},
        {"chest with neck and shoulders", full, human::kChest},
        {"chest without neck", noNeck, human::kChest},
        {"chest without left shoulder", noLeft, human::kChest},
        {"chest without right shoulder", noRight, human::kChest},
        {"left lower leg", full, human::kLeftLowerLeg},
        {"right shoulder", full, human::kRightShoulder},
        {"left lower arm", full, human::kLeftLowerArm},
        {"left foot", full, human::kLeftFoot},
        {"jaw", full, human::kJaw},
    };
    for (const Case& c : cases)
    {
        // Each case needs its own human, since the rule applied depends on which optional bones
        // exist. Make also points local and global at the new skeleton, which P relies on.
        human::Human* h = Make(c.options);
        // Bend the body so that the positions are not on a grid.
        human::HumanPose pose;
        talvine_test::FillTestHumanPose(&pose, 0.4f);
        human::Human2SkeletonPose(h, &pose, local);
        // Both the function under test and P read global, so the bent local pose must be composed
        // first; otherwise both would see the default pose and agree without testing the bend.
        skeleton::SkeletonPoseComputeGlobal(h->m_Skeleton.Get(), local, global);
        float4 expected;
        switch (c.bone)
        {
            case human::kHips:
                // Mean of three joints, none of them the hips' own joint.
                expected = (P(h, 1) + P(h, 2) + P(h, 7)) * 0.33333334f;
                break;
            case human::kSpine:
                // Without a chest the spine's centre moves towards bones 13 and 14. The weights
                // still add up to one: 0.1 + 2 * 0.45.
                expected = c.options.chest ? (P(h, 7) + P(h, 8)) * 0.5f : 0.1f * P(h, 7) + 0.45f * (P(h, 13) + P(h, 14));
                break;
            case human::kChest:
                // The four-joint mean needs the neck and both shoulders; lacking any one of them,
                // the rule falls back to bones 8, 13 and 14. The condition also protects the
                // expected value, because P would index with -1 for a missing bone.
                expected = c.options.neck && c.options.leftShoulder && c.options.rightShoulder
                    ? (P(h, 8) + P(h, 9) + P(h, 11) + P(h, 12)) * 0.25f
                    : (P(h, 8) + P(h, 13) + P(h, 14)) * 0.33333334f;
                break;
            // Limb bones have their centre halfway between their own joint and the next one down,
            // here bones 3 and 5.
            case human::kLeftLowerLeg: expected = (P(h, 3) + P(h, 5)) * 0.5f; break;
            case human::kRightShoulder: expected = (P(h, 12) + P(h, 14)) * 0.5f; break;
            case human::kLeftLowerArm: expected = (P(h, 15) + P(h, 17)) * 0.5f; break;
            // Foot and jaw have no further joint to average with, so their own position is the
            // centre.
            default: expected = P(h, c.bone); break;
        }
        ExpectVecNear(human::HumanComputeBoneMassCenter(h, global, c.bone), expected, 1e-6f, c.name);
    }
}

TEST_F(HumanPoseTest, OrientationOfTurnedBodies)
{
    human::Human* h = Make();
    const float4 reference = HumanPoseTestAxisAngle(0.2f, 1.0f, 0.1f, 0.6f);
    // A reference other than the identity makes its part in the result visible: the orientation is
    // the measured body frame times the conjugate of the reference. With the identity, leaving the
    // reference out would go unnoticed.
    h->m_RootX.q = reference;
    // Upright, symmetric, facing +z: the matrix is the identity.
    ExpectRotationNear(human::HumanComputeOrientation(h, global), math::normalize(math::qconj(reference)), 1e-6f,
        "T-pose");
    for (float angle : {0.5f, 1.7f, -2.9f})
    {
        const float4 r = HumanPoseTestAxisAngle(0, 1, 0, angle);
        // Turning node 0 turns the whole body. The assignment replaces the previous angle, so the
        // turns do not add up across the loop.
        local->m_X[0].q = r;
        skeleton::SkeletonPoseComputeGlobal(h->m_Skeleton.Get(), local, global);
        // The order of the product matters: the turn comes first and the conjugate of the
        // reference second. Swapping them would give another rotation, as the reference axis is
        // not parallel to the turn's axis.
        ExpectRotationNear(human::HumanComputeOrientation(h, global), math::qmul(r, math::qconj(reference)), 2e-6f,
            "turned by " + std::to_string(angle));
    }
    // A body lying on its back (turned about x) exercises the matrix's other branches.
    for (float angle : {1.5707964f, -2.5f, 3.0f})
    {
        const float4 r = HumanPoseTestAxisAngle(1, 0, 0, angle);
        local->m_X[0].q = r;
        skeleton::SkeletonPoseComputeGlobal(h->m_Skeleton.Get(), local, global);
        ExpectRotationNear(human::HumanComputeOrientation(h, global), math::qmul(r, math::qconj(reference)), 2e-6f,
            "tipped by " + std::to_string(angle));
    }
    // Everything at one point: identity, never NaN.
    for (uint32_t i = 0; i < global->m_Count; ++i)
        global->m_X[i].t = math::position(0.3f, 0.3f, 0.3f);
    // With the earlier reference still set, the result would be its conjugate. Resetting it makes
    // the exact identity the expected answer.
    h->m_RootX.q = math::quatIdentity();
    ExpectVecNear(human::HumanComputeOrientation(h, global), math::quatIdentity(), 0.0f, "coincident bones");
}

TEST_F(HumanPoseTest, RootIsTheMassWeightedCentre)
{
    TestHumanoidOptions options;
    options.neck = false;
    human::Human* h = Make(options);
    // Hips 3, head 1, a missing neck's mass ignored, the rest 0: ((0, 1, 0) * 3 + (0, 1.65, 0)) / 4.
    for (int b = 0; b < human::kLastBone; ++b)
        h->m_HumanBoneMass[b] = 0.0f;
    h->m_HumanBoneMass[human::kHips] = 3.0f;
    h->m_HumanBoneMass[human::kHead] = 1.0f;
    // Were this mass counted in the total, the height would fall from 4.65 / 4 = 1.1625 to 4.65 /
    // 9, about 0.517.
    h->m_HumanBoneMass[human::kNeck] = 5.0f;
    const float4 r = HumanPoseTestAxisAngle(0, 1, 0, 0.8f);
    // Hips and head centres both lie on the y axis, so a turn about y leaves them in place and
    // only the translation shows: (0, 1.1625, 0) becomes (1, 1.1625, 2).
    local->m_X[0] = math::xform(math::position(1.0f, 0.0f, 2.0f), r, math::scale(1, 1, 1));
    skeleton::SkeletonPoseComputeGlobal(h->m_Skeleton.Get(), local, global);
    const math::xform root = human::HumanComputeRootXform(h, global);
    ExpectVecNear(root.t, math::position(1.0f, 1.1625f, 2.0f), 1e-6f, "root t");
    ExpectRotationNear(root.q, math::qmul(r, math::qconj(h->m_RootX.q)), 1e-6f, "root q");
    ExpectVecNear(root.s, float4(1, 1, 1, 1), 0.0f, "root s");

    // No mass anywhere: the origin, not NaN.
    h->m_HumanBoneMass[human::kHips] = 0.0f;
    h->m_HumanBoneMass[human::kHead] = 0.0f;
    // The total is now zero although the neck still has mass 5, so the case covers a division by
    // zero that a sum including missing bones would hide.
    ExpectVecNear(human::HumanComputeRootXform(h, global).t, float4(0, 0, 0, 0), 0.0f, "massless");

    // Default masses on the T-pose: the fixture's own reference root, facing the reference orientation.
    human::Human* d = Make();
    const math::xform t = human::HumanComputeRootXform(d, global);
    ExpectVecNear(t.t, d->m_RootX.t, 1e-6f, "default masses");
    // In the T-pose the measured frame equals the reference stored in the human, and multiplying
    // by its conjugate leaves the identity.
    ExpectRotationNear(t.q, math::quatIdentity(), 1e-6f, "default masses q");
    // These bounds do not depend on m_RootX, so they still catch an error that the stored
    // reference and the computed root have in common.
    EXPECT_GT(t.t.y, 1.0f);
    EXPECT_LT(t.t.y, 1.3f);
}

// Retargeting.

void ExpectXformNear(const math::xform& got, const math::xform& expected, float tolerance, const std::string& what)
{
    ExpectVecNear(got.t, expected.t, tolerance, what + " t");
    ExpectRotationNear(got.q, expected.q, tolerance, what + " q");
    ExpectVecNear(got.s, expected.s, tolerance, what + " s");
}

// Only the goal's translation is scaled by k, before x is applied. The foot is then moved back
// along the goal's own x axis, by a length that k does not scale. With x and the rotation at
// identity, unit scale, k 2, translation (0, 1, 0) and foot length 0.1, the result is (-0.1, 2,
// 0). Length 0 turns the last step off for hands and the root.
math::xform RetargetExpectedGoal(const math::xform& x, const math::xform& goal, float k, float footLength)
{
    math::xform g = math::xformMul(x, math::xform(goal.t * k, goal.q, goal.s));
    g.t = g.t - math::rotate(g.q, math::float4(g.s.x * footLength, 0.0f, 0.0f, 0.0f));
    return g;
}

TEST_F(HumanPoseTest, RetargetKeepsGoalsAndLandsTheBodyRoot)
{
    const math::xform x(math::position(0.5f, -0.2f, 3.0f), HumanPoseTestAxisAngle(0.1f, 1.0f, 0.0f, 1.2f),
        math::scale(1, 1, 1));
    for (int run = 0; run < 4; ++run)
    {
        // Even runs use scale 1 and odd runs scale 2, so together with the torso switch the four
        // runs cover every combination.
        const float k = run % 2 == 0 ? 1.0f : 2.0f;
        // The body frame is measured from the hip and shoulder joints with left-right and up vectors that need not
        // be perpendicular, and that measure turns with the body only when they are: a torso twisted by the spine,
        // chest or shoulder muscles reads a few degrees off. Runs 0 and 1 keep the torso straight and compare the
        // whole root; runs 2 and 3 bend everything and compare the position.
        const bool straightTorso = run < 2;
        TestHumanoidOptions options;
        options.scale = k;
        human::Human* h = Make(options);
        human::HumanPose pose;
        talvine_test::FillTestHumanPose(&pose, 0.3f);
        // Muscles 0 to 5 belong to spine and chest, 34 and 35 to the left shoulder, 43 and 44 to
        // the right one. They are cleared before retargeting, so the arms, legs and head remain
        // bent.
        if (straightTorso)
            for (int m : {0, 1, 2, 3, 4, 5, 34, 35, 43, 44})
                pose.m_DoFArray[m] = 0.0f;
        human::HumanPose out;
        human::RetargetTo(h, &pose, nullptr, x, &out, local, global);

        const std::string at = " at scale " + std::to_string(k) + (straightTorso ? ", straight torso" : ", bent");
        ExpectXformNear(out.m_RootX, RetargetExpectedGoal(x, pose.m_RootX, k, 0.0f), 1e-5f, "root" + at);
        // Goals 0 and 1 are the feet and 2 and 3 the hands; the hands have no length to step back
        // by.
        const float feet[4] = {talvine_test::kTestHumanoidLeftFootLength, talvine_test::kTestHumanoidRightFootLength,
            0.0f, 0.0f};
        for (int g = 0; g < human::kLastGoal; ++g)
            ExpectXformNear(out.m_GoalArray[g].m_X, RetargetExpectedGoal(x, pose.m_GoalArray[g].m_X, k, feet[g]), 1e-5f,
                "goal " + std::to_string(g) + at);

        // The local pose composed from node 0 has its body root at out's root.
        skeleton::SkeletonPose* check = skeleton::CreateSkeletonPose(h->m_Skeleton.Get(), alloc);
        // Composed into a separate pose, so the measurement depends on local alone and not on the
        // state in which RetargetTo left global.
        skeleton::SkeletonPoseComputeGlobal(h->m_Skeleton.Get(), local, check);
        const math::xform measured = human::HumanComputeRootXform(h, check);
        ExpectVecNear(measured.t, out.m_RootX.t, 1e-4f, "measured root t" + at);
        if (straightTorso)
            ExpectRotationNear(measured.q, out.m_RootX.q, 1e-4f, "measured root q" + at);
        // Node 0 holds the body root itself. For the measured mass centre to land there too, the
        // hips' local transform has to make up for the distance between hips and mass centre.
        ExpectXformNear(local->m_X[0], out.m_RootX, 0.0f, "node 0" + at);
    }
}

TEST_F(HumanPoseTest, RetargetTable)
{
    human::Human* h = Make();
    human::HumanPose pose;
    talvine_test::FillTestHumanPose(&pose, 0.9f);
    // A stretch along x on one foot only shows that the step back is multiplied by that goal's own
    // scale; the left foot moves by twice its length, the right one by its length.
    pose.m_GoalArray[human::kLeftFootGoal].m_X.s = math::scale(2.0f, 1.0f, 1.0f);
    pose.m_RootX.s = math::scale(1.0f, 1.5f, 1.0f);
    const math::xform identity;

    // x identity, k 1, no base: the pose's root and goals, the feet moved back by length times s.x.
    human::HumanPose out;
    human::RetargetTo(h, &pose, nullptr, identity, &out, local, global);
    ExpectXformNear(out.m_RootX, pose.m_RootX, 1e-6f, "root");
    const float feet[4] = {2.0f * talvine_test::kTestHumanoidLeftFootLength,
        talvine_test::kTestHumanoidRightFootLength, 0.0f, 0.0f};
    for (int g = 0; g < human::kLastGoal; ++g)
    {
        const math::xform& in = pose.m_GoalArray[g].m_X;
        const math::xform expected(in.t - math::rotate(in.q, math::position(feet[g], 0, 0)), in.q, in.s);
        ExpectXformNear(out.m_GoalArray[g].m_X, expected, 1e-6f, "goal " + std::to_string(g));
    }
    // All optional bones exist here, so no muscle is folded into another and the values pass
    // through unchanged.
    EXPECT_EQ(std::memcmp(out.m_DoFArray, pose.m_DoFArray, sizeof(out.m_DoFArray)), 0);

    // k 2 doubles the translations only.
    h->m_Scale = 2.0f;
    human::HumanPose twice;
    human::RetargetTo(h, &pose, nullptr, identity, &twice, local, global);
    ExpectVecNear(twice.m_RootX.t, pose.m_RootX.t * 2.0f, 1e-6f, "root t doubled");
    ExpectVecNear(twice.m_RootX.q, out.m_RootX.q, 0.0f, "root q kept");
    ExpectVecNear(twice.m_RootX.s, out.m_RootX.s, 0.0f, "root s kept");
    // A hand goal is used because a foot would not simply double: its step back stays the same
    // length while its translation grows.
    ExpectVecNear(twice.m_GoalArray[2].m_X.t, pose.m_GoalArray[2].m_X.t * 2.0f, 1e-6f, "hand t doubled");
    ExpectVecNear(twice.m_GoalArray[2].m_X.q, out.m_GoalArray[2].m_X.q, 0.0f, "hand q kept");
    h->m_Scale = 1.0f;
}

TEST_F(HumanPoseTest, RetargetWithBase)
{
    TestHumanoidOptions options;
    options.neck = false;
    human::Human* h = Make(options);
    const skeleton::Skeleton* sk = h->m_Skeleton.Get();
    human::HumanPose pose, base;
    talvine_test::FillTestHumanPose(&pose, 0.1f);
    talvine_test::FillTestHumanPose(&base, 2.3f);
    const math::xform x(math::position(0.0f, 0.1f, -1.0f), HumanPoseTestAxisAngle(0, 1, 0, -0.7f), math::scale(1, 1, 1));

    // The pose alone, and the pose's root with the base's shape.
    skeleton::SkeletonPose* localA = skeleton::CreateSkeletonPose(sk, alloc);
    skeleton::SkeletonPose* globalA = skeleton::CreateSkeletonPose(sk, alloc);
    human::HumanPose outA;
    human::RetargetTo(h, &pose, nullptr, x, &outA, localA, globalA);
    human::HumanPose baseShape = base;
    // With the root shared, run B differs from the wanted result only in what the pose's shape
    // contributes, and its node 0 can be compared directly.
    baseShape.m_RootX = pose.m_RootX;
    skeleton::SkeletonPose* localB = skeleton::CreateSkeletonPose(sk, alloc);
    skeleton::SkeletonPose* globalB = skeleton::CreateSkeletonPose(sk, alloc);
    human::HumanPose outB;
    human::RetargetTo(h, &baseShape, nullptr, x, &outB, localB, globalB);

    human::HumanPose out;
    // RetargetTo must leave these fields alone, so they get recognisable values beforehand,
    // different for each goal where the weight depends on g.
    out.m_LookAtPosition = float4(1, 2, 3, 4);
    out.m_LookAtWeight = float4(0.5f, 0.6f, 0.7f, 0.8f);
    for (int g = 0; g < human::kLastGoal; ++g)
    {
        out.m_GoalArray[g].m_WeightT = 0.25f * float(g + 1);
        out.m_GoalArray[g].m_WeightR = 0.5f;
        out.m_GoalArray[g].m_HintT = float4(9, 8, 7, 6);
        out.m_GoalArray[g].m_HintWeightT = 0.75f;
    }
    human::RetargetTo(h, &pose, &base, x, &out, local, global);

    // Root from the pose, goals and muscles (adjusted for the missing neck) from the base.
    ExpectXformNear(out.m_RootX, outA.m_RootX, 0.0f, "root");
    for (int g = 0; g < human::kLastGoal; ++g)
        ExpectXformNear(out.m_GoalArray[g].m_X, outB.m_GoalArray[g].m_X, 0.0f, "goal " + std::to_string(g));
    EXPECT_EQ(std::memcmp(out.m_DoFArray, outB.m_DoFArray, sizeof(out.m_DoFArray)), 0);
    EXPECT_EQ(out.m_DoFArray[6], 0.0f);
    // The folding applies to the base's muscles as well: with no neck, muscle 6 is added to muscle
    // 9 at factor 1 and then cleared.
    EXPECT_EQ(out.m_DoFArray[9], base.m_DoFArray[9] + base.m_DoFArray[6]);
    // Hips placed by the pose's shape, every other node shaped by the base.
    const int32_t hips = h->m_HumanBoneIndex[human::kHips];
    for (uint32_t i = 0; i < sk->m_Count; ++i)
    {
        // Node 0 may come from B because both runs share the same root. The hips differ, as their
        // offset is derived from the mass centre of the pose's shape, not the base's.
        const math::xform& expected = int32_t(i) == hips ? localA->m_X[i] : localB->m_X[i];
        EXPECT_TRUE(HumanPoseTestSameXform(local->m_X[i], expected)) << "node " << i;
    }
    // The global pose is the pose's shape before the hips were placed.
    for (uint32_t i = 0; i < sk->m_Count; ++i)
        EXPECT_TRUE(HumanPoseTestSameXform(global->m_X[i], globalA->m_X[i])) << "global " << i;
    skeleton::SkeletonPose* shaped = skeleton::CreateSkeletonPose(sk, alloc);
    skeleton::SkeletonPoseCopy(h->m_SkeletonPose.Get(), shaped);
    // The adjustment changes its argument, hence the copy. It must come before the muscles are
    // written: a missing neck has no node, so its share would otherwise be lost instead of
    // reaching the head.
    human::HumanPose adjusted = pose;
    human::HumanPoseAdjustForMissingBones(h, &adjusted);
    human::Human2SkeletonPose(h, &adjusted, shaped);
    skeleton::SkeletonPose* shapedGlobal = skeleton::CreateSkeletonPose(sk, alloc);
    skeleton::SkeletonPoseComputeGlobal(sk, shaped, shapedGlobal);
    for (uint32_t i = 0; i < sk->m_Count; ++i)
        EXPECT_TRUE(HumanPoseTestSameXform(global->m_X[i], shapedGlobal->m_X[i])) << "shaped " << i;

    // Look-at, goal weights and hints keep their content.
    ExpectVecNear(out.m_LookAtPosition, float4(1, 2, 3, 4), 0.0f, "look-at");
    ExpectVecNear(out.m_LookAtWeight, float4(0.5f, 0.6f, 0.7f, 0.8f), 0.0f, "look-at weight");
    for (int g = 0; g < human::kLastGoal; ++g)
    {
        EXPECT_EQ(out.m_GoalArray[g].m_WeightT, 0.25f * float(g + 1));
        EXPECT_EQ(out.m_GoalArray[g].m_WeightR, 0.5f);
        EXPECT_EQ(out.m_GoalArray[g].m_HintT.z, 7.0f);
        EXPECT_EQ(out.m_GoalArray[g].m_HintWeightT, 0.75f);
    }
}

// Stored avatars that lack bones or point outside their arrays: the check rejects them and retargeting places the
// root and goals only, touching no skeleton pose and reading nothing outside the arrays.
TEST(HumanPoseRetargetMend, MalformedHumansGetRootAndGoalsOnly)
{
    enum Fault
    {
        kNone,
        kNoHips,
        kNoFootAxes,
        kNoUpperLeg,
        kIndexPastNodes,
        kAxesPastArray,
        kFingerPastNodes,
        kHandWithoutDescription,
        kParentAfterChild,
        kSmallPoses,
        kNoNeckChestShoulders
    };
    struct Case
    {
        const char* name;
        Fault fault;
        bool valid;
    };
    // The valid column speaks of the human alone. Poses that are too small leave the human valid
    // yet still prevent placing, which is why that row is true here and treated separately below.
    const Case cases[] = {
        {"intact", kNone, true},
        {"optional bones missing", kNoNeckChestShoulders, true},
        {"no hips", kNoHips, false},
        {"foot without axes", kNoFootAxes, false},
        {"no left upper leg", kNoUpperLeg, false},
        {"head index past the nodes", kIndexPastNodes, false},
        {"axes id past the axes", kAxesPastArray, false},
        {"finger node past the nodes", kFingerPastNodes, false},
        {"hand flag without a hand", kHandWithoutDescription, false},
        {"parent after its child", kParentAfterChild, false},
        {"poses smaller than the skeleton", kSmallPoses, true},
    };
    for (const Case& c : cases)
    {
        // A new allocator for each case ties the guard check at the end to the human damaged in
        // that case.
        talvine_test::TalvineGuardAllocator alloc;
        TestHumanoidOptions options;
        if (c.fault == kNoNeckChestShoulders)
            options.neck = options.chest = options.leftShoulder = options.rightShoulder = false;
        human::Human* h = talvine_test::CreateTestHumanoid(options, alloc);
        skeleton::Skeleton* sk = h->m_Skeleton.Get();
        skeleton::SkeletonPose* local = skeleton::CreateSkeletonPose(sk, alloc);
        skeleton::SkeletonPose* global = skeleton::CreateSkeletonPose(sk, alloc);
        // The damage is done after the human and both poses are built, so building them always
        // works on an intact skeleton.
        switch (c.fault)
        {
            case kNoHips: h->m_HumanBoneIndex[human::kHips] = -1; break;
            case kNoFootAxes: sk->m_Node[h->m_HumanBoneIndex[human::kRightFoot]].m_AxesId = -1; break;
            case kNoUpperLeg: h->m_HumanBoneIndex[human::kLeftUpperLeg] = -1; break;
            // The count itself is the first index outside the array, the smallest value that has
            // to be rejected. The axes and finger cases use the same boundary.
            case kIndexPastNodes: h->m_HumanBoneIndex[human::kHead] = int32_t(sk->m_Count); break;
            case kAxesPastArray: sk->m_Node[h->m_HumanBoneIndex[human::kLeftFoot]].m_AxesId = int32_t(sk->m_AxesCount); break;
            case kFingerPastNodes: h->m_RightHand->m_HandBoneIndex[7] = int32_t(sk->m_Count); break;
            case kHandWithoutDescription: h->m_LeftHand.Reset(); break;
            // Gives node 3 a parent with a higher index, which breaks the rule that a parent is
            // stored, and therefore composed, before its children.
            case kParentAfterChild: sk->m_Node[3].m_ParentId = 5; break;
            case kSmallPoses: local->m_Count = sk->m_Count - 1; break;
            default: break;
        }
        EXPECT_EQ(human::HumanIsValid(h), c.valid) << c.name;

        const math::xform mark(math::position(7, 7, 7), math::quatIdentity(), math::scale(3, 3, 3));
        // Runs over the skeleton's count, not the pose's: the small-poses case lowers only
        // m_Count, and the storage allocated earlier still has room for all nodes.
        for (uint32_t i = 0; i < sk->m_Count; ++i)
            local->m_X[i] = global->m_X[i] = mark;
        human::HumanPose pose;
        talvine_test::FillTestHumanPose(&pose, 0.5f);
        const math::xform x(math::position(1, 0, 0), HumanPoseTestAxisAngle(0, 1, 0, 0.3f), math::scale(1, 1, 1));
        human::HumanPose out;
        human::RetargetTo(h, &pose, &pose, x, &out, local, global);

        const bool placed = c.valid && c.fault != kSmallPoses;
        // Root and hand goals are expected in every case, damaged or not, and amount to x applied
        // to the input.
        ExpectXformNear(out.m_RootX, math::xformMul(x, pose.m_RootX), 1e-6f, std::string(c.name) + " root");
        ExpectXformNear(out.m_GoalArray[2].m_X, math::xformMul(x, pose.m_GoalArray[2].m_X), 1e-6f,
            std::string(c.name) + " hand goal");
        // The step back by the foot length serves as the sign that the skeleton was used. Without
        // placing, the foot goal must equal the plain product byte for byte.
        const bool footMoved = !HumanPoseTestSameXform(out.m_GoalArray[0].m_X,
            math::xformMul(x, pose.m_GoalArray[0].m_X));
        EXPECT_EQ(footMoved, placed) << c.name;
        bool touched = false;
        for (uint32_t i = 0; i < local->m_Count; ++i)
            touched = touched || !HumanPoseTestSameXform(local->m_X[i], mark) || !HumanPoseTestSameXform(global->m_X[i], mark);
        // Checked in both directions: a rejected input leaves every mark in place, and an accepted
        // one must have overwritten at least one.
        EXPECT_EQ(touched, placed) << c.name;
        EXPECT_TRUE(alloc.GuardsIntact()) << c.name;
    }
}
} // namespace
