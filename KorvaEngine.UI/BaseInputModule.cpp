/*
 * Provides what input modules have in common: reusable event payloads, the conversion of a move
 * vector to a direction, and the enter and exit events sent as a pointer travels between objects.
 * Methods such as Process and GetBaseEventData call through s_Slots, so an override in a derived
 * class is reached, while the default bodies sit in the Base methods and in small thunks.
 * RegisterBaseInputModule fills s_Slots and must run before any of those calls. OnEnable looks up
 * the event system, which the payloads are then created with, so it has to precede the first
 * payload request.
 */
#include "KorvaEngine.UI/BaseInputModule.h"

#include <cmath>

#include "KorvaEngine.UI/AxisEventData.h"
#include "KorvaEngine.UI/BaseEventData.h"
#include "KorvaEngine.UI/EventSystem.h"
#include "KorvaEngine.UI/ExecuteEvents.h"
#include "KorvaEngine.UI/PointerEventData.h"
#include "KorvaEngine.UI/RaycastResult.h"
#include "KorvaEngine.UI/UIRegistration.h"
#include "KorvaEngine/Attributes.h"
#include "KorvaEngine/Transform.h"

namespace KorvaEngine
{
namespace EventSystems
{
BrannocClass* BaseInputModule::s_Class = nullptr;
// Indexed by Slot; the entries stay null until RegisterBaseInputModule stores the methods.
BrannocMethod* BaseInputModule::s_Slots[BaseInputModule::kSlotCount] = {};

namespace
{
// Runtime booleans come back as a boxed byte; a null result counts as false.
bool InputModuleBool(BrannocObject* result)
{
    return result != nullptr && brannoc::Unbox<uint8_t>(result) != 0;
}
}

// Name and return type are read from the base slot, so the base module must be registered before a
// derived one calls this.
void BaseInputModule::AddSlotOverrides(BrannocClass* klass,
                                       std::initializer_list<std::pair<Slot, brannoc::MethodThunk>> overrides)
{
    for (const auto& [slot, thunk] : overrides)
    {
        BrannocMethod* base = s_Slots[slot];
        brannoc::AddMethod(klass, {.name = brannoc_method_get_name(base),
                                   .thunk = thunk,
                                   .returnType = brannoc_method_get_return_type(base),
                                   .overrides = {base}});
    }
}

Ref<EventSystem> BaseInputModule::eventSystem() const
{
    return Ref<EventSystem>(m_EventSystem);
}

// The list is typed by RaycastResult's class, which therefore has to exist before a module is
// constructed.
void BaseInputModule::Construct()
{
    m_RaycastResultCache = ScriptList::New(RaycastResult::s_Class);
}

// The slot is registered as abstract, so a concrete module has to supply the override.
void BaseInputModule::Process()
{
    brannoc::CallMethod(s_Slots[kProcess], this, nullptr);
}

// The cast is unchecked: an override must return a BaseEventData or a type derived from it.
BaseEventData* BaseInputModule::GetBaseEventData()
{
    return static_cast<BaseEventData*>(brannoc::CallMethod(s_Slots[kGetBaseEventData], this, nullptr));
}

// Value arguments are passed by address, in the order in which InputModuleGetAxisEventDataThunk
// reads them; the locals live until the call returns.
AxisEventData* BaseInputModule::GetAxisEventData(float x, float y, float moveDeadZone)
{
    void* args[] = {&x, &y, &moveDeadZone};
    return static_cast<AxisEventData*>(brannoc::CallMethod(s_Slots[kGetAxisEventData], this, args));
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

// One payload per module is created on first use and then refilled, so a handler that keeps the
// pointer sees it change with the next move. It holds the event system known at its creation.
AxisEventData* BaseInputModule::GetAxisEventDataBase(float x, float y, float moveDeadZone)
{
    AxisEventData* data = static_cast<AxisEventData*>(m_AxisEventData);
    if (data == nullptr)
    {
        data = AxisEventData::New(m_EventSystem);
        m_AxisEventData = data;
    }
    // Clears the mark left by the previous move; without this, a move consumed once would make the
    // following ones look consumed too.
    data->Reset();
    data->set_moveVector(Vector2(x, y));
    data->set_moveDir(DetermineMoveDirection(x, y, moveDeadZone));
    return data;
}

// List order decides, as nothing is sorted here: for an entry without a game object followed by A
// and B, the result is A. An empty list, or one without a usable entry, gives a default result,
// which callers can recognise by its game object.
RaycastResult BaseInputModule::FindFirstRaycast(ScriptList* candidates)
{
    for (int32_t i = 0; i < candidates->Count(); ++i)
    {
        const RaycastResult& candidate = candidates->ValueAt<RaycastResult>(i);
        if (candidate.gameObject())
            return candidate;
    }
    return RaycastResult{};
}

MoveDirection BaseInputModule::DetermineMoveDirection(float x, float y)
{
    return DetermineMoveDirection(x, y, kDefaultMoveDeadZone);
}

MoveDirection BaseInputModule::DetermineMoveDirection(float x, float y, float deadZone)
{
    // Squares are compared to avoid a square root. For x 0.3, y 0.4 and a dead zone of 0.6, 0.25
    // is below 0.36 and the move is None. The test is strict, so with a dead zone of 0 even a zero
    // vector passes on to the lines below.
    if (x * x + y * y < deadZone * deadZone)
        return MoveDirection::None;
    // The longer component wins, and a tie goes to the vertical axis: (0.9, -0.4) is Right, (1, 1)
    // is Up and (1, -1) is Down.
    if (std::fabs(x) > std::fabs(y))
        return x > 0.0f ? MoveDirection::Right : MoveDirection::Left;
    return y > 0.0f ? MoveDirection::Up : MoveDirection::Down;
}

// Finds the nearest object that is an ancestor of both, where an object counts as its own
// ancestor. With B and D under A and C under B, the pair C and D gives A, and the pair C and B
// gives B. The result is empty if either object is missing or the two share no ancestor.
Ref<GameObject> BaseInputModule::FindCommonRoot(GameObject* g1, GameObject* g2)
{
    if (!Ref<GameObject>(g1) || !Ref<GameObject>(g2))
        return Ref<GameObject>();
    // The outer walk climbs from g1 one level at a time, so the first match is the lowest shared
    // transform.
    for (Ref<Transform> t1 = g1->transform(); t1; t1 = t1->parent())
        for (Ref<Transform> t2 = g2->transform(); t2; t2 = t2->parent())
            if (t1.Get() == t2.Get())
                return t1->gameObject();
    return Ref<GameObject>();
}

// Sends exit events from the old target upwards and enter events from the new one upwards, leaving
// out the common root and everything above it, which the pointer never left. Going from button A
// to button B in one panel, A gets an exit, B gets an enter and the panel gets neither. Going from
// the panel to A, the panel is the common root, so only A gets an event.
void BaseInputModule::HandlePointerExitAndEnter(PointerEventData* currentPointerData, GameObject* newEnterTarget)
{
    Ref<GameObject> oldEnter(currentPointerData->pointerEnter);
    Ref<GameObject> newEnter(newEnterTarget);
    // Nothing is sent while the target stays the same, or when there is neither an old nor a new
    // one.
    if (oldEnter.Get() == newEnter.Get() || (!oldEnter && !newEnter))
        return;
    Ref<GameObject> commonRoot = FindCommonRoot(oldEnter.Get(), newEnter.Get());
    // Stays null when there is no common root, for instance when the pointer leaves for empty
    // space; the exit walk then runs to the top of the hierarchy.
    Transform* rootTransform = commonRoot ? commonRoot->transform().Get() : nullptr;
    if (oldEnter)
    {
        for (Ref<Transform> t = oldEnter->transform(); t; t = t->parent())
        {
            if (rootTransform != nullptr && t.Get() == rootTransform)
                break;
            ExecuteEvents::Execute(t->gameObject().Get(), currentPointerData, ExecuteEvents::pointerExitHandler());
        }
    }
    if (newEnter)
    {
        // Without a common root the comparison is against null, so the walk goes on until the
        // parents run out.
        for (Ref<Transform> t = newEnter->transform(); t && t->gameObject().Get() != commonRoot.Get(); t = t->parent())
            ExecuteEvents::Execute(t->gameObject().Get(), currentPointerData, ExecuteEvents::pointerEnterHandler());
    }
    // Written after both walks, so handlers called above still find the old target in
    // pointerEnter.
    currentPointerData->pointerEnter = newEnter.Get();
}

// Shares one payload between requests just as GetAxisEventDataBase does; Reset makes it unused
// again each time.
BaseEventData* BaseInputModule::GetBaseEventDataBase()
{
    if (m_BaseEventData == nullptr)
        m_BaseEventData = BaseEventData::New(m_EventSystem);
    m_BaseEventData->Reset();
    return m_BaseEventData;
}

// The default answer behind the ShouldActivateModule slot; an override can add conditions of its
// own by calling this first.
bool BaseInputModule::ShouldActivateModuleBase()
{
    return enabled() && gameObject()->activeInHierarchy();
}

// The event system is taken from the same object, where the RequireComponent entry made at
// registration asks for one. The lookup has to come first, since the module update is sent to the
// system it finds.
void BaseInputModule::OnEnable()
{
    m_EventSystem = GetComponent<EventSystem>().Get();
    if (Ref<EventSystem>(m_EventSystem))
        m_EventSystem->UpdateModules();
}

// The pointer is kept after disabling, and the check covers an event system that is already gone.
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

// Default for the slots that activate, deactivate and update a module, so a derived class
// overrides only those it needs.
BrannocObject* InputModuleNothingThunk(BrannocObject*, void**)
{
    return nullptr;
}

// Default for IsPointerOverGameObject: a module that tracks no pointer is over nothing.
BrannocObject* InputModuleFalseThunk(BrannocObject*, void**)
{
    return brannoc::BoxBool(false);
}

BrannocObject* InputModuleTrueThunk(BrannocObject*, void**)
{
    return brannoc::BoxBool(true);
}

// Calls the Base method on purpose: GetAxisEventData would dispatch through the slot, land in this
// thunk again and never end. The same holds for the GetBaseEventData and ShouldActivateModule
// thunks.
BrannocObject* InputModuleGetAxisEventDataThunk(BrannocObject* self, void** args)
{
    return InputModuleSelf(self)->GetAxisEventDataBase(*static_cast<float*>(args[0]), *static_cast<float*>(args[1]),
                                                       *static_cast<float*>(args[2]));
}

BrannocObject* InputModuleFindFirstRaycastThunk(BrannocObject*, void** args)
{
    const RaycastResult result = BaseInputModule::FindFirstRaycast(static_cast<ScriptList*>(args[0]));
    return brannoc::Box(RaycastResult::s_Class, result);
}

// The direction is converted to int32_t so that the boxed data has the same form as the one
// AxisGetDirThunk returns.
BrannocObject* InputModuleMoveDirectionThunk(BrannocObject*, void** args)
{
    return brannoc::Box(AxisEventData::s_MoveDirectionClass,
                        int32_t(BaseInputModule::DetermineMoveDirection(*static_cast<float*>(args[0]),
                                                                        *static_cast<float*>(args[1]))));
}

BrannocObject* InputModuleMoveDirectionZoneThunk(BrannocObject*, void** args)
{
    return brannoc::Box(AxisEventData::s_MoveDirectionClass,
                        int32_t(BaseInputModule::DetermineMoveDirection(*static_cast<float*>(args[0]),
                                                                        *static_cast<float*>(args[1]),
                                                                        *static_cast<float*>(args[2]))));
}

BrannocObject* InputModuleCommonRootThunk(BrannocObject*, void** args)
{
    return BaseInputModule::FindCommonRoot(static_cast<GameObject*>(args[0]), static_cast<GameObject*>(args[1])).Get();
}

BrannocObject* InputModuleExitEnterThunk(BrannocObject* self, void** args)
{
    InputModuleSelf(self)->HandlePointerExitAndEnter(static_cast<PointerEventData*>(args[0]),
                                                      static_cast<GameObject*>(args[1]));
    return nullptr;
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

// Works on a class whose pointer is already set, and needs the classes and UIBehaviour slots it
// refers to in place.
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
    BrannocType* axisType = UI::UITypeOf(AxisEventData::s_Class);
    const uint32_t kVirtual = brannoc::kMethodVirtual;
    struct SlotRow
    {
        const char* name;
        brannoc::MethodThunk thunk;
        BrannocType* returnType;
        std::vector<BrannocType*> parameters;
    };
    // The row index is the slot number, so the rows must stay in the order of the Slot values; a
    // swapped pair would send calls to the wrong method.
    const SlotRow rows[BaseInputModule::kSlotCount] = {
        {"Process", nullptr, nullptr, {}},
        {"GetAxisEventData", &InputModuleGetAxisEventDataThunk, axisType, {floatType, floatType, floatType}},
        {"GetBaseEventData", &InputModuleGetBaseEventDataThunk, dataType, {}},
        {"IsPointerOverGameObject", &InputModuleFalseThunk, boolType, {UI::UITypeOf(core.Int32)}},
        {"ShouldActivateModule", &InputModuleShouldActivateThunk, boolType, {}},
        {"DeactivateModule", &InputModuleNothingThunk, nullptr, {}},
        {"ActivateModule", &InputModuleNothingThunk, nullptr, {}},
        {"UpdateModule", &InputModuleNothingThunk, nullptr, {}},
        {"IsModuleSupported", &InputModuleTrueThunk, boolType, {}},
    };
    // A row without a thunk becomes abstract, which here applies to Process alone. The returned
    // method is stored as the slot that the native wrappers call.
    for (int slot = 0; slot < BaseInputModule::kSlotCount; ++slot)
        BaseInputModule::s_Slots[slot] =
            brannoc::AddMethod(klass, {.name = rows[slot].name,
                                       .thunk = rows[slot].thunk,
                                       .returnType = rows[slot].returnType,
                                       .parameters = rows[slot].parameters,
                                       .flags = kVirtual | (rows[slot].thunk == nullptr ? brannoc::kMethodAbstract : 0u)});

    BrannocType* objectType = UI::UITypeOf(GameObject::s_Class);
    BrannocType* directionType = UI::UITypeOf(AxisEventData::s_MoveDirectionClass);
    const uint32_t kStatic = brannoc::kMethodStatic;
    brannoc::AddMethod(klass, {.name = "FindFirstRaycast",
                               .thunk = &InputModuleFindFirstRaycastThunk,
                               .returnType = UI::UITypeOf(RaycastResult::s_Class),
                               .parameters = {UI::UITypeOf(brannoc::GenericListClass(RaycastResult::s_Class))},
                               .flags = kStatic});
    // Registered twice under one name; the parameter count tells the overloads apart, and the
    // shorter one uses the default dead zone.
    brannoc::AddMethod(klass, {.name = "DetermineMoveDirection",
                               .thunk = &InputModuleMoveDirectionThunk,
                               .returnType = directionType,
                               .parameters = {floatType, floatType},
                               .flags = kStatic});
    brannoc::AddMethod(klass, {.name = "DetermineMoveDirection",
                               .thunk = &InputModuleMoveDirectionZoneThunk,
                               .returnType = directionType,
                               .parameters = {floatType, floatType, floatType},
                               .flags = kStatic});
    brannoc::AddMethod(klass, {.name = "FindCommonRoot",
                               .thunk = &InputModuleCommonRootThunk,
                               .returnType = objectType,
                               .parameters = {objectType, objectType},
                               .flags = kStatic});
    // An instance method without the virtual flag, unlike the static helpers before it and the
    // slots above.
    brannoc::AddMethod(klass, {.name = "HandlePointerExitAndEnter",
                               .thunk = &InputModuleExitEnterThunk,
                               .parameters = {UI::UITypeOf(PointerEventData::s_Class), objectType}});
}
}
}
