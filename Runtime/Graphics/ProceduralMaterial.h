#pragma once

// Stand-in until procedural materials are built: their reload after the textures is traced; no procedural
// material exists yet, so a clone is never made (null: the caller makes a plain material).
#include <string>

#include "Runtime/Utilities/StandInTrace.h"

namespace Korva
{
class Material;
}

class ProceduralMaterial
{
public:
    static Korva::Material* Clone(Korva::Material&) { return nullptr; }

    static void ReloadAll(bool unload = true, bool load = true)
    {
        standin::Trace(std::string("ProceduralMaterial::ReloadAll(") + (unload ? "1" : "0") + (load ? ",1)" : ",0)"));
    }
};
