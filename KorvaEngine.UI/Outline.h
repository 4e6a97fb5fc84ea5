#pragma once

// KorvaEngine.UI.Outline: four shadows, one toward each diagonal.
#include "KorvaEngine.UI/Shadow.h"

namespace KorvaEngine
{
namespace UI
{
struct Outline : Shadow
{
    static BrannocClass* s_Class;
    static constexpr const char* kMenuPath = "UI/Effects/Outline";
    void ModifyVerticesOutline(ScriptList* verts);
};
}
}
