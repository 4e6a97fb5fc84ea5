/*
 * Turns UI events into calls on configured entries. A handler call arrives through a thunk
 * generated for its table row; the thunk passes that row's trigger type to Execute, which invokes
 * the callbacks of the matching entries. The same table supplies the interface list and the
 * overrides, so a row is what ties an interface method to a trigger type. Registration reads the
 * interface classes, methods and payloads that RegisterEventInterfaces and RegisterExecuteEvents
 * fill in, so both have to run first.
 */
#include "KorvaEngine.UI/EventTrigger.h"

#include "KorvaEngine.UI/AxisEventData.h"
#include "KorvaEngine.UI/BaseEventData.h"
#include "KorvaEngine.UI/EventInterfaces.h"
#include "KorvaEngine.UI/PointerEventData.h"
#include "KorvaEngine.UI/UIRegistration.h"
#include "KorvaEngine/Attributes.h"

namespace KorvaEngine
{
namespace EventSystems
{
BrannocClass* EventTrigger::s_Class = nullptr;
BrannocClass* EventTrigger::s_TriggerEventClass = nullptr;
BrannocClass* EventTrigger::s_EventTriggerTypeClass = nullptr;
BrannocClass* EventTrigger::Entry::s_Class = nullptr;

EventTrigger::Entry* EventTrigger::Entry::New()
{
    Entry* entry = brannoc::New<Entry>(s_Class);
    entry->Construct();
    return entry;
}

// Needs s_TriggerEventClass, so RegisterEventTrigger must have run before an entry is made. A new
// entry answers to PointerClick, value 4, until eventID is changed.
void EventTrigger::Entry::Construct()
{
    eventID = int32_t(EventTriggerType::PointerClick);
    callback = Events::KorvaEvent::New(EventTrigger::s_TriggerEventClass);
}

// Serves both the handler thunks and the registered Execute method, where the caller picks the
// type. For Drag, value 5, entries with eventID 5 are invoked and one with eventID 4 is passed
// over; several entries of the same kind all get the event.
void EventTrigger::Execute(EventTriggerType id, BaseEventData* eventData)
{
    if (delegates == nullptr)
        return;
    // Entries appended during the dispatch wait for the next one; a listener that removes entries shortens the
    // loop instead of making it read past the list.
    ScriptList* list = delegates;
    // The local pointer keeps the loop on the list it started with, even if a listener assigns
    // another to delegates. With 3 entries count stays 3, and a listener that cuts the list to 1
    // ends the loop at i = 1.
    const int32_t count = list->Count();
    for (int32_t i = 0; i < count && i < list->Count(); ++i)
    {
        Entry* entry = static_cast<Entry*>(list->Get(i));
        // The callback field is public, so it can be null although Construct fills it; such an
        // entry is skipped.
        if (entry != nullptr && entry->eventID == int32_t(id) && entry->callback != nullptr)
            entry->callback->Invoke({eventData});
    }
}

namespace
{
// The handler methods in their slot order, with the trigger type each one forwards.
struct EventTriggerHandlerRow
{
    EventHandlerKind kind;
    EventTriggerType type;
};
// Has to be constexpr, because EventTriggerThunks uses the row types as template arguments. Row
// order differs from the enum values: Drag is row 2 here but value 5 there, so a row index must
// not be used as a trigger type.
constexpr EventTriggerHandlerRow kEventTriggerHandlers[] = {
    {EventHandlerKind::PointerEnter, EventTriggerType::PointerEnter},
    {EventHandlerKind::PointerExit, EventTriggerType::PointerExit},
    {EventHandlerKind::Drag, EventTriggerType::Drag},
    {EventHandlerKind::Drop, EventTriggerType::Drop},
    {EventHandlerKind::PointerDown, EventTriggerType::PointerDown},
    {EventHandlerKind::PointerUp, EventTriggerType::PointerUp},
    {EventHandlerKind::PointerClick, EventTriggerType::PointerClick},
    {EventHandlerKind::Select, EventTriggerType::Select},
    {EventHandlerKind::Deselect, EventTriggerType::Deselect},
    {EventHandlerKind::Scroll, EventTriggerType::Scroll},
    {EventHandlerKind::Move, EventTriggerType::Move},
    {EventHandlerKind::UpdateSelected, EventTriggerType::UpdateSelected},
    {EventHandlerKind::InitializePotentialDrag, EventTriggerType::InitializePotentialDrag},
    {EventHandlerKind::BeginDrag, EventTriggerType::BeginDrag},
    {EventHandlerKind::EndDrag, EventTriggerType::EndDrag},
    {EventHandlerKind::Submit, EventTriggerType::Submit},
    {EventHandlerKind::Cancel, EventTriggerType::Cancel},
};

// One function is instantiated per trigger type, because a thunk receives only self and the
// arguments and has no other way to know which event it stands for.
template<EventTriggerType Type>
BrannocObject* EventTriggerHandlerThunk(BrannocObject* self, void** args)
{
    static_cast<EventTrigger*>(self)->Execute(Type, static_cast<BaseEventData*>(args[0]));
    return nullptr;
}

// Expands in row order, so thunks[i] belongs to kEventTriggerHandlers[i]; thunks[2] calls Execute
// with Drag.
template<size_t... I>
constexpr std::array<brannoc::MethodThunk, sizeof...(I)> EventTriggerThunks(std::index_sequence<I...>)
{
    return {&EventTriggerHandlerThunk<kEventTriggerHandlers[I].type>...};
}

BrannocObject* EventTriggerEntryCtorThunk(BrannocObject* self, void**)
{
    static_cast<EventTrigger::Entry*>(self)->Construct();
    return nullptr;
}

BrannocObject* EventTriggerExecuteThunk(BrannocObject* self, void** args)
{
    // The enum argument arrives as a pointer to its int32 value, while the event data arrives as
    // the object pointer itself.
    static_cast<EventTrigger*>(self)->Execute(EventTriggerType(*static_cast<int32_t*>(args[0])),
                                              static_cast<BaseEventData*>(args[1]));
    return nullptr;
}
}

void RegisterEventTrigger(BrannocImage* image)
{
    const brannoc::CoreLibrary& core = brannoc::Core();
    BrannocClass* type = brannoc::DefineClass(image, {.nameSpace = "KorvaEngine.EventSystems",
                                                      .name = "EventTriggerType",
                                                      .flags = brannoc::kClassEnum | brannoc::kClassValueType,
                                                      .enumBase = core.Int32});
    EventTrigger::s_EventTriggerTypeClass = type;
    const char* const names[] = {"PointerEnter", "PointerExit", "PointerDown", "PointerUp", "PointerClick", "Drag",
                                 "Drop", "Scroll", "UpdateSelected", "Select", "Deselect", "Move",
                                 "InitializePotentialDrag", "BeginDrag", "EndDrag", "Submit", "Cancel"};
    // The names follow the enum values, so index 5 gives Drag the value 5. A new member needs its
    // name at the matching index and a higher bound here.
    for (int32_t value = 0; value < 17; ++value)
        brannoc::AddEnumMember(type, names[value], value);

    // Implementing these interfaces makes an active, enabled trigger count as a handler for each
    // of these events, even with no entries. ExecuteHierarchy therefore stops at its game object
    // instead of going on to the parents.
    std::vector<BrannocClass*> interfaces;
    for (const EventTriggerHandlerRow& row : kEventTriggerHandlers)
        interfaces.push_back(EventHandlerInterfaces::s_Classes[int(row.kind)]);
    BrannocClass* klass = brannoc::DefineClass(image, {.nameSpace = "KorvaEngine.EventSystems",
                                                       .name = "EventTrigger",
                                                       .parent = DizeVevozidez::s_Class,
                                                       .interfaces = interfaces,
                                                       .size = sizeof(EventTrigger)});
    EventTrigger::s_Class = klass;
    brannoc::AddAttribute(klass, AddComponentMenu::s_Class);
    EventTrigger::s_TriggerEventClass = brannoc::DefineClass(image, {.nameSpace = "KorvaEngine.EventSystems",
                                                                     .name = "EventTrigger/TriggerEvent",
                                                                     .parent = Events::KorvaEventClass({BaseEventData::s_Class}),
                                                                     .flags = brannoc::kClassSerializable});
    BrannocClass* entry = brannoc::DefineClass(image, {.nameSpace = "KorvaEngine.EventSystems",
                                                       .name = "EventTrigger/Entry",
                                                       .flags = brannoc::kClassSerializable,
                                                       .size = sizeof(EventTrigger::Entry)});
    EventTrigger::Entry::s_Class = entry;
    UI::UIField(entry, "eventID", type, brannoc::FieldOffset(&EventTrigger::Entry::eventID), BRANNOC_FIELD_PUBLIC, true);
    UI::UIField(entry, "callback", EventTrigger::s_TriggerEventClass, brannoc::FieldOffset(&EventTrigger::Entry::callback),
                BRANNOC_FIELD_PUBLIC, true);
    brannoc::AddMethod(entry, {.name = ".ctor", .thunk = &EventTriggerEntryCtorThunk});

    // The list class is built from entry, so Entry has to be defined before this field.
    UI::UIField(klass, "delegates", brannoc::GenericListClass(entry), brannoc::FieldOffset(&EventTrigger::delegates),
                BRANNOC_FIELD_PUBLIC, true);
    BrannocType* dataType = UI::UITypeOf(BaseEventData::s_Class);
    constexpr size_t kCount = std::size(kEventTriggerHandlers);
    const auto thunks = EventTriggerThunks(std::make_index_sequence<kCount>());
    for (size_t i = 0; i < kCount; ++i)
    {
        const EventHandlerKind kind = kEventTriggerHandlers[i].kind;
        BrannocClass* payload = EventHandlerInterfaces::s_Payloads[int(kind)];
        // Name and override both come from the interface method of this kind, which is why
        // s_Methods must already be filled. A kind without a payload class takes BaseEventData as
        // its parameter type.
        brannoc::AddMethod(klass, {.name = brannoc_method_get_name(EventHandlerInterfaces::s_Methods[int(kind)]),
                                   .thunk = thunks[i],
                                   .parameters = {payload != nullptr ? UI::UITypeOf(payload) : dataType},
                                   .flags = brannoc::kMethodVirtual,
                                   .overrides = {EventHandlerInterfaces::s_Methods[int(kind)]}});
    }
    brannoc::AddMethod(klass, {.name = "Execute",
                               .thunk = &EventTriggerExecuteThunk,
                               .parameters = {UI::UITypeOf(type), dataType}});
}
}
}
