#pragma once

// Drives every Animator: one list updated with the frame and one with the fixed step, each handed to
// Animator::UpdateAvatars by four player-loop slots (forward kinematics and move, then retarget, IK and write).
#include "Runtime/Utilities/dynamic_array.h"

class Animator;

class AnimatorManager
{
public:
    AnimatorManager();
    virtual ~AnimatorManager() {}

    // The four halves, in this slot order; the player-loop forwarders call them through these slots.
    virtual void FixedUpdateFKMove();
    virtual void FixedUpdateRetargetIKWrite();
    virtual void UpdateFKMove();
    virtual void UpdateRetargetIKWrite();

    static void InitializeClass();
    static void CleanupClass();

    // Appends an enabled Animator of an active game object with a controller reference to the list of its update
    // mode; the caller makes sure it is not listed yet.
    void AddAnimator(Animator& animator);
    // Takes the Animator out of whichever list holds it; the last entry fills its place.
    void RemoveAnimator(Animator& animator);

    // The frame test of the frame slots: time passes, or the time scale is about 0 while real time passes.
    static bool ShouldUpdateAnimator();

    const dynamic_array<Animator*>& GetUpdateAnimators() const { return m_UpdateAnimators; }
    const dynamic_array<Animator*>& GetFixedUpdateAnimators() const { return m_FixedUpdateAnimators; }

private:
    dynamic_array<Animator*> m_UpdateAnimators;
    dynamic_array<Animator*> m_FixedUpdateAnimators;
};

// Null outside Animator::InitializeClass .. CleanupClass.
AnimatorManager* GetAnimatorManager();

// The player-loop slots' entries.
struct AnimatorFixedUpdateRetargetIKWrite
{
    static void Forward();
};
struct AnimatorUpdateRetargetIKWrite
{
    static void Forward();
};
struct AnimatorUpdateFKMove
{
    static void Forward();
};
struct AnimatorFixedUpdateFKMove
{
    static void Forward();
};
