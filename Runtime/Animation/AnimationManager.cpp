/*
 * Owns the single manager of the legacy animation components and connects it to the player loop.
 * InitializeClass puts one callback into both the fixed and the per-frame slot; Update then asks
 * the time manager which kind of step is running and advances the matching list.
 */
#include "Runtime/Animation/AnimationManager.h"

#include "Runtime/Allocator/MemoryMacros.h"
#include "Runtime/Animation/Animation.h"
#include "Runtime/Animation/AnimationStateNetworkProvider.h"
#include "Runtime/Input/TimeManager.h"
#include "Runtime/Misc/PlayerLoop.h"

namespace
{
AnimationManager* gAnimationManager = nullptr;

void LegacyAnimationManagerUpdate()
{
    if (gAnimationManager != nullptr)
        gAnimationManager->Update();
}
}

AnimationManager* GetAnimationManager()
{
    return gAnimationManager;
}

void AnimationManager::InitializeClass()
{
    // A repeated call keeps the existing manager and its lists and only sets the callbacks again.
    if (gAnimationManager == nullptr)
        gAnimationManager = KORVA_NEW_ALIGNED(AnimationManager, kMemAnimation, 16)();
    gPlayerLoopCallbacks.LegacyFixedAnimationUpdate = &LegacyAnimationManagerUpdate;
    gPlayerLoopCallbacks.LegacyAnimationUpdate = &LegacyAnimationManagerUpdate;
    InitializeAnimationStateNetworkProvider();
}

void AnimationManager::CleanupClass()
{
    if (gAnimationManager != nullptr)
    {
        // Components that outlive the manager must not unlink into freed memory.
        gAnimationManager->m_Animations.clear();
        gAnimationManager->m_FixedAnimations.clear();
        KORVA_DELETE(gAnimationManager, kMemAnimation);
    }
    gPlayerLoopCallbacks.LegacyFixedAnimationUpdate = nullptr;
    gPlayerLoopCallbacks.LegacyAnimationUpdate = nullptr;
    CleanupAnimationStateNetworkProvider();
}

void AnimationManager::Update()
{
    // Without a time manager there is neither a time nor a step kind, so nothing advances.
    TimeManager* timeManager = GetTimeManagerPtr();
    if (timeManager == nullptr)
        return;
    const double time = timeManager->GetCurTime();
    AnimationList& list = timeManager->IsUsingFixedTimeStep() ? m_FixedAnimations : m_Animations;
    // A component may unlink itself or others during UpdateAnimation, which a plain list iterator
    // would not survive.
    SafeIterator<AnimationList> it(list);
    while (ListNode<Animation>* node = it.Next())
        node->GetData()->UpdateAnimation(time);
}
