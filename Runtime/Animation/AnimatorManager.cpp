#include "Runtime/Animation/AnimatorManager.h"

#include "Runtime/Allocator/MemoryMacros.h"
#include "Runtime/Animation/Animator.h"

namespace
{
AnimatorManager* gAnimatorManager = nullptr;

void AnimatorManagerRemoveAt(dynamic_array<Animator*>& list, int index, bool fixedList)
{
    Animator* moved = list.back();
    list[(size_t)index] = moved;
    if (fixedList)
        moved->SetFixedUpdateListIndex(index);
    else
        moved->SetUpdateListIndex(index);
    list.resize_uninitialized(list.size() - 1);
}
}

AnimatorManager::AnimatorManager() : m_UpdateAnimators(kMemDynamicArray), m_FixedUpdateAnimators(kMemDynamicArray)
{
}

void AnimatorManager::InitializeClass()
{
    gAnimatorManager = KORVA_NEW_ALIGNED(AnimatorManager, kMemAnimation, 16)();
}

void AnimatorManager::CleanupClass()
{
    KORVA_DELETE(gAnimatorManager, kMemAnimation);
}

AnimatorManager* GetAnimatorManager()
{
    return gAnimatorManager;
}

void AnimatorManager::AddAnimator(Animator& animator)
{
    if (!animator.GetEnabled() || !animator.IsActive() || !animator.IsValid())
        return;
    if (animator.GetUpdateMode() == Animator::kUpdateAnimatePhysics)
    {
        animator.SetFixedUpdateListIndex((int)m_FixedUpdateAnimators.size());
        m_FixedUpdateAnimators.push_back(&animator);
    }
    else
    {
        animator.SetUpdateListIndex((int)m_UpdateAnimators.size());
        m_UpdateAnimators.push_back(&animator);
    }
}

void AnimatorManager::RemoveAnimator(Animator& animator)
{
    if (animator.GetUpdateListIndex() != -1)
    {
        AnimatorManagerRemoveAt(m_UpdateAnimators, animator.GetUpdateListIndex(), false);
        animator.SetUpdateListIndex(-1);
    }
    if (animator.GetFixedUpdateListIndex() != -1)
    {
        AnimatorManagerRemoveAt(m_FixedUpdateAnimators, animator.GetFixedUpdateListIndex(), true);
        animator.SetFixedUpdateListIndex(-1);
    }
}
