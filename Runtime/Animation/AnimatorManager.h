#pragma once

// Stand-in until the animator manager's update batches are built: the two lists of Animators, frame-updated and
// fixed-step-updated, with their constant-time membership.
#include "Runtime/Utilities/dynamic_array.h"

class Animator;

class AnimatorManager
{
public:
    AnimatorManager();

    static void InitializeClass();
    static void CleanupClass();

    // Appends an enabled Animator of an active game object with a controller reference to the list of its update
    // mode; the caller makes sure it is not listed yet.
    void AddAnimator(Animator& animator);
    // Takes the Animator out of whichever list holds it; the last entry fills its place.
    void RemoveAnimator(Animator& animator);

    const dynamic_array<Animator*>& GetUpdateAnimators() const { return m_UpdateAnimators; }
    const dynamic_array<Animator*>& GetFixedUpdateAnimators() const { return m_FixedUpdateAnimators; }

private:
    dynamic_array<Animator*> m_UpdateAnimators;
    dynamic_array<Animator*> m_FixedUpdateAnimators;
};

// Null outside Animator::InitializeClass .. CleanupClass.
AnimatorManager* GetAnimatorManager();
