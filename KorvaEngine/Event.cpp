/*
 * Backs the script class for one GUI input event and registers it with the script runtime. State
 * is read through internal engine calls on the object, and the helpers built on those reads (key
 * and mouse tests, hash, equality, text) branch on the numeric event type. Two static slots hold
 * the current and the master event, and both stay null until Internal_MakeMasterEventCurrent first
 * runs. RegisterEvent has to run before an Event is created, because New allocates from the class
 * pointer it stores. Init and Cleanup bracket the life of the engine record, and Finalize is where
 * Cleanup gets called.
 */
#include "KorvaEngine/Event.h"

#include "KorvaEngine/ClassRegistration.h"
#include "KorvaEngine/Input.h"
#include "KorvaEngine/InternalCall.h"
#include "KorvaEngine/KorvaString.h"
#include "KorvaEngine/OwnedRecords.h"

#include <iterator>

namespace KorvaEngine
{
namespace
{
// Bit 5, the same position CapsLock has in kEventModifierNames (1 << 5 = 32). Equals masks it out,
// so the two must stay in step.
const int32_t kEventModifierCapsLock = 32;
const float kEventPositionEpsilon = 9.9999994e-11f;
}

BrannocClass* Event::s_Class = nullptr;
// Both slot pointers are allocated together, so a null test on one of them also answers for the
// other once the first allocation is complete.
BrannocObject** Event::s_Current = nullptr;
BrannocObject** Event::s_MasterEvent = nullptr;

// Allocation and initialisation are separate steps here: Init is called by hand, and it is the
// same routine the script constructor thunk runs, so both ways of creating an event end in the
// same state.
Event* Event::New()
{
    Event* event = static_cast<Event*>(brannoc_object_new(brannoc_domain_get(), s_Class));
    event->Init();
    return event;
}

void Event::Init()
{
    // The slot is static and used with one internal name and one signature. The other wrappers
    // follow the same pattern with a slot of their own, and a slot must not be shared between two
    // names.
    static std::atomic<void*> slot{nullptr};
    CallInternal<void (*)(Event*)>(slot, "KorvaEngine.Event::Init()", this);
    // Tracking comes after the engine call, so an Init that raises leaves no tracking entry
    // behind. Finalize removes the entry again.
    TrackOwnedRecord(this, &Event::Finalize);
}

void Event::Cleanup()
{
    static std::atomic<void*> slot{nullptr};
    CallInternal<void (*)(Event*)>(slot, "KorvaEngine.Event::Cleanup()", this);
}

// Reached by two routes: as the finalizer in the class definition and as the callback that Init
// hands to TrackOwnedRecord.
void Event::Finalize(BrannocObject* self)
{
    // The runtime runs the base finalizer after this one, also when it raised, and raises again afterwards.
    UntrackOwnedRecord(self);
    // The GUI state reads the master event's record: it goes back to its own before the record is freed.
    if (s_MasterEvent != nullptr && *s_MasterEvent == self)
        Internal_SetNativeEvent(nullptr);
    // Last on purpose: the steps above drop the references to the record while it still exists.
    static_cast<Event*>(self)->Cleanup();
}

// Null in two cases: the slots have not been allocated yet, or the slot itself holds null. Callers
// have to test the result.
Event* Event::current()
{
    return s_Current != nullptr ? static_cast<Event*>(*s_Current) : nullptr;
}

void Event::Internal_MakeMasterEventCurrent()
{
    // Allocates the slots on the first call and reuses them afterwards. The event is created
    // separately below, so an existing slot whose event is null gets a new event without a new
    // slot.
    if (s_MasterEvent == nullptr)
    {
        s_MasterEvent = brannoc::AllocateStaticSlot();
        s_Current = brannoc::AllocateStaticSlot();
    }
    if (*s_MasterEvent == nullptr)
        *s_MasterEvent = New();
    *s_Current = *s_MasterEvent;
    // The script side (s_Current) and the engine side have to name the same event, so the record
    // pointer is handed over right after the slot is written.
    Internal_SetNativeEvent(static_cast<Event*>(*s_MasterEvent)->m_Ptr);
}

void Event::Internal_SetNativeEvent(void* ptr)
{
    static std::atomic<void*> slot{nullptr};
    CallInternal<void (*)(void*)>(slot, "KorvaEngine.Event::Internal_SetNativeEvent(System.IntPtr)", ptr);
}

// The event is written into the caller's object, so the caller creates outEvent first and can
// reuse it for many pops. The engine answers with a one-byte bool, which is read as uint8_t and
// turned into a C++ bool.
bool Event::PopEvent(Event* outEvent)
{
    static std::atomic<void*> slot{nullptr};
    return CallInternal<uint8_t (*)(Event*)>(slot, "KorvaEngine.Event::PopEvent(KorvaEngine.Event)", outEvent) != 0;
}

int32_t Event::rawType()
{
    static std::atomic<void*> slot{nullptr};
    return CallInternal<int32_t (*)(Event*)>(slot, "KorvaEngine.Event::get_rawType()", this);
}

int32_t Event::type()
{
    static std::atomic<void*> slot{nullptr};
    return CallInternal<int32_t (*)(Event*)>(slot, "KorvaEngine.Event::get_type()", this);
}

// The vector comes back through an out parameter, marked by the & in the internal name, and not as
// a return value.
Vector2 Event::mousePosition()
{
    static std::atomic<void*> slot{nullptr};
    Vector2 value;
    CallInternal<void (*)(Event*, Vector2*)>(slot, "KorvaEngine.Event::Internal_GetMousePosition(KorvaEngine.Vector2&)",
                                             this, &value);
    return value;
}

int32_t Event::modifiers()
{
    static std::atomic<void*> slot{nullptr};
    return CallInternal<int32_t (*)(Event*)>(slot, "KorvaEngine.Event::get_modifiers()", this);
}

// One UTF-16 unit. ToString treats 0 as an event without a character.
uint16_t Event::character()
{
    static std::atomic<void*> slot{nullptr};
    return CallInternal<uint16_t (*)(Event*)>(slot, "KorvaEngine.Event::get_character()", this);
}

// The result can be null, and ToString guards against that before converting it.
BrannocString* Event::commandName()
{
    static std::atomic<void*> slot{nullptr};
    return CallInternal<BrannocString* (*)(Event*)>(slot, "KorvaEngine.Event::get_commandName()", this);
}

int32_t Event::keyCode()
{
    static std::atomic<void*> slot{nullptr};
    return CallInternal<uint16_t (*)(Event*)>(slot, "KorvaEngine.Event::get_keyCode()", this);
}

// 4 and 5 are KeyDown and KeyUp in kEventTypeNames. The test uses type() and not rawType(), as the
// other helpers here do.
bool Event::isKey()
{
    const int32_t t = type();
    return t == 4 || t == 5;
}

// 0 to 3 are MouseDown, MouseUp, MouseMove and MouseDrag. ScrollWheel (6) and ContextClick (16) do
// not count as mouse events, so Equals and ToString do not look at their position.
bool Event::isMouse()
{
    const int32_t t = type();
    return t >= 0 && t <= 3;
}

// Hashes the key code for key events, the position for mouse events and the constant 1 for the
// rest, so a Layout event without modifiers gives 1 * 37 = 37.
int32_t Event::GetHashCode()
{
    int32_t h = 1;
    if (isKey())
        h = keyCode();
    if (isMouse())
        h = mousePosition().GetHashCode();
    // The product is formed in unsigned arithmetic, where overflow wraps; in int32_t it would be
    // undefined. Key code 97 with modifiers 2 gives 97 * 37 = 3589, and 3589 | 2 = 3591.
    return (int32_t)((uint32_t)h * 37u) | modifiers();
}

// Two separate objects are equal only for key events with the same key or mouse events at nearly
// the same position. Two distinct Repaint events, for example, reach the final return and compare
// unequal.
bool Event::Equals(BrannocObject* other)
{
    if (other == this)
        return true;
    // The class test has to precede the cast below. Comparing class pointers exactly is enough
    // because the class is registered as sealed.
    if (other == nullptr || other->klass != klass)
        return false;
    Event* e = static_cast<Event*>(other);
    // The XOR leaves the modifier bits that differ, and the mask then forgives CapsLock. 33
    // against 1 leaves 32, masked to 0, so the events may still be equal; 33 against 2 leaves 35,
    // masked to 3, so they are not.
    if (type() != e->type() || ((modifiers() ^ e->modifiers()) & ~kEventModifierCapsLock) != 0)
        return false;
    // The types are known to match by now, so testing this object's kind answers for the other one
    // too.
    if (isKey())
        return keyCode() == e->keyCode();
    if (isMouse())
    {
        const Vector2 a = mousePosition(), b = e->mousePosition();
        const float dx = a.x - b.x, dy = a.y - b.y;
        // The squared distance avoids a square root. A gap of 0.000005 on one axis gives 2.5e-11
        // and counts as equal; a gap of 0.001 gives 1e-6 and does not.
        return dx * dx + dy * dy < kEventPositionEpsilon;
    }
    return false;
}

namespace
{
// The index is the event type value. TypeName looks names up by it, RegisterEvent publishes it as
// the enum value, and the literals 4, 5, 13 and 14 in this code depend on it, so entries must not
// be reordered.
const char* const kEventTypeNames[] = {"MouseDown",  "MouseUp",         "MouseMove",      "MouseDrag",   "KeyDown",
                                       "KeyUp",      "ScrollWheel",     "Repaint",        "Layout",      "DragUpdated",
                                       "DragPerform", "Ignore",         "Used",           "ValidateCommand",
                                       "ExecuteCommand", "DragExited",  "ContextClick"};
// The index is the bit number: Shift is 1, Control 2, Alt 4, and so on up to FunctionKey at 64.
const char* const kEventModifierNames[] = {"Shift", "Control", "Alt", "Command", "Numeric", "CapsLock", "FunctionKey"};

std::string EventKeyCodeName(int32_t code)
{
    // A code without a name is printed as its number.
    const char* name = KeyCodeName(code);
    return name != nullptr ? std::string(name) : std::to_string(code);
}
}

std::string Event::TypeName(int32_t type)
{
    // The table has 17 entries, so 16 gives ContextClick, while 17 and -1 come back as plain
    // numbers. The size is cast to a signed type to keep the comparison signed.
    if (type >= 0 && type < (int32_t)std::size(kEventTypeNames))
        return kEventTypeNames[type];
    return std::to_string(type);
}

std::string Event::ModifiersName(int32_t modifiers)
{
    // Seven names give a mask of 127. A value with a bit outside it is printed whole as a number,
    // not partly named: 3 gives "Shift, Control", but 129 gives "129". Zero has no name and gives
    // "0".
    const int32_t known = (1 << std::size(kEventModifierNames)) - 1;
    if (modifiers == 0 || (modifiers & ~known) != 0)
        return std::to_string(modifiers);
    std::string text;
    for (size_t bit = 0; bit < std::size(kEventModifierNames); ++bit)
        if ((modifiers & (1 << bit)) != 0)
        {
            if (!text.empty())
                text += ", ";
            text += kEventModifierNames[bit];
        }
    return text;
}

BrannocString* Event::ToString()
{
    // The layout of the text depends on the kind of event, in the same order of tests as in
    // Equals, with command events as an extra case.
    const int32_t t = type();
    const std::string typeName = TypeName(t);
    if (isKey())
    {
        const uint16_t c = character();
        // A key event without a character prints a backslash and a zero in that place, since a
        // real zero character would not be visible.
        if (c == 0)
            return KorvaString::Format("Event:{0}   Character:\\0   Modifiers:{1}   KeyCode:{2}",
                                       {brannoc::NewString(typeName.c_str()),
                                        brannoc::NewString(ModifiersName(modifiers()).c_str()),
                                        brannoc::NewString(EventKeyCodeName(keyCode()).c_str())});
        // The character appears as its numeric value, so a capital A is shown as 65.
        const std::string text = "Event:" + typeName + "   Character:" + std::to_string((int)c) +
                                 "   Modifiers:" + ModifiersName(modifiers()) + "   KeyCode:" +
                                 EventKeyCodeName(keyCode());
        return KorvaString::Format(text.c_str(), {});
    }
    if (isMouse())
        return KorvaString::Format("Event: {0}   Position: {1} Modifiers: {2}",
                                   {brannoc::NewString(typeName.c_str()), mousePosition().ToString(),
                                    brannoc::NewString(ModifiersName(modifiers()).c_str())});
    // 13 and 14 are ValidateCommand and ExecuteCommand. A null command name prints as an empty
    // pair of quotes.
    if (t == 13 || t == 14)
    {
        BrannocString* command = commandName();
        const std::string text = "Event: " + typeName + "  \"" +
                                 (command != nullptr ? brannoc::ToUTF8(command) : std::string()) + "\"";
        return brannoc::NewString(text.c_str());
    }
    return brannoc::NewString(typeName.c_str());
}

namespace
{
// Boxes as Int32, which has to agree with the intType return type declared for the getters that
// use it, the event type and modifiers among them.
BrannocObject* EventInt(int32_t value)
{
    return brannoc::BoxInt32(value);
}
}

void RegisterEvent(BrannocImage* image)
{
    const brannoc::CoreLibrary& core = brannoc::Core();
    // Stored first because the AddField and AddMethod calls below need the class. The size has to
    // cover the C++ struct, since the runtime allocates objects that are then used as Event.
    Event::s_Class = brannoc::DefineClass(image, {.nameSpace = "KorvaEngine",
                                                  .name = "Event",
                                                  .flags = brannoc::kClassSealed,
                                                  .size = sizeof(Event),
                                                  .finalizer = &Event::Finalize});
    BrannocClass* typeEnum = DefineEnum(image, "EventType");
    for (size_t i = 0; i < std::size(kEventTypeNames); ++i)
        brannoc::AddEnumMember(typeEnum, kEventTypeNames[i], (int64_t)i);
    BrannocClass* modifiersEnum = DefineEnum(image, "EventModifiers");
    // Publishes the bit values, not the indexes, so that script code can combine them as flags.
    for (size_t bit = 0; bit < std::size(kEventModifierNames); ++bit)
        brannoc::AddEnumMember(modifiersEnum, kEventModifierNames[bit], (int64_t)1 << bit);
    BrannocType* intType = brannoc_class_get_type(core.Int32);
    BrannocType* boolType = brannoc_class_get_type(core.Boolean);
    BrannocType* eventType = brannoc_class_get_type(Event::s_Class);
    // The offset ties the script field to the C++ member, so both sides read the same pointer.
    brannoc::AddField(Event::s_Class, {.name = "m_Ptr",
                                       .type = brannoc_class_get_type(core.IntPtr),
                                       .attributes = BRANNOC_FIELD_PRIVATE,
                                       .offset = brannoc::FieldOffset(&Event::m_Ptr)});
    // The object is already allocated when a constructor thunk runs, so this has just the Init
    // half of New to do.
    brannoc::AddMethod(Event::s_Class, {.name = ".ctor", .thunk = [](BrannocObject* object, void**) -> BrannocObject* {
                                            static_cast<Event*>(object)->Init();
                                            return nullptr;
                                        }});
    brannoc::AddMethod(Event::s_Class,
                       {.name = "get_current",
                        .thunk = [](BrannocObject*, void**) -> BrannocObject* { return Event::current(); },
                        .returnType = eventType,
                        .flags = brannoc::kMethodStatic});
    brannoc::AddMethod(Event::s_Class, {.name = "Internal_MakeMasterEventCurrent",
                                        .thunk = [](BrannocObject*, void**) -> BrannocObject* {
                                            Event::Internal_MakeMasterEventCurrent();
                                            return nullptr;
                                        },
                                        .flags = brannoc::kMethodStatic});
    // Static methods ignore the object argument of the thunk; their parameters start at args[0].
    brannoc::AddMethod(Event::s_Class,
                       {.name = "PopEvent",
                        .thunk = [](BrannocObject*, void** args) -> BrannocObject* {
                            return brannoc::BoxBool(Event::PopEvent(static_cast<Event*>(args[0])));
                        },
                        .returnType = boolType,
                        .parameters = {eventType},
                        .flags = brannoc::kMethodStatic});
    brannoc::AddMethod(Event::s_Class, {.name = "get_rawType",
                                        .thunk = [](BrannocObject* object, void**) -> BrannocObject* {
                                            return EventInt(static_cast<Event*>(object)->rawType());
                                        },
                                        .returnType = intType});
    brannoc::AddMethod(Event::s_Class, {.name = "get_type",
                                        .thunk = [](BrannocObject* object, void**) -> BrannocObject* {
                                            return EventInt(static_cast<Event*>(object)->type());
                                        },
                                        .returnType = intType});
    brannoc::AddMethod(Event::s_Class, {.name = "get_modifiers",
                                        .thunk = [](BrannocObject* object, void**) -> BrannocObject* {
                                            return EventInt(static_cast<Event*>(object)->modifiers());
                                        },
                                        .returnType = intType});
    brannoc::AddMethod(Event::s_Class, {.name = "get_keyCode",
                                        .thunk = [](BrannocObject* object, void**) -> BrannocObject* {
                                            return EventInt(static_cast<Event*>(object)->keyCode());
                                        },
                                        .returnType = intType});
    brannoc::AddMethod(Event::s_Class, {.name = "get_character",
                                        .thunk = [](BrannocObject* object, void**) -> BrannocObject* {
                                            return brannoc::Box(brannoc::Core().Char,
                                                                static_cast<Event*>(object)->character());
                                        },
                                        .returnType = brannoc_class_get_type(core.Char)});
    // Vector2::s_Class is read right here, so Vector2 has to be registered before this function
    // runs.
    brannoc::AddMethod(Event::s_Class, {.name = "get_mousePosition",
                                        .thunk = [](BrannocObject* object, void**) -> BrannocObject* {
                                            return brannoc::Box(Vector2::s_Class,
                                                                static_cast<Event*>(object)->mousePosition());
                                        },
                                        .returnType = brannoc_class_get_type(Vector2::s_Class)});
    brannoc::AddMethod(Event::s_Class, {.name = "get_isKey",
                                        .thunk = [](BrannocObject* object, void**) -> BrannocObject* {
                                            return brannoc::BoxBool(static_cast<Event*>(object)->isKey());
                                        },
                                        .returnType = boolType});
    brannoc::AddMethod(Event::s_Class, {.name = "get_isMouse",
                                        .thunk = [](BrannocObject* object, void**) -> BrannocObject* {
                                            return brannoc::BoxBool(static_cast<Event*>(object)->isMouse());
                                        },
                                        .returnType = boolType});
    brannoc::AddMethod(Event::s_Class, {.name = "get_commandName",
                                        .thunk = [](BrannocObject* object, void**) -> BrannocObject* {
                                            return static_cast<Event*>(object)->commandName();
                                        },
                                        .returnType = brannoc_class_get_type(core.String)});
    // The overridden method is looked up on Object by name and parameter count. Without that link,
    // a virtual Equals call from script would not arrive here.
    brannoc::AddMethod(Event::s_Class,
                       {.name = "Equals",
                        .thunk = [](BrannocObject* object, void** args) -> BrannocObject* {
                            return brannoc::BoxBool(
                                static_cast<Event*>(object)->Equals(static_cast<BrannocObject*>(args[0])));
                        },
                        .returnType = boolType,
                        .parameters = {brannoc_class_get_type(core.Object)},
                        .overrides = {brannoc_class_get_method_from_name(core.Object, "Equals", 1)}});
    brannoc::AddMethod(Event::s_Class,
                       {.name = "GetHashCode",
                        .thunk = [](BrannocObject* object, void**) -> BrannocObject* {
                            return EventInt(static_cast<Event*>(object)->GetHashCode());
                        },
                        .returnType = intType,
                        .overrides = {brannoc_class_get_method_from_name(core.Object, "GetHashCode", 0)}});
    brannoc::AddMethod(Event::s_Class, {.name = "ToString",
                                        .thunk = [](BrannocObject* object, void**) -> BrannocObject* {
                                            return static_cast<Event*>(object)->ToString();
                                        },
                                        .returnType = brannoc_class_get_type(core.String),
                                        .overrides = {brannoc_class_get_method_from_name(core.Object, "ToString", 0)}});
}
}
