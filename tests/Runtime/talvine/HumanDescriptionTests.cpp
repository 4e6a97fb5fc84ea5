/*
 * Pins down the fixed data of the human description and the way finger values reach a skeleton.
 * The first tests read default values, name tables, the bone-to-muscle table and the bit layout of
 * the pose mask, mostly at the first and last entries, where a shifted table would show. The hand
 * tests share a fixture with a four-node skeleton and its pose: they write finger values through a
 * Hand's bone indices and read them back from the joint rotations.
 */
#include <gtest/gtest.h>

#include <cmath>
#include <cstring>

#include "Runtime/talvine/human/hand.h"
#include "Runtime/talvine/human/human.h"

namespace
{
using math::float4;
namespace human = talvine::human;
namespace hand = talvine::hand;

TEST(HumanDescription, DefaultHuman)
{
    human::Human h;
    float sum = 0.0f;
    for (int i = 0; i < human::kLastBone; ++i)
    {
        // -1 stands for a bone with no skeleton node and for a bone with no collider.
        EXPECT_EQ(h.m_HumanBoneIndex[i], -1);
        EXPECT_EQ(h.m_ColliderIndex[i], -1);
        sum += h.m_HumanBoneMass[i];
    }
    // The masses are fractions of the whole body, so they add up to 1 apart from rounding.
    EXPECT_NEAR(sum, 1.0f, 2e-7f);
    // The masses are divided by their single-precision sum, 82.5 within an ulp.
    EXPECT_FLOAT_EQ(h.m_HumanBoneMass[human::kHips], 12.0f / 82.5f);
    EXPECT_EQ(h.m_HumanBoneMass[human::kLeftEye], 0.0f);
    EXPECT_EQ(h.m_HumanBoneMass[human::kRightEye], 0.0f);
    EXPECT_EQ(h.m_HumanBoneMass[human::kJaw], 0.0f);
    EXPECT_FLOAT_EQ(h.m_HumanBoneMass[human::kLeftFoot], 0.8f / 82.5f);
    EXPECT_EQ(h.m_Scale, 1.0f);
    EXPECT_EQ(h.m_ArmTwist, 0.5f);
    EXPECT_EQ(h.m_ForeArmTwist, 0.5f);
    EXPECT_EQ(h.m_UpperLegTwist, 0.5f);
    EXPECT_EQ(h.m_LegTwist, 0.5f);
    EXPECT_EQ(h.m_ArmStretch, 0.05f);
    EXPECT_EQ(h.m_LegStretch, 0.05f);
    EXPECT_EQ(h.m_FeetSpacing, 0.0f);
    EXPECT_FALSE(h.m_HasLeftHand || h.m_HasRightHand);
    EXPECT_TRUE(h.m_Skeleton.IsNull() && h.m_SkeletonPose.IsNull() && h.m_LeftHand.IsNull()
        && h.m_RightHand.IsNull() && h.m_Handles.IsNull() && h.m_ColliderArray.IsNull());
    EXPECT_EQ(h.m_RootX.q.w, 1.0f);

    human::HumanPose pose;
    // Indices 51, 3 and 19 are the last muscle, goal and finger value, so the defaults must reach
    // the end of each array.
    EXPECT_EQ(pose.m_DoFArray[51], 0.0f);
    EXPECT_EQ(pose.m_GoalArray[3].m_WeightT, 0.0f);
    EXPECT_EQ(pose.m_GoalArray[3].m_X.s.x, 1.0f);
    EXPECT_EQ(pose.m_RightHandPose.m_DoFArray[19], 0.0f);
    EXPECT_EQ(pose.m_LookAtWeight.w, 0.0f);
    human::Handle handle;
    // These indices are unsigned, so "none" is 0xFFFFFFFF here and not -1 as in the bone arrays.
    EXPECT_EQ(handle.m_ParentHumanIndex, 0xFFFFFFFFu);
    EXPECT_EQ(handle.m_ID, 0xFFFFFFFFu);
    math::Collider collider;
    EXPECT_EQ(collider.m_Type, 1u);
    EXPECT_EQ(collider.m_X.q.w, 1.0f);
}

TEST(HumanDescription, NameTablesAtBothEnds)
{
    struct Case
    {
        const char* got;
        const char* expected;
    };
    const Case cases[] = {
        {human::BoneName(0), "Hips"},
        {human::BoneName(23), "Jaw"},
        {human::MuscleName(0), "Spine Front-Back"},
        {human::MuscleName(51), "Right Hand In-Out"},
        {human::MuscleName(21), "Left Lower Leg Stretch"},
        {hand::FingerName(0), "Thumb"},
        {hand::FingerName(4), "Little"},
        {hand::PhalangeName(0), "Proximal"},
        {hand::PhalangeName(2), "Distal"},
        {hand::FingerDoFName(0), "1 Stretched"},
        {hand::FingerDoFName(3), "3 Stretched"},
    };
    for (const Case& c : cases)
        EXPECT_STREQ(c.got, c.expected);
}

TEST(HumanDescription, BoneTableAndMask)
{
    // -1 marks a lane that no muscle drives. The hips have none in lane 0, and the lower leg lacks
    // one in lane 1.
    EXPECT_EQ(human::BoneMuscleIndex(human::kHips, 0), -1);
    EXPECT_EQ(human::BoneMuscleIndex(human::kLeftUpperLeg, 0), 20);
    EXPECT_EQ(human::BoneMuscleIndex(human::kLeftLowerLeg, 1), -1);
    EXPECT_EQ(human::BoneMuscleIndex(human::kJaw, 2), 16);
    EXPECT_EQ(human::BoneDefaultMass(human::kChest), 24.0f);
    // Every muscle drives exactly one lane of one bone.
    int seen[human::kLastDoF] = {};
    // Counting shows both kinds of error: a muscle listed twice would give 2, and one left out
    // would give 0.
    for (uint32_t b = 0; b < human::kLastBone; ++b)
        for (uint32_t l = 0; l < 3; ++l)
            if (human::BoneMuscleIndex(b, l) >= 0)
                ++seen[human::BoneMuscleIndex(b, l)];
    for (int m = 0; m < human::kLastDoF; ++m)
        EXPECT_EQ(seen[m], 1) << m;

    // Bit 0 is the root and bits 1 to 52 are the 52 muscles, so the goals start at 1 + 52 = 53.
    // Four goals bring the left hand to 57 and the right hand to 58.
    EXPECT_EQ(int(human::kMaskGoalStartIndex), 53);
    EXPECT_EQ(int(human::kMaskLeftHand), 57);
    EXPECT_EQ(int(human::kMaskRightHand), 58);
    human::HumanPoseMask mask;
    mask.set(53);
    EXPECT_TRUE(human::MaskHasLeftFootGoal(mask));
    EXPECT_FALSE(human::MaskHasRightFootGoal(mask));
    mask.reset();
    mask.set(54);
    EXPECT_FALSE(human::MaskHasLeftFootGoal(mask));
    EXPECT_TRUE(human::MaskHasRightFootGoal(mask));
}

class HandPoseTest : public ::testing::Test
{
protected:
    HandPoseTest() : alloc(4096)
    {
        // Root, then the thumb's three phalanges, each with default axes of type 0 (plain tangent values).
        skeleton = talvine::skeleton::CreateSkeleton(4, 3, alloc);
        for (int i = 1; i < 4; ++i)
        {
            // Makes a chain: node 1 hangs from the root, 2 from 1 and 3 from 2. The root keeps no
            // axes, so node i uses axes i - 1, and three axes serve four nodes.
            skeleton->m_Node[i].m_ParentId = i - 1;
            skeleton->m_Node[i].m_AxesId = i - 1;
            skeleton->m_AxesArray[i - 1].m_Type = 0;
        }
        pose = talvine::skeleton::CreateSkeletonPose(skeleton, alloc);
    }

    talvine::memory::ChainedAllocator alloc;
    talvine::skeleton::Skeleton* skeleton;
    talvine::skeleton::SkeletonPose* pose;
};

TEST_F(HandPoseTest, DefaultHandChangesNothing)
{
    hand::Hand h;
    hand::HandPose hp;
    // A default Hand maps no phalange to a node, so this value has nowhere to go. Node 1 starts
    // with a rotation other than the identity, so a reset would be noticed as well as a write.
    hp.m_DoFArray[0] = 0.5f;
    pose->m_X[1].q = float4(0.5f, 0.5f, 0.5f, 0.5f);
    hand::Hand2SkeletonPose(&h, skeleton, &hp, pose);
    EXPECT_EQ(pose->m_X[1].q.x, 0.5f);
    EXPECT_EQ(pose->m_X[2].q.w, 1.0f);
}

TEST_F(HandPoseTest, ThumbPhalangesTakeSpreadAndStretches)
{
    hand::Hand h;
    // Only the thumb is mapped, to the chain's nodes in order from the root outwards.
    h.m_HandBoneIndex[hand::HandBoneIndex(hand::kThumb, hand::kProximal)] = 1;
    h.m_HandBoneIndex[hand::HandBoneIndex(hand::kThumb, hand::kIntermediate)] = 2;
    h.m_HandBoneIndex[hand::HandBoneIndex(hand::kThumb, hand::kDistal)] = 3;
    hand::HandPose hp;
    hp.m_DoFArray[0] = 0.1f; // "1 Stretched"
    hp.m_DoFArray[1] = 0.2f; // "Spread"
    hp.m_DoFArray[2] = 0.3f; // "2 Stretched"
    hp.m_DoFArray[3] = 0.4f; // "3 Stretched"
    // Each finger has four values, so the second finger starts at 4 and its spread is 4 + 1 = 5.
    hp.m_DoFArray[5] = 0.9f; // the index finger's spread: not the thumb's
    hand::Hand2SkeletonPose(&h, skeleton, &hp, pose);
    struct Case
    {
        int node;
        float4 dof;
    };
    // The first phalange takes two values, spread in lane 1 and stretch in lane 2; the other two
    // phalanges only stretch, in lane 2.
    const Case cases[] = {{1, float4(0, 0.2f, 0.1f, 0)}, {2, float4(0, 0, 0.3f, 0)}, {3, float4(0, 0, 0.4f, 0)}};
    for (const Case& c : cases)
    {
        // Reads the joint rotation back as lane values, so the check covers the way there and
        // back. The tolerance allows for rounding in both conversions.
        const float4 v = talvine::skeleton::SkeletonGetDoF(skeleton, pose, c.node);
        for (int i = 0; i < 4; ++i)
            EXPECT_NEAR(v[i], c.dof[i], 1e-3f) << "node " << c.node << " lane " << i;
    }

    hand::HandPose copy;
    // The copy takes the finger values only; m_Grab keeps what the target had.
    copy.m_Grab = 3.0f;
    hand::HandPoseCopy(&hp, &copy);
    EXPECT_EQ(copy.m_DoFArray[5], 0.9f);
    EXPECT_EQ(copy.m_Grab, 3.0f);
}
} // namespace
