#pragma once

// The handler interfaces of UI events (KorvaEngine.EventSystems): the empty marker IEventSystemHandler and the
// select and deselect handlers.
#include "Platform/ScriptRuntime/ScriptRuntime.h"

namespace KorvaEngine
{
namespace EventSystems
{
struct IEventSystemHandler
{
    static BrannocClass* s_Class;
};

// OnSelect(BaseEventData).
struct ISelectHandler
{
    static BrannocClass* s_Class;
    static BrannocMethod* s_OnSelect;
};

// OnDeselect(BaseEventData).
struct IDeselectHandler
{
    static BrannocClass* s_Class;
    static BrannocMethod* s_OnDeselect;
};
}
}
