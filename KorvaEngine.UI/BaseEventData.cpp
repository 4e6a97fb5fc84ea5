#include "KorvaEngine.UI/BaseEventData.h"

#include "KorvaEngine.UI/EventInterfaces.h"
#include "KorvaEngine.UI/EventSystem.h"
#include "KorvaEngine.UI/UIRegistration.h"

namespace KorvaEngine
{
namespace EventSystems
{
BrannocClass* BaseEventData::s_Class = nullptr;
BrannocClass* PointerEventData::s_Class = nullptr;
BrannocClass* IEventSystemHandler::s_Class = nullptr;
BrannocClass* ISelectHandler::s_Class = nullptr;
BrannocMethod* ISelectHandler::s_OnSelect = nullptr;
BrannocClass* IDeselectHandler::s_Class = nullptr;
BrannocMethod* IDeselectHandler::s_OnDeselect = nullptr;

BaseEventData* BaseEventData::New(EventSystem* eventSystem)
{
    BaseEventData* data = brannoc::New<BaseEventData>(s_Class);
    data->m_EventSystem = eventSystem;
    return data;
}

PointerEventData* PointerEventData::New(EventSystem* eventSystem)
{
    PointerEventData* data = brannoc::New<PointerEventData>(s_Class);
    data->m_EventSystem = eventSystem;
    return data;
}

namespace
{
BrannocObject* BaseEventDataCtorThunk(BrannocObject* self, void** args)
{
    static_cast<BaseEventData*>(self)->m_EventSystem = static_cast<EventSystem*>(args[0]);
    return nullptr;
}

BrannocObject* BaseEventDataResetThunk(BrannocObject* self, void**)
{
    static_cast<BaseEventData*>(self)->Reset();
    return nullptr;
}

BrannocObject* BaseEventDataUseThunk(BrannocObject* self, void**)
{
    static_cast<BaseEventData*>(self)->Use();
    return nullptr;
}

BrannocObject* BaseEventDataUsedThunk(BrannocObject* self, void**)
{
    return brannoc::BoxBool(static_cast<BaseEventData*>(self)->used());
}
}

void RegisterEventInterfaces(BrannocImage* image)
{
    auto define = [image](const char* name, std::vector<BrannocClass*> interfaces) {
        return brannoc::DefineClass(image, {.nameSpace = "KorvaEngine.EventSystems",
                                            .name = name,
                                            .interfaces = std::move(interfaces),
                                            .flags = brannoc::kClassInterface});
    };
    IEventSystemHandler::s_Class = define("IEventSystemHandler", {});
    ISelectHandler::s_Class = define("ISelectHandler", {IEventSystemHandler::s_Class});
    IDeselectHandler::s_Class = define("IDeselectHandler", {IEventSystemHandler::s_Class});
}

void RegisterEventData(BrannocImage*)
{
    const brannoc::CoreLibrary& core = brannoc::Core();
    BrannocClass* klass = BaseEventData::s_Class;
    UI::UIField(klass, "m_EventSystem", EventSystem::s_Class, brannoc::FieldOffset(&BaseEventData::m_EventSystem),
                BRANNOC_FIELD_PRIVATE | BRANNOC_FIELD_INIT_ONLY);
    UI::UIField(klass, "m_Used", core.Boolean, brannoc::FieldOffset(&BaseEventData::m_Used));
    brannoc::AddMethod(klass,
                       {.name = ".ctor", .thunk = &BaseEventDataCtorThunk, .parameters = {UI::UITypeOf(EventSystem::s_Class)}});
    brannoc::AddMethod(klass, {.name = "Reset", .thunk = &BaseEventDataResetThunk});
    brannoc::AddMethod(klass, {.name = "Use", .thunk = &BaseEventDataUseThunk});
    brannoc::AddMethod(klass,
                       {.name = "get_used", .thunk = &BaseEventDataUsedThunk, .returnType = UI::UITypeOf(core.Boolean)});
    brannoc::AddMethod(PointerEventData::s_Class, {.name = ".ctor",
                                                   .thunk = &BaseEventDataCtorThunk,
                                                   .parameters = {UI::UITypeOf(EventSystem::s_Class)}});

    BrannocType* dataType = UI::UITypeOf(klass);
    ISelectHandler::s_OnSelect = brannoc::AddMethod(ISelectHandler::s_Class, {.name = "OnSelect", .parameters = {dataType}});
    IDeselectHandler::s_OnDeselect =
        brannoc::AddMethod(IDeselectHandler::s_Class, {.name = "OnDeselect", .parameters = {dataType}});
}
}
}
