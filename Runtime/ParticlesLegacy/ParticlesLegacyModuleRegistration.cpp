// The legacy particle module's registration: nothing to set up yet; the engine's class list reaches the module's
// classes through the registration functions referenced below.
#include "Runtime/ParticlesLegacy/ParticleEmitter.h"

namespace
{
// Linking the module links its classes.
void (*const volatile kLegacyParticleModuleClasses[])() = {&RegisterClass_ParticleEmitter, &RegisterClass_EllipsoidParticleEmitter,
                                              &RegisterClass_ParticleAnimator};
}

void RegisterModule_ParticlesLegacy()
{
    (void)kLegacyParticleModuleClasses;
}
