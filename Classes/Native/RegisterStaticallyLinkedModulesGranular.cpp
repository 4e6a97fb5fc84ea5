// The optional engine modules linked into the player, registered in this order after the UI module.
#include "Runtime/Utilities/ModuleManager.h"

// Each module adds its functions to the module manager once its code exists.
void RegisterModule_Animation() {}
void RegisterModule_Audio() {}
void RegisterModule_ParticleSystem() {}
void RegisterModule_ParticlesLegacy() {}
void RegisterModule_Physics() {}
void RegisterModule_Physics2D() {}
void RegisterModule_Terrain() {}
void RegisterModule_TextRendering() {}

void RegisterStaticallyLinkedModulesGranular()
{
    RegisterModule_Animation();
    RegisterModule_Audio();
    RegisterModule_ParticleSystem();
    RegisterModule_ParticlesLegacy();
    RegisterModule_Physics();
    RegisterModule_Physics2D();
    RegisterModule_Terrain();
    RegisterModule_TextRendering();
}
