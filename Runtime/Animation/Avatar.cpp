/*
 * Keeps avatar data fit for evaluation and supplies the names of human muscles and bones. On the
 * data side, one function rejects skeletons, poses and index maps that do not agree with each
 * other, and another fills in the maps that data of older stored versions lacks. The Avatar object
 * repairs its human index map, drops data that cannot be used and tells its registered users when
 * it changes or goes away. The name tables are built at class initialization, body entries first
 * and then the left and right hand, and stay until class cleanup.
 */
#include "Runtime/Animation/Avatar.h"

#include "Runtime/Animation/AvatarTransfer.h"
#include "Runtime/BaseClasses/ClassRegistration.h"
#include "Runtime/BaseClasses/MessageIdentifiers.h"
#include "Runtime/Utilities/LogAssert.h"
#include "Runtime/Utilities/TextUtilities.h"
#include "Runtime/talvine/animation/avatarconstant.h"
#include "Runtime/talvine/human/hand.h"
#include "Runtime/talvine/human/human.h"
#include "Runtime/talvine/skeleton/skeleton.h"

IMPLEMENT_CLASS(Avatar)

Avatar::Avatar(MemLabelId label, ObjectCreationMode mode)
    : NamedObject(label, mode), m_Allocator(4096), m_Avatar(nullptr), m_AvatarSize(0), m_ObjectUsers(this)
{
}

Avatar::~Avatar()
{
}

bool Avatar::IsHuman() const
{
    return talvine::animation::IsHumanAvatar(m_Avatar);
}

// Users hold on to the avatar's data, so they are told whenever it has been loaded anew.
void Avatar::AwakeFromLoad(AwakeFromLoadMode)
{
    m_ObjectUsers.SendMessage(kDidModifyAvatar);
}

void Avatar::MainThreadCleanup()
{
    // Users unlink themselves on the message, before the destructor frees the list.
    m_ObjectUsers.SendMessage(kDidModifyAvatar);
}

// Repairs first and judges afterwards, so the checks at the end see the rebuilt map. An avatar
// without a human, or with an empty human skeleton, is left as it is.
void Avatar::CheckConsistency()
{
    using namespace talvine;
    if (m_Avatar == nullptr || m_Avatar->m_Human.IsNull())
        return;
    human::Human* human = m_Avatar->m_Human.Get();
    const skeleton::Skeleton* humanSkeleton = human->m_Skeleton.Get();
    const uint32_t count = humanSkeleton != nullptr ? humanSkeleton->m_Count : 0;
    if (count == 0)
        return;
    // A human skeleton of 25 nodes with a stored map of 0 entries gets a new map of 25. A map of
    // the right length is kept, and its entries are not compared here.
    if (m_Avatar->m_HumanSkeletonIndexCount != count)
    {
        int32_t* index = m_Allocator.ConstructArray<int32_t>(count, 4);
        if (index == nullptr)
        {
            DropAsset("its human index map cannot be rebuilt");
            return;
        }
        const skeleton::Skeleton* avatarSkeleton = m_Avatar->m_AvatarSkeleton.Get();
        // Without an avatar skeleton there is nothing to map to, and each entry becomes -1.
        if (avatarSkeleton != nullptr)
            skeleton::SkeletonBuildIndexArray(index, humanSkeleton, avatarSkeleton);
        else
            for (uint32_t i = 0; i < count; ++i)
                index[i] = -1;
        m_Avatar->m_HumanSkeletonIndexCount = count;
        m_Avatar->m_HumanSkeletonIndexArray = index;
    }
    if (!human::HumanIsValid(human))
        DropAsset("its human description is not usable");
    else if (!animation::IsValidAvatarConstant(*m_Avatar))
        DropAsset("its human does not map onto its skeleton");
}

// Leaves the object alive but without data. The pointer and size are cleared together with the
// allocator, which also holds a map rebuilt by CheckConsistency, so nothing keeps pointing into
// released memory.
void Avatar::DropAsset(const char* reason)
{
    DebugStringToFile(Format("Avatar '%s' is corrupted and was not loaded: %s", GetName(), reason).c_str(), 0,
                      __FILE__, __LINE__, kError, GetInstanceID());
    m_Avatar = nullptr;
    m_AvatarSize = 0;
    m_Allocator.Reset();
}

IMPLEMENT_OBJECT_SERIALIZE(Avatar)

namespace avatar_transfer
{
namespace
{
// A missing skeleton passes, as it is optional; a nonzero count without its array does not.
bool AvatarSkeletonStructureValid(const talvine::skeleton::Skeleton* skeleton)
{
    if (skeleton == nullptr)
        return true;
    if ((skeleton->m_Count != 0 && (skeleton->m_Node.IsNull() || skeleton->m_ID.IsNull()))
        || (skeleton->m_AxesCount != 0 && skeleton->m_AxesArray.IsNull()))
        return false;
    for (uint32_t i = 0; i < skeleton->m_Count; ++i)
    {
        // Node 0 must be the only root, with parent -1. Node 3 may have parent 0, 1 or 2, while 3
        // or -1 is refused.
        const talvine::skeleton::Node& node = skeleton->m_Node[i];
        // Parents come before their nodes: poses are composed in node order and hierarchy walks terminate.
        if (i == 0 ? node.m_ParentId != -1 : (node.m_ParentId < 0 || uint32_t(node.m_ParentId) >= i))
            return false;
        if (node.m_AxesId != -1 && (node.m_AxesId < 0 || uint32_t(node.m_AxesId) >= skeleton->m_AxesCount))
            return false;
    }
    return true;
}

uint32_t AvatarNodeCount(const talvine::skeleton::Skeleton* skeleton)
{
    return skeleton != nullptr ? skeleton->m_Count : 0;
}

// A pose may be longer than its skeleton but not shorter, and an empty skeleton needs no pose.
bool AvatarPoseCovers(const talvine::skeleton::SkeletonPose* pose, const talvine::skeleton::Skeleton* skeleton)
{
    const uint32_t count = AvatarNodeCount(skeleton);
    if (count == 0)
        return true;
    return pose != nullptr && pose->m_Count >= count && !pose->m_X.IsNull();
}

// Every entry -1 or an index below `limit`.
bool AvatarIndicesInRange(const int32_t* index, uint32_t count, uint32_t limit)
{
    if (count != 0 && index == nullptr)
        return false;
    // With a limit of 10, the entries -1 and 9 pass while -2 and 10 fail. Negative values are
    // sorted out before the cast, which would turn them into huge ones.
    for (uint32_t i = 0; i < count; ++i)
        if (index[i] != -1 && (index[i] < 0 || uint32_t(index[i]) >= limit))
            return false;
    return true;
}

bool AvatarHandInRange(const talvine::hand::Hand* hand, uint32_t limit)
{
    return hand == nullptr || AvatarIndicesInRange(hand->m_HandBoneIndex, talvine::hand::kHandBoneCount, limit);
}
} // namespace

// Returns the first problem found, or null when the data can be used. The skeletons are checked
// first because the later tests take their node counts as limits.
const char* AvatarConstantLoadError(const talvine::animation::AvatarConstant& c)
{
    using namespace talvine;
    const skeleton::Skeleton* avatarSkeleton = c.m_AvatarSkeleton.Get();
    const skeleton::Skeleton* rootMotionSkeleton = c.m_RootMotionSkeleton.Get();
    const human::Human* h = c.m_Human.Get();
    const skeleton::Skeleton* humanSkeleton = h != nullptr ? h->m_Skeleton.Get() : nullptr;
    if (!AvatarSkeletonStructureValid(avatarSkeleton) || !AvatarSkeletonStructureValid(rootMotionSkeleton)
        || !AvatarSkeletonStructureValid(humanSkeleton))
        return "a skeleton node has a parent or axes index out of range";
    const uint32_t avatarCount = AvatarNodeCount(avatarSkeleton);
    const uint32_t humanCount = AvatarNodeCount(humanSkeleton);
    const uint32_t rootMotionCount = AvatarNodeCount(rootMotionSkeleton);
    if (!AvatarPoseCovers(c.m_AvatarSkeletonPose.Get(), avatarSkeleton)
        || !AvatarPoseCovers(c.m_DefaultPose.Get(), avatarSkeleton)
        || !AvatarPoseCovers(c.m_RootMotionSkeletonPose.Get(), rootMotionSkeleton)
        || (h != nullptr && !AvatarPoseCovers(h->m_SkeletonPose.Get(), humanSkeleton)))
        return "a skeleton pose is shorter than its skeleton";
    if (c.m_SkeletonNameIDCount < avatarCount)
        return "the name ID array is shorter than the skeleton";
    // The human index map's length is repaired by CheckConsistency; its entries index the avatar skeleton.
    if (!AvatarIndicesInRange(c.m_HumanSkeletonIndexArray.Get(), c.m_HumanSkeletonIndexCount, avatarCount))
        return "a human index map entry is out of range";
    // The reverse map is indexed by avatar node, so with a human skeleton its length must match
    // exactly. Without one the limit is 0 and only entries of -1 pass.
    if ((humanCount != 0 && c.m_HumanSkeletonReverseIndexCount != avatarCount)
        || !AvatarIndicesInRange(c.m_HumanSkeletonReverseIndexArray.Get(), c.m_HumanSkeletonReverseIndexCount,
                                 humanCount))
        return "the human reverse index map is out of range or of the wrong length";
    if (h != nullptr)
    {
        if (!AvatarIndicesInRange(h->m_HumanBoneIndex, human::kLastBone, humanCount)
            || !AvatarHandInRange(h->m_LeftHand.Get(), humanCount) || !AvatarHandInRange(h->m_RightHand.Get(), humanCount))
            return "a human bone index is out of range";
    }
    if (c.m_RootMotionBoneIndex != -1 && (c.m_RootMotionBoneIndex < 0 || uint32_t(c.m_RootMotionBoneIndex) >= avatarCount))
        return "the root-motion bone is out of range";
    // One entry per root-motion node, each naming an avatar node. Without a root-motion skeleton
    // the map has to be empty.
    if (c.m_RootMotionSkeletonIndexCount != rootMotionCount
        || !AvatarIndicesInRange(c.m_RootMotionSkeletonIndexArray.Get(), c.m_RootMotionSkeletonIndexCount, avatarCount))
        return "the root-motion index map is out of range or of the wrong length";
    return nullptr;
}

// The steps build on each other by version: data stored as version 1 goes through both blocks,
// version 2 only through the second, version 3 through neither. New arrays come from the given
// allocator.
void UpgradeAvatarConstant(talvine::animation::AvatarConstant& c, int storedVersion, Allocator& allocator)
{
    using namespace talvine;
    const skeleton::Skeleton* avatarSkeleton = c.m_AvatarSkeleton.Get();
    const uint32_t avatarCount = AvatarNodeCount(avatarSkeleton);
    if (storedVersion <= 1 && c.m_RootMotionBoneIndex != -1 && avatarSkeleton != nullptr)
    {
        skeleton::Skeleton* chain =
            skeleton::CreateSkeleton(int32_t(avatarCount), int32_t(avatarSkeleton->m_AxesCount), allocator);
        // Checks the sizes as well as the pointer, since the copy below needs a target of exactly
        // the same shape.
        if (chain != nullptr && chain->m_Count == avatarCount && chain->m_AxesCount == avatarSkeleton->m_AxesCount)
        {
            skeleton::SkeletonCopy(avatarSkeleton, chain);
            c.m_RootMotionSkeleton = chain;
            skeleton::SkeletonPose* pose = skeleton::CreateSkeletonPose(chain, allocator);
            if (pose != nullptr && !c.m_AvatarSkeletonPose.IsNull())
                skeleton::SkeletonPoseCopy(c.m_AvatarSkeletonPose.Get(), pose);
            c.m_RootMotionSkeletonPose = pose;
            int32_t* index = allocator.ConstructArray<int32_t>(avatarCount, 4);
            // The root-motion skeleton is a full copy, so node i maps to node i.
            for (uint32_t i = 0; index != nullptr && i < avatarCount; ++i)
                index[i] = int32_t(i);
            c.m_RootMotionSkeletonIndexArray = index;
            // If the array could not be made, the count is 0, which AvatarConstantLoadError
            // refuses for a skeleton that has nodes.
            c.m_RootMotionSkeletonIndexCount = index != nullptr ? avatarCount : 0;
        }
    }
    const human::Human* h = c.m_Human.Get();
    const skeleton::Skeleton* humanSkeleton = h != nullptr ? h->m_Skeleton.Get() : nullptr;
    if (storedVersion <= 2 && humanSkeleton != nullptr && humanSkeleton->m_Count > 0 && avatarSkeleton != nullptr)
    {
        // The reverse map writes at the map's entries: build it only from a map the avatar skeleton can hold.
        if (c.m_HumanSkeletonIndexCount != humanSkeleton->m_Count
            || !AvatarIndicesInRange(c.m_HumanSkeletonIndexArray.Get(), c.m_HumanSkeletonIndexCount, avatarCount))
            return;
        // One entry per avatar node, not per human node, because the lookup goes from avatar to
        // human.
        int32_t* reverse = allocator.ConstructArray<int32_t>(avatarCount, 4);
        if (reverse != nullptr)
            skeleton::SkeletonBuildReverseIndexArray(reverse, c.m_HumanSkeletonIndexArray.Get(), humanSkeleton,
                                                     avatarSkeleton);
        c.m_HumanSkeletonReverseIndexArray = reverse;
        c.m_HumanSkeletonReverseIndexCount = reverse != nullptr ? avatarCount : 0;
    }
}
} // namespace avatar_transfer

std::vector<KorvaStr>* HumanTrait::m_MuscleName = nullptr;
std::vector<KorvaStr>* HumanTrait::m_BoneName = nullptr;

void HumanTrait::InitializeClass()
{
    InitializeMuscleName();
    InitializeBoneName();
}

// The null pointers let a later InitializeClass delete and rebuild the tables without freeing them
// twice.
void HumanTrait::CleanupClass()
{
    delete m_MuscleName;
    m_MuscleName = nullptr;
    delete m_BoneName;
    m_BoneName = nullptr;
}

// The quotient picks the finger and the remainder its degree of freedom: an index equal to
// kLastFingerDoF is finger 1, degree 0. A negative index becomes huge in the cast, and like one
// past the end it yields only the side's prefix.
KorvaStr HumanTrait::GetFingerMuscleName(int32_t index, bool left)
{
    KorvaStr name = left ? "Left " : "Right ";
    const uint32_t i = uint32_t(index);
    if (i < uint32_t(talvine::hand::kHandDoFCount))
    {
        name += talvine::hand::FingerName(i / talvine::hand::kLastFingerDoF);
        name += " ";
        name += talvine::hand::FingerDoFName(i % talvine::hand::kLastFingerDoF);
    }
    return name;
}

KorvaStr HumanTrait::GetFingerName(int32_t index, bool left)
{
    KorvaStr name = left ? "Left " : "Right ";
    const uint32_t i = uint32_t(index);
    if (i < uint32_t(talvine::hand::kHandBoneCount))
    {
        // Same split as for the muscles, with phalanges as the inner step: the bones of one finger
        // lie next to each other.
        name += talvine::hand::FingerName(i / talvine::hand::kLastPhalange);
        name += " ";
        name += talvine::hand::PhalangeName(i % talvine::hand::kLastPhalange);
    }
    return name;
}

void HumanTrait::InitializeMuscleName()
{
    delete m_MuscleName;
    m_MuscleName = new std::vector<KorvaStr>();
    m_MuscleName->reserve(92);
    for (int32_t i = 0; i < 92; ++i)
    {
        // Entries 52 to 71 are the left hand and 72 to 91 the right, so 60 is left finger muscle 8
        // and 91 is right finger muscle 19. The offset of 52 fits only while kLastDoF is 52; a
        // smaller value would send negative indices on.
        if (i < talvine::human::kLastDoF)
            m_MuscleName->push_back(talvine::human::MuscleName(uint32_t(i)));
        else if (i < 72)
            m_MuscleName->push_back(GetFingerMuscleName(i - 52, true));
        else
            m_MuscleName->push_back(GetFingerMuscleName(i - 72, false));
    }
}

void HumanTrait::InitializeBoneName()
{
    delete m_BoneName;
    m_BoneName = new std::vector<KorvaStr>();
    m_BoneName->reserve(54);
    for (int32_t i = 0; i < 54; ++i)
    {
        // Entries 24 to 38 are the left hand and 39 to 53 the right: 30 is left finger bone 6 and
        // 53 is right finger bone 14. A change of kLastBone needs new offsets here.
        if (i < talvine::human::kLastBone)
            m_BoneName->push_back(talvine::human::BoneName(uint32_t(i)));
        else if (i < 39)
            m_BoneName->push_back(GetFingerName(i - 24, true));
        else
            m_BoneName->push_back(GetFingerName(i - 39, false));
    }
}
