#pragma once

// KorvaEngine.UI.ILayoutController: sets rectangles along an axis.
#include "Platform/ScriptRuntime/ScriptRuntime.h"

namespace KorvaEngine
{
namespace UI
{
struct ILayoutController
{
    static BrannocClass* s_Class;
    static BrannocMethod* s_SetLayoutHorizontal;
    static BrannocMethod* s_SetLayoutVertical;
};
}
}
