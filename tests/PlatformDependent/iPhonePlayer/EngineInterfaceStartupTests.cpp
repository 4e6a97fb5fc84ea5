// Start-up, frames and exit of the engine behind the shell's interface, each run in a child process (the start
// and the exits are once per process).
#include <gtest/gtest.h>

#include <GLES2/gl2.h>

#include <cstdlib>

#include "Classes/Korva/KorvaInterface.h"
#include "PlatformDependent/iPhonePlayer/EngineInterfaceSupport.h"
#include "PlatformDependent/iPhonePlayer/ScreenManagerIPhone.h"
#include "Runtime/Shaders/GraphicsCaps.h"
#include "Runtime/Input/InputManager.h"
#include "Runtime/Misc/PlayerSettings.h"
#include "fakes/ShellDeviceDouble.h"
#include "fakes/ShellGraphicsDouble.h"

using namespace enginetest;

// Clearing is the cameras' work: a scene without one leaves the shell's frame buffer as it was.
TEST(EngineInterfaceStartup, FramesWithoutACameraLeaveTheShellsFrameBufferAndARequestedQuitExitsZeroAfterCleanUp)
{
    FixtureBundle bundle;
    const ChildResult result = RunInChild([&] {
        if (!MakeHeadlessContext())
            _exit(2);
        StartEngine(bundle);
        // Both counters must be exactly 1, so a start-up step that ran twice fails as well as one
        // that was skipped.
        if (shellgfx::State().gfxInited != 1 || shellgfx::State().coreMotionStarts != 1)
            _exit(3);
        for (int frame = 0; frame < 3; ++frame)
        {
            KorvaInputProcess();
            KorvaPlayerLoop();
            // The first frame bound the shell's frame buffer: marked, it stays so through the next two.
            if (frame == 0)
            {
                // Opaque red is the mark: ReadPixel puts red in the highest byte and alpha in the
                // lowest, which gives the 0xff0000ff compared below. A clear in frame two or three
                // would replace it.
                glClearColor(1.0f, 0.0f, 0.0f, 1.0f);
                glClear(GL_COLOR_BUFFER_BIT);
            }
        }
        if (ReadPixel() != 0xff0000ffu || shelldouble::CountOf("KorvaPresentContextCallback()") != 3)
            _exit(4);
        // This call returns, and the next player loop must end the process with 0. If the loop
        // returns too, the child exits with 5 and the status check fails.
        GetInputManager().QuitApplication();
        KorvaPlayerLoop();
        _exit(5);
    });
    ASSERT_TRUE(result.exited) << result.output;
    EXPECT_EQ(result.status, 0) << result.output;
}

TEST(EngineInterfaceStartup, FailuresPrintTheirLineAndExitOne)
{
    struct Case
    {
        const char* name;
        bool withMainData;
        // Runs inside the child, so what it changes in the doubles or the override ends with that
        // process and can't reach the next case.
        std::function<void()> prepare;
        const char* line;
    };
    const Case cases[] = {
        { "no mainData", false, [] {}, "   engine intialization failed\n" },
        { "no data context", true, [] { shelldouble::Config().dataContext = nullptr; },
          "   gfx device intialization failed\n" },
        { "Metal selected", true, [] { shellgfx::State().selectedAPI = 4; }, "   gfx device intialization failed\n" },
        { "unsupported GPU", true, [] { GraphicsCapsUnsupportedReasonOverride() = "no shaders"; },
          "   gfx intialization failed\n" },
    };
    for (const Case& c : cases)
    {
        FixtureBundle bundle;
        const ChildResult result = RunInChild([&] {
            if (!MakeHeadlessContext())
                _exit(2);
            // Must follow MakeHeadlessContext, which sets the double's dataContext: called
            // earlier, the null of the "no data context" case would be overwritten.
            c.prepare();
            StartRuntime();
            // The "no mainData" case stops at the first operand and leaves the Data folder empty;
            // 98 keeps a failed write apart from the expected 1.
            if (c.withMainData && !bundle.WriteMainData())
                _exit(98);
            // One of these two calls has to end the process with 1. Getting past both exits with
            // 0, which the test reports as a failure.
            KorvaInitApplicationNoGraphics(bundle.Path().c_str());
            KorvaInitApplicationGraphics();
            _exit(0);
        });
        ASSERT_TRUE(result.exited) << c.name;
        EXPECT_EQ(result.status, 1) << c.name << ": " << result.output;
        // The line is searched for within the captured text, because the engine may print other
        // things around it.
        EXPECT_NE(result.output.find(c.line), std::string::npos) << c.name << ": " << result.output;
    }
}

TEST(EngineInterfaceStartup, DefaultOrientationSettingChoosesTheRequest)
{
    // Setting → the request that start-up leaves (-1: the one made before the setting is read).
    const struct
    {
        int setting;
        int requested;
    } cases[] = { { 4, kAutoRotation }, { 2, kLandscapeRight }, { 0, kPortrait }, { 3, kLandscapeLeft }, { 7, -1 } };
    for (const auto& c : cases)
    {
        FixtureBundle bundle;
        const ChildResult result = RunInChild([&] {
            // No context is made here, since the child goes no further than the start-up step
            // without graphics.
            StartRuntime();
            // WriteMainData passes every manager it makes through this function; the cast picks
            // out the player settings and leaves the others at their defaults.
            const bool written = bundle.WriteMainData([&](Object& object) {
                if (PlayerSettings* settings = dynamic_cast<PlayerSettings*>(&object))
                    settings->defaultScreenOrientation = c.setting;
            });
            if (!written)
                _exit(98);
            // Set before start-up so that the printed value doesn't depend on what the variable
            // held at launch. The row for setting 7 expects to read -1 afterwards.
            g_ViewInfo.requestedOrientation = -1;
            KorvaInitApplicationNoGraphics(bundle.Path().c_str());
            // The child's memory is not shared with the test, so the value travels as text through
            // the captured stdout. The flush is needed because _exit drops text still buffered by
            // stdio.
            std::printf("requested %d\n", g_ViewInfo.requestedOrientation);
            std::fflush(stdout);
            _exit(0);
        });
        ASSERT_TRUE(result.exited) << c.setting;
        EXPECT_EQ(result.status, 0) << result.output;
        // The newline is part of the searched text, so "requested 1" can't match a longer number
        // such as "requested 10".
        EXPECT_NE(result.output.find("requested " + std::to_string(c.requested) + "\n"), std::string::npos)
            << c.setting << ": " << result.output;
    }
}
