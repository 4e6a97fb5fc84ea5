#pragma once

// KorvaEngine.UI.Scrollbar: a selectable holding a position value and a handle size, both 0..1, optionally in steps.
// It drives its handle's anchors inside the handle's parent, follows drags, pages by the handle size once a frame
// while held beside the handle, and steps on navigation moves along its axis.
#include <cstdint>

#include "KorvaEngine.UI/CanvasUpdate.h"
#include "KorvaEngine.UI/AxisControl.h"
#include "KorvaEngine/Events.h"

namespace KorvaEngine
{
struct Coroutine;

namespace UI
{
struct Scrollbar : AxisSelectable<Scrollbar>
{
    RectTransform* m_HandleRect;
    int32_t m_Direction;
    float m_Value;
    float m_Size;
    int32_t m_NumberOfSteps;
    Events::KorvaEvent* m_OnValueChanged; // ScrollEvent
    RectTransform* m_ContainerRect;
    Vector2 m_Offset;
    DrivenRectTransformTracker m_Tracker;
    Coroutine* m_PointerDownRepeat;
    bool isPointerDownAndNotDragging;

    static BrannocClass* s_Class;
    static BrannocClass* s_DirectionClass;
    static BrannocClass* s_ScrollEventClass;
    static constexpr const char* kMenuPath = "UI/Scrollbar";
    static constexpr int32_t kMenuOrder = 32;

    // The virtual methods after those of Selectable, in order.
    enum Slot
    {
        kRebuild,
        kOnBeginDrag,
        kOnDrag,
        kOnInitializePotentialDrag,
        kSlotCount
    };
    static BrannocMethod* s_Slots[kSlotCount];

    void Construct();

    Ref<RectTransform> handleRect() const { return Ref<RectTransform>(m_HandleRect); }
    void set_handleRect(RectTransform* value);
    Direction direction() const { return Direction(m_Direction); }
    void set_direction(Direction value);
    float value() const;
    void set_value(float value) { Set(value, true); }
    float size() const { return m_Size; }
    void set_size(float value);
    int32_t numberOfSteps() const { return m_NumberOfSteps; }
    void set_numberOfSteps(int32_t value);
    Events::KorvaEvent* onValueChanged() const { return m_OnValueChanged; }
    float stepSize() const { return m_NumberOfSteps > 1 ? 1.0f / float(m_NumberOfSteps - 1) : 0.1f; }
    void SetDirection(Direction direction, bool includeRectLayouts);

    void Rebuild(CanvasUpdate) {}
    void Set(float input, bool sendCallback);
    void OnBeginDrag(EventSystems::PointerEventData* eventData);
    void OnDrag(EventSystems::PointerEventData* eventData);
    void OnInitializePotentialDrag(EventSystems::PointerEventData* eventData);
    void OnPointerDown(EventSystems::PointerEventData* eventData);
    void OnPointerUp(EventSystems::PointerEventData* eventData);


    void UpdateCachedReferences();
    void UpdateVisuals();
    void UpdateDrag(EventSystems::PointerEventData* eventData);
    // One page toward the pointer when it is held beside the handle.
    void PageTowards(EventSystems::PointerEventData* eventData);
};

void RegisterScrollbar(BrannocImage* image);
}
}
