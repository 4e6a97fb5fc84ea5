/*
 * Turns pointer input into a scroll position and draws that position by moving the handle's
 * anchors. Dragging and paging both end in Set, which clamps and stores the raw position, redraws
 * through UpdateVisuals and raises the change event; value() applies the steps only on reading.
 * UpdateVisuals and the drag code depend on m_ContainerRect, which UpdateCachedReferences must
 * have filled first. A press starts a coroutine that shares isPointerDownAndNotDragging with the
 * pointer handlers and ends once they clear it. RegisterScrollbar describes the class to the
 * script runtime and has to run before Construct, which creates its event from s_ScrollEventClass.
 */
#include "KorvaEngine.UI/Scrollbar.h"

#include <cmath>
#include <utility>

#include "KorvaEngine.UI/AxisControl.h"
#include "KorvaEngine.UI/AxisEventData.h"
#include "KorvaEngine.UI/EventInterfaces.h"
#include "KorvaEngine.UI/LayoutComponentThunks.h"
#include "KorvaEngine.UI/PointerEventData.h"
#include "KorvaEngine.UI/SetPropertyUtility.h"
#include "KorvaEngine.UI/UIRegistration.h"
#include "KorvaEngine/Attributes.h"
#include "KorvaEngine/Canvas.h"
#include "KorvaEngine/Mathf.h"
#include "KorvaEngine/YieldInstructions.h"
#include "Platform/ScriptRuntime/ScriptCoroutine.h"

namespace KorvaEngine
{
namespace UI
{
using EventSystems::AxisEventData;
using EventSystems::PointerEventData;

BrannocClass* Scrollbar::s_Class = nullptr;
BrannocClass* Scrollbar::s_DirectionClass = nullptr;
BrannocClass* Scrollbar::s_ScrollEventClass = nullptr;
BrannocMethod* Scrollbar::s_Slots[Scrollbar::kSlotCount] = {};

void Scrollbar::Construct()
{
    Selectable::Construct();
    m_HandleRect = nullptr;
    m_Direction = int32_t(Direction::LeftToRight);
    m_Value = 1.0f;
    m_Size = 0.2f;
    m_NumberOfSteps = 0;
    m_OnValueChanged = Events::KorvaEvent::New(s_ScrollEventClass);
    m_ContainerRect = nullptr;
    m_Offset = Vector2::zero();
    m_PointerDownRepeat = nullptr;
    isPointerDownAndNotDragging = false;
}

// Rounds the raw position to the nearest step on every read and leaves m_Value as it is. With 5
// steps there are 4 intervals, so a raw 0.6 gives round(2.4) / 4 = 0.5. Step counts of 0 and 1
// mean a continuous bar, and the early return also keeps the divisor from being zero.
float Scrollbar::value() const
{
    if (m_NumberOfSteps <= 1)
        return m_Value;
    const float steps = float(m_NumberOfSteps - 1);
    return std::round(m_Value * steps) / steps;
}

void Scrollbar::set_handleRect(RectTransform* value)
{
    if (!SetPropertyUtility::SetClass(m_HandleRect, value))
        return;
    // The container must be looked up before drawing, because UpdateVisuals places the handle only
    // when m_ContainerRect is set.
    UpdateCachedReferences();
    UpdateVisuals();
}

void Scrollbar::set_direction(Direction value)
{
    if (SetPropertyUtility::SetStruct(m_Direction, int32_t(value)))
        UpdateVisuals();
}

void Scrollbar::set_size(float value)
{
    // Clamping comes before the comparison, so asking for 1.5 when the size is already 1 counts as
    // no change. A size change redraws but raises no event, since the position stays the same.
    if (SetPropertyUtility::SetStruct(m_Size, Mathf::Clamp01(value)))
        UpdateVisuals();
}

void Scrollbar::set_numberOfSteps(int32_t value)
{
    if (!SetPropertyUtility::SetStruct(m_NumberOfSteps, value))
        return;
    // Passing the unchanged raw position through Set again notifies listeners when the new step
    // count moves the visible value. Going from 0 to 5 steps at raw 0.6 compares 0.6 with 0.5 and
    // reports 0.5.
    Set(m_Value, true);
    // Set returns before drawing when the value did not move, so the redraw is repeated here.
    UpdateVisuals();
}

void Scrollbar::SetDirection(Direction direction, bool includeRectLayouts)
{
    // The old direction has to be read before set_direction overwrites it, because FlipLayout is
    // given both the old and the new one.
    const int32_t old = m_Direction;
    set_direction(direction);
    if (includeRectLayouts)
        AxisControl::FlipLayout(As<RectTransform>(transform().Get()).Get(), old, m_Direction);
}

void Scrollbar::Set(float input, bool sendCallback)
{
    const float old = m_Value;
    // The clamped input is kept even when the method returns just below. With 5 steps and a stored
    // 0.5, an input of 0.6 stores 0.6 but still reads as 0.5, so nothing is drawn or raised.
    m_Value = Mathf::Clamp01(input);
    // The raw old value against the stepped new one: re-setting a value off its step notifies again.
    if (old == value())
        return;
    // Drawing happens before the event, so a listener that looks at the handle sees it in its new
    // place. The event carries the stepped value, not the raw one.
    UpdateVisuals();
    if (sendCallback && m_OnValueChanged != nullptr)
        m_OnValueChanged->Invoke({brannoc::BoxSingle(value())});
}

void Scrollbar::UpdateCachedReferences()
{
    Ref<RectTransform> handle = handleRect();
    // Cleared first so that a missing handle, or a handle without a parent, leaves no container
    // from an earlier handle behind. Drawing and dragging both treat a null container as nothing
    // to do.
    m_ContainerRect = nullptr;
    if (handle)
        if (Ref<Transform> parent = handle->parent())
            m_ContainerRect = As<RectTransform>(parent.Get()).Get();
}

void Scrollbar::UpdateVisuals()
{
    // The tracker is cleared before the early return, so a handle that was removed or replaced
    // does not stay marked as driven by this scrollbar.
    m_Tracker.Clear();
    Ref<RectTransform> handle = handleRect();
    if (!Ref<RectTransform>(m_ContainerRect) || !handle)
        return;
    m_Tracker.Add(this, handle.Get(), DrivenTransformProperties(int32_t(DrivenTransformProperties::Anchors)));
    Vector2 anchorMin = Vector2::zero();
    Vector2 anchorMax = Vector2::one();
    // The handle takes up m_Size of the container, so only 1 - m_Size is left to travel. Value 0.5
    // with size 0.2 gives 0.4, hence anchors 0.4 to 0.6. Reversed, value 0.25 with size 0.2 moves
    // 0.2 from the far end, hence anchors 0.6 to 0.8. The other axis keeps its full 0 to 1 span.
    const float moved = value() * (1.0f - m_Size);
    const int32_t index = int32_t(axis());
    if (reverseValue())
    {
        anchorMin.set_Item(index, 1.0f - moved - m_Size);
        anchorMax.set_Item(index, 1.0f - moved);
    }
    else
    {
        anchorMin.set_Item(index, moved);
        anchorMax.set_Item(index, moved + m_Size);
    }
    handle->set_anchorMin(anchorMin);
    handle->set_anchorMax(anchorMax);
}

void Scrollbar::OnBeginDrag(PointerEventData* eventData)
{
    // Cleared ahead of the checks, so held-button paging stops as soon as a drag begins, even one
    // that is then refused.
    isPointerDownAndNotDragging = false;
    if (!AxisControl::MayDrag(this, eventData) || !Ref<RectTransform>(m_ContainerRect))
        return;
    // Zero is the answer for a press beside the handle, in which case the handle's centre goes to
    // the pointer.
    m_Offset = Vector2::zero();
    Ref<RectTransform> handle = handleRect();
    Vector2 local;
    if (handle &&
        RectTransformUtility::RectangleContainsScreenPoint(handle.Get(), eventData->position,
                                                           eventData->enterEventCamera().Get()) &&
        RectTransformUtility::ScreenPointToLocalPointInRectangle(handle.Get(), eventData->position,
                                                                 eventData->pressEventCamera().Get(), local))
    {
        // Remembers how far from its centre the handle was grabbed. UpdateDrag subtracts this
        // again, so the handle keeps its place under the pointer and does not jump to centre
        // itself there.
        const Vector2 centre = handle->rect().center();
        m_Offset = Vector2(local.x - centre.x, local.y - centre.y);
    }
}

void Scrollbar::OnDrag(PointerEventData* eventData)
{
    if (AxisControl::MayDrag(this, eventData) && Ref<RectTransform>(m_ContainerRect))
        UpdateDrag(eventData);
}

void Scrollbar::UpdateDrag(PointerEventData* eventData)
{
    Ref<RectTransform> container(m_ContainerRect);
    Ref<RectTransform> handle = handleRect();
    if (eventData->button != int32_t(PointerEventData::InputButton::Left) || !container || !handle)
        return;
    Vector2 local;
    if (!RectTransformUtility::ScreenPointToLocalPointInRectangle(container.Get(), eventData->position,
                                                                  eventData->pressEventCamera().Get(), local))
        return;
    const Rect containerRect = container->rect();
    const Vector2 handleSize = handle->rect().size();
    const Vector2 sizeDelta = handle->sizeDelta();
    // Finds where the handle's low corner should lie, measured from the container's low corner.
    // Taking off half of the rect size less sizeDelta, which is the part spanned by the anchors,
    // goes from the handle's centre to that corner. In a container 200 wide with size 0.2 and
    // sizeDelta 0 the handle is 40 wide, so a pointer 100 from the left edge with no grab offset
    // gives 100 - 20 = 80.
    const Vector2 corner(local.x - m_Offset.x - containerRect.x() - (handleSize.x - sizeDelta.x) * 0.5f,
                         local.y - m_Offset.y - containerRect.y() - (handleSize.y - sizeDelta.y) * 0.5f);
    const float parentSize = axis() == Axis::Horizontal ? containerRect.width() : containerRect.height();
    // This is the distance the corner can travel, 200 * 0.8 = 160 in the same example, so a corner
    // at 80 gives the value 0.5.
    const float remaining = parentSize * (1.0f - m_Size);
    // A handle of size 1 fills the container and has no room to move; returning here also avoids
    // dividing by zero.
    if (remaining <= 0.0f)
        return;
    // The reversed directions measure from the opposite end. Results outside 0..1, from a pointer
    // dragged past the container, are clamped by Set.
    switch (direction())
    {
    case Direction::LeftToRight: Set(corner.x / remaining, true); break;
    case Direction::RightToLeft: Set(1.0f - corner.x / remaining, true); break;
    case Direction::BottomToTop: Set(corner.y / remaining, true); break;
    case Direction::TopToBottom: Set(1.0f - corner.y / remaining, true); break;
    }
}

void Scrollbar::OnInitializePotentialDrag(PointerEventData* eventData)
{
    // Lets a drag begin with the first movement, without waiting for the event system's drag
    // distance, so small adjustments are possible.
    eventData->useDragThreshold = false;
}

namespace
{
// Pages once a frame, at the end of the frame, while the pointer stays down and no drag began.
brannoc::ScriptIterator ScrollbarClickRepeat(Scrollbar* self, PointerEventData* eventData)
{
    // The flag is tested again after each wait, so a release or the start of a drag ends the loop
    // at its next resume. Reaching the pointer does not end it: PageTowards then does nothing, and
    // paging can go on if the pointer moves off the handle.
    while (self->isPointerDownAndNotDragging)
    {
        self->PageTowards(eventData);
        // Without this wait the loop would never give control back, and the flag could not be
        // cleared.
        co_yield WaitForEndOfFrame::New();
    }
    self->m_PointerDownRepeat = nullptr;
}
}

// Does nothing while the pointer is over the handle, which is what stops the paging once the
// handle arrives.
void Scrollbar::PageTowards(PointerEventData* eventData)
{
    Ref<RectTransform> handle = handleRect();
    if (!handle || RectTransformUtility::RectangleContainsScreenPoint(handle.Get(), eventData->position,
                                                                      eventData->enterEventCamera().Get()))
        return;
    Vector2 local;
    if (!RectTransformUtility::ScreenPointToLocalPointInRectangle(handle.Get(), eventData->position,
                                                                  eventData->pressEventCamera().Get(), local))
        return;
    // The point is in the handle's own space, so its sign tells on which side of the handle's
    // pivot the pointer lies. At value 0.5 and size 0.2, a negative coordinate leads to 0.3 and a
    // positive one to 0.7; Set clamps at the ends.
    const float along = axis() == Axis::Horizontal ? local.x : local.y;
    set_value(along < 0.0f ? value() - m_Size : value() + m_Size);
}

void Scrollbar::OnPointerDown(PointerEventData* eventData)
{
    if (!AxisControl::MayDrag(this, eventData))
        return;
    OnPointerDownBase(eventData);
    // Must be set before the coroutine starts, because its loop tests the flag before paging for
    // the first time.
    isPointerDownAndNotDragging = true;
    m_PointerDownRepeat = StartCoroutine(ScrollbarClickRepeat(this, eventData).GetEnumerator());
}

void Scrollbar::OnPointerUp(PointerEventData* eventData)
{
    OnPointerUpBase(eventData);
    isPointerDownAndNotDragging = false;
}

namespace
{
using SB = Scrollbar;

BrannocObject* ScrollbarCtorThunk(BrannocObject* self, void**)
{
    static_cast<SB*>(self)->Construct();
    return nullptr;
}

BrannocObject* ScrollbarHandleThunk(BrannocObject* self, void**)
{
    return static_cast<SB*>(self)->handleRect().Get();
}

// Value arguments arrive as pointers to their storage: the enum as an int32_t and the boolean as
// one byte, which is compared with zero.
BrannocObject* ScrollbarSetDirectionThunk(BrannocObject* self, void** args)
{
    static_cast<SB*>(self)->SetDirection(SB::Direction(*static_cast<int32_t*>(args[0])),
                                         *static_cast<uint8_t*>(args[1]) != 0);
    return nullptr;
}

BrannocObject* ScrollbarSetThunk(BrannocObject* self, void** args)
{
    static_cast<SB*>(self)->Set(*static_cast<float*>(args[0]), *static_cast<uint8_t*>(args[1]) != 0);
    return nullptr;
}
}

// Needs RegisterSelectable to have run, since it overrides a method taken from
// Selectable::s_Slots. Within it, the class, the direction enum and the event class come first
// because the field and method tables below read them.
void RegisterScrollbar(BrannocImage* image)
{
    using EventSystems::EventHandlerKind;
    const brannoc::CoreLibrary& core = brannoc::Core();
    BrannocClass* klass = AxisControl::DefineControlClass(
        image, "Scrollbar", sizeof(SB),
        {EventHandlerKind::BeginDrag, EventHandlerKind::Drag, EventHandlerKind::InitializePotentialDrag});
    SB::s_Class = klass;
    BrannocClass* axisClass = nullptr;
    AxisControl::DefineDirectionEnums(image, "Scrollbar", &SB::s_DirectionClass, &axisClass);
    SB::s_ScrollEventClass = brannoc::DefineClass(image, {.nameSpace = "KorvaEngine.UI",
                                                          .name = "Scrollbar/ScrollEvent",
                                                          .parent = Events::KorvaEventClass({core.Single}),
                                                          .flags = brannoc::kClassSerializable});
    // Offsets are taken from the C++ members themselves, so the runtime and the native code work
    // on the same storage. A new member that the runtime should know needs a row here.
    const AxisControl::FieldRow fields[] = {
        {"m_HandleRect", RectTransform::s_Class, brannoc::FieldOffset(&SB::m_HandleRect), true},
        {"m_Direction", SB::s_DirectionClass, brannoc::FieldOffset(&SB::m_Direction), true},
        {"m_Value", core.Single, brannoc::FieldOffset(&SB::m_Value), true},
        {"m_Size", core.Single, brannoc::FieldOffset(&SB::m_Size), true},
        {"m_NumberOfSteps", core.Int32, brannoc::FieldOffset(&SB::m_NumberOfSteps), true},
        {"m_OnValueChanged", SB::s_ScrollEventClass, brannoc::FieldOffset(&SB::m_OnValueChanged), true},
        {"m_ContainerRect", RectTransform::s_Class, brannoc::FieldOffset(&SB::m_ContainerRect), false},
        {"m_Offset", Vector2::s_Class, brannoc::FieldOffset(&SB::m_Offset), false},
        {"m_Tracker", DrivenRectTransformTracker::s_Class, brannoc::FieldOffset(&SB::m_Tracker), false},
        {"m_PointerDownRepeat", Coroutine::s_Class, brannoc::FieldOffset(&SB::m_PointerDownRepeat), false},
        {"isPointerDownAndNotDragging", core.Boolean, brannoc::FieldOffset(&SB::isPointerDownAndNotDragging), false},
    };
    AxisControl::AddFields(klass, fields);
    brannoc::AddMethod(klass, {.name = ".ctor", .thunk = &ScrollbarCtorThunk});
    AxisControl::AddControlOverrides<SB>(klass);
    AxisControl::AddOverride(klass, Selectable::s_Slots[Selectable::kOnPointerUp],
                             &AxisControl::EventThunk<SB, PointerEventData, &SB::OnPointerUp>);
    // The canvas interface requires a Rebuild method, but anchors are updated directly by
    // UpdateVisuals, so an empty one is registered.
    AxisControl::AddSlot(klass, &SB::s_Slots[SB::kRebuild], "Rebuild", &AxisControl::NothingThunk,
                         ICanvasElement::s_Rebuild);
    // Each drag handler is tied to the matching interface method, and those interfaces are the
    // three listed when the class was defined above.
    AxisControl::AddSlot(klass, &SB::s_Slots[SB::kOnBeginDrag], "OnBeginDrag",
                         &AxisControl::EventThunk<SB, PointerEventData, &SB::OnBeginDrag>,
                         UIHandlerMethod(EventHandlerKind::BeginDrag));
    AxisControl::AddSlot(klass, &SB::s_Slots[SB::kOnDrag], "OnDrag",
                         &AxisControl::EventThunk<SB, PointerEventData, &SB::OnDrag>,
                         UIHandlerMethod(EventHandlerKind::Drag));
    AxisControl::AddSlot(klass, &SB::s_Slots[SB::kOnInitializePotentialDrag], "OnInitializePotentialDrag",
                         &AxisControl::EventThunk<SB, PointerEventData, &SB::OnInitializePotentialDrag>,
                         UIHandlerMethod(EventHandlerKind::InitializePotentialDrag));
    AxisControl::AddCanvasElement<SB>(klass);

    BrannocType* floatType = UITypeOf(core.Single);
    BrannocType* intType = UITypeOf(core.Int32);
    BrannocType* boolType = UITypeOf(core.Boolean);
    BrannocType* rectType = UITypeOf(RectTransform::s_Class);
    BrannocType* directionType = UITypeOf(SB::s_DirectionClass);
    namespace T = LayoutThunks;
    // Most accessors share the generic thunks. The handle getter has its own because it must
    // unwrap a Ref, and SetDirection and Set have theirs because they take two arguments.
    const brannoc::MethodDesc methods[] = {
        {.name = "get_handleRect", .thunk = &ScrollbarHandleThunk, .returnType = rectType},
        {.name = "set_handleRect", .thunk = &T::Set<SB, RectTransform*, &SB::set_handleRect>, .parameters = {rectType}},
        {.name = "get_direction", .thunk = &T::ConstGet<SB, SB::Direction, &SB::direction>, .returnType = directionType},
        {.name = "set_direction", .thunk = &T::Set<SB, SB::Direction, &SB::set_direction>, .parameters = {directionType}},
        {.name = "get_value", .thunk = &T::ConstGet<SB, float, &SB::value>, .returnType = floatType},
        {.name = "set_value", .thunk = &T::Set<SB, float, &SB::set_value>, .parameters = {floatType}},
        {.name = "get_size", .thunk = &T::ConstGet<SB, float, &SB::size>, .returnType = floatType},
        {.name = "set_size", .thunk = &T::Set<SB, float, &SB::set_size>, .parameters = {floatType}},
        {.name = "get_numberOfSteps", .thunk = &T::ConstGet<SB, int32_t, &SB::numberOfSteps>, .returnType = intType},
        {.name = "set_numberOfSteps", .thunk = &T::Set<SB, int32_t, &SB::set_numberOfSteps>, .parameters = {intType}},
        {.name = "get_onValueChanged", .thunk = &T::ConstGet<SB, Events::KorvaEvent*, &SB::onValueChanged>,
         .returnType = UITypeOf(SB::s_ScrollEventClass)},
        {.name = "SetDirection", .thunk = &ScrollbarSetDirectionThunk, .parameters = {directionType, boolType}},
        {.name = "Set", .thunk = &ScrollbarSetThunk, .parameters = {floatType, boolType}},
    };
    for (const brannoc::MethodDesc& desc : methods)
        brannoc::AddMethod(klass, desc);
}
}
}
