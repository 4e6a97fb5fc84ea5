#pragma once

// What the slider and the scrollbar share: a direction along one axis, navigation moves along that axis that
// change the value instead of the selection, the left-button drag test, and flipping the own rect transform when
// the direction changes.
#include <cstddef>
#include <cstdint>
#include <initializer_list>
#include <utility>
#include <vector>

#include "KorvaEngine.UI/CanvasUpdate.h"
#include "KorvaEngine.UI/AxisEventData.h"
#include "KorvaEngine.UI/EventInterfaces.h"
#include "KorvaEngine.UI/Selectable.h"
#include "KorvaEngine.UI/UIRegistration.h"
#include "KorvaEngine/RectTransform.h"

namespace KorvaEngine
{
namespace EventSystems
{
struct AxisEventData;
struct PointerEventData;
}

namespace UI
{
namespace AxisControl
{
// Direction values: LeftToRight 0, RightToLeft 1, BottomToTop 2, TopToBottom 3.
inline int32_t AxisOf(int32_t direction)
{
    return direction == 2 || direction == 3 ? 1 : 0;
}
inline bool IsReverse(int32_t direction)
{
    return direction == 1 || direction == 3;
}

// Active, interactable and the left button.
bool MayDrag(Selectable* control, EventSystems::PointerEventData* eventData);

// The sign (+1 or -1) by which a navigation move changes the value, or 0 when the move is the selectable's own
// (not active or interactable, another axis, or a selectable found that way).
int32_t MoveSign(Selectable* control, EventSystems::AxisEventData* eventData, int32_t direction);

// Whether the automatic navigation search is left out on that axis (the axis is the control's own).
bool HidesNeighbours(Selectable* control, int32_t searchAxis, int32_t direction);

// Flips the rect between axes when the axis changed and mirrors it on the new axis when the reverse flag did.
void FlipLayout(RectTransform* rect, int32_t oldDirection, int32_t newDirection);

// Defines the nested enumerations Direction and Axis of a control class.
void DefineDirectionEnums(BrannocImage* image, const char* className, BrannocClass** direction, BrannocClass** axis);

// Registration shared by the two controls: the class (a selectable with the handler interfaces and
// ICanvasElement, a component menu entry, requiring a RectTransform), its fields, and its virtual methods.
BrannocClass* DefineControlClass(BrannocImage* image, const char* name, size_t size,
                                 std::initializer_list<EventSystems::EventHandlerKind> handlers);

struct FieldRow
{
    const char* name;
    BrannocClass* type;
    size_t offset;
    bool serialized;
};
template<size_t N>
void AddFields(BrannocClass* klass, const FieldRow (&rows)[N])
{
    for (const FieldRow& row : rows)
        UIField(klass, row.name, row.type, row.offset, BRANNOC_FIELD_PRIVATE, row.serialized);
}

// A virtual method of the class that implements an interface method, with its parameters.
void AddSlot(BrannocClass* klass, BrannocMethod** slot, const char* name, brannoc::MethodThunk thunk,
             BrannocMethod* implemented);
// The override of a virtual method of a base class, with its signature.
void AddOverride(BrannocClass* klass, BrannocMethod* base, brannoc::MethodThunk thunk);

BrannocObject* NothingThunk(BrannocObject* self, void** args);

template<class C, class E, auto Call>
BrannocObject* EventThunk(BrannocObject* self, void** args)
{
    (static_cast<C*>(self)->*Call)(static_cast<E*>(args[0]));
    return nullptr;
}

template<class C, auto Call>
BrannocObject* VoidThunk(BrannocObject* self, void**)
{
    (static_cast<C*>(self)->*Call)();
    return nullptr;
}

template<class C, auto Call>
BrannocObject* FindThunk(BrannocObject* self, void**)
{
    return (static_cast<C*>(self)->*Call)();
}

template<class C>
BrannocObject* IsDestroyedThunk(BrannocObject* self, void**)
{
    return brannoc::BoxBool(static_cast<C*>(self)->IsDestroyed());
}

template<class C>
BrannocObject* TransformThunk(BrannocObject* self, void**)
{
    return static_cast<C*>(self)->transform().Get();
}

// The life-cycle hooks, pointer down, move and the four searches of a control, and the ICanvasElement members.
template<class C>
void AddControlOverrides(BrannocClass* klass)
{
    using EventSystems::AxisEventData;
    using EventSystems::PointerEventData;
    using EventSystems::UIBehaviour;
    AddOverride(klass, UIBehaviour::s_Slots[UIBehaviour::kOnEnable], &VoidThunk<C, &C::OnEnable>);
    AddOverride(klass, UIBehaviour::s_Slots[UIBehaviour::kOnDisable], &VoidThunk<C, &C::OnDisable>);
    AddOverride(klass, UIBehaviour::s_Slots[UIBehaviour::kOnRectTransformDimensionsChange],
                &VoidThunk<C, &C::OnRectTransformDimensionsChange>);
    AddOverride(klass, Selectable::s_Slots[Selectable::kOnPointerDown],
                &EventThunk<C, PointerEventData, &C::OnPointerDown>);
    AddOverride(klass, Selectable::s_Slots[Selectable::kOnMove], &EventThunk<C, AxisEventData, &C::OnMove>);
    AddOverride(klass, Selectable::s_Slots[Selectable::kFindSelectableOnLeft], &FindThunk<C, &C::FindSelectableOnLeft>);
    AddOverride(klass, Selectable::s_Slots[Selectable::kFindSelectableOnRight],
                &FindThunk<C, &C::FindSelectableOnRight>);
    AddOverride(klass, Selectable::s_Slots[Selectable::kFindSelectableOnUp], &FindThunk<C, &C::FindSelectableOnUp>);
    AddOverride(klass, Selectable::s_Slots[Selectable::kFindSelectableOnDown], &FindThunk<C, &C::FindSelectableOnDown>);
}

template<class C>
void AddCanvasElement(BrannocClass* klass)
{
    AddOverride(klass, ICanvasElement::s_IsDestroyed, &IsDestroyedThunk<C>);
    AddOverride(klass, ICanvasElement::s_get_transform, &TransformThunk<C>);
}
}

// The slider's and the scrollbar's shared members (no fields of its own): the direction enumerations, navigation
// along the control's axis, and the life cycle. Derived has m_Direction, value(), stepSize(), Set(),
// UpdateCachedReferences(), UpdateVisuals(), m_Tracker and m_Value.
template<class Derived>
struct AxisSelectable : Selectable
{
    enum class Direction : int32_t
    {
        LeftToRight = 0,
        RightToLeft = 1,
        BottomToTop = 2,
        TopToBottom = 3
    };
    enum class Axis : int32_t
    {
        Horizontal = 0,
        Vertical = 1
    };

    Derived* Self() { return static_cast<Derived*>(this); }
    const Derived* Self() const { return static_cast<const Derived*>(this); }
    Axis axis() const { return Axis(AxisControl::AxisOf(Self()->m_Direction)); }
    bool reverseValue() const { return AxisControl::IsReverse(Self()->m_Direction); }

    void OnMove(EventSystems::AxisEventData* eventData)
    {
        const int32_t sign = AxisControl::MoveSign(this, eventData, Self()->m_Direction);
        if (sign == 0)
            OnMoveBase(eventData);
        else
            Self()->Set(Self()->value() + float(sign) * Self()->stepSize(), true);
    }
    Selectable* FindSelectableOnLeft() { return Hides(0) ? nullptr : FindSelectableOnLeftBase(); }
    Selectable* FindSelectableOnRight() { return Hides(0) ? nullptr : FindSelectableOnRightBase(); }
    Selectable* FindSelectableOnUp() { return Hides(1) ? nullptr : FindSelectableOnUpBase(); }
    Selectable* FindSelectableOnDown() { return Hides(1) ? nullptr : FindSelectableOnDownBase(); }

    void OnEnable()
    {
        Selectable::OnEnable();
        Self()->UpdateCachedReferences();
        Self()->Set(Self()->m_Value, false);
        Self()->UpdateVisuals();
    }
    void OnDisable()
    {
        Self()->m_Tracker.Clear();
        Selectable::OnDisable();
    }
    void OnRectTransformDimensionsChange() { Self()->UpdateVisuals(); }

private:
    bool Hides(int32_t searchAxis) { return AxisControl::HidesNeighbours(this, searchAxis, Self()->m_Direction); }
};
}
}
