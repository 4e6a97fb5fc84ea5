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
