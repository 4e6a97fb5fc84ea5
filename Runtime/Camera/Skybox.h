#pragma once

// Stand-in until skyboxes are built: the generator's shared vertex buffers, freed at engine clean-up.
#include "Runtime/Utilities/StandInTrace.h"

class SkyboxGenerator
{
public:
    static void ReleaseSkyboxVertexBuffers() { standin::Trace("SkyboxGenerator::ReleaseSkyboxVertexBuffers"); }
};
