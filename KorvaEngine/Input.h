#pragma once

// KorvaEngine.Input and Touch: keys, mouse buttons, virtual axes, pointer, typed and composed text, touches.
#include <cstdint>

#include "KorvaEngine/MathTypes.h"
#include "Platform/ScriptRuntime/ScriptRuntime.h"

namespace KorvaEngine
{
enum class TouchPhase : int32_t
{
    Began = 0,
    Moved = 1,
    Stationary = 2,
    Ended = 3,
    Canceled = 4
};

enum class IMECompositionMode : int32_t
{
    Auto = 0,
    On = 1,
    Off = 2
};

// The codes of the input manager's key table; valid codes are 1 to 569, 0 is no key.
#define KORVA_JOYSTICK_BUTTONS(N) \
    Joystick##N##Button0 = 330 + 20 * N, Joystick##N##Button1, Joystick##N##Button2, Joystick##N##Button3, \
        Joystick##N##Button4, Joystick##N##Button5, Joystick##N##Button6, Joystick##N##Button7, \
        Joystick##N##Button8, Joystick##N##Button9, Joystick##N##Button10, Joystick##N##Button11, \
        Joystick##N##Button12, Joystick##N##Button13, Joystick##N##Button14, Joystick##N##Button15, \
        Joystick##N##Button16, Joystick##N##Button17, Joystick##N##Button18, Joystick##N##Button19
enum class KeyCode : int32_t
{
    None = 0,
    Backspace = 8,
    Tab = 9,
    Clear = 12,
    Return = 13,
    Pause = 19,
    Escape = 27,
    Space = 32,
    Exclaim, DoubleQuote, Hash, Dollar,
    Ampersand = 38, Quote, LeftParen, RightParen, Asterisk, Plus, Comma, Minus, Period, Slash,
    Alpha0, Alpha1, Alpha2, Alpha3, Alpha4, Alpha5, Alpha6, Alpha7, Alpha8, Alpha9,
    Colon, Semicolon, Less, Equals, Greater, Question, At,
    LeftBracket = 91, Backslash, RightBracket, Caret, Underscore, BackQuote,
    A, B, C, D, E, F, G, H, I, J, K, L, M, N, O, P, Q, R, S, T, U, V, W, X, Y, Z,
    Delete = 127,
    Keypad0 = 256, Keypad1, Keypad2, Keypad3, Keypad4, Keypad5, Keypad6, Keypad7, Keypad8, Keypad9,
    KeypadPeriod, KeypadDivide, KeypadMultiply, KeypadMinus, KeypadPlus, KeypadEnter, KeypadEquals,
    UpArrow, DownArrow, RightArrow, LeftArrow, Insert, Home, End, PageUp, PageDown,
    F1, F2, F3, F4, F5, F6, F7, F8, F9, F10, F11, F12, F13, F14, F15,
    Numlock = 300, CapsLock, ScrollLock, RightShift, LeftShift, RightControl, LeftControl, RightAlt, LeftAlt,
    RightCommand, LeftCommand, LeftWindows, RightWindows, AltGr,
    Help = 315, Print, SysReq, Break, Menu,
    Mouse0 = 323, Mouse1, Mouse2, Mouse3, Mouse4, Mouse5, Mouse6,
    JoystickButton0 = 330, JoystickButton1, JoystickButton2, JoystickButton3, JoystickButton4, JoystickButton5,
    JoystickButton6, JoystickButton7, JoystickButton8, JoystickButton9, JoystickButton10, JoystickButton11,
    JoystickButton12, JoystickButton13, JoystickButton14, JoystickButton15, JoystickButton16, JoystickButton17,
    JoystickButton18, JoystickButton19,
    KORVA_JOYSTICK_BUTTONS(1), KORVA_JOYSTICK_BUTTONS(2), KORVA_JOYSTICK_BUTTONS(3), KORVA_JOYSTICK_BUTTONS(4),
    KORVA_JOYSTICK_BUTTONS(5), KORVA_JOYSTICK_BUTTONS(6), KORVA_JOYSTICK_BUTTONS(7), KORVA_JOYSTICK_BUTTONS(8),
    KORVA_JOYSTICK_BUTTONS(9), KORVA_JOYSTICK_BUTTONS(10), KORVA_JOYSTICK_BUTTONS(11)
};
#undef KORVA_JOYSTICK_BUTTONS
static_assert(static_cast<int32_t>(KeyCode::Joystick11Button19) == 569);

// The member name of a key code, or null for a value that names no member.
const char* KeyCodeName(int32_t value);

// One touch, laid out as the engine's touch record.
struct Touch
{
    int32_t m_FingerId;
    Vector2 m_Position;
    Vector2 m_RawPosition;
    Vector2 m_PositionDelta;
    float m_TimeDelta;
    int32_t m_TapCount;
    int32_t m_Phase;

    static BrannocClass* s_Class;

    int32_t fingerId() const { return m_FingerId; }
    Vector2 position() const { return m_Position; }
    TouchPhase phase() const { return static_cast<TouchPhase>(m_Phase); }
};
static_assert(sizeof(Touch) == 40);

struct Input
{
    static BrannocClass* s_Class;

    // Held, or went down this frame. Codes outside 0..569 raise ArgumentException; 0 is false.
    static bool GetKey(KeyCode key) { return GetKeyInt(static_cast<int32_t>(key)); }
    static bool GetKeyInt(int32_t key);
    static bool GetKeyDown(KeyCode key) { return GetKeyDownInt(static_cast<int32_t>(key)); }
    static bool GetKeyDownInt(int32_t key);
    static float GetAxis(BrannocString* axisName);
    static float GetAxis(const char* axisName);
    static float GetAxisRaw(BrannocString* axisName);
    static float GetAxisRaw(const char* axisName);
    static bool GetButtonDown(BrannocString* buttonName);
    static bool GetButtonDown(const char* buttonName);
    // Buttons 0..6; others raise ArgumentException.
    static bool GetMouseButton(int32_t button);
    static bool GetMouseButtonDown(int32_t button);
    static bool GetMouseButtonUp(int32_t button);
    // Pixels, z = 0.
    static Vector3 mousePosition();
    static Vector2 mouseScrollDelta();
    static BrannocString* inputString();
    static int32_t touchCount();
    // An index outside 0..touchCount-1 raises ArgumentException.
    static Touch GetTouch(int32_t index);
    // A new array of touchCount touches, empty when there are none.
    static BrannocArray* touches();
    static bool multiTouchEnabled();
    static void set_imeCompositionMode(IMECompositionMode value);
    static BrannocString* compositionString();
    static void set_compositionCursorPos(const Vector2& value);
    static void INTERNAL_set_compositionCursorPos(Vector2* value);
    // Fixed on this platform.
    static bool mousePresent() { return false; }
    static bool touchSupported() { return s_TouchSupported; }
    // For tests of the no-touch paths only; not part of the script API.
    static void SetTouchSupportedForTesting(bool value) { s_TouchSupported = value; }

private:
    static inline bool s_TouchSupported = true;
};

void RegisterInput(BrannocImage* image);
}
