// The shell over the real engine in one process: a scripted tap on the headless window, seen at every presented
// frame through the engine's touch snapshot, the simulated mouse button and the GUI event queue.
#include <gtest/gtest.h>

#include <unistd.h>

#include <cstdlib>
#include <filesystem>
#include <string>
#include <vector>

#include "Classes/Korva/KorvaInterface.h"
#include "Classes/KorvaAppController.h"
#include "Classes/KorvaTrampoline.h"
#include "Platform/Foundation/NSRunLoop.h"
#include "Platform/QuartzCore/EGLHost.h"
#include "Platform/UIKit/UIApplicationHost.h"
#include "PlatformDependent/iPhonePlayer/iPhoneInput.h"
#include "Runtime/Input/GUIEventManager.h"
#include "Runtime/Input/InputManager.h"

namespace
{
// One presented frame's view of the input. The phase stays -1 when GetTouch finds no touch at
// index 0.
struct FrameState
{
    size_t touches = 0;
    int phase = -1;
    float x = 0, y = 0;
    bool button0 = false;
    std::vector<InputEvent> events;
};

// Grows by one entry for each call of RecordFrame, so an index is a frame's place in time and the
// size can limit the test's wait.
std::vector<FrameState> gFrames;

// Runs as the present handler and copies the input state by value, because the engine's touches
// and queue change from frame to frame while the checks come after the loop.
void RecordFrame(CAEAGLLayer&, unsigned, int, int)
{
    FrameState state;
    state.touches = GetTouchCount();
    Touch touch;
    if (GetTouch(0, touch))
    {
        state.phase = touch.m_Phase;
        state.x = touch.m_Position.x;
        state.y = touch.m_Position.y;
    }
    state.button0 = GetInputManager().GetKey(kMouseButton0KeyCode);
    const GUIEventManager& queue = GetGUIEventManager();
    for (size_t i = 0; i < queue.GetEventCount(); ++i)
        state.events.push_back(queue.GetEventAtIndex(i));
    gFrames.push_back(state);
}

const InputEvent* FindEvent(const FrameState& frame, int type, float x)
{
    for (const InputEvent& event : frame.events)
        if (event.type == type && event.mousePosition.x == x)
            return &event;
    return nullptr;
}
}

TEST(TapEndToEnd, ScriptedTapBecomesTouchMouseButtonAndGUIEvents)
{
    // An array and not a pointer to a literal, because mkdtemp writes the directory's name over
    // the X characters.
    char home[] = "/tmp/korva-tap-home-XXXXXX";
    ASSERT_NE(mkdtemp(home), nullptr);
    setenv("XDG_DATA_HOME", home, 1);
    const std::string script = std::string(home) + "/tap.txt";
    {
        // Refreshes come every 1/60 s: the touch begins just before one and ends just before the next.
        FILE* file = std::fopen(script.c_str(), "w");
        ASSERT_NE(file, nullptr);
        // The gap of 0.010 s is shorter than a refresh of about 0.0167 s, yet the checks below
        // want the two phases on successive frames.
        std::fputs("0.500 began 0 100 150\n0.510 ended 0 100 150\n", file);
        std::fclose(file);
    }

    char name[] = "tap_end_to_end";
    char* argv[] = { name, nullptr };
    KorvaInitTrampoline();
    KorvaParseCommandLine(1, argv);
    InitializeScriptingBackend();
    RegisterBrannocModules();
    RegisterFeatures();

    UILaunchSettings settings;
    settings.headless = true;
    settings.touchScript = script;
    settings.bundle = KORVA_BUILD_DIR; // its Data folder is the data builder's
    std::string error;
    ASSERT_TRUE(UIApplicationHost::Start(settings, std::make_shared<KorvaAppController>(), error)) << error;
    UIApplicationHost::Launch();
    // The limit of ten turns makes a start that never gets ready fail at the assertion instead of
    // hanging.
    for (int turn = 0; turn < 10 && !_korvaAppReady; ++turn)
        NSRunLoop::mainRunLoop()->runOneTurn();
    ASSERT_TRUE(_korvaAppReady);

    // Set once the app is ready, so frames presented before this are not in gFrames.
    eglhost::SetPresentHandler(RecordFrame);
    // 40 frames at 1/60 s are about 0.67 s, longer than the script's 0.51 s. The turn limit ends
    // the wait if frames stop coming.
    for (int turn = 0; turn < 400 && gFrames.size() < 40; ++turn)
        NSRunLoop::mainRunLoop()->runOneTurn();

    // Starts at the size, so a run without a touch fails the assertion below. That assertion adds
    // 2 because the two frames after this one are read as well.
    size_t began = gFrames.size();
    for (size_t i = 0; i < gFrames.size(); ++i)
        if (gFrames[i].touches > 0)
        {
            began = i;
            break;
        }
    ASSERT_LT(began + 2, gFrames.size());

    // 100, 150 points of a 320 x 480 view on a 640 x 960 screen: pixels 200, 660 from the bottom; GUI 200, 300.
    const FrameState& down = gFrames[began];
    EXPECT_EQ(down.phase, Touch::Began);
    EXPECT_FLOAT_EQ(down.x, 200);
    EXPECT_FLOAT_EQ(down.y, 660);
    EXPECT_TRUE(down.button0);
    const InputEvent* mouseDown = FindEvent(down, InputEvent::kMouseDown, 200);
    ASSERT_NE(mouseDown, nullptr);
    EXPECT_FLOAT_EQ(mouseDown->mousePosition.y, 300);
    EXPECT_EQ(mouseDown->button, 0);

    const FrameState& up = gFrames[began + 1];
    EXPECT_EQ(up.phase, Touch::Ended);
    EXPECT_FALSE(up.button0);
    const InputEvent* mouseUp = FindEvent(up, InputEvent::kMouseUp, 200);
    ASSERT_NE(mouseUp, nullptr);
    EXPECT_FLOAT_EQ(mouseUp->mousePosition.y, 300);
    // The number is the largest finite float. This event is in the same frame as the mouse-up at
    // 200, so FindEvent needs the x to tell them apart.
    EXPECT_NE(FindEvent(up, InputEvent::kMouseUp, 3.4028235e38f), nullptr) << "the far-away mouse-up";
    EXPECT_EQ(FindEvent(up, InputEvent::kMouseDown, 200), nullptr);

    // One frame after the end, the touch is gone and no event is left over in the queue.
    EXPECT_EQ(gFrames[began + 2].touches, 0u);
    EXPECT_TRUE(gFrames[began + 2].events.empty());

    UIApplicationHost::RequestTerminate();
    UIApplicationHost::Run(); // the terminate path cleans the engine up
    UIApplicationHost::Shutdown();
    std::error_code ignored;
    // The overload with an error code does not throw, so a failed removal cannot fail the test.
    std::filesystem::remove_all(home, ignored);
}
