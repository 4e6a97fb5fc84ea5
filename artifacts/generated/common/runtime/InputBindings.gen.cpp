// Internal-call bindings of KorvaEngine.Input.
#include <cstring>
#include <string>

#include "PlatformDependent/iPhonePlayer/iPhoneInput.h"
#include "Runtime/Input/InputManager.h"
#include "Runtime/Math/Vector2.h"
#include "Runtime/Math/Vector3.h"
#include "Runtime/Scripting/Backend/ScriptingBackendApi.h"
#include "Runtime/Scripting/Scripting.h"

namespace
{
// KorvaEngine.Vector2 as an internal call receives it.
struct InputVector2fIcall
{
    // Two consecutive floats, x first; the script's Vector2 is read and written in this layout, so
    // neither the order nor the size may change.
    float x, y;
};

// Key codes 1..569 are keys; 0 is no key and answers false.
bool CheckKey(int32_t key)
{
    // Zero has to be taken out before the range test, which would let it through as a valid key.
    if (key == 0)
        return false;
    // The upper bound is exclusive, so kKeyCodeCount itself is refused along with negative codes.
    if (key < 0 || key >= kKeyCodeCount)
        Scripting::RaiseArgumentException("Invalid KeyCode enum.");
    return true;
}

// Turns a mouse button index into a key code, so that the three mouse button calls can reuse the
// key state queries.
int MouseButtonKey(int32_t button)
{
    // The unsigned cast makes one comparison cover both ends: -1 becomes 4294967295 and fails like
    // 7 does, while 0 to 6 pass.
    if ((uint32_t)button > 6)
        Scripting::RaiseArgumentException("Invalid mouse button index.");
    // Relies on the mouse buttons having consecutive key codes; button 2 gives
    // kMouseButton0KeyCode + 2.
    return kMouseButton0KeyCode + button;
}

ScriptingString* NewString(const KorvaStr& text)
{
    // The length goes along with the pointer, so the end of the text need not be found from a
    // terminator.
    return scripting_string_new(text.c_str(), (unsigned)text.size());
}
}

uint8_t Input_CUSTOM_GetKeyInt(int32_t key)
{
    // Key 0 answers 0 here without asking the input manager.
    if (!CheckKey(key))
        return 0;
    return GetInputManager().GetKey(key) ? 1 : 0;
}

uint8_t Input_CUSTOM_GetKeyDownInt(int32_t key)
{
    if (!CheckKey(key))
        return 0;
    return GetInputManager().GetKeyDown(key) ? 1 : 0;
}

float Input_CUSTOM_GetAxis(ICallString axisName)
{
    // The UTF-8 string is a temporary that lives until the end of the full expression, so the
    // c_str pointer stays valid while the axis is looked up.
    return GetInputManager().GetAxis(KorvaStr(axisName.AsUTF8().c_str()));
}

float Input_CUSTOM_GetAxisRaw(ICallString axisName)
{
    return GetInputManager().GetAxisRaw(KorvaStr(axisName.AsUTF8().c_str()));
}

uint8_t Input_CUSTOM_GetButtonDown(ICallString buttonName)
{
    return GetInputManager().GetButtonDown(KorvaStr(buttonName.AsUTF8().c_str())) ? 1 : 0;
}

uint8_t Input_CUSTOM_GetMouseButton(int32_t button)
{
    return GetInputManager().GetKey(MouseButtonKey(button)) ? 1 : 0;
}

uint8_t Input_CUSTOM_GetMouseButtonDown(int32_t button)
{
    return GetInputManager().GetKeyDown(MouseButtonKey(button)) ? 1 : 0;
}

uint8_t Input_CUSTOM_GetMouseButtonUp(int32_t button)
{
    return GetInputManager().GetKeyUp(MouseButtonKey(button)) ? 1 : 0;
}

Vector3f Input_Get_Custom_PropMousePosition()
{
    // The manager's position has two components; the script property is a Vector3, so z is filled
    // with 0.
    const Vector2f& position = GetInputManager().GetMousePosition();
    return Vector3f(position.x, position.y, 0.0f);
}

InputVector2fIcall Input_Get_Custom_PropMouseScrollDelta()
{
    const Vector2f& delta = GetInputManager().GetMouseScrollDelta();
    return InputVector2fIcall{delta.x, delta.y};
}

ScriptingString* Input_Get_Custom_PropInputString()
{
    return NewString(GetInputManager().GetInputString());
}

Touch Input_CUSTOM_GetTouch(int32_t index)
{
    Touch touch;
    // Clears 24 bytes from offset 4, that is bytes 4 to 27, and leaves the first four as the
    // declaration made them. The numbers depend on the layout of Touch and must be checked
    // whenever it changes.
    std::memset(reinterpret_cast<char*>(&touch) + 4, 0, 24);
    // The sign is tested first, so the cast to size_t sees no negative value; with two touches,
    // only 0 and 1 are accepted.
    if (index < 0 || (size_t)index >= GetTouchCount())
        Scripting::RaiseArgumentException("Index out of bounds.");
    // Even an index in range can fail here, and that is reported as an internal error rather than
    // as a bad argument.
    if (!GetTouch((size_t)index, touch))
        Scripting::RaiseBrannocException("Internal error.");
    return touch;
}

int32_t Input_Get_Custom_PropTouchCount()
{
    return (int32_t)GetTouchCount();
}

uint8_t Input_Get_Custom_PropMultiTouchEnabled()
{
    return IsMultiTouchEnabled() ? 1 : 0;
}

void Input_Set_Custom_PropImeCompositionMode(int32_t value)
{
    // The script's number is passed on as it is, with no range check at this level.
    GetInputManager().SetIMECompositionMode(value);
}

ScriptingString* Input_Get_Custom_PropCompositionString()
{
    return NewString(GetInputManager().GetCompositionString());
}

void Input_CUSTOM_INTERNAL_set_compositionCursorPos(const InputVector2fIcall* value)
{
    // The pointer is dereferenced without a test, so the caller must pass a valid vector.
    GetInputManager().SetCompositionCursorPos(Vector2f(value->x, value->y));
}

// Each use defines one registration function. KORVA_REGISTER(Input, GetAxis, ...) gives
// Register_KorvaEngine_Input_GetAxis, which binds the function under the name
// "KorvaEngine.Input::GetAxis".
#define KORVA_REGISTER(CLASS, METHOD, FUNCTION) \
    void Register_KorvaEngine_##CLASS##_##METHOD() \
    { \
        scripting_add_internal_call("KorvaEngine." #CLASS "::" #METHOD, (const void*)&FUNCTION); \
    }

// These lines only define the functions; a binding exists once its Register function has been
// called.
KORVA_REGISTER(Input, GetKeyInt, Input_CUSTOM_GetKeyInt)
KORVA_REGISTER(Input, GetKeyDownInt, Input_CUSTOM_GetKeyDownInt)
KORVA_REGISTER(Input, GetAxis, Input_CUSTOM_GetAxis)
KORVA_REGISTER(Input, GetAxisRaw, Input_CUSTOM_GetAxisRaw)
KORVA_REGISTER(Input, GetButtonDown, Input_CUSTOM_GetButtonDown)
KORVA_REGISTER(Input, GetMouseButton, Input_CUSTOM_GetMouseButton)
KORVA_REGISTER(Input, GetMouseButtonDown, Input_CUSTOM_GetMouseButtonDown)
KORVA_REGISTER(Input, GetMouseButtonUp, Input_CUSTOM_GetMouseButtonUp)
KORVA_REGISTER(Input, get_mousePosition, Input_Get_Custom_PropMousePosition)
KORVA_REGISTER(Input, get_mouseScrollDelta, Input_Get_Custom_PropMouseScrollDelta)
KORVA_REGISTER(Input, get_inputString, Input_Get_Custom_PropInputString)
KORVA_REGISTER(Input, GetTouch, Input_CUSTOM_GetTouch)
KORVA_REGISTER(Input, get_touchCount, Input_Get_Custom_PropTouchCount)
KORVA_REGISTER(Input, get_multiTouchEnabled, Input_Get_Custom_PropMultiTouchEnabled)
KORVA_REGISTER(Input, set_imeCompositionMode, Input_Set_Custom_PropImeCompositionMode)
KORVA_REGISTER(Input, get_compositionString, Input_Get_Custom_PropCompositionString)
KORVA_REGISTER(Input, INTERNAL_set_compositionCursorPos, Input_CUSTOM_INTERNAL_set_compositionCursorPos)
#undef KORVA_REGISTER
