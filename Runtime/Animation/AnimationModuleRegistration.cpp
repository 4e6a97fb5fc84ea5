// The animation module's registration: its entries in the module manager's lists and the interface object they
// publish. The engine's class list reaches the module's classes through the registration functions referenced
// below.
#include "Runtime/Animation/AnimationModuleRegistration.h"

#include "Runtime/Allocator/MemoryMacros.h"
#include "Runtime/Animation/Animation.h"
#include "Runtime/Animation/AnimationClip.h"
#include "Runtime/Animation/AnimatorController.h"
#include "Runtime/Animation/AnimatorOverrideController.h"
#include "Runtime/Animation/Animator.h"
#include "Runtime/Animation/Avatar.h"
#include "Runtime/Animation/CalculateAnimatorSkinMatrices.h"
#include "Runtime/Animation/Motion.h"
#include "Runtime/Animation/TalvineAnimation.h"
#include "Runtime/Utilities/ModuleInterfaces.h"
#include "Runtime/Utilities/ModuleManager.h"

namespace
{
// Linking the module links its classes.
void (*const volatile kAnimationModuleClasses[])() = {&RegisterClass_Motion,
                                                      &RegisterClass_AnimationClip,
                                                      &RegisterClass_Animation,
                                                      &RegisterClass_RuntimeAnimatorController,
                                                      &RegisterClass_AnimatorController,
                                                      &RegisterClass_AnimatorOverrideController,
                                                      &RegisterClass_Avatar,
                                                      &RegisterClass_Animator};
} // namespace

// Empty, but still entered in the module manager's list like the other two callbacks.
void RegisterModuleICalls_Animation()
{
}

// Runs as a callback of the module manager; the pointer argument is not used.
void InitializeModule_Animation(void*)
{
    gCalculateAnimatorSkinMatricesFunc = &CalculateAnimatorSkinMatricesJob;
    // Allocated under kMemAnimation, the label that CleanupModule_Animation passes when it deletes
    // the object; the two have to stay the same.
    SetIAnimation(KORVA_NEW(TalvineAnimation, kMemAnimation)());
}

void CleanupModule_Animation()
{
    gCalculateAnimatorSkinMatricesFunc = nullptr;
    // The object is fetched back through the global getter, as no pointer to it is kept here. The
    // null test covers a cleanup without an earlier initialization.
    IAnimation* animation = GetIAnimation();
    if (animation != nullptr)
        KORVA_DELETE(animation, kMemAnimation);
    // Comes after the delete so that GetIAnimation does not go on returning the freed object.
    SetIAnimation(nullptr);
}

// Only enters the three callbacks; the interface object does not exist until the initialize
// callback has run.
void RegisterModule_Animation()
{
    (void)kAnimationModuleClasses;
    ModuleManager& modules = ModuleManager::Get();
    modules.registerModuleICalls.Register(&RegisterModuleICalls_Animation);
    modules.initializeModule.Register(&InitializeModule_Animation);
    modules.cleanupModule.Register(&CleanupModule_Animation);
}
