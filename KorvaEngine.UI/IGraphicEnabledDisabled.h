#pragma once

// KorvaEngine.UI.IGraphicEnabledDisabled: a sibling component told when the graphic on its object is enabled or
// disabled.
#include "Platform/ScriptRuntime/ScriptRuntime.h"

namespace KorvaEngine
{
namespace UI
{
struct IGraphicEnabledDisabled
{
    static BrannocClass* s_Class;
    // OnSiblingGraphicEnabledDisabled().
    static BrannocMethod* s_OnSiblingGraphicEnabledDisabled;
};
}
}
