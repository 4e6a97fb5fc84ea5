// The legacy particle module's registration: its entries in the module manager's tables, the player loop's slot and
// the after-load update. The engine's class list reaches the module's classes through the registration functions
// referenced below.
#include "Runtime/Misc/PlayerLoop.h"
#include "Runtime/ParticlesLegacy/ParticleAnimator.h"
#include "Runtime/ParticlesLegacy/MeshParticleEmitter.h"
#include "Runtime/ParticlesLegacy/ParticleEmitter.h"
#include "Runtime/ParticlesLegacy/ParticleRenderer.h"
#include "Runtime/ParticlesLegacy/WorldParticleCollider.h"
#include "Runtime/Utilities/GlobalCallbacks.h"
#include "Runtime/Utilities/ModuleManager.h"

namespace
{
// Linking the module links its classes.
void (*const volatile kLegacyParticleModuleClasses[])() = {
    &RegisterClass_ParticleEmitter, &RegisterClass_EllipsoidParticleEmitter, &RegisterClass_ParticleAnimator,
    &RegisterClass_ParticleRenderer, &RegisterClass_MeshParticleEmitter, &RegisterClass_WorldParticleCollider};

void LegacyParticlesPlayerLoopUpdate()
{
    ParticleEmitter::UpdateAllParticleSystems();
}

// A loaded level's emitters get one update at once.
void LegacyParticlesAfterLoadUpdate()
{
    ParticleEmitter::UpdateAllParticleSystems();
}
}

void RegisterModuleICalls_ParticlesLegacy()
{
}

void InitializeModule_ParticlesLegacy(void*)
{
    gPlayerLoopCallbacks.ParticlesLegacyUpdateAllParticleSystems = &LegacyParticlesPlayerLoopUpdate;
    GlobalCallbacks& callbacks = GlobalCallbacks::Get();
    if (!callbacks.cleanupAfterLoad.IsRegistered(&LegacyParticlesAfterLoadUpdate))
        callbacks.cleanupAfterLoad.Register(&LegacyParticlesAfterLoadUpdate);
}

void CleanupModule_ParticlesLegacy()
{
}

void RegisterModule_ParticlesLegacy()
{
    (void)kLegacyParticleModuleClasses;
    ModuleManager& modules = ModuleManager::Get();
    modules.registerModuleICalls.Register(&RegisterModuleICalls_ParticlesLegacy);
    modules.initializeModule.Register(&InitializeModule_ParticlesLegacy);
    modules.cleanupModule.Register(&CleanupModule_ParticlesLegacy);
}
