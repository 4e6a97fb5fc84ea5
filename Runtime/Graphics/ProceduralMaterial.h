#pragma once

// Stand-in until procedural materials are built: their reload after the textures is traced.
#include <string>

#include "Runtime/Utilities/StandInTrace.h"

class ProceduralMaterial
{
public:
    static void ReloadAll(bool unload = true, bool load = true)
    {
        standin::Trace(std::string("ProceduralMaterial::ReloadAll(") + (unload ? "1" : "0") + (load ? ",1)" : ",0)"));
    }
};
