#pragma once

// KorvaEngine.UI.IMaterialModifier: a sibling component that replaces the material a graphic renders with.
#include "Platform/ScriptRuntime/ScriptRuntime.h"

namespace KorvaEngine
{
namespace UI
{
struct IMaterialModifier
{
    static BrannocClass* s_Class;
    // GetModifiedMaterial(Material baseMaterial) -> Material.
    static BrannocMethod* s_GetModifiedMaterial;
};
}
}
