/*
 * Declares the data that travels with a pointer's events: what it is over, what it pressed, what
 * it drags and how it moved. Input code writes the fields directly, except that the press target
 * should change through set_pointerPress to keep lastPress right.
 */
#pragma once

// KorvaEngine.EventSystems.PointerEventData: one pointer's payload (a touch or a mouse button), kept by the input
// module from frame to frame.
#include "KorvaEngine.UI/BaseEventData.h"
#include "KorvaEngine.UI/RaycastResult.h"
#include "KorvaEngine/Camera.h"
#include "KorvaEngine/MathTypes.h"

namespace KorvaEngine
{
namespace EventSystems
{
struct PointerEventData : BaseEventData
{
    enum class InputButton : int32_t
    {
        Left = 0,
        Right = 1,
        Middle = 2
    };
    // Pressed and released can both happen within one frame, hence the combined third value.
    enum class FramePressState : int32_t
    {
        Pressed = 0,
        Released = 1,
        PressedAndReleased = 2,
        NotChanged = 3
    };

    GameObject* m_PointerPress;
    GameObject* pointerEnter;
    GameObject* lastPress;
    GameObject* rawPointerPress;
    GameObject* pointerDrag;
    RaycastResult pointerCurrentRaycast;
    RaycastResult pointerPressRaycast;
    bool eligibleForClick;
    int32_t pointerId;
    Vector2 position;
    Vector2 delta;
    Vector2 pressPosition;
    Vector3 worldPosition;
    Vector3 worldNormal;
    float clickTime;
    int32_t clickCount;
    Vector2 scrollDelta;
    bool useDragThreshold;
    bool dragging;
    // Holds an InputButton value as its underlying integer.
    int32_t button;

    static BrannocClass* s_Class;
    static BrannocClass* s_InputButtonClass;
    static BrannocClass* s_FramePressStateClass;
    // The constructor with the defaults.
    static PointerEventData* New(EventSystem* eventSystem);
    void Construct(EventSystem* eventSystem);

    Ref<GameObject> pointerPress() const { return Ref<GameObject>(m_PointerPress); }
    // A different object moves the old one into lastPress.
    void set_pointerPress(GameObject* value);
    // Tests the squared length, so no square root is needed. A delta of (3, 4) gives 25 and counts
    // as moving; (0, 0) does not.
    bool IsPointerMoving() const { return delta.x * delta.x + delta.y * delta.y > 0.0f; }
    bool IsScrolling() const { return scrollDelta.x * scrollDelta.x + scrollDelta.y * scrollDelta.y > 0.0f; }
    Ref<Camera> enterEventCamera() const;
    Ref<Camera> pressEventCamera() const;
    BrannocString* ToString() const;
};
}
}
