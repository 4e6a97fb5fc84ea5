/*
 * Answers other modules' animation requests by passing them to the Animator, its avatar skeleton
 * or the binding cache. The class holds no state of its own. Bone hashes are resolved one by one
 * against the skeleton, and a mismatch is logged against the avatar.
 */
#include "Runtime/Animation/TalvineAnimation.h"

#include "Runtime/Animation/Animator.h"
#include "Runtime/Animation/Avatar.h"
#include "Runtime/Animation/GenericAnimationBindingCache.h"
#include "Runtime/Utilities/LogAssert.h"
#include "Runtime/Utilities/TextUtilities.h"
#include "Runtime/talvine/animation/avatarconstant.h"
#include "Runtime/talvine/skeleton/skeleton.h"

bool TalvineAnimation::PathHashesToIndices(Korva::Component& component, const uint32_t* pathHashes,
                                           unsigned long count, uint16_t* indices)
{
    Animator* animator = dynamic_cast<Animator*>(&component);
    // Fails without a log entry, as does a missing avatar constant; only a hash that finds no node
    // is reported.
    if (animator == nullptr || animator->GetHasTransformHierarchy())
        return false;
    const talvine::animation::AvatarConstant* constant = animator->GetAvatarConstant();
    if (constant == nullptr)
        return false;
    // No hashes counts as success, but only after the animator and its avatar constant have passed
    // the checks above.
    if (count == 0)
        return true;

    const talvine::skeleton::Skeleton* skeleton =
        constant->m_AvatarSkeleton.IsNull() ? nullptr : constant->m_AvatarSkeleton.Get();
    bool allFound = true;
    for (unsigned long i = 0; i < count; ++i)
    {
        // Without a skeleton every lookup is a miss, so the first hash fails and the error below
        // is logged.
        const int32_t node = skeleton != nullptr ? talvine::skeleton::SkeletonFindNode(skeleton, pathHashes[i]) : -1;
        // Stored before the miss is tested, so -1 is written as 0xFFFF and marks where the search
        // stopped.
        indices[i] = (uint16_t)node;
        if (node == -1)
        {
            allFound = false;
            break;
        }
    }
    if (allFound)
        return true;

    Avatar* avatar = animator->GetAvatar();
    const KorvaStr message = Format(
        "The input bones do not match the skeleton of the Avatar(%s).\nPlease check if the Avatar is generated in "
        "optimized mode, or if the Avatar is valid for the attached SkinnedMeshRenderer.",
        avatar != nullptr ? avatar->GetName() : "NULL");
    DebugStringToFile(message.c_str(), 0, __FILE__, __LINE__, kError, avatar != nullptr ? avatar->GetInstanceID() : 0);
    return false;
}

void TalvineAnimation::RegisterIAnimationBinding(ClassIDType classID, int customType, IAnimationBinding* binding)
{
    // Without a cache the registration is dropped and the caller is not told.
    if (KorvaEngine::Animation::GenericAnimationBindingCache* cache =
            KorvaEngine::Animation::GetGenericAnimationBindingCache())
        cache->RegisterIAnimationBinding(classID, customType, binding);
}

JobFence& TalvineAnimation::GetReadWriteGlobalSpaceSkeletonPoseFence(Korva::Component* animator)
{
    // Callers pass the Animator they bound through PathHashesToIndices.
    return static_cast<Animator*>(animator)->GetSkeletonPoseFence();
}
