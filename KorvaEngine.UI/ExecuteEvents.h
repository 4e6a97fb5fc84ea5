#pragma once

// KorvaEngine.EventSystems.ExecuteEvents: sends an event to the enabled handler components of one interface on a
// game object (or the nearest one up its parent chain), each handler's failure logged and the next one still
// called.
#include "KorvaEngine.UI/EventInterfaces.h"
#include "KorvaEngine.UI/ObjectPool.h"
#include "KorvaEngine/GameObject.h"
#include "KorvaEngine/ScriptList.h"

namespace KorvaEngine
{
namespace EventSystems
{
struct BaseEventData;

// Calls the interface's one method on a handler (an instance of the interface) after checking the payload.
typedef void (*EventFunctionCall)(BrannocObject* handler, BaseEventData* eventData);

// The function of one handler interface.
struct EventFunction
{
    EventHandlerKind kind;
    EventFunctionCall call;
    BrannocClass* handlerInterface() const { return EventHandlerInterfaces::s_Classes[int(kind)]; }
};

struct ExecuteEvents
{
    static BrannocClass* s_Class;
    // ObjectPool<List<IEventSystemHandler>>, its lists cleared on release.
    static UI::ObjectPool* s_HandlerListPool;
    // List<Transform> of capacity 30, made with the class's statics.
    static ScriptList* s_InternalTransformList;
    // ObjectPool<List<Transform>> of capacity-30 lists: each hierarchy walk takes a list of its own.
    static UI::ObjectPool* s_TransformListPool;

    static const EventFunction& pointerEnterHandler();
    static const EventFunction& pointerExitHandler();
    static const EventFunction& pointerDownHandler();
    static const EventFunction& pointerUpHandler();
    static const EventFunction& pointerClickHandler();
    static const EventFunction& initializePotentialDrag();
    static const EventFunction& beginDragHandler();
    static const EventFunction& dragHandler();
    static const EventFunction& endDragHandler();
    static const EventFunction& dropHandler();
    static const EventFunction& scrollHandler();
    static const EventFunction& updateSelectedHandler();
    static const EventFunction& selectHandler();
    static const EventFunction& deselectHandler();
    static const EventFunction& moveHandler();
    static const EventFunction& submitHandler();
    static const EventFunction& cancelHandler();
    static const EventFunction& Function(EventHandlerKind kind);

    // Whether target had at least one handler of the function's interface.
    static bool Execute(GameObject* target, BaseEventData* eventData, const EventFunction& functor);
    // The game object (from root up its parents) that handled the event, or null.
    static Ref<GameObject> ExecuteHierarchy(GameObject* root, BaseEventData* eventData,
                                            const EventFunction& callbackFunction);
    static Ref<GameObject> GetEventHandler(GameObject* root, BrannocClass* handlerInterface);
    static bool CanHandleEvent(GameObject* go, BrannocClass* handlerInterface);
    // data as an instance of payloadClass; otherwise raises the argument error.
    static BaseEventData* ValidateEventData(BaseEventData* data, BrannocClass* payloadClass);
    // Appends go's handler components of the interface; a null list raises the argument error.
    static void GetEventList(GameObject* go, BrannocClass* handlerInterface, ScriptList* results);
    static bool ShouldSendToComponent(Component* component, BrannocClass* handlerInterface);
    // root's transform, then each parent up to the top.
    static void GetEventChain(GameObject* root, ScriptList* eventChain);

    static UI::ObjectPool* HandlerListPool();
    static UI::ObjectPool* TransformListPool();
};
}
}
