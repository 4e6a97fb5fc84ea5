#include "Runtime/talvine/human/human.h"

namespace talvine
{
namespace human
{
namespace human_detail
{
const char* const kBoneNames[kLastBone] = {"Hips", "LeftUpperLeg", "RightUpperLeg", "LeftLowerLeg", "RightLowerLeg",
    "LeftFoot", "RightFoot", "Spine", "Chest", "Neck", "Head", "LeftShoulder", "RightShoulder", "LeftUpperArm",
    "RightUpperArm", "LeftLowerArm", "RightLowerArm", "LeftHand", "RightHand", "LeftToes", "RightToes", "LeftEye",
    "RightEye", "Jaw"};

// Stored name IDs depend on these texts: keep them verbatim.
const char* const kMuscleNames[kLastDoF] = {"Spine Front-Back", "Spine Left-Right", "Spine Twist Left-Right",
    "Chest Front-Back", "Chest Left-Right", "Chest Twist Left-Right", "Neck Nod Down-Up", "Neck Tilt Left-Right",
    "Neck Turn Left-Right", "Head Nod Down-Up", "Head Tilt Left-Right", "Head Turn Left-Right", "Left Eye Down-Up",
    "Left Eye In-Out", "Right Eye Down-Up", "Right Eye In-Out", "Jaw Close", "Jaw Left-Right",
    "Left Upper Leg Front-Back", "Left Upper Leg In-Out", "Left Upper Leg Twist In-Out", "Left Lower Leg Stretch",
    "Left Lower Leg Twist In-Out", "Left Foot Up-Down", "Left Foot Twist In-Out", "Left Toes Up-Down",
    "Right Upper Leg Front-Back", "Right Upper Leg In-Out", "Right Upper Leg Twist In-Out",
    "Right Lower Leg Stretch", "Right Lower Leg Twist In-Out", "Right Foot Up-Down", "Right Foot Twist In-Out",
    "Right Toes Up-Down", "Left Shoulder Down-Up", "Left Shoulder Front-Back", "Left Arm Down-Up",
    "Left Arm Front-Back", "Left Arm Twist In-Out", "Left Forearm Stretch", "Left Forearm Twist In-Out",
    "Left Hand Down-Up", "Left Hand In-Out", "Right Shoulder Down-Up", "Right Shoulder Front-Back",
    "Right Arm Down-Up", "Right Arm Front-Back", "Right Arm Twist In-Out", "Right Forearm Stretch",
    "Right Forearm Twist In-Out", "Right Hand Down-Up", "Right Hand In-Out"};

const float kBoneDefaultMass[kLastBone] = {12.0f, 10.0f, 10.0f, 4.0f, 4.0f, 0.8f, 0.8f, 2.5f, 24.0f, 1.0f, 4.0f,
    0.5f, 0.5f, 2.0f, 2.0f, 1.5f, 1.5f, 0.5f, 0.5f, 0.2f, 0.2f, 0.0f, 0.0f, 0.0f};

// Muscle of the x, y and z lanes of each bone.
const int32_t kBoneMuscles[kLastBone][3] = {
    {-1, -1, -1}, {20, 19, 18}, {28, 27, 26}, {22, -1, 21}, {30, -1, 29}, {-1, 24, 23}, {-1, 32, 31},
    {2, 1, 0}, {5, 4, 3}, {8, 7, 6}, {11, 10, 9}, {-1, 35, 34}, {-1, 44, 43}, {38, 37, 36}, {47, 46, 45},
    {40, -1, 39}, {49, -1, 48}, {-1, 42, 41}, {-1, 51, 50}, {-1, -1, 25}, {-1, -1, 33}, {-1, 13, 12},
    {-1, 15, 14}, {-1, 17, 16}};
} // namespace human_detail

float BoneDefaultMass(uint32_t bone)
{
    return bone < kLastBone ? human_detail::kBoneDefaultMass[bone] : 0.0f;
}

int32_t BoneMuscleIndex(uint32_t bone, uint32_t lane)
{
    return bone < kLastBone && lane < 3 ? human_detail::kBoneMuscles[bone][lane] : -1;
}

Human::Human()
    : m_HandlesCount(0), m_ColliderCount(0), m_Scale(1.0f), m_ArmTwist(0.5f), m_ForeArmTwist(0.5f),
      m_UpperLegTwist(0.5f), m_LegTwist(0.5f), m_ArmStretch(0.05f), m_LegStretch(0.05f), m_FeetSpacing(0.0f),
      m_HasLeftHand(false), m_HasRightHand(false)
{
    float sum = 0.0f;
    for (int32_t i = 0; i < kLastBone; ++i)
        sum += human_detail::kBoneDefaultMass[i];
    for (int32_t i = 0; i < kLastBone; ++i)
    {
        m_HumanBoneIndex[i] = -1;
        m_HumanBoneMass[i] = human_detail::kBoneDefaultMass[i] / sum;
        m_ColliderIndex[i] = -1;
    }
}

HumanPose::HumanPose() : m_LookAtPosition(0.0f, 0.0f, 0.0f, 0.0f), m_LookAtWeight(0.0f, 0.0f, 0.0f, 0.0f)
{
    for (int32_t i = 0; i < kLastDoF; ++i)
        m_DoFArray[i] = 0.0f;
}

const char* BoneName(uint32_t index)
{
    return human_detail::kBoneNames[index];
}

const char* MuscleName(uint32_t index)
{
    return human_detail::kMuscleNames[index];
}
} // namespace human
} // namespace talvine
