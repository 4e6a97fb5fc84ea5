/*
 * Gives scripts keyboard, axis, button, mouse, touch and text composition input by forwarding each
 * query through CallInternal. No input state is cached here; the statics are class pointers, call
 * slots and a constant name table. Overloads taking C strings convert the name and continue in the
 * overload for script strings. Touch records cross the boundary byte for byte, which the
 * compile-time layout checks protect, and touches() gathers them into a script array.
 * RegisterInput must run before touches(), because the array is created from Touch::s_Class, and
 * it shares the key name table with KeyCodeName.
 */
#include "KorvaEngine/Input.h"

#include <cstddef>
#include <cstring>

#include "KorvaEngine/ClassRegistration.h"
#include "KorvaEngine/InternalCall.h"
#include "Platform/ScriptRuntime/ObjectLayout.h"
#include "PlatformDependent/iPhonePlayer/iPhoneInput.h"

namespace KorvaEngine
{
BrannocClass* Input::s_Class = nullptr;
// Null until RegisterInput runs; touches() uses it as the element type of its array.
BrannocClass* Touch::s_Class = nullptr;

// GetTouch returns the touch layer's record unchanged.
#pragma GCC diagnostic push
#pragma GCC diagnostic ignored "-Winvalid-offsetof"
static_assert(sizeof(Touch) == sizeof(::Touch));
// Each of these checks has two halves. The first catches the script type and the touch layer's
// type drifting apart; the second pins the absolute offset, so that changing both types together
// is noticed too.
static_assert(offsetof(Touch, m_FingerId) == offsetof(::Touch, m_FingerId) && offsetof(Touch, m_FingerId) == 0);
// The position starts right after the four bytes of the finger id and takes eight, which is why
// the next field is expected at 12.
static_assert(offsetof(Touch, m_Position) == offsetof(::Touch, m_Position) && offsetof(Touch, m_Position) == 4);
static_assert(offsetof(Touch, m_RawPosition) == offsetof(::Touch, m_RawPosition) && offsetof(Touch, m_RawPosition) == 12);
// Three pairs of floats lie back to back at 4, 12 and 20, so the time delta follows at 28.
static_assert(offsetof(Touch, m_PositionDelta) == offsetof(::Touch, m_PositionDelta) &&
              offsetof(Touch, m_PositionDelta) == 20);
static_assert(offsetof(Touch, m_TimeDelta) == offsetof(::Touch, m_TimeDelta) && offsetof(Touch, m_TimeDelta) == 28);
static_assert(offsetof(Touch, m_TapCount) == offsetof(::Touch, m_TapCount) && offsetof(Touch, m_TapCount) == 32);
// The phase sits at 36, after the tap count at 32. Together with the size check this leaves no
// room for an extra member in only one of the two types.
static_assert(offsetof(Touch, m_Phase) == offsetof(::Touch, m_Phase) && offsetof(Touch, m_Phase) == 36);
#pragma GCC diagnostic pop

namespace
{
// Shared by the queries that take one integer and answer yes or no. The slot is passed in by
// reference because each caller needs its own; a static slot in here would be shared by different
// signatures.
bool CallWithInt(std::atomic<void*>& slot, const char* signature, int32_t value)
{
    // The native result is read as a byte and compared with zero, so any non-zero value counts as
    // true. Reading it directly as a C++ bool would be valid only for 0 and 1.
    return CallInternal<uint8_t (*)(int32_t)>(slot, signature, value) != 0;
}
}

// The key travels as a plain integer and is not checked here, so a value without a KeyCode name is
// passed on as well.
bool Input::GetKeyInt(int32_t key)
{
    static std::atomic<void*> slot{nullptr};
    return CallWithInt(slot, "KorvaEngine.Input::GetKeyInt(System.Int32)", key);
}

bool Input::GetKeyDownInt(int32_t key)
{
    // Must stay separate from the slot in GetKeyInt, because the two signatures stand for
    // different native functions.
    static std::atomic<void*> slot{nullptr};
    return CallWithInt(slot, "KorvaEngine.Input::GetKeyDownInt(System.Int32)", key);
}

// Hands the script string on unchanged; no lookup or check of the axis name happens on this side.
float Input::GetAxis(BrannocString* axisName)
{
    static std::atomic<void*> slot{nullptr};
    return CallInternal<float (*)(BrannocString*)>(slot, "KorvaEngine.Input::GetAxis(System.String)", axisName);
}

float Input::GetAxis(const char* axisName)
{
    // StringOrNull yields a script string, so overload resolution picks the version above and this
    // does not call itself. A bare nullptr argument would be ambiguous between the two overloads,
    // so callers must give it a type.
    return GetAxis(StringOrNull(axisName));
}

float Input::GetAxisRaw(BrannocString* axisName)
{
    static std::atomic<void*> slot{nullptr};
    // Differs from GetAxis only in the signature text, so that text alone decides which native
    // function answers.
    return CallInternal<float (*)(BrannocString*)>(slot, "KorvaEngine.Input::GetAxisRaw(System.String)", axisName);
}

float Input::GetAxisRaw(const char* axisName)
{
    return GetAxisRaw(StringOrNull(axisName));
}

bool Input::GetButtonDown(BrannocString* buttonName)
{
    static std::atomic<void*> slot{nullptr};
    // CallWithInt does not fit because the argument is a string, so the byte result is compared
    // with zero here instead.
    return CallInternal<uint8_t (*)(BrannocString*)>(slot, "KorvaEngine.Input::GetButtonDown(System.String)",
                                                     buttonName) != 0;
}

bool Input::GetButtonDown(const char* buttonName)
{
    // Converts the name on each call. Code that polls the same button often can keep a script
    // string and use the other overload.
    return GetButtonDown(StringOrNull(buttonName));
}

// The button index is forwarded without a range check. The three mouse button queries share this
// shape and differ in signature and slot.
bool Input::GetMouseButton(int32_t button)
{
    static std::atomic<void*> slot{nullptr};
    return CallWithInt(slot, "KorvaEngine.Input::GetMouseButton(System.Int32)", button);
}

bool Input::GetMouseButtonDown(int32_t button)
{
    static std::atomic<void*> slot{nullptr};
    return CallWithInt(slot, "KorvaEngine.Input::GetMouseButtonDown(System.Int32)", button);
}

bool Input::GetMouseButtonUp(int32_t button)
{
    static std::atomic<void*> slot{nullptr};
    return CallWithInt(slot, "KorvaEngine.Input::GetMouseButtonUp(System.Int32)", button);
}

Vector3 Input::mousePosition()
{
    static std::atomic<void*> slot{nullptr};
    // The vector comes back by value, so the function type must name the exact structure the
    // native side returns; a different size could change how the result is passed.
    return CallInternal<Vector3 (*)()>(slot, "KorvaEngine.Input::get_mousePosition()");
}

Vector2 Input::mouseScrollDelta()
{
    static std::atomic<void*> slot{nullptr};
    // Two components here, unlike the three of mousePosition, so the function types cannot be
    // swapped.
    return CallInternal<Vector2 (*)()>(slot, "KorvaEngine.Input::get_mouseScrollDelta()");
}

BrannocString* Input::inputString()
{
    static std::atomic<void*> slot{nullptr};
    // The returned script string is passed through as it is, without copying.
    return CallInternal<BrannocString* (*)()>(slot, "KorvaEngine.Input::get_inputString()");
}

// Asks the native side afresh on each call. Code that needs a steady number should read it once,
// as touches() does.
int32_t Input::touchCount()
{
    static std::atomic<void*> slot{nullptr};
    return CallInternal<int32_t (*)()>(slot, "KorvaEngine.Input::get_touchCount()");
}

Touch Input::GetTouch(int32_t index)
{
    static std::atomic<void*> slot{nullptr};
    // The record is returned by value in the touch layer's own layout, which is what the checks at
    // the top protect. The index is not checked here, so callers should stay below touchCount().
    return CallInternal<Touch (*)(int32_t)>(slot, "KorvaEngine.Input::GetTouch(System.Int32)", index);
}

// Builds a new array on each call, using one internal call for the count and one more per touch:
// three touches cost four calls. Loops over touches are cheaper when they keep the array instead
// of asking for it in each step.
BrannocArray* Input::touches()
{
    // Read once, so that the array length and the loop bound come from the same number. Reading it
    // again in the loop could let the index run past the array.
    const int32_t count = touchCount();
    // A negative count would turn into a huge length when cast to an unsigned type, so it becomes
    // 0. The loop below does not run for such a count either, and the result is an empty array.
    BrannocArray* array = brannoc_array_new(brannoc_domain_get(), Touch::s_Class, count > 0 ? uintptr_t(count) : 0);
    for (int32_t i = 0; i < count; ++i)
    {
        const Touch touch = GetTouch(i);
        // Copies the raw record into element i. The stride is sizeof(Touch), the same size
        // RegisterInput gives the class, so both must change together. A plain byte copy suits the
        // fields checked above, which are numbers and not object references.
        std::memcpy(ScriptArrayElementAddress(array, sizeof(Touch), size_t(i)), &touch, sizeof(Touch));
    }
    return array;
}

bool Input::multiTouchEnabled()
{
    static std::atomic<void*> slot{nullptr};
    // Uses the same byte test as CallWithInt, written out because this query has no argument.
    return CallInternal<uint8_t (*)()>(slot, "KorvaEngine.Input::get_multiTouchEnabled()") != 0;
}

void Input::set_imeCompositionMode(IMECompositionMode value)
{
    static std::atomic<void*> slot{nullptr};
    // The signature names the enum type, while the function type carries its value as a 32-bit
    // integer; the cast makes the two meet.
    CallInternal<void (*)(int32_t)>(slot, "KorvaEngine.Input::set_imeCompositionMode(KorvaEngine.IMECompositionMode)",
                                    static_cast<int32_t>(value));
}

BrannocString* Input::compositionString()
{
    static std::atomic<void*> slot{nullptr};
    // Returned as received, like inputString.
    return CallInternal<BrannocString* (*)()>(slot, "KorvaEngine.Input::get_compositionString()");
}

void Input::set_compositionCursorPos(const Vector2& value)
{
    // The setter below needs a non-const address, so the value is copied first; the copy lives
    // until the call has returned.
    Vector2 copy = value;
    INTERNAL_set_compositionCursorPos(&copy);
}

// The by-reference form of the setter. It passes the pointer on without a check, so value must
// point to a live Vector2.
void Input::INTERNAL_set_compositionCursorPos(Vector2* value)
{
    static std::atomic<void*> slot{nullptr};
    CallInternal<void (*)(Vector2*)>(slot, "KorvaEngine.Input::INTERNAL_set_compositionCursorPos(KorvaEngine.Vector2&)",
                                     value);
}

namespace
{
// Member names of KeyCode, in value order.
const struct
{
    // Kept as the enum type, so a misspelt or removed member fails to compile; users of the table
    // cast it to the integer width they need.
    KeyCode code;
    // Points to a string literal, which lasts for the whole run, so it can be returned or
    // registered without a copy.
    const char* name;
} kInputKeyCodeNames[] = {
    {KeyCode::None, "None"}, {KeyCode::Backspace, "Backspace"}, {KeyCode::Tab, "Tab"}, {KeyCode::Clear, "Clear"},
    {KeyCode::Return, "Return"}, {KeyCode::Pause, "Pause"}, {KeyCode::Escape, "Escape"}, {KeyCode::Space, "Space"},
    {KeyCode::Exclaim, "Exclaim"}, {KeyCode::DoubleQuote, "DoubleQuote"}, {KeyCode::Hash, "Hash"},
    {KeyCode::Dollar, "Dollar"}, {KeyCode::Ampersand, "Ampersand"}, {KeyCode::Quote, "Quote"},
    {KeyCode::LeftParen, "LeftParen"}, {KeyCode::RightParen, "RightParen"}, {KeyCode::Asterisk, "Asterisk"},
    {KeyCode::Plus, "Plus"}, {KeyCode::Comma, "Comma"}, {KeyCode::Minus, "Minus"}, {KeyCode::Period, "Period"},
    {KeyCode::Slash, "Slash"}, {KeyCode::Alpha0, "Alpha0"}, {KeyCode::Alpha1, "Alpha1"}, {KeyCode::Alpha2, "Alpha2"},
    {KeyCode::Alpha3, "Alpha3"}, {KeyCode::Alpha4, "Alpha4"}, {KeyCode::Alpha5, "Alpha5"},
    {KeyCode::Alpha6, "Alpha6"}, {KeyCode::Alpha7, "Alpha7"}, {KeyCode::Alpha8, "Alpha8"},
    {KeyCode::Alpha9, "Alpha9"}, {KeyCode::Colon, "Colon"}, {KeyCode::Semicolon, "Semicolon"},
    {KeyCode::Less, "Less"}, {KeyCode::Equals, "Equals"}, {KeyCode::Greater, "Greater"},
    {KeyCode::Question, "Question"}, {KeyCode::At, "At"}, {KeyCode::LeftBracket, "LeftBracket"},
    {KeyCode::Backslash, "Backslash"}, {KeyCode::RightBracket, "RightBracket"}, {KeyCode::Caret, "Caret"},
    {KeyCode::Underscore, "Underscore"}, {KeyCode::BackQuote, "BackQuote"}, {KeyCode::A, "A"}, {KeyCode::B, "B"},
    {KeyCode::C, "C"}, {KeyCode::D, "D"}, {KeyCode::E, "E"}, {KeyCode::F, "F"}, {KeyCode::G, "G"}, {KeyCode::H, "H"},
    {KeyCode::I, "I"}, {KeyCode::J, "J"}, {KeyCode::K, "K"}, {KeyCode::L, "L"}, {KeyCode::M, "M"}, {KeyCode::N, "N"},
    {KeyCode::O, "O"}, {KeyCode::P, "P"}, {KeyCode::Q, "Q"}, {KeyCode::R, "R"}, {KeyCode::S, "S"}, {KeyCode::T, "T"},
    {KeyCode::U, "U"}, {KeyCode::V, "V"}, {KeyCode::W, "W"}, {KeyCode::X, "X"}, {KeyCode::Y, "Y"}, {KeyCode::Z, "Z"},
    {KeyCode::Delete, "Delete"}, {KeyCode::Keypad0, "Keypad0"}, {KeyCode::Keypad1, "Keypad1"},
    {KeyCode::Keypad2, "Keypad2"}, {KeyCode::Keypad3, "Keypad3"}, {KeyCode::Keypad4, "Keypad4"},
    {KeyCode::Keypad5, "Keypad5"}, {KeyCode::Keypad6, "Keypad6"}, {KeyCode::Keypad7, "Keypad7"},
    {KeyCode::Keypad8, "Keypad8"}, {KeyCode::Keypad9, "Keypad9"}, {KeyCode::KeypadPeriod, "KeypadPeriod"},
    {KeyCode::KeypadDivide, "KeypadDivide"}, {KeyCode::KeypadMultiply, "KeypadMultiply"},
    {KeyCode::KeypadMinus, "KeypadMinus"}, {KeyCode::KeypadPlus, "KeypadPlus"}, {KeyCode::KeypadEnter, "KeypadEnter"},
    {KeyCode::KeypadEquals, "KeypadEquals"}, {KeyCode::UpArrow, "UpArrow"}, {KeyCode::DownArrow, "DownArrow"},
    {KeyCode::RightArrow, "RightArrow"}, {KeyCode::LeftArrow, "LeftArrow"}, {KeyCode::Insert, "Insert"},
    {KeyCode::Home, "Home"}, {KeyCode::End, "End"}, {KeyCode::PageUp, "PageUp"}, {KeyCode::PageDown, "PageDown"},
    {KeyCode::F1, "F1"}, {KeyCode::F2, "F2"}, {KeyCode::F3, "F3"}, {KeyCode::F4, "F4"}, {KeyCode::F5, "F5"},
    {KeyCode::F6, "F6"}, {KeyCode::F7, "F7"}, {KeyCode::F8, "F8"}, {KeyCode::F9, "F9"}, {KeyCode::F10, "F10"},
    {KeyCode::F11, "F11"}, {KeyCode::F12, "F12"}, {KeyCode::F13, "F13"}, {KeyCode::F14, "F14"}, {KeyCode::F15, "F15"},
    {KeyCode::Numlock, "Numlock"}, {KeyCode::CapsLock, "CapsLock"}, {KeyCode::ScrollLock, "ScrollLock"},
    {KeyCode::RightShift, "RightShift"}, {KeyCode::LeftShift, "LeftShift"}, {KeyCode::RightControl, "RightControl"},
    {KeyCode::LeftControl, "LeftControl"}, {KeyCode::RightAlt, "RightAlt"}, {KeyCode::LeftAlt, "LeftAlt"},
    {KeyCode::RightCommand, "RightCommand"}, {KeyCode::LeftCommand, "LeftCommand"},
    {KeyCode::LeftWindows, "LeftWindows"}, {KeyCode::RightWindows, "RightWindows"}, {KeyCode::AltGr, "AltGr"},
    {KeyCode::Help, "Help"}, {KeyCode::Print, "Print"}, {KeyCode::SysReq, "SysReq"}, {KeyCode::Break, "Break"},
    {KeyCode::Menu, "Menu"}, {KeyCode::Mouse0, "Mouse0"}, {KeyCode::Mouse1, "Mouse1"}, {KeyCode::Mouse2, "Mouse2"},
    {KeyCode::Mouse3, "Mouse3"}, {KeyCode::Mouse4, "Mouse4"}, {KeyCode::Mouse5, "Mouse5"},
    {KeyCode::Mouse6, "Mouse6"}, {KeyCode::JoystickButton0, "JoystickButton0"},
    {KeyCode::JoystickButton1, "JoystickButton1"}, {KeyCode::JoystickButton2, "JoystickButton2"},
    {KeyCode::JoystickButton3, "JoystickButton3"}, {KeyCode::JoystickButton4, "JoystickButton4"},
    {KeyCode::JoystickButton5, "JoystickButton5"}, {KeyCode::JoystickButton6, "JoystickButton6"},
    {KeyCode::JoystickButton7, "JoystickButton7"}, {KeyCode::JoystickButton8, "JoystickButton8"},
    {KeyCode::JoystickButton9, "JoystickButton9"}, {KeyCode::JoystickButton10, "JoystickButton10"},
    {KeyCode::JoystickButton11, "JoystickButton11"}, {KeyCode::JoystickButton12, "JoystickButton12"},
    {KeyCode::JoystickButton13, "JoystickButton13"}, {KeyCode::JoystickButton14, "JoystickButton14"},
    {KeyCode::JoystickButton15, "JoystickButton15"}, {KeyCode::JoystickButton16, "JoystickButton16"},
    {KeyCode::JoystickButton17, "JoystickButton17"}, {KeyCode::JoystickButton18, "JoystickButton18"},
    {KeyCode::JoystickButton19, "JoystickButton19"}, {KeyCode::Joystick1Button0, "Joystick1Button0"},
    {KeyCode::Joystick1Button1, "Joystick1Button1"}, {KeyCode::Joystick1Button2, "Joystick1Button2"},
    {KeyCode::Joystick1Button3, "Joystick1Button3"}, {KeyCode::Joystick1Button4, "Joystick1Button4"},
    {KeyCode::Joystick1Button5, "Joystick1Button5"}, {KeyCode::Joystick1Button6, "Joystick1Button6"},
    {KeyCode::Joystick1Button7, "Joystick1Button7"}, {KeyCode::Joystick1Button8, "Joystick1Button8"},
    {KeyCode::Joystick1Button9, "Joystick1Button9"}, {KeyCode::Joystick1Button10, "Joystick1Button10"},
    {KeyCode::Joystick1Button11, "Joystick1Button11"}, {KeyCode::Joystick1Button12, "Joystick1Button12"},
    {KeyCode::Joystick1Button13, "Joystick1Button13"}, {KeyCode::Joystick1Button14, "Joystick1Button14"},
    {KeyCode::Joystick1Button15, "Joystick1Button15"}, {KeyCode::Joystick1Button16, "Joystick1Button16"},
    {KeyCode::Joystick1Button17, "Joystick1Button17"}, {KeyCode::Joystick1Button18, "Joystick1Button18"},
    {KeyCode::Joystick1Button19, "Joystick1Button19"}, {KeyCode::Joystick2Button0, "Joystick2Button0"},
    {KeyCode::Joystick2Button1, "Joystick2Button1"}, {KeyCode::Joystick2Button2, "Joystick2Button2"},
    {KeyCode::Joystick2Button3, "Joystick2Button3"}, {KeyCode::Joystick2Button4, "Joystick2Button4"},
    {KeyCode::Joystick2Button5, "Joystick2Button5"}, {KeyCode::Joystick2Button6, "Joystick2Button6"},
    {KeyCode::Joystick2Button7, "Joystick2Button7"}, {KeyCode::Joystick2Button8, "Joystick2Button8"},
    {KeyCode::Joystick2Button9, "Joystick2Button9"}, {KeyCode::Joystick2Button10, "Joystick2Button10"},
    {KeyCode::Joystick2Button11, "Joystick2Button11"}, {KeyCode::Joystick2Button12, "Joystick2Button12"},
    {KeyCode::Joystick2Button13, "Joystick2Button13"}, {KeyCode::Joystick2Button14, "Joystick2Button14"},
    {KeyCode::Joystick2Button15, "Joystick2Button15"}, {KeyCode::Joystick2Button16, "Joystick2Button16"},
    {KeyCode::Joystick2Button17, "Joystick2Button17"}, {KeyCode::Joystick2Button18, "Joystick2Button18"},
    {KeyCode::Joystick2Button19, "Joystick2Button19"}, {KeyCode::Joystick3Button0, "Joystick3Button0"},
    {KeyCode::Joystick3Button1, "Joystick3Button1"}, {KeyCode::Joystick3Button2, "Joystick3Button2"},
    {KeyCode::Joystick3Button3, "Joystick3Button3"}, {KeyCode::Joystick3Button4, "Joystick3Button4"},
    {KeyCode::Joystick3Button5, "Joystick3Button5"}, {KeyCode::Joystick3Button6, "Joystick3Button6"},
    {KeyCode::Joystick3Button7, "Joystick3Button7"}, {KeyCode::Joystick3Button8, "Joystick3Button8"},
    {KeyCode::Joystick3Button9, "Joystick3Button9"}, {KeyCode::Joystick3Button10, "Joystick3Button10"},
    {KeyCode::Joystick3Button11, "Joystick3Button11"}, {KeyCode::Joystick3Button12, "Joystick3Button12"},
    {KeyCode::Joystick3Button13, "Joystick3Button13"}, {KeyCode::Joystick3Button14, "Joystick3Button14"},
    {KeyCode::Joystick3Button15, "Joystick3Button15"}, {KeyCode::Joystick3Button16, "Joystick3Button16"},
    {KeyCode::Joystick3Button17, "Joystick3Button17"}, {KeyCode::Joystick3Button18, "Joystick3Button18"},
    {KeyCode::Joystick3Button19, "Joystick3Button19"}, {KeyCode::Joystick4Button0, "Joystick4Button0"},
    {KeyCode::Joystick4Button1, "Joystick4Button1"}, {KeyCode::Joystick4Button2, "Joystick4Button2"},
    {KeyCode::Joystick4Button3, "Joystick4Button3"}, {KeyCode::Joystick4Button4, "Joystick4Button4"},
    {KeyCode::Joystick4Button5, "Joystick4Button5"}, {KeyCode::Joystick4Button6, "Joystick4Button6"},
    {KeyCode::Joystick4Button7, "Joystick4Button7"}, {KeyCode::Joystick4Button8, "Joystick4Button8"},
    {KeyCode::Joystick4Button9, "Joystick4Button9"}, {KeyCode::Joystick4Button10, "Joystick4Button10"},
    {KeyCode::Joystick4Button11, "Joystick4Button11"}, {KeyCode::Joystick4Button12, "Joystick4Button12"},
    {KeyCode::Joystick4Button13, "Joystick4Button13"}, {KeyCode::Joystick4Button14, "Joystick4Button14"},
    {KeyCode::Joystick4Button15, "Joystick4Button15"}, {KeyCode::Joystick4Button16, "Joystick4Button16"},
    {KeyCode::Joystick4Button17, "Joystick4Button17"}, {KeyCode::Joystick4Button18, "Joystick4Button18"},
    {KeyCode::Joystick4Button19, "Joystick4Button19"}, {KeyCode::Joystick5Button0, "Joystick5Button0"},
    {KeyCode::Joystick5Button1, "Joystick5Button1"}, {KeyCode::Joystick5Button2, "Joystick5Button2"},
    {KeyCode::Joystick5Button3, "Joystick5Button3"}, {KeyCode::Joystick5Button4, "Joystick5Button4"},
    {KeyCode::Joystick5Button5, "Joystick5Button5"}, {KeyCode::Joystick5Button6, "Joystick5Button6"},
    {KeyCode::Joystick5Button7, "Joystick5Button7"}, {KeyCode::Joystick5Button8, "Joystick5Button8"},
    {KeyCode::Joystick5Button9, "Joystick5Button9"}, {KeyCode::Joystick5Button10, "Joystick5Button10"},
    {KeyCode::Joystick5Button11, "Joystick5Button11"}, {KeyCode::Joystick5Button12, "Joystick5Button12"},
    {KeyCode::Joystick5Button13, "Joystick5Button13"}, {KeyCode::Joystick5Button14, "Joystick5Button14"},
    {KeyCode::Joystick5Button15, "Joystick5Button15"}, {KeyCode::Joystick5Button16, "Joystick5Button16"},
    {KeyCode::Joystick5Button17, "Joystick5Button17"}, {KeyCode::Joystick5Button18, "Joystick5Button18"},
    {KeyCode::Joystick5Button19, "Joystick5Button19"}, {KeyCode::Joystick6Button0, "Joystick6Button0"},
    {KeyCode::Joystick6Button1, "Joystick6Button1"}, {KeyCode::Joystick6Button2, "Joystick6Button2"},
    {KeyCode::Joystick6Button3, "Joystick6Button3"}, {KeyCode::Joystick6Button4, "Joystick6Button4"},
    {KeyCode::Joystick6Button5, "Joystick6Button5"}, {KeyCode::Joystick6Button6, "Joystick6Button6"},
    {KeyCode::Joystick6Button7, "Joystick6Button7"}, {KeyCode::Joystick6Button8, "Joystick6Button8"},
    {KeyCode::Joystick6Button9, "Joystick6Button9"}, {KeyCode::Joystick6Button10, "Joystick6Button10"},
    {KeyCode::Joystick6Button11, "Joystick6Button11"}, {KeyCode::Joystick6Button12, "Joystick6Button12"},
    {KeyCode::Joystick6Button13, "Joystick6Button13"}, {KeyCode::Joystick6Button14, "Joystick6Button14"},
    {KeyCode::Joystick6Button15, "Joystick6Button15"}, {KeyCode::Joystick6Button16, "Joystick6Button16"},
    {KeyCode::Joystick6Button17, "Joystick6Button17"}, {KeyCode::Joystick6Button18, "Joystick6Button18"},
    {KeyCode::Joystick6Button19, "Joystick6Button19"}, {KeyCode::Joystick7Button0, "Joystick7Button0"},
    {KeyCode::Joystick7Button1, "Joystick7Button1"}, {KeyCode::Joystick7Button2, "Joystick7Button2"},
    {KeyCode::Joystick7Button3, "Joystick7Button3"}, {KeyCode::Joystick7Button4, "Joystick7Button4"},
    {KeyCode::Joystick7Button5, "Joystick7Button5"}, {KeyCode::Joystick7Button6, "Joystick7Button6"},
    {KeyCode::Joystick7Button7, "Joystick7Button7"}, {KeyCode::Joystick7Button8, "Joystick7Button8"},
    {KeyCode::Joystick7Button9, "Joystick7Button9"}, {KeyCode::Joystick7Button10, "Joystick7Button10"},
    {KeyCode::Joystick7Button11, "Joystick7Button11"}, {KeyCode::Joystick7Button12, "Joystick7Button12"},
    {KeyCode::Joystick7Button13, "Joystick7Button13"}, {KeyCode::Joystick7Button14, "Joystick7Button14"},
    {KeyCode::Joystick7Button15, "Joystick7Button15"}, {KeyCode::Joystick7Button16, "Joystick7Button16"},
    {KeyCode::Joystick7Button17, "Joystick7Button17"}, {KeyCode::Joystick7Button18, "Joystick7Button18"},
    {KeyCode::Joystick7Button19, "Joystick7Button19"}, {KeyCode::Joystick8Button0, "Joystick8Button0"},
    {KeyCode::Joystick8Button1, "Joystick8Button1"}, {KeyCode::Joystick8Button2, "Joystick8Button2"},
    {KeyCode::Joystick8Button3, "Joystick8Button3"}, {KeyCode::Joystick8Button4, "Joystick8Button4"},
    {KeyCode::Joystick8Button5, "Joystick8Button5"}, {KeyCode::Joystick8Button6, "Joystick8Button6"},
    {KeyCode::Joystick8Button7, "Joystick8Button7"}, {KeyCode::Joystick8Button8, "Joystick8Button8"},
    {KeyCode::Joystick8Button9, "Joystick8Button9"}, {KeyCode::Joystick8Button10, "Joystick8Button10"},
    {KeyCode::Joystick8Button11, "Joystick8Button11"}, {KeyCode::Joystick8Button12, "Joystick8Button12"},
    {KeyCode::Joystick8Button13, "Joystick8Button13"}, {KeyCode::Joystick8Button14, "Joystick8Button14"},
    {KeyCode::Joystick8Button15, "Joystick8Button15"}, {KeyCode::Joystick8Button16, "Joystick8Button16"},
    {KeyCode::Joystick8Button17, "Joystick8Button17"}, {KeyCode::Joystick8Button18, "Joystick8Button18"},
    {KeyCode::Joystick8Button19, "Joystick8Button19"}, {KeyCode::Joystick9Button0, "Joystick9Button0"},
    {KeyCode::Joystick9Button1, "Joystick9Button1"}, {KeyCode::Joystick9Button2, "Joystick9Button2"},
    {KeyCode::Joystick9Button3, "Joystick9Button3"}, {KeyCode::Joystick9Button4, "Joystick9Button4"},
    {KeyCode::Joystick9Button5, "Joystick9Button5"}, {KeyCode::Joystick9Button6, "Joystick9Button6"},
    {KeyCode::Joystick9Button7, "Joystick9Button7"}, {KeyCode::Joystick9Button8, "Joystick9Button8"},
    {KeyCode::Joystick9Button9, "Joystick9Button9"}, {KeyCode::Joystick9Button10, "Joystick9Button10"},
    {KeyCode::Joystick9Button11, "Joystick9Button11"}, {KeyCode::Joystick9Button12, "Joystick9Button12"},
    {KeyCode::Joystick9Button13, "Joystick9Button13"}, {KeyCode::Joystick9Button14, "Joystick9Button14"},
    {KeyCode::Joystick9Button15, "Joystick9Button15"}, {KeyCode::Joystick9Button16, "Joystick9Button16"},
    {KeyCode::Joystick9Button17, "Joystick9Button17"}, {KeyCode::Joystick9Button18, "Joystick9Button18"},
    {KeyCode::Joystick9Button19, "Joystick9Button19"}, {KeyCode::Joystick10Button0, "Joystick10Button0"},
    {KeyCode::Joystick10Button1, "Joystick10Button1"}, {KeyCode::Joystick10Button2, "Joystick10Button2"},
    {KeyCode::Joystick10Button3, "Joystick10Button3"}, {KeyCode::Joystick10Button4, "Joystick10Button4"},
    {KeyCode::Joystick10Button5, "Joystick10Button5"}, {KeyCode::Joystick10Button6, "Joystick10Button6"},
    {KeyCode::Joystick10Button7, "Joystick10Button7"}, {KeyCode::Joystick10Button8, "Joystick10Button8"},
    {KeyCode::Joystick10Button9, "Joystick10Button9"}, {KeyCode::Joystick10Button10, "Joystick10Button10"},
    {KeyCode::Joystick10Button11, "Joystick10Button11"}, {KeyCode::Joystick10Button12, "Joystick10Button12"},
    {KeyCode::Joystick10Button13, "Joystick10Button13"}, {KeyCode::Joystick10Button14, "Joystick10Button14"},
    {KeyCode::Joystick10Button15, "Joystick10Button15"}, {KeyCode::Joystick10Button16, "Joystick10Button16"},
    {KeyCode::Joystick10Button17, "Joystick10Button17"}, {KeyCode::Joystick10Button18, "Joystick10Button18"},
    {KeyCode::Joystick10Button19, "Joystick10Button19"}, {KeyCode::Joystick11Button0, "Joystick11Button0"},
    {KeyCode::Joystick11Button1, "Joystick11Button1"}, {KeyCode::Joystick11Button2, "Joystick11Button2"},
    {KeyCode::Joystick11Button3, "Joystick11Button3"}, {KeyCode::Joystick11Button4, "Joystick11Button4"},
    {KeyCode::Joystick11Button5, "Joystick11Button5"}, {KeyCode::Joystick11Button6, "Joystick11Button6"},
    {KeyCode::Joystick11Button7, "Joystick11Button7"}, {KeyCode::Joystick11Button8, "Joystick11Button8"},
    {KeyCode::Joystick11Button9, "Joystick11Button9"}, {KeyCode::Joystick11Button10, "Joystick11Button10"},
    {KeyCode::Joystick11Button11, "Joystick11Button11"}, {KeyCode::Joystick11Button12, "Joystick11Button12"},
    {KeyCode::Joystick11Button13, "Joystick11Button13"}, {KeyCode::Joystick11Button14, "Joystick11Button14"},
    {KeyCode::Joystick11Button15, "Joystick11Button15"}, {KeyCode::Joystick11Button16, "Joystick11Button16"},
    {KeyCode::Joystick11Button17, "Joystick11Button17"}, {KeyCode::Joystick11Button18, "Joystick11Button18"},
    {KeyCode::Joystick11Button19, "Joystick11Button19"},
};
}

// Finds the name by walking the table from the top and comparing integers, so it accepts a value
// outside the enum. The returned pointer refers to a literal that the caller must not free.
const char* KeyCodeName(int32_t value)
{
    // The scan does not depend on the table being sorted. If two entries had the same value, the
    // earlier one would win, so the preferred name has to come first.
    for (const auto& entry : kInputKeyCodeNames)
        if (static_cast<int32_t>(entry.code) == value)
            return entry.name;
    // No entry has this value; callers must be ready for null before using the result as text.
    return nullptr;
}

// Defines the input classes and enums in the given image and fills Input::s_Class and
// Touch::s_Class. Calling it again would define them a second time, as nothing here tests for an
// earlier run.
void RegisterInput(BrannocImage* image)
{
    Input::s_Class =
        brannoc::DefineClass(image, {.nameSpace = "KorvaEngine", .name = "Input", .flags = brannoc::kClassSealed});
    // Registered as a value type so that array elements hold the records themselves, not
    // references. touches() relies on this when it writes a whole record at each element's
    // address.
    Touch::s_Class = brannoc::DefineClass(
        image, {.nameSpace = "KorvaEngine", .name = "Touch", .flags = brannoc::kClassValueType, .size = sizeof(Touch)});
    // These two enums are defined by name alone here, so the returned classes are not kept.
    for (const char* name : {"TouchPhase", "IMECompositionMode"})
        DefineEnum(image, name);
    // The class is kept in a local because the loop below still has to add the members.
    BrannocClass* keyCode = DefineEnum(image, "KeyCode");
    // Adds the members in table order from the same entries KeyCodeName searches, so one new table
    // line updates both the script enum and the lookup. Each value is widened to 64 bits for
    // AddEnumMember, which leaves it unchanged.
    for (const auto& entry : kInputKeyCodeNames)
        brannoc::AddEnumMember(keyCode, entry.name, static_cast<int64_t>(entry.code));
}

}
