/*
 * Lays out an input module built on PointerInputModule. A timing value, two mouse positions, the
 * script strings for two axes and two buttons and the action rate are instance fields, so they
 * carry over from one call to the next. The event senders for the selected object report a bool,
 * the mouse methods return nothing, and the raw move vector and the time test for moves are
 * private helpers.
 */
#pragma once

// KorvaEngine.EventSystems.StandaloneInputModule: mouse, keyboard and controller input: update-selected, navigation
// moves with key repeat, submit and cancel to the selection, and full pointer events for the three mouse buttons.
#include <cstdint>

#include "KorvaEngine.UI/PointerInputModule.h"

namespace KorvaEngine
{
namespace EventSystems
{
struct StandaloneInputModule : PointerInputModule
{
    enum class InputMode : int32_t
    {
        Mouse = 0,
        Buttons = 1
    };

    float m_NextAction;
    Vector2 m_LastMousePosition;
    Vector2 m_MousePosition;
    BrannocString* m_HorizontalAxis;
    BrannocString* m_VerticalAxis;
    BrannocString* m_SubmitButton;
    BrannocString* m_CancelButton;
    float m_InputActionsPerSecond;
    bool m_AllowActivationOnMobileDevice;

    static BrannocClass* s_Class;
    static BrannocClass* s_InputModeClass;
    static constexpr const char* kInputModeObsoleteNote =
        "Mode is no longer needed on input module as it handles both mouse and keyboard simultaneously.";

    void Construct();
    // Constant: it gives Mouse whichever device is in use, so callers cannot use it to tell the
    // devices apart.
    InputMode inputMode() const { return InputMode::Mouse; }

    void UpdateModuleOwn();
    bool IsModuleSupportedOwn();
    bool ShouldActivateModuleOwn();
    void ActivateModuleOwn();
    void DeactivateModuleOwn();
    void ProcessOwn();

    bool SendUpdateEventToSelectedObject();
    bool SendMoveEventToSelectedObject();
    bool SendSubmitEventToSelectedObject();
    void ProcessMouseEvent();
    void ProcessMousePress(MouseButtonEventData* data);

private:
    Vector2 GetRawMoveVector();
    bool AllowMoveEventProcessing(float time);
};
}
}
