/*
 * Scrolls a content rectangle inside a view rectangle and exposes that behaviour to the runtime as
 * a registered class. Input handlers turn wheel and pointer movement into a wanted anchored
 * position, correct it with CalculateOffset and apply it through a virtual slot. LateUpdate then
 * adds spring or inertia, compares the result with the previous snapshot, and on a change updates
 * the scrollbars and raises the event. Bounds are cached in the view's local space, so
 * UpdateBounds has to run before they are read. RegisterScrollRect must run before an instance is
 * constructed, because it fills the static class and method pointers.
 */
#include "KorvaEngine.UI/ScrollRect.h"

#include <cmath>
#include <limits>
#include <utility>

#include "KorvaEngine.UI/AxisControl.h"
#include "KorvaEngine.UI/CanvasUpdateRegistry.h"
#include "KorvaEngine.UI/EventInterfaces.h"
#include "KorvaEngine.UI/LayoutComponentThunks.h"
#include "KorvaEngine.UI/PointerEventData.h"
#include "KorvaEngine.UI/Scrollbar.h"
#include "KorvaEngine.UI/UIRegistration.h"
#include "KorvaEngine/Attributes.h"
#include "KorvaEngine/Canvas.h"
#include "KorvaEngine/Mathf.h"
#include "KorvaEngine/ScriptList.h"
#include "KorvaEngine/Time.h"

namespace KorvaEngine
{
namespace UI
{
using EventSystems::PointerEventData;

BrannocClass* ScrollRect::s_Class = nullptr;
BrannocClass* ScrollRect::s_MovementTypeClass = nullptr;
BrannocClass* ScrollRect::s_ScrollRectEventClass = nullptr;
// Both methods are filled in by RegisterScrollRect and serve as the delegate targets that Listener
// hands to the scrollbars.
BrannocMethod* ScrollRect::s_SetHorizontalNormalizedPosition = nullptr;
BrannocMethod* ScrollRect::s_SetVerticalNormalizedPosition = nullptr;
BrannocMethod* ScrollRect::s_Slots[ScrollRect::kSlotCount] = {};

namespace
{
bool IsLeftButton(PointerEventData* eventData)
{
    return eventData->button == int32_t(PointerEventData::InputButton::Left);
}

// Stands in for the content's bounds when there is no content; its zero size makes
// UpdateScrollbars show a full-length handle instead of dividing by zero.
Bounds ZeroBounds()
{
    return Bounds(Vector3(0, 0, 0), Vector3(0, 0, 0));
}
}

// Sets the defaults. It needs s_ScrollRectEventClass to be set already, since the event object is
// created from it.
void ScrollRect::Construct()
{
    m_Content = nullptr;
    m_Horizontal = true;
    m_Vertical = true;
    m_MovementType = int32_t(MovementType::Elastic);
    m_Elasticity = 0.1f;
    m_Inertia = true;
    m_DecelerationRate = 0.135f;
    m_ScrollSensitivity = 1.0f;
    m_HorizontalScrollbar = nullptr;
    m_VerticalScrollbar = nullptr;
    m_OnValueChanged = Events::KorvaEvent::New(s_ScrollRectEventClass);
    m_PointerStartLocalCursor = Vector2::zero();
    m_ContentStartPosition = Vector2::zero();
    // Left null on purpose: viewRect() looks it up on first use.
    m_ViewRect = nullptr;
    m_ContentBounds = m_ViewBounds = m_PrevContentBounds = m_PrevViewBounds = ZeroBounds();
    m_Velocity = Vector2::zero();
    m_Dragging = false;
    m_PrevPosition = Vector2::zero();
    m_HasRebuiltLayout = false;
    // Allocated once and refilled by each GetBounds call, so measuring the content every frame
    // needs no new array. Four elements, one per rectangle corner.
    m_Corners = brannoc_array_new(brannoc_domain_get(), Vector3::s_Class, 4);
}

// The view is this object's own RectTransform, fetched on the first call and cached in m_ViewRect
// from then on.
Ref<RectTransform> ScrollRect::viewRect()
{
    if (m_ViewRect == nullptr)
        m_ViewRect = As<RectTransform>(transform().Get()).Get();
    return Ref<RectTransform>(m_ViewRect);
}

Ref<Scrollbar> ScrollRect::horizontalScrollbar() const
{
    return Ref<Scrollbar>(m_HorizontalScrollbar);
}

Ref<Scrollbar> ScrollRect::verticalScrollbar() const
{
    return Ref<Scrollbar>(m_VerticalScrollbar);
}

// Builds a new delegate taking one float, bound to this object. Axis 0 picks the horizontal
// setter, any other value the vertical one.
BrannocDelegate* ScrollRect::Listener(int32_t axis)
{
    return brannoc::NewDelegate(Events::KorvaActionClass({brannoc::Core().Single}),
                                axis == 0 ? s_SetHorizontalNormalizedPosition : s_SetVerticalNormalizedPosition, this);
}

// Adds or removes this object's listener on a scrollbar; a missing scrollbar or one without an
// event is skipped. Removal passes a newly built delegate, so it depends on listeners being
// matched by target and method, not by object identity.
void ScrollRect::Bind(Scrollbar* scrollbar, int32_t axis, bool add)
{
    Ref<Scrollbar> bound(scrollbar);
    if (!bound || bound->m_OnValueChanged == nullptr)
        return;
    if (add)
        bound->m_OnValueChanged->AddListener(Listener(axis));
    else
        bound->m_OnValueChanged->RemoveListener(Listener(axis));
}

void ScrollRect::set_horizontalScrollbar(Scrollbar* value)
{
    // The old scrollbar is released before the field is overwritten; afterwards it could no longer
    // be reached and would keep moving this content.
    Bind(m_HorizontalScrollbar, 0, false);
    m_HorizontalScrollbar = value;
    Bind(m_HorizontalScrollbar, 0, true);
}

void ScrollRect::set_verticalScrollbar(Scrollbar* value)
{
    Bind(m_VerticalScrollbar, 1, false);
    m_VerticalScrollbar = value;
    Bind(m_VerticalScrollbar, 1, true);
}

// Applies the axes one after the other; each call measures the bounds again, so the second works
// from the position the first one left.
void ScrollRect::set_normalizedPosition(const Vector2& value)
{
    SetNormalizedPosition(value.x, 0);
    SetNormalizedPosition(value.y, 1);
}

// Also demands a content rectangle. RegisterScrollRect installs this as the IsActive override,
// which is why the wheel and drag handlers can use content() without a check of their own once
// IsActive() has passed.
bool ScrollRect::IsActiveScrollRect()
{
    return IsActiveBase() && Ref<RectTransform>(m_Content);
}

// Acts on the PostLayout stage alone, when layout sizes are settled. Taking the snapshot here
// keeps the next LateUpdate from reporting the layout result itself as a scroll.
void ScrollRect::Rebuild(CanvasUpdate executing)
{
    if (executing != CanvasUpdate::PostLayout)
        return;
    UpdateBounds();
    UpdateScrollbars(Vector2::zero());
    UpdatePrevData();
    m_HasRebuiltLayout = true;
}

void ScrollRect::OnEnable()
{
    Bind(m_HorizontalScrollbar, 0, true);
    Bind(m_VerticalScrollbar, 1, true);
    CanvasUpdateRegistry::RegisterCanvasElementForLayoutRebuild(this);
}

// Undoes OnEnable. Clearing the flag makes the first measurement after enabling again wait for, or
// force, a fresh layout.
void ScrollRect::OnDisable()
{
    CanvasUpdateRegistry::UnRegisterCanvasElementForRebuild(this);
    Bind(m_HorizontalScrollbar, 0, false);
    Bind(m_VerticalScrollbar, 1, false);
    m_HasRebuiltLayout = false;
}

// Forces a canvas update when no layout pass has reached Rebuild since enabling, because sizes
// read before that may be stale. During a running layout pass it does nothing, which avoids
// starting an update from inside one.
void ScrollRect::EnsureLayoutHasRebuilt()
{
    if (!m_HasRebuiltLayout && !CanvasUpdateRegistry::IsRebuildingLayout())
        Canvas::ForceUpdateCanvases();
}

// Calls through the slot, so a derived class that overrides the method sees each wheel, drag and
// inertia move. The slot's own thunk ends in SetContentAnchoredPositionBase.
void ScrollRect::SetContentAnchoredPosition(const Vector2& position)
{
    // The runtime call takes untyped pointers to the argument values, hence the cast; the thunk
    // reads the vector back from args[0].
    void* args[] = {const_cast<Vector2*>(&position)};
    brannoc::CallMethod(s_Slots[kSetContentAnchoredPosition], this, args);
}

// Default body of the virtual slot. An axis with scrolling switched off keeps its present
// coordinate, whatever the caller asked for.
void ScrollRect::SetContentAnchoredPositionBase(Vector2 position)
{
    Ref<RectTransform> contentRect = content();
    const Vector2 current = contentRect->anchoredPosition();
    if (!m_Horizontal)
        position.x = current.x;
    if (!m_Vertical)
        position.y = current.y;
    // Bounds follow the content's position, so they are measured again right after a write; an
    // unchanged position costs neither.
    if (position != current)
    {
        contentRect->set_anchoredPosition(position);
        UpdateBounds();
    }
}

// Turns a wheel step into a content move scaled by m_ScrollSensitivity. Only Clamped mode is
// corrected here; in Elastic mode the content may pass the edge and LateUpdate springs it back.
void ScrollRect::OnScroll(PointerEventData* data)
{
    if (!IsActive())
        return;
    EnsureLayoutHasRebuilt();
    UpdateBounds();
    Vector2 delta = data->scrollDelta;
    // Wheel down moves the content up.
    delta.y *= -1.0f;
    // With a single scrolling axis, the stronger of the two wheel components drives it. For a
    // vertical-only view a delta of (3, 1) becomes (0, 3), so sideways wheel movement still
    // scrolls.
    if (m_Vertical && !m_Horizontal)
    {
        if (std::fabs(delta.x) > std::fabs(delta.y))
            delta.y = delta.x;
        delta.x = 0.0f;
    }
    if (m_Horizontal && !m_Vertical)
    {
        if (std::fabs(delta.y) > std::fabs(delta.x))
            delta.x = delta.y;
        delta.y = 0.0f;
    }
    const Vector2 current = content()->anchoredPosition();
    Vector2 position(current.x + delta.x * m_ScrollSensitivity, current.y + delta.y * m_ScrollSensitivity);
    if (movementType() == MovementType::Clamped)
    {
        // CalculateOffset expects a movement relative to the cached bounds, not a target position,
        // so the current position is subtracted first.
        const Vector2 offset = CalculateOffset(Vector2(position.x - current.x, position.y - current.y));
        position = Vector2(position.x + offset.x, position.y + offset.y);
    }
    SetContentAnchoredPosition(position);
    UpdateBounds();
}

// Stops coasting content as soon as a drag becomes possible, for any button and without waiting
// for the drag to begin.
void ScrollRect::OnInitializePotentialDrag(PointerEventData*)
{
    m_Velocity = Vector2::zero();
}

// Records where the pointer and the content were at the start; OnDrag computes each position from
// this pair.
void ScrollRect::OnBeginDrag(PointerEventData* eventData)
{
    if (!IsLeftButton(eventData) || !IsActive())
        return;
    UpdateBounds();
    // Preset to zero because the conversion's result is not checked here.
    m_PointerStartLocalCursor = Vector2::zero();
    RectTransformUtility::ScreenPointToLocalPointInRectangle(viewRect().Get(), eventData->position,
                                                             eventData->pressEventCamera().Get(),
                                                             m_PointerStartLocalCursor);
    m_ContentStartPosition = content()->anchoredPosition();
    // While this is set, LateUpdate applies no spring or inertia and measures the drag's velocity
    // instead.
    m_Dragging = true;
}

// Has no IsActive check, so the flag is cleared even if the component or its content went away
// during the drag. The velocity stays and becomes the inertia.
void ScrollRect::OnEndDrag(PointerEventData* eventData)
{
    if (IsLeftButton(eventData))
        m_Dragging = false;
}

// Places the content at its start position plus the pointer's total travel, so rounding does not
// build up from event to event. With the content starting at 0 and the pointer going from 10 to
// 60, the wanted position is 50.
void ScrollRect::OnDrag(PointerEventData* eventData)
{
    if (!IsLeftButton(eventData) || !IsActive())
        return;
    Vector2 local;
    if (!RectTransformUtility::ScreenPointToLocalPointInRectangle(viewRect().Get(), eventData->position,
                                                                  eventData->pressEventCamera().Get(), local))
        return;
    UpdateBounds();
    const Vector2 current = content()->anchoredPosition();
    Vector2 position(m_ContentStartPosition.x + local.x - m_PointerStartLocalCursor.x,
                     m_ContentStartPosition.y + local.y - m_PointerStartLocalCursor.y);
    const Vector2 offset = CalculateOffset(Vector2(position.x - current.x, position.y - current.y));
    // Adding the offset puts the content exactly at the edge; this is the final position when
    // Clamped, and Unrestricted gets a zero offset.
    position = Vector2(position.x + offset.x, position.y + offset.y);
    // Elastic gives back part of the overshoot. In a view 100 wide, content pulled 100 past the
    // left edge has offset -100; it is set to the edge and then moved out again by about 35.5.
    if (movementType() == MovementType::Elastic)
    {
        const Vector3 viewSize = m_ViewBounds.size();
        if (offset.x != 0.0f)
            position.x -= RubberDelta(offset.x, viewSize.x);
        if (offset.y != 0.0f)
            position.y -= RubberDelta(offset.y, viewSize.y);
    }
    SetContentAnchoredPosition(position);
}

// Per-frame step: settle or coast when not dragging, measure velocity when dragging, then report
// whatever changed since the last snapshot, including moves made by the input handlers or from
// outside.
void ScrollRect::LateUpdate()
{
    Ref<RectTransform> contentRect = content();
    if (!contentRect)
        return;
    EnsureLayoutHasRebuilt();
    UpdateBounds();
    // Unscaled time keeps scrolling alive when the game's time scale is zero.
    const float deltaTime = Time::unscaledDeltaTime();
    Vector2 offset = CalculateOffset(Vector2::zero());
    if (!m_Dragging && (offset != Vector2::zero() || m_Velocity != Vector2::zero()))
    {
        const Vector2 current = contentRect->anchoredPosition();
        Vector2 position = current;
        for (int32_t axis = 0; axis < 2; ++axis)
        {
            float speed = m_Velocity[axis];
            // Past an edge, the spring takes precedence over inertia on that axis. Its target is
            // the current coordinate plus the offset, which is the edge itself, and m_Elasticity
            // is the smoothing time.
            if (movementType() == MovementType::Elastic && offset[axis] != 0.0f)
            {
                position.set_Item(axis, Mathf::SmoothDamp(current[axis], current[axis] + offset[axis], speed,
                                                          m_Elasticity, std::numeric_limits<float>::infinity(),
                                                          deltaTime));
            }
            else if (m_Inertia)
            {
                // Raising the rate to the elapsed time makes the decay independent of frame rate:
                // at 0.135, a speed of 1000 falls to 135 after one second, however many frames
                // that took.
                speed *= std::pow(m_DecelerationRate, deltaTime);
                // Exponential decay would never quite end, so speeds under one unit per second are
                // cut to zero and the content comes to rest.
                if (std::fabs(speed) < 1.0f)
                    speed = 0.0f;
                position.set_Item(axis, position[axis] + speed * deltaTime);
            }
            else
                speed = 0.0f;
            m_Velocity.set_Item(axis, speed);
        }
        if (m_Velocity != Vector2::zero())
        {
            if (movementType() == MovementType::Clamped)
            {
                // The inertia step may have crossed an edge, so it is corrected before being
                // applied. This also replaces the offset that UpdateScrollbars receives below.
                offset = CalculateOffset(Vector2(position.x - current.x, position.y - current.y));
                position = Vector2(position.x + offset.x, position.y + offset.y);
            }
            SetContentAnchoredPosition(position);
        }
    }
    // A frame without elapsed time measures no velocity (it would be infinite).
    if (m_Dragging && m_Inertia && deltaTime > 0.0f)
    {
        const Vector2 current = contentRect->anchoredPosition();
        const Vector2 measured((current.x - m_PrevPosition.x) / deltaTime, (current.y - m_PrevPosition.y) / deltaTime);
        // Smooths the measured speed so one jerky frame does not decide the throw. A frame of 0.02
        // s blends in 20 percent of the new value; frames of 0.1 s or longer replace the old one.
        const float t = Mathf::Clamp01(deltaTime * 10.0f);
        m_Velocity = Vector2(Mathf::Lerp(m_Velocity.x, measured.x, t), Mathf::Lerp(m_Velocity.y, measured.y, t));
    }
    // Bounds are compared as well as position, so resizing the view or the content also updates
    // the scrollbars and raises the event.
    if (m_ViewBounds != m_PrevViewBounds || m_ContentBounds != m_PrevContentBounds ||
        contentRect->anchoredPosition() != m_PrevPosition)
    {
        UpdateScrollbars(offset);
        if (m_OnValueChanged != nullptr)
            m_OnValueChanged->Invoke({brannoc::Box(Vector2::s_Class, normalizedPosition())});
        // Taken after the listeners have run, so a position they set themselves is already in the
        // snapshot and does not raise the event again next frame.
        UpdatePrevData();
    }
}

// Stores the state LateUpdate compares against and from which it measures drag velocity.
void ScrollRect::UpdatePrevData()
{
    Ref<RectTransform> contentRect = content();
    m_PrevPosition = contentRect ? contentRect->anchoredPosition() : Vector2::zero();
    m_PrevViewBounds = m_ViewBounds;
    m_PrevContentBounds = m_ContentBounds;
}

// Sets each handle's size to the visible share of the content and its value to the normalized
// position. Overshoot shrinks the handle: for a view of 100 on content of 400 the size is 0.25,
// and with an offset of 20 it is 0.2.
void ScrollRect::UpdateScrollbars(const Vector2& offset)
{
    const Vector3 contentSize = m_ContentBounds.size();
    const Vector3 viewSize = m_ViewBounds.size();
    if (Ref<Scrollbar> bar = horizontalScrollbar())
    {
        bar->set_size(contentSize.x > 0.0f ? Mathf::Clamp01((viewSize.x - std::fabs(offset.x)) / contentSize.x)
                                           : 1.0f);
        bar->set_value(horizontalNormalizedPosition());
    }
    if (Ref<Scrollbar> bar = verticalScrollbar())
    {
        bar->set_size(contentSize.y > 0.0f ? Mathf::Clamp01((viewSize.y - std::fabs(offset.y)) / contentSize.y)
                                           : 1.0f);
        bar->set_value(verticalNormalizedPosition());
    }
}

// Gives the scrolled share of the hidden length, 0 with the minimum edges aligned and 1 with the
// maximum edges aligned. With a view of 0 to 100 and content from -75 to 325 the result is 75 /
// 300 = 0.25. It is not clamped, so overshoot gives values below 0 or above 1.
float ScrollRect::NormalizedPosition(int32_t axis)
{
    UpdateBounds();
    const float contentMin = m_ContentBounds.min()[axis];
    const float viewMin = m_ViewBounds.min()[axis];
    const float contentSize = m_ContentBounds.size()[axis];
    const float viewSize = m_ViewBounds.size()[axis];
    // Nothing is hidden here, so the division below would be by zero or a negative length; the
    // answer is one end or the other.
    if (contentSize <= viewSize)
        return viewMin > contentMin ? 1.0f : 0.0f;
    return (viewMin - contentMin) / (contentSize - viewSize);
}

// Inverse of NormalizedPosition, and the target of the scrollbar listeners. It writes the local
// position directly, so it neither passes through the virtual slot nor looks at m_Horizontal and
// m_Vertical; LateUpdate notices the move and raises the event.
void ScrollRect::SetNormalizedPosition(float value, int32_t axis)
{
    EnsureLayoutHasRebuilt();
    UpdateBounds();
    Ref<RectTransform> contentRect = content();
    if (!contentRect)
        return;
    const float hidden = m_ContentBounds.size()[axis] - m_ViewBounds.size()[axis];
    // Where the content's minimum edge has to lie. With the view starting at 0 and 300 units
    // hidden, a value of 0.25 gives -75.
    const float contentBoundsMin = m_ViewBounds.min()[axis] - value * hidden;
    Vector3 local = contentRect->localPosition();
    // The content's pivot need not be at its edge, so the position is shifted by the distance the
    // edge must travel, not set to the edge.
    const float newLocal = local[axis] + contentBoundsMin - m_ContentBounds.min()[axis];
    // The threshold keeps the scrollbar feedback loop from oscillating.
    if (std::fabs(local[axis] - newLocal) > 0.01f)
    {
        local.set_Item(axis, newLocal);
        contentRect->set_localPosition(local);
        // An explicitly set position ends the coasting on that axis; otherwise inertia would carry
        // the content away from it.
        m_Velocity.set_Item(axis, 0.0f);
        UpdateBounds();
    }
}

// Maps an overshoot to a smaller one that grows ever more slowly and stays below the view size.
// For a view of 100, an overshoot of 100 gives (1 - 1 / 1.55) * 100, about 35.5. The sign is kept;
// OnDrag skips zero overshoot.
float ScrollRect::RubberDelta(float overStretching, float viewSize)
{
    const float sign = overStretching > 0.0f ? 1.0f : (overStretching < 0.0f ? -1.0f : 0.0f);
    return (1.0f - 1.0f / (std::fabs(overStretching) * 0.55f / viewSize + 1.0f)) * viewSize * sign;
}

// Measures view and content again in the view's local space. Callers rely on the padding below:
// after it the content is not smaller than the view on either axis, so CalculateOffset need not
// treat short content separately.
void ScrollRect::UpdateBounds()
{
    const Rect view = viewRect()->rect();
    const Vector2 viewCentre = view.center();
    m_ViewBounds = Bounds(Vector3(viewCentre.x, viewCentre.y, 0.0f), Vector3(view.width(), view.height(), 0.0f));
    m_ContentBounds = GetBounds();
    Ref<RectTransform> contentRect = content();
    if (!contentRect)
        return;
    // Content smaller than the view counts as filling it, anchored by its pivot.
    Vector3 contentSize = m_ContentBounds.size();
    Vector3 contentPos = m_ContentBounds.center();
    const Vector3 excess = m_ViewBounds.size() - contentSize;
    const Vector2 pivot = contentRect->pivot();
    if (excess.x > 0.0f)
    {
        // Shifts the centre so that the pivot's side stays put while the size grows. Content from
        // 0 to 60 with pivot 0 in a view of 100 has an excess of 40; its centre goes from 30 to
        // 50, and the bounds become 0 to 100.
        contentPos.x -= excess.x * (pivot.x - 0.5f);
        contentSize.x = m_ViewBounds.size().x;
    }
    if (excess.y > 0.0f)
    {
        contentPos.y -= excess.y * (pivot.y - 0.5f);
        contentSize.y = m_ViewBounds.size().y;
    }
    m_ContentBounds.set_size(contentSize);
    m_ContentBounds.set_center(contentPos);
}

// Converts the content's world corners to the view's local space and encloses them, so a content
// rectangle that is scaled or rotated relative to the view is still measured correctly.
Bounds ScrollRect::GetBounds()
{
    Ref<RectTransform> contentRect = content();
    if (!contentRect)
        return ZeroBounds();
    contentRect->GetWorldCorners(m_Corners);
    const Matrix4x4 toLocal = viewRect()->worldToLocalMatrix();
    const float big = 3.4028235e38f;
    // The extreme starting values make the first corner replace both limits.
    Vector3 vMin(big, big, big);
    Vector3 vMax(-big, -big, -big);
    for (int32_t i = 0; i < 4; ++i)
    {
        const Vector3 v = toLocal.MultiplyPoint3x4(ArrayValue<Vector3>(m_Corners, i));
        vMin = Vector3(std::min(v.x, vMin.x), std::min(v.y, vMin.y), std::min(v.z, vMin.z));
        vMax = Vector3(std::max(v.x, vMax.x), std::max(v.y, vMax.y), std::max(v.z, vMax.z));
    }
    // Starts as a point at the minimum and grows to take in the maximum.
    Bounds bounds(vMin, Vector3(0, 0, 0));
    bounds.Encapsulate(vMax);
    return bounds;
}

// Returns the correction that brings the content back to the edge after a move by delta; zero
// means no edge is exposed. The cached bounds are left unchanged, so a move can be tested before
// it is made.
Vector2 ScrollRect::CalculateOffset(const Vector2& delta)
{
    Vector2 offset = Vector2::zero();
    if (movementType() == MovementType::Unrestricted)
        return offset;
    Vector3 min = m_ContentBounds.min();
    Vector3 max = m_ContentBounds.max();
    const Vector3 viewMin = m_ViewBounds.min();
    const Vector3 viewMax = m_ViewBounds.max();
    if (m_Horizontal)
    {
        min.x += delta.x;
        max.x += delta.x;
        // Example: the view starts at 0 and the moved content at 30, leaving a gap of 30 on the
        // left, so the offset is -30.
        if (min.x > viewMin.x)
            offset.x = viewMin.x - min.x;
        else if (max.x < viewMax.x)
            offset.x = viewMax.x - max.x;
    }
    if (m_Vertical)
    {
        min.y += delta.y;
        max.y += delta.y;
        // The top edge is tested first, unlike the horizontal axis, which begins with the minimum
        // side. If the content top lands at 80 under a view top of 100, the offset is 20.
        if (max.y < viewMax.y)
            offset.y = viewMax.y - max.y;
        else if (min.y > viewMin.y)
            offset.y = viewMin.y - min.y;
    }
    return offset;
}

namespace
{
using SR = ScrollRect;
namespace T = LayoutThunks;

// The thunks below adapt runtime calls to the native methods: self is the instance, args[n] points
// to the nth argument's value, and methods without a result return null.
BrannocObject* ScrollRectCtorThunk(BrannocObject* self, void**)
{
    static_cast<SR*>(self)->Construct();
    return nullptr;
}

BrannocObject* ScrollRectIsActiveThunk(BrannocObject* self, void**)
{
    return brannoc::BoxBool(static_cast<SR*>(self)->IsActiveScrollRect());
}

BrannocObject* ScrollRectRebuildThunk(BrannocObject* self, void** args)
{
    static_cast<SR*>(self)->Rebuild(CanvasUpdate(*static_cast<int32_t*>(args[0])));
    return nullptr;
}

BrannocObject* ScrollRectSetPositionThunk(BrannocObject* self, void** args)
{
    static_cast<SR*>(self)->SetContentAnchoredPositionBase(*static_cast<Vector2*>(args[0]));
    return nullptr;
}

// A thunk receives only the instance and the arguments, so the axis is fixed as a template
// parameter, one instantiation per direction.
template<int32_t Axis>
BrannocObject* ScrollRectSetNormalizedThunk(BrannocObject* self, void** args)
{
    static_cast<SR*>(self)->SetNormalizedPosition(*static_cast<float*>(args[0]), Axis);
    return nullptr;
}

template<int32_t Axis>
BrannocObject* ScrollRectGetNormalizedThunk(BrannocObject* self, void**)
{
    return brannoc::BoxSingle(static_cast<SR*>(self)->NormalizedPosition(Axis));
}

BrannocObject* ScrollRectGetScrollbarThunk(BrannocObject* self, void**)
{
    return static_cast<SR*>(self)->horizontalScrollbar().Get();
}

BrannocObject* ScrollRectGetVerticalScrollbarThunk(BrannocObject* self, void**)
{
    return static_cast<SR*>(self)->verticalScrollbar().Get();
}
}

// Defines the runtime class, then its fields, overrides, virtual slots and plain methods. The enum
// and event classes come before the field table, which uses them as field types.
void RegisterScrollRect(BrannocImage* image)
{
    using EventSystems::EventHandlerKind;
    using EventSystems::UIBehaviour;
    const brannoc::CoreLibrary& core = brannoc::Core();
    BrannocClass* klass = brannoc::DefineClass(
        image, {.nameSpace = "KorvaEngine.UI",
                .name = "ScrollRect",
                .parent = UIBehaviour::s_Class,
                .interfaces = {UIHandler(EventHandlerKind::BeginDrag),
                               UIHandler(EventHandlerKind::InitializePotentialDrag),
                               UIHandler(EventHandlerKind::Drag), UIHandler(EventHandlerKind::EndDrag),
                               UIHandler(EventHandlerKind::Scroll), ICanvasElement::s_Class},
                .size = sizeof(SR)});
    SR::s_Class = klass;
    brannoc::AddAttribute(klass, AddComponentMenu::s_Class);
    brannoc::AddAttribute(klass, ExecuteInEditMode::s_Class);
    RequireComponent::AddTo(klass, RectTransform::s_Class);
    // Looked up by name and left out if the image does not have it, so registration does not
    // depend on this attribute.
    if (BrannocClass* selectionBase = brannoc_class_from_name(brannoc_class_get_image(Behaviour::s_Class),
                                                              "KorvaEngine", "SelectionBaseAttribute"))
        brannoc::AddAttribute(klass, selectionBase);
    // The numbers must match ScrollRect::MovementType, since m_MovementType is stored as a plain
    // integer and cast back.
    SR::s_MovementTypeClass =
        UIEnum(image, "ScrollRect/MovementType", {{"Unrestricted", 0}, {"Elastic", 1}, {"Clamped", 2}});
    SR::s_ScrollRectEventClass = brannoc::DefineClass(image, {.nameSpace = "KorvaEngine.UI",
                                                              .name = "ScrollRect/ScrollRectEvent",
                                                              .parent = Events::KorvaEventClass({Vector2::s_Class}),
                                                              .flags = brannoc::kClassSerializable});
    // Ties each runtime field to the offset of its native member, so a type here must agree with
    // the member's declaration. The last column is true for the settings up to m_OnValueChanged
    // and false for run-time state.
    const AxisControl::FieldRow fields[] = {
        {"m_Content", RectTransform::s_Class, brannoc::FieldOffset(&SR::m_Content), true},
        {"m_Horizontal", core.Boolean, brannoc::FieldOffset(&SR::m_Horizontal), true},
        {"m_Vertical", core.Boolean, brannoc::FieldOffset(&SR::m_Vertical), true},
        {"m_MovementType", SR::s_MovementTypeClass, brannoc::FieldOffset(&SR::m_MovementType), true},
        {"m_Elasticity", core.Single, brannoc::FieldOffset(&SR::m_Elasticity), true},
        {"m_Inertia", core.Boolean, brannoc::FieldOffset(&SR::m_Inertia), true},
        {"m_DecelerationRate", core.Single, brannoc::FieldOffset(&SR::m_DecelerationRate), true},
        {"m_ScrollSensitivity", core.Single, brannoc::FieldOffset(&SR::m_ScrollSensitivity), true},
        {"m_HorizontalScrollbar", Scrollbar::s_Class, brannoc::FieldOffset(&SR::m_HorizontalScrollbar), true},
        {"m_VerticalScrollbar", Scrollbar::s_Class, brannoc::FieldOffset(&SR::m_VerticalScrollbar), true},
        {"m_OnValueChanged", SR::s_ScrollRectEventClass, brannoc::FieldOffset(&SR::m_OnValueChanged), true},
        {"m_PointerStartLocalCursor", Vector2::s_Class, brannoc::FieldOffset(&SR::m_PointerStartLocalCursor), false},
        {"m_ContentStartPosition", Vector2::s_Class, brannoc::FieldOffset(&SR::m_ContentStartPosition), false},
        {"m_ViewRect", RectTransform::s_Class, brannoc::FieldOffset(&SR::m_ViewRect), false},
        {"m_ContentBounds", Bounds::s_Class, brannoc::FieldOffset(&SR::m_ContentBounds), false},
        {"m_ViewBounds", Bounds::s_Class, brannoc::FieldOffset(&SR::m_ViewBounds), false},
        {"m_Velocity", Vector2::s_Class, brannoc::FieldOffset(&SR::m_Velocity), false},
        {"m_Dragging", core.Boolean, brannoc::FieldOffset(&SR::m_Dragging), false},
        {"m_PrevPosition", Vector2::s_Class, brannoc::FieldOffset(&SR::m_PrevPosition), false},
        {"m_PrevContentBounds", Bounds::s_Class, brannoc::FieldOffset(&SR::m_PrevContentBounds), false},
        {"m_PrevViewBounds", Bounds::s_Class, brannoc::FieldOffset(&SR::m_PrevViewBounds), false},
        {"m_HasRebuiltLayout", core.Boolean, brannoc::FieldOffset(&SR::m_HasRebuiltLayout), false},
        {"m_Corners", brannoc_array_class_get(Vector3::s_Class, 1), brannoc::FieldOffset(&SR::m_Corners), false},
    };
    AxisControl::AddFields(klass, fields);
    brannoc::AddMethod(klass, {.name = ".ctor", .thunk = &ScrollRectCtorThunk});
    AxisControl::AddOverride(klass, UIBehaviour::s_Slots[UIBehaviour::kOnEnable],
                             &AxisControl::VoidThunk<SR, &SR::OnEnable>);
    AxisControl::AddOverride(klass, UIBehaviour::s_Slots[UIBehaviour::kOnDisable],
                             &AxisControl::VoidThunk<SR, &SR::OnDisable>);
    AxisControl::AddOverride(klass, UIBehaviour::s_Slots[UIBehaviour::kIsActive], &ScrollRectIsActiveThunk);

    BrannocType* vectorType = UITypeOf(Vector2::s_Class);
    BrannocType* floatType = UITypeOf(core.Single);
    BrannocType* pointerType = UITypeOf(PointerEventData::s_Class);
    // One virtual method; implemented names the interface method it fulfils, or is null if there
    // is none.
    struct SlotRow
    {
        const char* name;
        brannoc::MethodThunk thunk;
        std::vector<BrannocType*> parameters;
        BrannocMethod* implemented;
    };
    // Rows must stay in the order of ScrollRect::Slot: the loop below stores each method by its
    // row index, and SetContentAnchoredPosition later calls by that index.
    const SlotRow slots[SR::kSlotCount] = {
        {"Rebuild", &ScrollRectRebuildThunk, {UITypeOf(ICanvasElement::s_CanvasUpdateClass)},
         ICanvasElement::s_Rebuild},
        {"StopMovement", &AxisControl::VoidThunk<SR, &SR::StopMovement>, {}, nullptr},
        {"OnScroll", &AxisControl::EventThunk<SR, PointerEventData, &SR::OnScroll>, {pointerType},
         UIHandlerMethod(EventHandlerKind::Scroll)},
        {"OnInitializePotentialDrag", &AxisControl::EventThunk<SR, PointerEventData, &SR::OnInitializePotentialDrag>,
         {pointerType}, UIHandlerMethod(EventHandlerKind::InitializePotentialDrag)},
        {"OnBeginDrag", &AxisControl::EventThunk<SR, PointerEventData, &SR::OnBeginDrag>, {pointerType},
         UIHandlerMethod(EventHandlerKind::BeginDrag)},
        {"OnEndDrag", &AxisControl::EventThunk<SR, PointerEventData, &SR::OnEndDrag>, {pointerType},
         UIHandlerMethod(EventHandlerKind::EndDrag)},
        {"OnDrag", &AxisControl::EventThunk<SR, PointerEventData, &SR::OnDrag>, {pointerType},
         UIHandlerMethod(EventHandlerKind::Drag)},
        {"SetContentAnchoredPosition", &ScrollRectSetPositionThunk, {vectorType}, nullptr},
        {"LateUpdate", &AxisControl::VoidThunk<SR, &SR::LateUpdate>, {}, nullptr},
    };
    for (int slot = 0; slot < SR::kSlotCount; ++slot)
    {
        brannoc::MethodDesc desc{.name = slots[slot].name,
                                 .thunk = slots[slot].thunk,
                                 .parameters = slots[slot].parameters,
                                 .flags = brannoc::kMethodVirtual};
        if (slots[slot].implemented != nullptr)
            desc.overrides = {slots[slot].implemented};
        SR::s_Slots[slot] = brannoc::AddMethod(klass, desc);
    }
    AxisControl::AddCanvasElement<SR>(klass);

    // Kept in statics because Listener needs the method itself to build a delegate. The property
    // setters in the table below share the same thunks.
    SR::s_SetHorizontalNormalizedPosition =
        brannoc::AddMethod(klass, {.name = "SetHorizontalNormalizedPosition",
                                   .thunk = &ScrollRectSetNormalizedThunk<0>,
                                   .parameters = {floatType}});
    SR::s_SetVerticalNormalizedPosition = brannoc::AddMethod(klass, {.name = "SetVerticalNormalizedPosition",
                                                                     .thunk = &ScrollRectSetNormalizedThunk<1>,
                                                                     .parameters = {floatType}});
    BrannocType* scrollbarType = UITypeOf(Scrollbar::s_Class);
    const brannoc::MethodDesc methods[] = {
        {.name = "get_horizontalNormalizedPosition", .thunk = &ScrollRectGetNormalizedThunk<0>,
         .returnType = floatType},
        {.name = "set_horizontalNormalizedPosition", .thunk = &ScrollRectSetNormalizedThunk<0>,
         .parameters = {floatType}},
        {.name = "get_verticalNormalizedPosition", .thunk = &ScrollRectGetNormalizedThunk<1>, .returnType = floatType},
        {.name = "set_verticalNormalizedPosition", .thunk = &ScrollRectSetNormalizedThunk<1>,
         .parameters = {floatType}},
        {.name = "get_horizontalScrollbar", .thunk = &ScrollRectGetScrollbarThunk, .returnType = scrollbarType},
        {.name = "set_horizontalScrollbar", .thunk = &T::Set<SR, Scrollbar*, &SR::set_horizontalScrollbar>,
         .parameters = {scrollbarType}},
        {.name = "get_verticalScrollbar", .thunk = &ScrollRectGetVerticalScrollbarThunk, .returnType = scrollbarType},
        {.name = "set_verticalScrollbar", .thunk = &T::Set<SR, Scrollbar*, &SR::set_verticalScrollbar>,
         .parameters = {scrollbarType}},
        {.name = "get_velocity", .thunk = &T::ConstGet<SR, Vector2, &SR::velocityValue>, .returnType = vectorType},
    };
    for (const brannoc::MethodDesc& desc : methods)
        brannoc::AddMethod(klass, desc);
}
}
}
