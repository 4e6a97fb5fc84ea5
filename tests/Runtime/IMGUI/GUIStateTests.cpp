// Control IDs matched between passes, tab order across ID lists, the event filters and the keyboard state.
#include <gtest/gtest.h>

#include <vector>

#include "Platform/ScriptRuntime/ScriptRuntime.h"
#include "Platform/ScriptRuntime/brannoc.h"
#include "Runtime/BaseClasses/ObjectDefines.h"
#include "Runtime/BaseClasses/ObjectTestSupport.h"
#include "Runtime/BaseClasses/TestScriptRuntime.h"
#include "Runtime/Graphics/Texture2D.h"
#include "Runtime/IMGUI/GUIContent.h"
#include "Runtime/IMGUI/GUIWindows.h"
#include "Runtime/Scripting/Scripting.h"
#include "Runtime/Utilities/LogAssert.h"
#include "IMGUITestSupport.h"

namespace
{
// The hints only need to differ from each other. C + 1, which is 34, serves as a fourth one for
// the inserted control.
const int kGUIStateHintA = 11;
const int kGUIStateHintB = 22;
const int kGUIStateHintC = 33;

class GUIStateTest : public ::testing::Test
{
protected:
    // The hot control is not part of m_GUI but of the eternal state shared between tests, so it
    // has to be reset here and again in TearDown.
    void SetUp() override { GetEternalGUIState()->m_HotControl = 0; }
    void TearDown() override { GetEternalGUIState()->m_HotControl = 0; }

    IMGUITestState m_GUI;
};

// The IDs of one pass over the hints, all native focus.
std::vector<int> GUIStatePass(IMGUITestState& gui, int type, const std::vector<int>& hints)
{
    // Begin starts the matching again at the first recorded entry, so the order of the hints
    // decides which IDs come back.
    gui.Begin(type);
    std::vector<int> ids;
    for (int hint : hints)
        ids.push_back(gui.state->GetControlID(hint, FocusType::Native));
    gui.End();
    return ids;
}
}

TEST_F(GUIStateTest, ControlIDsMatchAcrossPassesUntilTheCallsDiverge)
{
    const std::vector<int> layout = GUIStatePass(m_GUI, 8, {kGUIStateHintA, kGUIStateHintB, kGUIStateHintC});
    EXPECT_NE(layout[0], layout[1]);
    EXPECT_NE(layout[1], layout[2]);
    // The same calls again: the same IDs.
    EXPECT_EQ(GUIStatePass(m_GUI, 0, {kGUIStateHintA, kGUIStateHintB, kGUIStateHintC}), layout);
    // A control inserted before B: it and every later one get fresh IDs.
    const std::vector<int> inserted =
        GUIStatePass(m_GUI, 1, {kGUIStateHintA, kGUIStateHintC + 1, kGUIStateHintB, kGUIStateHintC});
    // A still matches the first entry. The hint 34 does not match, and from there on B and C get
    // new IDs too, although both hints were recorded in the earlier passes.
    EXPECT_EQ(inserted[0], layout[0]);
    for (int i = 1; i < 4; ++i)
        for (int id : layout)
            EXPECT_NE(inserted[i], id) << "control " << i;

    // A used event gives -1 and does not advance: the next pass still matches from the start.
    m_GUI.Begin(12);
    EXPECT_EQ(m_GUI.state->GetControlID(kGUIStateHintA, FocusType::Native), -1);
    EXPECT_EQ(m_GUI.state->GetControlID(kGUIStateHintB, FocusType::Native), -1);
    m_GUI.End();
    // The first entry is still A after the insertion and the used pass, so A gets its very first
    // ID back.
    EXPECT_EQ(GUIStatePass(m_GUI, 8, {kGUIStateHintA})[0], layout[0]);
}

TEST_F(GUIStateTest, OutsideAnObjectTheUniqueIDCountsUp)
{
    // No BeginOnGUI is called, so there is no object whose ID list could match the hint. The same
    // hint therefore gives two different IDs.
    GUIState state;
    const int first = state.GetControlID(kGUIStateHintA, FocusType::Native);
    EXPECT_EQ(state.GetControlID(kGUIStateHintA, FocusType::Native), first + 1);
    // The counter holds the next ID to hand out: after first and first + 1 it stands at first + 2.
    EXPECT_EQ(GetEternalGUIState()->m_UniqueID, first + 2);
}

TEST_F(GUIStateTest, NextControlNameAndRectangles)
{
    m_GUI.Begin(0);
    m_GUI.state->m_OnGUIState.SetNameOfNextKeyboardControl("field");
    // A passive control keeps the name for the next one.
    const int passive = m_GUI.state->GetControlID(kGUIStateHintA, FocusType::Passive);
    // This is the first focusable control after the name was set, so it takes the name "field".
    // The native control after it finds no name waiting.
    const int named = m_GUI.state->GetControlID(kGUIStateHintB, FocusType::Keyboard, Rectf(1, 2, 3, 4));
    const int plain = m_GUI.state->GetControlID(kGUIStateHintC, FocusType::Native, Rectf(5, 6, 7, 8));
    m_GUI.state->m_OnGUIState.SetNameOfNextKeyboardControl("other");
    m_GUI.state->GetControlID(kGUIStateHintC, FocusType::Keyboard);
    m_GUI.End();
    IMGUI::NamedKeyControlList* names = m_GUI.state->m_MultiFrameGUIState.m_NamedKeyControlList;
    ASSERT_NE(names, nullptr);
    const IMGUI::NamedKeyControlList::NamedControl* field = names->GetControlNamed("field");
    ASSERT_NE(field, nullptr);
    EXPECT_EQ(field->ID, named);
    // No window was begun in this pass, and -1 is stored in place of a window ID.
    EXPECT_EQ(field->windowID, -1);
    EXPECT_NE(field->ID, passive);
    EXPECT_EQ(m_GUI.state->m_OnGUIState.m_NameOfNextKeyboardControl, nullptr);
    // A new name for the same control replaces the older entry.
    names->AddNamedControl("renamed", named, -1);
    EXPECT_EQ(names->GetControlNamed("field"), nullptr);
    EXPECT_EQ(names->GetNameOfControl(named), "renamed");

    // Only focusable controls outside layout and used events store their rectangle.
    const auto& ids = m_GUI.object.m_IDList.GetIDs();
    ASSERT_GE(ids.size(), 3u);
    // Entries follow the order of the calls: index 0 is the passive control, 1 the keyboard
    // control and 2 the native one.
    EXPECT_EQ(ids[1].controlID, named);
    EXPECT_EQ(ids[1].rect, Rectf(1, 2, 3, 4));
    EXPECT_EQ(ids[2].controlID, plain);
    // A rectangle of all -1 marks an entry without a stored rectangle; the one passed for the
    // native control was dropped.
    EXPECT_EQ(ids[2].rect, Rectf(-1, -1, -1, -1));
    // The same first two hints as before, so entry 1 is matched again rather than replaced. Its
    // rectangle must survive the 9, 9, 9, 9 passed during layout.
    m_GUI.Begin(8);
    m_GUI.state->GetControlID(kGUIStateHintA, FocusType::Passive);
    m_GUI.state->GetControlID(kGUIStateHintB, FocusType::Keyboard, Rectf(9, 9, 9, 9));
    m_GUI.End();
    EXPECT_EQ(m_GUI.object.m_IDList.GetIDs()[1].rect, Rectf(1, 2, 3, 4));
}

namespace
{
// One key-down pass over the list's controls: focus types given per control.
void GUIStateKeyPass(GUIState& state, ObjectGUIState& object, const std::vector<FocusType>& controls)
{
    // The event type is whatever the caller put into the state beforehand: the tab test runs this
    // once for layout and once for key down. The hints depend only on the index, so both runs give
    // the same IDs.
    state.BeginOnGUI(object);
    for (size_t i = 0; i < controls.size(); ++i)
        state.GetControlID(100 + (int)i, controls[i]);
    state.EndOnGUI();
}

// Each inner vector is the content of one ID list. The indices count all controls of a list, not
// just the focusable ones: for {N, K, K} the first Tab stop is index 1.
struct GUIStateTabCase
{
    const char* name;
    std::vector<std::vector<FocusType>> lists;
    int focusedList;  // -1: nothing focused
    int focusedIndex; // control index within the list
    bool forward;
    int expectedList; // -1: 0 expected
    int expectedIndex;
};
}

TEST_F(GUIStateTest, TabOrderAcrossLists)
{
    const FocusType K = FocusType::Keyboard, N = FocusType::Native;
    // In "Tab wraps to the next list" the focus is on the last K of {K, K}, so the search moves on
    // to {N, K}, skips N and ends at list 1, index 1. Shift+Tab mirrors this and enters a list
    // from its end.
    const std::vector<GUIStateTabCase> cases = {
        {"none focused, Tab: first of first list", {{N, K, K}, {K}}, -1, 0, true, 0, 1},
        {"none focused, Shift+Tab: last of last list", {{K, K}, {K, K, N}}, -1, 0, false, 1, 1},
        {"next within a list", {{K, K, K}}, 0, 0, true, 0, 1},
        {"previous within a list", {{K, K, K}}, 0, 2, false, 0, 1},
        {"Tab wraps to the next list", {{K, K}, {N, K}}, 0, 1, true, 1, 1},
        {"Tab wraps from the last list to the first", {{K, K}, {K}}, 1, 0, true, 0, 0},
        {"Shift+Tab wraps to the previous list's last", {{K, K}, {K}}, 1, 0, false, 0, 1},
        {"Shift+Tab from the first wraps to the last list", {{K}, {N}, {K, K}}, 0, 0, false, 2, 1},
        {"a single control wraps onto itself", {{K}}, 0, 0, true, 0, 0},
        {"no focusable control", {{N, N}, {FocusType::Passive}}, -1, 0, true, -1, 0},
    };
    for (const GUIStateTabCase& c : cases)
    {
        SCOPED_TRACE(c.name);
        GUIState state;
        // Created at full size, so the addresses of the ID lists collected further down stay
        // valid.
        std::vector<ObjectGUIState> objects(c.lists.size());
        // A layout pass records the IDs.
        InputEvent event;
        event.type = 8;
        state.SetEvent(event);
        for (size_t l = 0; l < c.lists.size(); ++l)
            GUIStateKeyPass(state, objects[l], c.lists[l]);
        // Reads IDs from the lists, so it can be used only after the layout pass has filled them.
        auto idOf = [&](int list, int index) { return objects[list].m_IDList.GetIDs()[index].controlID; };
        // The focus is set between the two passes: it needs an ID from layout, and it must be in
        // place when the key-down pass records the tab order.
        state.SetKeyboardControl(c.focusedList >= 0 ? idOf(c.focusedList, c.focusedIndex) : 0);
        event.type = 4;
        state.SetEvent(event);
        for (size_t l = 0; l < c.lists.size(); ++l)
            GUIStateKeyPass(state, objects[l], c.lists[l]);
        std::vector<IDList*> lists;
        for (ObjectGUIState& object : objects)
            lists.push_back(&object.m_IDList);
        state.CycleKeyboardFocus(lists, c.forward);
        // Without any focusable control the focus ends at 0, which means no control.
        EXPECT_EQ(state.GetKeyboardControl(), c.expectedList >= 0 ? idOf(c.expectedList, c.expectedIndex) : 0);
    }
}

TEST_F(GUIStateTest, ADisabledGUIRecordsNoTabOrder)
{
    m_GUI.Begin(4);
    // Has to come after Begin, which sets the flag back to true.
    m_GUI.state->m_OnGUIState.m_Enabled = false;
    m_GUI.state->GetControlID(kGUIStateHintA, FocusType::Keyboard);
    m_GUI.End();
    // In the ID list -1 stands for "no such control", while the search over the lists below
    // answers with 0, the value for no keyboard focus.
    EXPECT_EQ(m_GUI.object.m_IDList.GetFirstKeyControlID(), -1);
    EXPECT_EQ(m_GUI.object.m_IDList.GetLastKeyControlID(), -1);
    std::vector<IDList*> lists = {&m_GUI.object.m_IDList};
    EXPECT_EQ(GUIState::GetNextKeyboardControlID(lists, true), 0);
}

namespace
{
struct GUIStateFilterCase
{
    int type;
    bool enabled;
    bool mouseInClip;
    int hot;      // 0: none; 1: the control itself; 2: another control
    bool keyboard; // the control has keyboard focus
    int expected;
};
}

TEST_F(GUIStateTest, EventFilters)
{
    // The type a control reads when the event is not meant for it. The event itself keeps its own
    // type.
    const int kIgnore = 11;
    std::vector<GUIStateFilterCase> cases;
    // Disabled: only repaint, layout and used pass.
    for (int type = 0; type <= 16; ++type)
        cases.push_back({type, false, true, 0, false, type == 7 || type == 8 || type == 12 ? type : kIgnore});
    // Mouse outside the top clip: the mouse types read as ignore.
    for (int type = 0; type <= 16; ++type)
    {
        // Types 2 and 3 are not among these: with nothing hot they pass even when the mouse is
        // outside the clip.
        const bool mouse = type == 0 || type == 1 || type == 9 || type == 10 || type == 16;
        cases.push_back({type, true, false, 0, false, mouse ? kIgnore : type});
        cases.push_back({type, true, true, 0, false, type});
    }
    // A hot control and the mouse outside: 0-3 only for the hot control, 4-6 also for the keyboard control.
    for (int type = 0; type <= 3; ++type)
    {
        // A hot control keeps getting its events after the mouse has left the clip. Keyboard focus
        // does not help another control here, and a disabled GUI blocks even the hot one.
        cases.push_back({type, true, false, 1, false, type});
        cases.push_back({type, true, false, 2, true, kIgnore});
        cases.push_back({type, false, false, 1, false, kIgnore});
    }
    for (int type = 4; type <= 6; ++type)
    {
        cases.push_back({type, true, false, 1, false, type});
        // Another control is hot, but keyboard focus alone lets types 4 to 6 through. The next
        // case takes the focus away and the event is ignored.
        cases.push_back({type, true, false, 2, true, type});
        cases.push_back({type, true, false, 2, false, kIgnore});
        cases.push_back({type, false, false, 1, true, kIgnore});
    }
    // Once something is hot, types from 7 up come back unchanged, even with the GUI disabled and
    // the mouse outside. Type 9, for example, is ignored above when disabled with nothing hot, but
    // stays 9 here.
    for (int type = 7; type <= 16; ++type)
        cases.push_back({type, false, false, 2, false, type});

    const int control = 7001, other = 7002;
    for (const GUIStateFilterCase& c : cases)
    {
        SCOPED_TRACE(testing::Message() << "type " << c.type << " enabled " << c.enabled << " in clip "
                                        << c.mouseInClip << " hot " << c.hot << " keyboard " << c.keyboard);
        GUIState state;
        InputEvent event;
        event.type = c.type;
        // An x of -20000 lies outside the top clip that BeginOnGUI sets up from the event; (10,
        // 10) lies inside it.
        event.mousePosition = c.mouseInClip ? Vector2f(10, 10) : Vector2f(-20000, 10);
        state.m_CanvasGUIState.BeginOnGUI(event);
        state.m_OnGUIState.m_Enabled = c.enabled;
        state.SetHotControl(c.hot == 0 ? 0 : c.hot == 1 ? control : other);
        state.SetKeyboardControl(c.keyboard ? control : 0);
        // GetEventType is not given a control ID, so it is compared only in the cases where no hot
        // control plays a part.
        if (c.hot == 0)
        {
            EXPECT_EQ(IMGUI::GetEventType(state, event), c.expected);
        }
        EXPECT_EQ(IMGUI::GetEventTypeForControl(state, event, control), c.expected);
        // The hot control would outlive this local state, so it is released before the next case.
        state.SetHotControl(0);
    }
}

TEST_F(GUIStateTest, BeginAndEndOnGUIResetTheCallState)
{
    // Values unlike the defaults are written first, so the checks after Begin show a real reset
    // and not just freshly constructed members.
    m_GUI.state->m_OnGUIState.m_Color = ColorRGBAf(1, 0, 0, 1);
    m_GUI.state->m_OnGUIState.m_Enabled = false;
    m_GUI.state->m_OnGUIState.m_Changed = true;
    m_GUI.Begin(0);
    // A reference, not a copy, so the same name also shows what End has changed.
    const OnGUIState& on = m_GUI.state->m_OnGUIState;
    EXPECT_EQ(on.m_Color, ColorRGBAf(1, 1, 1, 1));
    EXPECT_TRUE(on.m_Enabled);
    EXPECT_FALSE(on.m_Changed);
    EXPECT_EQ(on.m_Depth, 1);
    EXPECT_EQ(m_GUI.state->GetOnGUIDepth(), 1);
    EXPECT_EQ(m_GUI.state->m_ObjectGUIState, &m_GUI.object);
    // Gives End two tooltips and a name to clear; without them the null checks below would prove
    // nothing.
    m_GUI.state->m_OnGUIState.SetMouseTooltip(UTF16String("tip"));
    m_GUI.state->m_OnGUIState.SetKeyTooltip(UTF16String("key"));
    m_GUI.state->m_OnGUIState.SetNameOfNextKeyboardControl("name");
    m_GUI.End();
    EXPECT_EQ(on.m_MouseTooltip, nullptr);
    EXPECT_EQ(on.m_KeyTooltip, nullptr);
    EXPECT_EQ(on.m_NameOfNextKeyboardControl, nullptr);
    // The state only points at the object during a pass, and the depth goes back to 0 with it.
    EXPECT_EQ(m_GUI.state->m_ObjectGUIState, nullptr);
    EXPECT_EQ(m_GUI.state->GetOnGUIDepth(), 0);
}

TEST_F(GUIStateTest, TheCurrentEventCanBeRepointed)
{
    InputEvent event;
    event.type = 0;
    event.mousePosition = Vector2f(3, 4);
    event.SetCommandString("copy");
    m_GUI.state->SetEvent(event);
    EXPECT_EQ(m_GUI.state->GetEvent().type, 0);
    EXPECT_STREQ(m_GUI.state->GetEvent().commandString, "copy");
    // The text is equal but the pointer is not: the state keeps its own copy of the command
    // string, so the caller's event may go away.
    EXPECT_NE(m_GUI.state->GetEvent().commandString, event.commandString);
    InputEvent managed;
    // From here on GetEvent returns this event itself, and SetEvent writes into it instead of the
    // state's own event.
    m_GUI.state->Internal_SetManagedEvent(&managed);
    event.type = 1;
    m_GUI.state->SetEvent(event);
    EXPECT_EQ(&m_GUI.state->GetEvent(), &managed);
    EXPECT_EQ(managed.type, 1);
    // Null switches back to the state's own event. It still has type 0, because the type 1 went
    // into managed. The switch also has to happen before managed goes out of scope.
    m_GUI.state->Internal_SetManagedEvent(nullptr);
    EXPECT_EQ(m_GUI.state->GetEvent().type, 0);
}

TEST_F(GUIStateTest, KeyboardStateCarriesFocusNamesAndWindowsAcrossEvents)
{
    GUIKeyboardState keyboard;
    keyboard.m_KeyboardControl = 42;
    keyboard.m_ShowKeyboardControl = false;
    keyboard.m_Windows = new IMGUI::GUIWindowState();
    // Kept aside because loading moves the windows: the keyboard's pointer becomes null and the
    // state holds them until the save hands them back.
    IMGUI::GUIWindowState* windows = keyboard.m_Windows;
    keyboard.LoadIntoGUIState(*m_GUI.state);
    EXPECT_EQ(m_GUI.state->GetKeyboardControl(), 42);
    EXPECT_FALSE(m_GUI.state->m_OnGUIState.m_ShowKeyboardControl);
    EXPECT_EQ(m_GUI.state->m_MultiFrameGUIState.m_Windows, windows);
    EXPECT_EQ(keyboard.m_Windows, nullptr);
    m_GUI.state->SetKeyboardControl(43);
    // The keyboard state had no name list so far. The name is added on the GUI state's side and
    // reaches the keyboard state through the save.
    m_GUI.state->m_MultiFrameGUIState.AddNamedControl("a", 43, -1);
    keyboard.SaveFromGUIState(*m_GUI.state);
    EXPECT_EQ(keyboard.m_KeyboardControl, 43);
    EXPECT_EQ(keyboard.m_Windows, windows);
    ASSERT_NE(keyboard.m_NamedKeyControlList, nullptr);
    EXPECT_NE(keyboard.m_NamedKeyControlList->GetControlNamed("a"), nullptr);
    // After a save the GUI state holds neither names nor windows, so the next load starts from an
    // empty state.
    EXPECT_EQ(m_GUI.state->m_MultiFrameGUIState.m_NamedKeyControlList, nullptr);
    EXPECT_EQ(m_GUI.state->m_MultiFrameGUIState.m_Windows, nullptr);
    // The shared map comes back in the next load and is taken back again by the save.
    keyboard.LoadIntoGUIState(*m_GUI.state);
    // Unlike the windows, the name list is not moved by a load: both sides point at the same one
    // until the save.
    EXPECT_EQ(m_GUI.state->m_MultiFrameGUIState.m_NamedKeyControlList, keyboard.m_NamedKeyControlList);
    keyboard.SaveFromGUIState(*m_GUI.state);
    // The save got back the very list it already held. It must not free that list on the way, so
    // the name has to be found still.
    EXPECT_NE(keyboard.m_NamedKeyControlList->GetControlNamed("a"), nullptr);
}

namespace
{
// Mirrors the memory of the script object: the base supplies the object header, and the offsets of
// these members are registered as the field offsets below.
struct GUIStateScriptContent : BrannocObject
{
    BrannocString* m_Text;
    BrannocObject* m_Image;
    BrannocString* m_Tooltip;
};

// Filled by the registration callback and kept for the whole process, so that the assembly is
// registered once even if the test runs again.
BrannocClass* gGUIStateContentClass = nullptr;

// A content class of the script shape, in an assembly of the test's own (the runtime may already run).
void GUIStateRegisterContentClass(BrannocImage* image)
{
    BrannocClass* objectClass = brannoc_class_from_name(brannoc_get_corlib(), "System", "Object");
    const brannoc::CoreLibrary& core = brannoc::Core();
    // The size comes from the struct, so an object allocated for this class has room for all three
    // fields and can be cast to the struct.
    BrannocClass* content = brannoc::DefineClass(
        image, {.nameSpace = "IMGUITest", .name = "GUIContent", .size = sizeof(GUIStateScriptContent)});
    brannoc::AddField(content, {.name = "m_Text", .type = brannoc_class_get_type(core.String),
                                .offset = brannoc::FieldOffset(&GUIStateScriptContent::m_Text)});
    brannoc::AddField(content, {.name = "m_Image", .type = brannoc_class_get_type(objectClass),
                                .offset = brannoc::FieldOffset(&GUIStateScriptContent::m_Image)});
    brannoc::AddField(content, {.name = "m_Tooltip", .type = brannoc_class_get_type(core.String),
                                .offset = brannoc::FieldOffset(&GUIStateScriptContent::m_Tooltip)});
    gGUIStateContentClass = content;
}
}

TEST(GUIContentTest, ScriptContentConvertsByBorrowingItsStrings)
{
    InitializeTestClasses();
    if (gGUIStateContentClass == nullptr)
        brannoc::RegisterAssembly("IMGUITest.dll", &GUIStateRegisterContentClass);
    BrannocClass* klass = gGUIStateContentClass;
    // Stops here if the callback did not run during registration; the allocation below needs the
    // class.
    ASSERT_NE(klass, nullptr);
    GUIStateScriptContent* script =
        static_cast<GUIStateScriptContent*>(brannoc_object_new(brannoc_domain_get(), klass));
    script->m_Text = brannoc_string_new(brannoc_domain_get(), "Play");
    script->m_Tooltip = brannoc_string_new(brannoc_domain_get(), "Starts");
    Texture2D* texture = CreateObjectFromCode<Texture2D>();
    // The script side refers to the texture through a wrapper object, and the conversion has to
    // get from there to the native instance ID.
    script->m_Image = Scripting::ConnectScriptingWrapperToObject(NewTestWrapper(), texture);

    GUIContent content;
    BrannocGUIContentToNative(ToScriptingObject(script), content);
    EXPECT_EQ(content.m_Text, UTF16String("Play"));
    EXPECT_FALSE(content.m_Text.owns);
    // The native text points straight at the characters of the script string, and owns is false.
    // The content is therefore good only as long as that string lives.
    EXPECT_EQ(content.m_Text.text, brannoc_string_chars(script->m_Text));
    EXPECT_EQ(content.m_Tooltip, UTF16String("Starts"));
    EXPECT_EQ(content.m_Image.GetInstanceID(), texture->GetInstanceID());

    // A dead image and missing strings give empty parts.
    DestroySingleObject(texture);
    script->m_Text = nullptr;
    GUIContent& temp = BrannocGUIContentToTempNative(ToScriptingObject(script));
    // Both calls return the same object, so each conversion overwrites the one before. A caller
    // that needs two contents at once has to use BrannocGUIContentToNative with its own objects.
    EXPECT_EQ(&temp, &BrannocGUIContentToTempNative(ToScriptingObject(script)));
    EXPECT_EQ(temp.m_Text.length, 0);
    EXPECT_EQ(temp.m_Image.GetInstanceID(), 0);

    LogRecorder log;
    // The content still holds "Play", "Starts" and the texture's ID from the first conversion. The
    // zeros below show that a null script object clears the target as well as logging the warning.
    BrannocGUIContentToNative(nullptr, content);
    EXPECT_TRUE(log.Contains("GUIContent is null. Use GUIContent.none.", kScriptingWarning));
    EXPECT_EQ(content.m_Text.length, 0);
    EXPECT_EQ(content.m_Tooltip.length, 0);
    EXPECT_EQ(content.m_Image.GetInstanceID(), 0);
}
