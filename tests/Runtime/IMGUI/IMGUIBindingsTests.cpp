// The immediate-mode GUI's internal-call bindings called as the script side calls them: the GUI state's values,
// the clip calls, the style, style-state and rect-offset records owned through m_Ptr, and the event records.
#include <gtest/gtest.h>

#include <cstring>
#include <string>
#include <vector>

#include "Platform/ScriptRuntime/ObjectLayout.h"
#include "Runtime/BaseClasses/ObjectTestSupport.h"
#include "Runtime/IMGUI/GUIState.h"
#include "Runtime/IMGUI/GUIStyle.h"
#include "Runtime/IMGUI/GUIWindows.h"
#include "Runtime/Input/GUIEventManager.h"
#include "Runtime/Scripting/Backend/ScriptingBackendApi.h"
#include "Runtime/Scripting/ScriptingExportUtility.h"
#include "LogCapture.h"

// The bindings under test, as the engine library defines them.
void GUI_CUSTOM_INTERNAL_get_color(ColorRGBAf* value);
// These prototypes are written out by hand rather than taken from a header, so they must be kept
// in step with the definitions. A changed parameter list shows up as an unresolved symbol at link
// time, but a changed return type may link unnoticed.
void GUI_CUSTOM_INTERNAL_set_color(const ColorRGBAf* value);
void GUI_Set_Custom_PropChanged(uint8_t value);
// Booleans cross this boundary as uint8_t, which is why the tests pass and compare 0 and 1 instead
// of true and false.
uint8_t GUI_Get_Custom_PropEnabled();
void GUI_Set_Custom_PropEnabled(uint8_t value);
uint8_t GUI_CUSTOM_INTERNAL_CALL_DoButton(const Rectf* position, ScriptingObject* content, void* style);
Rectf GUILayoutUtility_CUSTOM_Internal_GetWindowRect(int windowID);
void GUILayoutUtility_CUSTOM_INTERNAL_CALL_Internal_MoveWindow(int windowID, const Rectf* r);
int GUIUtility_CUSTOM_GetControlID(int hint, int focus);
ScriptingString* GUIUtility_Get_Custom_PropSystemCopyBuffer();
void GUIUtility_Set_Custom_PropSystemCopyBuffer(ICallString value);
ScriptingObject* GUIUtility_CUSTOM_Internal_GetDefaultSkin(int skinMode);
int GUIUtility_CUSTOM_Internal_GetGUIDepth();
void GUIUtility_Set_Custom_PropMouseUsed(uint8_t value);
void GUIClip_CUSTOM_INTERNAL_CALL_Push(const Rectf* screenRect, const Vector2f* scrollOffset,
                                       const Vector2f* renderOffset, uint8_t resetOffset);
void GUIClip_CUSTOM_Pop();
void GUIClip_CUSTOM_INTERNAL_CALL_Unclip_Vector2(Vector2f* pos);
Matrix4x4f GUIClip_CUSTOM_GetMatrix();
void GUIClip_CUSTOM_INTERNAL_CALL_SetMatrix(const Matrix4x4f* m);

// From here on the first argument wraps a script object whose pointer field holds the native
// record. Init fills that field and Cleanup empties it again, so a record has to be initialised
// before its getters and setters are called.
void GUIStyleState_CUSTOM_Init(ScriptingObjectWithIntPtrField<GUIStyleState> self);
void GUIStyleState_CUSTOM_Cleanup(ScriptingObjectWithIntPtrField<GUIStyleState> self);
ScriptingObject* GUIStyleState_CUSTOM_GetBackgroundInternal(ScriptingObjectWithIntPtrField<GUIStyleState> self);
void GUIStyleState_CUSTOM_INTERNAL_get_textColor(ScriptingObjectWithIntPtrField<GUIStyleState> self, ColorRGBAf* value);
void GUIStyleState_CUSTOM_INTERNAL_set_textColor(ScriptingObjectWithIntPtrField<GUIStyleState> self,
                                                 const ColorRGBAf* value);
void RectOffset_CUSTOM_Init(ScriptingObjectWithIntPtrField<RectOffset> self);
void RectOffset_CUSTOM_Cleanup(ScriptingObjectWithIntPtrField<RectOffset> self);
void RectOffset_Set_Custom_PropLeft(ScriptingObjectWithIntPtrField<RectOffset> self, int value);
void RectOffset_Set_Custom_PropRight(ScriptingObjectWithIntPtrField<RectOffset> self, int value);
void RectOffset_Set_Custom_PropTop(ScriptingObjectWithIntPtrField<RectOffset> self, int value);
void RectOffset_Set_Custom_PropBottom(ScriptingObjectWithIntPtrField<RectOffset> self, int value);
int RectOffset_Get_Custom_PropLeft(ScriptingObjectWithIntPtrField<RectOffset> self);
int RectOffset_Get_Custom_PropHorizontal(ScriptingObjectWithIntPtrField<RectOffset> self);
int RectOffset_Get_Custom_PropVertical(ScriptingObjectWithIntPtrField<RectOffset> self);
Rectf RectOffset_CUSTOM_INTERNAL_CALL_Remove(ScriptingObjectWithIntPtrField<RectOffset> self, const Rectf* rect);
void GUIStyle_CUSTOM_Init(ScriptingObjectWithIntPtrField<GUIStyle> self);
void GUIStyle_CUSTOM_InitCopy(ScriptingObjectWithIntPtrField<GUIStyle> self, ScriptingObjectWithIntPtrField<GUIStyle> other);
void GUIStyle_CUSTOM_Cleanup(ScriptingObjectWithIntPtrField<GUIStyle> self);
ScriptingString* GUIStyle_Get_Custom_PropName(ScriptingObjectWithIntPtrField<GUIStyle> self);
void GUIStyle_Set_Custom_PropName(ScriptingObjectWithIntPtrField<GUIStyle> self, ICallString value);
// Both pointer getters return the address of a record inside the style, not a copy, so the result
// is good only as long as the style itself. AssignRectOffset goes the other way and copies the
// values in.
void* GUIStyle_CUSTOM_GetStyleStatePtr(ScriptingObjectWithIntPtrField<GUIStyle> self, int index);
void* GUIStyle_CUSTOM_GetRectOffsetPtr(ScriptingObjectWithIntPtrField<GUIStyle> self, int index);
void GUIStyle_CUSTOM_AssignRectOffset(ScriptingObjectWithIntPtrField<GUIStyle> self, int index, void* offset);
void GUIStyle_Set_Custom_PropWordWrap(ScriptingObjectWithIntPtrField<GUIStyle> self, uint8_t value);
uint8_t GUIStyle_Get_Custom_PropWordWrap(ScriptingObjectWithIntPtrField<GUIStyle> self);
void GUIStyle_Set_Custom_PropFixedWidth(ScriptingObjectWithIntPtrField<GUIStyle> self, float value);
float GUIStyle_Get_Custom_PropFixedWidth(ScriptingObjectWithIntPtrField<GUIStyle> self);

void Event_CUSTOM_Init(ScriptingObjectWithIntPtrField<InputEvent> self);
void Event_CUSTOM_Cleanup(ScriptingObjectWithIntPtrField<InputEvent> self);
int Event_Get_Custom_PropRawType(ScriptingObjectWithIntPtrField<InputEvent> self);
int Event_Get_Custom_PropType(ScriptingObjectWithIntPtrField<InputEvent> self);
ScriptingString* Event_Get_Custom_PropCommandName(ScriptingObjectWithIntPtrField<InputEvent> self);
void Event_CUSTOM_Internal_SetNativeEvent(void* event);
uint8_t Event_CUSTOM_PopEvent(ScriptingObjectWithIntPtrField<InputEvent> outEvent);

namespace
{
// A script object of the record-owning shape: the header, then m_Ptr.
struct IMGUIBindingsRecordObject
{
    // Zero-filled, so the pointer field starts out null, and sized to end right after that field.
    // This stands in for a managed object only while a binding touches nothing beyond the pointer.
    alignas(16) unsigned char bytes[kScriptIntPtrFieldOffset + sizeof(void*)] = {};

    ScriptingObject* Object() { return reinterpret_cast<ScriptingObject*>(bytes); }
    // The wrapper holds just the object's address, so a fresh one can be made for each call and
    // all of them see the same pointer field.
    template<class T>
    ScriptingObjectWithIntPtrField<T> As()
    {
        return ScriptingObjectWithIntPtrField<T>{Object()};
    }
    // Reads the field straight from the bytes, so a test can see what Init or Cleanup stored
    // without going through the wrapper under test. The memcpy avoids reading a pointer through an
    // unsigned char array.
    void* Ptr() const
    {
        void* pointer;
        std::memcpy(&pointer, bytes + kScriptIntPtrFieldOffset, sizeof(pointer));
        return pointer;
    }
};

// Gives each test a new GUI state and event queue, because the bindings take no state argument and
// work on the global ones.
class IMGUIBindingsTest : public ::testing::Test
{
protected:
    static void SetUpTestSuite() { InitializeTestClasses(); }
    void SetUp() override
    {
        InitGUIState();
        InitGUIEventManager();
        // A control left hot would change how the button test reacts to its first events, so every
        // test starts with none.
        GetEternalGUIState()->m_HotControl = 0;
    }
    void TearDown() override
    {
        // Taken down in the reverse order of SetUp.
        CleanupGUIEventManager();
        CleanupGUIState();
    }
};
}

TEST_F(IMGUIBindingsTest, GUIStateValuesRoundTrip)
{
    const ColorRGBAf red(1, 0, 0, 0.5f);
    GUI_CUSTOM_INTERNAL_set_color(&red);
    ColorRGBAf read;
    GUI_CUSTOM_INTERNAL_get_color(&read);
    EXPECT_EQ(read, red);
    GUI_Set_Custom_PropEnabled(0);
    EXPECT_EQ(GUI_Get_Custom_PropEnabled(), 0);
    GUI_Set_Custom_PropEnabled(1);
    EXPECT_EQ(GUI_Get_Custom_PropEnabled(), 1);
    GUI_Set_Custom_PropChanged(1);
    EXPECT_TRUE(GetGUIState().m_OnGUIState.m_Changed);
    GUIUtility_Set_Custom_PropMouseUsed(1);
    EXPECT_TRUE(GetGUIState().m_MouseUsed);

    // Control IDs and depth outside and inside an OnGUI.
    EXPECT_EQ(GUIUtility_CUSTOM_Internal_GetGUIDepth(), 0);
    // Outside an OnGUI the hint does not identify a control: asking twice with hint 5 gives two
    // consecutive numbers.
    const int outside = GUIUtility_CUSTOM_GetControlID(5, 0);
    EXPECT_EQ(GUIUtility_CUSTOM_GetControlID(5, 0), outside + 1);
    // Inside the bracket IDs are recorded in this object's list, so the first one handed out must
    // turn up as entry 0. The object is a local, and the bracket is closed before it goes out of
    // scope.
    ObjectGUIState object;
    GetGUIState().BeginOnGUI(object);
    EXPECT_EQ(GUIUtility_CUSTOM_Internal_GetGUIDepth(), 1);
    const int inside = GUIUtility_CUSTOM_GetControlID(5, 1);
    GetGUIState().EndOnGUI();
    EXPECT_EQ(object.m_IDList.GetIDs()[0].controlID, inside);

    // The engine's own copy buffer; null reads back as "".
    GUIUtility_Set_Custom_PropSystemCopyBuffer(ICallString{scripting_string_new("copied")});
    EXPECT_EQ(scripting_cpp_string_for(GUIUtility_Get_Custom_PropSystemCopyBuffer()), "copied");
    GUIUtility_Set_Custom_PropSystemCopyBuffer(ICallString{nullptr});
    EXPECT_EQ(scripting_cpp_string_for(GUIUtility_Get_Custom_PropSystemCopyBuffer()), "");
    // The mode does not affect which skin comes back here: 0 and 5 give the same object.
    EXPECT_EQ(GUIUtility_CUSTOM_Internal_GetDefaultSkin(0), GUIUtility_CUSTOM_Internal_GetDefaultSkin(5));
}

TEST_F(IMGUIBindingsTest, ClipCallsMatrixAndWindows)
{
    GUIState& state = GetGUIState();
    InputEvent event;
    event.type = 0;
    state.SetEvent(event);
    // The clip calls below work on the canvas state between this and its EndOnGUI. Opening it puts
    // one clip on the stack, which is why one is still left after the test has popped its own.
    state.m_CanvasGUIState.BeginOnGUI(state.GetEvent());
    const Rectf rect(10, 20, 100, 50);
    const Vector2f zero(0, 0);
    GUIClip_CUSTOM_INTERNAL_CALL_Push(&rect, &zero, &zero, 0);
    // With no scroll or render offset, unclipping just adds the clip's corner: (5, 6) inside a
    // clip at (10, 20) becomes (15, 26).
    Vector2f point(5, 6);
    GUIClip_CUSTOM_INTERNAL_CALL_Unclip_Vector2(&point);
    EXPECT_EQ(point, Vector2f(15, 26));
    GUIClip_CUSTOM_Pop();
    EXPECT_EQ(state.m_CanvasGUIState.GetClips().size(), 1u);
    Matrix4x4f m = Matrix4x4f::identity;
    // Row 0, column 3 is the x translation, so the matrix moves by 7 along x. It is compared with
    // a tolerance, since the value read back may have been through float arithmetic.
    m.Get(0, 3) = 7;
    GUIClip_CUSTOM_INTERNAL_CALL_SetMatrix(&m);
    EXPECT_TRUE(CompareApproximately(GUIClip_CUSTOM_GetMatrix(), m, 1e-6f));
    state.m_CanvasGUIState.EndOnGUI(state.GetEvent());

    // The window goes into the list and the list into the multi-frame state; the test deletes
    // neither. No delegate is set, because moving a window and reading its rectangle need only the
    // ID and the position.
    IMGUI::GUIWindowState* windows = new IMGUI::GUIWindowState();
    IMGUI::GUIWindow* window = new IMGUI::GUIWindow();
    window->m_ID = 3;
    window->m_Position = Rectf(1, 1, 10, 10);
    windows->m_WindowList.push_back(window);
    state.m_MultiFrameGUIState.m_Windows = windows;
    const Rectf moved(2, 2, 20, 20);
    // The new rectangle differs from the old one, so the window also gets marked as moved;
    // GUIWindowsTests covers the case where an equal rectangle leaves the mark unset.
    GUILayoutUtility_CUSTOM_INTERNAL_CALL_Internal_MoveWindow(3, &moved);
    EXPECT_EQ(GUILayoutUtility_CUSTOM_Internal_GetWindowRect(3), moved);
    EXPECT_TRUE(window->m_Moved);
    // An ID that no window has yields a zero rectangle rather than an error.
    EXPECT_EQ(GUILayoutUtility_CUSTOM_Internal_GetWindowRect(4), Rectf(0, 0, 0, 0));
}

TEST_F(IMGUIBindingsTest, DoButtonIsTrueOncePerClick)
{
    LogCapture log; // the null content's warning
    GUIState& state = GetGUIState();
    GUIStyle style;
    // Kept outside the loop so that all six events share one ID list. The button has to be
    // recognised as the same control from the down to the up for the click to count.
    ObjectGUIState object;
    const Rectf rect(0, 0, 50, 20);
    int clicks = 0;
    // Each mouse event is preceded by a layout pass (8), as in a real frame. The down (0) takes
    // the button, the first 1 completes the click, and the second 1 has no down before it and must
    // add nothing, so the sum is 1.
    for (int type : {8, 0, 8, 1, 8, 1})
    {
        InputEvent event;
        event.type = type;
        event.mousePosition = Vector2f(10, 10);
        // The order matters: the event is set first, then the canvas bracket opens around the
        // OnGUI bracket, and they close in the opposite order.
        state.SetEvent(event);
        state.m_CanvasGUIState.BeginOnGUI(state.GetEvent());
        state.BeginOnGUI(object);
        clicks += GUI_CUSTOM_INTERNAL_CALL_DoButton(&rect, nullptr, &style);
        state.EndOnGUI();
        state.m_CanvasGUIState.EndOnGUI(state.GetEvent());
    }
    EXPECT_EQ(clicks, 1);
}

TEST_F(IMGUIBindingsTest, StyleStateAndRectOffsetRecords)
{
    IMGUIBindingsRecordObject stateObject;
    GUIStyleState_CUSTOM_Init(stateObject.As<GUIStyleState>());
    ASSERT_NE(stateObject.Ptr(), nullptr);
    ColorRGBAf color;
    GUIStyleState_CUSTOM_INTERNAL_get_textColor(stateObject.As<GUIStyleState>(), &color);
    EXPECT_EQ(color, ColorRGBAf(0, 0, 0, 1));
    EXPECT_EQ(GUIStyleState_CUSTOM_GetBackgroundInternal(stateObject.As<GUIStyleState>()), nullptr);
    GUIStyleState_CUSTOM_Cleanup(stateObject.As<GUIStyleState>());
    EXPECT_EQ(stateObject.Ptr(), nullptr);
    // A second Cleanup finds a null pointer and must do nothing.
    GUIStyleState_CUSTOM_Cleanup(stateObject.As<GUIStyleState>());

    IMGUIBindingsRecordObject offset;
    RectOffset_CUSTOM_Init(offset.As<RectOffset>());
    // Four different values, so that a mixed-up side shows. Remove moves the corner by left and
    // top and shrinks by the sums: x 10 + 2, y 20 + 4, width 100 - 5, height 50 - 9, giving (12,
    // 24, 95, 41).
    RectOffset_Set_Custom_PropLeft(offset.As<RectOffset>(), 2);
    RectOffset_Set_Custom_PropRight(offset.As<RectOffset>(), 3);
    RectOffset_Set_Custom_PropTop(offset.As<RectOffset>(), 4);
    RectOffset_Set_Custom_PropBottom(offset.As<RectOffset>(), 5);
    const Rectf rect(10, 20, 100, 50);
    EXPECT_EQ(RectOffset_CUSTOM_INTERNAL_CALL_Remove(offset.As<RectOffset>(), &rect), Rectf(12, 24, 95, 41));
    EXPECT_EQ(RectOffset_Get_Custom_PropHorizontal(offset.As<RectOffset>()), 5);
    EXPECT_EQ(RectOffset_Get_Custom_PropVertical(offset.As<RectOffset>()), 9);

    // A style's records reached by index: writing through them changes the style.
    IMGUIBindingsRecordObject style;
    GUIStyle_CUSTOM_Init(style.As<GUIStyle>());
    // Refers to the record the script object owns, so it must not be used after the style's
    // Cleanup near the end.
    GUIStyle& native = *static_cast<GUIStyle*>(style.Ptr());
    IMGUIBindingsRecordObject normal, margin;
    // This object and the margin one only borrow addresses inside the style. They are never passed
    // to Cleanup, since the memory belongs to the style's record.
    normal.As<GUIStyleState>().SetPtr(
        static_cast<GUIStyleState*>(GUIStyle_CUSTOM_GetStyleStatePtr(style.As<GUIStyle>(), 0)));
    const ColorRGBAf white(1, 1, 1, 1);
    GUIStyleState_CUSTOM_INTERNAL_set_textColor(normal.As<GUIStyleState>(), &white);
    EXPECT_EQ(native.m_Normal.m_TextColor, white);
    // Index 0 reached the normal state above; 7 reaches the on-focused one. For offsets 1 is the
    // margin and 2 the padding.
    EXPECT_EQ(GUIStyle_CUSTOM_GetStyleStatePtr(style.As<GUIStyle>(), 7), &native.m_OnFocused);
    margin.As<RectOffset>().SetPtr(static_cast<RectOffset*>(GUIStyle_CUSTOM_GetRectOffsetPtr(style.As<GUIStyle>(), 1)));
    RectOffset_Set_Custom_PropLeft(margin.As<RectOffset>(), 6);
    EXPECT_EQ(native.m_Margin.left, 6);
    EXPECT_EQ(GUIStyle_CUSTOM_GetRectOffsetPtr(style.As<GUIStyle>(), 2), &native.m_Padding);
    // Assigning copies: the offset's own record stays apart.
    GUIStyle_CUSTOM_AssignRectOffset(style.As<GUIStyle>(), 2, offset.Ptr());
    EXPECT_EQ(native.m_Padding.top, 4);
    // Changing the source to 40 afterwards must leave the padding at 4; a kept pointer would show
    // 40 here.
    RectOffset_Set_Custom_PropTop(offset.As<RectOffset>(), 40);
    EXPECT_EQ(native.m_Padding.top, 4);

    GUIStyle_Set_Custom_PropName(style.As<GUIStyle>(), ICallString{scripting_string_new("button")});
    EXPECT_EQ(scripting_cpp_string_for(GUIStyle_Get_Custom_PropName(style.As<GUIStyle>())), "button");
    GUIStyle_Set_Custom_PropWordWrap(style.As<GUIStyle>(), 1);
    EXPECT_EQ(GUIStyle_Get_Custom_PropWordWrap(style.As<GUIStyle>()), 1);
    // 12.5 is exact in binary floating point, so plain equality is enough.
    GUIStyle_Set_Custom_PropFixedWidth(style.As<GUIStyle>(), 12.5f);
    EXPECT_EQ(GUIStyle_Get_Custom_PropFixedWidth(style.As<GUIStyle>()), 12.5f);

    // The copy gets a record of its own at a different address, with the margin of 6 written
    // earlier through the borrowed pointer.
    IMGUIBindingsRecordObject copy;
    GUIStyle_CUSTOM_InitCopy(copy.As<GUIStyle>(), style.As<GUIStyle>());
    EXPECT_EQ(static_cast<GUIStyle*>(copy.Ptr())->m_Margin.left, 6);
    EXPECT_NE(copy.Ptr(), style.Ptr());

    // The copy is released first, then the style and the offset twice each, to show that a
    // repeated Cleanup is harmless.
    GUIStyle_CUSTOM_Cleanup(copy.As<GUIStyle>());
    GUIStyle_CUSTOM_Cleanup(style.As<GUIStyle>());
    GUIStyle_CUSTOM_Cleanup(style.As<GUIStyle>());
    RectOffset_CUSTOM_Cleanup(offset.As<RectOffset>());
    RectOffset_CUSTOM_Cleanup(offset.As<RectOffset>());
    EXPECT_EQ(offset.Ptr(), nullptr);
}

TEST_F(IMGUIBindingsTest, EventRecords)
{
    IMGUIBindingsRecordObject event;
    Event_CUSTOM_Init(event.As<InputEvent>());
    // A new record starts as ignore (11), and its missing command string reads as an empty one
    // instead of null.
    EXPECT_EQ(Event_Get_Custom_PropRawType(event.As<InputEvent>()), 11);
    EXPECT_EQ(scripting_cpp_string_for(Event_Get_Custom_PropCommandName(event.As<InputEvent>())), "");

    // An empty queue: false, the event unchanged.
    EXPECT_EQ(Event_CUSTOM_PopEvent(event.As<InputEvent>()), 0);
    EXPECT_EQ(Event_Get_Custom_PropRawType(event.As<InputEvent>()), 11);
    InputEvent down;
    down.type = 0;
    down.mousePosition = Vector2f(3, 4);
    down.SetCommandString("cmd");
    // The queue takes its own copy, and popping overwrites the script event's record in place,
    // command string included.
    GetGUIEventManager().QueueEvent(down);
    EXPECT_EQ(Event_CUSTOM_PopEvent(event.As<InputEvent>()), 1);
    EXPECT_EQ(Event_Get_Custom_PropRawType(event.As<InputEvent>()), 0);
    EXPECT_EQ(scripting_cpp_string_for(Event_Get_Custom_PropCommandName(event.As<InputEvent>())), "cmd");

    // With the GUI disabled a mouse down reads as ignore; its raw type stays.
    GetGUIState().m_OnGUIState.m_Enabled = false;
    EXPECT_EQ(Event_Get_Custom_PropType(event.As<InputEvent>()), 11);
    EXPECT_EQ(Event_Get_Custom_PropRawType(event.As<InputEvent>()), 0);
    GetGUIState().m_OnGUIState.m_Enabled = true;

    // The GUI state's current event can be the script event's record.
    Event_CUSTOM_Internal_SetNativeEvent(event.Ptr());
    EXPECT_EQ(&GetGUIState().GetEvent(), event.Ptr());
    // Detached before the Cleanup below, which would otherwise leave the GUI state pointing at a
    // released record.
    Event_CUSTOM_Internal_SetNativeEvent(nullptr);

    Event_CUSTOM_Cleanup(event.As<InputEvent>());
    EXPECT_EQ(event.Ptr(), nullptr);
    Event_CUSTOM_Cleanup(event.As<InputEvent>());
}
