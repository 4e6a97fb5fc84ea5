// Native buttons and labels driven by hand through layout, mouse, key and repaint passes.
#include <gtest/gtest.h>

#include <vector>

#include "Runtime/IMGUI/GUIContent.h"
#include "Runtime/IMGUI/GUIControls.h"
#include "Runtime/IMGUI/GUIStyle.h"
#include "IMGUITestSupport.h"

namespace
{
// Spans x 20 to 140 and y 10 to 50, so (60, 30) hits the button, while (5, 5) and (300, 200) miss
// it.
const Rectf kGUIControlsButton(20, 10, 120, 40);

class GUIControlsTest : public ::testing::Test
{
protected:
    // The hot control is kept in the eternal state, which outlives the fixture. It is cleared on
    // both sides because a test may end with a press still held, as the drag in
    // ButtonReleasedOutsideAndPressedOutside does.
    void SetUp() override { GetEternalGUIState()->m_HotControl = 0; }
    void TearDown() override { GetEternalGUIState()->m_HotControl = 0; }

    // One pass with one button; records its ID and returns what it returned.
    bool ButtonPass(int type, const Vector2f& mouse, const Rectf& rect = kGUIControlsButton)
    {
        m_GUI.Begin(type, mouse);
        const bool clicked = IMGUI::GUIButton(*m_GUI.state, rect, m_Content, m_Style);
        // The button is the first control of the pass, so its entry is at index 0.
        m_IDs.push_back(m_GUI.object.m_IDList.GetIDs()[0].controlID);
        // Read after the button has run: a control that uses the event changes its type to 12, and
        // that change is what the tests look for.
        m_Types.push_back(m_GUI.state->GetEvent().type);
        m_GUI.End();
        return clicked;
    }

    IMGUITestState m_GUI;
    GUIStyle m_Style;
    GUIContent m_Content;
    std::vector<int> m_IDs;
    std::vector<int> m_Types;
};
}

TEST_F(GUIControlsTest, ButtonClickThroughLayoutDownAndUp)
{
    const Vector2f inside(60, 30);
    EXPECT_FALSE(ButtonPass(8, inside));
    EXPECT_FALSE(ButtonPass(0, inside));
    const int id = m_IDs[0];
    EXPECT_EQ(m_GUI.state->GetHotControl(), id);
    // The click is reported on the up, and only because the down made this same ID hot. That is
    // why the ID has to stay the same from pass to pass.
    EXPECT_TRUE(ButtonPass(1, inside));
    EXPECT_EQ(m_GUI.state->GetHotControl(), 0);
    EXPECT_TRUE(m_GUI.state->m_OnGUIState.m_Changed);
    EXPECT_FALSE(ButtonPass(7, inside));
    EXPECT_EQ(m_IDs, (std::vector<int>{id, id, id, id}));
    // The down and the up were used; layout and repaint were not.
    EXPECT_EQ(m_Types, (std::vector<int>{8, 12, 12, 7}));
    EXPECT_TRUE(m_GUI.state->m_MouseUsed);
}

TEST_F(GUIControlsTest, ButtonReleasedOutsideAndPressedOutside)
{
    EXPECT_FALSE(ButtonPass(0, Vector2f(30, 20)));
    // Released outside: not clicked, but the press ends and the up is used.
    EXPECT_FALSE(ButtonPass(1, Vector2f(300, 200)));
    EXPECT_EQ(m_GUI.state->GetHotControl(), 0);
    EXPECT_EQ(m_Types[1], 12);
    // A press outside is left alone.
    EXPECT_FALSE(ButtonPass(0, Vector2f(5, 5)));
    EXPECT_EQ(m_GUI.state->GetHotControl(), 0);
    EXPECT_EQ(m_Types[2], 0);
    // A drag while pressed is used.
    EXPECT_FALSE(ButtonPass(0, Vector2f(30, 20)));
    // The fifth pass, hence index 4 below. It moves the mouse by one pixel with the button still
    // hot from the pass before.
    EXPECT_FALSE(ButtonPass(3, Vector2f(31, 21)));
    EXPECT_EQ(m_Types[4], 12);
}

TEST_F(GUIControlsTest, TwoButtonsOnOneRectangleTheFirstTakesThePress)
{
    const Vector2f inside(50, 30);
    bool first = false, second = false;
    // On the down the first button becomes hot and uses the event, so the second one no longer
    // sees a press. On the up the first is the hot one and reports the click.
    for (int type : {0, 1})
    {
        m_GUI.Begin(type, inside);
        first = IMGUI::GUIButton(*m_GUI.state, kGUIControlsButton, m_Content, m_Style);
        second = IMGUI::GUIButton(*m_GUI.state, kGUIControlsButton, m_Content, m_Style);
        if (type == 0)
        {
            // Checked only on the down, since the up sets the hot control back to 0.
            EXPECT_EQ(m_GUI.state->GetHotControl(), m_GUI.object.m_IDList.GetIDs()[0].controlID);
        }
        m_GUI.End();
    }
    EXPECT_TRUE(first);
    EXPECT_FALSE(second);
}

TEST_F(GUIControlsTest, SpaceWithKeyboardFocusClicks)
{
    // The layout pass is there to give the button an ID, which the focus call below needs.
    ButtonPass(8, Vector2f(0, 0));
    m_GUI.state->SetKeyboardControl(m_IDs[0]);
    InputEvent key;
    key.type = 4;
    key.character = 32;
    // The key event carries a character, so it is set by hand and both the canvas state and the
    // GUI state are begun from it, in place of the fixture's usual Begin.
    m_GUI.state->SetEvent(key);
    m_GUI.state->m_CanvasGUIState.BeginOnGUI(m_GUI.state->GetEvent());
    m_GUI.state->BeginOnGUI(m_GUI.object);
    EXPECT_TRUE(IMGUI::GUIButton(*m_GUI.state, kGUIControlsButton, m_Content, m_Style));
    EXPECT_TRUE(m_GUI.state->m_OnGUIState.m_Changed);
    EXPECT_EQ(m_GUI.state->GetEvent().type, 12);
    m_GUI.End();
    // Another character, or no focus: nothing.
    m_GUI.state->SetKeyboardControl(0);
    key.character = 'a';
    m_GUI.state->SetEvent(key);
    m_GUI.state->m_CanvasGUIState.BeginOnGUI(m_GUI.state->GetEvent());
    m_GUI.state->BeginOnGUI(m_GUI.object);
    EXPECT_FALSE(IMGUI::GUIButton(*m_GUI.state, kGUIControlsButton, m_Content, m_Style));
    m_GUI.End();
}

TEST_F(GUIControlsTest, TabAndShiftTabCycleThroughFocusableControls)
{
    std::vector<int> ids;
    // Refills ids on each call. The hints and their order never change, so the IDs stay the same
    // and can be compared after many passes.
    auto pass = [&](int type) {
        m_GUI.Begin(type);
        ids.clear();
        for (int i = 0; i < 3; ++i)
            ids.push_back(m_GUI.state->GetControlID(500 + i, FocusType::Keyboard));
        // A native control at the end of the list; the cycle must step over it, going from ids[2]
        // straight back to ids[0].
        m_GUI.state->GetControlID(600, FocusType::Native);
        m_GUI.End();
    };
    pass(8);
    std::vector<IDList*> lists = {&m_GUI.object.m_IDList};
    std::vector<int> forward, backward;
    for (int step = 0; step < 4; ++step)
    {
        // The key-down pass runs before each step so that the ID list is filled with the current
        // focus in place; the cycle then picks the neighbour from that list.
        pass(4);
        m_GUI.state->CycleKeyboardFocus(lists, true);
        forward.push_back(m_GUI.state->GetKeyboardControl());
    }
    EXPECT_EQ(forward, (std::vector<int>{ids[0], ids[1], ids[2], ids[0]}));
    for (int step = 0; step < 4; ++step)
    {
        pass(4);
        m_GUI.state->CycleKeyboardFocus(lists, false);
        backward.push_back(m_GUI.state->GetKeyboardControl());
    }
    // The forward loop ended on ids[0], so the first step back wraps to ids[2].
    EXPECT_EQ(backward, (std::vector<int>{ids[2], ids[1], ids[0], ids[2]}));
}

TEST_F(GUIControlsTest, LabelTooltipOnlyInsideTheVisibleRectangle)
{
    m_Content.m_Tooltip.InitFromCharPointer("tip");
    // The label spans x 20 to 140 and the clip ends at 80, leaving 20 to 80 visible. So 30 hits,
    // 10 is left of the label, and 90 is on the label but clipped away.
    const struct
    {
        Vector2f mouse;
        bool tooltip;
    } cases[] = {{Vector2f(30, 20), true}, {Vector2f(10, 20), false}, {Vector2f(90, 20), false}};
    for (const auto& c : cases)
    {
        // The label sits in a clip 80 wide, so its right part is not visible.
        m_GUI.Begin(7, c.mouse);
        m_GUI.state->m_CanvasGUIState.Push(m_GUI.state->GetEvent(), Rectf(0, 0, 80, 100), Vector2f(0, 0),
                                          Vector2f(0, 0), false);
        IMGUI::GUILabel(*m_GUI.state, kGUIControlsButton, m_Content, m_Style);
        const bool set = m_GUI.state->m_OnGUIState.m_MouseTooltip != nullptr;
        EXPECT_EQ(set, c.tooltip) << c.mouse.x;
        if (set)
        {
            EXPECT_EQ(*m_GUI.state->m_OnGUIState.m_MouseTooltip, m_Content.m_Tooltip);
        }
        m_GUI.state->m_CanvasGUIState.Pop(m_GUI.state->GetEvent());
        m_GUI.End();
    }
    // Not on other events.
    m_GUI.Begin(0, Vector2f(30, 20));
    // The same mouse position gave a tooltip on repaint, so only the event type makes the
    // difference here.
    IMGUI::GUILabel(*m_GUI.state, kGUIControlsButton, m_Content, m_Style);
    EXPECT_EQ(m_GUI.state->m_OnGUIState.m_MouseTooltip, nullptr);
    m_GUI.End();
}
