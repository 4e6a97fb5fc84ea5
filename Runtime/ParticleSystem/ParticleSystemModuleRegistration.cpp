// The particle system module's registration. It publishes no interface yet: until the update pipeline exists,
// callers see no IParticleSystem and skip particles. The engine's class list reaches the module's classes through
// the registration functions referenced below.
#include "Runtime/ParticleSystem/ParticleSystem.h"
#include "Runtime/ParticleSystem/ParticleSystemRenderer.h"

namespace
{
// Linking the module links its classes.
void (*const volatile kModuleClasses[])() = {&RegisterClass_ParticleSystem, &RegisterClass_ParticleSystemRenderer};
}

void RegisterModule_ParticleSystem()
{
    (void)kModuleClasses;
}
