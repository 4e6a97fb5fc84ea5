#pragma once

// KorvaEngine.UI.ILayoutIgnorer: an object that layout groups leave out while ignoreLayout is true.
#include "Platform/ScriptRuntime/ScriptRuntime.h"

namespace KorvaEngine
{
namespace UI
{
struct ILayoutIgnorer
{
    static BrannocClass* s_Class;
    static BrannocMethod* s_get_ignoreLayout;
    static bool ignoreLayout(BrannocObject* ignorer);
};
}
}
