#pragma once

// KorvaEngine.EventSystems.PointerInputModule: the input module base of pointers: one persistent payload per pointer
// id, the mouse's per-button state, the raycast that fills a pointer's hit, and the shared move and drag processing.
#include <cstdint>

#include "KorvaEngine.UI/BaseInputModule.h"
#include "KorvaEngine.UI/PointerEventData.h"
#include "KorvaEngine/Input.h"

namespace KorvaEngine
{
namespace EventSystems
{
struct PointerInputModule : BaseInputModule
{
    struct MouseButtonEventData : BrannocObject
    {
        int32_t buttonState; // PointerEventData.FramePressState
        PointerEventData* buttonData;

        static BrannocClass* s_Class;
        bool PressedThisFrame() const;
        bool ReleasedThisFrame() const;
    };

    struct ButtonState : BrannocObject
    {
        int32_t m_Button; // PointerEventData.InputButton
        MouseButtonEventData* m_EventData;

        static BrannocClass* s_Class;
        static ButtonState* New(int32_t button);
    };

    struct MouseState : BrannocObject
    {
        ScriptList* m_TrackedButtons; // List<ButtonState>

        static BrannocClass* s_Class;
        static MouseState* New();
        bool AnyPressesThisFrame() const;
        bool AnyReleasesThisFrame() const;
        ButtonState* GetButtonState(int32_t button);
        void SetButtonState(int32_t button, int32_t stateForMouseButton, PointerEventData* data);
    };

    static constexpr int32_t kMouseLeftId = -1;
    static constexpr int32_t kMouseRightId = -2;
    static constexpr int32_t kMouseMiddleId = -3;

    // List<PointerEventData>: the pointer-id map, in the order the ids were first seen (each payload's pointerId is
    // its key).
    ScriptList* m_PointerData;
    MouseState* m_MouseState;

    static BrannocClass* s_Class;
    enum Slot
    {
        kGetMousePointerEventData,
        kProcessMove,
        kProcessDrag,
        kSlotCount
    };
    static BrannocMethod* s_Slots[kSlotCount];

    void Construct();

    // Calls through the module's class.
    MouseState* GetMousePointerEventData();
    void ProcessMove(PointerEventData* pointerEvent);
    void ProcessDrag(PointerEventData* pointerEvent);

    // PointerInputModule's own versions.
    MouseState* GetMousePointerEventDataBase();
    void ProcessMoveBase(PointerEventData* pointerEvent);
    void ProcessDragBase(PointerEventData* pointerEvent);
    bool IsPointerOverGameObjectBase(int32_t pointerId);
    BrannocString* ToStringBase();

    // True when the payload was made now; false (data set) when it existed, or (data null) when not created.
    bool GetPointerData(int32_t id, PointerEventData** data, bool create);
    void RemovePointerData(PointerEventData* data);
    PointerEventData* GetLastPointerEventData(int32_t id);
    PointerEventData* GetTouchPointerEventData(const Touch& input, bool* pressed, bool* released);
    void CopyFromTo(PointerEventData* from, PointerEventData* to);
    void ClearSelection();
    void DeselectIfSelectionChanged(GameObject* currentOverGo, BaseEventData* pointerEvent);

    static int32_t StateForMouseButton(int32_t buttonId); // PointerEventData.FramePressState
    static bool ShouldStartDrag(const Vector2& pressPos, const Vector2& currentPos, float threshold,
                                bool useDragThreshold);

    // Press and release of one payload, shared by the concrete modules; touch selects the touch variant's enter
    // before the press and exit after the release.
    void ProcessPress(PointerEventData* pointerEvent, bool pressed, bool released, bool touch);

    static constexpr float kDoubleClickTime = 0.3f;

private:
    // The payload's raycast through the event system; the first hit becomes its current raycast.
    void RaycastPointer(PointerEventData* pointerEvent);
};
}
}
