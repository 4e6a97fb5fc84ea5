#pragma once

// Drives the legacy animation components: one list updated in every frame, one in every fixed step.
#include "Runtime/Utilities/LinkedList.h"

class Animation;

class AnimationManager
{
public:
    typedef List<ListNode<Animation> > AnimationList;

    // Creates the manager, fills both legacy animation slots of the player loop and starts the state network
    // provider.
    static void InitializeClass();
    // Unlinks every listed component, frees the manager and stops the provider.
    static void CleanupClass();

    // The component list of the current step (fixed steps: the fixed list), each advanced to the time manager's
    // current time; members may leave or join during the pass.
    void Update();

    void AddAnimation(ListNode<Animation>& node) { m_Animations.push_back(node); }
    void AddFixedAnimation(ListNode<Animation>& node) { m_FixedAnimations.push_back(node); }
    AnimationList& GetAnimations() { return m_Animations; }
    AnimationList& GetFixedAnimations() { return m_FixedAnimations; }

private:
    AnimationList m_Animations;
    AnimationList m_FixedAnimations;
};

// Null outside InitializeClass ... CleanupClass.
AnimationManager* GetAnimationManager();
