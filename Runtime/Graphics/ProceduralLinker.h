#pragma once

// Linking procedural materials with the procedural-texture kit: channel shuffles of the outputs, the identifier
// callback of a linker that holds a package twice, and the kit behind the procedural material system.
#include <vector>

#include "Platform/ProceduralTextureKit/ProceduralTextureKit.h"
#include "Runtime/Graphics/SubstanceSystem.h"

class ProceduralTexture;
struct SubstanceInput;

// Creates one output per texture from its shuffled channels; the kit's error code (0 = success).
int ProceduralShuffleOutputs(SubstanceLinkerHandle* linker, const std::vector<ProceduralTexture*>& textures,
                             std::vector<SubstanceInput>& inputs);
void ProceduralHandleUIDConflict(SubstanceLinkerHandle* linker, unsigned kind, unsigned previous, unsigned assigned);

// The procedural-texture kit as the system's seam: links with PackSubstances, generates on the material's handle.
SubstanceSystem::Kit& GetProceduralTextureKit();
