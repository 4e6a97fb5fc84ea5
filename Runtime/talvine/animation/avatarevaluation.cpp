/*
 * Turns motion output into the avatar's final skeleton pose and checks the constant data this
 * relies on. EvaluateAvatarX accumulates the root transform in AvatarMemory, retargeting starts
 * from it, IK solves the local body pose toward the goals, and EvaluateAvatarEnd maps that body
 * onto the avatar's own nodes. The steps hand their poses on through the shared workspace, so each
 * builds on the one before. Goal weights are zeroed after retargeting and again after IK, so a
 * weight counts only if it is set between those two points.
 */
#include <initializer_list>

#include "Runtime/talvine/animation/avatarconstant.h"
#include "Runtime/talvine/animation/controller.h"
#include "Runtime/talvine/animation/motionoutput.h"

namespace talvine
{
namespace animation
{
namespace avatareval_detail
{
void ClearGoalWeights(human::HumanPose* pose)
{
    for (uint32_t g = 0; g < human::kLastGoal; ++g)
    {
        pose->m_GoalArray[g].m_WeightT = 0.0f;
        pose->m_GoalArray[g].m_WeightR = 0.0f;
        pose->m_GoalArray[g].m_HintWeightT = 0.0f;
    }
    pose->m_LookAtWeight = math::float4(0.0f, 0.0f, 0.0f, 0.0f);
}

// Lets EvaluateAvatarIK skip the full body solve when nothing pulls on the body. One look-at, goal
// or hint weight above 0 is enough; zero and negative weights count as no pull.
bool IKNeeded(const human::HumanPose* pose)
{
    const math::float4& look = pose->m_LookAtWeight;
    if (look.x > 0.0f || look.y > 0.0f || look.z > 0.0f || look.w > 0.0f)
        return true;
    for (uint32_t g = 0; g < human::kLastGoal; ++g)
    {
        const human::HumanGoal& goal = pose->m_GoalArray[g];
        if (goal.m_WeightT > 0.0f || goal.m_WeightR > 0.0f || goal.m_HintWeightT > 0.0f)
            return true;
    }
    return false;
}

// Checks that the indices can address an array of range elements: with range 5, 4 passes and 5
// fails. A count of 0 passes even with a null pointer. With allowAbsent, -1 is accepted, but other
// negative values still fail.
bool IndicesInRange(const int32_t* index, uint32_t count, uint32_t range, bool allowAbsent)
{
    if (count > 0 && index == nullptr)
        return false;
    for (uint32_t i = 0; i < count; ++i)
    {
        if (index[i] == -1 && allowAbsent)
            continue;
        if (index[i] < 0 || uint32_t(index[i]) >= range)
            return false;
    }
    return true;
}
} // namespace avatareval_detail

void EvaluateAvatarX(const AvatarConstant* constant, const AvatarInput* input, AvatarOutput* output,
    AvatarMemory* memory, AvatarWorkspace* workspace)
{
    (void)input;
    (void)workspace;
    if (constant == nullptr || output == nullptr || memory == nullptr || output->m_MotionOutput == nullptr)
        return;
    math::xform delta = MotionOutputGetDeltaTransform(output->m_MotionOutput);
    if (IsHumanAvatar(constant))
        delta.t = delta.t * constant->m_Human->m_Scale;
    memory->m_AvatarX = math::xformMul(memory->m_AvatarX, delta);
}

// Gives one foot goal full weight and moves it along its own z axis by scale times feet spacing,
// toward -z for the left foot and +z for the right. With scale 1 and spacing 0.1 the left offset
// starts as (0, 0, -0.1). It relies on the null checks that EvaluateAvatarRetarget makes before
// calling.
void SetIKOnFeet(bool left, const AvatarConstant* constant, const AvatarInput* input, const AvatarMemory* memory,
    AvatarWorkspace* workspace, AvatarOutput* output)
{
    (void)input;
    (void)workspace;
    human::HumanGoal& goal = output->m_HumanPoseOutput->m_GoalArray[left ? human::kLeftFootGoal : human::kRightFootGoal];
    goal.m_WeightT = 1.0f;
    goal.m_WeightR = 1.0f;
    const human::Human* h = constant->m_Human.Get();
    const float sigma = left ? -1.0f : 1.0f;
    math::float4 offset =
        math::rotate(goal.m_X.q, math::float4(0.0f, 0.0f, sigma * h->m_Scale * h->m_FeetSpacing, 0.0f));
    // Dropping y after the rotation keeps the goal's height unchanged, however the goal is tilted.
    offset.y = 0.0f;
    goal.m_X.t = goal.m_X.t + offset * memory->m_AvatarX.s;
}

void EvaluateAvatarRetarget(const AvatarConstant* constant, const AvatarInput* input, AvatarOutput* output,
    AvatarMemory* memory, AvatarWorkspace* workspace, const ControllerConstant* controller)
{
    if (!IsHumanAvatar(constant) || controller == nullptr || output == nullptr || memory == nullptr
        || workspace == nullptr || output->m_HumanPoseOutput == nullptr || output->m_HumanPoseBaseOutput == nullptr)
        return;
    const math::xform x = memory->m_AvatarX;
    const human::HumanPose* layers = nullptr;
    // RetargetTo writes m_HumanPoseOutput, so with two or more layers the layered pose is first
    // copied to the workspace and read from there. With fewer layers, or without a workspace pose,
    // layers stays null.
    if (controller->m_LayerCount >= 2 && workspace->m_HumanPoseWorkspace != nullptr)
    {
        human::HumanPoseCopy(workspace->m_HumanPoseWorkspace, output->m_HumanPoseOutput, false);
        layers = workspace->m_HumanPoseWorkspace;
    }
    human::RetargetTo(constant->m_Human.Get(), output->m_HumanPoseBaseOutput, layers, x, output->m_HumanPoseOutput,
        workspace->m_BodySkeletonPoseLocal, workspace->m_BodySkeletonPoseGlobal);
    // The clear has to come before SetIKOnFeet; the other way round it would wipe the foot weights
    // of 1 that were just set.
    avatareval_detail::ClearGoalWeights(output->m_HumanPoseOutput);
    if (workspace->m_IKOnFeet)
    {
        SetIKOnFeet(true, constant, input, memory, workspace, output);
        SetIKOnFeet(false, constant, input, memory, workspace, output);
    }
}

void EvaluateAvatarIK(const AvatarConstant* constant, const AvatarInput* input, AvatarOutput* output,
    AvatarMemory* memory, AvatarWorkspace* workspace, const ControllerConstant* controller, bool computeHints)
{
    (void)input;
    if (!IsHumanAvatar(constant) || controller == nullptr || output == nullptr || memory == nullptr
        || workspace == nullptr || output->m_HumanPoseOutput == nullptr)
        return;
    const human::Human* h = constant->m_Human.Get();
    const skeleton::Skeleton* s = h->m_Skeleton.Get();
    human::HumanPose* pose = output->m_HumanPoseOutput;
    skeleton::SkeletonPose* local = workspace->m_BodySkeletonPoseLocal;
    skeleton::SkeletonPose* global = workspace->m_BodySkeletonPoseGlobal;

    const bool needed = avatareval_detail::IKNeeded(pose);
    // The root goes in even when no solve runs, because the hint pass and EvaluateAvatarEnd both
    // start from this local pose.
    local->m_X[0] = pose->m_RootX;
    if (needed)
    {
        skeleton::SkeletonPoseComputeGlobal(s, local, global);
        human::FullBodySolve(h, pose, local, global, workspace->m_BodySkeletonPoseWorkspace);
    }
    memory->m_LeftFootX = pose->m_GoalArray[human::kLeftFootGoal].m_X;
    memory->m_RightFootX = pose->m_GoalArray[human::kRightFootGoal].m_X;
    if (computeHints)
    {
        // The solve may have changed the local pose, and without a solve the global one was not
        // computed here at all, so it is rebuilt before the hints are read from it.
        skeleton::SkeletonPoseComputeGlobal(s, local, global);
        for (int32_t g = 0; g < human::kLastGoal; ++g)
            pose->m_GoalArray[g].m_HintT = human::HumanGetHintPosition(h, global, g);
    }
    avatareval_detail::ClearGoalWeights(pose);
}

// Nodes without a human counterpart keep their rest transform, apart from node 0, which takes the
// accumulated root transform. m_BodySkeletonPoseGlobal serves as a scratch copy here, so its
// global transforms are lost, while m_BodySkeletonPoseLocal stays as IK left it.
void EvaluateAvatarEnd(const AvatarConstant* constant, const AvatarInput* input, AvatarOutput* output,
    AvatarMemory* memory, AvatarWorkspace* workspace, const ControllerConstant* controller)
{
    (void)input;
    (void)controller;
    if (!IsHumanAvatar(constant) || output == nullptr || memory == nullptr || workspace == nullptr
        || output->m_SkeletonPoseOutput == nullptr || constant->m_AvatarSkeleton.IsNull())
        return;
    const human::Human* h = constant->m_Human.Get();
    const skeleton::Skeleton* humanSkeleton = h->m_Skeleton.Get();
    const skeleton::Skeleton* avatarSkeleton = constant->m_AvatarSkeleton.Get();
    skeleton::SkeletonPose* body = workspace->m_BodySkeletonPoseGlobal;
    skeleton::SkeletonPose* out = output->m_SkeletonPoseOutput;

    // 1. The twisted local body pose.
    skeleton::SkeletonPoseCopy(workspace->m_BodySkeletonPoseLocal, body);
    human::TwistSolve(h, body, workspace->m_BodySkeletonPoseWorkspace);

    // 2. Rest pose under the avatar's root transform.
    skeleton::SkeletonPoseCopy(constant->m_AvatarSkeletonPose.Get(), out);
    out->m_X[0] = memory->m_AvatarX;

    // 3. The body re-rooted under the avatar node that carries the human root.
    const int32_t hNode = constant->m_HumanSkeletonIndexArray[0];
    skeleton::SkeletonPoseComputeGlobal(avatarSkeleton, out, out, hNode, 0);
    skeleton::SkeletonPoseComputeGlobal(humanSkeleton, body, body, 1, 0);
    // Node 0 is swapped while node 1 is still global. Converting back then makes node 1 relative
    // to the avatar node that carries the root, and its place in the world is kept. Swapping node
    // 0 among local transforms would move the whole body instead.
    body->m_X[0] = out->m_X[hNode];
    skeleton::SkeletonPoseComputeLocal(humanSkeleton, body, body, 1, 0);
    skeleton::SkeletonPoseComputeLocal(avatarSkeleton, out, out, hNode, 0);
    // index[0] is hNode, so step 4 writes body node 0 back to that very node. It has to be local
    // again by then, or a global transform would land in a local pose.
    body->m_X[0] = out->m_X[hNode];

    // 4. Into the avatar's nodes.
    const int32_t* index = constant->m_HumanSkeletonIndexArray.Get();
    for (uint32_t i = 0; i < constant->m_HumanSkeletonIndexCount && i < body->m_Count; ++i)
        if (index[i] >= 0)
            out->m_X[index[i]] = body->m_X[i];
}

// Checks up front the counts and indices that the evaluation takes for granted. A constant with a
// filled human skeleton is decided by the human block alone; the root motion fields are examined
// only without one.
bool IsValidAvatarConstant(const AvatarConstant& constant)
{
    using avatareval_detail::IndicesInRange;
    const skeleton::Skeleton* avatarSkeleton = constant.m_AvatarSkeleton.Get();
    const uint32_t avatarCount = avatarSkeleton != nullptr ? avatarSkeleton->m_Count : 0;
    if (avatarCount > 0
        && (constant.m_AvatarSkeletonPose.IsNull() || constant.m_AvatarSkeletonPose->m_Count != avatarCount))
        return false;

    const human::Human* h = constant.m_Human.Get();
    if (h != nullptr && !h->m_Skeleton.IsNull() && h->m_Skeleton->m_Count > 0)
    {
        const skeleton::Skeleton* humanSkeleton = h->m_Skeleton.Get();
        const uint32_t humanCount = humanSkeleton->m_Count;
        // EvaluateAvatarEnd converts body nodes 1 and 0, so a human skeleton needs at least two
        // nodes, and an avatar skeleton to map onto.
        if (humanCount < 2 || avatarCount == 0 || h->m_SkeletonPose.IsNull()
            || h->m_SkeletonPose->m_Count != humanCount)
            return false;
        // Human nodes may be absent from the avatar (-1), except node 0, which EvaluateAvatarEnd
        // uses directly as an index.
        if (constant.m_HumanSkeletonIndexCount != humanCount
            || !IndicesInRange(constant.m_HumanSkeletonIndexArray.Get(), humanCount, avatarCount, true)
            || constant.m_HumanSkeletonIndexArray[0] < 0)
            return false;
        if (constant.m_HumanSkeletonReverseIndexCount != avatarCount
            || !IndicesInRange(constant.m_HumanSkeletonReverseIndexArray.Get(), avatarCount, humanCount, true))
            return false;
        const int32_t required[] = {human::kHips, human::kSpine, human::kHead};
        for (int32_t bone : required)
            if (h->m_HumanBoneIndex[bone] < 0 || uint32_t(h->m_HumanBoneIndex[bone]) >= humanCount)
                return false;
        // Each goal needs all three of its bones, and each bone's node needs valid axes; -1 is
        // refused here, unlike for the optional bones below.
        for (const human::HumanGoalInfo& info : human::s_HumanGoalInfo)
            for (int32_t bone : {info.m_TopBone, info.m_MiddleBone, info.m_EndBone})
            {
                const int32_t node = h->m_HumanBoneIndex[bone];
                if (node < 0 || uint32_t(node) >= humanCount)
                    return false;
                const int32_t axes = humanSkeleton->m_Node[node].m_AxesId;
                if (axes < 0 || uint32_t(axes) >= humanSkeleton->m_AxesCount)
                    return false;
            }
        const int32_t optional[] = {human::kChest, human::kNeck, human::kLeftEye, human::kRightEye};
        for (int32_t bone : optional)
        {
            const int32_t node = h->m_HumanBoneIndex[bone];
            if (node != -1 && (node < 0 || uint32_t(node) >= humanCount))
                return false;
        }
        return true;
    }

    // With -1 there is no root motion bone and nothing more to check. Otherwise each node of the
    // chain must map to an avatar node, so absent entries are refused.
    if (constant.m_RootMotionBoneIndex != -1)
    {
        const skeleton::Skeleton* chain = constant.m_RootMotionSkeleton.Get();
        if (constant.m_RootMotionBoneIndex < 0 || uint32_t(constant.m_RootMotionBoneIndex) >= avatarCount
            || chain == nullptr || chain->m_Count == 0 || constant.m_RootMotionSkeletonIndexCount != chain->m_Count
            || !IndicesInRange(constant.m_RootMotionSkeletonIndexArray.Get(), chain->m_Count, avatarCount, false))
            return false;
    }
    return true;
}
} // namespace animation
} // namespace talvine
