#pragma once

// KorvaEngine.UI.StencilMaterial: shared, counted stencil copies of materials, one per material and stencil id.
#include <cstdint>

#include "KorvaEngine/Shader.h"
#include "KorvaEngine/ScriptList.h"

namespace KorvaEngine
{
namespace UI
{
struct StencilMaterial
{
    // StencilMaterial.MatEntry.
    struct MatEntry : BrannocObject
    {
        Material* baseMat;
        Material* customMat;
        int32_t count;
        int32_t stencilID;
        static BrannocClass* s_Class;
    };

    static BrannocClass* s_Class;
    static ScriptList* m_List; // of MatEntry

    // Null for an id <= 0, a missing material or one without stencil properties.
    static Ref<Material> Add(Material* baseMat, int32_t stencilID);
    static void Remove(Material* customMat);
    static ScriptList* List();
};

void RegisterStencilMaterial(BrannocImage* image);
}
}
