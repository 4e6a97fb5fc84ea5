// The animation module's registration. The engine's class list reaches the module's classes through the
// registration functions referenced below; the module registers no interface yet.
#include "Runtime/Animation/Animation.h"
#include "Runtime/Animation/AnimationClip.h"
#include "Runtime/Animation/Animator.h"
#include "Runtime/Animation/AnimatorController.h"
#include "Runtime/Animation/AnimatorOverrideController.h"
#include "Runtime/Animation/Avatar.h"
#include "Runtime/Animation/Motion.h"

namespace
{
// Linking the module links its classes.
void (*const volatile kAnimationModuleClasses[])() = {&RegisterClass_Motion, &RegisterClass_AnimationClip,
                                                      &RegisterClass_Animation,
                                                      &RegisterClass_RuntimeAnimatorController,
                                                      &RegisterClass_AnimatorOverrideController,
                                                      &RegisterClass_Avatar,
                                                      &RegisterClass_AnimatorController,
                                                      &RegisterClass_Animator};
}

void RegisterModule_Animation()
{
    (void)kAnimationModuleClasses;
}
