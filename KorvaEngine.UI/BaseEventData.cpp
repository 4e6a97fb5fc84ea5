/*
 * Connects an event payload to the event system it was made for and exposes it to scripts. The
 * payload stores neither the selection nor the input module: each query goes through m_EventSystem
 * and so gives the system's answer at that moment. The thunks unpack runtime arguments and pass
 * them to the native methods. RegisterEventData describes the class, whose pointer must be set by
 * then, and goes on to the axis and pointer payloads.
 */
#include "KorvaEngine.UI/BaseEventData.h"

#include "KorvaEngine.UI/EventInterfaces.h"
#include "KorvaEngine.UI/BaseInputModule.h"
#include "KorvaEngine.UI/EventSystem.h"
#include "KorvaEngine.UI/UIRegistration.h"

namespace KorvaEngine
{
namespace EventSystems
{
BrannocClass* BaseEventData::s_Class = nullptr;

// Only the event system is set; GetBaseEventDataBase calls Reset before each use, which gives the
// used mark its starting value.
BaseEventData* BaseEventData::New(EventSystem* eventSystem)
{
    BaseEventData* data = brannoc::New<BaseEventData>(s_Class);
    data->m_EventSystem = eventSystem;
    return data;
}

// Needs a payload that was made with an event system, as do the two selection accessors below.
Ref<BaseInputModule> BaseEventData::currentInputModule() const
{
    return Ref<EventSystem>(m_EventSystem)->currentInputModule();
}

Ref<GameObject> BaseEventData::selectedObject() const
{
    return Ref<EventSystem>(m_EventSystem)->currentSelectedGameObject();
}

// This changes the selection of the event system itself, so other payloads of the same system
// report the new object too.
void BaseEventData::set_selectedObject(GameObject* value)
{
    Ref<EventSystem>(m_EventSystem)->SetSelectedGameObject(value, this);
}

namespace
{
BaseEventData* EventDataSelf(BrannocObject* self)
{
    return static_cast<BaseEventData*>(self);
}

// The object is already allocated when the runtime calls this; the thunk only fills in the link
// that New sets for native callers.
BrannocObject* BaseEventDataCtorThunk(BrannocObject* self, void** args)
{
    EventDataSelf(self)->m_EventSystem = static_cast<EventSystem*>(args[0]);
    return nullptr;
}

BrannocObject* BaseEventDataResetThunk(BrannocObject* self, void**)
{
    EventDataSelf(self)->Reset();
    return nullptr;
}

BrannocObject* BaseEventDataUseThunk(BrannocObject* self, void**)
{
    EventDataSelf(self)->Use();
    return nullptr;
}

BrannocObject* BaseEventDataUsedThunk(BrannocObject* self, void**)
{
    return brannoc::BoxBool(EventDataSelf(self)->used());
}

// The runtime takes plain object pointers, so the Ref is unwrapped on return.
BrannocObject* BaseEventDataModuleThunk(BrannocObject* self, void**)
{
    return EventDataSelf(self)->currentInputModule().Get();
}

BrannocObject* BaseEventDataGetSelectedThunk(BrannocObject* self, void**)
{
    return EventDataSelf(self)->selectedObject().Get();
}

BrannocObject* BaseEventDataSetSelectedThunk(BrannocObject* self, void** args)
{
    EventDataSelf(self)->set_selectedObject(static_cast<GameObject*>(args[0]));
    return nullptr;
}
}

void RegisterEventData(BrannocImage*)
{
    const brannoc::CoreLibrary& core = brannoc::Core();
    BrannocClass* klass = BaseEventData::s_Class;
    // Init-only fits a link that is written at construction and has no setter.
    UI::UIField(klass, "m_EventSystem", EventSystem::s_Class, brannoc::FieldOffset(&BaseEventData::m_EventSystem),
                BRANNOC_FIELD_PRIVATE | BRANNOC_FIELD_INIT_ONLY);
    UI::UIField(klass, "m_Used", core.Boolean, brannoc::FieldOffset(&BaseEventData::m_Used));
    BrannocType* gameObjectType = UI::UITypeOf(GameObject::s_Class);
    brannoc::AddMethod(klass, {.name = ".ctor",
                               .thunk = &BaseEventDataCtorThunk,
                               .parameters = {UI::UITypeOf(EventSystem::s_Class)}});
    brannoc::AddMethod(klass, {.name = "Reset", .thunk = &BaseEventDataResetThunk});
    brannoc::AddMethod(klass, {.name = "Use", .thunk = &BaseEventDataUseThunk});
    brannoc::AddMethod(klass,
                       {.name = "get_used", .thunk = &BaseEventDataUsedThunk, .returnType = UI::UITypeOf(core.Boolean)});
    brannoc::AddMethod(klass, {.name = "get_currentInputModule",
                               .thunk = &BaseEventDataModuleThunk,
                               .returnType = UI::UITypeOf(BaseInputModule::s_Class)});
    brannoc::AddMethod(klass,
                       {.name = "get_selectedObject", .thunk = &BaseEventDataGetSelectedThunk, .returnType = gameObjectType});
    brannoc::AddMethod(klass, {.name = "set_selectedObject",
                               .thunk = &BaseEventDataSetSelectedThunk,
                               .parameters = {gameObjectType}});
    // The derived payloads are registered from here, so one call to RegisterEventData covers them
    // as well.
    RegisterAxisEventData();
    RegisterPointerEventData();
}
}
}
