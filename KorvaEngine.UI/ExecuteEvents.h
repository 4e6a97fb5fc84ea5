#pragma once

// KorvaEngine.EventSystems.ExecuteEvents: sends an event to the enabled handler components of one interface on a
// game object, in component order, each handler's failure logged and the next one still called.
#include "KorvaEngine/GameObject.h"

namespace KorvaEngine
{
namespace EventSystems
{
struct BaseEventData;

// Calls the one method of a handler interface on a handler; handler is an instance of that interface.
typedef void (*EventFunctionCall)(BrannocObject* handler, BaseEventData* eventData);

struct EventFunction
{
    BrannocClass* handlerInterface;
    EventFunctionCall call;
};

struct ExecuteEvents
{
    static BrannocClass* s_Class;

    static const EventFunction& selectHandler();
    static const EventFunction& deselectHandler();

    // Whether target had at least one handler of the function's interface.
    static bool Execute(GameObject* target, BaseEventData* eventData, const EventFunction& functor);
};
}
}
