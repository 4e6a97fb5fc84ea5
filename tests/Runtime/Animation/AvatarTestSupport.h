/*
 * Builds one humanoid avatar constant in which many fields hold distinctive values, and compares
 * two such constants down to single float lanes. BuildHumanoidAvatar allocates the parts from the
 * avatar's own allocator, ties them together and hands the result to the avatar.
 * ExpectAvatarConstantEqual is the entry to the comparison and passes skeletons, poses, arrays and
 * the human part on to the smaller helpers. Test fixtures call InitializeAvatarTestClasses from
 * SetUpTestSuite, before they create objects. An ASSERT_ that fails inside a helper ends only that
 * helper, so its caller carries on with the next field.
 */
#pragma once

// The avatar tests' fixtures: a component that records kDidModifyAvatar, the synthetic humanoid as an avatar, and a
// field-by-field comparison of two avatar constants.
#include <gtest/gtest.h>

#include <string>

#include "Runtime/Animation/Avatar.h"
#include "Runtime/BaseClasses/GameObjectTestSupport.h"
#include "Runtime/Utilities/TextUtilities.h"
#include "Runtime/talvine/animation/avatarconstant.h"
#include "Runtime/talvine/human/human.h"
#include "Runtime/talvine/skeleton/skeleton.h"
#include "Runtime/talvine/TalvineHumanoid.h"

enum
{
    kAvatarUserProbeClassID = 290 // Component -> records kDidModifyAvatar and whether its link was still there
};

class AvatarUserProbe : public Korva::Component
{
    REGISTER_DERIVED_CLASS_WITH_ID(AvatarUserProbe, Korva::Component, kAvatarUserProbeClassID)
public:
    AvatarUserProbe(MemLabelId label, ObjectCreationMode mode) : Korva::Component(label, mode), m_Node(this) {}
    static void InitializeClass();

    UserListNode m_Node;
    int m_Messages = 0;
    int m_MessagesWhileLinked = 0;
};

// The engine's classes, the fixture classes, the probe and the human trait names, once per process.
void InitializeAvatarTestClasses();

namespace avatar_test
{
namespace skeleton = talvine::skeleton;
namespace human = talvine::human;
using talvine::animation::AvatarConstant;

// ID of the one avatar node that the human skeleton doesn't have, which gives the index maps
// between the two skeletons a node without a partner.
const uint32_t kAvatarTestExtraNodeID = 0xABCD1234u;

// The synthetic humanoid in `avatar`'s allocator: the avatar skeleton is the human's (with its axes) plus one extra
// node under the root, a default pose that differs from the rest pose, two handles, two colliders, a root-motion
// bone on the hips with a two-node chain, changed human settings, and m_TOS entries for every node.
inline AvatarConstant* BuildHumanoidAvatar(Avatar& avatar)
{
    // The parts have to live as long as the avatar that will point to them, so all of them come
    // from its allocator and nothing is freed here.
    talvine::memory::ChainedAllocator& alloc = avatar.GetAllocator();
    talvine_test::TestHumanoidOptions options;
    human::Human* h = talvine_test::CreateTestHumanoid(options, alloc);
    const skeleton::Skeleton* hs = h->m_Skeleton.Get();
    skeleton::Skeleton* sk = skeleton::CreateSkeleton(int32_t(hs->m_Count) + 1, int32_t(hs->m_AxesCount), alloc);
    // Nodes keep their indices, so human node i is also avatar node i. The code below and the
    // tests of the reverse index map rely on this.
    for (uint32_t n = 0; n < hs->m_Count; ++n)
    {
        sk->m_Node[n] = hs->m_Node[n];
        sk->m_ID[n] = hs->m_ID[n];
    }
    for (uint32_t a = 0; a < hs->m_AxesCount; ++a)
        sk->m_AxesArray[a] = hs->m_AxesArray[a];
    // The old count is the index of the added last node. With parent 0 it keeps the rule that a
    // parent comes before its children, without which the avatar would be refused when read.
    const uint32_t extra = hs->m_Count;
    sk->m_Node[extra].m_ParentId = 0;
    sk->m_ID[extra] = kAvatarTestExtraNodeID;
    skeleton::SkeletonPose* rest = skeleton::CreateSkeletonPose(sk, alloc);
    skeleton::SkeletonPose* defaultPose = skeleton::CreateSkeletonPose(sk, alloc);
    for (uint32_t n = 0; n < hs->m_Count; ++n)
        rest->m_X[n] = h->m_SkeletonPose->m_X[n];
    // The human pose has no entry for the extra node, so its position is set by hand.
    rest->m_X[extra].t = math::float4(0.0f, 0.0f, 3.0f, 0.0f);
    // The bound includes the extra node, unlike the loop above, which stops at the human
    // skeleton's count.
    for (uint32_t n = 0; n <= extra; ++n)
    {
        defaultPose->m_X[n] = rest->m_X[n];
        // The y scale depends on the node, 1.05 for node 5 and 1.1 for node 10, so a mix-up of
        // nodes or of the two poses shows in the comparison.
        defaultPose->m_X[n].s = math::float4(1.0f, 1.0f + 0.01f * float(n), 1.0f, 1.0f);
    }

    // The two handles differ in parent and ID, and only the first gets a position, so swapped or
    // repeated elements are noticed.
    human::Handle* handles = alloc.ConstructArray<human::Handle>(2);
    handles[0].m_X.t = math::float4(0.1f, 0.2f, 0.3f, 0.0f);
    handles[0].m_ParentHumanIndex = 17;
    handles[0].m_ID = 1001;
    handles[1].m_ParentHumanIndex = 18;
    handles[1].m_ID = 1002;
    h->m_Handles = handles;
    h->m_HandlesCount = 2;
    // Each collider sets fields that the other leaves alone, so a field that is dropped or read in
    // the wrong order can't hide behind equal values.
    math::Collider* colliders = alloc.ConstructArray<math::Collider>(2);
    colliders[0].m_X.t = math::float4(0.0f, 1.0f, 0.0f, 0.0f);
    colliders[0].m_Type = 2;
    colliders[0].m_XMotionType = 1;
    colliders[0].m_MinLimitX = -0.5f;
    colliders[0].m_MaxLimitZ = 0.25f;
    colliders[1].m_YMotionType = 2;
    colliders[1].m_ZMotionType = 3;
    colliders[1].m_MaxLimitX = 0.75f;
    colliders[1].m_MaxLimitY = 0.5f;
    h->m_ColliderArray = colliders;
    h->m_ColliderCount = 2;
    // These values are positions in the collider array above, so they have to stay below its count
    // of 2.
    h->m_ColliderIndex[human::kHead] = 0;
    h->m_ColliderIndex[human::kChest] = 1;
    // Settings equal to the defaults would pass even if they were never stored. The arm twist, for
    // example, is 0.25 here where a default human has 0.5, and the leg stretch 0.08 instead of
    // 0.05.
    h->m_ArmTwist = 0.25f;
    h->m_ForeArmTwist = 0.75f;
    h->m_UpperLegTwist = 0.3f;
    h->m_LegTwist = 0.6f;
    h->m_ArmStretch = 0.07f;
    h->m_LegStretch = 0.08f;
    h->m_FeetSpacing = 0.02f;
    h->m_HasRightHand = false;

    // An index into the human skeleton, used below for the avatar skeleton as well. That works
    // because the avatar's first nodes are the human's in the same order.
    const int32_t hips = h->m_HumanBoneIndex[human::kHips];
    skeleton::Skeleton* chain = skeleton::CreateSkeleton(2, 0, alloc);
    chain->m_Node[1].m_ParentId = 0;
    // The chain nodes carry the IDs of the avatar's root and hips, which ties the short chain to
    // the nodes it stands for.
    chain->m_ID[0] = sk->m_ID[0];
    chain->m_ID[1] = sk->m_ID[hips];
    math::xform boneX;
    boneX.t = math::float4(0.0f, 1.0f, 0.0f, 0.0f);
    AvatarConstant* constant =
        talvine::animation::CreateAvatarConstant(sk, rest, defaultPose, h, chain, hips, boneX, alloc);
    // The pose and the index array of the chain are made here and attached after the constant
    // exists. The height of 0.9 differs from the 1.0 of the root-motion bone, so the two can't be
    // confused.
    skeleton::SkeletonPose* chainPose = skeleton::CreateSkeletonPose(chain, alloc);
    chainPose->m_X[1].t = math::float4(0.0f, 0.9f, 0.0f, 0.0f);
    constant->m_RootMotionSkeletonPose = chainPose;
    int32_t* chainIndex = alloc.ConstructArray<int32_t>(2);
    skeleton::SkeletonBuildIndexArray(chainIndex, chain, sk);
    constant->m_RootMotionSkeletonIndexArray = chainIndex;
    // One index per chain node. A count of 1 for this chain of two nodes is among the malformed
    // cases that a read refuses.
    constant->m_RootMotionSkeletonIndexCount = 2;
    // The 4096 is the avatar size that the round trip test expects to read back.
    avatar.SetAsset(constant, 4096);
    // The table is keyed by node ID, so it gets one entry per node only as long as the IDs differ.
    for (uint32_t n = 0; n <= extra; ++n)
        avatar.GetTOS()[sk->m_ID[n]] = Format("Root/Bone%u", n);
    return constant;
}

inline void ExpectFloat4Equal(const math::float4& a, const math::float4& b, const std::string& what)
{
    // The comparison is exact, with no tolerance, since storing a float and reading it back should
    // not change it. The fourth lane counts too, even for positions.
    for (int lane = 0; lane < 4; ++lane)
        EXPECT_EQ(a[lane], b[lane]) << what << " lane " << lane;
}

inline void ExpectXformEqual(const math::xform& a, const math::xform& b, const std::string& what)
{
    ExpectFloat4Equal(a.t, b.t, what + ".t");
    ExpectFloat4Equal(a.q, b.q, what + ".q");
    ExpectFloat4Equal(a.s, b.s, what + ".s");
}

template<class T>
void ExpectArrayEqual(const T* a, uint32_t countA, const T* b, uint32_t countB, const std::string& what)
{
    // Unequal counts end the helper before the loop, which would otherwise read past the shorter
    // array. Two empty arrays pass without a pointer being followed.
    ASSERT_EQ(countA, countB) << what;
    for (uint32_t i = 0; i < countA; ++i)
        EXPECT_EQ(a[i], b[i]) << what << "[" << i << "]";
}

inline void ExpectSkeletonEqual(const skeleton::Skeleton* a, const skeleton::Skeleton* b, const std::string& what)
{
    // Two null skeletons fail as well: the caller expects a skeleton on both sides, not merely the
    // same state.
    ASSERT_TRUE(a != nullptr && b != nullptr) << what;
    ASSERT_EQ(a->m_Count, b->m_Count) << what;
    for (uint32_t i = 0; i < a->m_Count; ++i)
    {
        EXPECT_EQ(a->m_Node[i].m_ParentId, b->m_Node[i].m_ParentId) << what << " node " << i;
        EXPECT_EQ(a->m_Node[i].m_AxesId, b->m_Node[i].m_AxesId) << what << " node " << i;
        EXPECT_EQ(a->m_ID[i], b->m_ID[i]) << what << " id " << i;
    }
    // Node and ID arrays are covered by m_Count, while the axes have a count of their own that
    // must agree before they are walked.
    ASSERT_EQ(a->m_AxesCount, b->m_AxesCount) << what;
    for (uint32_t i = 0; i < a->m_AxesCount; ++i)
    {
        const math::Axes& x = a->m_AxesArray[i];
        const math::Axes& y = b->m_AxesArray[i];
        const std::string axes = what + " axes " + std::to_string(i);
        ExpectFloat4Equal(x.m_PreQ, y.m_PreQ, axes);
        ExpectFloat4Equal(x.m_PostQ, y.m_PostQ, axes);
        ExpectFloat4Equal(x.m_Sgn, y.m_Sgn, axes);
        ExpectFloat4Equal(x.m_Limit.m_Min, y.m_Limit.m_Min, axes);
        ExpectFloat4Equal(x.m_Limit.m_Max, y.m_Limit.m_Max, axes);
        EXPECT_EQ(x.m_Length, y.m_Length) << axes;
        EXPECT_EQ(x.m_Type, y.m_Type) << axes;
    }
}

inline void ExpectPoseEqual(const skeleton::SkeletonPose* a, const skeleton::SkeletonPose* b, const std::string& what)
{
    ASSERT_TRUE(a != nullptr && b != nullptr) << what;
    // A pose has its own count, apart from that of its skeleton, so it is checked before the
    // transforms are read.
    ASSERT_EQ(a->m_Count, b->m_Count) << what;
    for (uint32_t i = 0; i < a->m_Count; ++i)
        ExpectXformEqual(a->m_X[i], b->m_X[i], what + " " + std::to_string(i));
}

inline void ExpectHumanEqual(const human::Human* a, const human::Human* b)
{
    ASSERT_TRUE(a != nullptr && b != nullptr);
    ExpectXformEqual(a->m_RootX, b->m_RootX, "m_RootX");
    ExpectSkeletonEqual(a->m_Skeleton.Get(), b->m_Skeleton.Get(), "human skeleton");
    ExpectPoseEqual(a->m_SkeletonPose.Get(), b->m_SkeletonPose.Get(), "human pose");
    // Both hands are read without a null check, so a human needs both hand objects here, even one
    // whose m_HasRightHand is false.
    ExpectArrayEqual(a->m_LeftHand->m_HandBoneIndex, 15, b->m_LeftHand->m_HandBoneIndex, 15, "left hand");
    ExpectArrayEqual(a->m_RightHand->m_HandBoneIndex, 15, b->m_RightHand->m_HandBoneIndex, 15, "right hand");
    ASSERT_EQ(a->m_HandlesCount, b->m_HandlesCount);
    for (uint32_t i = 0; i < a->m_HandlesCount; ++i)
    {
        ExpectXformEqual(a->m_Handles[i].m_X, b->m_Handles[i].m_X, "handle");
        EXPECT_EQ(a->m_Handles[i].m_ParentHumanIndex, b->m_Handles[i].m_ParentHumanIndex);
        EXPECT_EQ(a->m_Handles[i].m_ID, b->m_Handles[i].m_ID);
    }
    // The count is checked first, and then the colliders are compared in order, so the same
    // colliders in another order would fail.
    ASSERT_EQ(a->m_ColliderCount, b->m_ColliderCount);
    for (uint32_t i = 0; i < a->m_ColliderCount; ++i)
    {
        const math::Collider& x = a->m_ColliderArray[i];
        const math::Collider& y = b->m_ColliderArray[i];
        ExpectXformEqual(x.m_X, y.m_X, "collider");
        EXPECT_EQ(x.m_Type, y.m_Type);
        EXPECT_EQ(x.m_XMotionType, y.m_XMotionType);
        EXPECT_EQ(x.m_YMotionType, y.m_YMotionType);
        EXPECT_EQ(x.m_ZMotionType, y.m_ZMotionType);
        EXPECT_EQ(x.m_MinLimitX, y.m_MinLimitX);
        EXPECT_EQ(x.m_MaxLimitX, y.m_MaxLimitX);
        EXPECT_EQ(x.m_MaxLimitY, y.m_MaxLimitY);
        EXPECT_EQ(x.m_MaxLimitZ, y.m_MaxLimitZ);
    }
    // These arrays have a fixed length of 24, one entry per human bone, so no stored count takes
    // part.
    ExpectArrayEqual(a->m_HumanBoneIndex, 24, b->m_HumanBoneIndex, 24, "m_HumanBoneIndex");
    ExpectArrayEqual(a->m_HumanBoneMass, 24, b->m_HumanBoneMass, 24, "m_HumanBoneMass");
    ExpectArrayEqual(a->m_ColliderIndex, 24, b->m_ColliderIndex, 24, "m_ColliderIndex");
    EXPECT_EQ(a->m_Scale, b->m_Scale);
    EXPECT_EQ(a->m_ArmTwist, b->m_ArmTwist);
    EXPECT_EQ(a->m_ForeArmTwist, b->m_ForeArmTwist);
    EXPECT_EQ(a->m_UpperLegTwist, b->m_UpperLegTwist);
    EXPECT_EQ(a->m_LegTwist, b->m_LegTwist);
    EXPECT_EQ(a->m_ArmStretch, b->m_ArmStretch);
    EXPECT_EQ(a->m_LegStretch, b->m_LegStretch);
    EXPECT_EQ(a->m_FeetSpacing, b->m_FeetSpacing);
    EXPECT_EQ(a->m_HasLeftHand, b->m_HasLeftHand);
    EXPECT_EQ(a->m_HasRightHand, b->m_HasRightHand);
}

inline void ExpectAvatarConstantEqual(const AvatarConstant& a, const AvatarConstant& b)
{
    // Get gives the address of each part, and the helpers compare what lies there. The two
    // constants were built in different allocators, so the addresses themselves say nothing.
    ExpectSkeletonEqual(a.m_AvatarSkeleton.Get(), b.m_AvatarSkeleton.Get(), "avatar skeleton");
    ExpectPoseEqual(a.m_AvatarSkeletonPose.Get(), b.m_AvatarSkeletonPose.Get(), "avatar pose");
    ExpectPoseEqual(a.m_DefaultPose.Get(), b.m_DefaultPose.Get(), "default pose");
    ExpectArrayEqual(a.m_SkeletonNameIDArray.Get(), a.m_SkeletonNameIDCount, b.m_SkeletonNameIDArray.Get(),
                     b.m_SkeletonNameIDCount, "name IDs");
    ExpectHumanEqual(a.m_Human.Get(), b.m_Human.Get());
    ExpectArrayEqual(a.m_HumanSkeletonIndexArray.Get(), a.m_HumanSkeletonIndexCount, b.m_HumanSkeletonIndexArray.Get(),
                     b.m_HumanSkeletonIndexCount, "human index");
    ExpectArrayEqual(a.m_HumanSkeletonReverseIndexArray.Get(), a.m_HumanSkeletonReverseIndexCount,
                     b.m_HumanSkeletonReverseIndexArray.Get(), b.m_HumanSkeletonReverseIndexCount, "reverse index");
    // Plain value compared on its own: -1 stands for no root-motion bone and needs no special
    // case.
    EXPECT_EQ(a.m_RootMotionBoneIndex, b.m_RootMotionBoneIndex);
    ExpectXformEqual(a.m_RootMotionBoneX, b.m_RootMotionBoneX, "m_RootMotionBoneX");
    ExpectSkeletonEqual(a.m_RootMotionSkeleton.Get(), b.m_RootMotionSkeleton.Get(), "root-motion skeleton");
    ExpectPoseEqual(a.m_RootMotionSkeletonPose.Get(), b.m_RootMotionSkeletonPose.Get(), "root-motion pose");
    ExpectArrayEqual(a.m_RootMotionSkeletonIndexArray.Get(), a.m_RootMotionSkeletonIndexCount,
                     b.m_RootMotionSkeletonIndexArray.Get(), b.m_RootMotionSkeletonIndexCount, "root-motion index");
}
} // namespace avatar_test
