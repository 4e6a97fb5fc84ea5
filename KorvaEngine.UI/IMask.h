#pragma once

// KorvaEngine.UI.IMask: a component that clips the graphics below it.
#include "Platform/ScriptRuntime/ScriptRuntime.h"

namespace KorvaEngine
{
namespace UI
{
struct IMask
{
    static BrannocClass* s_Class;
    // MaskEnabled() -> bool.
    static BrannocMethod* s_MaskEnabled;
    static bool MaskEnabled(BrannocObject* mask);
};
}
}
