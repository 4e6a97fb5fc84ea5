/*
 * Declares the scrolling component's state and the steps that act on it. The fields hold settings,
 * the start of a drag, the latest measured bounds and a snapshot of what was last reported. Input
 * and inertia move the content through a virtual method, while normalized positions, including
 * those from scrollbars, set it directly. Either way LateUpdate finds the change by comparing with
 * the snapshot, so no mover has to raise the event itself.
 */
#pragma once

// KorvaEngine.UI.ScrollRect: moves a content rectangle behind its own (view) rectangle by drags and the wheel;
// each frame the content springs back (elastic), stops at the edges (clamped) or is left (unrestricted), keeps
// moving with decaying inertia after a drag, drives up to two scrollbars and follows them.
#include <cstdint>

#include "KorvaEngine.UI/CanvasUpdate.h"
#include "KorvaEngine.UI/UIBehaviour.h"
#include "KorvaEngine/Events.h"
#include "KorvaEngine/Geometry.h"
#include "KorvaEngine/RectTransform.h"

namespace KorvaEngine
{
namespace EventSystems
{
struct PointerEventData;
}

namespace UI
{
struct Scrollbar;

// Every instance field here has a row with its offset in RegisterScrollRect; a new field needs one
// too if the runtime is to know it.
struct ScrollRect : EventSystems::UIBehaviour
{
    enum class MovementType : int32_t
    {
        // CalculateOffset returns zero in this mode, so no edge holds the content.
        Unrestricted = 0,
        Elastic = 1,
        Clamped = 2
    };

    // Without it IsActiveScrollRect is false and LateUpdate returns at once.
    RectTransform* m_Content;
    bool m_Horizontal;
    bool m_Vertical;
    // Holds a MovementType as a plain integer; read it through movementType().
    int32_t m_MovementType;
    // Smoothing time passed to SmoothDamp for the spring back to the edge.
    float m_Elasticity;
    bool m_Inertia;
    // Share of the speed left after one second of inertia.
    float m_DecelerationRate;
    float m_ScrollSensitivity;
    Scrollbar* m_HorizontalScrollbar;
    Scrollbar* m_VerticalScrollbar;
    Events::KorvaEvent* m_OnValueChanged; // ScrollRectEvent
    Vector2 m_PointerStartLocalCursor;
    Vector2 m_ContentStartPosition;
    RectTransform* m_ViewRect;
    // Both bounds are in the view's local space and valid as of the last UpdateBounds; content
    // smaller than the view is widened to its size.
    Bounds m_ContentBounds;
    Bounds m_ViewBounds;
    // Units per second for each axis, measured during a drag and used up by inertia or the spring
    // afterwards.
    Vector2 m_Velocity;
    bool m_Dragging;
    Vector2 m_PrevPosition;
    Bounds m_PrevContentBounds;
    Bounds m_PrevViewBounds;
    // Set by Rebuild after layout and cleared by OnDisable.
    bool m_HasRebuiltLayout;
    BrannocArray* m_Corners; // Vector3[4]

    static BrannocClass* s_Class;
    static BrannocClass* s_MovementTypeClass;
    static BrannocClass* s_ScrollRectEventClass;
    static BrannocMethod* s_SetHorizontalNormalizedPosition;
    static BrannocMethod* s_SetVerticalNormalizedPosition;
    static constexpr const char* kMenuPath = "UI/Scroll Rect";
    static constexpr int32_t kMenuOrder = 33;

    // The virtual methods after those of UIBehaviour, in order.
    enum Slot
    {
        kRebuild,
        kStopMovement,
        kOnScroll,
        kOnInitializePotentialDrag,
        kOnBeginDrag,
        kOnEndDrag,
        kOnDrag,
        kSetContentAnchoredPosition,
        kLateUpdate,
        kSlotCount
    };
    static BrannocMethod* s_Slots[kSlotCount];

    void Construct();

    Ref<RectTransform> content() const { return Ref<RectTransform>(m_Content); }
    Ref<RectTransform> viewRect();
    MovementType movementType() const { return MovementType(m_MovementType); }
    Ref<Scrollbar> horizontalScrollbar() const;
    void set_horizontalScrollbar(Scrollbar* value);
    Ref<Scrollbar> verticalScrollbar() const;
    void set_verticalScrollbar(Scrollbar* value);
    Vector2 normalizedPosition() { return Vector2(horizontalNormalizedPosition(), verticalNormalizedPosition()); }
    void set_normalizedPosition(const Vector2& value);
    float horizontalNormalizedPosition() { return NormalizedPosition(0); }
    void set_horizontalNormalizedPosition(float value) { SetNormalizedPosition(value, 0); }
    float verticalNormalizedPosition() { return NormalizedPosition(1); }
    void set_verticalNormalizedPosition(float value) { SetNormalizedPosition(value, 1); }

    bool IsActiveScrollRect();
    void Rebuild(CanvasUpdate executing);
    Vector2 velocityValue() const { return m_Velocity; }
    void StopMovement() { m_Velocity = Vector2::zero(); }
    void OnScroll(EventSystems::PointerEventData* data);
    void OnInitializePotentialDrag(EventSystems::PointerEventData* eventData);
    void OnBeginDrag(EventSystems::PointerEventData* eventData);
    void OnEndDrag(EventSystems::PointerEventData* eventData);
    void OnDrag(EventSystems::PointerEventData* eventData);
    void SetContentAnchoredPositionBase(Vector2 position);
    void LateUpdate();
    void OnEnable();
    void OnDisable();

    // Through the virtual slot.
    void SetContentAnchoredPosition(const Vector2& position);
    void EnsureLayoutHasRebuilt();
    void UpdateBounds();
    Bounds GetBounds();
    Vector2 CalculateOffset(const Vector2& delta);
    static float RubberDelta(float overStretching, float viewSize);
    float NormalizedPosition(int32_t axis);
    void SetNormalizedPosition(float value, int32_t axis);
    void UpdateScrollbars(const Vector2& offset);
    void UpdatePrevData();

private:
    BrannocDelegate* Listener(int32_t axis);
    void Bind(Scrollbar* scrollbar, int32_t axis, bool add);
};

void RegisterScrollRect(BrannocImage* image);
}
}
