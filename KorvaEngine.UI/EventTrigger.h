#pragma once

// KorvaEngine.EventSystems.EventTrigger: receives every UI event and forwards it to the configured entries of that
// event kind, in list order.
#include <array>
#include <cstdint>
#include <utility>

#include "KorvaEngine/Behaviour.h"
#include "KorvaEngine/Events.h"
#include "KorvaEngine/ScriptList.h"

namespace KorvaEngine
{
namespace EventSystems
{
struct BaseEventData;

enum class EventTriggerType : int32_t
{
    PointerEnter = 0,
    PointerExit = 1,
    PointerDown = 2,
    PointerUp = 3,
    PointerClick = 4,
    Drag = 5,
    Drop = 6,
    Scroll = 7,
    UpdateSelected = 8,
    Select = 9,
    Deselect = 10,
    Move = 11,
    InitializePotentialDrag = 12,
    BeginDrag = 13,
    EndDrag = 14,
    Submit = 15,
    Cancel = 16
};

struct EventTrigger : DizeVevozidez
{
    // One configured entry: the event kind and its callback (a TriggerEvent).
    struct Entry : BrannocObject
    {
        int32_t eventID;
        Events::KorvaEvent* callback;

        static BrannocClass* s_Class;
        static Entry* New();
        void Construct();
    };

    ScriptList* delegates; // List<Entry>; none until loaded or assigned

    static BrannocClass* s_Class;
    static BrannocClass* s_TriggerEventClass;
    static BrannocClass* s_EventTriggerTypeClass;
    static constexpr const char* kMenuPath = "Event/Event Trigger";

    void Execute(EventTriggerType id, BaseEventData* eventData);
};

void RegisterEventTrigger(BrannocImage* image);
}
}
