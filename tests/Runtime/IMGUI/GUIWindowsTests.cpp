// Hand-made GUI windows under the GUI state: focus by click, front-to-back painting and hover, the modal window,
// windows dropped by a layout pass, layout moves, released script references; and the manager's keyboard state
// across an event that has no GUI script to run.
#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "Platform/ScriptRuntime/ScriptRuntime.h"
#include "Platform/ScriptRuntime/brannoc.h"
#include "Runtime/BaseClasses/ClassRegistration.h"
#include "Runtime/BaseClasses/ObjectDefines.h"
#include "Runtime/BaseClasses/ObjectTestSupport.h"
#include "Runtime/BaseClasses/TestScriptRuntime.h"
#include "Runtime/Brannoc/DizeVevozidez.h"
#include "Runtime/IMGUI/GUIManager.h"
#include "Runtime/IMGUI/GUIWindows.h"
#include "Runtime/Scripting/Backend/ScriptingBackendApi.h"

namespace
{
struct GUIWindowsCall
{
    int id;
    float width, height;
    bool allowHover;
    int eventType;
};

std::vector<GUIWindowsCall>& GUIWindowsCalls()
{
    static std::vector<GUIWindowsCall> calls;
    return calls;
}

// GUI.CallWindowDelegate(function, id, skin, forceRect, width, height, style): records the window it runs.
BrannocObject* GUIWindowsCallWindowDelegate(BrannocObject*, void** args)
{
    GUIState& state = GetGUIState();
    GUIWindowsCalls().push_back({*static_cast<int32_t*>(args[1]), *static_cast<float*>(args[4]),
                                 *static_cast<float*>(args[5]), state.m_EternalGUIState->m_AllowHover,
                                 state.GetEvent().type});
    return nullptr;
}

void GUIWindowsRegisterEngineClasses(BrannocImage* image, BrannocClass* objectClass)
{
    const brannoc::CoreLibrary& core = brannoc::Core();
    BrannocType* object = brannoc_class_get_type(core.Object);
    BrannocType* int32 = brannoc_class_get_type(core.Int32);
    BrannocType* single = brannoc_class_get_type(core.Single);
    BrannocClass* gui = brannoc::DefineClass(image, {.nameSpace = "KorvaEngine", .name = "GUI"});
    brannoc::AddMethod(gui, {.name = "CallWindowDelegate", .thunk = &GUIWindowsCallWindowDelegate,
                             .parameters = {object, int32, object, int32, single, single, object},
                             .flags = brannoc::kMethodStatic});
}

class GUIWindowsTest : public ::testing::Test
{
protected:
    static void SetUpTestSuite()
    {
        // The engine's classes, then the runtime with an engine assembly that has the window call.
        static bool started = false;
        if (started)
            return;
        started = true;
        RegisterAllClasses();
        Object::InitializeAllClasses();
        StartTestScriptRuntime(&GUIWindowsRegisterEngineClasses);
    }

    void SetUp() override
    {
        InitGUIState();
        GetEternalGUIState()->m_HotControl = 0;
        GetEternalGUIState()->m_AllowHover = true;
        GUIWindowsCalls().clear();
        m_Windows = new IMGUI::GUIWindowState();
        GetGUIState().m_MultiFrameGUIState.m_Windows = m_Windows;
    }

    void TearDown() override { CleanupGUIState(); }

    IMGUI::GUIWindow& AddWindow(int id, const Rectf& rect)
    {
        IMGUI::GUIWindow* window = new IMGUI::GUIWindow();
        window->m_ID = id;
        window->m_Position = rect;
        window->m_Depth = (int)m_Windows->m_WindowList.size();
        window->m_Used = true;
        window->m_Delegate = scripting_gchandle_new(NewTestWrapper());
        m_Windows->m_WindowList.push_back(window);
        return *window;
    }

    void SetEvent(int type, const Vector2f& mouse)
    {
        InputEvent event;
        event.type = type;
        event.mousePosition = mouse;
        GetGUIState().SetEvent(event);
    }

    std::vector<int> CalledIDs() const
    {
        std::vector<int> ids;
        for (const GUIWindowsCall& call : GUIWindowsCalls())
            ids.push_back(call.id);
        return ids;
    }

    IMGUI::GUIWindowState* m_Windows = nullptr;
};
}

TEST_F(GUIWindowsTest, ClickBringsTheBackWindowToTheFrontAndRepaintPaintsBackToFront)
{
    AddWindow(1, Rectf(0, 0, 100, 100));   // front
    AddWindow(2, Rectf(50, 50, 100, 100)); // back
    GUIState& state = GetGUIState();
    // A down on the back window where only it lies.
    SetEvent(0, Vector2f(120, 120));
    IMGUI::BeginWindows(state, true, true);
    EXPECT_EQ(CalledIDs(), std::vector<int>{2});
    ASSERT_EQ(m_Windows->m_WindowList.size(), 2u);
    EXPECT_EQ(m_Windows->m_WindowList[0]->m_ID, 2);
    EXPECT_EQ(m_Windows->m_WindowList[0]->m_Depth, 0);
    EXPECT_EQ(m_Windows->m_WindowList[1]->m_Depth, 1);
    EXPECT_EQ(m_Windows->m_FocusedWindow, 2);
    EXPECT_EQ(IMGUI::GetFocusedWindow(state), m_Windows->m_WindowList[0]);
    EXPECT_FLOAT_EQ(GUIWindowsCalls()[0].width, 100.0f);

    // Repaint with the mouse where both overlap: back (1) first, then the front (2), only it hovered.
    GUIWindowsCalls().clear();
    SetEvent(7, Vector2f(75, 75));
    IMGUI::BeginWindows(state, true, true);
    EXPECT_FALSE(state.m_EternalGUIState->m_AllowHover) << "a window is under the mouse";
    state.m_CanvasGUIState.BeginOnGUI(state.GetEvent());
    IMGUI::EndWindows(state, true);
    state.m_CanvasGUIState.EndOnGUI(state.GetEvent());
    EXPECT_EQ(CalledIDs(), (std::vector<int>{1, 2}));
    ASSERT_EQ(GUIWindowsCalls().size(), 2u);
    EXPECT_FALSE(GUIWindowsCalls()[0].allowHover);
    EXPECT_TRUE(GUIWindowsCalls()[1].allowHover);
    EXPECT_TRUE(state.m_EternalGUIState->m_AllowHover);
    // The mouse over the front window counts as used by the GUI.
    EXPECT_TRUE(state.m_MouseUsed);
    // Script references live for one event.
    EXPECT_EQ(m_Windows->m_WindowList[0]->m_Delegate, 0);
    EXPECT_EQ(m_Windows->m_WindowList[1]->m_Delegate, 0);
    // The clip stack and matrix are back where they were.
    EXPECT_TRUE(state.m_CanvasGUIState.GetClips().empty());
}

TEST_F(GUIWindowsTest, ADownOutsideEveryWindowClearsFocus)
{
    AddWindow(1, Rectf(0, 0, 100, 100));
    m_Windows->m_FocusedWindow = 1;
    SetEvent(0, Vector2f(300, 300));
    IMGUI::BeginWindows(GetGUIState(), true, true);
    EXPECT_EQ(m_Windows->m_FocusedWindow, -1);
    EXPECT_TRUE(GUIWindowsCalls().empty());
    EXPECT_EQ(GetGUIState().GetEvent().type, 0);
}

TEST_F(GUIWindowsTest, TheModalWindowTakesTheDownAndHidesItBelow)
{
    AddWindow(1, Rectf(0, 0, 100, 100));
    IMGUI::GUIWindow* modal = new IMGUI::GUIWindow();
    modal->m_ID = 9;
    modal->m_Position = Rectf(200, 200, 50, 50);
    modal->m_Delegate = scripting_gchandle_new(NewTestWrapper());
    m_Windows->m_ModalWindow = modal;
    // A down on the ordinary window still goes to the modal one, and reads as ignore afterwards.
    SetEvent(0, Vector2f(10, 10));
    IMGUI::BeginWindows(GetGUIState(), true, false);
    EXPECT_EQ(CalledIDs(), std::vector<int>{9});
    EXPECT_EQ(GetGUIState().GetEvent().type, 11);
    EXPECT_EQ(m_Windows->m_FocusedWindow, 9);
    // With the modal window ignored the same down reaches the window under the mouse.
    GUIWindowsCalls().clear();
    SetEvent(0, Vector2f(10, 10));
    IMGUI::BeginWindows(GetGUIState(), true, true);
    EXPECT_EQ(CalledIDs(), std::vector<int>{1});
    EXPECT_EQ(GetGUIState().GetEvent().type, 0);
}

TEST_F(GUIWindowsTest, AWindowNotUsedInALayoutPassIsDestroyed)
{
    AddWindow(1, Rectf(0, 0, 100, 100));
    AddWindow(2, Rectf(0, 0, 50, 50));
    m_Windows->m_FocusedWindow = 2;
    GUIState& state = GetGUIState();
    SetEvent(8, Vector2f(0, 0));
    IMGUI::BeginWindows(state, true, true);
    EXPECT_FALSE(m_Windows->m_WindowList[0]->m_Used);
    // Only window 1 is declared again.
    m_Windows->m_WindowList[0]->m_Used = true;
    state.m_CanvasGUIState.BeginOnGUI(state.GetEvent());
    IMGUI::EndWindows(state, true);
    state.m_CanvasGUIState.EndOnGUI(state.GetEvent());
    ASSERT_EQ(m_Windows->m_WindowList.size(), 1u);
    EXPECT_EQ(m_Windows->m_WindowList[0]->m_ID, 1);
    EXPECT_EQ(m_Windows->m_FocusedWindow, -1);
    // The layout pass runs the remaining windows and keeps their references.
    EXPECT_EQ(CalledIDs(), std::vector<int>{1});
    EXPECT_NE(m_Windows->m_WindowList[0]->m_Delegate, 0);
}

TEST_F(GUIWindowsTest, LayoutMovesAndWindowRectangles)
{
    IMGUI::GUIWindow& window = AddWindow(4, Rectf(1, 2, 3, 4));
    GUIState& state = GetGUIState();
    IMGUI::MoveWindowFromLayout(state, 4, Rectf(1, 2, 3, 4));
    EXPECT_FALSE(window.m_Moved);
    IMGUI::MoveWindowFromLayout(state, 4, Rectf(1, 2, 3, 5));
    EXPECT_TRUE(window.m_Moved);
    EXPECT_EQ(IMGUI::GetWindowRect(state, 4), Rectf(1, 2, 3, 5));
    EXPECT_EQ(IMGUI::GetWindowRect(state, 5), Rectf(0, 0, 0, 0));
    IMGUI::MoveWindowFromLayout(state, 5, Rectf(9, 9, 9, 9));

    // Without a window state every operation returns at once.
    GUIState empty;
    SetEvent(0, Vector2f(1, 1));
    IMGUI::BeginWindows(empty, true, true);
    IMGUI::EndWindows(empty, true);
    IMGUI::RepaintModalWindow(empty);
    EXPECT_EQ(IMGUI::GetFocusedWindow(empty), nullptr);
    EXPECT_EQ(IMGUI::GetWindowRect(empty, 4), Rectf(0, 0, 0, 0));
    IMGUI::MoveWindowFromLayout(empty, 4, Rectf(0, 0, 1, 1));
    EXPECT_TRUE(GUIWindowsCalls().empty());
}

TEST_F(GUIWindowsTest, KeyboardStateSurvivesAnEventWithNoGUIScript)
{
    // The fixture's window state goes to the keyboard state instead.
    GetGUIState().m_MultiFrameGUIState.m_Windows = nullptr;
    GUIManager manager;
    GUIKeyboardState& keyboard = manager.GetKeyboardState();
    keyboard.m_Windows = m_Windows;
    AddWindow(3, Rectf(0, 0, 10, 10));
    keyboard.m_NamedKeyControlList = new IMGUI::NamedKeyControlList();
    keyboard.m_NamedKeyControlList->AddNamedControl("name", 77, -1);
    keyboard.m_KeyboardControl = 77;

    InputEvent event;
    event.type = 4;
    manager.DoGUIEvent(event, true);
    manager.DoGUIEvent(event, true);
    EXPECT_EQ(keyboard.m_Windows, m_Windows);
    ASSERT_NE(keyboard.m_NamedKeyControlList, nullptr);
    EXPECT_NE(keyboard.m_NamedKeyControlList->GetControlNamed("name"), nullptr);
    EXPECT_FALSE(manager.GetMouseUsed());

    // A behaviour (without a script instance) registered: the event goes through the passes and the state comes
    // back whole.
    DizeVevozidez* behaviour = CreateObjectFromCode<DizeVevozidez>();
    ListNode<DizeVevozidez> node(behaviour);
    manager.AddGUIScript(node);
    manager.DoGUIEvent(event, true);
    EXPECT_EQ(keyboard.m_Windows, m_Windows);
    ASSERT_NE(keyboard.m_NamedKeyControlList, nullptr);
    EXPECT_NE(keyboard.m_NamedKeyControlList->GetControlNamed("name"), nullptr);
    EXPECT_EQ(keyboard.m_KeyboardControl, 77);
    EXPECT_EQ(GetGUIState().m_MultiFrameGUIState.m_Windows, nullptr);
    EXPECT_EQ(GetGUIState().m_MultiFrameGUIState.m_NamedKeyControlList, nullptr);
    node.RemoveFromList();
    DestroySingleObject(behaviour);
}
