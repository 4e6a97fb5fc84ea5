// Internal-call bindings of KorvaEngine.GUIStyleState, RectOffset and GUIStyle: records owned through m_Ptr, the
// style's state and offset records reached by index.
#include <cstddef>

#include "Runtime/Brannoc/SerializationBackend_DirectMemoryAccess/TransferPPtrToBrannocObject.h"
#include "Runtime/IMGUI/GUIContent.h"
#include "Runtime/IMGUI/GUIState.h"
#include "Runtime/IMGUI/GUIStyle.h"
#include "Runtime/Math/Color.h"
#include "Runtime/Math/Rect.h"
#include "Runtime/Math/Vector2.h"
#include "Runtime/Scripting/Backend/ScriptingBackendApi.h"
#include "Runtime/Scripting/Scripting.h"
#include "Runtime/Scripting/ScriptingExportUtility.h"
#include "Runtime/TextRendering/Font.h"

// Stops the build if the record gains a field or padding. The colour is four floats, 16 bytes,
// which leaves 4 bytes for the texture reference.
static_assert(sizeof(GUIStyleState) == 20, "a style state is a texture reference and a colour");
// Four fields of 4 bytes make 16, so padding or a fifth field fails the build.
static_assert(sizeof(RectOffset) == 16, "a rect offset is four int32");

namespace guistylebindings
{
// The style's members by index, never by byte arithmetic from the name.
GUIStyleState GUIStyle::* const kStates[8] = {&GUIStyle::m_Normal,   &GUIStyle::m_Hover,   &GUIStyle::m_Active,
                                              &GUIStyle::m_Focused,  &GUIStyle::m_OnNormal, &GUIStyle::m_OnHover,
                                              &GUIStyle::m_OnActive, &GUIStyle::m_OnFocused};
// The order is a contract with the script side: 0 is border, 1 margin, 2 padding, 3 overflow.
// Being pointers to members, the entries stay right when fields move inside GUIStyle, but
// reordering the table changes what each index means. The size 4 is repeated in the range checks
// of GetRectOffsetPtr and AssignRectOffset.
RectOffset GUIStyle::* const kOffsets[4] = {&GUIStyle::m_Border, &GUIStyle::m_Margin, &GUIStyle::m_Padding,
                                            &GUIStyle::m_Overflow};
}

void GUIStyleState_CUSTOM_Init(ScriptingObjectWithIntPtrField<GUIStyleState> self)
{
    // The script object owns this record until Cleanup. Any pointer already in m_Ptr is
    // overwritten without being freed, so Init belongs on an object that holds no record yet.
    self.SetPtr(new GUIStyleState());
}

void GUIStyleState_CUSTOM_Cleanup(ScriptingObjectWithIntPtrField<GUIStyleState> self)
{
    // A null pointer means Init never ran or Cleanup already did, and there is nothing to free.
    GUIStyleState* state = self.GetPtr();
    if (state == nullptr)
        return;
    delete state;
    // Clearing the pointer after the delete is what makes a repeated Cleanup harmless.
    self.SetPtr(nullptr);
}

ScriptingObject* GUIStyleState_CUSTOM_GetBackgroundInternal(ScriptingObjectWithIntPtrField<GUIStyleState> self)
{
    // The background is fetched by instance ID rather than by pointer. An ID of 0 means no texture
    // is set and returns null without attempting the conversion.
    const int id = self.GetReference().m_Background.GetInstanceID();
    return id != 0 ? TransferPPtrToBrannocObjectUnChecked(id, kNoTransferInstructionFlags) : nullptr;
}

void GUIStyleState_CUSTOM_INTERNAL_get_textColor(ScriptingObjectWithIntPtrField<GUIStyleState> self, ColorRGBAf* value)
{
    *value = self.GetReference().m_TextColor;
}

void GUIStyleState_CUSTOM_INTERNAL_set_textColor(ScriptingObjectWithIntPtrField<GUIStyleState> self,
                                                 const ColorRGBAf* value)
{
    // The colour is copied into the record, so later changes to the caller's variable do not reach
    // the style state.
    self.GetReference().m_TextColor = *value;
}

void RectOffset_CUSTOM_Init(ScriptingObjectWithIntPtrField<RectOffset> self)
{
    // As with a style state, the record belongs to the script object and is released by the
    // matching Cleanup.
    self.SetPtr(new RectOffset());
}

void RectOffset_CUSTOM_Cleanup(ScriptingObjectWithIntPtrField<RectOffset> self)
{
    // Cleanup is meant for records made by Init. An offset obtained through GetRectOffsetPtr lies
    // inside a GUIStyle and is not a separate allocation, so it must not be deleted here.
    RectOffset* offset = self.GetPtr();
    if (offset == nullptr)
        return;
    delete offset;
    self.SetPtr(nullptr);
}

// Defines a getter and a setter for one int field: (Left, left) yields
// RectOffset_Get_Custom_PropLeft and RectOffset_Set_Custom_PropLeft, both working on the field
// left. Values are stored without a range check, so a negative offset is kept as given.
#define KORVA_RECTOFFSET_PROPERTY(NAME, FIELD) \
    int RectOffset_Get_Custom_Prop##NAME(ScriptingObjectWithIntPtrField<RectOffset> self) \
    { \
        return self.GetReference().FIELD; \
    } \
    void RectOffset_Set_Custom_Prop##NAME(ScriptingObjectWithIntPtrField<RectOffset> self, int value) \
    { \
        self.GetReference().FIELD = value; \
    }
// The first argument has to agree with the function names used in the registration list at the
// end, or the build fails there.
KORVA_RECTOFFSET_PROPERTY(Left, left)
KORVA_RECTOFFSET_PROPERTY(Right, right)
KORVA_RECTOFFSET_PROPERTY(Top, top)
KORVA_RECTOFFSET_PROPERTY(Bottom, bottom)
#undef KORVA_RECTOFFSET_PROPERTY

int RectOffset_Get_Custom_PropHorizontal(ScriptingObjectWithIntPtrField<RectOffset> self)
{
    // The value comes from the record's own method and not from a field, and script gets no setter
    // for it. The same holds for vertical.
    return self.GetReference().horizontal();
}

int RectOffset_Get_Custom_PropVertical(ScriptingObjectWithIntPtrField<RectOffset> self)
{
    return self.GetReference().vertical();
}

Rectf RectOffset_CUSTOM_INTERNAL_CALL_Remove(ScriptingObjectWithIntPtrField<RectOffset> self, const Rectf* rect)
{
    // The resulting rectangle is returned by value and the input is left unchanged. The colour
    // getter above writes through an out pointer instead, so the script declarations of the two
    // differ in shape.
    return self.GetReference().Remove(*rect);
}

void GUIStyle_CUSTOM_Init(ScriptingObjectWithIntPtrField<GUIStyle> self)
{
    // The style's states and offsets are members of this one allocation, so they come and go with
    // it.
    self.SetPtr(new GUIStyle());
}

void GUIStyle_CUSTOM_InitCopy(ScriptingObjectWithIntPtrField<GUIStyle> self, ScriptingObjectWithIntPtrField<GUIStyle> other)
{
    // The copy is fully built before self receives the pointer, and other must hold a live record.
    // Afterwards the two script objects own separate records and each needs its own Cleanup.
    self.SetPtr(new GUIStyle(other.GetReference()));
}

void GUIStyle_CUSTOM_Cleanup(ScriptingObjectWithIntPtrField<GUIStyle> self)
{
    // Pointers given out by GetStyleStatePtr and GetRectOffsetPtr point into this record, so they
    // are dangling once it is deleted. Script objects built on them must not outlive the style.
    GUIStyle* style = self.GetPtr();
    if (style == nullptr)
        return;
    delete style;
    self.SetPtr(nullptr);
}

ScriptingString* GUIStyle_Get_Custom_PropName(ScriptingObjectWithIntPtrField<GUIStyle> self)
{
    return scripting_string_new(self.GetReference().m_Name);
}

void GUIStyle_Set_Custom_PropName(ScriptingObjectWithIntPtrField<GUIStyle> self, ICallString value)
{
    GUIStyle& style = self.GetReference();
    // The temporary UTF-8 string lives until the end of this statement, long enough for the
    // KorvaStr to be built from its buffer. Splitting the line so that only the c_str() pointer is
    // kept would leave it dangling.
    style.m_Name = KorvaStr(value.AsUTF8().c_str());
}

void* GUIStyle_CUSTOM_GetStyleStatePtr(ScriptingObjectWithIntPtrField<GUIStyle> self, int index)
{
    GUIStyle& style = self.GetReference();
    // Indices 0 to 7 give the address of a state inside the style, so index 4 gives m_OnNormal; -1
    // or 8 gives null. The pointer is borrowed: writes through it change the style directly, and
    // it must never go to GUIStyleState's Cleanup.
    return index >= 0 && index < 8 ? &(style.*guistylebindings::kStates[index]) : nullptr;
}

void* GUIStyle_CUSTOM_GetRectOffsetPtr(ScriptingObjectWithIntPtrField<GUIStyle> self, int index)
{
    GUIStyle& style = self.GetReference();
    // Works like GetStyleStatePtr with four entries: index 2 gives the address of m_Padding and
    // index 4 gives null. The style remains the owner.
    return index >= 0 && index < 4 ? &(style.*guistylebindings::kOffsets[index]) : nullptr;
}

void GUIStyle_CUSTOM_AssignRectOffset(ScriptingObjectWithIntPtrField<GUIStyle> self, int index, void* offset)
{
    GUIStyle& style = self.GetReference();
    // The four ints are copied into the style, so the source keeps its own record and can be
    // changed or freed afterwards without effect here. An index outside 0 to 3 or a null offset
    // leaves the style as it was.
    if (index >= 0 && index < 4 && offset != nullptr)
        style.*guistylebindings::kOffsets[index] = *static_cast<const RectOffset*>(offset);
}

// EXPRESSION is expanded inside the function body, so it has to refer to the record by the local
// name style. The reference is const, which keeps a getter from changing the style by mistake.
#define KORVA_STYLE_GET(NAME, TYPE, EXPRESSION) \
    TYPE GUIStyle_Get_Custom_Prop##NAME(ScriptingObjectWithIntPtrField<GUIStyle> self) \
    { \
        const GUIStyle& style = self.GetReference(); \
        return EXPRESSION; \
    }
// STATEMENT can use two names, style for the record and value for the argument. The semicolon is
// added by the macro.
#define KORVA_STYLE_SET(NAME, TYPE, STATEMENT) \
    void GUIStyle_Set_Custom_Prop##NAME(ScriptingObjectWithIntPtrField<GUIStyle> self, TYPE value) \
    { \
        GUIStyle& style = self.GetReference(); \
        STATEMENT; \
    }
// Flags cross the script boundary as one byte: a setter takes any nonzero value as true and a
// getter returns exactly 0 or 1, so a 2 written to WordWrap reads back as 1. Ints and floats are
// stored unchecked. Some properties have only one direction here: ImagePosition can only be read,
// while Alignment, FontSize and FontStyle can only be written.
KORVA_STYLE_GET(ImagePosition, int, style.m_ImagePosition)
KORVA_STYLE_SET(Alignment, int, style.m_Alignment = value)
KORVA_STYLE_GET(WordWrap, uint8_t, style.m_WordWrap ? 1 : 0)
KORVA_STYLE_SET(WordWrap, uint8_t, style.m_WordWrap = value != 0)
KORVA_STYLE_GET(FixedWidth, float, style.m_FixedWidth)
KORVA_STYLE_SET(FixedWidth, float, style.m_FixedWidth = value)
KORVA_STYLE_GET(FixedHeight, float, style.m_FixedHeight)
KORVA_STYLE_SET(FixedHeight, float, style.m_FixedHeight = value)
KORVA_STYLE_GET(StretchWidth, uint8_t, style.m_StretchWidth ? 1 : 0)
KORVA_STYLE_SET(StretchWidth, uint8_t, style.m_StretchWidth = value != 0)
KORVA_STYLE_GET(StretchHeight, uint8_t, style.m_StretchHeight ? 1 : 0)
KORVA_STYLE_SET(StretchHeight, uint8_t, style.m_StretchHeight = value != 0)
KORVA_STYLE_SET(FontSize, int, style.m_FontSize = value)
KORVA_STYLE_SET(FontStyle, int, style.m_FontStyle = value)
#undef KORVA_STYLE_GET
#undef KORVA_STYLE_SET

float GUIStyle_CUSTOM_Internal_GetLineHeight(void* target)
{
    // The target is the native style pointer itself and not the script object, as in the other
    // measuring and drawing calls below. It is dereferenced without a null test, so the caller
    // must pass a live GUIStyle.
    return static_cast<GUIStyle*>(target)->GetLineHeight();
}

void GUIStyle_CUSTOM_INTERNAL_CALL_Internal_Draw2(void* target, const Rectf* position, ScriptingObject* content,
                                                  int controlID, uint8_t on)
{
    // Drawing needs a current GUI state, since it is taken by reference and not tested. The script
    // content is converted to native form just for this call, and the byte flag becomes a bool.
    static_cast<GUIStyle*>(target)->Draw(GetGUIState(), *position, BrannocGUIContentToTempNative(content), controlID,
                                         on != 0);
}

void GUIStyle_CUSTOM_SetDefaultFont(ReadOnlyScriptingObjectOfType<TextRenderingPrivate::Font> font)
{
    // The font is looked up again by instance ID and its class is checked before the cast, because
    // static_cast itself verifies nothing. If no object is found, or one of another class, the
    // default font is set to null rather than to a wrongly typed pointer.
    Object* object = Object::IDToPointer(font.GetInstanceID());
    GUIStyle::SetDefaultFont(object != nullptr && Object::IsDerivedFromClassID(object->GetClassID(), 128)
                                 ? static_cast<TextRenderingPrivate::Font*>(object)
                                 : nullptr);
}

// The position comes back through value, so the caller supplies the storage. The string index is
// passed on as given, with no range check here.
void GUIStyle_CUSTOM_INTERNAL_CALL_Internal_GetCursorPixelPosition(void* target, const Rectf* position,
                                                                   ScriptingObject* content, int cursorStringIndex,
                                                                   Vector2f* value)
{
    *value = static_cast<GUIStyle*>(target)->GetCursorPixelPosition(*position, BrannocGUIContentToTempNative(content),
                                                                     cursorStringIndex);
}

// The content is measured without a width limit from the caller, and both dimensions are written
// to value in one assignment.
void GUIStyle_CUSTOM_Internal_CalcSize(void* target, ScriptingObject* content, Vector2f* value)
{
    *value = static_cast<GUIStyle*>(target)->CalcSize(BrannocGUIContentToTempNative(content));
}

float GUIStyle_CUSTOM_Internal_CalcHeight(void* target, ScriptingObject* content, float width)
{
    // Here the caller fixes the width and gets back only the height, as a plain return value
    // instead of through an out pointer.
    return static_cast<GUIStyle*>(target)->CalcHeight(BrannocGUIContentToTempNative(content), width);
}

void GUIStyle_CUSTOM_Internal_CalcMinMaxWidth(void* target, ScriptingObject* content, float* minWidth, float* maxWidth)
{
    // Both out pointers go straight to the style's method, so the caller must provide two writable
    // floats.
    static_cast<GUIStyle*>(target)->CalcMinMaxWidth(BrannocGUIContentToTempNative(content), minWidth, maxWidth);
}

// The function is a separate argument because its name does not follow from the method: get_left
// is served by RectOffset_Get_Custom_PropLeft, while Init is served by RectOffset_CUSTOM_Init.
#define KORVA_REGISTER(CLASS, METHOD, FUNCTION) \
    void Register_KorvaEngine_##CLASS##_##METHOD() \
    { \
        scripting_add_internal_call("KorvaEngine." #CLASS "::" #METHOD, (const void*)&FUNCTION); \
    }

// Init, Cleanup and similar names recur for several classes; the class argument keeps both the C++
// function names and the registered strings distinct. A new property needs its accessor above and
// a line here.
KORVA_REGISTER(GUIStyleState, Init, GUIStyleState_CUSTOM_Init)
KORVA_REGISTER(GUIStyleState, Cleanup, GUIStyleState_CUSTOM_Cleanup)
KORVA_REGISTER(GUIStyleState, GetBackgroundInternal, GUIStyleState_CUSTOM_GetBackgroundInternal)
KORVA_REGISTER(GUIStyleState, INTERNAL_get_textColor, GUIStyleState_CUSTOM_INTERNAL_get_textColor)
KORVA_REGISTER(GUIStyleState, INTERNAL_set_textColor, GUIStyleState_CUSTOM_INTERNAL_set_textColor)
KORVA_REGISTER(RectOffset, Init, RectOffset_CUSTOM_Init)
KORVA_REGISTER(RectOffset, Cleanup, RectOffset_CUSTOM_Cleanup)
KORVA_REGISTER(RectOffset, get_left, RectOffset_Get_Custom_PropLeft)
KORVA_REGISTER(RectOffset, set_left, RectOffset_Set_Custom_PropLeft)
KORVA_REGISTER(RectOffset, get_right, RectOffset_Get_Custom_PropRight)
KORVA_REGISTER(RectOffset, set_right, RectOffset_Set_Custom_PropRight)
KORVA_REGISTER(RectOffset, get_top, RectOffset_Get_Custom_PropTop)
KORVA_REGISTER(RectOffset, set_top, RectOffset_Set_Custom_PropTop)
KORVA_REGISTER(RectOffset, get_bottom, RectOffset_Get_Custom_PropBottom)
KORVA_REGISTER(RectOffset, set_bottom, RectOffset_Set_Custom_PropBottom)
KORVA_REGISTER(RectOffset, get_horizontal, RectOffset_Get_Custom_PropHorizontal)
KORVA_REGISTER(RectOffset, get_vertical, RectOffset_Get_Custom_PropVertical)
KORVA_REGISTER(RectOffset, INTERNAL_CALL_Remove, RectOffset_CUSTOM_INTERNAL_CALL_Remove)
KORVA_REGISTER(GUIStyle, Init, GUIStyle_CUSTOM_Init)
KORVA_REGISTER(GUIStyle, InitCopy, GUIStyle_CUSTOM_InitCopy)
KORVA_REGISTER(GUIStyle, Cleanup, GUIStyle_CUSTOM_Cleanup)
KORVA_REGISTER(GUIStyle, get_name, GUIStyle_Get_Custom_PropName)
KORVA_REGISTER(GUIStyle, set_name, GUIStyle_Set_Custom_PropName)
KORVA_REGISTER(GUIStyle, GetStyleStatePtr, GUIStyle_CUSTOM_GetStyleStatePtr)
KORVA_REGISTER(GUIStyle, GetRectOffsetPtr, GUIStyle_CUSTOM_GetRectOffsetPtr)
KORVA_REGISTER(GUIStyle, AssignRectOffset, GUIStyle_CUSTOM_AssignRectOffset)
KORVA_REGISTER(GUIStyle, get_imagePosition, GUIStyle_Get_Custom_PropImagePosition)
KORVA_REGISTER(GUIStyle, set_alignment, GUIStyle_Set_Custom_PropAlignment)
KORVA_REGISTER(GUIStyle, get_wordWrap, GUIStyle_Get_Custom_PropWordWrap)
KORVA_REGISTER(GUIStyle, set_wordWrap, GUIStyle_Set_Custom_PropWordWrap)
KORVA_REGISTER(GUIStyle, get_fixedWidth, GUIStyle_Get_Custom_PropFixedWidth)
KORVA_REGISTER(GUIStyle, set_fixedWidth, GUIStyle_Set_Custom_PropFixedWidth)
KORVA_REGISTER(GUIStyle, get_fixedHeight, GUIStyle_Get_Custom_PropFixedHeight)
KORVA_REGISTER(GUIStyle, set_fixedHeight, GUIStyle_Set_Custom_PropFixedHeight)
KORVA_REGISTER(GUIStyle, get_stretchWidth, GUIStyle_Get_Custom_PropStretchWidth)
KORVA_REGISTER(GUIStyle, set_stretchWidth, GUIStyle_Set_Custom_PropStretchWidth)
KORVA_REGISTER(GUIStyle, get_stretchHeight, GUIStyle_Get_Custom_PropStretchHeight)
KORVA_REGISTER(GUIStyle, set_stretchHeight, GUIStyle_Set_Custom_PropStretchHeight)
KORVA_REGISTER(GUIStyle, set_fontSize, GUIStyle_Set_Custom_PropFontSize)
KORVA_REGISTER(GUIStyle, set_fontStyle, GUIStyle_Set_Custom_PropFontStyle)
KORVA_REGISTER(GUIStyle, Internal_GetLineHeight, GUIStyle_CUSTOM_Internal_GetLineHeight)
KORVA_REGISTER(GUIStyle, INTERNAL_CALL_Internal_Draw2, GUIStyle_CUSTOM_INTERNAL_CALL_Internal_Draw2)
KORVA_REGISTER(GUIStyle, SetDefaultFont, GUIStyle_CUSTOM_SetDefaultFont)
KORVA_REGISTER(GUIStyle, INTERNAL_CALL_Internal_GetCursorPixelPosition,
               GUIStyle_CUSTOM_INTERNAL_CALL_Internal_GetCursorPixelPosition)
KORVA_REGISTER(GUIStyle, Internal_CalcSize, GUIStyle_CUSTOM_Internal_CalcSize)
KORVA_REGISTER(GUIStyle, Internal_CalcHeight, GUIStyle_CUSTOM_Internal_CalcHeight)
KORVA_REGISTER(GUIStyle, Internal_CalcMinMaxWidth, GUIStyle_CUSTOM_Internal_CalcMinMaxWidth)
#undef KORVA_REGISTER
