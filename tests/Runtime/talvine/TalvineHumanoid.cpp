/*
 * Builds a small synthetic humanoid from a table of global T-pose positions and fills human poses
 * with repeatable values. Creation runs over the table twice: the first pass decides which nodes
 * exist and counts them, the second writes parents, IDs, axes, local transforms and bone indices.
 * Bones switched off by the options are bridged, so their children hang from the nearest ancestor
 * that is present. The body root is measured last, from the finished skeleton, and destruction
 * hands the same blocks back to the allocator.
 */
#include "TalvineHumanoid.h"

#include <cmath>

#include "Runtime/talvine/crc32.h"
#include "Runtime/talvine/human/hand.h"
#include "Runtime/talvine/skeleton/skeleton.h"

namespace talvine_test
{
namespace
{
namespace human = talvine::human;
namespace skeleton = talvine::skeleton;
using math::float4;

// How a node's degrees of freedom are parametrised.
enum HumanoidAxesKind
{
    // For nodes that take no entry in the axes array: the root and the hips.
    kHumanoidNoAxes,
    kHumanoidSwingTwist, // type 1 with limits
    kHumanoidTwistSwing, // type 2 with limits
    kHumanoidEuler,      // type 3 with +-1 rad limits, which its angles pass through
    kHumanoidPlain,      // type 0 (no decomposition) with limits
    kHumanoidLeftFoot,
    kHumanoidRightFoot
};

// One node of the T-pose: the human bone it plays (-1 for the root, -2 - n for finger phalange n of the left hand,
// -5 - n for the right), its parent bone (-1: the root node), its global position.
struct HumanoidNodeSpec
{
    // Also the source of the node's ID, which is the CRC of this short name and not of a path.
    const char* name;
    // Shares one number range between human bones (0 and up), the root and the fingers, so the
    // sign tells which index table a node belongs to.
    int32_t bone;
    int32_t parentBone;
    // Global, so a row can be moved without touching its children; the local offset is worked out
    // at creation.
    float x, y, z;
    HumanoidAxesKind axes;
};

const int32_t kHumanoidRootBone = -1;
// Has to stay clear of -1 to -7, which stand for the root and the six phalanges.
const int32_t kHumanoidNoParent = -100;
// Left phalanges 0 to 2 become -2 to -4, right ones -5 to -7. CreateTestHumanoid reverses this, so
// both places must change together.
inline int32_t HumanoidFinger(bool left, int32_t phalange)
{
    return (left ? -2 : -5) - phalange;
}

// Parents must stand before their children: node indices are handed out in this order, which keeps
// a parent's index below its child's. With all options on there are 31 nodes, 29 of them with
// axes.
const HumanoidNodeSpec kHumanoidNodes[] = {
    {"Root", kHumanoidRootBone, kHumanoidNoParent, 0.0f, 0.0f, 0.0f, kHumanoidNoAxes},
    {"Hips", human::kHips, kHumanoidRootBone, 0.0f, 1.0f, 0.0f, kHumanoidNoAxes},
    {"LeftUpperLeg", human::kLeftUpperLeg, human::kHips, -0.1f, 0.95f, 0.0f, kHumanoidSwingTwist},
    {"LeftLowerLeg", human::kLeftLowerLeg, human::kLeftUpperLeg, -0.1f, 0.52f, 0.0f, kHumanoidTwistSwing},
    {"LeftFoot", human::kLeftFoot, human::kLeftLowerLeg, -0.1f, 0.1f, 0.0f, kHumanoidLeftFoot},
    {"LeftToes", human::kLeftToes, human::kLeftFoot, -0.1f, 0.02f, 0.12f, kHumanoidEuler},
    {"RightUpperLeg", human::kRightUpperLeg, human::kHips, 0.1f, 0.95f, 0.0f, kHumanoidSwingTwist},
    {"RightLowerLeg", human::kRightLowerLeg, human::kRightUpperLeg, 0.1f, 0.52f, 0.0f, kHumanoidTwistSwing},
    {"RightFoot", human::kRightFoot, human::kRightLowerLeg, 0.1f, 0.1f, 0.0f, kHumanoidRightFoot},
    {"RightToes", human::kRightToes, human::kRightFoot, 0.1f, 0.02f, 0.12f, kHumanoidEuler},
    {"Spine", human::kSpine, human::kHips, 0.0f, 1.1f, 0.0f, kHumanoidSwingTwist},
    {"Chest", human::kChest, human::kSpine, 0.0f, 1.3f, 0.0f, kHumanoidSwingTwist},
    {"Neck", human::kNeck, human::kChest, 0.0f, 1.55f, 0.0f, kHumanoidPlain},
    {"Head", human::kHead, human::kNeck, 0.0f, 1.65f, 0.0f, kHumanoidPlain},
    {"LeftEye", human::kLeftEye, human::kHead, -0.03f, 1.72f, 0.08f, kHumanoidEuler},
    {"RightEye", human::kRightEye, human::kHead, 0.03f, 1.72f, 0.08f, kHumanoidEuler},
    {"Jaw", human::kJaw, human::kHead, 0.0f, 1.62f, 0.05f, kHumanoidEuler},
    {"LeftShoulder", human::kLeftShoulder, human::kChest, -0.05f, 1.5f, 0.0f, kHumanoidSwingTwist},
    {"LeftUpperArm", human::kLeftUpperArm, human::kLeftShoulder, -0.18f, 1.5f, 0.0f, kHumanoidSwingTwist},
    {"LeftLowerArm", human::kLeftLowerArm, human::kLeftUpperArm, -0.46f, 1.5f, 0.0f, kHumanoidTwistSwing},
    {"LeftHand", human::kLeftHand, human::kLeftLowerArm, -0.72f, 1.5f, 0.0f, kHumanoidTwistSwing},
    {"LeftIndex1", HumanoidFinger(true, 0), human::kLeftHand, -0.8f, 1.5f, 0.0f, kHumanoidSwingTwist},
    {"LeftIndex2", HumanoidFinger(true, 1), HumanoidFinger(true, 0), -0.84f, 1.5f, 0.0f, kHumanoidSwingTwist},
    {"LeftIndex3", HumanoidFinger(true, 2), HumanoidFinger(true, 1), -0.87f, 1.5f, 0.0f, kHumanoidSwingTwist},
    {"RightShoulder", human::kRightShoulder, human::kChest, 0.05f, 1.5f, 0.0f, kHumanoidSwingTwist},
    {"RightUpperArm", human::kRightUpperArm, human::kRightShoulder, 0.18f, 1.5f, 0.0f, kHumanoidSwingTwist},
    {"RightLowerArm", human::kRightLowerArm, human::kRightUpperArm, 0.46f, 1.5f, 0.0f, kHumanoidTwistSwing},
    {"RightHand", human::kRightHand, human::kRightLowerArm, 0.72f, 1.5f, 0.0f, kHumanoidTwistSwing},
    {"RightIndex1", HumanoidFinger(false, 0), human::kRightHand, 0.8f, 1.5f, 0.0f, kHumanoidSwingTwist},
    {"RightIndex2", HumanoidFinger(false, 1), HumanoidFinger(false, 0), 0.84f, 1.5f, 0.0f, kHumanoidSwingTwist},
    {"RightIndex3", HumanoidFinger(false, 2), HumanoidFinger(false, 1), 0.87f, 1.5f, 0.0f, kHumanoidSwingTwist},
};
const int32_t kHumanoidNodeSpecCount = int32_t(sizeof(kHumanoidNodes) / sizeof(kHumanoidNodes[0]));

// Four bones can be left out; the root, the fingers and the remaining bones fall to the default
// and are present.
bool HumanoidBonePresent(int32_t bone, const TestHumanoidOptions& options)
{
    switch (bone)
    {
        case human::kNeck: return options.neck;
        case human::kChest: return options.chest;
        case human::kLeftShoulder: return options.leftShoulder;
        case human::kRightShoulder: return options.rightShoulder;
        default: return true;
    }
}

// Gives the row in the table, not the node index: the two drift apart once a bone is left out. A
// bone without a row gives -1.
int32_t HumanoidSpecOfBone(int32_t bone)
{
    for (int32_t i = 0; i < kHumanoidNodeSpecCount; ++i)
        if (kHumanoidNodes[i].bone == bone)
            return i;
    return -1;
}

// Euler nodes use the default branch. kHumanoidNoAxes would land there as well, so the caller has
// to filter it out first.
math::Axes HumanoidAxes(HumanoidAxesKind kind)
{
    math::Axes axes;
    switch (kind)
    {
        case kHumanoidSwingTwist:
        case kHumanoidTwistSwing:
        case kHumanoidLeftFoot:
        case kHumanoidRightFoot:
        case kHumanoidPlain:
            // The two foot kinds share the roll type of kHumanoidTwistSwing and differ from it in
            // their length alone.
            axes.m_Type = kind == kHumanoidSwingTwist ? uint32_t(math::kZYRoll)
                                                       : (kind == kHumanoidPlain ? 0u : uint32_t(math::kYZRoll));
            // The limits differ from axis to axis and from the negative to the positive side, so a
            // swapped axis or sign changes the numbers.
            axes.m_Limit.m_Min = float4(-0.7f, -0.9f, -1.1f, 0.0f);
            axes.m_Limit.m_Max = float4(0.8f, 1.0f, 1.2f, 0.0f);
            break;
        default:
            axes.m_Type = math::kEulerXYZ;
            axes.m_Limit.m_Min = float4(-1.0f, -1.0f, -1.0f, 0.0f);
            axes.m_Limit.m_Max = float4(1.0f, 1.0f, 1.0f, 0.0f);
            break;
    }
    if (kind == kHumanoidLeftFoot)
        axes.m_Length = kTestHumanoidLeftFootLength;
    else if (kind == kHumanoidRightFoot)
        axes.m_Length = kTestHumanoidRightFootLength;
    else
        axes.m_Length = 0.1f;
    return axes;
}
} // namespace

// The allocator is the caller's, and DestroyTestHumanoid must be given the same one. The counting
// pass has to come first because the skeleton is created with its final node and axes counts.
human::Human* CreateTestHumanoid(const TestHumanoidOptions& options, talvine::memory::Allocator& alloc)
{
    // The nodes present, in table order (parents come first), and their indices.
    int32_t nodeOfSpec[kHumanoidNodeSpecCount];
    int32_t count = 0;
    int32_t axesCount = 0;
    for (int32_t i = 0; i < kHumanoidNodeSpecCount; ++i)
    {
        const HumanoidNodeSpec& spec = kHumanoidNodes[i];
        // Present rows get consecutive indices and absent ones -1. Without the neck, the chest is
        // node 11 and the head becomes node 12 instead of 13.
        nodeOfSpec[i] = HumanoidBonePresent(spec.bone, options) ? count++ : -1;
        if (nodeOfSpec[i] >= 0 && spec.axes != kHumanoidNoAxes)
            ++axesCount;
    }

    human::Human* h = alloc.Construct<human::Human>(16);
    skeleton::Skeleton* sk = skeleton::CreateSkeleton(count, axesCount, alloc);
    skeleton::SkeletonPose* pose = skeleton::CreateSkeletonPose(sk, alloc);
    // Both hands are made whatever the flags say, because the finger nodes below are written into
    // them without a check.
    talvine::hand::Hand* hands[2] = {alloc.Construct<talvine::hand::Hand>(4), alloc.Construct<talvine::hand::Hand>(4)};
    h->m_Skeleton = sk;
    h->m_SkeletonPose = pose;
    h->m_LeftHand = hands[0];
    h->m_RightHand = hands[1];
    h->m_HasLeftHand = options.leftHand;
    h->m_HasRightHand = options.rightHand;
    h->m_Scale = options.scale;

    // Counts up under the same condition as in the first pass, so it ends at axesCount and stays
    // inside the axes array.
    int32_t axesId = 0;
    for (int32_t i = 0; i < kHumanoidNodeSpecCount; ++i)
    {
        const int32_t node = nodeOfSpec[i];
        if (node < 0)
            continue;
        const HumanoidNodeSpec& spec = kHumanoidNodes[i];
        // A missing parent bone hands its children to its own parent.
        int32_t parentSpec = spec.parentBone == kHumanoidNoParent ? -1 : HumanoidSpecOfBone(spec.parentBone);
        // Climbs until a present row is found. With neck and chest both off, the head goes from
        // neck to chest to spine and is attached there. The climb ends at the latest at the root,
        // which is always present.
        while (parentSpec >= 0 && nodeOfSpec[parentSpec] < 0)
            parentSpec = HumanoidSpecOfBone(kHumanoidNodes[parentSpec].parentBone);
        const int32_t parent = parentSpec >= 0 ? nodeOfSpec[parentSpec] : -1;
        sk->m_Node[node].m_ParentId = parent;
        sk->m_ID[node] = talvine::crc32::calculate(spec.name);
        if (spec.axes != kHumanoidNoAxes)
        {
            sk->m_AxesArray[axesId] = HumanoidAxes(spec.axes);
            // Nodes without axes skip this and keep the value CreateSkeleton gave them.
            sk->m_Node[node].m_AxesId = axesId++;
        }
        const float4 at = math::position(spec.x, spec.y, spec.z);
        // Uses the position of the adopted parent, not of the one in the table, so global
        // positions survive a missing bone. The head lies 0.1 above the neck, but 1.65 - 1.3 =
        // 0.35 above the chest when the neck is off.
        const float4 parentAt = parent >= 0 ? math::position(kHumanoidNodes[parentSpec].x,
                                                  kHumanoidNodes[parentSpec].y, kHumanoidNodes[parentSpec].z)
                                            : float4(0.0f, 0.0f, 0.0f, 0.0f);
        // A plain difference is enough because all nodes have identity rotation and unit scale.
        pose->m_X[node] = math::xform(at - parentAt, math::quatIdentity(), math::scale(1.0f, 1.0f, 1.0f));
        // The root, bone -1, matches neither branch and goes into no bone table. Entries of absent
        // bones keep their constructed value.
        if (spec.bone >= 0)
            h->m_HumanBoneIndex[spec.bone] = node;
        else if (spec.bone <= -2)
        {
            // Undoes HumanoidFinger: -3 is left with phalange -2 + 3 = 1, and -6 is right with
            // phalange -5 + 6 = 1.
            const bool left = spec.bone >= -4;
            const int32_t phalange = left ? -2 - spec.bone : -5 - spec.bone;
            hands[left ? 0 : 1]->m_HandBoneIndex[talvine::hand::HandBoneIndex(talvine::hand::kIndex, phalange)] = node;
        }
    }

    // The reference body root: measured with the identity as reference orientation, the T-pose faces +z.
    skeleton::SkeletonPose* global = skeleton::CreateSkeletonPose(sk, alloc);
    // Has to follow the loop, since the global pose is built from the parents and local transforms
    // written there. The global pose is scratch and is released once the root has been read from
    // it.
    skeleton::SkeletonPoseComputeGlobal(sk, pose, global);
    h->m_RootX = human::HumanComputeRootXform(h, global);
    skeleton::DestroySkeletonPose(global, alloc);
    return h;
}

// Goes from the inside out: arrays before the skeleton record, and the human last, because its
// fields are read until then. Null members are passed over, so a partly filled human can be given
// back.
void DestroyTestHumanoid(human::Human* h, talvine::memory::Allocator& alloc)
{
    if (h == nullptr)
        return;
    skeleton::Skeleton* sk = h->m_Skeleton.Get();
    if (sk != nullptr)
    {
        if (!sk->m_Node.IsNull())
            alloc.Deallocate(sk->m_Node.Get());
        if (!sk->m_ID.IsNull())
            alloc.Deallocate(sk->m_ID.Get());
        if (!sk->m_AxesArray.IsNull())
            alloc.Deallocate(sk->m_AxesArray.Get());
        alloc.Deallocate(sk);
    }
    skeleton::DestroySkeletonPose(h->m_SkeletonPose.Get(), alloc);
    if (!h->m_LeftHand.IsNull())
        alloc.Deallocate(h->m_LeftHand.Get());
    if (!h->m_RightHand.IsNull())
        alloc.Deallocate(h->m_RightHand.Get());
    alloc.Deallocate(h);
}

// Works for a hand whose flag is off too, since its finger nodes are still there. The phalange
// must be 0, 1 or 2.
int32_t TestHumanoidFingerNode(const human::Human* h, bool left, int32_t phalange)
{
    const talvine::hand::Hand* hand = left ? h->m_LeftHand.Get() : h->m_RightHand.Get();
    return hand->m_HandBoneIndex[talvine::hand::HandBoneIndex(talvine::hand::kIndex, phalange)];
}

// The same seed gives the same pose, so two runs can be compared value by value.
void FillTestHumanPose(human::HumanPose* pose, float seed)
{
    // Neighbouring muscles get different values, so a mixed-up index shows. With seed 0 the first
    // is 0.6 * sin(0.37), about 0.217.
    for (int32_t i = 0; i < human::kLastDoF; ++i)
        pose->m_DoFArray[i] = 0.6f * std::sin(seed + 0.37f * float(i + 1));
    for (int32_t i = 0; i < talvine::hand::kHandDoFCount; ++i)
    {
        // The hands use different functions and steps, so left and right cannot be swapped
        // unnoticed: with seed 0 the first values are about 0.253 and 0.479.
        pose->m_LeftHandPose.m_DoFArray[i] = 0.5f * std::sin(seed + 0.53f * float(i + 1));
        pose->m_RightHandPose.m_DoFArray[i] = 0.5f * std::cos(seed + 0.29f * float(i + 1));
    }
    // Makes a unit quaternion from an axis of any length but zero, since it divides by that
    // length. The seed is added to the angle, so it turns the root and all four goals. With seed
    // 0, the root's 0.4 rad about y gives (0, 0.199, 0, 0.980).
    auto turned = [seed](float x, float y, float z, float angle) {
        const float l = std::sqrt(x * x + y * y + z * z);
        const float s = std::sin(0.5f * (angle + seed)) / l;
        return float4(x * s, y * s, z * s, std::cos(0.5f * (angle + seed)));
    };
    pose->m_RootX = math::xform(math::position(0.1f * seed, 0.95f, 0.3f), turned(0.0f, 1.0f, 0.0f, 0.4f),
        math::scale(1.0f, 1.0f, 1.0f));
    pose->m_GoalArray[human::kLeftFootGoal].m_X = math::xform(math::position(-0.12f, 0.1f, 0.2f + 0.1f * seed),
        turned(0.0f, 1.0f, 0.1f, 0.3f), math::scale(1.0f, 1.0f, 1.0f));
    pose->m_GoalArray[human::kRightFootGoal].m_X = math::xform(math::position(0.13f, 0.12f, -0.1f),
        turned(0.1f, 1.0f, 0.0f, -0.5f), math::scale(1.0f, 1.0f, 1.0f));
    pose->m_GoalArray[human::kLeftHandGoal].m_X = math::xform(math::position(-0.6f, 1.2f, 0.25f),
        turned(1.0f, 0.2f, 0.0f, 0.7f), math::scale(1.0f, 1.0f, 1.0f));
    pose->m_GoalArray[human::kRightHandGoal].m_X = math::xform(math::position(0.55f, 1.3f, 0.1f - 0.05f * seed),
        turned(0.3f, 0.0f, 1.0f, -0.9f), math::scale(1.0f, 1.0f, 1.0f));
}
} // namespace talvine_test
