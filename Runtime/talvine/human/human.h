#pragma once

#include <cstdint>

#include "Runtime/talvine/bitset.h"
#include "Runtime/talvine/human/hand.h"
#include "Runtime/talvine/math.h"
#include "Runtime/talvine/memory.h"
#include "Runtime/talvine/skeleton/skeleton.h"

namespace math
{
// A body collider, carried along with the human; the reader of the stored form fills its shape and limits.
struct Collider
{
    xform m_X;
    uint32_t m_Type;
    uint32_t m_XMotionType;
    uint32_t m_YMotionType;
    uint32_t m_ZMotionType;
    float m_MinLimitX;
    float m_MaxLimitX;
    float m_MaxLimitY;
    float m_MaxLimitZ;

    // The rest is zeroed so that a copied default collider holds no indeterminate bytes.
    Collider()
        : m_Type(1), m_XMotionType(0), m_YMotionType(0), m_ZMotionType(0), m_MinLimitX(0.0f), m_MaxLimitX(0.0f),
          m_MaxLimitY(0.0f), m_MaxLimitZ(0.0f)
    {
    }
};
} // namespace math

namespace talvine
{
namespace human
{
enum Bones
{
    kHips = 0,
    kLeftUpperLeg,
    kRightUpperLeg,
    kLeftLowerLeg,
    kRightLowerLeg,
    kLeftFoot,
    kRightFoot,
    kSpine,
    kChest,
    kNeck,
    kHead,
    kLeftShoulder,
    kRightShoulder,
    kLeftUpperArm,
    kRightUpperArm,
    kLeftLowerArm,
    kRightLowerArm,
    kLeftHand,
    kRightHand,
    kLeftToes,
    kRightToes,
    kLeftEye,
    kRightEye,
    kJaw,
    kLastBone
};

// Muscle groups: first muscle of each, in muscle order; the right-side groups mirror the left-side ones.
enum MuscleGroups
{
    kBodyDoFStart = 0,
    kSpineDoFStart = 0,
    kChestDoFStart = 3,
    kNeckDoFStart = 6,
    kHeadDoFStart = 9,
    kEyesDoFStart = 12,
    kJawDoFStart = 16,
    kLeftLegDoFStart = 18,
    kRightLegDoFStart = 26,
    kLeftArmDoFStart = 34,
    kRightArmDoFStart = 43,
    kLastDoF = 52
};

enum Goals
{
    kLeftFootGoal = 0,
    kRightFootGoal,
    kLeftHandGoal,
    kRightHandGoal,
    kLastGoal
};

// Bits of the human mask.
enum HumanPoseMaskBits
{
    kMaskRootIndex = 0,
    kMaskDoFStartIndex = 1,
    kMaskGoalStartIndex = kMaskDoFStartIndex + int(kLastDoF), // 53
    kMaskLeftHand = kMaskGoalStartIndex + int(kLastGoal),   // 57
    kMaskRightHand = kMaskLeftHand + 1,                  // 58
    kLastMaskIndex = kMaskRightHand + 1                  // 59
};

typedef bitset<kLastMaskIndex> HumanPoseMask;

// Bone table: default mass (before normalisation) and the muscle driving each degree-of-freedom lane, -1 for none.
float BoneDefaultMass(uint32_t bone);
int32_t BoneMuscleIndex(uint32_t bone, uint32_t lane);

struct Handle
{
    math::xform m_X;
    uint32_t m_ParentHumanIndex;
    uint32_t m_ID;

    Handle() : m_ParentHumanIndex(0xFFFFFFFFu), m_ID(0xFFFFFFFFu) {}
};

struct Human
{
    math::xform m_RootX;
    OffsetPtr<skeleton::Skeleton> m_Skeleton;
    OffsetPtr<skeleton::SkeletonPose> m_SkeletonPose;
    OffsetPtr<hand::Hand> m_LeftHand;
    OffsetPtr<hand::Hand> m_RightHand;
    uint32_t m_HandlesCount;
    OffsetPtr<Handle> m_Handles;
    uint32_t m_ColliderCount;
    OffsetPtr<math::Collider> m_ColliderArray;
    int32_t m_HumanBoneIndex[kLastBone];
    float m_HumanBoneMass[kLastBone];
    int32_t m_ColliderIndex[kLastBone];
    float m_Scale;
    float m_ArmTwist;
    float m_ForeArmTwist;
    float m_UpperLegTwist;
    float m_LegTwist;
    float m_ArmStretch;
    float m_LegStretch;
    float m_FeetSpacing;
    bool m_HasLeftHand;
    bool m_HasRightHand;

    Human();
};

struct HumanGoal
{
    math::xform m_X;
    float m_WeightT;
    float m_WeightR;
    math::float4 m_HintT;
    float m_HintWeightT;

    HumanGoal() : m_WeightT(0.0f), m_WeightR(0.0f), m_HintT(0.0f, 0.0f, 0.0f, 0.0f), m_HintWeightT(0.0f) {}
};

struct HumanPose
{
    math::xform m_RootX;
    math::float4 m_LookAtPosition;
    math::float4 m_LookAtWeight;
    HumanGoal m_GoalArray[kLastGoal];
    hand::HandPose m_LeftHandPose;
    hand::HandPose m_RightHandPose;
    float m_DoFArray[kLastDoF];

    HumanPose();
};

const char* BoneName(uint32_t index);
const char* MuscleName(uint32_t index);

// Muscles to skeleton: the local rotation of one bone's node from its muscles (nothing for a missing bone).
void Human2SkeletonPose(const Human* human, const HumanPose* humanPose, skeleton::SkeletonPose* pose, int32_t bone);
// Bones 1 to 23 in order, then the hands whose flags are set; the hips are never written.
void Human2SkeletonPose(const Human* human, const HumanPose* humanPose, skeleton::SkeletonPose* pose);
// Folds the muscles of a missing neck, chest or shoulder into the neighbouring bones.
void HumanPoseAdjustForMissingBones(const Human* human, HumanPose* humanPose);
// Measures of a global pose of the human skeleton.
math::float4 HumanComputeBoneMassCenter(const Human* human, const skeleton::SkeletonPose* pose, int32_t bone);
math::float4 HumanComputeOrientation(const Human* human, const skeleton::SkeletonPose* pose);
math::xform HumanComputeRootXform(const Human* human, const skeleton::SkeletonPose* pose);

// The arrays a human's evaluation indexes: hips, legs, feet (with limb axes), spine, head, arms and hands mapped,
// every mapped node (and hand node, when its hand is driven) inside the skeleton, every axes id inside the axes
// array, parents before children. Stored avatars are checked with it before their humans are evaluated.
bool HumanIsValid(const Human* human);

// Pose arithmetic over the root, the goal transforms, the muscles and the finger values. Look-at values, goal
// weights and hints and the hands' extras are never touched. Results may alias an input.
void HumanPoseClear(HumanPose* pose);
void HumanPoseCopy(HumanPose* destination, const HumanPose* source, bool musclesOnly);
void HumanPoseCopy(HumanPose* destination, const HumanPose* source, const HumanPoseMask& mask);
void HumanPoseAdd(HumanPose* result, const HumanPose* a, const HumanPose* b);
void HumanPoseSub(HumanPose* result, const HumanPose* a, const HumanPose* b);
void HumanPoseWeight(HumanPose* result, const HumanPose* source, float weight);
// Mirrors left to right in place; the second argument is the pose itself and is not read.
void HumanPoseMirror(HumanPose* pose, const HumanPose* same);
void HumanPoseBlend(HumanPose* result, const HumanPose* const* poses, const float* weights, uint32_t count);
void HumanPoseAddOverrideLayer(HumanPose* pose, const HumanPose* layer, float weight, const HumanPoseMask& mask);
void HumanPoseAddAdditiveLayer(HumanPose* pose, const HumanPose* layer, float weight, const HumanPoseMask& mask);

// Puts a pose onto the human: root and goals scaled by the human's size and placed by x, the local skeleton pose
// shaped by the muscles (of base when given) with the hips placed so that the body root lands on out's root.
// `global` is work space and ends holding the shaped pose before the hips were placed. A human that fails
// HumanIsValid, or poses smaller than its skeleton, get the root and goals only.
void RetargetTo(const Human* human, const HumanPose* pose, const HumanPose* base, const math::xform& x, HumanPose* out,
    skeleton::SkeletonPose* local, skeleton::SkeletonPose* global);

// Twist distribution: bone a keeps the fraction t of its twist, its child b takes the rest and keeps its orientation.
// The work pose is scratch (identity at a's parent, rotations from a down to b relative to it).
void HumanFixTwist(const Human* human, skeleton::SkeletonPose* local, skeleton::SkeletonPose* work, int32_t boneA,
    int32_t boneB, const math::float1& t);
// The eight arm and leg pairs, the lower bone of each limb first.
void TwistSolve(const Human* human, skeleton::SkeletonPose* local, skeleton::SkeletonPose* work);
// Moves the end bone's twist (degrees, above the threshold) into the middle bone, up to `passes` times.
void HumanFixEndDoF(const Human* human, skeleton::SkeletonPose* local, skeleton::SkeletonPose* work,
    int32_t middleBone, int32_t endBone, float threshold, int32_t passes);

// Full-body IK and look-at.
struct HumanGoalInfo
{
    int32_t m_GoalBone;
    int32_t m_TopBone;
    int32_t m_MiddleBone;
    int32_t m_EndBone;
};
extern const HumanGoalInfo s_HumanGoalInfo[kLastGoal];

// The turn of a bone at `pivot`, looking from `position` along `axis` of the frame `rotation`, towards `target`,
// its vector part scaled by the weight; the identity when an aim has no length.
math::float4 GetLookAtDeltaQ(const math::float4& pivot, const math::float4& position, const math::float4& rotation,
    const math::float4& axis, const math::float4& target, const math::float1& weight);
// The goal bone of `goal` takes the global rotation r under its parent; its twist moves into the middle bone.
void ReachGoalRotation(const Human* human, const math::float4& r, int32_t goal, skeleton::SkeletonPose* local,
    skeleton::SkeletonPose* global, skeleton::SkeletonPose* work);
math::float4 HumanGetGoalOrientationOffset(int32_t goal);
// The pose's translation of the middle bone of the goal's limb (knee or elbow with a global pose).
math::float4 HumanGetHintPosition(const Human* human, const skeleton::SkeletonPose* pose, int32_t goal);
// Look-at, limb goals with stretch and hints, then goal rotations; `global` must hold the globals of `local`.
void FullBodySolve(const Human* human, const HumanPose* pose, skeleton::SkeletonPose* local,
    skeleton::SkeletonPose* global, skeleton::SkeletonPose* work);

inline bool MaskHasLeftFootGoal(const HumanPoseMask& mask)
{
    return mask.test(size_t(kMaskGoalStartIndex) + size_t(kLeftFootGoal));
}
inline bool MaskHasRightFootGoal(const HumanPoseMask& mask)
{
    return mask.test(size_t(kMaskGoalStartIndex) + size_t(kRightFootGoal));
}
} // namespace human
} // namespace talvine
