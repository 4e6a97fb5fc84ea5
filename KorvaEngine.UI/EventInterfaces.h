#pragma once

// The handler interfaces of UI events (KorvaEngine.EventSystems): the empty marker IEventSystemHandler and the
// seventeen interfaces of one method each, with the payload type their dispatch checks.
#include "Platform/ScriptRuntime/ScriptRuntime.h"

namespace KorvaEngine
{
namespace EventSystems
{
enum class EventHandlerKind : int
{
    PointerEnter,
    PointerExit,
    PointerDown,
    PointerUp,
    PointerClick,
    InitializePotentialDrag,
    BeginDrag,
    Drag,
    EndDrag,
    Drop,
    Scroll,
    UpdateSelected,
    Select,
    Deselect,
    Move,
    Submit,
    Cancel,
    Count
};

struct IEventSystemHandler
{
    static BrannocClass* s_Class;
};

// The interfaces by kind: the class ("IPointerClickHandler"), its one method ("OnPointerClick") and the payload
// class the dispatch checks (null: none).
struct EventHandlerInterfaces
{
    static BrannocClass* s_Classes[int(EventHandlerKind::Count)];
    static BrannocMethod* s_Methods[int(EventHandlerKind::Count)];
    static BrannocClass* s_Payloads[int(EventHandlerKind::Count)];
};

struct ISelectHandler
{
    static BrannocClass* s_Class;
    static BrannocMethod* s_OnSelect;
};

struct IDeselectHandler
{
    static BrannocClass* s_Class;
    static BrannocMethod* s_OnDeselect;
};
}
}
