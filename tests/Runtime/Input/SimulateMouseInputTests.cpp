/*
 * Checks how touches are turned into a simulated mouse: position, delta, button keys and queued
 * GUI events. Touch reports a finger through the player's touch entry point, and Frame then runs
 * the input processing once and returns the events it queued. The main test plays tables of touch
 * and frame steps; the others look at deltas, scrolling, the simulation flag and the flipped GUI
 * position. Fingers, simulation state and manager state carry over between frames, so Restart has
 * to run before each independent sequence.
 */
#include <gtest/gtest.h>

#include <map>
#include <memory>
#include <string>
#include <vector>

#include "PlatformDependent/iPhonePlayer/iPhoneInput.h"
#include "Platform/Foundation/NSCollections.h"
#include "Platform/UIKit/UITouch.h"
#include "Platform/UIKit/UIView.h"
#include "Runtime/Graphics/ScreenManager.h"
#include "Runtime/Input/GUIEventManager.h"
#include "Runtime/Input/InputTestSupport.h"
#include "Runtime/Input/SimulateInputEvents.h"
#include "fakes/ShellInputDouble.h"

namespace
{
// Screen 640 x 960 pixels, the touched view 320 x 480 points: touch pixels are points doubled, y upwards.
const int kMouseScreenHeight = 960;
// The largest finite float. In the tables each release is followed by a button 0 up event at this
// position, with click count 0.
const float kFar = 3.4028235e38f;

struct Ev
{
    // In the expected tables 0 is a press, 1 a release, 2 a move and 3 a drag.
    int type;
    int button;
    float x, y; // GUI coordinates
    int clickCount;
};

class SimulateMouseTest : public InputManagerFixture
{
protected:
    void SetUp() override
    {
        // The base setup comes first, because Restart below already writes to m_Input.
        InputManagerFixture::SetUp();
        InitScreenManager();
        GetScreenManager().SetScreen(640, kMouseScreenHeight, 60);
        InitGUIEventManager();
        m_View = std::make_shared<UIView>(CGRectMake(0, 0, 320, 480));
        shellinput::Reset();
        Restart();
    }
    void TearDown() override
    {
        // Input and simulation are shut down before the base fixture destroys the managers.
        InputShutdown();
        GetGUIEventManager().ClearEvents();
        ResetMouseSimulation();
        shellinput::Reset();
        ReleaseScreenManager();
        InputManagerFixture::TearDown();
    }

    void Restart()
    {
        InputInit();
        ResetMouseSimulation();
        m_Fingers.clear();
        m_Input->SetSimulateMouseWithTouches(true);
        // Starting from the origin makes the first delta after a restart equal to the full mouse
        // position.
        m_Input->SetMousePosition(Vector2f(0, 0));
        m_Input->SetMouseDelta(Vector2f(0, 0));
        // Keys 323 to 325 are the mouse buttons 0 to 2. They are released by hand so that no press
        // leaks into the next table row.
        for (int key = 323; key <= 325; ++key)
            m_Input->SetKeyState(key, false);
    }

    void Touch(int finger, UITouchPhase phase, double x, double y, unsigned taps = 1)
    {
        // One touch object follows a finger from its beginning to its end and is updated in place.
        // A new beginning replaces it.
        std::shared_ptr<UITouch>& touch = m_Fingers[finger];
        if (touch == nullptr || phase == UITouchPhaseBegan)
            touch = std::make_shared<UITouch>(nullptr, m_View.get());
        // Every report is 0.01 later than the one before, so no two share a time.
        touch->update(phase, CGPointMake(x, y), taps, m_Time += 0.01);
        auto changed = std::make_shared<NSSet>();
        changed->addObject(touch);
        auto all = std::make_shared<NSSet>();
        // The second set holds only the fingers still down. An ended touch appears in the changed
        // set alone, though it stays in the map.
        for (const auto& entry : m_Fingers)
            if (entry.second->phase() != UITouchPhaseEnded && entry.second->phase() != UITouchPhaseCancelled)
                all->addObject(entry.second);
        iphone::OnProcessTouchEvents(changed.get(), all.get());
    }

    // One frame's input processing as the player runs it (the input manager's frame end last); the GUI events
    // it queued. The mouse delta of the frame is kept in m_Delta.
    std::vector<Ev> Frame()
    {
        // Emptied at the start and not at the end, so that a test can still inspect the queue
        // after this returns.
        GetGUIEventManager().ClearEvents();
        InputProcess();
        // Has to be read before the frame end, which sets it to zero.
        m_Delta = m_Input->GetMouseDelta();
        m_Input->InputEndFrame();
        std::vector<Ev> events;
        const GUIEventManager& queue = GetGUIEventManager();
        for (size_t i = 0; i < queue.GetEventCount(); ++i)
        {
            const InputEvent& e = queue.GetEventAtIndex(i);
            // Pressure is 1 for ordinary events and 0 for the far-away release.
            EXPECT_EQ(e.pressure, e.mousePosition.x == kFar ? 0.0f : 1.0f);
            events.push_back(Ev{ e.type, e.button, e.mousePosition.x, e.mousePosition.y, e.clickCount });
        }
        return events;
    }

    std::shared_ptr<UIView> m_View;
    std::map<int, std::shared_ptr<UITouch>> m_Fingers;
    // Clock for the touch reports. It hides the base fixture's time manager pointer of the same
    // name, which SetDeltaTime goes on using.
    double m_Time = 1.0;
    Vector2f m_Delta;
};

void ExpectEvents(const std::vector<Ev>& actual, const std::vector<Ev>& expected)
{
    // A failed ASSERT leaves only this helper, not the calling test, but it does prevent reading
    // past the shorter list.
    ASSERT_EQ(actual.size(), expected.size());
    for (size_t i = 0; i < actual.size(); ++i)
    {
        SCOPED_TRACE(i);
        EXPECT_EQ(actual[i].type, expected[i].type);
        EXPECT_EQ(actual[i].button, expected[i].button);
        EXPECT_FLOAT_EQ(actual[i].x, expected[i].x);
        EXPECT_FLOAT_EQ(actual[i].y, expected[i].y);
        EXPECT_EQ(actual[i].clickCount, expected[i].clickCount);
    }
}
}

// A step is either a touch report (finger >= 0) or a frame (finger -1) with what it must produce.
struct MouseStep
{
    int finger;
    UITouchPhase phase;
    double x, y;
    unsigned taps;
    // Frame expectations.
    bool key0, key1;
    float mouseX, mouseY; // screen pixels, y upwards
    std::vector<Ev> events;
};

TEST_F(SimulateMouseTest, TouchSnapshotsBecomeMouseStateAndEvents)
{
    const UITouchPhase B = UITouchPhaseBegan, M = UITouchPhaseMoved, E = UITouchPhaseEnded;
    // Fills the frame half of the step with zeros, which are not looked at for a touch; the second
    // lambda does the reverse.
    auto touch = [](int finger, UITouchPhase phase, double x, double y, unsigned taps = 1) {
        return MouseStep{ finger, phase, x, y, taps, false, false, 0, 0, {} };
    };
    auto frame = [](bool key0, bool key1, float mx, float my, std::vector<Ev> events) {
        return MouseStep{ -1, UITouchPhaseBegan, 0, 0, 0, key0, key1, mx, my, events };
    };
    // With several fingers the mouse is at their midpoint: points (10, 20) and (30, 60) give (20,
    // 40), so pixels (40, 880) and GUI (40, 80). A finger lifted in the frame still counts for
    // that frame's position.
    struct Row
    {
        const char* name;
        std::vector<MouseStep> steps;
    };
    // A touch at points (x, y) is at pixels (2x, 960 - 2y) and at GUI (2x, 2y).
    const Row rows[] = {
        { "a tap: down, then up and the far-away up",
          { touch(0, B, 80, 120), frame(true, false, 160, 720, { { 2, 0, 160, 240, 1 }, { 0, 0, 160, 240, 1 } }),
            touch(0, E, 80, 120), frame(false, false, 160, 720, { { 1, 0, 160, 240, 1 }, { 1, 0, kFar, kFar, 0 } }),
            frame(false, false, 160, 720, {}) } },
        { "two fingers: the midpoint, button 1 as well",
          { touch(0, B, 10, 20), touch(1, B, 30, 60),
            frame(true, true, 40, 880, { { 2, 0, 40, 80, 1 }, { 0, 0, 40, 80, 1 }, { 0, 1, 40, 80, 1 } }),
            touch(1, E, 30, 60), frame(true, false, 40, 880, { { 1, 1, 40, 80, 1 }, { 1, 0, kFar, kFar, 0 } }) } },
        { "a held finger that moves drags with button 0; a still one makes no move event",
          { touch(0, B, 10, 20), frame(true, false, 20, 920, { { 2, 0, 20, 40, 1 }, { 0, 0, 20, 40, 1 } }),
            touch(0, M, 15, 20), frame(true, false, 30, 920, { { 3, 0, 30, 40, 1 } }),
            frame(true, false, 30, 920, {}) } },
        { "two held fingers that move drag with button 1",
          { touch(0, B, 10, 20), touch(1, B, 30, 20),
            frame(true, true, 40, 920, { { 2, 0, 40, 40, 1 }, { 0, 0, 40, 40, 1 }, { 0, 1, 40, 40, 1 } }),
            touch(0, M, 20, 20), frame(true, true, 50, 920, { { 3, 1, 50, 40, 1 } }) } },
        { "a double tap counts two clicks",
          { touch(0, B, 10, 20, 2), frame(true, false, 20, 920, { { 2, 0, 20, 40, 2 }, { 0, 0, 20, 40, 2 } }) } },
        { "a finger that moves and lifts in one frame: drag, up; then nothing",
          { touch(0, B, 10, 20), frame(true, false, 20, 920, { { 2, 0, 20, 40, 1 }, { 0, 0, 20, 40, 1 } }),
            touch(0, M, 15, 20), touch(0, E, 15, 20),
            frame(false, false, 30, 920, { { 2, 0, 30, 40, 1 }, { 1, 0, 30, 40, 1 }, { 1, 0, kFar, kFar, 0 } }),
            frame(false, false, 30, 920, {}) } },
    };
    for (const Row& row : rows)
    {
        SCOPED_TRACE(row.name);
        // Rows share one fixture, so each has to start without fingers, pressed keys or an old
        // mouse position.
        Restart();
        int number = 0;
        for (const MouseStep& step : row.steps)
        {
            if (step.finger >= 0)
            {
                Touch(step.finger, step.phase, step.x, step.y, step.taps);
                // Touch steps only report. Consecutive ones are handled together by the next frame
                // step, which is how two fingers land in the same frame.
                continue;
            }
            // Counts frame steps only, so a failure names the row and the frame within it.
            SCOPED_TRACE(number++);
            const std::vector<Ev> events = Frame();
            EXPECT_EQ(m_Input->GetKey(323), step.key0);
            EXPECT_EQ(m_Input->GetKey(324), step.key1);
            // No row uses three fingers, so button 2 must stay up throughout.
            EXPECT_FALSE(m_Input->GetKey(325));
            EXPECT_FLOAT_EQ(m_Input->GetMousePosition().x, step.mouseX);
            EXPECT_FLOAT_EQ(m_Input->GetMousePosition().y, step.mouseY);
            ExpectEvents(events, step.events);
        }
    }
}

TEST_F(SimulateMouseTest, DeltaIsTheMovementSinceTheLastFrameWithTouches)
{
    Touch(0, UITouchPhaseBegan, 10, 20);
    Frame();
    // The mouse was at the origin, so the delta is the whole position: 2 * 10 and 960 - 2 * 20.
    EXPECT_EQ(m_Delta, Vector2f(20, 920));
    Touch(0, UITouchPhaseMoved, 15, 25);
    m_Input->SetMouseScrollDelta(Vector2f(5, 5));
    const std::vector<Ev> events = Frame();
    // The finger moves by (5, 5) points: 10 pixels to the right and, as screen y runs upwards, 10
    // down.
    EXPECT_EQ(m_Delta, Vector2f(10, -10));
    ASSERT_EQ(events.size(), 1u);
    const InputEvent& drag = GetGUIEventManager().GetEventAtIndex(0);
    EXPECT_EQ(drag.delta, Vector2f(10, -10));
    EXPECT_EQ(m_Input->GetMouseScrollDelta(), Vector2f(0, 0));

    // Without touches the mouse keeps its position and delta.
    Touch(0, UITouchPhaseEnded, 15, 25);
    Frame();
    Frame();
    m_Input->SetMouseDelta(Vector2f(1, 2));
    // Called directly, since Frame would end the frame and wipe the delta that has to survive
    // here.
    SimulateMouseInput();
    EXPECT_EQ(m_Input->GetMousePosition(), Vector2f(30, 910));
    EXPECT_EQ(m_Input->GetMouseDelta(), Vector2f(1, 2));
}

TEST_F(SimulateMouseTest, ScrollDeltaAloneMakesAMoveEvent)
{
    m_Input->SetMouseScrollDelta(Vector2f(0, 0.01f));
    bool buttons[3] = { false, false, false };
    // The mouse has not moved and no button is held, so the scroll delta is the only possible
    // cause of an event. The threshold lies between the two amounts tried, 0.0005 and 0.01.
    SimulateInputEvents(buttons);
    ASSERT_EQ(GetGUIEventManager().GetEventCount(), 1u);
    EXPECT_EQ(GetGUIEventManager().GetEventAtIndex(0).type, InputEvent::kMouseMove);
    // Without this the first event would still be counted in the second check.
    GetGUIEventManager().ClearEvents();
    // Below the threshold: nothing.
    m_Input->SetMouseScrollDelta(Vector2f(0, 0.0005f));
    SimulateInputEvents(buttons);
    EXPECT_EQ(GetGUIEventManager().GetEventCount(), 0u);
}

TEST_F(SimulateMouseTest, FlagOffLeavesKeysAloneButStillMakesTheMouse)
{
    // The flag governs only the button keys. Position and GUI events are still produced from the
    // touches, as the checks below show.
    m_Input->SetSimulateMouseWithTouches(false);
    // A key state set elsewhere survives touches coming and going.
    m_Input->SetKeyState(324, true);
    Touch(0, UITouchPhaseBegan, 80, 120);
    std::vector<Ev> events = Frame();
    EXPECT_FALSE(m_Input->GetKey(323));
    // One finger alone would leave button 1 up, so a held key here means that the simulation did
    // not write it.
    EXPECT_TRUE(m_Input->GetKey(324));
    EXPECT_EQ(m_Input->GetMousePosition(), Vector2f(160, 720));
    ExpectEvents(events, { { 2, 0, 160, 240, 1 }, { 0, 0, 160, 240, 1 } });

    Touch(0, UITouchPhaseEnded, 80, 120);
    events = Frame();
    EXPECT_TRUE(m_Input->GetKey(324));
    ExpectEvents(events, { { 1, 0, 160, 240, 1 }, { 1, 0, kFar, kFar, 0 } });
}

TEST_F(SimulateMouseTest, ButtonReleasedOnceWhenItsTouchEnds)
{
    Touch(0, UITouchPhaseBegan, 10, 20);
    Frame();
    // If the key had never gone down, the release check below would pass without proving anything.
    ASSERT_TRUE(m_Input->GetKey(323));
    Touch(0, UITouchPhaseEnded, 10, 20);
    Frame();
    EXPECT_FALSE(m_Input->GetKey(323));
    // After the release the key belongs to others again: nothing writes it while no touch is down.
    m_Input->SetKeyState(323, true);
    Frame();
    EXPECT_TRUE(m_Input->GetKey(323));
}

TEST_F(SimulateMouseTest, GUIPositionFlipsWithTheScreenHeight)
{
    GetScreenManager().SetScreen(640, 500, 60);
    m_Input->SetMousePosition(Vector2f(12, 100));
    m_Input->SetMouseDelta(Vector2f(3, 4));
    InputEvent event;
    // A type is set beforehand to show that the capture overwrites it with kIgnore.
    event.type = InputEvent::kMouseDown;
    CaptureEventMousePosition(event);
    EXPECT_EQ(event.type, InputEvent::kIgnore);
    // The GUI counts y from the top: 500 - 100 = 400. The delta below is taken over without a
    // flip.
    EXPECT_EQ(event.mousePosition, Vector2f(12, 400));
    EXPECT_EQ(event.delta, Vector2f(3, 4));
    EXPECT_EQ(event.pressure, 1.0f);
    EXPECT_EQ(event.clickCount, 1);
}
