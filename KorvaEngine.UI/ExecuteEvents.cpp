/*
 * Delivers a UI event to the components of a game object that implement the matching handler
 * interface. An EventFunction pairs a handler kind with a plain function; Execute collects the
 * fitting components through GetEventList and calls that function on them, while ExecuteHierarchy
 * repeats this up the parents until an object has a handler. The interface table and the static
 * arrays are indexed by the same kind, so their order has to agree. RegisterEventInterfaces must
 * run first, then the payload classes must be set, then RegisterExecuteEvents, all before an event
 * is sent.
 */
#include "KorvaEngine.UI/ExecuteEvents.h"

#include <string>

#include "KorvaEngine.UI/AxisEventData.h"
#include "KorvaEngine.UI/BaseEventData.h"
#include "KorvaEngine.UI/ListPools.h"
#include "KorvaEngine.UI/PointerEventData.h"
#include "KorvaEngine.UI/UIRegistration.h"
#include "KorvaEngine/Debug.h"
#include "KorvaEngine/Events.h"
#include "KorvaEngine/Transform.h"

namespace KorvaEngine
{
namespace EventSystems
{
BrannocClass* IEventSystemHandler::s_Class = nullptr;
BrannocClass* EventHandlerInterfaces::s_Classes[int(EventHandlerKind::Count)] = {};
BrannocMethod* EventHandlerInterfaces::s_Methods[int(EventHandlerKind::Count)] = {};
BrannocClass* EventHandlerInterfaces::s_Payloads[int(EventHandlerKind::Count)] = {};
BrannocClass* ISelectHandler::s_Class = nullptr;
BrannocMethod* ISelectHandler::s_OnSelect = nullptr;
BrannocClass* IDeselectHandler::s_Class = nullptr;
BrannocMethod* IDeselectHandler::s_OnDeselect = nullptr;
BrannocClass* ExecuteEvents::s_Class = nullptr;
UI::ObjectPool* ExecuteEvents::s_HandlerListPool = nullptr;
ScriptList* ExecuteEvents::s_InternalTransformList = nullptr;
UI::ObjectPool* ExecuteEvents::s_TransformListPool = nullptr;

namespace
{
constexpr int32_t kExecuteTransformListCapacity = 30;

struct EventInterfaceRow
{
    const char* interfaceName;
    const char* methodName;
    const char* property;
    // Index into the payloads array of RegisterExecuteEvents, so both have to change together.
    int payload; // 0 BaseEventData, 1 PointerEventData, 2 AxisEventData
    // True for the rows whose payload is narrower than BaseEventData. Rows with payload 0 pass
    // their data on unchecked, null included.
    bool validated;
};

// Rows are looked up by int(kind), so their order has to follow EventHandlerKind. For Move the row
// gives IMoveHandler, OnMove and payload 2, so the handler method takes AxisEventData.
const EventInterfaceRow kEventInterfaceRows[int(EventHandlerKind::Count)] = {
    {"IPointerEnterHandler", "OnPointerEnter", "pointerEnterHandler", 1, true},
    {"IPointerExitHandler", "OnPointerExit", "pointerExitHandler", 1, true},
    {"IPointerDownHandler", "OnPointerDown", "pointerDownHandler", 1, true},
    {"IPointerUpHandler", "OnPointerUp", "pointerUpHandler", 1, true},
    {"IPointerClickHandler", "OnPointerClick", "pointerClickHandler", 1, true},
    {"IInitializePotentialDragHandler", "OnInitializePotentialDrag", "initializePotentialDrag", 1, true},
    {"IBeginDragHandler", "OnBeginDrag", "beginDragHandler", 1, true},
    {"IDragHandler", "OnDrag", "dragHandler", 1, true},
    {"IEndDragHandler", "OnEndDrag", "endDragHandler", 1, true},
    {"IDropHandler", "OnDrop", "dropHandler", 1, true},
    {"IScrollHandler", "OnScroll", "scrollHandler", 1, true},
    {"IUpdateSelectedHandler", "OnUpdateSelected", "updateSelectedHandler", 0, false},
    {"ISelectHandler", "OnSelect", "selectHandler", 0, false},
    {"IDeselectHandler", "OnDeselect", "deselectHandler", 0, false},
    {"IMoveHandler", "OnMove", "moveHandler", 2, true},
    {"ISubmitHandler", "OnSubmit", "submitHandler", 0, false},
    {"ICancelHandler", "OnCancel", "cancelHandler", 0, false},
};

// A class without a namespace gives its bare name, with no leading dot.
std::string ExecuteFullName(BrannocClass* klass)
{
    const std::string nameSpace = brannoc_class_get_namespace(klass);
    return (nameSpace.empty() ? "" : nameSpace + ".") + brannoc_class_get_name(klass);
}

// The plain function of one interface: the payload checked where the interface wants it, then its method.
template<EventHandlerKind Kind>
void ExecuteEventFunction(BrannocObject* handler, BaseEventData* eventData)
{
    const int index = int(Kind);
    BaseEventData* payload = eventData;
    // A wrong payload is rejected here, before a handler method could treat it as a type it isn't.
    if (kEventInterfaceRows[index].validated)
        payload = ExecuteEvents::ValidateEventData(eventData, EventHandlerInterfaces::s_Payloads[index]);
    void* args[] = {payload};
    brannoc::CallMethod(EventHandlerInterfaces::s_Methods[index], handler, args);
}

// Each kind has one EventFunction, built on the first call and kept until the program ends, so the
// returned reference can be stored.
template<EventHandlerKind Kind>
const EventFunction& ExecuteFunctionOf()
{
    static const EventFunction function{Kind, &ExecuteEventFunction<Kind>};
    return function;
}

// A pooled list released however the scope is left.
struct ExecutePooledList
{
    UI::ObjectPool* pool;
    ScriptList* list;
    explicit ExecutePooledList(UI::ObjectPool* from) : pool(from), list(static_cast<ScriptList*>(from->Get())) {}
    ~ExecutePooledList() { pool->Release(list); }
    // A copy would release the same list twice.
    ExecutePooledList(const ExecutePooledList&) = delete;
    ExecutePooledList& operator=(const ExecutePooledList&) = delete;
};

// Release action of both pools. GetEventList only appends, so Execute and CanHandleEvent depend on
// getting lists that were emptied.
BrannocObject* ExecuteClearListThunk(BrannocObject*, void** args)
{
    static_cast<ScriptList*>(args[0])->Clear();
    return nullptr;
}

BrannocObject* ExecuteTransformListGetThunk(BrannocObject*, void** args)
{
    static_cast<ScriptList*>(args[0])->Reserve(kExecuteTransformListCapacity);
    return nullptr;
}

// Looks the actions up by name on ExecuteEvents, so the names passed in have to match those
// RegisterExecuteEvents adds, and that registration must come first. A null onGet leaves the pool
// without a get action; onRelease has to name a method.
UI::ObjectPool* ExecuteMakePool(BrannocClass* elementClass, const char* onGet, const char* onRelease)
{
    BrannocClass* listClass = brannoc::GenericListClass(elementClass);
    BrannocClass* action = Events::KorvaActionClass({listClass});
    BrannocDelegate* get =
        onGet != nullptr ? brannoc::NewDelegate(action, UI::UIMethodOf(ExecuteEvents::s_Class, onGet, 1)) : nullptr;
    BrannocDelegate* release = brannoc::NewDelegate(action, UI::UIMethodOf(ExecuteEvents::s_Class, onRelease, 1));
    return UI::ObjectPool::New(listClass, get, release);
}
}

const EventFunction& ExecuteEvents::pointerEnterHandler()
{
    return ExecuteFunctionOf<EventHandlerKind::PointerEnter>();
}
const EventFunction& ExecuteEvents::pointerExitHandler()
{
    return ExecuteFunctionOf<EventHandlerKind::PointerExit>();
}
const EventFunction& ExecuteEvents::pointerDownHandler()
{
    return ExecuteFunctionOf<EventHandlerKind::PointerDown>();
}
const EventFunction& ExecuteEvents::pointerUpHandler()
{
    return ExecuteFunctionOf<EventHandlerKind::PointerUp>();
}
const EventFunction& ExecuteEvents::pointerClickHandler()
{
    return ExecuteFunctionOf<EventHandlerKind::PointerClick>();
}
const EventFunction& ExecuteEvents::initializePotentialDrag()
{
    return ExecuteFunctionOf<EventHandlerKind::InitializePotentialDrag>();
}
const EventFunction& ExecuteEvents::beginDragHandler()
{
    return ExecuteFunctionOf<EventHandlerKind::BeginDrag>();
}
const EventFunction& ExecuteEvents::dragHandler()
{
    return ExecuteFunctionOf<EventHandlerKind::Drag>();
}
const EventFunction& ExecuteEvents::endDragHandler()
{
    return ExecuteFunctionOf<EventHandlerKind::EndDrag>();
}
const EventFunction& ExecuteEvents::dropHandler()
{
    return ExecuteFunctionOf<EventHandlerKind::Drop>();
}
const EventFunction& ExecuteEvents::scrollHandler()
{
    return ExecuteFunctionOf<EventHandlerKind::Scroll>();
}
const EventFunction& ExecuteEvents::updateSelectedHandler()
{
    return ExecuteFunctionOf<EventHandlerKind::UpdateSelected>();
}
const EventFunction& ExecuteEvents::selectHandler()
{
    return ExecuteFunctionOf<EventHandlerKind::Select>();
}
const EventFunction& ExecuteEvents::deselectHandler()
{
    return ExecuteFunctionOf<EventHandlerKind::Deselect>();
}
const EventFunction& ExecuteEvents::moveHandler()
{
    return ExecuteFunctionOf<EventHandlerKind::Move>();
}
const EventFunction& ExecuteEvents::submitHandler()
{
    return ExecuteFunctionOf<EventHandlerKind::Submit>();
}
const EventFunction& ExecuteEvents::cancelHandler()
{
    return ExecuteFunctionOf<EventHandlerKind::Cancel>();
}

// The table is indexed by int(kind) without a range check, so its order must follow
// EventHandlerKind and kind must be a real handler kind, not Count. Index 0 gives
// pointerEnterHandler and index 16 cancelHandler.
const EventFunction& ExecuteEvents::Function(EventHandlerKind kind)
{
    static const EventFunction& (*const kFunctions[])() = {
        &pointerEnterHandler, &pointerExitHandler, &pointerDownHandler,     &pointerUpHandler,
        &pointerClickHandler, &initializePotentialDrag, &beginDragHandler,  &dragHandler,
        &endDragHandler,      &dropHandler,        &scrollHandler,          &updateSelectedHandler,
        &selectHandler,       &deselectHandler,    &moveHandler,            &submitHandler,
        &cancelHandler};
    return kFunctions[int(kind)]();
}

// Built on first use, because it needs the list class and the clear method that registration
// provides.
UI::ObjectPool* ExecuteEvents::HandlerListPool()
{
    if (s_HandlerListPool == nullptr)
        s_HandlerListPool = ExecuteMakePool(IEventSystemHandler::s_Class, nullptr, "<s_HandlerListPool>Clear");
    return s_HandlerListPool;
}

// Also built on first use. Besides the clearing on release it has a get action that reserves room
// for 30 transforms.
UI::ObjectPool* ExecuteEvents::TransformListPool()
{
    if (s_TransformListPool == nullptr)
        s_TransformListPool =
            ExecuteMakePool(Transform::s_Class, "<s_TransformListPool>Reserve", "<s_TransformListPool>Clear");
    return s_TransformListPool;
}

// A component qualifies by implementing the interface. A Behaviour must also be enabled and
// active, so switching it off takes it out of delivery; other components pass on the interface
// alone.
bool ExecuteEvents::ShouldSendToComponent(Component* component, BrannocClass* handlerInterface)
{
    if (component == nullptr ||
        brannoc_class_is_subclass_of(brannoc_object_get_class(component), handlerInterface, 1) == 0)
        return false;
    if (IsInstanceOf<Behaviour>(component))
    {
        Behaviour* behaviour = static_cast<Behaviour*>(component);
        return behaviour->enabled() && behaviour->isActiveAndEnabled();
    }
    return true;
}

// Appends to results without clearing it, in the order GetComponents gives. An object that is
// inactive in the hierarchy adds nothing, so callers see it as having no handlers.
void ExecuteEvents::GetEventList(GameObject* go, BrannocClass* handlerInterface, ScriptList* results)
{
    if (results == nullptr)
        brannoc::RaiseNew("System", "ArgumentException", "Results array is null\nParameter name: results");
    if (!Ref<GameObject>(go) || !go->activeInHierarchy())
        return;
    ScriptList* components = UI::ComponentListPool::Get();
    // Hands the component list back even if reading or filtering the components throws.
    struct Release
    {
        ScriptList* list;
        ~Release() { UI::ComponentListPool::Release(list); }
    } release{components};
    go->GetComponents<Component>(components);
    for (int32_t i = 0; i < components->Count(); ++i)
    {
        Component* component = static_cast<Component*>(components->Get(i));
        if (ShouldSendToComponent(component, handlerInterface))
            results->Add(component);
    }
}

// Returns data unchanged when it is a payloadClass or derives from it, and raises
// ArgumentException otherwise. Null is rejected too, with an empty type name in the message. A
// plain BaseEventData sent as a drag event is refused, since that row expects PointerEventData.
BaseEventData* ExecuteEvents::ValidateEventData(BaseEventData* data, BrannocClass* payloadClass)
{
    BrannocClass* actual = data != nullptr ? brannoc_object_get_class(data) : nullptr;
    if (actual == nullptr || brannoc_class_is_subclass_of(actual, payloadClass, 0) == 0)
    {
        const std::string message = "Invalid type: " + (actual != nullptr ? ExecuteFullName(actual) : std::string()) +
                                    " passed to event expecting " + ExecuteFullName(payloadClass);
        brannoc::RaiseNew("System", "ArgumentException", message.c_str());
    }
    return data;
}

// Returns whether handlers were found, not whether they succeeded. If the second of three handlers
// throws a ScriptException, it is logged, the third still runs and the result is true. Any other
// C++ exception leaves the method, and the pooled list is released on the way out.
bool ExecuteEvents::Execute(GameObject* target, BaseEventData* eventData, const EventFunction& functor)
{
    BrannocClass* handlerInterface = functor.handlerInterface();
    // Handlers are collected before any is called: a handler that adds or removes handlers changes nothing here.
    ExecutePooledList handlers(HandlerListPool());
    GetEventList(target, handlerInterface, handlers.list);
    for (int32_t i = 0; i < handlers.list->Count(); ++i)
    {
        BrannocObject* handler = handlers.list->Get(i);
        // The checked conversion to the interface.
        if (brannoc_class_is_subclass_of(brannoc_object_get_class(handler), handlerInterface, 1) == 0)
        {
            const std::string message = std::string("Type ") + brannoc_class_get_name(handlerInterface) +
                                        " expected " + brannoc_class_get_name(brannoc_object_get_class(handler)) +
                                        " received.";
            // The cast error becomes the inner exception of the logged one. Only this handler is
            // skipped, and it still counts towards the result.
            BrannocException* inner =
                brannoc::NewException(brannoc::Core().InvalidCastException, "Specified cast is not valid.");
            Debug::LogException(
                brannoc::NewException(brannoc::Core().Exception, message.c_str(), inner));
            continue;
        }
        try
        {
            // The handler may call Execute again: this list is still checked out, so the nested
            // call works on another one.
            functor.call(handler, eventData);
        }
        catch (const brannoc::ScriptException& exception)
        {
            Debug::LogException(exception.GetException());
        }
    }
    // The count is read before the destructor of handlers gives the list back, which clears it.
    return handlers.list->Count() > 0;
}

// Fills the chain from root up to the topmost parent: for an icon inside a button inside a panel
// it holds icon, button, panel. Old content is dropped first, so a root that tests false leaves an
// empty chain.
void ExecuteEvents::GetEventChain(GameObject* root, ScriptList* eventChain)
{
    eventChain->Clear();
    if (!Ref<GameObject>(root))
        return;
    for (Ref<Transform> t = root->transform(); t; t = t->parent())
        eventChain->Add(t.Get());
}

// The first object with a handler ends the walk, even if that handler threw a script exception. If
// the icon has no handler and its parent button has one, the button is returned and the panel
// above gets nothing. An empty Ref means that no object in the chain had a handler.
Ref<GameObject> ExecuteEvents::ExecuteHierarchy(GameObject* root, BaseEventData* eventData,
                                                const EventFunction& callbackFunction)
{
    // A list of this walk's own: a handler may start another walk.
    ExecutePooledList chain(TransformListPool());
    GetEventChain(root, chain.list);
    for (int32_t i = 0; i < chain.list->Count(); ++i)
    {
        Ref<GameObject> gameObject = chain.list->At<Transform>(i)->gameObject();
        if (Execute(gameObject.Get(), eventData, callbackFunction))
            return gameObject;
    }
    return Ref<GameObject>();
}

// Applies the same filter as Execute but calls no handler, so the answer can change as soon as a
// component is disabled or the object deactivated.
bool ExecuteEvents::CanHandleEvent(GameObject* go, BrannocClass* handlerInterface)
{
    ExecutePooledList handlers(HandlerListPool());
    GetEventList(go, handlerInterface, handlers.list);
    return handlers.list->Count() != 0;
}

// Finds the object ExecuteHierarchy would deliver to, without sending anything. Since no handler
// runs during the search, it can follow the parent links directly instead of collecting the chain
// first.
Ref<GameObject> ExecuteEvents::GetEventHandler(GameObject* root, BrannocClass* handlerInterface)
{
    if (!Ref<GameObject>(root))
        return Ref<GameObject>();
    for (Ref<Transform> t = root->transform(); t; t = t->parent())
        if (CanHandleEvent(t->gameObject().Get(), handlerInterface))
            return t->gameObject();
    return Ref<GameObject>();
}

// Creates the interfaces without their methods, whose parameter types are payload classes and are
// only needed in RegisterExecuteEvents. IEventSystemHandler comes first, since the others list it
// as their interface.
void RegisterEventInterfaces(BrannocImage* image)
{
    auto define = [image](const char* name, std::vector<BrannocClass*> interfaces) {
        return brannoc::DefineClass(image, {.nameSpace = "KorvaEngine.EventSystems",
                                            .name = name,
                                            .interfaces = std::move(interfaces),
                                            .flags = brannoc::kClassInterface});
    };
    IEventSystemHandler::s_Class = define("IEventSystemHandler", {});
    for (int i = 0; i < int(EventHandlerKind::Count); ++i)
        EventHandlerInterfaces::s_Classes[i] = define(kEventInterfaceRows[i].interfaceName, {IEventSystemHandler::s_Class});
}

void RegisterExecuteEvents(BrannocImage* image)
{
    // The order is fixed by the payload column: Select's 0 picks BaseEventData and Move's 2 picks
    // AxisEventData. The three class pointers are copied here, so they must be set by now.
    BrannocClass* const payloads[] = {BaseEventData::s_Class, PointerEventData::s_Class, AxisEventData::s_Class};
    for (int i = 0; i < int(EventHandlerKind::Count); ++i)
    {
        BrannocClass* payload = payloads[kEventInterfaceRows[i].payload];
        EventHandlerInterfaces::s_Payloads[i] = payload;
        // The stored method is used twice: ExecuteEventFunction calls it on a handler, and
        // EventTrigger takes its name and overrides it.
        EventHandlerInterfaces::s_Methods[i] = brannoc::AddMethod(
            EventHandlerInterfaces::s_Classes[i],
            {.name = kEventInterfaceRows[i].methodName, .parameters = {UI::UITypeOf(payload)}});
    }
    // These two interfaces repeat entries of the arrays, so they can only be set after the loop.
    ISelectHandler::s_Class = EventHandlerInterfaces::s_Classes[int(EventHandlerKind::Select)];
    ISelectHandler::s_OnSelect = EventHandlerInterfaces::s_Methods[int(EventHandlerKind::Select)];
    IDeselectHandler::s_Class = EventHandlerInterfaces::s_Classes[int(EventHandlerKind::Deselect)];
    IDeselectHandler::s_OnDeselect = EventHandlerInterfaces::s_Methods[int(EventHandlerKind::Deselect)];

    BrannocClass* klass = brannoc::DefineClass(image, {.nameSpace = "KorvaEngine.EventSystems",
                                                       .name = "ExecuteEvents",
                                                       .flags = brannoc::kClassAbstract | brannoc::kClassSealed});
    ExecuteEvents::s_Class = klass;
    BrannocClass* handlerList = brannoc::GenericListClass(IEventSystemHandler::s_Class);
    BrannocClass* transformList = brannoc::GenericListClass(Transform::s_Class);
    UI::UIStaticField(klass, "s_HandlerListPool", UI::ObjectPool::ClassOf(handlerList), &ExecuteEvents::s_HandlerListPool,
                      BRANNOC_FIELD_PRIVATE | BRANNOC_FIELD_INIT_ONLY);
    UI::UIStaticField(klass, "s_InternalTransformList", transformList, &ExecuteEvents::s_InternalTransformList,
                      BRANNOC_FIELD_PRIVATE | BRANNOC_FIELD_INIT_ONLY);
    UI::UIStaticField(klass, "s_TransformListPool", UI::ObjectPool::ClassOf(transformList),
                      &ExecuteEvents::s_TransformListPool, BRANNOC_FIELD_PRIVATE | BRANNOC_FIELD_INIT_ONLY);
    // HandlerListPool and TransformListPool look these methods up by name, so a renamed method has
    // to be renamed there as well. They are static, and their thunks ignore self.
    brannoc::AddMethod(klass, {.name = "<s_HandlerListPool>Clear",
                               .thunk = &ExecuteClearListThunk,
                               .parameters = {UI::UITypeOf(handlerList)},
                               .flags = brannoc::kMethodStatic});
    brannoc::AddMethod(klass, {.name = "<s_TransformListPool>Clear",
                               .thunk = &ExecuteClearListThunk,
                               .parameters = {UI::UITypeOf(transformList)},
                               .flags = brannoc::kMethodStatic});
    brannoc::AddMethod(klass, {.name = "<s_TransformListPool>Reserve",
                               .thunk = &ExecuteTransformListGetThunk,
                               .parameters = {UI::UITypeOf(transformList)},
                               .flags = brannoc::kMethodStatic});
    // A pool kept from an earlier registration would still refer to the classes and methods of
    // that one; null makes the next use build it anew.
    ExecuteEvents::s_HandlerListPool = nullptr;
    ExecuteEvents::s_TransformListPool = nullptr;
    // The statics of the class: the shared transform list of capacity 30.
    ExecuteEvents::s_InternalTransformList = ScriptList::New(Transform::s_Class);
    ExecuteEvents::s_InternalTransformList->Reserve(kExecuteTransformListCapacity);
}
}
}
