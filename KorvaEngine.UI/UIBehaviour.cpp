/*
 * Defines the abstract script class that UI components derive from and keeps its virtual methods
 * in a table indexed by Slot. Registration fills the table; afterwards derived classes use it to
 * add overrides, and native code uses it to call a hook on an object whose class it does not know.
 * The hooks do nothing by default, except IsActive, which answers from the component's and game
 * object's state.
 */
#include "KorvaEngine.UI/UIBehaviour.h"

#include "KorvaEngine.UI/UIRegistration.h"

namespace KorvaEngine
{
namespace EventSystems
{
BrannocClass* UIBehaviour::s_Class = nullptr;
BrannocMethod* UIBehaviour::s_Slots[UIBehaviour::kSlotCount] = {};

void UIBehaviour::AddSlotOverrides(BrannocClass* klass,
                                   std::initializer_list<std::pair<Slot, brannoc::MethodThunk>> overrides)
{
    for (const auto& [slot, thunk] : overrides)
    {
        // The override takes its name from the base method, so the table must already be filled:
        // RegisterUIBehaviour has to run before any class adds its hooks.
        BrannocMethod* base = s_Slots[slot];
        brannoc::AddMethod(klass, {.name = brannoc_method_get_name(base), .thunk = thunk, .overrides = {base}});
    }
}

void UIBehaviour::CallSlot(Slot slot)
{
    brannoc::CallMethod(s_Slots[slot], this, nullptr);
}

bool UIBehaviour::IsActive()
{
    BrannocObject* result = brannoc::CallMethod(s_Slots[kIsActive], this, nullptr);
    // The answer may come from a script override, so it is unboxed here; a null result counts as
    // inactive.
    return result != nullptr && brannoc::Unbox<uint8_t>(result) != 0;
}

bool UIBehaviour::IsActiveBase()
{
    return enabled() && isActiveAndEnabled() && gameObject()->activeInHierarchy();
}

namespace
{
BrannocObject* UIBehaviourNothingThunk(BrannocObject*, void**)
{
    // The default hooks return no value, which a thunk reports as null.
    return nullptr;
}

BrannocObject* UIBehaviourIsActiveThunk(BrannocObject* self, void**)
{
    return brannoc::BoxBool(static_cast<UIBehaviour*>(self)->IsActiveBase());
}

BrannocObject* UIBehaviourIsDestroyedThunk(BrannocObject* self, void**)
{
    return brannoc::BoxBool(static_cast<UIBehaviour*>(self)->IsDestroyed());
}
}

void RegisterUIBehaviour(BrannocImage* image)
{
    UIBehaviour::s_Class = brannoc::DefineClass(image, {.nameSpace = "KorvaEngine.EventSystems",
                                                        .name = "UIBehaviour",
                                                        .parent = DizeVevozidez::s_Class,
                                                        .flags = brannoc::kClassAbstract});
    // The names must keep the order of Slot, since the loop pairs them by index: entry 5 is
    // "IsActive" and kIsActive is 5. A swapped pair would still compile but send calls to the
    // wrong hook.
    static const char* const kNames[UIBehaviour::kSlotCount] = {
        "Awake", "OnEnable", "Start", "OnDisable", "OnDestroy", "IsActive", "OnRectTransformDimensionsChange",
        "OnBeforeTransformParentChanged", "OnTransformParentChanged", "OnDidApplyAnimationProperties",
        "OnCanvasGroupChanged"};
    for (int slot = 0; slot < UIBehaviour::kSlotCount; ++slot)
    {
        const bool isActive = slot == UIBehaviour::kIsActive;
        UIBehaviour::s_Slots[slot] = brannoc::AddMethod(
            UIBehaviour::s_Class,
            {.name = kNames[slot],
             .thunk = isActive ? &UIBehaviourIsActiveThunk : &UIBehaviourNothingThunk,
             .returnType = isActive ? UI::UITypeOf(brannoc::Core().Boolean) : nullptr,
             .flags = brannoc::kMethodVirtual});
    }
    // Registered without the virtual flag and outside the slot table, so it is no hook for derived
    // classes.
    brannoc::AddMethod(UIBehaviour::s_Class, {.name = "IsDestroyed",
                                              .thunk = &UIBehaviourIsDestroyedThunk,
                                              .returnType = UI::UITypeOf(brannoc::Core().Boolean)});
}
}
}
