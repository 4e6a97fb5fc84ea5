#pragma once

// Animators in a started player: a root game object with a child, clips that move the child, a controller over
// them with layers but no state machines, and an avatar of a small generic skeleton.
#include <vector>

#include "Runtime/BaseClasses/GameObject.h"

class AnimationClip;
class Animator;
class AnimatorController;
class Avatar;
class Transform;

namespace animatortest
{
Korva::GameObject& MakeObject(const char* name, Transform* parent);
Transform& TransformOf(Korva::GameObject& gameObject);
// A clip of two frames whose dense curves drive the local position of the transform at `path`.
AnimationClip* MakeClip(const char* path, float x);
void FillClip(AnimationClip& clip, const char* path, float x);
// Gives the controller a constant of `layers` layers over `clips`, then awakes it (its bindings are made).
void FillController(AnimatorController& controller, const std::vector<AnimationClip*>& clips, int layers);
// The chain clip: over one looping second "A" moves by (1, 2, -1) and turns 60 degrees about y, "A/B" moves by
// (-2, 0, 3) and turns 90 degrees about x; dense frames at 0 and 1 s (each: position, rotation of "A", then "A/B").
extern const float kChainFrames[2][14];
AnimationClip* MakeChainClip();
// The same without the awake, for a controller that is written to a file.
void BuildController(AnimatorController& controller, const std::vector<AnimationClip*>& clips, int layers);
AnimatorController* MakeController(const std::vector<AnimationClip*>& clips, int layers);
// A generic avatar whose skeleton names "" and "Child" (root first); with `rootMotion` node 1 is the root-motion
// bone.
Avatar* MakeAvatar(bool rootMotion);
// An Animator added to the game object (which awakes it), with the fields set before.
Animator* AddAnimator(Korva::GameObject& gameObject, AnimatorController* controller, Avatar* avatar,
                      int cullingMode = 0, int updateMode = 0, bool hierarchy = true);
// Allocations of the animation label now.
int AnimationAllocations();
}
