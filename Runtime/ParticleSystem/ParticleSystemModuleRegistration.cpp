// The particle system module's registration: its entries in the module manager's tables, the interface object,
// the player loop's two particle slots and the after-load update. The engine's class list reaches the module's
// classes through the registration functions referenced below.
#include "Runtime/Allocator/MemoryMacros.h"
#include "Runtime/Misc/PlayerLoop.h"
#include "Runtime/ParticleSystem/ParticleSystem.h"
#include "Runtime/ParticleSystem/ParticleSystemRenderer.h"
#include "Runtime/ParticleSystem/ParticlesModule.h"
#include "Runtime/Utilities/GlobalCallbacks.h"
#include "Runtime/Utilities/ModuleInterfaces.h"
#include "Runtime/Utilities/ModuleManager.h"

namespace
{
// Linking the module links its classes.
void (*const volatile kModuleClasses[])() = {&RegisterClass_ParticleSystem, &RegisterClass_ParticleSystemRenderer};

// A loaded level's systems get one whole update at once.
void cleanupAfterLoad()
{
    ParticleSystem::BeginUpdateAll();
    ParticleSystem::EndUpdateAll();
}
}

void ParticlesModule::SyncJobs()
{
    ParticleSystem::SyncJobs();
}

void RegisterModuleICalls_ParticleSystem()
{
}

void InitializeModule_ParticleSystem(void*)
{
    if (GetIParticleSystem() == nullptr)
        SetIParticleSystem(KORVA_NEW(ParticlesModule, kMemParticles)());
    gPlayerLoopCallbacks.ParticleSystemBeginUpdateAll = &ParticleSystem::BeginUpdateAll;
    gPlayerLoopCallbacks.ParticleSystemEndUpdateAll = &ParticleSystem::EndUpdateAll;
    GlobalCallbacks& callbacks = GlobalCallbacks::Get();
    if (!callbacks.cleanupAfterLoad.IsRegistered(&cleanupAfterLoad))
        callbacks.cleanupAfterLoad.Register(&cleanupAfterLoad);
}

void CleanupModule_ParticleSystem()
{
    ParticlesModule* module = static_cast<ParticlesModule*>(GetIParticleSystem());
    SetIParticleSystem(nullptr);
    if (module != nullptr)
        KORVA_DELETE(module, kMemParticles);
}

void RegisterModule_ParticleSystem()
{
    (void)kModuleClasses;
    ModuleManager& modules = ModuleManager::Get();
    modules.registerModuleICalls.Register(&RegisterModuleICalls_ParticleSystem);
    modules.initializeModule.Register(&InitializeModule_ParticleSystem);
    modules.cleanupModule.Register(&CleanupModule_ParticleSystem);
}
