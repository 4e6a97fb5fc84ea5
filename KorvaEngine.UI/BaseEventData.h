#pragma once

// KorvaEngine.EventSystems.BaseEventData: the payload of UI events, made by an event system and reused by its input
// module; a handler that consumes the event marks it used.
#include "KorvaEngine/GameObject.h"

namespace KorvaEngine
{
namespace EventSystems
{
struct EventSystem;
struct BaseInputModule;

struct BaseEventData : BrannocObject
{
    EventSystem* m_EventSystem;
    bool m_Used;

    static BrannocClass* s_Class;
    static BaseEventData* New(EventSystem* eventSystem);

    void Reset() { m_Used = false; }
    void Use() { m_Used = true; }
    bool used() const { return m_Used; }
    Ref<BaseInputModule> currentInputModule() const;
    Ref<GameObject> selectedObject() const;
    // Selects through the event system with this payload.
    void set_selectedObject(GameObject* value);
};
}
}
