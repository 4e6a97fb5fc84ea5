/*
 * Drives UI input through one current event system: it picks an input module, keeps the selected
 * object and ranks raycast hits. UpdateModules collects the active modules; Update ticks them,
 * chooses one through ChangeEventModule and lets it process input. SetSelectedGameObject sends
 * deselect and select events under a guard against nested calls, and RaycastAll gathers the hits
 * of the registered raycasters and sorts them. The remainder exposes this to the script runtime,
 * where DeclareEventSystemClasses must run before RegisterEventSystem, which reads the class
 * pointers it sets.
 */
#include "KorvaEngine.UI/EventSystem.h"

#include <string>

#include "KorvaEngine.UI/AxisEventData.h"
#include "KorvaEngine.UI/BaseEventData.h"
#include "KorvaEngine.UI/PointerEventData.h"
#include "KorvaEngine.UI/BaseInputModule.h"
#include "KorvaEngine.UI/BaseRaycaster.h"
#include "KorvaEngine.UI/EventInterfaces.h"
#include "KorvaEngine.UI/ExecuteEvents.h"
#include "KorvaEngine.UI/UIRegistration.h"
#include "KorvaEngine/Debug.h"
#include "KorvaEngine/Attributes.h"

namespace KorvaEngine
{
namespace EventSystems
{
BrannocClass* EventSystem::s_Class = nullptr;
// The one instance whose Update does any work.
EventSystem* EventSystem::s_Current = nullptr;
// Backs the script-side static field. The sort in RaycastAll does not use it and passes the C++
// function instead.
BrannocDelegate* EventSystem::s_RaycastComparer = nullptr;

Ref<BaseInputModule> EventSystem::currentInputModule() const
{
    return Ref<BaseInputModule>(m_CurrentInputModule);
}

// Creates the event data on first use and returns the same object from then on, so what one use
// leaves in it is still there for the next unless it is reset.
BaseEventData* EventSystem::baseEventDataCache()
{
    if (m_DummyData == nullptr)
        m_DummyData = BaseEventData::New(this);
    return m_DummyData;
}

// The module list has to exist before UpdateModules or Update runs, as both use it unchecked.
void EventSystem::Construct()
{
    m_SystemInputModules = ScriptList::New(BaseInputModule::s_Class);
    m_sendNavigationEvents = true;
    // Scripts see this as pixelDragThreshold.
    m_DragThreshold = 5;
}

// Rebuilds the list from the modules on this object and drops the inactive ones. The order of
// those that remain is kept, and it decides which module Update tries first.
void EventSystem::UpdateModules()
{
    GetComponents(TypeOf<BaseInputModule>(), m_SystemInputModules);
    // Runs from the end so that RemoveAt shifts only entries already checked. In a list of three,
    // removing index 1 moves the old index 2 down and the loop goes on with index 0.
    for (int32_t i = m_SystemInputModules->Count() - 1; i >= 0; --i)
    {
        Ref<BaseInputModule> module = m_SystemInputModules->At<BaseInputModule>(i);
        if (!module || !module->IsActive())
            m_SystemInputModules->RemoveAt(i);
    }
}

// Moves the selection and tells both objects. The old one hears of it while it is still the
// current selection, the new one after it has become so.
void EventSystem::SetSelectedGameObject(GameObject* selected, BaseEventData* pointer)
{
    // Reached when a select or deselect handler calls back into this method. The nested request is
    // logged and dropped, not queued.
    if (m_SelectionGuard)
    {
        const std::string text =
            "Attempting to select " + UI::UIObjectText(selected) + "while already selecting an object.";
        Debug::LogError(brannoc::NewString(text.c_str()));
        return;
    }
    m_SelectionGuard = true;
    // Selecting the current object again sends no events and leaves m_LastSelected alone. The
    // guard has to be released on this path too, or later selections would be refused.
    if (Ref<GameObject>(selected) == Ref<GameObject>(m_CurrentSelected))
    {
        m_SelectionGuard = false;
        return;
    }
    ExecuteEvents::Execute(m_CurrentSelected, pointer, ExecuteEvents::deselectHandler());
    // With A selected and B requested, A has just had its deselect event; now A becomes the last
    // selection and B the current one, and then B gets its select event.
    m_LastSelected = m_CurrentSelected;
    m_CurrentSelected = selected;
    ExecuteEvents::Execute(m_CurrentSelected, pointer, ExecuteEvents::selectHandler());
    m_SelectionGuard = false;
}

// Orders hits from front to back; a negative result puts lhs first. The keys run from the coarsest
// to the finest, and the first one that differs decides.
int32_t EventSystem::RaycastComparer(const RaycastResult& lhs, const RaycastResult& rhs)
{
    // Where the higher value should lead, the arguments are passed swapped. For sorting orders 5
    // on the left and 2 on the right, compareInts(2, 5) gives -1, so the hit with 5 comes first.
    auto compareInts = [](int32_t a, int32_t b) { return a < b ? -1 : (a > b ? 1 : 0); };
    auto compareFloats = [](float a, float b) { return a < b ? -1 : (a > b ? 1 : 0); };
    // Cameras and priorities are compared only between different raycasters; hits of the same one
    // go straight to the sorting layer.
    if (lhs.module != rhs.module)
    {
        Ref<Camera> lhsCamera = Ref<BaseRaycaster>(lhs.module)->eventCamera();
        Ref<Camera> rhsCamera = Ref<BaseRaycaster>(rhs.module)->eventCamera();
        // The camera with the greater depth leads: lhs at 0 against rhs at 1 returns 1, which puts
        // lhs behind. If either camera is missing or the depths are equal, the priorities decide.
        if (lhsCamera && rhsCamera && lhsCamera->depth() != rhsCamera->depth())
            return lhsCamera->depth() < rhsCamera->depth() ? 1 : -1;
        // A result of 0 is a tie and reads as false, so the comparison moves on to the next key.
        if (int32_t order = compareInts(rhs.module->sortOrderPriority(), lhs.module->sortOrderPriority()))
            return order;
        if (int32_t order = compareInts(rhs.module->renderOrderPriority(), lhs.module->renderOrderPriority()))
            return order;
    }
    if (lhs.sortingLayer != rhs.sortingLayer)
        return compareInts(rhs.sortingLayer, lhs.sortingLayer);
    if (lhs.sortingOrder != rhs.sortingOrder)
        return compareInts(rhs.sortingOrder, lhs.sortingOrder);
    if (lhs.depth != rhs.depth)
        return compareInts(rhs.depth, lhs.depth);
    // Not swapped, unlike the keys above: the nearer hit leads.
    if (lhs.distance != rhs.distance)
        return compareFloats(lhs.distance, rhs.distance);
    // Hits that tie on everything else are ordered by lower index first.
    return compareFloats(lhs.index, rhs.index);
}

// Replaces whatever raycastResults held. After the sort, the front hit is at index 0.
void EventSystem::RaycastAll(PointerEventData* eventData, ScriptList* raycastResults)
{
    raycastResults->Clear();
    ScriptList* raycasters = RaycasterManager::GetRaycasters();
    for (int32_t i = 0; i < raycasters->Count(); ++i)
    {
        Ref<BaseRaycaster> raycaster = raycasters->At<BaseRaycaster>(i);
        if (!raycaster || !raycaster->IsActive())
            continue;
        // The raycasters share one list, which is why it is cleared once before the loop and
        // sorted once after it.
        raycaster->Raycast(eventData, raycastResults);
    }
    raycastResults->SortValues<RaycastResult>(&EventSystem::RaycastComparer);
}

// The answer comes from the current module, so it is false until one has been chosen and after
// OnDisable has dropped it.
bool EventSystem::IsPointerOverGameObject(int32_t pointerId)
{
    if (Ref<BaseInputModule>(m_CurrentInputModule) == nullptr)
        return false;
    return m_CurrentInputModule->IsPointerOverGameObject(pointerId);
}

// Switches modules, deactivating the old one before the new one is activated. Null is accepted and
// leaves no module current.
void EventSystem::ChangeEventModule(BaseInputModule* module)
{
    // Spares the current module a needless deactivation and activation.
    if (Ref<BaseInputModule>(m_CurrentInputModule) == Ref<BaseInputModule>(module))
        return;
    if (Ref<BaseInputModule>(m_CurrentInputModule) != nullptr)
        m_CurrentInputModule->DeactivateModule();
    if (Ref<BaseInputModule>(module) != nullptr)
        module->ActivateModule();
    // Assigned last, so during both calls above m_CurrentInputModule still names the old module.
    m_CurrentInputModule = module;
}

// Builds a text for display, with the labels in bold tags. A missing module is written as "No
// module".
BrannocString* EventSystem::ToString()
{
    std::string text = "<b>Selected:</b>" + UI::UIObjectText(m_CurrentSelected) + "\n";
    text += "<b>Last Selected:</b>" + UI::UIObjectText(m_LastSelected) + "\n";
    text += "\n\n";
    text += Ref<BaseInputModule>(m_CurrentInputModule) != nullptr ? UI::UIObjectText(m_CurrentInputModule)
                                                                  : std::string("No module");
    text += "\n";
    return brannoc::NewString(text.c_str());
}

// The first instance to be enabled takes the current slot. One enabled while the slot is taken
// stays idle, because Update returns at once for it.
void EventSystem::OnEnable()
{
    if (current() == nullptr)
        s_Current = this;
}

// Deactivates the module and then gives up the current slot. No other event system is promoted
// here; another takes over when it is enabled while the slot is free, or when set_current names
// it.
void EventSystem::OnDisable()
{
    if (Ref<BaseInputModule>(m_CurrentInputModule) != nullptr)
    {
        m_CurrentInputModule->DeactivateModule();
        m_CurrentInputModule = nullptr;
    }
    // Only the holder clears the slot, so disabling a second event system does not cut off the one
    // in use.
    if (current() == Ref<EventSystem>(this))
        s_Current = nullptr;
}

// Ticks the modules, chooses one and lets it process. If A is listed before B but only B is
// supported and asks to be activated, B becomes current in this update and processes input from
// the next one.
void EventSystem::Update()
{
    if (s_Current != this)
        return;
    // Tick.
    for (int32_t i = 0; i < m_SystemInputModules->Count(); ++i)
    {
        // Modules are ticked whether or not they are current, which lets a waiting one keep its
        // state up to date before it is asked about activation.
        Ref<BaseInputModule> module = m_SystemInputModules->At<BaseInputModule>(i);
        if (module)
            module->UpdateModule();
    }
    // Choose.
    bool changedModule = false;
    // The first supported module that asks for activation wins, so the list order is the priority.
    for (int32_t i = 0; i < m_SystemInputModules->Count(); ++i)
    {
        Ref<BaseInputModule> module = m_SystemInputModules->At<BaseInputModule>(i);
        if (module->IsModuleSupported() && module->ShouldActivateModule())
        {
            if (Ref<BaseInputModule>(m_CurrentInputModule) != module)
            {
                ChangeEventModule(module.Get());
                changedModule = true;
            }
            // Stops even if this module was already current, so that a later one cannot take over
            // while an earlier one keeps asking.
            break;
        }
    }
    // With nothing current and no module asking, the first supported one is taken anyway, so that
    // input has somewhere to go. If none is supported, the event system stays without a module.
    if (Ref<BaseInputModule>(m_CurrentInputModule) == nullptr)
    {
        for (int32_t i = 0; i < m_SystemInputModules->Count(); ++i)
        {
            Ref<BaseInputModule> module = m_SystemInputModules->At<BaseInputModule>(i);
            if (module->IsModuleSupported())
            {
                ChangeEventModule(module.Get());
                changedModule = true;
                break;
            }
        }
    }
    // A module that has just been switched to waits for the next update, so activation and input
    // processing do not fall into the same one.
    if (!changedModule && Ref<BaseInputModule>(m_CurrentInputModule) != nullptr)
        m_CurrentInputModule->Process();
}

namespace
{
// An unchecked cast: the thunks are registered on the EventSystem class, so self is taken to be an
// instance of it.
EventSystem* EventSystemSelf(BrannocObject* self)
{
    return static_cast<EventSystem*>(self);
}

BrannocObject* EventSystemCtorThunk(BrannocObject* self, void**)
{
    EventSystemSelf(self)->Construct();
    return nullptr;
}

BrannocObject* EventSystemOnEnableThunk(BrannocObject* self, void**)
{
    EventSystemSelf(self)->OnEnable();
    return nullptr;
}

BrannocObject* EventSystemOnDisableThunk(BrannocObject* self, void**)
{
    EventSystemSelf(self)->OnDisable();
    return nullptr;
}

BrannocObject* EventSystemUpdateThunk(BrannocObject* self, void**)
{
    EventSystemSelf(self)->Update();
    return nullptr;
}

BrannocObject* EventSystemToStringThunk(BrannocObject* self, void**)
{
    return EventSystemSelf(self)->ToString();
}

BrannocObject* EventSystemUpdateModulesThunk(BrannocObject* self, void**)
{
    EventSystemSelf(self)->UpdateModules();
    return nullptr;
}

BrannocObject* EventSystemSelectThunk(BrannocObject* self, void** args)
{
    EventSystemSelf(self)->SetSelectedGameObject(static_cast<GameObject*>(args[0]),
                                                 static_cast<BaseEventData*>(args[1]));
    return nullptr;
}

// Serves the script overload with one parameter. Its args hold no event data, so args[1] must not
// be read here.
BrannocObject* EventSystemSelectCachedThunk(BrannocObject* self, void** args)
{
    EventSystemSelf(self)->SetSelectedGameObject(static_cast<GameObject*>(args[0]));
    return nullptr;
}

BrannocObject* EventSystemRaycastAllThunk(BrannocObject* self, void** args)
{
    EventSystemSelf(self)->RaycastAll(static_cast<PointerEventData*>(args[0]), static_cast<ScriptList*>(args[1]));
    return nullptr;
}

// Serves the overload without parameters, where args holds no pointer id.
BrannocObject* EventSystemPointerOverThunk(BrannocObject* self, void**)
{
    return brannoc::BoxBool(EventSystemSelf(self)->IsPointerOverGameObject());
}

BrannocObject* EventSystemPointerOverIdThunk(BrannocObject* self, void** args)
{
    return brannoc::BoxBool(EventSystemSelf(self)->IsPointerOverGameObject(*static_cast<int32_t*>(args[0])));
}

BrannocObject* EventSystemChangeModuleThunk(BrannocObject* self, void** args)
{
    EventSystemSelf(self)->ChangeEventModule(static_cast<BaseInputModule*>(args[0]));
    return nullptr;
}

// The target of the s_RaycastComparer delegate, which gives script code the same order as the C++
// sort. Both arguments arrive as pointers to the struct.
BrannocObject* EventSystemComparerThunk(BrannocObject*, void** args)
{
    return brannoc::BoxInt32(EventSystem::RaycastComparer(*static_cast<RaycastResult*>(args[0]),
                                                          *static_cast<RaycastResult*>(args[1])));
}

BrannocObject* EventSystemGetCurrentThunk(BrannocObject*, void**)
{
    return EventSystem::s_Current;
}

BrannocObject* EventSystemSetCurrentThunk(BrannocObject*, void** args)
{
    EventSystem::set_current(static_cast<EventSystem*>(args[0]));
    return nullptr;
}

BrannocObject* EventSystemGetSelectedThunk(BrannocObject* self, void**)
{
    return EventSystemSelf(self)->m_CurrentSelected;
}

BrannocObject* EventSystemGetLastSelectedThunk(BrannocObject* self, void**)
{
    return EventSystemSelf(self)->m_LastSelected;
}

BrannocObject* EventSystemGetFirstSelectedThunk(BrannocObject* self, void**)
{
    return EventSystemSelf(self)->m_FirstSelected;
}

BrannocObject* EventSystemSetFirstSelectedThunk(BrannocObject* self, void** args)
{
    EventSystemSelf(self)->m_FirstSelected = static_cast<GameObject*>(args[0]);
    return nullptr;
}

BrannocObject* EventSystemGetModuleThunk(BrannocObject* self, void**)
{
    return EventSystemSelf(self)->m_CurrentInputModule;
}

BrannocObject* EventSystemGetNavigationThunk(BrannocObject* self, void**)
{
    return brannoc::BoxBool(EventSystemSelf(self)->m_sendNavigationEvents);
}

// The boolean arrives as a single byte, and any value other than zero counts as true.
BrannocObject* EventSystemSetNavigationThunk(BrannocObject* self, void** args)
{
    EventSystemSelf(self)->m_sendNavigationEvents = *static_cast<uint8_t*>(args[0]) != 0;
    return nullptr;
}

BrannocObject* EventSystemGetThresholdThunk(BrannocObject* self, void**)
{
    return brannoc::BoxInt32(EventSystemSelf(self)->m_DragThreshold);
}

// Stored without a range check, so zero and negative thresholds are accepted as well.
BrannocObject* EventSystemSetThresholdThunk(BrannocObject* self, void** args)
{
    EventSystemSelf(self)->m_DragThreshold = *static_cast<int32_t*>(args[0]);
    return nullptr;
}

// True while SetSelectedGameObject is sending its events, so a handler can test it before asking
// for another selection, which would be refused.
BrannocObject* EventSystemAlreadySelectingThunk(BrannocObject* self, void**)
{
    return brannoc::BoxBool(EventSystemSelf(self)->m_SelectionGuard);
}

// Not a plain read: the first call creates the object.
BrannocObject* EventSystemDataCacheThunk(BrannocObject* self, void**)
{
    return EventSystemSelf(self)->baseEventDataCache();
}
}

// Creates the bare classes before their members are added, so that fields and method signatures
// can refer to each other's types. Order still matters for parents: UIBehaviour must exist
// already, and BaseEventData comes before the two classes derived from it.
void DeclareEventSystemClasses(BrannocImage* image)
{
    auto define = [image](const char* name, BrannocClass* parent, uint32_t flags, size_t size) {
        return brannoc::DefineClass(image, {.nameSpace = "KorvaEngine.EventSystems",
                                            .name = name,
                                            .parent = parent,
                                            .flags = flags,
                                            .size = size});
    };
    EventSystem::s_Class = define("EventSystem", UIBehaviour::s_Class, 0, sizeof(EventSystem));
    BaseInputModule::s_Class =
        define("BaseInputModule", UIBehaviour::s_Class, brannoc::kClassAbstract, sizeof(BaseInputModule));
    BaseRaycaster::s_Class = define("BaseRaycaster", UIBehaviour::s_Class, brannoc::kClassAbstract, 0);
    BaseEventData::s_Class = define("BaseEventData", nullptr, 0, sizeof(BaseEventData));
    AxisEventData::s_Class = define("AxisEventData", BaseEventData::s_Class, 0, sizeof(AxisEventData));
    PointerEventData::s_Class = define("PointerEventData", BaseEventData::s_Class, 0, sizeof(PointerEventData));
    // Creates the enum types alone; their members are not added in this function.
    auto defineEnum = [image](const char* name) {
        return brannoc::DefineClass(image, {.nameSpace = "KorvaEngine.EventSystems",
                                            .name = name,
                                            .flags = brannoc::kClassEnum | brannoc::kClassValueType,
                                            .enumBase = brannoc::Core().Int32});
    };
    AxisEventData::s_MoveDirectionClass = defineEnum("MoveDirection");
    PointerEventData::s_InputButtonClass = defineEnum("PointerEventData/InputButton");
    PointerEventData::s_FramePressStateClass = defineEnum("PointerEventData/FramePressState");
    // Size and alignment must be those of the C++ struct, because EventSystemComparerThunk casts
    // its arguments straight to it.
    RaycastResult::s_Class = brannoc::DefineClass(image, {.nameSpace = "KorvaEngine.EventSystems",
                                                          .name = "RaycastResult",
                                                          .flags = brannoc::kClassValueType,
                                                          .size = sizeof(RaycastResult),
                                                          .alignment = alignof(RaycastResult)});
}

// Adds fields and methods to the class declared earlier, which is why the image parameter is not
// used. The GameObject class has to be set by now as well.
void RegisterEventSystem(BrannocImage*)
{
    const brannoc::CoreLibrary& core = brannoc::Core();
    BrannocClass* klass = EventSystem::s_Class;
    // Starts registration with no current event system; the first one enabled then takes the slot.
    EventSystem::s_Current = nullptr;
    BrannocType* boolType = UI::UITypeOf(core.Boolean);
    BrannocType* intType = UI::UITypeOf(core.Int32);
    BrannocType* gameObjectType = UI::UITypeOf(GameObject::s_Class);
    BrannocType* moduleType = UI::UITypeOf(BaseInputModule::s_Class);
    BrannocType* dataType = UI::UITypeOf(BaseEventData::s_Class);
    // The type of the result parameter in the script signature of RaycastAll.
    BrannocClass* resultList = brannoc::GenericListClass(RaycastResult::s_Class);

    // The offsets are taken from the C++ members, so scripts and the methods above work on the
    // same storage.
    UI::UIField(klass, "m_SystemInputModules", brannoc::GenericListClass(BaseInputModule::s_Class),
                brannoc::FieldOffset(&EventSystem::m_SystemInputModules));
    UI::UIField(klass, "m_CurrentInputModule", BaseInputModule::s_Class,
                brannoc::FieldOffset(&EventSystem::m_CurrentInputModule));
    BrannocClassField* first = UI::UIField(klass, "m_FirstSelected", GameObject::s_Class,
                                           brannoc::FieldOffset(&EventSystem::m_FirstSelected), BRANNOC_FIELD_PRIVATE,
                                           true);
    // Data saved under the name m_Selected is still loaded into m_FirstSelected.
    FormerlySerializedAsAttribute::AddTo(first, "m_Selected");
    UI::UIField(klass, "m_sendNavigationEvents", core.Boolean,
                brannoc::FieldOffset(&EventSystem::m_sendNavigationEvents), BRANNOC_FIELD_PRIVATE, true);
    UI::UIField(klass, "m_DragThreshold", core.Int32, brannoc::FieldOffset(&EventSystem::m_DragThreshold),
                BRANNOC_FIELD_PRIVATE, true);
    UI::UIField(klass, "m_CurrentSelected", GameObject::s_Class, brannoc::FieldOffset(&EventSystem::m_CurrentSelected));
    UI::UIField(klass, "m_LastSelected", GameObject::s_Class, brannoc::FieldOffset(&EventSystem::m_LastSelected));
    UI::UIField(klass, "m_SelectionGuard", core.Boolean, brannoc::FieldOffset(&EventSystem::m_SelectionGuard));
    UI::UIField(klass, "m_DummyData", BaseEventData::s_Class, brannoc::FieldOffset(&EventSystem::m_DummyData));
    BrannocClass* comparison = brannoc::ComparisonClass(RaycastResult::s_Class);
    // A static field is bound to the address of the C++ variable instead of an offset, so both
    // sides see one value. The init-only flag marks it as read-only for scripts.
    UI::UIStaticField(klass, "s_RaycastComparer", comparison, &EventSystem::s_RaycastComparer,
                      BRANNOC_FIELD_PRIVATE | BRANNOC_FIELD_INIT_ONLY);
    UI::UIStaticField(klass, "<current>k__BackingField", klass, &EventSystem::s_Current);

    const uint32_t kStatic = brannoc::kMethodStatic;
    // Found by name with zero parameters, so that ToString below overrides the slot of the base
    // object class.
    BrannocMethod* objectToString = brannoc_class_get_method_from_name(core.Object, "ToString", 0);
    brannoc::AddMethod(klass, {.name = ".ctor", .thunk = &EventSystemCtorThunk});
    brannoc::AddMethod(klass, {.name = "ToString",
                               .thunk = &EventSystemToStringThunk,
                               .returnType = UI::UITypeOf(core.String),
                               .overrides = {objectToString}});
    // The override of the UIBehaviour slot is what brings calls made through the base class to
    // this thunk; OnDisable works the same way.
    brannoc::AddMethod(klass, {.name = "OnEnable",
                               .thunk = &EventSystemOnEnableThunk,
                               .overrides = {UIBehaviour::s_Slots[UIBehaviour::kOnEnable]}});
    brannoc::AddMethod(klass, {.name = "OnDisable",
                               .thunk = &EventSystemOnDisableThunk,
                               .overrides = {UIBehaviour::s_Slots[UIBehaviour::kOnDisable]}});
    // Registered as a virtual method of its own, with no base slot named.
    brannoc::AddMethod(klass, {.name = "Update", .thunk = &EventSystemUpdateThunk, .flags = brannoc::kMethodVirtual});
    brannoc::AddMethod(klass, {.name = "get_current",
                               .thunk = &EventSystemGetCurrentThunk,
                               .returnType = UI::UITypeOf(klass),
                               .flags = kStatic});
    brannoc::AddMethod(klass, {.name = "set_current",
                               .thunk = &EventSystemSetCurrentThunk,
                               .parameters = {UI::UITypeOf(klass)},
                               .flags = kStatic});
    brannoc::AddMethod(klass,
                       {.name = "get_sendNavigationEvents", .thunk = &EventSystemGetNavigationThunk, .returnType = boolType});
    brannoc::AddMethod(klass, {.name = "set_sendNavigationEvents",
                               .thunk = &EventSystemSetNavigationThunk,
                               .parameters = {boolType}});
    brannoc::AddMethod(klass,
                       {.name = "get_pixelDragThreshold", .thunk = &EventSystemGetThresholdThunk, .returnType = intType});
    brannoc::AddMethod(klass,
                       {.name = "set_pixelDragThreshold", .thunk = &EventSystemSetThresholdThunk, .parameters = {intType}});
    brannoc::AddMethod(klass,
                       {.name = "get_currentInputModule", .thunk = &EventSystemGetModuleThunk, .returnType = moduleType});
    brannoc::AddMethod(klass, {.name = "get_firstSelectedGameObject",
                               .thunk = &EventSystemGetFirstSelectedThunk,
                               .returnType = gameObjectType});
    brannoc::AddMethod(klass, {.name = "set_firstSelectedGameObject",
                               .thunk = &EventSystemSetFirstSelectedThunk,
                               .parameters = {gameObjectType}});
    brannoc::AddMethod(klass, {.name = "get_currentSelectedGameObject",
                               .thunk = &EventSystemGetSelectedThunk,
                               .returnType = gameObjectType});
    brannoc::AddMethod(klass, {.name = "get_lastSelectedGameObject",
                               .thunk = &EventSystemGetLastSelectedThunk,
                               .returnType = gameObjectType});
    brannoc::AddMethod(klass,
                       {.name = "get_alreadySelecting", .thunk = &EventSystemAlreadySelectingThunk, .returnType = boolType});
    brannoc::AddMethod(klass,
                       {.name = "get_baseEventDataCache", .thunk = &EventSystemDataCacheThunk, .returnType = dataType});
    brannoc::AddMethod(klass, {.name = "UpdateModules", .thunk = &EventSystemUpdateModulesThunk});
    // Both overloads share this name and differ in their parameters. Each needs its own thunk,
    // since args holds only what the overload declares.
    brannoc::AddMethod(klass, {.name = "SetSelectedGameObject",
                               .thunk = &EventSystemSelectThunk,
                               .parameters = {gameObjectType, dataType}});
    brannoc::AddMethod(klass, {.name = "SetSelectedGameObject",
                               .thunk = &EventSystemSelectCachedThunk,
                               .parameters = {gameObjectType}});
    brannoc::AddMethod(klass, {.name = "RaycastAll",
                               .thunk = &EventSystemRaycastAllThunk,
                               .parameters = {UI::UITypeOf(PointerEventData::s_Class), UI::UITypeOf(resultList)}});
    brannoc::AddMethod(klass,
                       {.name = "IsPointerOverGameObject", .thunk = &EventSystemPointerOverThunk, .returnType = boolType});
    brannoc::AddMethod(klass, {.name = "IsPointerOverGameObject",
                               .thunk = &EventSystemPointerOverIdThunk,
                               .returnType = boolType,
                               .parameters = {intType}});
    brannoc::AddMethod(klass, {.name = "ChangeEventModule",
                               .thunk = &EventSystemChangeModuleThunk,
                               .parameters = {moduleType}});
    BrannocType* resultType = UI::UITypeOf(RaycastResult::s_Class);
    BrannocMethod* comparer = brannoc::AddMethod(klass, {.name = "RaycastComparer",
                                                         .thunk = &EventSystemComparerThunk,
                                                         .returnType = intType,
                                                         .parameters = {resultType, resultType},
                                                         .flags = kStatic});
    // Comes last because the delegate wraps the method added just above. It is written to the same
    // variable to which the static field was bound.
    EventSystem::s_RaycastComparer = brannoc::NewDelegate(comparison, comparer);
}

}
}
