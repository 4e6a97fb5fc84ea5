#include "KorvaEngine.UI/BaseInputModule.h"

#include "KorvaEngine.UI/BaseEventData.h"
#include "KorvaEngine.UI/EventSystem.h"
#include "KorvaEngine.UI/RaycastResult.h"
#include "KorvaEngine.UI/UIRegistration.h"
#include "KorvaEngine/Attributes.h"

namespace KorvaEngine
{
namespace EventSystems
{
BrannocClass* BaseInputModule::s_Class = nullptr;
BrannocMethod* BaseInputModule::s_Slots[BaseInputModule::kSlotCount] = {};

namespace
{
bool InputModuleBool(BrannocObject* result)
{
    return result != nullptr && brannoc::Unbox<uint8_t>(result) != 0;
}
}

Ref<EventSystem> BaseInputModule::eventSystem() const
{
    return Ref<EventSystem>(m_EventSystem);
}

void BaseInputModule::Construct()
{
    m_RaycastResultCache = ScriptList::New(RaycastResult::s_Class);
}

void BaseInputModule::Process()
{
    brannoc::CallMethod(s_Slots[kProcess], this, nullptr);
}

BaseEventData* BaseInputModule::GetBaseEventData()
{
    return static_cast<BaseEventData*>(brannoc::CallMethod(s_Slots[kGetBaseEventData], this, nullptr));
}

bool BaseInputModule::IsPointerOverGameObject(int32_t pointerId)
{
    void* args[] = {&pointerId};
    return InputModuleBool(brannoc::CallMethod(s_Slots[kIsPointerOverGameObject], this, args));
}

bool BaseInputModule::ShouldActivateModule()
{
    return InputModuleBool(brannoc::CallMethod(s_Slots[kShouldActivateModule], this, nullptr));
}

void BaseInputModule::DeactivateModule()
{
    brannoc::CallMethod(s_Slots[kDeactivateModule], this, nullptr);
}

void BaseInputModule::ActivateModule()
{
    brannoc::CallMethod(s_Slots[kActivateModule], this, nullptr);
}

void BaseInputModule::UpdateModule()
{
    brannoc::CallMethod(s_Slots[kUpdateModule], this, nullptr);
}

bool BaseInputModule::IsModuleSupported()
{
    return InputModuleBool(brannoc::CallMethod(s_Slots[kIsModuleSupported], this, nullptr));
}

BaseEventData* BaseInputModule::GetBaseEventDataBase()
{
    if (m_BaseEventData == nullptr)
        m_BaseEventData = BaseEventData::New(m_EventSystem);
    m_BaseEventData->Reset();
    return m_BaseEventData;
}

bool BaseInputModule::ShouldActivateModuleBase()
{
    return enabled() && gameObject()->activeInHierarchy();
}

void BaseInputModule::OnEnable()
{
    m_EventSystem = GetComponent<EventSystem>().Get();
    if (Ref<EventSystem>(m_EventSystem))
        m_EventSystem->UpdateModules();
}

void BaseInputModule::OnDisable()
{
    if (Ref<EventSystem>(m_EventSystem))
        m_EventSystem->UpdateModules();
}

namespace
{
BaseInputModule* InputModuleSelf(BrannocObject* self)
{
    return static_cast<BaseInputModule*>(self);
}

BrannocObject* InputModuleCtorThunk(BrannocObject* self, void**)
{
    InputModuleSelf(self)->Construct();
    return nullptr;
}

BrannocObject* InputModuleNothingThunk(BrannocObject*, void**)
{
    return nullptr;
}

BrannocObject* InputModuleFalseThunk(BrannocObject*, void**)
{
    return brannoc::BoxBool(false);
}

BrannocObject* InputModuleTrueThunk(BrannocObject*, void**)
{
    return brannoc::BoxBool(true);
}

BrannocObject* InputModuleGetBaseEventDataThunk(BrannocObject* self, void**)
{
    return InputModuleSelf(self)->GetBaseEventDataBase();
}

BrannocObject* InputModuleShouldActivateThunk(BrannocObject* self, void**)
{
    return brannoc::BoxBool(InputModuleSelf(self)->ShouldActivateModuleBase());
}

BrannocObject* InputModuleOnEnableThunk(BrannocObject* self, void**)
{
    InputModuleSelf(self)->OnEnable();
    return nullptr;
}

BrannocObject* InputModuleOnDisableThunk(BrannocObject* self, void**)
{
    InputModuleSelf(self)->OnDisable();
    return nullptr;
}

BrannocObject* InputModuleEventSystemThunk(BrannocObject* self, void**)
{
    return InputModuleSelf(self)->m_EventSystem;
}
}

void RegisterBaseInputModule(BrannocImage*)
{
    const brannoc::CoreLibrary& core = brannoc::Core();
    BrannocClass* klass = BaseInputModule::s_Class;
    RequireComponent::AddTo(klass, EventSystem::s_Class);
    UI::UIField(klass, "m_RaycastResultCache", brannoc::GenericListClass(RaycastResult::s_Class),
                brannoc::FieldOffset(&BaseInputModule::m_RaycastResultCache), BRANNOC_FIELD_FAMILY);
    UI::UIField(klass, "m_AxisEventData", core.Object, brannoc::FieldOffset(&BaseInputModule::m_AxisEventData));
    UI::UIField(klass, "m_EventSystem", EventSystem::s_Class, brannoc::FieldOffset(&BaseInputModule::m_EventSystem));
    UI::UIField(klass, "m_BaseEventData", BaseEventData::s_Class,
                brannoc::FieldOffset(&BaseInputModule::m_BaseEventData));
    brannoc::AddMethod(klass, {.name = ".ctor", .thunk = &InputModuleCtorThunk});
    brannoc::AddMethod(klass, {.name = "get_eventSystem",
                               .thunk = &InputModuleEventSystemThunk,
                               .returnType = UI::UITypeOf(EventSystem::s_Class)});
    brannoc::AddMethod(klass, {.name = "OnEnable",
                               .thunk = &InputModuleOnEnableThunk,
                               .overrides = {UIBehaviour::s_Slots[UIBehaviour::kOnEnable]}});
    brannoc::AddMethod(klass, {.name = "OnDisable",
                               .thunk = &InputModuleOnDisableThunk,
                               .overrides = {UIBehaviour::s_Slots[UIBehaviour::kOnDisable]}});

    BrannocType* boolType = UI::UITypeOf(core.Boolean);
    BrannocType* floatType = UI::UITypeOf(core.Single);
    BrannocType* dataType = UI::UITypeOf(BaseEventData::s_Class);
    const uint32_t kVirtual = brannoc::kMethodVirtual;
    struct SlotRow
    {
        const char* name;
        brannoc::MethodThunk thunk;
        BrannocType* returnType;
        std::vector<BrannocType*> parameters;
    };
    // GetAxisEventData answers nothing until the axis payload exists.
    const SlotRow rows[BaseInputModule::kSlotCount] = {
        {"Process", nullptr, nullptr, {}},
        {"GetAxisEventData", &InputModuleNothingThunk, dataType, {floatType, floatType, floatType}},
        {"GetBaseEventData", &InputModuleGetBaseEventDataThunk, dataType, {}},
        {"IsPointerOverGameObject", &InputModuleFalseThunk, boolType, {UI::UITypeOf(core.Int32)}},
        {"ShouldActivateModule", &InputModuleShouldActivateThunk, boolType, {}},
        {"DeactivateModule", &InputModuleNothingThunk, nullptr, {}},
        {"ActivateModule", &InputModuleNothingThunk, nullptr, {}},
        {"UpdateModule", &InputModuleNothingThunk, nullptr, {}},
        {"IsModuleSupported", &InputModuleTrueThunk, boolType, {}},
    };
    for (int slot = 0; slot < BaseInputModule::kSlotCount; ++slot)
        BaseInputModule::s_Slots[slot] =
            brannoc::AddMethod(klass, {.name = rows[slot].name,
                                       .thunk = rows[slot].thunk,
                                       .returnType = rows[slot].returnType,
                                       .parameters = rows[slot].parameters,
                                       .flags = kVirtual | (rows[slot].thunk == nullptr ? brannoc::kMethodAbstract : 0u)});
}
}
}
