// The optional engine modules, registered in this order after the UI module. Each module is a library of its own
// whose registration function is pulled in when a program links it; a module not linked is skipped.
#include "Runtime/Utilities/ModuleManager.h"

void RegisterModule_Animation() __attribute__((weak));
void RegisterModule_Audio() __attribute__((weak));
void RegisterModule_ParticleSystem() __attribute__((weak));
void RegisterModule_ParticlesLegacy() __attribute__((weak));
void RegisterModule_Physics() __attribute__((weak));
void RegisterModule_Physics2D() __attribute__((weak));
void RegisterModule_Terrain() __attribute__((weak));
void RegisterModule_TextRendering() __attribute__((weak));

void RegisterStaticallyLinkedModulesGranular()
{
    void (*const modules[])() = {RegisterModule_Animation, RegisterModule_Audio, RegisterModule_ParticleSystem,
                                 RegisterModule_ParticlesLegacy, RegisterModule_Physics, RegisterModule_Physics2D,
                                 RegisterModule_Terrain, RegisterModule_TextRendering};
    for (void (*registerModule)() : modules)
    {
        if (registerModule != nullptr)
            registerModule();
    }
}
