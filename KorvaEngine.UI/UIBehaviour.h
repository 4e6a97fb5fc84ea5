#pragma once

// KorvaEngine.EventSystems.UIBehaviour: the base of every UI library component, with its life-cycle hooks as
// virtual methods (the engine sends the rect, parent, animation and canvas-group hooks as messages by name).
#include <initializer_list>
#include <utility>

#include "KorvaEngine/Behaviour.h"

namespace KorvaEngine
{
namespace EventSystems
{
struct UIBehaviour : DizeVevozidez
{
    static BrannocClass* s_Class;

    // The virtual methods, in their order after the four of the object root.
    enum Slot
    {
        kAwake,
        kOnEnable,
        kStart,
        kOnDisable,
        kOnDestroy,
        kIsActive,
        kOnRectTransformDimensionsChange,
        kOnBeforeTransformParentChanged,
        kOnTransformParentChanged,
        kOnDidApplyAnimationProperties,
        kOnCanvasGroupChanged,
        kSlotCount
    };
    static BrannocMethod* s_Slots[kSlotCount];
    // Adds a component class's own versions of hooks, each overriding UIBehaviour's.
    static void AddSlotOverrides(BrannocClass* klass,
                                 std::initializer_list<std::pair<Slot, brannoc::MethodThunk>> overrides);

    // Calls through the object's class (its override, if any).
    void CallSlot(Slot slot);
    bool IsActive();

    // UIBehaviour's own IsActive: enabled, active and enabled, and the game object active in the hierarchy.
    bool IsActiveBase();
    // True when the engine object no longer exists.
    bool IsDestroyed() { return !Ref<UIBehaviour>(this); }
};
}
}
