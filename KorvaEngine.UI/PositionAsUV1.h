#pragma once

// KorvaEngine.UI.PositionAsUV1: each vertex's position copied into its second texture coordinates.
#include "KorvaEngine.UI/BaseVertexEffect.h"
#include "KorvaEngine/ScriptList.h"

namespace KorvaEngine
{
namespace UI
{
struct PositionAsUV1 : BaseVertexEffect
{
    static BrannocClass* s_Class;
    static constexpr const char* kMenuPath = "UI/Effects/Position As UV1";
    void ModifyVerticesPosition(ScriptList* verts);
};
}
}
