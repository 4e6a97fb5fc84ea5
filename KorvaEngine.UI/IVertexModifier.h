#pragma once

// KorvaEngine.UI.IVertexModifier: a sibling component that changes a graphic's vertices after they are made.
#include "Platform/ScriptRuntime/ScriptRuntime.h"

namespace KorvaEngine
{
namespace UI
{
struct IVertexModifier
{
    static BrannocClass* s_Class;
    // ModifyVertices(List<UIVertex> verts).
    static BrannocMethod* s_ModifyVertices;
};
}
}
