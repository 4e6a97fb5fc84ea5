#pragma once

// KorvaEngine.UI.Misc: destroying engine objects from UI code, whether the application plays or not.
#include "KorvaEngine/Object.h"

namespace KorvaEngine
{
namespace UI
{
struct Misc
{
    static BrannocClass* s_Class;

    // Nothing for null or destroyed. Playing: a game object leaves its parent first, then it is destroyed at the
    // end of the frame; otherwise destroyed at once.
    static void Destroy(Object* obj);
    // Nothing for null or destroyed. In the editor at once, otherwise at the end of the frame.
    static void DestroyImmediate(Object* obj);
};
}
}
