/*
 * Keeps a number within a range, shows it through the anchors of the fill and handle rectangles,
 * and changes it from pointer input. A press or drag goes through UpdateDrag, which turns the
 * screen point into a 0 to 1 fraction, then through set_normalizedValue to Set, which clamps,
 * stores, redraws and notifies. Setting a rectangle refreshes the cached containers before
 * drawing, since both UpdateVisuals and UpdateDrag depend on them. RegisterSlider has to run
 * before a slider is constructed, because Construct creates its event from the class made there.
 */
#include "KorvaEngine.UI/Slider.h"

#include <cmath>
#include <utility>

#include "KorvaEngine.UI/AxisControl.h"
#include "KorvaEngine.UI/AxisEventData.h"
#include "KorvaEngine.UI/EventInterfaces.h"
#include "KorvaEngine.UI/Image.h"
#include "KorvaEngine.UI/LayoutComponentThunks.h"
#include "KorvaEngine.UI/PointerEventData.h"
#include "KorvaEngine.UI/SetPropertyUtility.h"
#include "KorvaEngine.UI/UIRegistration.h"
#include "KorvaEngine/Attributes.h"
#include "KorvaEngine/Canvas.h"
#include "KorvaEngine/Mathf.h"

namespace KorvaEngine
{
namespace UI
{
using EventSystems::AxisEventData;
using EventSystems::PointerEventData;

BrannocClass* Slider::s_Class = nullptr;
BrannocClass* Slider::s_DirectionClass = nullptr;
BrannocClass* Slider::s_SliderEventClass = nullptr;
// Filled by the AddSlot calls in RegisterSlider and indexed by the Slot enum.
BrannocMethod* Slider::s_Slots[Slider::kSlotCount] = {};

// The base part is constructed first, then the fields are set without redrawing or notifying.
// Value and maximum are both 1, so a new slider stands at its full end.
void Slider::Construct()
{
    Selectable::Construct();
    m_FillRect = nullptr;
    m_HandleRect = nullptr;
    m_Direction = int32_t(Direction::LeftToRight);
    m_MinValue = 0.0f;
    m_MaxValue = 1.0f;
    m_WholeNumbers = false;
    m_Value = 1.0f;
    m_OnValueChanged = Events::KorvaEvent::New(s_SliderEventClass);
    m_FillImage = nullptr;
    m_FillTransform = nullptr;
    m_FillContainerRect = nullptr;
    m_HandleTransform = nullptr;
    m_HandleContainerRect = nullptr;
    m_Offset = Vector2::zero();
}

// Rounds on reading too, so a fraction still held in m_Value never reaches callers while whole
// numbers are on.
float Slider::value() const
{
    // Halves away from zero.
    return m_WholeNumbers ? std::round(m_Value) : m_Value;
}

// Gives the value's place in the range: with 0 to 10 and a value of 4 it is 0.4. It uses value(),
// so whole-number rounding shows in the position as well.
float Slider::normalizedValue() const
{
    // A range with no width has no meaningful fraction, so this answers 0 instead of dividing by a
    // near-zero width.
    if (Mathf::Approximately(m_MinValue, m_MaxValue))
        return 0.0f;
    return Mathf::InverseLerp(m_MinValue, m_MaxValue, value());
}

// The inverse of normalizedValue. The fraction is clamped first, so 1.7 on a range of 0 to 10
// stores 10. Going through set_value means listeners are notified when the stored value changes.
void Slider::set_normalizedValue(float value)
{
    set_value(Mathf::Lerp(m_MinValue, m_MaxValue, Mathf::Clamp01(value)));
}

void Slider::set_fillRect(RectTransform* value)
{
    if (!SetPropertyUtility::SetClass(m_FillRect, value))
        return;
    // The container and image must be looked up again before drawing, or UpdateVisuals would work
    // from those of the previous rectangle.
    UpdateCachedReferences();
    UpdateVisuals();
}

void Slider::set_handleRect(RectTransform* value)
{
    if (!SetPropertyUtility::SetClass(m_HandleRect, value))
        return;
    UpdateCachedReferences();
    UpdateVisuals();
}

void Slider::set_direction(Direction value)
{
    if (SetPropertyUtility::SetStruct(m_Direction, int32_t(value)))
        UpdateVisuals();
}

// Shared by the minimum, the maximum and the whole-numbers switch; an unchanged setting does
// nothing.
template<class T>
void Slider::SetRange(T& field, T value)
{
    if (!SetPropertyUtility::SetStruct(field, value))
        return;
    // Passes the current value back through Set so that it obeys the new limits: with a value of
    // 8, lowering the maximum to 5 stores 5 and notifies.
    Set(m_Value, true);
    // Set returns early if the value survives the change, yet its position may still move. With a
    // value of 5 and a minimum of 0, raising the maximum from 10 to 20 shifts the fraction from
    // 0.5 to 0.25.
    UpdateVisuals();
}

void Slider::set_minValue(float value)
{
    SetRange(m_MinValue, value);
}

void Slider::set_maxValue(float value)
{
    SetRange(m_MaxValue, value);
}

void Slider::set_wholeNumbers(bool value)
{
    SetRange(m_WholeNumbers, value);
}

// Unlike set_direction, this can also flip the slider's own layout to suit the new direction.
void Slider::SetDirection(Direction direction, bool includeRectLayouts)
{
    // Must be read before set_direction overwrites it, because FlipLayout needs both the old and
    // the new direction.
    const int32_t old = m_Direction;
    set_direction(direction);
    if (includeRectLayouts)
        AxisControl::FlipLayout(As<RectTransform>(transform().Get()).Get(), old, m_Direction);
}

// The one place here that changes m_Value after construction. Input is clamped and then rounded if
// whole numbers are on: on a range of 0 to 10, 12.4 becomes 10 and 3.5 becomes 4.
void Slider::Set(float input, bool sendCallback)
{
    float v = Mathf::Clamp(input, m_MinValue, m_MaxValue);
    if (m_WholeNumbers)
        v = std::round(v);
    // Compares the final value, not the input, so small drags that round to the same whole number
    // neither redraw nor notify.
    if (v == m_Value)
        return;
    // Stored and drawn before the event is raised, so a listener that reads the slider sees the
    // new value, and one that sets the same value again stops at the check above.
    m_Value = v;
    UpdateVisuals();
    if (sendCallback && m_OnValueChanged != nullptr)
        m_OnValueChanged->Invoke({brannoc::BoxSingle(v)});
}

// Looks up what the drawing and dragging code needs from the two rectangles. The parent of each
// serves as its container, the area within which its anchors are placed.
void Slider::UpdateCachedReferences()
{
    if (Ref<RectTransform> fill = fillRect())
    {
        m_FillTransform = fill->transform().Get();
        m_FillImage = fill->GetComponent<Image>().Get();
        if (Ref<Transform> parent = m_FillTransform->parent())
            m_FillContainerRect = parent->GetComponent<RectTransform>().Get();
    }
    else
    {
        m_FillContainerRect = nullptr;
        m_FillImage = nullptr;
    }
    if (Ref<RectTransform> handle = handleRect())
    {
        m_HandleTransform = handle->transform().Get();
        if (Ref<Transform> parent = m_HandleTransform->parent())
            m_HandleContainerRect = parent->GetComponent<RectTransform>().Get();
    }
    else
        m_HandleContainerRect = nullptr;
}

// Places the fill and the handle by their anchors, which are fractions of the parent, so the
// result holds when the container is resized. Each part is skipped if its rectangle or container
// is missing.
void Slider::UpdateVisuals()
{
    // Drops the earlier claims first; the parts still in use are added again below, so a replaced
    // rectangle does not stay driven.
    m_Tracker.Clear();
    const int32_t index = int32_t(axis());
    const float normalized = normalizedValue();
    Ref<RectTransform> fill = fillRect();
    if (Ref<RectTransform>(m_FillContainerRect) && fill)
    {
        m_Tracker.Add(this, fill.Get(), DrivenTransformProperties::Anchors);
        Vector2 anchorMin = Vector2::zero();
        Vector2 anchorMax = Vector2::one();
        Ref<Image> image(m_FillImage);
        // A filled image shows the value through its fill amount and keeps anchors spanning the
        // whole container. Other images are resized: with index 0 and a fraction of 0.25, the fill
        // covers 0 to 0.25, or 0.75 to 1 when reversed.
        if (image && image->m_Type == Image::Type::Filled)
            image->set_fillAmount(normalized);
        else if (reverseValue())
            anchorMin.set_Item(index, 1.0f - normalized);
        else
            anchorMax.set_Item(index, normalized);
        fill->set_anchorMin(anchorMin);
        fill->set_anchorMax(anchorMax);
    }
    Ref<RectTransform> handle = handleRect();
    if (Ref<RectTransform>(m_HandleContainerRect) && handle)
    {
        m_Tracker.Add(this, handle.Get(), DrivenTransformProperties::Anchors);
        Vector2 anchorMin = Vector2::zero();
        Vector2 anchorMax = Vector2::one();
        const float at = reverseValue() ? 1.0f - normalized : normalized;
        // Both anchors get the same place along the axis, so they pin the handle to one point
        // there, while on the other axis they still span 0 to 1.
        anchorMin.set_Item(index, at);
        anchorMax.set_Item(index, at);
        handle->set_anchorMin(anchorMin);
        handle->set_anchorMax(anchorMax);
    }
}

// Converts a pointer position to a value along the slider's axis. The handle's container is
// preferred as the area to measure in, with the fill's as the fallback; with neither, nothing
// happens.
void Slider::UpdateDrag(PointerEventData* eventData, Camera* camera)
{
    Ref<RectTransform> clickRect(m_HandleContainerRect != nullptr ? m_HandleContainerRect : m_FillContainerRect);
    if (!clickRect)
        return;
    const int32_t index = int32_t(axis());
    const Rect rect = clickRect->rect();
    const float size = rect.size()[index];
    // Written as a negated test so that a NaN size is rejected along with zero and negative ones,
    // ahead of the division below.
    if (!(size > 0.0f))
        return;
    Vector2 local;
    if (!RectTransformUtility::ScreenPointToLocalPointInRectangle(clickRect.Get(), eventData->position, camera, local))
        return;
    // Measures from the rectangle's lower corner instead of its pivot, less the grab offset. With
    // rect.x -100, width 200 and local x 50, p.x is 150 and t is 0.75; a grab offset of 10 makes
    // it 0.7. Reversed, 0.75 becomes 0.25.
    const Vector2 p(local.x - rect.x() - m_Offset.x, local.y - rect.y() - m_Offset.y);
    const float t = Mathf::Clamp01(p[index] / size);
    set_normalizedValue(reverseValue() ? 1.0f - t : t);
}

// A press on the handle only records where it was grabbed and leaves the value alone; a press
// elsewhere moves the value to the pointer at once.
void Slider::OnPointerDown(PointerEventData* eventData)
{
    if (!AxisControl::MayDrag(this, eventData))
        return;
    OnPointerDownBase(eventData);
    // Cleared for each accepted press, so an offset from an earlier grab cannot shift a press
    // outside the handle, and it stays zero if the conversion below fails.
    m_Offset = Vector2::zero();
    Ref<RectTransform> handle = handleRect();
    if (Ref<RectTransform>(m_HandleContainerRect) && handle &&
        RectTransformUtility::RectangleContainsScreenPoint(handle.Get(), eventData->position,
                                                           eventData->enterEventCamera().Get()))
    {
        Vector2 local;
        // Keeps the point inside the handle where it was grabbed, so that UpdateDrag can subtract
        // it and the handle does not jump to centre itself on the pointer.
        if (RectTransformUtility::ScreenPointToLocalPointInRectangle(handle.Get(), eventData->position,
                                                                     eventData->pressEventCamera().Get(), local))
            m_Offset = local;
        return;
    }
    UpdateDrag(eventData, eventData->pressEventCamera().Get());
}

// Tests MayDrag again for each event, so a slider that stops accepting drags midway stops
// following the pointer. The offset left by OnPointerDown still applies.
void Slider::OnDrag(PointerEventData* eventData)
{
    if (AxisControl::MayDrag(this, eventData))
        UpdateDrag(eventData, eventData->pressEventCamera().Get());
}

// Turns the threshold off so that small movements count as dragging from the start.
void Slider::OnInitializePotentialDrag(PointerEventData* eventData)
{
    eventData->useDragThreshold = false;
}

namespace
{
using SL = Slider;

BrannocObject* SliderCtorThunk(BrannocObject* self, void**)
{
    static_cast<SL*>(self)->Construct();
    return nullptr;
}

BrannocObject* SliderSetDirectionThunk(BrannocObject* self, void** args)
{
    static_cast<SL*>(self)->SetDirection(SL::Direction(*static_cast<int32_t*>(args[0])),
                                         *static_cast<uint8_t*>(args[1]) != 0);
    return nullptr;
}

BrannocObject* SliderSetThunk(BrannocObject* self, void** args)
{
    static_cast<SL*>(self)->Set(*static_cast<float*>(args[0]), *static_cast<uint8_t*>(args[1]) != 0);
    return nullptr;
}

// The accessor returns a Ref, so this thunk unwraps it to the plain object pointer the runtime
// expects; SliderHandleThunk does the same.
BrannocObject* SliderFillThunk(BrannocObject* self, void**)
{
    return static_cast<SL*>(self)->fillRect().Get();
}

BrannocObject* SliderHandleThunk(BrannocObject* self, void**)
{
    return static_cast<SL*>(self)->handleRect().Get();
}
}

void RegisterSlider(BrannocImage* image)
{
    using EventSystems::EventHandlerKind;
    const brannoc::CoreLibrary& core = brannoc::Core();
    BrannocClass* klass = AxisControl::DefineControlClass(
        image, "Slider", sizeof(SL), {EventHandlerKind::Drag, EventHandlerKind::InitializePotentialDrag});
    SL::s_Class = klass;
    BrannocClass* axisClass = nullptr;
    // The direction enum and the event class must exist before the field table below, which copies
    // their pointers when it is built.
    AxisControl::DefineDirectionEnums(image, "Slider", &SL::s_DirectionClass, &axisClass);
    SL::s_SliderEventClass = brannoc::DefineClass(image, {.nameSpace = "KorvaEngine.UI",
                                                          .name = "Slider/SliderEvent",
                                                          .parent = Events::KorvaEventClass({core.Single}),
                                                          .flags = brannoc::kClassSerializable});
    // The last column is true for the settings, the value and the event, and false for working
    // state: the cached references, the grab offset and the tracker.
    const AxisControl::FieldRow fields[] = {
        {"m_FillRect", RectTransform::s_Class, brannoc::FieldOffset(&SL::m_FillRect), true},
        {"m_HandleRect", RectTransform::s_Class, brannoc::FieldOffset(&SL::m_HandleRect), true},
        {"m_Direction", SL::s_DirectionClass, brannoc::FieldOffset(&SL::m_Direction), true},
        {"m_MinValue", core.Single, brannoc::FieldOffset(&SL::m_MinValue), true},
        {"m_MaxValue", core.Single, brannoc::FieldOffset(&SL::m_MaxValue), true},
        {"m_WholeNumbers", core.Boolean, brannoc::FieldOffset(&SL::m_WholeNumbers), true},
        {"m_Value", core.Single, brannoc::FieldOffset(&SL::m_Value), true},
        {"m_OnValueChanged", SL::s_SliderEventClass, brannoc::FieldOffset(&SL::m_OnValueChanged), true},
        {"m_FillImage", Image::s_Class, brannoc::FieldOffset(&SL::m_FillImage), false},
        {"m_FillTransform", Transform::s_Class, brannoc::FieldOffset(&SL::m_FillTransform), false},
        {"m_FillContainerRect", RectTransform::s_Class, brannoc::FieldOffset(&SL::m_FillContainerRect), false},
        {"m_HandleTransform", Transform::s_Class, brannoc::FieldOffset(&SL::m_HandleTransform), false},
        {"m_HandleContainerRect", RectTransform::s_Class, brannoc::FieldOffset(&SL::m_HandleContainerRect), false},
        {"m_Offset", Vector2::s_Class, brannoc::FieldOffset(&SL::m_Offset), false},
        {"m_Tracker", DrivenRectTransformTracker::s_Class, brannoc::FieldOffset(&SL::m_Tracker), false},
    };
    AxisControl::AddFields(klass, fields);
    brannoc::AddMethod(klass, {.name = ".ctor", .thunk = &SliderCtorThunk});
    AxisControl::AddControlOverrides<SL>(klass);
    // Each AddSlot call ties a method to the interface method it implements and records it in
    // s_Slots. Rebuild has nothing to do, hence the empty thunk.
    AxisControl::AddSlot(klass, &SL::s_Slots[SL::kRebuild], "Rebuild", &AxisControl::NothingThunk,
                         ICanvasElement::s_Rebuild);
    AxisControl::AddSlot(klass, &SL::s_Slots[SL::kOnDrag], "OnDrag",
                         &AxisControl::EventThunk<SL, PointerEventData, &SL::OnDrag>,
                         UIHandlerMethod(EventHandlerKind::Drag));
    AxisControl::AddSlot(klass, &SL::s_Slots[SL::kOnInitializePotentialDrag], "OnInitializePotentialDrag",
                         &AxisControl::EventThunk<SL, PointerEventData, &SL::OnInitializePotentialDrag>,
                         UIHandlerMethod(EventHandlerKind::InitializePotentialDrag));
    AxisControl::AddCanvasElement<SL>(klass);

    BrannocType* floatType = UITypeOf(core.Single);
    BrannocType* boolType = UITypeOf(core.Boolean);
    BrannocType* rectType = UITypeOf(RectTransform::s_Class);
    BrannocType* directionType = UITypeOf(SL::s_DirectionClass);
    namespace T = LayoutThunks;
    // The property accessors reuse generic thunks made from member pointers. A new accessor needs
    // a row whose type matches the C++ signature, because the thunk converts the argument by that
    // type.
    const brannoc::MethodDesc methods[] = {
        {.name = "get_fillRect", .thunk = &SliderFillThunk, .returnType = rectType},
        {.name = "set_fillRect", .thunk = &T::Set<SL, RectTransform*, &SL::set_fillRect>, .parameters = {rectType}},
        {.name = "get_handleRect", .thunk = &SliderHandleThunk, .returnType = rectType},
        {.name = "set_handleRect", .thunk = &T::Set<SL, RectTransform*, &SL::set_handleRect>, .parameters = {rectType}},
        {.name = "get_direction", .thunk = &T::ConstGet<SL, SL::Direction, &SL::direction>, .returnType = directionType},
        {.name = "set_direction", .thunk = &T::Set<SL, SL::Direction, &SL::set_direction>, .parameters = {directionType}},
        {.name = "get_minValue", .thunk = &T::ConstGet<SL, float, &SL::minValue>, .returnType = floatType},
        {.name = "set_minValue", .thunk = &T::Set<SL, float, &SL::set_minValue>, .parameters = {floatType}},
        {.name = "get_maxValue", .thunk = &T::ConstGet<SL, float, &SL::maxValue>, .returnType = floatType},
        {.name = "set_maxValue", .thunk = &T::Set<SL, float, &SL::set_maxValue>, .parameters = {floatType}},
        {.name = "get_wholeNumbers", .thunk = &T::ConstGet<SL, bool, &SL::wholeNumbers>, .returnType = boolType},
        {.name = "set_wholeNumbers", .thunk = &T::Set<SL, bool, &SL::set_wholeNumbers>, .parameters = {boolType}},
        {.name = "get_value", .thunk = &T::ConstGet<SL, float, &SL::value>, .returnType = floatType},
        {.name = "set_value", .thunk = &T::Set<SL, float, &SL::set_value>, .parameters = {floatType}},
        {.name = "get_normalizedValue", .thunk = &T::ConstGet<SL, float, &SL::normalizedValue>, .returnType = floatType},
        {.name = "set_normalizedValue", .thunk = &T::Set<SL, float, &SL::set_normalizedValue>,
         .parameters = {floatType}},
        {.name = "get_onValueChanged", .thunk = &T::ConstGet<SL, Events::KorvaEvent*, &SL::onValueChanged>,
         .returnType = UITypeOf(SL::s_SliderEventClass)},
        {.name = "SetDirection", .thunk = &SliderSetDirectionThunk, .parameters = {directionType, boolType}},
        {.name = "Set", .thunk = &SliderSetThunk, .parameters = {floatType, boolType}},
    };
    for (const brannoc::MethodDesc& desc : methods)
        brannoc::AddMethod(klass, desc);
}
}
}
