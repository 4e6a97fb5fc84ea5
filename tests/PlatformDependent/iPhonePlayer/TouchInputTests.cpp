/*
 * Feeds the touch layer platform touches and checks the per-frame snapshot the engine reads.
 * OnProcessTouchEvents takes the changed touches and the set of current ones, and InputProcess
 * turns what has gathered since the last frame into the records that GetTouchCount and GetTouch
 * give out. The tests follow phases, slots, pixel conversion, lost touches, a full table, view
 * policies and shutdown. A last fixture sends key and joystick values through to the input
 * manager.
 */
#include <gtest/gtest.h>

#include <map>
#include <memory>
#include <string>
#include <vector>

#include "LogCapture.h"
#include "PlatformDependent/iPhonePlayer/iPhoneInput.h"
#include "Platform/Foundation/NSCollections.h"
#include "Platform/UIKit/UIScreen.h"
#include "Platform/UIKit/UITouch.h"
#include "Platform/UIKit/UIView.h"
#include "Runtime/Graphics/ScreenManager.h"
#include "Runtime/Input/InputTestSupport.h"
#include "fakes/ShellInputDouble.h"

namespace
{
// Screen 640 x 960 pixels, the touched view 320 x 480 points: positions double and y flips.
const int kScreenWidth = 640;
const int kScreenHeight = 960;

// The screen size the touch layer converts with, as the platform reports it.
void SetScreenSize(int width, int height)
{
    GetScreenManager().SetScreen(width, height, 60);
}

// Keeps one 320 x 480 view and the platform touches by finger number. That number belongs to the
// test, while the touch layer hands out its own identifiers by free slot.
class TouchInputTest : public testing::Test
{
protected:
    void SetUp() override
    {
        // The screen manager must exist before the size is set on it, and the shell double is
        // reset before input starts.
        InitScreenManager();
        SetScreenSize(kScreenWidth, kScreenHeight);
        m_View = std::make_shared<UIView>(CGRectMake(0, 0, 320, 480));
        shellinput::Reset();
        InputInit();
    }
    void TearDown() override
    {
        InputShutdown();
        // Policies are registered under the raw view pointer. They are dropped while m_PolicyViews
        // still owns the views, because a later view might be given the same address.
        for (const auto& view : m_PolicyViews)
            iphone::DropTouchPolicy(view.get());
        shellinput::Reset();
        ReleaseScreenManager();
    }

    // A finger's platform touch: made by its began report, kept until the test ends.
    std::shared_ptr<UITouch> Finger(int finger, UIView* view = nullptr)
    {
        // The lookup adds an empty entry for a new finger, and the reference then fills it in
        // place. The view argument therefore matters just on a finger's first use.
        std::shared_ptr<UITouch>& touch = m_Fingers[finger];
        if (touch == nullptr)
            touch = std::make_shared<UITouch>(nullptr, view != nullptr ? view : m_View.get());
        return touch;
    }

    // One platform event: the fingers that changed, with every finger still down in the all-touches set.
    void Event(int finger, UITouchPhase phase, double x, double y, double timestamp, unsigned taps = 1)
    {
        std::shared_ptr<UITouch> touch = Finger(finger);
        // Must come before the sets are built, because AllTouches picks by the phase stored in the
        // touch. An ending finger is thus among the changed touches but no longer among the
        // current ones.
        touch->update(phase, CGPointMake(x, y), taps, timestamp);
        auto changed = std::make_shared<NSSet>();
        changed->addObject(touch);
        iphone::OnProcessTouchEvents(changed.get(), AllTouches().get());
        if (phase == UITouchPhaseEnded || phase == UITouchPhaseCancelled)
            m_Down.erase(finger);
        else
            m_Down[finger] = touch;
    }

    std::shared_ptr<NSSet> AllTouches()
    {
        auto all = std::make_shared<NSSet>();
        for (const auto& entry : m_Fingers)
            if (entry.second->phase() != UITouchPhaseEnded && entry.second->phase() != UITouchPhaseCancelled)
                all->addObject(entry.second);
        return all;
    }

    static std::vector<Touch> Snapshot()
    {
        std::vector<Touch> touches;
        for (size_t i = 0; i < GetTouchCount(); ++i)
        {
            Touch touch;
            EXPECT_TRUE(GetTouch(i, touch));
            touches.push_back(touch);
        }
        return touches;
    }

    std::shared_ptr<UIView> m_View;
    std::map<int, std::shared_ptr<UITouch>> m_Fingers;
    std::map<int, std::shared_ptr<UITouch>> m_Down;
    std::vector<std::shared_ptr<UIView>> m_PolicyViews;
};

// Deltas are in screen pixels, twice the distance in points for the fixture's view, with y growing
// upwards. The time delta is in seconds.
struct Expected
{
    int fingerId;
    int phase;
    float dx, dy;
    float timeDelta;
};

// A step: a touch event of a finger, or (finger -1) a frame whose snapshot is checked.
struct Step
{
    int finger;
    UITouchPhase phase;
    double x, y;
    double timestamp;
    std::vector<Expected> frame;
};
}

TEST_F(TouchInputTest, PhaseTransitions)
{
    const UITouchPhase B = UITouchPhaseBegan, M = UITouchPhaseMoved, S = UITouchPhaseStationary,
                       E = UITouchPhaseEnded, C = UITouchPhaseCancelled;
    // Finger -1 marks a frame step, so its phase, position and time are fillers that are not read.
    const auto frame = [](std::vector<Expected> expected) { return Step{-1, UITouchPhaseBegan, 0, 0, 0, expected}; };
    const auto event = [](int finger, UITouchPhase phase, double x, double y, double t) {
        return Step{finger, phase, x, y, t, {}};
    };
    // In the first row a finger begins at x 10 and ends at x 12 before a frame is processed. The
    // first frame reports Began with 2 points = 4 pixels and 0.1 s, the end waits for the second
    // frame with no movement, and the third is empty. In the row with two moves, x goes from 10 to
    // 30 and y from 20 to 10, which gives 40 and +20 pixels.
    struct Row
    {
        const char* name;
        std::vector<Step> steps;
    };
    const Row rows[] = {
        {"begin and end between frames",
         {event(0, B, 10, 20, 1.0), event(0, E, 12, 20, 1.1), frame({{0, Touch::Began, 4, 0, 0.1f}}),
          frame({{0, Touch::Ended, 0, 0, 0.1f}}), frame({})}},
        {"still finger stays stationary and keeps its time delta",
         {event(0, B, 10, 20, 1.0), frame({{0, Touch::Began, 0, 0, 0}}), event(0, M, 30, 20, 1.5),
          frame({{0, Touch::Moved, 40, 0, 0.5f}}), frame({{0, Touch::Stationary, 0, 0, 0.5f}}),
          frame({{0, Touch::Stationary, 0, 0, 0.5f}})}},
        {"two moves in one frame add up",
         {event(0, B, 10, 20, 1.0), frame({{0, Touch::Began, 0, 0, 0}}), event(0, M, 20, 20, 1.25),
          event(0, M, 30, 10, 1.5), frame({{0, Touch::Moved, 40, 20, 0.5f}})}},
        {"a stationary report then a move in one frame is a move",
         {event(0, B, 10, 20, 1.0), frame({{0, Touch::Began, 0, 0, 0}}), event(0, S, 10, 20, 1.25),
          event(0, M, 15, 20, 1.5), frame({{0, Touch::Moved, 10, 0, 0.5f}})}},
        {"a move then an end in one frame is an end",
         {event(0, B, 10, 20, 1.0), frame({{0, Touch::Began, 0, 0, 0}}), event(0, M, 15, 20, 1.25),
          event(0, E, 15, 20, 1.5), frame({{0, Touch::Ended, 10, 0, 0.5f}}), frame({})}},
        {"cancelled by the platform",
         {event(0, B, 10, 20, 1.0), frame({{0, Touch::Began, 0, 0, 0}}), event(0, C, 10, 20, 1.5),
          frame({{0, Touch::Canceled, 0, 0, 0.5f}}), frame({})}},
        {"a new touch takes the lowest free slot",
         {event(0, B, 10, 20, 1.0), event(1, B, 50, 60, 1.0),
          frame({{0, Touch::Began, 0, 0, 0}, {1, Touch::Began, 0, 0, 0}}), event(0, E, 10, 20, 1.1),
          frame({{0, Touch::Ended, 0, 0, 0.1f}, {1, Touch::Stationary, 0, 0, 0}}), event(2, B, 70, 80, 1.2),
          frame({{0, Touch::Began, 0, 0, 0}, {1, Touch::Stationary, 0, 0, 0}})}},
    };
    for (const Row& row : rows)
    {
        SCOPED_TRACE(row.name);
        // Several rows end with a finger still down. Starting input again empties the tables, so
        // the next row begins at slot 0, and clearing the maps makes Finger create new touches.
        InputInit();
        m_Fingers.clear();
        m_Down.clear();
        int frameNumber = 0;
        for (const Step& step : row.steps)
        {
            if (step.finger >= 0)
            {
                // Events pile up until the next frame step, which is how several reports fall into
                // one frame.
                Event(step.finger, step.phase, step.x, step.y, step.timestamp);
                continue;
            }
            SCOPED_TRACE(frameNumber++);
            InputProcess();
            const std::vector<Touch> touches = Snapshot();
            // Stops here on a different count, as the loop below indexes both lists with the same
            // number.
            ASSERT_EQ(touches.size(), step.frame.size());
            for (size_t i = 0; i < touches.size(); ++i)
            {
                EXPECT_EQ(touches[i].m_FingerId, step.frame[i].fingerId);
                EXPECT_EQ(touches[i].m_Phase, step.frame[i].phase);
                EXPECT_FLOAT_EQ(touches[i].m_PositionDelta.x, step.frame[i].dx);
                EXPECT_FLOAT_EQ(touches[i].m_PositionDelta.y, step.frame[i].dy);
                EXPECT_NEAR(touches[i].m_TimeDelta, step.frame[i].timeDelta, 1e-6f);
            }
        }
    }
}

TEST_F(TouchInputTest, PositionsAreConvertedToScreenPixels)
{
    Event(0, UITouchPhaseBegan, 80, 120, 2.0, 2);
    InputProcess();
    Touch touch;
    ASSERT_TRUE(GetTouch(0, touch));
    // 80 * 2 = 160 across, and 960 - 120 * 2 = 720 up from the bottom. The raw position keeps the
    // view's points without scaling or flip.
    EXPECT_EQ(touch.m_Position, Vector2f(160.0f, 720.0f));
    EXPECT_EQ(touch.m_RawPosition, Vector2f(80.0f, 120.0f));
    EXPECT_EQ(touch.m_TapCount, 2);
    EXPECT_EQ(GetActiveTouchCount(), 1u);

    // A view without a size cannot scale: its points are taken as pixels, y still flipped.
    auto empty = std::make_shared<UIView>(CGRectMake(0, 0, 0, 0));
    auto onEmpty = std::make_shared<UITouch>(nullptr, empty.get());
    onEmpty->update(UITouchPhaseBegan, CGPointMake(30, 40), 1, 2.5);
    // Starts from the fingers still down, since finger 0 would count as stale if it were absent
    // from this set.
    auto set = AllTouches();
    set->addObject(onEmpty);
    auto changed = std::make_shared<NSSet>();
    changed->addObject(onEmpty);
    iphone::OnProcessTouchEvents(changed.get(), set.get());
    InputProcess();
    ASSERT_EQ(GetTouchCount(), 2u);
    ASSERT_TRUE(GetTouch(1, touch));
    // With no scaling, 30 stays 30 and y becomes 960 - 40 = 920.
    EXPECT_EQ(touch.m_Position, Vector2f(30.0f, 920.0f));
}

TEST_F(TouchInputTest, CountsBeforeTheFirstFrameAndInTouchFreeFrames)
{
    EXPECT_EQ(iphone::GetEventFrame(), 1u);
    Event(0, UITouchPhaseBegan, 10, 10, 1.0);
    EXPECT_EQ(GetTouchCount(), 0u); // events alone change no snapshot
    InputProcess();
    EXPECT_EQ(GetTouchCount(), 1u);
    Event(0, UITouchPhaseEnded, 10, 10, 1.1);
    InputProcess();
    // An ended touch stays in the snapshot for one frame so that it can be seen, but no longer
    // counts as active.
    EXPECT_EQ(GetTouchCount(), 1u);
    EXPECT_EQ(GetActiveTouchCount(), 0u);
    for (int i = 0; i < 3; ++i)
    {
        InputProcess();
        EXPECT_EQ(GetTouchCount(), 0u);
    }
    // The frame number starts at 1 and grows with each InputProcess, also when there are no
    // touches. Five calls were made, and the joysticks were updated once in each.
    EXPECT_EQ(iphone::GetEventFrame(), 6u);
    EXPECT_EQ(shellinput::JoystickUpdateCount(), 5);
}

TEST_F(TouchInputTest, GetTouchPastTheCountLeavesTheRecord)
{
    Event(0, UITouchPhaseBegan, 10, 10, 1.0);
    InputProcess();
    Touch touch;
    // Values that no touch here would produce, so a failed call that wrote to the record would
    // show.
    touch.m_FingerId = 77;
    touch.m_Phase = 9;
    EXPECT_FALSE(GetTouch(1, touch));
    EXPECT_FALSE(GetTouch(1000, touch));
    EXPECT_EQ(touch.m_FingerId, 77);
    EXPECT_EQ(touch.m_Phase, 9);
}

TEST_F(TouchInputTest, StaleTouchIsCanceled)
{
    // The platform forgets a finger: an event's set of current touches lacks it.
    const auto forget = [&](int finger, int newFinger, double timestamp) {
        // The finger is erased before the event is sent, so the set of current touches built for
        // the new finger no longer holds it. The touch layer has nothing but that absence to go
        // by.
        m_Fingers.erase(finger);
        m_Down.erase(finger);
        LogCapture log;
        Event(newFinger, UITouchPhaseBegan, 20, 20, timestamp);
        EXPECT_TRUE(log.HasError("Stale touch detected!"));
    };

    // Updated earlier in the same frame: reported as cancelled.
    Event(0, UITouchPhaseBegan, 10, 10, 1.0);
    InputProcess();
    Event(0, UITouchPhaseMoved, 11, 10, 1.1);
    forget(0, 1, 1.1);
    InputProcess();
    std::vector<Touch> touches = Snapshot();
    ASSERT_EQ(touches.size(), 2u);
    // The lost finger keeps slot 0 for the frame that reports it as cancelled, so the new one has
    // to take slot 1.
    EXPECT_EQ(touches[0].m_Phase, Touch::Canceled);
    EXPECT_EQ(touches[1].m_Phase, Touch::Began);
    EXPECT_EQ(GetActiveTouchCount(), 1u);

    // Last updated in an earlier frame: it stops being active and is not reported again.
    InputProcess();
    // Finger 1 was last updated before the frame just processed, so it is let go without a
    // Canceled record and the snapshot holds the new finger alone.
    forget(1, 2, 1.2);
    InputProcess();
    touches = Snapshot();
    ASSERT_EQ(touches.size(), 1u);
    EXPECT_EQ(touches[0].m_FingerId, 0); // the new finger took the freed slot 0
    EXPECT_EQ(touches[0].m_Phase, Touch::Began);
    EXPECT_EQ(GetActiveTouchCount(), 1u);
}

TEST_F(TouchInputTest, The129thTouchIsDroppedOncePerEvent)
{
    std::vector<std::shared_ptr<UITouch>> touches;
    auto all = std::make_shared<NSSet>();
    // Runs up to and including kMaxTouchCount, which makes one touch more than the table holds.
    for (int i = 0; i <= kMaxTouchCount; ++i)
    {
        touches.push_back(std::make_shared<UITouch>(nullptr, m_View.get()));
        touches.back()->update(UITouchPhaseBegan, CGPointMake(i, i), 1, 1.0);
        all->addObject(touches.back());
    }
    // The second event reports just the surplus touch but passes the full set, so that the held
    // touches do not become stale. One error per event makes two.
    auto extra = std::make_shared<NSSet>();
    extra->addObject(touches.back());
    {
        LogCapture log;
        iphone::OnProcessTouchEvents(all.get(), all.get());
        iphone::OnProcessTouchEvents(extra.get(), all.get());
        int errors = 0;
        for (const LogCapture::Line& line : log.Lines())
            errors += line.kind == LogType_Error && line.text.find("Out of free touches!") != std::string::npos;
        EXPECT_EQ(errors, 2);
    }
    InputProcess();
    ASSERT_EQ(GetTouchCount(), (size_t)kMaxTouchCount);
    for (int i = 0; i < kMaxTouchCount; ++i)
    {
        Touch touch;
        ASSERT_TRUE(GetTouch(i, touch));
        // Touch i was placed at x = i, so the identifier and the raw position together show that
        // the last one added was left out.
        EXPECT_EQ(touch.m_FingerId, i);
        EXPECT_EQ(touch.m_RawPosition.x, (float)i);
    }
}

TEST_F(TouchInputTest, TouchPolicies)
{
    // The engine's rendering view has a size unlike the screen's; the banner is small.
    auto glView = std::make_shared<UIView>(CGRectMake(0, 0, 320, 480));
    auto banner = std::make_shared<UIView>(CGRectMake(0, 0, 100, 50));
    // Shares ownership of both views, so they outlive the test body until TearDown has dropped
    // their policies.
    m_PolicyViews = {glView, banner};
    shellinput::SetGLView(glView.get());
    auto touchAt = [&](UIView* view, double x, double y) {
        auto touch = std::make_shared<UITouch>(nullptr, view);
        touch->update(UITouchPhaseBegan, CGPointMake(x, y), 1, 1.0);
        auto set = std::make_shared<NSSet>();
        set->addObject(touch);
        iphone::OnProcessTouchEvents(set.get(), set.get());
        InputProcess();
        std::vector<Touch> touches = Snapshot();
        // Let the touch end so the next case starts empty.
        touch->update(UITouchPhaseEnded, CGPointMake(x, y), 1, 1.0);
        // After the end is reported, one frame shows the ended touch and the next one clears it,
        // hence the two InputProcess calls.
        iphone::OnProcessTouchEvents(set.get(), set.get());
        InputProcess();
        InputProcess();
        return touches;
    };

    // Policy 0 leaves touches on the view out altogether.
    iphone::SetTouchPolicy(banner.get(), 0);
    EXPECT_TRUE(touchAt(banner.get(), 50, 25).empty());

    // Policy 1 measures against the rendering view: 160 of 320 points is half of 640 pixels, and
    // 240 of 480 is half of 960. Scaled by the banner's own width of 100, x would come out as
    // 1024.
    iphone::SetTouchPolicy(banner.get(), 1);
    std::vector<Touch> mapped = touchAt(banner.get(), 160, 240);
    ASSERT_EQ(mapped.size(), 1u);
    EXPECT_EQ(mapped[0].m_Position, Vector2f(320.0f, 480.0f));
    EXPECT_EQ(mapped[0].m_RawPosition, Vector2f(160.0f, 240.0f));

    // Policy 2 measures against the touched view itself, so the middle of the 100 x 50 banner
    // lands in the middle of the screen.
    iphone::SetTouchPolicy(banner.get(), 2);
    std::vector<Touch> own = touchAt(banner.get(), 50, 25);
    ASSERT_EQ(own.size(), 1u);
    EXPECT_EQ(own[0].m_Position, Vector2f(320.0f, 480.0f));

    iphone::SetTouchPolicy(banner.get(), 0);
    // Dropping the policy returns the view to the default, under which its touches are reported
    // again.
    iphone::DropTouchPolicy(banner.get());
    EXPECT_EQ(touchAt(banner.get(), 50, 25).size(), 1u);
    iphone::SetTouchPolicy(banner.get(), 1);
    iphone::DropTouchPolicy(banner.get());
    own = touchAt(banner.get(), 50, 25);
    ASSERT_EQ(own.size(), 1u);
    EXPECT_EQ(own[0].m_Position, Vector2f(320.0f, 480.0f)); // measured in its own view again
}

TEST_F(TouchInputTest, MultiTouchFlagComesFromTheRenderingView)
{
    // With no rendering view the answer is false. Once there is one, its own flag decides, and
    // that is off until it is set.
    EXPECT_FALSE(IsMultiTouchEnabled());
    auto glView = std::make_shared<UIView>(CGRectMake(0, 0, 320, 480));
    shellinput::SetGLView(glView.get());
    EXPECT_FALSE(IsMultiTouchEnabled());
    glView->setMultipleTouchEnabled(true);
    EXPECT_TRUE(IsMultiTouchEnabled());
}

TEST_F(TouchInputTest, ShutdownReleasesTouchesAndStopsOrientationNotifications)
{
    // Watches the touch without owning it, which shows when the last owner lets go.
    std::weak_ptr<UITouch> watched;
    {
        Event(0, UITouchPhaseBegan, 10, 10, 1.0);
        InputProcess();
        watched = m_Fingers[0];
        // Clears the test's own references, so that whatever still keeps the touch alive is the
        // touch layer.
        m_Fingers.clear();
        m_Down.clear();
    }
    EXPECT_FALSE(watched.expired()); // the tables hold it
    // Switched on here so that shutdown has something to stop.
    UIDevice::currentDevice()->beginGeneratingDeviceOrientationNotifications();
    // TearDown calls InputShutdown again after this, so a second shutdown in a row has to work.
    InputShutdown();
    EXPECT_TRUE(watched.expired());
    EXPECT_EQ(GetTouchCount(), 0u);
    EXPECT_FALSE(UIDevice::currentDevice()->isGeneratingDeviceOrientationNotifications());
}

namespace
{
class TouchForwardingTest : public InputManagerFixture
{
};
}

TEST_F(TouchForwardingTest, KeysAndControllerAxesReachTheInputManager)
{
    // The key is set by name and read back by its number, 373, which ties the two together.
    SetKeyState(StringToKey("joystick 2 button 3"), true);
    EXPECT_TRUE(m_Input->GetKeyDown(373));
    SetKeyState(1000, true); // out of range: ignored
    SetJoystickPosition(2, 4, 0.75f);
    EXPECT_EQ(m_Input->GetJoystickPosition(2, 4), 0.75f);
    // 0.75 is sent for joystick 12 but 0 is read back, so an index outside the table has no
    // effect.
    SetJoystickPosition(12, 4, 0.75f);
    EXPECT_EQ(m_Input->GetJoystickPosition(12, 4), 0.0f);
}
