/*
 * Steps two lists of Animators through Animator::UpdateAvatars, one list per frame and one per
 * fixed step, each in two separately called passes with opposite flags. InitializeClass creates
 * the one manager and hooks four static forwarders into the player loop, which reach it through a
 * file-level pointer. An Animator stores its own index in each list, so it is removed without a
 * search. Code that adds, moves or removes an entry therefore has to keep that index equal to the
 * entry's slot.
 */
#include "Runtime/Animation/AnimatorManager.h"

#include <cmath>

#include "Runtime/Allocator/MemoryMacros.h"
#include "Runtime/Animation/Animator.h"
#include "Runtime/Input/TimeManager.h"
#include "Runtime/Misc/PlayerLoop.h"

namespace
{
AnimatorManager* gAnimatorManager = nullptr;

// Fills the hole with the last entry, so the order of the list is not kept. Removing index 1 from
// A, B, C, D puts D in slot 1, sets D's index to 1 and shrinks the list to three.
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
    gPlayerLoopCallbacks.AnimatorFixedUpdateRetargetIKWrite = &AnimatorFixedUpdateRetargetIKWrite::Forward;
    gPlayerLoopCallbacks.AnimatorUpdateRetargetIKWrite = &AnimatorUpdateRetargetIKWrite::Forward;
    gPlayerLoopCallbacks.AnimatorUpdateFKMove = &AnimatorUpdateFKMove::Forward;
    gPlayerLoopCallbacks.AnimatorFixedUpdateFKMove = &AnimatorFixedUpdateFKMove::Forward;
}

void AnimatorManager::CleanupClass()
{
    // The callbacks go first, so that the player loop holds no way into the manager while it is
    // deleted.
    gPlayerLoopCallbacks.AnimatorFixedUpdateRetargetIKWrite = nullptr;
    gPlayerLoopCallbacks.AnimatorUpdateRetargetIKWrite = nullptr;
    gPlayerLoopCallbacks.AnimatorUpdateFKMove = nullptr;
    gPlayerLoopCallbacks.AnimatorFixedUpdateFKMove = nullptr;
    KORVA_DELETE(gAnimatorManager, kMemAnimation);
    Animator::ReleaseUpdateLists();
}

void AnimatorFixedUpdateRetargetIKWrite::Forward()
{
    if (gAnimatorManager != nullptr)
        gAnimatorManager->FixedUpdateRetargetIKWrite();
}

void AnimatorUpdateRetargetIKWrite::Forward()
{
    if (gAnimatorManager != nullptr)
        gAnimatorManager->UpdateRetargetIKWrite();
}

void AnimatorUpdateFKMove::Forward()
{
    if (gAnimatorManager != nullptr)
        gAnimatorManager->UpdateFKMove();
}

void AnimatorFixedUpdateFKMove::Forward()
{
    if (gAnimatorManager != nullptr)
        gAnimatorManager->FixedUpdateFKMove();
}

// A frame counts when scaled time moved, or when the time scale is practically zero but real time
// moved. Paused with a scale of 0 and an unscaled delta of 0.016 gives true; a scale of 1 with a
// delta of 0 gives false.
bool AnimatorManager::ShouldUpdateAnimator()
{
    const TimeManager& time = GetTimeManager();
    if (time.GetDeltaTime() > 0.0f)
        return true;
    return std::fabs(time.GetTimeScale()) <= 1e-6f && time.GetUnscaledDeltaTime() > 0.0;
}

void AnimatorManager::UpdateFKMove()
{
    if (m_UpdateAnimators.empty() || !ShouldUpdateAnimator())
        return;
    const TimeManager& time = GetTimeManager();
    Animator::UpdateAvatars(m_UpdateAnimators.data(), (unsigned)m_UpdateAnimators.size(), time.GetDeltaTime(), true,
                            false, (float)time.GetUnscaledDeltaTime());
}

// Walks the same list as UpdateFKMove behind the same test, with the two flags swapped.
void AnimatorManager::UpdateRetargetIKWrite()
{
    if (m_UpdateAnimators.empty() || !ShouldUpdateAnimator())
        return;
    const TimeManager& time = GetTimeManager();
    Animator::UpdateAvatars(m_UpdateAnimators.data(), (unsigned)m_UpdateAnimators.size(), time.GetDeltaTime(), false,
                            true, (float)time.GetUnscaledDeltaTime());
}

// The fixed passes test only for a non-zero fixed step and hand over 0 as the unscaled delta.
void AnimatorManager::FixedUpdateFKMove()
{
    const float fixedDeltaTime = GetTimeManager().GetFixedDeltaTime();
    if (m_FixedUpdateAnimators.empty() || fixedDeltaTime == 0.0f)
        return;
    Animator::UpdateAvatars(m_FixedUpdateAnimators.data(), (unsigned)m_FixedUpdateAnimators.size(), fixedDeltaTime,
                            true, false, 0.0f);
}

void AnimatorManager::FixedUpdateRetargetIKWrite()
{
    const float fixedDeltaTime = GetTimeManager().GetFixedDeltaTime();
    if (m_FixedUpdateAnimators.empty() || fixedDeltaTime == 0.0f)
        return;
    Animator::UpdateAvatars(m_FixedUpdateAnimators.data(), (unsigned)m_FixedUpdateAnimators.size(), fixedDeltaTime,
                            false, true, 0.0f);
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
        // The size before the append is the slot the Animator is about to get.
        animator.SetFixedUpdateListIndex((int)m_FixedUpdateAnimators.size());
        m_FixedUpdateAnimators.push_back(&animator);
    }
    else
    {
        animator.SetUpdateListIndex((int)m_UpdateAnimators.size());
        m_UpdateAnimators.push_back(&animator);
    }
}

// Goes by the stored indices and not by the update mode, so an Animator whose mode changed after
// it was added is still found. An index of -1 means not listed, and an unlisted Animator is left
// alone.
void AnimatorManager::RemoveAnimator(Animator& animator)
{
    if (animator.GetUpdateListIndex() != -1)
    {
        AnimatorManagerRemoveAt(m_UpdateAnimators, animator.GetUpdateListIndex(), false);
        // This has to follow the removal: when the Animator is itself the last entry, the helper
        // writes its old index back to it.
        animator.SetUpdateListIndex(-1);
    }
    if (animator.GetFixedUpdateListIndex() != -1)
    {
        AnimatorManagerRemoveAt(m_FixedUpdateAnimators, animator.GetFixedUpdateListIndex(), true);
        animator.SetFixedUpdateListIndex(-1);
    }
}
