#pragma once

// KorvaEngine.EventSystems.BaseEventData, the payload of UI events, and PointerEventData, the pointer's payload.
#include "Platform/ScriptRuntime/ScriptRuntime.h"

namespace KorvaEngine
{
namespace EventSystems
{
struct EventSystem;

struct BaseEventData : BrannocObject
{
    EventSystem* m_EventSystem;
    bool m_Used;

    static BrannocClass* s_Class;
    static BaseEventData* New(EventSystem* eventSystem);

    void Reset() { m_Used = false; }
    void Use() { m_Used = true; }
    bool used() const { return m_Used; }
};

struct PointerEventData : BaseEventData
{
    static BrannocClass* s_Class;
    static PointerEventData* New(EventSystem* eventSystem);
};
}
}
