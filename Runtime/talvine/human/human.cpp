/*
 * Converts between a body pose stored as muscle values, a root and limb goals, and the local and
 * global transforms of a concrete skeleton. Fixed tables tie each human bone to its muscles and
 * default mass, and a Human ties the bones to skeleton nodes. The pose functions copy, add,
 * weight, blend, mirror and layer poses without needing a skeleton. RetargetTo joins the two
 * sides: it scales the root and goals, validates the human, writes muscles into a local pose,
 * composes the global pose, and derives the body root from mass centers to place the hips.
 */
#include "Runtime/talvine/human/human.h"

#include "Runtime/talvine/skeleton/skeleton.h"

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

// These are relative weights that add up to 82.5; the Human constructor divides by that sum. The
// eyes and the jaw weigh 0, so they never shift the center of mass.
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
    // A negative bone number turns into a large unsigned one, so it fails the same range test and
    // gives 0.
    return bone < kLastBone ? human_detail::kBoneDefaultMass[bone] : 0.0f;
}

int32_t BoneMuscleIndex(uint32_t bone, uint32_t lane)
{
    // For the left lower leg, lane 0 gives muscle 22 (twist) and lane 2 gives 21 (stretch). Lane 1
    // gives -1, the same answer as for a bone or lane out of range.
    return bone < kLastBone && lane < 3 ? human_detail::kBoneMuscles[bone][lane] : -1;
}

Human::Human()
    : m_HandlesCount(0), m_ColliderCount(0), m_Scale(1.0f), m_ArmTwist(0.5f), m_ForeArmTwist(0.5f),
      m_UpperLegTwist(0.5f), m_LegTwist(0.5f), m_ArmStretch(0.05f), m_LegStretch(0.05f), m_FeetSpacing(0.0f),
      m_HasLeftHand(false), m_HasRightHand(false)
{
    // The sum is needed before any mass is stored, so that the stored masses add up to 1. The
    // hips, for example, get 12 / 82.5, about 0.145.
    float sum = 0.0f;
    for (int32_t i = 0; i < kLastBone; ++i)
        sum += human_detail::kBoneDefaultMass[i];
    for (int32_t i = 0; i < kLastBone; ++i)
    {
        // -1 marks a bone without a skeleton node. The functions below test for a negative index,
        // so a new Human has no bones until they are assigned, and HumanIsValid rejects it.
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

namespace human_detail
{
// The translation of a human bone in a global pose.
inline math::float4 BonePosition(const Human* human, const skeleton::SkeletonPose* pose, int32_t bone)
{
    // The bone must have a node, because -1 would index before the array. The mass center code
    // tests optional bones with BoneExists first, and HumanComputeRootXform skips bones that have
    // no node.
    return pose->m_X[human->m_HumanBoneIndex[bone]].t;
}

inline math::float4 BoneMid(const Human* human, const skeleton::SkeletonPose* pose, int32_t a, int32_t e)
{
    return (BonePosition(human, pose, a) + BonePosition(human, pose, e)) * 0.5f;
}

inline bool BoneExists(const Human* human, int32_t bone)
{
    return human->m_HumanBoneIndex[bone] >= 0;
}

// Checks a node before its data is used as an index. The node must lie in the skeleton, and its
// axes entry must be either -1, meaning none, or a valid place in the axes array; other negative
// values are refused.
inline bool NodeInside(const skeleton::Skeleton* skeleton, int32_t node)
{
    if (node < 0 || uint32_t(node) >= skeleton->m_Count)
        return false;
    const int32_t axesId = skeleton->m_Node[node].m_AxesId;
    return axesId == -1 || (axesId >= 0 && uint32_t(axesId) < skeleton->m_AxesCount);
}

// A hand may lack finger bones, so negative entries pass, but each assigned one must be a usable
// node. A null hand fails, which matters when the human claims to have that hand.
bool HandNodesInside(const hand::Hand* hand, const skeleton::Skeleton* skeleton)
{
    if (hand == nullptr)
        return false;
    for (int32_t i = 0; i < hand::kHandBoneCount; ++i)
        if (hand->m_HandBoneIndex[i] >= 0 && !NodeInside(skeleton, hand->m_HandBoneIndex[i]))
            return false;
    return true;
}

// Moves a run of muscles onto another run and clears the source. Clearing makes a second call
// harmless, as it then adds only zeros. The two runs must not overlap, or values just added would
// be cleared or moved again.
inline void AddMusclesInto(HumanPose* pose, int32_t to, int32_t from, int32_t count)
{
    for (int32_t i = 0; i < count; ++i)
    {
        pose->m_DoFArray[to + i] += pose->m_DoFArray[from + i];
        pose->m_DoFArray[from + i] = 0.0f;
    }
}

// Passes part of the shoulder motion on to the arm, then clears the shoulder so that repeating the
// call adds nothing. Down-up and front-back have different factors: a shoulder value of 0.4 adds
// 0.06 to the arm's down-up or 0.1125 to its front-back.
inline void FoldShoulder(HumanPose* pose, int32_t shoulder, int32_t arm)
{
    pose->m_DoFArray[arm] += 0.15f * pose->m_DoFArray[shoulder];
    pose->m_DoFArray[arm + 1] += 0.28125f * pose->m_DoFArray[shoulder + 1];
    pose->m_DoFArray[shoulder] = 0.0f;
    pose->m_DoFArray[shoulder + 1] = 0.0f;
}

inline math::xform UnitScale(const math::float4& t, const math::float4& q)
{
    return math::xform(t, q, math::float4(1.0f, 1.0f, 1.0f, 1.0f));
}

inline math::xform SubXform(const math::xform& a, const math::xform& b)
{
    const math::xform r = math::xformInvMulNS(a, b);
    return UnitScale(r.t, r.q);
}

// Scales the translation by the weight and weights the rotation. The result has scale one whatever
// the scale of the source.
inline math::xform WeightXform(const math::xform& x, float w)
{
    return UnitScale(x.t * w, math::qweight(x.q, w));
}

// From weight 1 upward the layer is returned as it is, which avoids rounding and keeps larger
// weights from going past the layer. Below that, translation and scale are interpolated linearly
// and the rotation through nlerp.
inline math::xform OverrideXform(const math::xform& pose, const math::xform& layer, float w)
{
    if (w >= 1.0f)
        return layer;
    return math::xform(pose.t + w * (layer.t - pose.t), math::nlerp(pose.q, layer.q, w), pose.s + w * (layer.s - pose.s));
}

// The layer is an offset in the pose's own space, so its translation is scaled and rotated by the
// pose before it is added. The layer's scale is ignored and the pose keeps its own.
inline math::xform AdditiveXform(const math::xform& pose, const math::xform& layer, float w)
{
    return math::xform(pose.t + math::rotate(pose.q, pose.s * (layer.t * w)),
        math::normalize(math::qmul(pose.q, math::qweight(layer.q, w))), pose.s);
}

// With pose 0.2, layer 0.6 and weight 0.25 the result is 0.15 + 0.15 = 0.3. Weights above 1 act
// like 1.
inline float OverrideValue(float pose, float layer, float w)
{
    return w >= 1.0f ? layer : w * layer + (1.0f - w) * pose;
}

// Reflects across the plane x = 0. The translation flips its x; the rotation keeps x and w and
// flips y and z, since a reflection reverses turns about the axes that lie in the mirror plane.
inline math::xform MirrorXform(const math::xform& x)
{
    return math::xform(x.t * math::float4(-1.0f, 1.0f, 1.0f, 1.0f), x.q * math::float4(1.0f, -1.0f, -1.0f, 1.0f), x.s);
}

template<class T>
inline void SwapValues(T& a, T& b)
{
    const T c = a;
    a = b;
    b = c;
}

// k scales the translation only.
inline math::xform ScaledIn(const math::xform& x, const math::xform& v, float k)
{
    return math::xformMul(x, math::xform(v.t * k, v.q, v.s));
}
} // namespace human_detail

void Human2SkeletonPose(const Human* human, const HumanPose* humanPose, skeleton::SkeletonPose* pose, int32_t bone)
{
    const int32_t node = human->m_HumanBoneIndex[bone];
    if (node < 0)
        return;
    // Lanes without a muscle stay at 0, so a knee, for example, gets twist in x and stretch in z
    // but nothing in y.
    math::float4 dof(0.0f, 0.0f, 0.0f, 0.0f);
    for (int32_t lane = 0; lane < 3; ++lane)
    {
        const int32_t muscle = human_detail::kBoneMuscles[bone][lane];
        if (muscle >= 0)
            dof[lane] = humanPose->m_DoFArray[muscle];
    }
    skeleton::SkeletonSetDoF(human->m_Skeleton.Get(), pose, dof, node);
}

void Human2SkeletonPose(const Human* human, const HumanPose* humanPose, skeleton::SkeletonPose* pose)
{
    // The hips, bone 0, have no muscles in the table. Skipping them also protects the hips
    // transform that RetargetTo has already written when it calls this a second time for the base
    // pose.
    for (int32_t bone = 1; bone < kLastBone; ++bone)
        Human2SkeletonPose(human, humanPose, pose, bone);
    // Both the flag and the pointer are needed, because the flag alone does not prove that hand
    // data is there.
    if (human->m_HasLeftHand && !human->m_LeftHand.IsNull())
        hand::Hand2SkeletonPose(human->m_LeftHand.Get(), human->m_Skeleton.Get(), &humanPose->m_LeftHandPose, pose);
    if (human->m_HasRightHand && !human->m_RightHand.IsNull())
        hand::Hand2SkeletonPose(human->m_RightHand.Get(), human->m_Skeleton.Get(), &humanPose->m_RightHandPose, pose);
}

// Hands the motion of optional bones to a neighbor, so that it is not lost when Human2SkeletonPose
// skips them. It changes the pose in place and must run before the muscles are written. Running it
// twice is harmless, since the moved values are cleared.
void HumanPoseAdjustForMissingBones(const Human* human, HumanPose* humanPose)
{
    // Head and neck, like spine and chest, have three muscles in the same order, so they can be
    // added one to one. A neck nod of 0.2 and a head nod of 0.3 become a head nod of 0.5.
    if (!human_detail::BoneExists(human, kNeck))
        human_detail::AddMusclesInto(humanPose, kHeadDoFStart, kNeckDoFStart, 3);
    if (!human_detail::BoneExists(human, kChest))
        human_detail::AddMusclesInto(humanPose, kSpineDoFStart, kChestDoFStart, 3);
    // Shoulder down-up and front-back fold into the arm's down-up and front-back.
    if (!human_detail::BoneExists(human, kLeftShoulder))
        human_detail::FoldShoulder(humanPose, kLeftArmDoFStart, kLeftArmDoFStart + 2);
    if (!human_detail::BoneExists(human, kRightShoulder))
        human_detail::FoldShoulder(humanPose, kRightArmDoFStart, kRightArmDoFStart + 2);
}

// Estimates where the mass of one bone sits, usually halfway to the next joint. It needs a global
// pose, a bone that has a node, and the required bones that HumanIsValid checks, since those are
// read here without a test.
math::float4 HumanComputeBoneMassCenter(const Human* human, const skeleton::SkeletonPose* pose, int32_t bone)
{
    using human_detail::BoneExists;
    using human_detail::BoneMid;
    using human_detail::BonePosition;
    switch (bone)
    {
        case kHips:
            return (BonePosition(human, pose, kLeftUpperLeg) + BonePosition(human, pose, kRightUpperLeg)
                       + BonePosition(human, pose, kSpine))
                * 0.33333334f;
        case kLeftUpperLeg: return BoneMid(human, pose, kLeftUpperLeg, kLeftLowerLeg);
        case kRightUpperLeg: return BoneMid(human, pose, kRightUpperLeg, kRightLowerLeg);
        case kLeftLowerLeg: return BoneMid(human, pose, kLeftLowerLeg, kLeftFoot);
        case kRightLowerLeg: return BoneMid(human, pose, kRightLowerLeg, kRightFoot);
        case kSpine:
            // Without a chest the spine stands for the whole trunk, so the center moves up toward
            // the arms. The weights 0.1 + 0.45 + 0.45 still add up to 1.
            if (BoneExists(human, kChest))
                return BoneMid(human, pose, kSpine, kChest);
            return BonePosition(human, pose, kSpine) * 0.1f
                + (BonePosition(human, pose, kLeftUpperArm) + BonePosition(human, pose, kRightUpperArm)) * 0.45f;
        case kChest:
            // The four-point average needs the neck and both shoulders. If one of them is missing,
            // the upper arms replace all three, which keeps the two sides balanced.
            if (BoneExists(human, kNeck) && BoneExists(human, kLeftShoulder) && BoneExists(human, kRightShoulder))
                return (BonePosition(human, pose, kChest) + BonePosition(human, pose, kNeck)
                           + BonePosition(human, pose, kLeftShoulder) + BonePosition(human, pose, kRightShoulder))
                    * 0.25f;
            return (BonePosition(human, pose, kChest) + BonePosition(human, pose, kLeftUpperArm)
                       + BonePosition(human, pose, kRightUpperArm))
                * 0.33333334f;
        case kNeck: return BoneMid(human, pose, kNeck, kHead);
        case kLeftShoulder: return BoneMid(human, pose, kLeftShoulder, kLeftUpperArm);
        case kRightShoulder: return BoneMid(human, pose, kRightShoulder, kRightUpperArm);
        case kLeftUpperArm: return BoneMid(human, pose, kLeftUpperArm, kLeftLowerArm);
        case kRightUpperArm: return BoneMid(human, pose, kRightUpperArm, kRightLowerArm);
        case kLeftLowerArm: return BoneMid(human, pose, kLeftLowerArm, kLeftHand);
        case kRightLowerArm: return BoneMid(human, pose, kRightLowerArm, kRightHand);
        // Feet, toes, hands, head, eyes and jaw have no further joint to average with, so their
        // own position is used.
        default: return BonePosition(human, pose, bone);
    }
}

math::float4 HumanComputeOrientation(const Human* human, const skeleton::SkeletonPose* pose)
{
    using human_detail::BonePosition;
    // Only the four upper limb joints define the body frame, so bending knees, elbows or the head
    // does not turn it.
    const math::float4 a = BonePosition(human, pose, kLeftUpperLeg);
    const math::float4 b = BonePosition(human, pose, kRightUpperLeg);
    const math::float4 c = BonePosition(human, pose, kRightUpperArm);
    const math::float4 d = BonePosition(human, pose, kLeftUpperArm);
    // Coincident legs and arms give zero vectors, and the identity below.
    const math::float4 u = math::normalizeVector((d + c) * 0.5f - (a + b) * 0.5f);
    // Adding the left-to-right vectors of hips and shoulders lets opposite twists of the two
    // partly cancel.
    const math::float4 r = math::normalizeVector((b - a) + (c - d));
    const math::float4 f = math::cross(r, u);
    // The sideways vector need not be perpendicular to the up vector. Crossing twice keeps up as
    // it is and leaves only the part of sideways that is at right angles to it, so the three axes
    // are orthogonal.
    const math::float4 x = math::cross(u, f);
    const float m00 = x.x, m10 = x.y, m20 = x.z;
    const float m01 = u.x, m11 = u.y, m21 = u.z;
    const float m02 = f.x, m12 = f.y, m22 = f.z;
    math::float4 q;
    // Converts the axes, taken as matrix columns, to a quaternion. The signs select the formula
    // whose leading component is large, so that normalizing never relies on a tiny value. Identity
    // axes take the m11 + m22 branch and give (0, 0, 0, 4), which becomes (0, 0, 0, 1).
    if (m00 < 0.0f)
    {
        if (m11 - m22 >= 0.0f)
            q = math::float4(m01 + m10, 1.0f - m00 + m11 - m22, m12 + m21, m02 - m20);
        else
            q = math::float4(m02 + m20, m12 + m21, 1.0f - m00 - m11 + m22, m10 - m01);
    }
    else
    {
        if (m11 + m22 >= 0.0f)
            q = math::float4(m21 - m12, m02 - m20, m10 - m01, 1.0f + m00 + m11 + m22);
        else
            q = math::float4(1.0f + m00 - m11 - m22, m10 + m01, m02 + m20, m21 - m12);
    }
    q = math::normalize(q);
    // The stored root rotation is taken out on the right, so a pose whose body frame equals
    // m_RootX.q yields the identity.
    return math::normalize(math::qmul(q, math::qconj(human->m_RootX.q)));
}

// Computes the body root: its position is the mass-weighted average of the bone centers and its
// rotation comes from HumanComputeOrientation. The pose must be global, and the human should have
// passed HumanIsValid.
math::xform HumanComputeRootXform(const Human* human, const skeleton::SkeletonPose* pose)
{
    math::float4 sum(0.0f, 0.0f, 0.0f, 0.0f);
    float total = 0.0f;
    for (int32_t bone = 0; bone < kLastBone; ++bone)
    {
        if (human->m_HumanBoneIndex[bone] < 0)
            continue;
        sum += human->m_HumanBoneMass[bone] * HumanComputeBoneMassCenter(human, pose, bone);
        // Only bones with a node count toward the total, so dividing by it spreads a missing
        // bone's share over the others. Without a chest, default masses total about 0.71 instead
        // of 1.
        total += human->m_HumanBoneMass[bone];
    }
    // Stored masses can all be 0: the root then stays at the origin instead of becoming NaN.
    const math::float4 t = total > 0.0f ? sum / math::float4(total) : math::float4(0.0f, 0.0f, 0.0f, 0.0f);
    return math::xform(t, HumanComputeOrientation(human, pose), math::float4(1.0f, 1.0f, 1.0f, 1.0f));
}

// Decides whether the skeleton functions may index with this human's data. The order matters:
// pointers are tested before they are read, and bone indices are checked against the skeleton
// before the feet use them to look up nodes.
bool HumanIsValid(const Human* human)
{
    using human_detail::NodeInside;
    if (human->m_Skeleton.IsNull() || human->m_SkeletonPose.IsNull())
        return false;
    const skeleton::Skeleton* skeleton = human->m_Skeleton.Get();
    // RetargetTo starts from this default pose, so it must cover each skeleton node; extra
    // transforms are accepted.
    if (skeleton->m_Count == 0 || human->m_SkeletonPose->m_Count < skeleton->m_Count)
        return false;
    if ((skeleton->m_Count != 0 && skeleton->m_Node.IsNull()) || (skeleton->m_AxesCount != 0 && skeleton->m_AxesArray.IsNull()))
        return false;
    // Global poses are composed parent before child.
    for (uint32_t i = 1; i < skeleton->m_Count; ++i)
    {
        // Node 0 is the root and is left out of the loop. A parent with a lower index for each
        // later node also rules out cycles.
        const int32_t parent = skeleton->m_Node[i].m_ParentId;
        if (parent < 0 || uint32_t(parent) >= i)
            return false;
    }
    // Chest, neck, shoulders, toes, eyes and jaw are absent from this list because the other
    // functions have a fallback for them or skip them.
    static const int32_t kRequired[] = {kHips, kLeftUpperLeg, kRightUpperLeg, kLeftLowerLeg, kRightLowerLeg, kLeftFoot,
        kRightFoot, kSpine, kHead, kLeftUpperArm, kRightUpperArm, kLeftLowerArm, kRightLowerArm, kLeftHand, kRightHand};
    for (int32_t bone : kRequired)
        if (human->m_HumanBoneIndex[bone] < 0)
            return false;
    for (int32_t bone = 0; bone < kLastBone; ++bone)
        if (human->m_HumanBoneIndex[bone] >= 0 && !NodeInside(skeleton, human->m_HumanBoneIndex[bone]))
            return false;
    // Retargeting moves the foot goals back by the feet's lengths.
    if (skeleton->m_Node[human->m_HumanBoneIndex[kLeftFoot]].m_AxesId < 0
        || skeleton->m_Node[human->m_HumanBoneIndex[kRightFoot]].m_AxesId < 0)
        return false;
    if (human->m_HasLeftHand && !human_detail::HandNodesInside(human->m_LeftHand.Get(), skeleton))
        return false;
    if (human->m_HasRightHand && !human_detail::HandNodesInside(human->m_RightHand.Get(), skeleton))
        return false;
    return true;
}

// Resets root, goals, muscles and fingers. The look-at values and the hands' grab data are not
// touched.
void HumanPoseClear(HumanPose* pose)
{
    pose->m_RootX = math::xform();
    for (int32_t g = 0; g < kLastGoal; ++g)
        pose->m_GoalArray[g].m_X = math::xform();
    for (int32_t i = 0; i < kLastDoF; ++i)
        pose->m_DoFArray[i] = 0.0f;
    for (int32_t i = 0; i < hand::kHandDoFCount; ++i)
    {
        pose->m_LeftHandPose.m_DoFArray[i] = 0.0f;
        pose->m_RightHandPose.m_DoFArray[i] = 0.0f;
    }
}

void HumanPoseCopy(HumanPose* destination, const HumanPose* source, bool musclesOnly)
{
    for (int32_t i = 0; i < kLastDoF; ++i)
        destination->m_DoFArray[i] = source->m_DoFArray[i];
    hand::HandPoseCopy(&source->m_LeftHandPose, &destination->m_LeftHandPose);
    hand::HandPoseCopy(&source->m_RightHandPose, &destination->m_RightHandPose);
    // Body and finger values are already copied here. RetargetTo relies on this early return to
    // take over the base pose's muscles while keeping the root and goals it has computed.
    if (musclesOnly)
        return;
    destination->m_RootX = source->m_RootX;
    for (int32_t g = 0; g < kLastGoal; ++g)
        destination->m_GoalArray[g].m_X = source->m_GoalArray[g].m_X;
}

void HumanPoseCopy(HumanPose* destination, const HumanPose* source, const HumanPoseMask& mask)
{
    // The two words hold 32 + 27 = 59 set bits. With such a mask nothing would be reset below, so
    // the plain copy does the same work without testing bits.
    if (mask.word(0) == 0xFFFFFFFFu && mask.word(1) == 0x07FFFFFFu)
    {
        HumanPoseCopy(destination, source, false);
        return;
    }
    // Parts outside the mask are reset, not kept: muscles and fingers become 0, and goals and root
    // get a default transform. The layer functions differ, as they leave unmasked parts alone.
    for (int32_t i = 0; i < kLastDoF; ++i)
        destination->m_DoFArray[i] = mask.test(size_t(kMaskDoFStartIndex + i)) ? source->m_DoFArray[i] : 0.0f;
    const bool left = mask.test(kMaskLeftHand);
    const bool right = mask.test(kMaskRightHand);
    for (int32_t i = 0; i < hand::kHandDoFCount; ++i)
    {
        destination->m_LeftHandPose.m_DoFArray[i] = left ? source->m_LeftHandPose.m_DoFArray[i] : 0.0f;
        destination->m_RightHandPose.m_DoFArray[i] = right ? source->m_RightHandPose.m_DoFArray[i] : 0.0f;
    }
    for (int32_t g = 0; g < kLastGoal; ++g)
        destination->m_GoalArray[g].m_X
            = mask.test(size_t(kMaskGoalStartIndex + g)) ? source->m_GoalArray[g].m_X : math::xform();
    destination->m_RootX = mask.test(kMaskRootIndex) ? source->m_RootX : math::xform();
}

// Muscles and fingers are added without clamping, while root and goals are composed with a on the
// left, so swapping a and b can change them. The result may be a or b itself, since each slot is
// written only after its inputs are read.
void HumanPoseAdd(HumanPose* result, const HumanPose* a, const HumanPose* b)
{
    for (int32_t g = 0; g < kLastGoal; ++g)
        result->m_GoalArray[g].m_X = math::xformMul(a->m_GoalArray[g].m_X, b->m_GoalArray[g].m_X);
    for (int32_t i = 0; i < kLastDoF; ++i)
        result->m_DoFArray[i] = a->m_DoFArray[i] + b->m_DoFArray[i];
    for (int32_t i = 0; i < hand::kHandDoFCount; ++i)
    {
        result->m_LeftHandPose.m_DoFArray[i] = a->m_LeftHandPose.m_DoFArray[i] + b->m_LeftHandPose.m_DoFArray[i];
        result->m_RightHandPose.m_DoFArray[i] = a->m_RightHandPose.m_DoFArray[i] + b->m_RightHandPose.m_DoFArray[i];
    }
    result->m_RootX = math::xformMul(a->m_RootX, b->m_RootX);
}

void HumanPoseSub(HumanPose* result, const HumanPose* a, const HumanPose* b)
{
    for (int32_t g = 0; g < kLastGoal; ++g)
        result->m_GoalArray[g].m_X = human_detail::SubXform(a->m_GoalArray[g].m_X, b->m_GoalArray[g].m_X);
    for (int32_t i = 0; i < kLastDoF; ++i)
        result->m_DoFArray[i] = a->m_DoFArray[i] - b->m_DoFArray[i];
    for (int32_t i = 0; i < hand::kHandDoFCount; ++i)
    {
        result->m_LeftHandPose.m_DoFArray[i] = a->m_LeftHandPose.m_DoFArray[i] - b->m_LeftHandPose.m_DoFArray[i];
        result->m_RightHandPose.m_DoFArray[i] = a->m_RightHandPose.m_DoFArray[i] - b->m_RightHandPose.m_DoFArray[i];
    }
    result->m_RootX = human_detail::SubXform(a->m_RootX, b->m_RootX);
}

// Scales a pose, for instance before it is added to another. Weight 0 gives zero muscles and zero
// translations, and the result may be the source itself.
void HumanPoseWeight(HumanPose* result, const HumanPose* source, float weight)
{
    for (int32_t g = 0; g < kLastGoal; ++g)
        result->m_GoalArray[g].m_X = human_detail::WeightXform(source->m_GoalArray[g].m_X, weight);
    result->m_RootX = human_detail::WeightXform(source->m_RootX, weight);
    for (int32_t i = 0; i < kLastDoF; ++i)
        result->m_DoFArray[i] = weight * source->m_DoFArray[i];
    for (int32_t i = 0; i < hand::kHandDoFCount; ++i)
    {
        result->m_LeftHandPose.m_DoFArray[i] = weight * source->m_LeftHandPose.m_DoFArray[i];
        result->m_RightHandPose.m_DoFArray[i] = weight * source->m_RightHandPose.m_DoFArray[i];
    }
}

// Builds a weighted sum of poses. The result must not be one of the inputs, because it is cleared
// before they are read. Muscles and translations are not divided by the total weight, so a total
// below 1 pulls them toward 0 and one above 1 overshoots.
void HumanPoseBlend(HumanPose* result, const HumanPose* const* poses, const float* weights, uint32_t count)
{
    const math::float4 zero(0.0f, 0.0f, 0.0f, 0.0f);
    const math::float4 one(1.0f, 1.0f, 1.0f, 1.0f);
    for (int32_t i = 0; i < kLastDoF; ++i)
        result->m_DoFArray[i] = 0.0f;
    for (int32_t i = 0; i < hand::kHandDoFCount; ++i)
    {
        result->m_LeftHandPose.m_DoFArray[i] = 0.0f;
        result->m_RightHandPose.m_DoFArray[i] = 0.0f;
    }
    // The rotations start as all-zero quaternions rather than identities because they serve as
    // running sums here; they become rotations only when normalized at the end.
    for (int32_t g = 0; g < kLastGoal; ++g)
        result->m_GoalArray[g].m_X = math::xform(zero, zero, one);
    result->m_RootX = math::xform(zero, zero, one);

    float total = 0.0f;
    for (uint32_t k = 0; k < count; ++k)
    {
        const HumanPose* pose = poses[k];
        const float w = weights[k];
        for (int32_t i = 0; i < kLastDoF; ++i)
            result->m_DoFArray[i] += w * pose->m_DoFArray[i];
        for (int32_t i = 0; i < hand::kHandDoFCount; ++i)
        {
            result->m_LeftHandPose.m_DoFArray[i] += w * pose->m_LeftHandPose.m_DoFArray[i];
            result->m_RightHandPose.m_DoFArray[i] += w * pose->m_RightHandPose.m_DoFArray[i];
        }
        // The extra pass at g == kLastGoal handles the root, so goals and root share the same
        // accumulation.
        for (int32_t g = 0; g <= kLastGoal; ++g)
        {
            math::xform& r = g < kLastGoal ? result->m_GoalArray[g].m_X : result->m_RootX;
            const math::xform& p = g < kLastGoal ? pose->m_GoalArray[g].m_X : pose->m_RootX;
            r.t += w * p.t;
            // The sign follows the pose's own rotation against the running sum.
            const math::float4 wq = w * p.q;
            // q and -q are the same rotation, so adding them with opposite signs would cancel what
            // should add up. Flipping the new term keeps it on the side of the sum.
            r.q += math::signbit(math::dot(r.q, p.q)) ? -wq : wq;
        }
        total += w;
    }
    // Weight that the poses leave unused goes to the identity rotation, clamped to 0 through 1.
    // Weights 0.5 and 0.25 leave a fill of 0.25; with no poses at all the fill is 1 and the
    // rotations are the identity.
    const float fill = 1.0f - total < 0.0f ? 0.0f : (1.0f - total > 1.0f ? 1.0f : 1.0f - total);
    const math::float4 fillQ(0.0f, 0.0f, 0.0f, fill);
    // Rotations that cancel leave a zero sum: normalize gives the identity.
    for (int32_t g = 0; g < kLastGoal; ++g)
        result->m_GoalArray[g].m_X.q = math::normalize(result->m_GoalArray[g].m_X.q + fillQ);
    result->m_RootX.q = math::normalize(result->m_RootX.q + fillQ);
}

// Turns the pose into its left-right mirror image in place. Central muscles change sign, limbs and
// fingers trade sides, and goals and root are reflected. For unit rotations, mirroring twice gives
// the starting pose back, apart from rounding.
void HumanPoseMirror(HumanPose* pose, const HumanPose* same)
{
    (void)same;
    // Each sign matches a muscle by position: front-back, nod, down-up and close keep theirs,
    // while sideways and twist values flip. A spine left-right of 0.3 becomes -0.3. The eyes are
    // changed in place and not swapped.
    static const float kBodySigns[6] = {1.0f, -1.0f, -1.0f, 1.0f, -1.0f, -1.0f};
    static const float kHeadSigns[12] = {1.0f, -1.0f, -1.0f, 1.0f, -1.0f, -1.0f, 1.0f, -1.0f, 1.0f, -1.0f, 1.0f, -1.0f};
    for (int32_t i = 0; i < 6; ++i)
        pose->m_DoFArray[kBodyDoFStart + i] *= kBodySigns[i];
    for (int32_t i = 0; i < 12; ++i)
        pose->m_DoFArray[kNeckDoFStart + i] *= kHeadSigns[i];
    // Limb values are swapped without a sign change because they are measured relative to their
    // own side, such as in-out, and mean the same on the other limb.
    for (int32_t i = 0; i < kRightArmDoFStart - kLeftArmDoFStart; ++i)
        human_detail::SwapValues(pose->m_DoFArray[kLeftArmDoFStart + i], pose->m_DoFArray[kRightArmDoFStart + i]);
    for (int32_t i = 0; i < kRightLegDoFStart - kLeftLegDoFStart; ++i)
        human_detail::SwapValues(pose->m_DoFArray[kLeftLegDoFStart + i], pose->m_DoFArray[kRightLegDoFStart + i]);

    human_detail::SwapValues(pose->m_GoalArray[kLeftFootGoal].m_X, pose->m_GoalArray[kRightFootGoal].m_X);
    human_detail::SwapValues(pose->m_GoalArray[kLeftHandGoal].m_X, pose->m_GoalArray[kRightHandGoal].m_X);
    // A half turn has w = cos(90 degrees) = 0, leaving just the axis.
    const math::float4 halfTurnY(0.0f, 1.0f, 0.0f, 0.0f);
    const math::float4 halfTurnZ(0.0f, 0.0f, 1.0f, 0.0f);
    for (int32_t g = 0; g < kLastGoal; ++g)
    {
        math::xform& x = pose->m_GoalArray[g].m_X;
        x = human_detail::MirrorXform(x);
        // The half turn is multiplied on the right, so it acts in the goal's own axes: y for the
        // feet and z for the hands. The test relies on the foot goals coming before the hand
        // goals. The root below gets no such turn.
        x.q = math::normalize(math::qmul(x.q, g < kLeftHandGoal ? halfTurnY : halfTurnZ));
    }
    pose->m_RootX = human_detail::MirrorXform(pose->m_RootX);
    for (int32_t i = 0; i < hand::kHandDoFCount; ++i)
        human_detail::SwapValues(pose->m_LeftHandPose.m_DoFArray[i], pose->m_RightHandPose.m_DoFArray[i]);
}

// Blends a layer over the pose, replacing masked parts in proportion to the weight. Parts outside
// the mask keep their values, and a weight of 0 or less changes nothing.
void HumanPoseAddOverrideLayer(HumanPose* pose, const HumanPose* layer, float weight, const HumanPoseMask& mask)
{
    if (weight <= 0.0f)
        return;
    for (int32_t i = 0; i < kLastDoF; ++i)
        if (mask.test(size_t(kMaskDoFStartIndex + i)))
            pose->m_DoFArray[i] = human_detail::OverrideValue(pose->m_DoFArray[i], layer->m_DoFArray[i], weight);
    if (mask.test(kMaskLeftHand))
        for (int32_t i = 0; i < hand::kHandDoFCount; ++i)
            pose->m_LeftHandPose.m_DoFArray[i] = human_detail::OverrideValue(
                pose->m_LeftHandPose.m_DoFArray[i], layer->m_LeftHandPose.m_DoFArray[i], weight);
    if (mask.test(kMaskRightHand))
        for (int32_t i = 0; i < hand::kHandDoFCount; ++i)
            pose->m_RightHandPose.m_DoFArray[i] = human_detail::OverrideValue(
                pose->m_RightHandPose.m_DoFArray[i], layer->m_RightHandPose.m_DoFArray[i], weight);
    for (int32_t g = 0; g < kLastGoal; ++g)
        if (mask.test(size_t(kMaskGoalStartIndex + g)))
            pose->m_GoalArray[g].m_X
                = human_detail::OverrideXform(pose->m_GoalArray[g].m_X, layer->m_GoalArray[g].m_X, weight);
    if (mask.test(kMaskRootIndex))
        pose->m_RootX = human_detail::OverrideXform(pose->m_RootX, layer->m_RootX, weight);
}

// Adds a layer of differences on top of the pose. A muscle at 0.3 with a layer value of 0.2 and
// weight 0.5 becomes 0.4. Unlike the override layer, weights above 1 are not capped, so they
// enlarge the offset.
void HumanPoseAddAdditiveLayer(HumanPose* pose, const HumanPose* layer, float weight, const HumanPoseMask& mask)
{
    if (weight <= 0.0f)
        return;
    for (int32_t i = 0; i < kLastDoF; ++i)
        if (mask.test(size_t(kMaskDoFStartIndex + i)))
            pose->m_DoFArray[i] += weight * layer->m_DoFArray[i];
    if (mask.test(kMaskLeftHand))
        for (int32_t i = 0; i < hand::kHandDoFCount; ++i)
            pose->m_LeftHandPose.m_DoFArray[i] += weight * layer->m_LeftHandPose.m_DoFArray[i];
    if (mask.test(kMaskRightHand))
        for (int32_t i = 0; i < hand::kHandDoFCount; ++i)
            pose->m_RightHandPose.m_DoFArray[i] += weight * layer->m_RightHandPose.m_DoFArray[i];
    for (int32_t g = 0; g < kLastGoal; ++g)
        if (mask.test(size_t(kMaskGoalStartIndex + g)))
            pose->m_GoalArray[g].m_X
                = human_detail::AdditiveXform(pose->m_GoalArray[g].m_X, layer->m_GoalArray[g].m_X, weight);
    if (mask.test(kMaskRootIndex))
        pose->m_RootX = human_detail::AdditiveXform(pose->m_RootX, layer->m_RootX, weight);
}

// Applies a pose to one human, filling out, local and, as working space, global. With a base pose,
// the hips offset comes from pose while the final muscles and goals come from base. base must not
// be the same object as out, which is overwritten before base is read.
void RetargetTo(const Human* human, const HumanPose* pose, const HumanPose* base, const math::xform& x, HumanPose* out,
    skeleton::SkeletonPose* local, skeleton::SkeletonPose* global)
{
    // Body size affects distances but not angles, so the scale applies to the translations of root
    // and goals, and muscles are copied unscaled.
    const float k = human->m_Scale;
    HumanPoseCopy(out, pose, false);
    out->m_RootX = human_detail::ScaledIn(x, out->m_RootX, k);
    const HumanPose* goals = base != nullptr ? base : pose;
    for (int32_t g = 0; g < kLastGoal; ++g)
        out->m_GoalArray[g].m_X = human_detail::ScaledIn(x, goals->m_GoalArray[g].m_X, k);

    // Stored avatars may lack bones or point outside their arrays: such a human gets its root and goals only.
    if (!HumanIsValid(human))
        return;
    const skeleton::Skeleton* skeleton = human->m_Skeleton.Get();
    // Buffers that are too small end the work here: out already has its scaled root and goals, and
    // neither skeleton pose has been written.
    if (local->m_Count < skeleton->m_Count || global->m_Count < skeleton->m_Count)
        return;

    static const int32_t kFootBones[2] = {kLeftFoot, kRightFoot};
    for (int32_t g = 0; g < 2; ++g)
    {
        const int32_t node = human->m_HumanBoneIndex[kFootBones[g]];
        const float footLength = skeleton->m_AxesArray[skeleton->m_Node[node].m_AxesId].m_Length;
        math::xform& goal = out->m_GoalArray[g].m_X;
        // Moves the foot goal back along its own x axis by the scaled length of the foot. With no
        // rotation, scale 1 and length 0.1, an x of 0.5 becomes 0.4.
        goal.t = goal.t - math::rotate(goal.q, math::float4(goal.s.x * footLength, 0.0f, 0.0f, 0.0f));
    }

    // Nodes that no muscle drives keep their transform from the default pose, so it has to be
    // copied before the muscles are written.
    skeleton::SkeletonPoseCopy(human->m_SkeletonPose.Get(), local);
    HumanPoseAdjustForMissingBones(human, out);
    Human2SkeletonPose(human, out, local);
    skeleton::SkeletonPoseComputeGlobal(skeleton, local, global);
    // The body root can be measured only after the muscles are in the local pose and the global
    // pose has been composed from it.
    const math::xform root = HumanComputeRootXform(human, global);

    // The hips relative to the body root.
    const int32_t hips = human->m_HumanBoneIndex[kHips];
    const math::xform& hipsGlobal = global->m_X[hips];
    const math::float4 rootInverse = math::qconj(root.q);
    // Expresses the hips in the frame of the measured body root. With an unrotated root at height
    // 1 and hips at 0.9, the offset is -0.1 in y. When the hips sit directly under node 0, the
    // root written there later carries them along at this offset.
    local->m_X[hips] = math::xform(math::rotate(rootInverse, hipsGlobal.t - root.t),
        math::normalize(math::qmul(rootInverse, hipsGlobal.q)), hipsGlobal.s);

    if (base != nullptr)
    {
        // Copies muscles only, so the root and the shifted foot goals in out survive. Missing
        // bones must be folded again because the copy brings back their values.
        HumanPoseCopy(out, base, true);
        HumanPoseAdjustForMissingBones(human, out);
        Human2SkeletonPose(human, out, local);
    }
    // Written last, since the measurement above needed node 0 at its default transform. The global
    // pose still holds that earlier state and must be composed again from local before it is used
    // as the final result.
    local->m_X[0] = out->m_RootX;
}
} // namespace human
} // namespace talvine
