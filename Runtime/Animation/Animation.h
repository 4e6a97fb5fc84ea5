#pragma once

// The legacy animation component as the animation manager sees it: the node that links it into one of the
// manager's lists and its per-update step. The component itself is not built yet.
#include "Runtime/Utilities/LinkedList.h"

class Animation
{
public:
    Animation() : m_AnimationManagerNode(this) {}
    virtual ~Animation() {}
    Animation(const Animation&) = delete;
    Animation& operator=(const Animation&) = delete;

    // Advances the component to the global time (the fixed-step time inside a fixed step).
    virtual void UpdateAnimation(double time) { (void)time; }

    ListNode<Animation>& GetAnimationManagerNode() { return m_AnimationManagerNode; }

private:
    ListNode<Animation> m_AnimationManagerNode;
};
