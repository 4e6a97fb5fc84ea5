#include "Runtime/Input/SimulateInputEvents.h"

#include <algorithm>

#include "PlatformDependent/iPhonePlayer/iPhoneInput.h"
#include "Runtime/Graphics/ScreenManager.h"
#include "Runtime/Input/GUIEventManager.h"
#include "Runtime/Input/InputManager.h"

namespace
{
const int kSimulatedButtonCount = 3;
// Largest finite float: a position nothing on screen is under.
const float kFarAway = 3.4028235e38f;
const float kMinMovementSqr = 1e-6f;

size_t gPreviousActiveCount = 0;
Vector2f gPreviousMousePosition(0.0f, 0.0f);
bool gLastButtonState[2] = { false, false };

void QueueEvent(const InputEvent& event)
{
    if (GUIEventManager* manager = GetGUIEventManagerPtr())
        manager->QueueEvent(event);
}

int LargestActiveTapCount()
{
    int taps = 1;
    const size_t count = GetTouchCount();
    for (size_t i = 0; i < count; ++i)
    {
        Touch touch;
        if (!GetTouch(i, touch))
            continue;
        if (touch.m_Phase == Touch::Ended || touch.m_Phase == Touch::Canceled)
            continue;
        taps = std::max(taps, (int)touch.m_TapCount);
    }
    return taps;
}
}

void CaptureEventMousePosition(InputEvent& event)
{
    event.Init();
    const InputManager* input = GetInputManagerPtr();
    const ScreenManager* screen = GetScreenManagerPtr();
    const Vector2f position = input != nullptr ? input->GetMousePosition() : Vector2f(0.0f, 0.0f);
    const float height = screen != nullptr ? (float)screen->GetHeight() : 0.0f;
    event.mousePosition = Vector2f(position.x, height - position.y);
    event.delta = input != nullptr ? input->GetMouseDelta() : Vector2f(0.0f, 0.0f);
    event.pressure = 1.0f;
    event.clickCount = LargestActiveTapCount();
}

void GenerateAndSendInputDownUpEvent(InputEvent::MouseButton button, bool down)
{
    InputEvent event;
    CaptureEventMousePosition(event);
    event.button = button;
    event.type = down ? InputEvent::kMouseDown : InputEvent::kMouseUp;
    QueueEvent(event);

    if (!down)
    {
        // Nothing under the lifted finger may stay hovered.
        InputEvent away;
        away.Init();
        away.type = InputEvent::kMouseUp;
        away.mousePosition = Vector2f(kFarAway, kFarAway);
        QueueEvent(away);
    }
}

void SimulateInputEvents(bool buttons[3])
{
    const InputManager* input = GetInputManagerPtr();
    if (input != nullptr)
    {
        const Vector2f& delta = input->GetMouseDelta();
        const Vector2f& scroll = input->GetMouseScrollDelta();
        const Vector2f movement(delta.x + scroll.x, delta.y + scroll.y);
        if (movement.x * movement.x + movement.y * movement.y > kMinMovementSqr)
        {
            InputEvent event;
            CaptureEventMousePosition(event);
            event.type = InputEvent::kMouseMove;
            event.button = InputEvent::kLeftButton;
            if (buttons[0] && gLastButtonState[0])
                event.type = InputEvent::kMouseDrag;
            if (buttons[1] && gLastButtonState[1])
            {
                event.type = InputEvent::kMouseDrag;
                event.button = InputEvent::kRightButton;
            }
            QueueEvent(event);
        }
    }

    for (int button = 0; button < 2; ++button)
    {
        if (buttons[button] == gLastButtonState[button])
            continue;
        GenerateAndSendInputDownUpEvent((InputEvent::MouseButton)button, buttons[button]);
        gLastButtonState[button] = buttons[button];
    }
}

void SimulateMouseInput()
{
    InputManager* input = GetInputManagerPtr();

    const size_t active = GetActiveTouchCount();
    bool pressed[kSimulatedButtonCount];
    for (int k = 0; k < kSimulatedButtonCount; ++k)
    {
        pressed[k] = (size_t)k < active;
        // A button is written while its touch is down and once more when it ends.
        if (input != nullptr && input->GetSimulateMouseWithTouches() &&
            ((size_t)k < active || (size_t)k < gPreviousActiveCount))
            input->SetKeyState(kMouseButton0KeyCode + k, pressed[k]);
    }
    gPreviousActiveCount = active;

    const size_t count = GetTouchCount();
    Vector2f sum(0.0f, 0.0f);
    for (size_t i = 0; i < count; ++i)
    {
        Touch touch;
        if (GetTouch(i, touch))
            sum += touch.m_Position;
    }
    if (count > 0 && input != nullptr)
    {
        const Vector2f position(sum.x / (float)count, sum.y / (float)count);
        input->SetMousePosition(position);
        input->SetMouseDelta(position - gPreviousMousePosition);
        input->SetMouseScrollDelta(Vector2f(0.0f, 0.0f));
        gPreviousMousePosition = position;
    }

    SimulateInputEvents(pressed);
}

void ResetMouseSimulation()
{
    gPreviousActiveCount = 0;
    gPreviousMousePosition = Vector2f(0.0f, 0.0f);
    gLastButtonState[0] = gLastButtonState[1] = false;
}
