/*
 * Implements the native side of raycasters and the static list of those that are enabled.
 * RegisterBaseRaycaster stores method handles, and the typed calls on BaseRaycaster go through
 * them, so registration has to run before any of these calls. OnEnable and OnDisable put a
 * raycaster on the shared list and take it off again. The small thunks give script code the same
 * functions, so both sides work on one list.
 */
#include "KorvaEngine.UI/BaseRaycaster.h"

#include <climits>

#include "KorvaEngine.UI/PointerEventData.h"
#include "KorvaEngine.UI/RaycastResult.h"
#include "KorvaEngine.UI/UIRegistration.h"

namespace KorvaEngine
{
namespace EventSystems
{
BrannocClass* BaseRaycaster::s_Class = nullptr;
BrannocMethod* BaseRaycaster::s_Raycast = nullptr;
BrannocMethod* BaseRaycaster::s_get_eventCamera = nullptr;
BrannocMethod* BaseRaycaster::s_get_priority = nullptr;
BrannocMethod* BaseRaycaster::s_get_sortOrderPriority = nullptr;
BrannocMethod* BaseRaycaster::s_get_renderOrderPriority = nullptr;
BrannocClass* RaycasterManager::s_Class = nullptr;
ScriptList* RaycasterManager::s_Raycasters = nullptr;

namespace
{
// Shared path of the integer getters: they take no arguments, so null is passed, and the boxed
// result is unboxed here. A null result becomes 0, which is not the INT32_MIN that the default
// sort and render order getters give.
int32_t RaycasterCallInt(BrannocMethod* method, BaseRaycaster* self)
{
    BrannocObject* result = brannoc::CallMethod(method, self, nullptr);
    return result != nullptr ? brannoc::Unbox<int32_t>(result) : 0;
}
}

void BaseRaycaster::Raycast(PointerEventData* eventData, ScriptList* resultAppendList)
{
    // The arguments stand in the order of the parameters declared in RegisterBaseRaycaster. The
    // call's return value is dropped, so hits can reach the caller only through resultAppendList.
    void* args[] = {eventData, resultAppendList};
    brannoc::CallMethod(s_Raycast, this, args);
}

Ref<Camera> BaseRaycaster::eventCamera()
{
    // The cast is unchecked and relies on get_eventCamera being declared with Camera as its return
    // type.
    return Ref<Camera>(static_cast<Camera*>(brannoc::CallMethod(s_get_eventCamera, this, nullptr)));
}

int32_t BaseRaycaster::priority()
{
    return RaycasterCallInt(s_get_priority, this);
}

int32_t BaseRaycaster::sortOrderPriority()
{
    return RaycasterCallInt(s_get_sortOrderPriority, this);
}

int32_t BaseRaycaster::renderOrderPriority()
{
    return RaycasterCallInt(s_get_renderOrderPriority, this);
}

// A subclass that overrides OnEnable has to call this version or AddRaycaster itself, otherwise it
// does not get on the list. The same holds for OnDisable, without which the raycaster would stay
// listed after it is disabled.
void BaseRaycaster::OnEnable()
{
    RaycasterManager::AddRaycaster(this);
}

void BaseRaycaster::OnDisable()
{
    RaycasterManager::RemoveRaycasters(this);
}

ScriptList* RaycasterManager::GetRaycasters()
{
    // The element class is read here, so BaseRaycaster::s_Class must be set before the first call.
    // Callers get the shared list and not a copy: whatever they change in it shows up for everyone
    // else.
    if (s_Raycasters == nullptr)
        s_Raycasters = ScriptList::New(BaseRaycaster::s_Class);
    return s_Raycasters;
}

void RaycasterManager::AddRaycaster(BaseRaycaster* baseRaycaster)
{
    ScriptList* raycasters = GetRaycasters();
    // Keeps each raycaster on the list at most once, comparing by pointer. With A and B listed,
    // adding A again returns at index 0 and leaves the order alone, while adding C walks past both
    // and gives A, B, C.
    for (int32_t i = 0; i < raycasters->Count(); ++i)
        if (raycasters->Get(i) == baseRaycaster)
            return;
    raycasters->Add(baseRaycaster);
}

void RaycasterManager::RemoveRaycasters(BaseRaycaster* baseRaycaster)
{
    // One Remove is enough because AddRaycaster lets in no duplicates. Going through GetRaycasters
    // also covers a removal before the first add, which then works on a new, empty list.
    GetRaycasters()->Remove(baseRaycaster);
}

namespace
{
// Default for get_priority.
BrannocObject* RaycasterZeroThunk(BrannocObject*, void**)
{
    return brannoc::BoxInt32(0);
}

// Default for the sort order and render order getters. As the lowest int32 value, it never
// compares above what an override returns: even an override giving 0 or -5 ranks higher than a
// raycaster that keeps the default.
BrannocObject* RaycasterLowestThunk(BrannocObject*, void**)
{
    return brannoc::BoxInt32(INT32_MIN);
}

// Thunks take the object and an argument array and must return an object, so those for methods
// without a result return null.
BrannocObject* RaycasterOnEnableThunk(BrannocObject* self, void**)
{
    static_cast<BaseRaycaster*>(self)->OnEnable();
    return nullptr;
}

BrannocObject* RaycasterOnDisableThunk(BrannocObject* self, void**)
{
    static_cast<BaseRaycaster*>(self)->OnDisable();
    return nullptr;
}

// The method is static, so the object parameter goes unused and the raycaster is the first entry
// of the argument array.
BrannocObject* RaycasterManagerAddThunk(BrannocObject*, void** args)
{
    RaycasterManager::AddRaycaster(static_cast<BaseRaycaster*>(args[0]));
    return nullptr;
}

BrannocObject* RaycasterManagerRemoveThunk(BrannocObject*, void** args)
{
    RaycasterManager::RemoveRaycasters(static_cast<BaseRaycaster*>(args[0]));
    return nullptr;
}

BrannocObject* RaycasterManagerGetThunk(BrannocObject*, void**)
{
    return RaycasterManager::GetRaycasters();
}
}

// Adds the methods to a class that must already exist in BaseRaycaster::s_Class. UIBehaviour's
// slots, the Camera, PointerEventData and RaycastResult classes are read here too, so they have to
// be registered earlier.
void RegisterBaseRaycaster(BrannocImage* image)
{
    const brannoc::CoreLibrary& core = brannoc::Core();
    BrannocClass* klass = BaseRaycaster::s_Class;
    BrannocType* intType = UI::UITypeOf(core.Int32);
    const uint32_t kVirtual = brannoc::kMethodVirtual;
    // Abstract, hence no thunk: concrete raycasters supply the body, and the handle kept here is
    // the one BaseRaycaster::Raycast calls.
    BaseRaycaster::s_Raycast = brannoc::AddMethod(
        klass, {.name = "Raycast",
                .parameters = {UI::UITypeOf(PointerEventData::s_Class),
                               UI::UITypeOf(brannoc::GenericListClass(RaycastResult::s_Class))},
                .flags = kVirtual | brannoc::kMethodAbstract});
    BaseRaycaster::s_get_eventCamera = brannoc::AddMethod(
        klass, {.name = "get_eventCamera", .returnType = UI::UITypeOf(Camera::s_Class), .flags = kVirtual | brannoc::kMethodAbstract});
    // Kept for old callers, marked obsolete (kPriorityObsoleteNote).
    BaseRaycaster::s_get_priority = brannoc::AddMethod(
        klass, {.name = "get_priority", .thunk = &RaycasterZeroThunk, .returnType = intType, .flags = kVirtual});
    brannoc::AddAttribute(BaseRaycaster::s_get_priority,
                          brannoc_class_from_name(brannoc_get_corlib(), "System", "ObsoleteAttribute"));
    BaseRaycaster::s_get_sortOrderPriority = brannoc::AddMethod(klass, {.name = "get_sortOrderPriority",
                                                                        .thunk = &RaycasterLowestThunk,
                                                                        .returnType = intType,
                                                                        .flags = kVirtual});
    BaseRaycaster::s_get_renderOrderPriority = brannoc::AddMethod(klass, {.name = "get_renderOrderPriority",
                                                                          .thunk = &RaycasterLowestThunk,
                                                                          .returnType = intType,
                                                                          .flags = kVirtual});
    // Naming the UIBehaviour slot as overridden ties this method to the base's enable call; the
    // matching name alone is not what the registration relies on.
    brannoc::AddMethod(klass, {.name = "OnEnable",
                               .thunk = &RaycasterOnEnableThunk,
                               .overrides = {UIBehaviour::s_Slots[UIBehaviour::kOnEnable]}});
    brannoc::AddMethod(klass, {.name = "OnDisable",
                               .thunk = &RaycasterOnDisableThunk,
                               .overrides = {UIBehaviour::s_Slots[UIBehaviour::kOnDisable]}});

    // Drops a list left from an earlier registration, whose element class would be the old one.
    // GetRaycasters makes a new list when it is next asked.
    RaycasterManager::s_Raycasters = nullptr;
    // Abstract together with sealed is how the runtime's metadata expresses a static class, which
    // can be neither instantiated nor derived from.
    RaycasterManager::s_Class =
        brannoc::DefineClass(image, {.nameSpace = "KorvaEngine.EventSystems",
                                     .name = "RaycasterManager",
                                     .flags = brannoc::kClassAbstract | brannoc::kClassSealed});
    BrannocClass* listClass = brannoc::GenericListClass(klass);
    // The field is given the address of the native pointer, so the list that GetRaycasters creates
    // later is the one behind the script field as well.
    UI::UIStaticField(RaycasterManager::s_Class, "s_Raycasters", listClass, &RaycasterManager::s_Raycasters,
                      BRANNOC_FIELD_PRIVATE | BRANNOC_FIELD_INIT_ONLY);
    BrannocType* raycasterType = UI::UITypeOf(klass);
    brannoc::AddMethod(RaycasterManager::s_Class, {.name = "AddRaycaster",
                                                   .thunk = &RaycasterManagerAddThunk,
                                                   .parameters = {raycasterType},
                                                   .flags = brannoc::kMethodStatic});
    brannoc::AddMethod(RaycasterManager::s_Class, {.name = "GetRaycasters",
                                                   .thunk = &RaycasterManagerGetThunk,
                                                   .returnType = UI::UITypeOf(listClass),
                                                   .flags = brannoc::kMethodStatic});
    brannoc::AddMethod(RaycasterManager::s_Class, {.name = "RemoveRaycasters",
                                                   .thunk = &RaycasterManagerRemoveThunk,
                                                   .parameters = {raycasterType},
                                                   .flags = brannoc::kMethodStatic});
}
}
}
