/*
 * Creates and frees the avatar constant with its per-object input, memory, workspace and output,
 * and copies transforms between skeleton poses and value arrays. The constant comes first, since
 * its human and root-motion parts decide which poses the workspace and output receive. Pointers
 * for parts an avatar lacks stay null, and the destroy functions release only what the matching
 * create function allocated. The copy functions come in pairs, one for a whole skeleton and one
 * for a single chain of nodes, and both go through the same per-node helpers, where an index of -1
 * means that no value drives the component.
 */
#include "Runtime/talvine/animation/avatarconstant.h"

#include "Runtime/Serialize/TransferFunctions/TransferNameConversions.h"

namespace talvine
{
namespace animation
{
void AvatarConstant::InitializeClass()
{
    // The arguments are the type, the old field name and the current one. The registration has to
    // run before data with the old names is read.
    RegisterAllowNameConversion("AvatarConstant", "m_Skeleton", "m_AvatarSkeleton");
    RegisterAllowNameConversion("AvatarConstant", "m_SkeletonPose", "m_AvatarSkeletonPose");
}

// The skeletons, poses and human are stored by pointer, not copied, so they must outlive the
// constant. Only the index arrays are allocated here.
AvatarConstant* CreateAvatarConstant(skeleton::Skeleton* skeleton, skeleton::SkeletonPose* pose,
    skeleton::SkeletonPose* defaultPose, human::Human* human, skeleton::Skeleton* rootMotionSkeleton,
    int32_t rootMotionBoneIndex, const math::xform& rootMotionBoneX, memory::Allocator& alloc)
{
    AvatarConstant* constant = alloc.Construct<AvatarConstant>();
    if (constant == nullptr)
        return nullptr;
    constant->m_AvatarSkeleton = skeleton;
    constant->m_AvatarSkeletonPose = pose;
    constant->m_DefaultPose = defaultPose;
    if (skeleton != nullptr)
    {
        // The name IDs are the skeleton's own array, shared rather than duplicated, which is why
        // DestroyAvatarConstant does not free them.
        constant->m_SkeletonNameIDCount = skeleton->m_Count;
        constant->m_SkeletonNameIDArray = skeleton->m_ID.Get();
    }
    constant->m_Human = human;
    constant->m_RootMotionBoneX = rootMotionBoneX;
    constant->m_RootMotionSkeleton = rootMotionSkeleton;

    if (IsHumanAvatar(constant) && skeleton != nullptr)
    {
        const skeleton::Skeleton* humanSkeleton = human->m_Skeleton.Get();
        // The two arrays run in opposite directions and differ in length: for a human skeleton of
        // 20 nodes on an avatar of 50, index has 20 entries and reverse has 50.
        int32_t* index = alloc.ConstructArray<int32_t>(humanSkeleton->m_Count);
        int32_t* reverse = alloc.ConstructArray<int32_t>(skeleton->m_Count);
        if (index != nullptr)
        {
            SkeletonBuildIndexArray(index, humanSkeleton, skeleton);
            // The count is set only together with its array, so a failed allocation leaves a count
            // of 0 and a null pointer.
            constant->m_HumanSkeletonIndexCount = humanSkeleton->m_Count;
            constant->m_HumanSkeletonIndexArray = index;
        }
        // The reverse array is derived from the forward one, so it is built only when both
        // allocations succeeded. A reverse array left without its partner is given back at once.
        if (reverse != nullptr && index != nullptr)
        {
            SkeletonBuildReverseIndexArray(reverse, index, humanSkeleton, skeleton);
            constant->m_HumanSkeletonReverseIndexCount = skeleton->m_Count;
            constant->m_HumanSkeletonReverseIndexArray = reverse;
        }
        else if (reverse != nullptr)
            alloc.Deallocate(reverse);
    }
    else if (rootMotionBoneIndex != -1 && rootMotionSkeleton != nullptr && skeleton != nullptr)
    {
        // Reached only for a non-humanoid avatar: a humanoid never gets this array, even with a
        // valid root-motion bone.
        int32_t* index = alloc.ConstructArray<int32_t>(rootMotionSkeleton->m_Count);
        if (index != nullptr)
        {
            SkeletonBuildIndexArray(index, rootMotionSkeleton, skeleton);
            constant->m_RootMotionSkeletonIndexCount = rootMotionSkeleton->m_Count;
            constant->m_RootMotionSkeletonIndexArray = index;
        }
    }
    // Stored in every case, including when no index array was built.
    constant->m_RootMotionBoneIndex = rootMotionBoneIndex;
    return constant;
}

// Frees the index arrays and the constant itself; the skeletons, poses and human stay with the
// caller.
void DestroyAvatarConstant(AvatarConstant* constant, memory::Allocator& alloc)
{
    if (constant == nullptr)
        return;
    alloc.Deallocate(constant->m_HumanSkeletonIndexArray.Get());
    alloc.Deallocate(constant->m_HumanSkeletonReverseIndexArray.Get());
    alloc.Deallocate(constant->m_RootMotionSkeletonIndexArray.Get());
    alloc.Deallocate(constant);
}

AvatarInput* CreateAvatarInput(const AvatarConstant*, memory::Allocator& alloc)
{
    return alloc.Construct<AvatarInput>();
}

// The state requests and behaviour player that the input points to are not touched.
void DestroyAvatarInput(AvatarInput* input, memory::Allocator& alloc)
{
    alloc.Deallocate(input);
}

AvatarMemory* CreateAvatarMemory(const AvatarConstant*, memory::Allocator& alloc)
{
    // The 16 matches the alignas(16) of the struct; AvatarWorkspace is constructed the same way.
    return alloc.Construct<AvatarMemory>(16);
}

void DestroyAvatarMemory(AvatarMemory* memory, memory::Allocator& alloc)
{
    // Controller memory attached to the struct is not released with it.
    alloc.Deallocate(memory);
}

// Chooses between humanoid and root motion in the same order as CreateAvatarConstant, so an avatar
// gets one group of poses or the other, never both. A null constant gives a workspace without
// poses.
AvatarWorkspace* CreateAvatarWorkspace(const AvatarConstant* constant, memory::Allocator& alloc)
{
    AvatarWorkspace* workspace = alloc.Construct<AvatarWorkspace>(16);
    if (workspace == nullptr || constant == nullptr)
        return workspace;
    if (IsHumanAvatar(constant) && !constant->m_AvatarSkeleton.IsNull())
    {
        const skeleton::Skeleton* humanSkeleton = constant->m_Human->m_Skeleton.Get();
        // The body poses are sized by the human skeleton, not the avatar's, so they are indexed by
        // human node.
        workspace->m_BodySkeletonPoseLocal = skeleton::CreateSkeletonPose(humanSkeleton, alloc);
        workspace->m_BodySkeletonPoseGlobal = skeleton::CreateSkeletonPose(humanSkeleton, alloc);
        workspace->m_BodySkeletonPoseWorkspace = skeleton::CreateSkeletonPose(humanSkeleton, alloc);
        workspace->m_HumanPoseWorkspace = alloc.Construct<human::HumanPose>(16);
    }
    else if (constant->m_RootMotionBoneIndex != -1 && !constant->m_RootMotionSkeleton.IsNull())
    {
        workspace->m_RootMotionSkeletonPoseLocal =
            skeleton::CreateSkeletonPose(constant->m_RootMotionSkeleton.Get(), alloc);
        workspace->m_RootMotionSkeletonPoseGlobal =
            skeleton::CreateSkeletonPose(constant->m_RootMotionSkeleton.Get(), alloc);
    }
    return workspace;
}

// Poses of the group that was not created are still null from the constructor. The controller
// workspace is set by the Animator and is not freed here.
void DestroyAvatarWorkspace(AvatarWorkspace* workspace, memory::Allocator& alloc)
{
    if (workspace == nullptr)
        return;
    skeleton::DestroySkeletonPose(workspace->m_BodySkeletonPoseLocal, alloc);
    skeleton::DestroySkeletonPose(workspace->m_BodySkeletonPoseGlobal, alloc);
    skeleton::DestroySkeletonPose(workspace->m_BodySkeletonPoseWorkspace, alloc);
    skeleton::DestroySkeletonPose(workspace->m_RootMotionSkeletonPoseLocal, alloc);
    skeleton::DestroySkeletonPose(workspace->m_RootMotionSkeletonPoseGlobal, alloc);
    alloc.Deallocate(workspace->m_HumanPoseWorkspace);
    alloc.Deallocate(workspace);
}

AvatarOutput* CreateAvatarOutput(const AvatarConstant* constant, bool skipSkeletonPose, memory::Allocator& alloc)
{
    AvatarOutput* output = alloc.Construct<AvatarOutput>();
    if (output == nullptr || constant == nullptr)
        return output;
    // This test is weaker than IsHumanAvatar: a human whose skeleton is missing or has no nodes
    // counts too.
    const bool hasHuman = !constant->m_Human.IsNull();
    // Skipping the skeleton pose works only for avatars without a human; with one, the pose is
    // created whatever skipSkeletonPose says.
    if (!constant->m_AvatarSkeleton.IsNull() && constant->m_AvatarSkeleton->m_Count > 0
        && (!skipSkeletonPose || hasHuman))
        output->m_SkeletonPoseOutput = skeleton::CreateSkeletonPose(constant->m_AvatarSkeleton.Get(), alloc);
    if (hasHuman)
    {
        output->m_HumanPoseBaseOutput = alloc.Construct<human::HumanPose>(16);
        output->m_HumanPoseOutput = alloc.Construct<human::HumanPose>(16);
    }
    return output;
}

// The dynamic values and motion output come from the Animator and are not freed here.
void DestroyAvatarOutput(AvatarOutput* output, memory::Allocator& alloc)
{
    if (output == nullptr)
        return;
    skeleton::DestroySkeletonPose(output->m_SkeletonPoseOutput, alloc);
    alloc.Deallocate(output->m_HumanPoseBaseOutput);
    alloc.Deallocate(output->m_HumanPoseOutput);
    alloc.Deallocate(output);
}

namespace
{
// Each component is chosen separately: a map of 3, -1, -1 takes the position from
// m_PositionValues[3], and the rotation and scale from the default pose.
void AvatarNodeFromValues(const skeleton::SkeletonPose* defaultPose, const ValueArray* values,
    const SkeletonTQSMap& map, uint32_t defaultIndex, math::xform& x)
{
    const math::xform& d = defaultPose->m_X[defaultIndex];
    x.t = map.m_TIndex != -1 ? values->m_PositionValues[map.m_TIndex] : d.t;
    x.q = map.m_QIndex != -1 ? values->m_QuaternionValues[map.m_QIndex] : d.q;
    x.s = map.m_SIndex != -1 ? values->m_ScaleValues[map.m_SIndex] : d.s;
}

// The reverse of AvatarNodeFromValues. A component with index -1 is dropped, and no value changes
// for it.
void AvatarNodeToValues(const math::xform& x, const SkeletonTQSMap& map, ValueArray* values)
{
    if (map.m_TIndex != -1)
        values->m_PositionValues[map.m_TIndex] = x.t;
    if (map.m_QIndex != -1)
        values->m_QuaternionValues[map.m_QIndex] = x.q;
    if (map.m_SIndex != -1)
        values->m_ScaleValues[map.m_SIndex] = x.s;
}
} // namespace

void SkeletonPoseFromValue(const skeleton::Skeleton* skeleton, const skeleton::SkeletonPose* defaultPose,
    const ValueArray* values, const SkeletonTQSMap* map, skeleton::SkeletonPose* pose, const int32_t* skipMapped,
    bool skipRoot)
{
    if (skeleton == nullptr || defaultPose == nullptr || values == nullptr || map == nullptr || pose == nullptr)
        return;
    // The map, the default pose and skipMapped are all indexed by the same node i, so each needs
    // an entry for every node of the skeleton. With skipRoot, node 0 keeps the transform it had.
    for (uint32_t i = skipRoot ? 1 : 0; i < skeleton->m_Count; ++i)
    {
        if (skipMapped != nullptr && skipMapped[i] != -1)
            continue;
        AvatarNodeFromValues(defaultPose, values, map[i], i, pose->m_X[i]);
    }
}

void SkeletonPoseFromValue(const skeleton::Skeleton* skeleton, const skeleton::SkeletonPose* defaultPose,
    const ValueArray* values, const SkeletonTQSMap* map, const int32_t* index, skeleton::SkeletonPose* pose,
    int32_t node, int32_t stopNode)
{
    if (skeleton == nullptr || defaultPose == nullptr || values == nullptr || map == nullptr || index == nullptr
        || pose == nullptr)
        return;
    // Parents come before children, so the walk up ends; the nodes are then filled root side first.
    int32_t chain[64];
    int32_t count = 0;
    // The stop node itself is not collected. If it is not an ancestor of the start node, the walk
    // runs on through the root. A start node of -1 or past the last node collects nothing.
    for (int32_t n = node; n != -1 && n != stopNode && n < int32_t(skeleton->m_Count); n = skeleton->m_Node[n].m_ParentId)
    {
        // The walk starts at the lower end, so in a chain of more than 64 nodes the ones nearest
        // the root are left as they were.
        if (count == 64)
            break;
        chain[count++] = n;
    }
    // For node 5 with parent 2, whose parent 0 is the stop node, chain holds 5, 2 and the loop
    // fills 2, then 5.
    for (int32_t k = count - 1; k >= 0; --k)
    {
        const int32_t n = chain[k];
        const int32_t a = index[n];
        // A chain node with no avatar node behind it keeps its present transform.
        if (a < 0)
            continue;
        // Two numberings meet here: with n = 2 and a = 7, the map and default pose are read at 7
        // and the result goes to m_X[2].
        AvatarNodeFromValues(defaultPose, values, map[a], uint32_t(a), pose->m_X[n]);
    }
}

void ValueFromSkeletonPose(const skeleton::Skeleton* skeleton, const skeleton::SkeletonPose* pose,
    const SkeletonTQSMap* map, ValueArray* values)
{
    if (skeleton == nullptr || pose == nullptr || map == nullptr || values == nullptr)
        return;
    // Covers every node, the root included; there is no skip option as in the opposite direction.
    for (uint32_t i = 0; i < skeleton->m_Count; ++i)
        AvatarNodeToValues(pose->m_X[i], map[i], values);
}

void ValueFromSkeletonPose(const skeleton::Skeleton* skeleton, const skeleton::SkeletonPose* pose,
    const SkeletonTQSMap* map, const int32_t* index, ValueArray* values, int32_t node, int32_t stopNode)
{
    if (skeleton == nullptr || pose == nullptr || map == nullptr || index == nullptr || values == nullptr)
        return;
    // Nodes are written as the walk meets them, child before parent, so no chain buffer is needed
    // and the 64-node limit does not apply.
    for (int32_t n = node; n != -1 && n != stopNode && n < int32_t(skeleton->m_Count); n = skeleton->m_Node[n].m_ParentId)
    {
        // As in the chain read, the pose uses n and the map uses the avatar node a.
        const int32_t a = index[n];
        if (a >= 0)
            AvatarNodeToValues(pose->m_X[n], map[a], values);
    }
}
} // namespace animation
} // namespace talvine
