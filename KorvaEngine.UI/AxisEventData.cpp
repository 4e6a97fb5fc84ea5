/*
 * Creates the payload of a navigation move and makes it usable from scripts. Native code builds
 * one with New and scripts through the constructor thunk; both start it with a zero vector and no
 * direction, so a change to the initial state belongs in both places. The getters and setters only
 * move values between the fields and the runtime's boxed form. Both class pointers start null and
 * must be set before New or RegisterAxisEventData uses them.
 */
#include "KorvaEngine.UI/AxisEventData.h"

#include "KorvaEngine.UI/EventSystem.h"
#include "KorvaEngine.UI/UIRegistration.h"

namespace KorvaEngine
{
namespace EventSystems
{
BrannocClass* AxisEventData::s_Class = nullptr;
BrannocClass* AxisEventData::s_MoveDirectionClass = nullptr;

// The used mark is not written here; GetAxisEventDataBase clears it with Reset before it hands the
// payload out.
AxisEventData* AxisEventData::New(EventSystem* eventSystem)
{
    AxisEventData* data = brannoc::New<AxisEventData>(s_Class);
    data->m_EventSystem = eventSystem;
    data->m_MoveVector = Vector2(0.0f, 0.0f);
    data->m_MoveDir = int32_t(MoveDirection::None);
    return data;
}

namespace
{
AxisEventData* AxisSelf(BrannocObject* self)
{
    return static_cast<AxisEventData*>(self);
}

BrannocObject* AxisCtorThunk(BrannocObject* self, void** args)
{
    AxisEventData* data = AxisSelf(self);
    data->m_EventSystem = static_cast<EventSystem*>(args[0]);
    data->m_MoveVector = Vector2(0.0f, 0.0f);
    data->m_MoveDir = int32_t(MoveDirection::None);
    return nullptr;
}

BrannocObject* AxisGetVectorThunk(BrannocObject* self, void**)
{
    return brannoc::Box(Vector2::s_Class, AxisSelf(self)->moveVector());
}

// A value type arrives as a pointer to its data and is copied out, whereas the constructor thunk
// takes its object argument as the reference itself.
BrannocObject* AxisSetVectorThunk(BrannocObject* self, void** args)
{
    AxisSelf(self)->set_moveVector(*static_cast<Vector2*>(args[0]));
    return nullptr;
}

BrannocObject* AxisGetDirThunk(BrannocObject* self, void**)
{
    // Boxed with the enumeration's class, so a script receives a MoveDirection and not a bare
    // integer.
    return brannoc::Box(AxisEventData::s_MoveDirectionClass, AxisSelf(self)->m_MoveDir);
}

BrannocObject* AxisSetDirThunk(BrannocObject* self, void** args)
{
    AxisSelf(self)->m_MoveDir = *static_cast<int32_t*>(args[0]);
    return nullptr;
}
}

void RegisterAxisEventData()
{
    BrannocClass* klass = AxisEventData::s_Class;
    BrannocClass* direction = AxisEventData::s_MoveDirectionClass;
    // The position in the array is the registered value, Left 0 to None 4, so the order has to
    // agree with MoveDirection, whose integers m_MoveDir stores.
    static const char* const kNames[] = {"Left", "Up", "Right", "Down", "None"};
    for (int value = 0; value < 5; ++value)
        brannoc::AddEnumMember(direction, kNames[value], value);
    UI::UIField(klass, "<moveVector>k__BackingField", Vector2::s_Class, brannoc::FieldOffset(&AxisEventData::m_MoveVector));
    UI::UIField(klass, "<moveDir>k__BackingField", direction, brannoc::FieldOffset(&AxisEventData::m_MoveDir));
    BrannocType* vectorType = UI::UITypeOf(Vector2::s_Class);
    BrannocType* directionType = UI::UITypeOf(direction);
    brannoc::AddMethod(klass,
                       {.name = ".ctor", .thunk = &AxisCtorThunk, .parameters = {UI::UITypeOf(EventSystem::s_Class)}});
    brannoc::AddMethod(klass, {.name = "get_moveVector", .thunk = &AxisGetVectorThunk, .returnType = vectorType});
    brannoc::AddMethod(klass, {.name = "set_moveVector", .thunk = &AxisSetVectorThunk, .parameters = {vectorType}});
    brannoc::AddMethod(klass, {.name = "get_moveDir", .thunk = &AxisGetDirThunk, .returnType = directionType});
    brannoc::AddMethod(klass, {.name = "set_moveDir", .thunk = &AxisSetDirThunk, .parameters = {directionType}});
}
}
}
