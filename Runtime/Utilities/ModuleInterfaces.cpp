/*
 * Holds the pointers through which the rest of the program reaches optional modules. A module's
 * setter stores a pointer and the matching getter hands it back, so a getter gives null until its
 * setter has run.
 */
#include "Runtime/Utilities/ModuleInterfaces.h"

// Pasting the type name into the variable gives each interface its own file-local pointer. The
// setter only overwrites that pointer and deletes nothing, so passing null unhooks a module
// without destroying it.
#define KORVA_MODULE_INTERFACE(Type, Getter, Setter) \
    namespace { Type* s_##Type = nullptr; } \
    Type* Getter() { return s_##Type; } \
    void Setter(Type* module) { s_##Type = module; }

KORVA_MODULE_INTERFACE(IAnimation, GetIAnimation, SetIAnimation)
KORVA_MODULE_INTERFACE(IAnimationStateNetworkProvider, GetIAnimationStateNetworkProvider,
                       SetIAnimationStateNetworkProvider)
KORVA_MODULE_INTERFACE(IAudio, GetIAudio, SetIAudio)
KORVA_MODULE_INTERFACE(IEnlighten, GetIEnlighten, SetIEnlighten)
KORVA_MODULE_INTERFACE(IParticleSystem, GetIParticleSystem, SetIParticleSystem)
KORVA_MODULE_INTERFACE(IPhysics, GetIPhysics, SetIPhysics)
KORVA_MODULE_INTERFACE(IPhysics2D, GetIPhysics2D, SetIPhysics2D)
KORVA_MODULE_INTERFACE(IRaycast, GetRaycastInterface, SetRaycastInterface)
KORVA_MODULE_INTERFACE(ITerrainManager, GetITerrainManager, SetITerrainManager)
#undef KORVA_MODULE_INTERFACE

namespace TextRendering
{
namespace { ITextRendering* s_ITextRendering = nullptr; }
ITextRendering* GetITextRendering() { return s_ITextRendering; }
void SetITextRendering(ITextRendering* module) { s_ITextRendering = module; }
}

ITerrainPhysics* GetITerrainPhysics() { return nullptr; }
IUmbra* GetIUmbra() { return nullptr; }
IClusterRenderer* GetIClusterRenderer() { return nullptr; }
