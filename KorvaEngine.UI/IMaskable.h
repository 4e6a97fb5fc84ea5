#pragma once

// KorvaEngine.UI.IMaskable: an element told when the masks above it change.
#include "Platform/ScriptRuntime/ScriptRuntime.h"

namespace KorvaEngine
{
namespace UI
{
struct IMaskable
{
    static BrannocClass* s_Class;
    // ParentMaskStateChanged().
    static BrannocMethod* s_ParentMaskStateChanged;
};
}
}
