#pragma once

// Stand-in until materials are built: the material class as references name it, and the default diffuse material,
// which does not exist yet.
#include "Runtime/BaseClasses/NamedObject.h"

namespace Korva
{
class Material : public NamedObject
{
public:
    static int GetClassIDStatic() { return ClassID(Material); }
    static const char* GetClassStringStatic() { return "Material"; }

    // The default diffuse material, created once; null until materials exist.
    static Material* GetDefaultDiffuseMaterial() { return nullptr; }
};
}
