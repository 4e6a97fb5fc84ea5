// Internal-call bindings of KorvaEngine.GUI, GUILayoutUtility, GUIUtility and GUIClip: the global GUI state.
#include "Runtime/IMGUI/GUIContent.h"
#include "Runtime/IMGUI/GUIControls.h"
#include "Runtime/IMGUI/GUIState.h"
#include "Runtime/IMGUI/GUIStyle.h"
#include "Runtime/IMGUI/GUIWindows.h"
#include "Runtime/Math/Color.h"
#include "Runtime/Math/Matrix4x4.h"
#include "Runtime/Math/Rect.h"
#include "Runtime/Math/Vector2.h"
#include "Runtime/Scripting/Backend/ScriptingBackendApi.h"
#include "Runtime/Scripting/Scripting.h"
#include "Runtime/Scripting/ScriptingExportUtility.h"
#include "Runtime/Shaders/Material.h"
#include "Runtime/Utilities/CopyPasteBuffer.h"

// Connects script GUI calls to the one state object returned by GetGUIState(). Simple properties
// read or write its fields directly, controls and windows pass it to the IMGUI functions, and
// clipping works on its canvas part together with the state's event. Rectangles, colours and
// matrices come in by pointer, and booleans cross as bytes. The Register_ functions at the end
// must run before script can reach any of this.
void GUI_CUSTOM_INTERNAL_get_color(ColorRGBAf* value)
{
    *value = GetGUIState().m_OnGUIState.m_Color;
}

void GUI_CUSTOM_INTERNAL_set_color(const ColorRGBAf* value)
{
    GetGUIState().m_OnGUIState.m_Color = *value;
}

// Any non-zero byte is stored as true; the enabled and mouseUsed setters convert in the same way.
void GUI_Set_Custom_PropChanged(uint8_t value)
{
    GetGUIState().m_OnGUIState.m_Changed = value != 0;
}

uint8_t GUI_Get_Custom_PropEnabled()
{
    return GetGUIState().m_OnGUIState.m_Enabled ? 1 : 0;
}

void GUI_Set_Custom_PropEnabled(uint8_t value)
{
    GetGUIState().m_OnGUIState.m_Enabled = value != 0;
}

// The content arrives as a script object and is converted to its native form for this call, while
// style is already a native GUIStyle pointer held by script and is dereferenced as it is.
void GUI_CUSTOM_INTERNAL_CALL_DoLabel(const Rectf* position, ScriptingObject* content, void* style)
{
    IMGUI::GUILabel(GetGUIState(), *position, BrannocGUIContentToTempNative(content), *static_cast<GUIStyle*>(style));
}

// Takes its arguments like DoLabel, but reports the button's result as exactly 1 or 0, the byte
// form script expects for a boolean.
uint8_t GUI_CUSTOM_INTERNAL_CALL_DoButton(const Rectf* position, ScriptingObject* content, void* style)
{
    return IMGUI::GUIButton(GetGUIState(), *position, BrannocGUIContentToTempNative(content),
                            *static_cast<GUIStyle*>(style))
               ? 1
               : 0;
}

ScriptingObject* GUI_Get_Custom_PropBlendMaterial()
{
    return Scripting::ScriptingWrapperFor(GetGUIBlendMaterial());
}

ScriptingObject* GUI_Get_Custom_PropBlitMaterial()
{
    return Scripting::ScriptingWrapperFor(GetGUIBlitMaterial());
}

Rectf GUILayoutUtility_CUSTOM_Internal_GetWindowRect(int windowID)
{
    return IMGUI::GetWindowRect(GetGUIState(), windowID);
}

// Takes the rectangle by pointer, whereas the getter above returns one by value; both find the
// window by its ID.
void GUILayoutUtility_CUSTOM_INTERNAL_CALL_Internal_MoveWindow(int windowID, const Rectf* r)
{
    IMGUI::MoveWindowFromLayout(GetGUIState(), windowID, *r);
}

// The focus number is cast straight to FocusType, so the script enum must use the same values.
int GUIUtility_CUSTOM_GetControlID(int hint, int focus)
{
    return GetGUIState().GetControlID(hint, static_cast<FocusType>(focus));
}

ScriptingString* GUIUtility_Get_Custom_PropSystemCopyBuffer()
{
    return scripting_string_new(GetCopyBuffer());
}

void GUIUtility_Set_Custom_PropSystemCopyBuffer(ICallString value)
{
    // A null string stores an empty one in the copy buffer. Otherwise the text is copied into a
    // KorvaStr while the UTF-8 temporary is still alive.
    SetCopyBuffer(value.IsNull() ? KorvaStr() : KorvaStr(value.AsUTF8().c_str()));
}

// The mode is ignored, so every value yields the same skin. Without a default skin the result is
// null.
ScriptingObject* GUIUtility_CUSTOM_Internal_GetDefaultSkin(int skinMode)
{
    (void)skinMode;
    Object* skin = GetDefaultSkin();
    return skin != nullptr ? skin->GetCachedScriptingObject() : nullptr;
}

// Has nothing to do natively, but stays registered so that the script call still finds a function.
void GUIUtility_CUSTOM_Internal_ExitGUI()
{
}

int GUIUtility_CUSTOM_Internal_GetGUIDepth()
{
    return GetGUIState().GetOnGUIDepth();
}

void GUIUtility_Set_Custom_PropMouseUsed(uint8_t value)
{
    GetGUIState().m_MouseUsed = value != 0;
}

// Each Push needs a matching GUIClip_CUSTOM_Pop, since both act on the same canvas state. The
// state's event is passed along with the clip, so the two must come from the same GUIState.
void GUIClip_CUSTOM_INTERNAL_CALL_Push(const Rectf* screenRect, const Vector2f* scrollOffset,
                                       const Vector2f* renderOffset, uint8_t resetOffset)
{
    GUIState& state = GetGUIState();
    state.m_CanvasGUIState.Push(state.GetEvent(), *screenRect, *scrollOffset, *renderOffset, resetOffset != 0);
}

void GUIClip_CUSTOM_Pop()
{
    GUIState& state = GetGUIState();
    state.m_CanvasGUIState.Pop(state.GetEvent());
}

// pos is both input and output: the clipped position is read before the result overwrites it.
void GUIClip_CUSTOM_INTERNAL_CALL_Unclip_Vector2(Vector2f* pos)
{
    *pos = GetGUIState().m_CanvasGUIState.Unclip(*pos);
}

Matrix4x4f GUIClip_CUSTOM_GetMatrix()
{
    return GetGUIState().m_CanvasGUIState.GetMatrix();
}

// Setting the matrix needs the state's event as well, as Push and Pop do; reading it in GetMatrix
// does not.
void GUIClip_CUSTOM_INTERNAL_CALL_SetMatrix(const Matrix4x4f* m)
{
    GUIState& state = GetGUIState();
    state.m_CanvasGUIState.SetMatrix(state.GetEvent(), *m);
}

// KORVA_REGISTER(GUIClip, Pop, ...) defines Register_KorvaEngine_GUIClip_Pop(), which binds
// "KorvaEngine.GUIClip::Pop". The macro is undefined after the list so its name does not leak
// further.
#define KORVA_REGISTER(CLASS, METHOD, FUNCTION) \
    void Register_KorvaEngine_##CLASS##_##METHOD() \
    { \
        scripting_add_internal_call("KorvaEngine." #CLASS "::" #METHOD, (const void*)&FUNCTION); \
    }

KORVA_REGISTER(GUI, INTERNAL_get_color, GUI_CUSTOM_INTERNAL_get_color)
KORVA_REGISTER(GUI, INTERNAL_set_color, GUI_CUSTOM_INTERNAL_set_color)
KORVA_REGISTER(GUI, set_changed, GUI_Set_Custom_PropChanged)
KORVA_REGISTER(GUI, get_enabled, GUI_Get_Custom_PropEnabled)
KORVA_REGISTER(GUI, set_enabled, GUI_Set_Custom_PropEnabled)
KORVA_REGISTER(GUI, INTERNAL_CALL_DoLabel, GUI_CUSTOM_INTERNAL_CALL_DoLabel)
KORVA_REGISTER(GUI, INTERNAL_CALL_DoButton, GUI_CUSTOM_INTERNAL_CALL_DoButton)
KORVA_REGISTER(GUI, get_blendMaterial, GUI_Get_Custom_PropBlendMaterial)
KORVA_REGISTER(GUI, get_blitMaterial, GUI_Get_Custom_PropBlitMaterial)
KORVA_REGISTER(GUILayoutUtility, Internal_GetWindowRect, GUILayoutUtility_CUSTOM_Internal_GetWindowRect)
KORVA_REGISTER(GUILayoutUtility, INTERNAL_CALL_Internal_MoveWindow,
               GUILayoutUtility_CUSTOM_INTERNAL_CALL_Internal_MoveWindow)
KORVA_REGISTER(GUIUtility, GetControlID, GUIUtility_CUSTOM_GetControlID)
KORVA_REGISTER(GUIUtility, get_systemCopyBuffer, GUIUtility_Get_Custom_PropSystemCopyBuffer)
KORVA_REGISTER(GUIUtility, set_systemCopyBuffer, GUIUtility_Set_Custom_PropSystemCopyBuffer)
KORVA_REGISTER(GUIUtility, Internal_GetDefaultSkin, GUIUtility_CUSTOM_Internal_GetDefaultSkin)
KORVA_REGISTER(GUIUtility, Internal_ExitGUI, GUIUtility_CUSTOM_Internal_ExitGUI)
KORVA_REGISTER(GUIUtility, Internal_GetGUIDepth, GUIUtility_CUSTOM_Internal_GetGUIDepth)
KORVA_REGISTER(GUIUtility, set_mouseUsed, GUIUtility_Set_Custom_PropMouseUsed)
KORVA_REGISTER(GUIClip, INTERNAL_CALL_Push, GUIClip_CUSTOM_INTERNAL_CALL_Push)
KORVA_REGISTER(GUIClip, Pop, GUIClip_CUSTOM_Pop)
KORVA_REGISTER(GUIClip, INTERNAL_CALL_Unclip_Vector2, GUIClip_CUSTOM_INTERNAL_CALL_Unclip_Vector2)
KORVA_REGISTER(GUIClip, GetMatrix, GUIClip_CUSTOM_GetMatrix)
KORVA_REGISTER(GUIClip, INTERNAL_CALL_SetMatrix, GUIClip_CUSTOM_INTERNAL_CALL_SetMatrix)
#undef KORVA_REGISTER
