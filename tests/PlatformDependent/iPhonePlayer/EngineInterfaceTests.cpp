// The engine's side of the shell's interface in one process: the engine starts once over a placeholder bundle on
// a headless OpenGL ES context, then each test drives it as the shell would.
#include <gtest/gtest.h>

#include <GLES2/gl2.h>

#include <atomic>
#include <filesystem>
#include <fstream>
#include <memory>
#include <sstream>
#include <thread>

#include "Classes/Korva/KorvaInterface.h"
#include "PlatformDependent/iPhonePlayer/EngineInterfaceSupport.h"
#include "PlatformDependent/iPhonePlayer/KorvaEngineInterface.h"
#include "PlatformDependent/iPhonePlayer/ScreenManagerIPhone.h"
#include "PlatformDependent/iPhonePlayer/iPhoneInput.h"
#include "Runtime/BaseClasses/ManagerContext.h"
#include "Runtime/Graphics/QualitySettings.h"
#include "Runtime/Camera/CameraUtil.h"
#include "Runtime/Camera/RenderManager.h"
#include "Runtime/GfxDevice/opengles/RenderSurfaceGLES.h"
#include "Runtime/Input/InputManager.h"
#include "Runtime/Misc/PlayerLoop.h"
#include "Runtime/Misc/PlayerSettings.h"
#include "Runtime/Utilities/PlayerPrefs.h"
#include "Platform/Foundation/NSCollections.h"
#include "Platform/UIKit/UITouch.h"
#include "Platform/UIKit/UIView.h"
#include "fakes/ShellGraphicsDouble.h"
#include "fakes/ShellInputDouble.h"

using namespace enginetest;

namespace
{
// Lives as long as the engine does; the pause test reads its path to find the saved preferences.
std::unique_ptr<FixtureBundle> gBundle;

// Starts the engine before the first test and cleans it up after the last. Because the tests share
// that one engine, a setting changed in one stays for those that follow unless it is put back.
class EngineEnvironment : public ::testing::Environment
{
public:
    void SetUp() override
    {
        gBundle = std::make_unique<FixtureBundle>();
        // A fatal assertion returns from SetUp, so the engine isn't started without a context.
        ASSERT_TRUE(MakeHeadlessContext());
        StartEngine(*gBundle);
    }
    void TearDown() override
    {
        // The engine shuts down while its bundle and preferences folder still exist; the reset
        // then deletes them.
        KorvaCleanup();
        gBundle.reset();
    }
};

// Registered while statics are initialised, before main runs the tests. GoogleTest takes ownership
// of the object, so nothing here deletes it.
const ::testing::Environment* const gEnvironment = ::testing::AddGlobalTestEnvironment(new EngineEnvironment);

// One frame as the shell drives it: input is processed first, so the player loop that follows sees
// it.
void Frame()
{
    KorvaInputProcess();
    KorvaPlayerLoop();
}

// Text of every file under the folder.
std::string FolderText(const std::string& folder)
{
    std::string text;
    for (const auto& entry : std::filesystem::recursive_directory_iterator(folder))
    {
        if (!entry.is_regular_file())
            continue;
        std::ifstream file(entry.path());
        std::stringstream contents;
        contents << file.rdbuf();
        text += contents.str();
    }
    return text;
}
}

TEST(EngineInterface, PauseStopsInputAndSyncsThePreferencesBothWays)
{
    KorvaPause(1);
    EXPECT_EQ(KorvaIsPaused(), 1);
    // The double counts gyro updates, which serves as a probe for whether input processing did its
    // work.
    const int gyro = shellgfx::State().gyroUpdates;
    KorvaInputProcess();
    EXPECT_EQ(shellgfx::State().gyroUpdates, gyro);

    const std::string home = gBundle->Path() + "/home";
    PlayerPrefs::SetString("pausedKey", "saved on resume");
    KorvaPause(0);
    EXPECT_EQ(KorvaIsPaused(), 0);
    // Searching the files instead of asking PlayerPrefs shows that the value reached the disk. It
    // was set during the pause, so the resume is what saved it.
    EXPECT_NE(FolderText(home).find("saved on resume"), std::string::npos);
    PlayerPrefs::SetString("pausedKey2", "saved on pause");
    KorvaPause(1);
    // The opposite direction: this value was set while running, and the pause has to write it.
    EXPECT_NE(FolderText(home).find("saved on pause"), std::string::npos);
    KorvaPause(0);

    KorvaInputProcess();
    // Exactly one more than at the start: the call made during the pause added nothing, and
    // neither did the pauses and resumes themselves.
    EXPECT_EQ(shellgfx::State().gyroUpdates, gyro + 1);
}

TEST(EngineInterface, TargetFrameRateForTheShell)
{
    const struct
    {
        int target;
        int expected;
    } cases[] = { { -1, 30 }, { 0, 30 }, { 120, 60 }, { 45, 45 }, { 60, 60 } };
    const int kept = GetTargetFrameRate();
    for (const auto& c : cases)
    {
        SetTargetFrameRate(c.target);
        EXPECT_EQ(KorvaGetTargetFPS(), c.expected) << c.target;
    }
    SetTargetFrameRate(kept);
}

// With quality settings present the current level decides, and without them the argument does.
// Both are held between 0 and 4: a level of 8 gives 4, and an argument of -3 gives 0.
TEST(EngineInterface, MSAASampleCountIsClampedWithAndWithoutQualitySettings)
{
    QualitySettings* quality = GetQualitySettingsPtr();
    ASSERT_NE(quality, nullptr);
    const struct
    {
        int level;
        int expected;
    } cases[] = { { -1, 0 }, { 0, 0 }, { 2, 2 }, { 8, 4 } };
    const QualitySettings::QualitySettingsList keptLevels = quality->GetQualitySettings();
    const int keptIndex = quality->GetCurrentIndex();
    for (const auto& c : cases)
    {
        // A list with a single level, selected by index 0, makes the row's value the current one.
        QualitySettings::QualitySettingsList levels(1);
        levels[0].antiAliasing = c.level;
        quality->SetQualitySettings(levels, 0);
        // The argument 1 is not among the expected results, so returning it in place of the level
        // would fail in every row.
        EXPECT_EQ(KorvaGetDesiredMSAASampleCount(1), c.expected) << c.level;
    }
    quality->SetQualitySettings(keptLevels, keptIndex);

    // Takes the manager out of the context without destroying it. The local pointer puts it back
    // below, as later tests and frames run on the same engine.
    SetManagerPtrInContext(ManagerContext::kQualitySettings, nullptr);
    EXPECT_EQ(KorvaGetDesiredMSAASampleCount(8), 4);
    EXPECT_EQ(KorvaGetDesiredMSAASampleCount(-3), 0);
    EXPECT_EQ(KorvaGetDesiredMSAASampleCount(2), 2);
    SetManagerPtrInContext(ManagerContext::kQualitySettings, quality);
}

// A target of -1 allows all three interfaces, 2 allows just the first, and 3 allows 2 and 3 but
// not 4.
TEST(EngineInterface, RenderingInterfaceSupportFollowsTheTargetSetting)
{
    PlayerSettings& settings = GetPlayerSettings();
    const int kept = settings.targetIOSGraphics;
    const struct
    {
        int target;
        int es2, es3, metal;
    } cases[] = { { -1, 1, 1, 1 }, { 2, 1, 0, 0 }, { 3, 1, 1, 0 } };
    for (const auto& c : cases)
    {
        settings.targetIOSGraphics = c.target;
        EXPECT_EQ(KorvaIsRenderingAPISupported(2), c.es2) << c.target;
        EXPECT_EQ(KorvaIsRenderingAPISupported(3), c.es3) << c.target;
        EXPECT_EQ(KorvaIsRenderingAPISupported(4), c.metal) << c.target;
    }
    settings.targetIOSGraphics = kept;
}

// Orientations 1 to 4 stand for mask bits 0 to 3, so orientation 3 tests 1 << 2, which is 4. The
// values 0 and 5 lie outside the range and must give 0 whatever the mask holds.
TEST(EngineInterface, OrientationsTestTheirMaskBits)
{
    ScreenManager& screen = GetScreenManager();
    const int kept = screen.GetEnabledOrientations();
    // Portrait, upside down, landscape right, landscape left: one at a time.
    for (int only = 0; only < 4; ++only)
    {
        screen.EnableOrientationsFromPlayerSettings(only == 0, only == 1, only == 2, only == 3);
        for (int orientation = 0; orientation <= 5; ++orientation)
        {
            // The range test comes first because orientation 0 would otherwise shift by -1, which
            // is undefined. The expected value is read from the mask, so the test doesn't assume
            // which setting sets which bit.
            const bool bitSet = orientation >= 1 && orientation <= 4 &&
                                (screen.GetEnabledOrientations() & (1 << (orientation - 1))) != 0;
            EXPECT_EQ(KorvaIsOrientationEnabled(orientation), bitSet ? 1 : 0) << only << " " << orientation;
        }
    }
    screen.EnableOrientationsFromPlayerSettings(true, true, true, true);
    // With all four orientations enabled, a 0 here comes from the range and not from a bit that
    // happens to be clear.
    EXPECT_EQ(KorvaIsOrientationEnabled(0), 0);
    EXPECT_EQ(KorvaIsOrientationEnabled(5), 0);
    for (int orientation = 1; orientation <= 4; ++orientation)
        EXPECT_EQ(KorvaIsOrientationEnabled(orientation), 1);
    (void)kept;
}

// Width and height fall back separately: a request of 0 × 0 gives the full screen size, and 100 ×
// 0 gives 100 by the screen's height.
TEST(EngineInterface, RenderingResolutionFallsBackToTheScreenSize)
{
    KorvaReportResizeView(320, 480, 1);
    KorvaRequestRenderingResolution(0, 0);
    // Starting from -1 shows that both outputs are really written.
    int width = -1, height = -1;
    KorvaGetRenderingResolution(&width, &height);
    EXPECT_EQ(width, g_ViewInfo.screenWidth);
    EXPECT_EQ(height, g_ViewInfo.screenHeight);
    EXPECT_GT(width, 0);
    KorvaRequestRenderingResolution(100, 0);
    KorvaGetRenderingResolution(&width, &height);
    EXPECT_EQ(width, 100);
    EXPECT_EQ(height, g_ViewInfo.screenHeight);
}

TEST(EngineInterface, DisplayStubsGiveTheirFixedResults)
{
    EXPECT_EQ(KorvaDisplayManager_Initialize(), 1);
    EXPECT_EQ(KorvaDisplayManager_ActivateDisplay(1, 10, 10, 60), 0);
    EXPECT_EQ(KorvaDisplayManager_SetDisplayParam(1, 10, 10), 0);
    EXPECT_EQ(KorvaDisplayManager_GetDisplayDeviceAt(0), nullptr);
    // Starting from 5 shows that the outputs are set to zero even though the call returns 0.
    int x = 5, y = 5;
    EXPECT_EQ(KorvaDisplayManager_RelativeMouseAt(3, 4, &x, &y), 0);
    EXPECT_EQ(x, 0);
    EXPECT_EQ(y, 0);
    EXPECT_EQ(KorvaDisplayManager_DisplayActive(0), 1);
    EXPECT_EQ(KorvaDisplayManager_DisplayActive(1), 0);
}

TEST(EngineInterface, KeysAndSensorsAreForwarded)
{
    const int key = KorvaStringToKey("joystick button 3");
    ASSERT_GT(key, 0);
    // The 7 shows that a non-zero state other than 1 counts as pressed.
    KorvaSetKeyState(key, 7);
    EXPECT_TRUE(GetInputManager().GetKey(key));
    KorvaSetKeyState(key, 0);
    // The press is visible at once, while the release is checked after a full frame.
    Frame();
    EXPECT_FALSE(GetInputManager().GetKey(key));

    // Each vector gets different numbers, so a swapped component or a value stored in the wrong
    // field shows up in the comparisons.
    KorvaSensorsSetGyroRotationRate(0, 1, 2, 3);
    KorvaSensorsSetGyroRotationRateUnbiased(0, 4, 5, 6);
    KorvaSensorsSetGravity(0, 7, 8, 9);
    KorvaSensorsSetUserAcceleration(0, 10, 11, 12);
    KorvaSensorsSetAttitude(0, 0.1f, 0.2f, 0.3f, 0.4f);
    const MotionSensorState state = GetMotionSensorState();
    EXPECT_EQ(state.rotationRate, Vector3f(1, 2, 3));
    EXPECT_EQ(state.rotationRateUnbiased, Vector3f(4, 5, 6));
    EXPECT_EQ(state.gravity, Vector3f(7, 8, 9));
    EXPECT_EQ(state.userAcceleration, Vector3f(10, 11, 12));
    EXPECT_FLOAT_EQ(state.attitude.w, 0.4f);
}

TEST(EngineInterface, LocationAndHeadingKeepTheirFieldOrder)
{
    // The floats 1 to 5 follow the argument order, so the loop below can expect i + 1 at position
    // i.
    KorvaSetLastLocation(12.5, 1.0f, 2.0f, 3.0f, 4.0f, 5.0f);
    EXPECT_EQ(gLastLocation.timestamp, 12.5);
    const float location[] = { gLastLocation.latitude, gLastLocation.longitude, gLastLocation.altitude,
                               gLastLocation.horizontalAccuracy, gLastLocation.verticalAccuracy };
    for (int i = 0; i < 5; ++i)
        EXPECT_EQ(location[i], float(i + 1));

    // None of the five floats goes to headingAccuracy, which is expected to be 0: the first two
    // are the headings and the other three the raw values.
    KorvaSetLastHeading(10.0f, 20.0f, 30.0f, 40.0f, 50.0f, 99.0);
    EXPECT_EQ(gLastHeading.magneticHeading, 10.0f);
    EXPECT_EQ(gLastHeading.trueHeading, 20.0f);
    EXPECT_EQ(gLastHeading.headingAccuracy, 0.0f);
    EXPECT_EQ(gLastHeading.rawX, 30.0f);
    EXPECT_EQ(gLastHeading.rawY, 40.0f);
    EXPECT_EQ(gLastHeading.rawZ, 50.0f);
    EXPECT_EQ(gLastHeading.timestamp, 99.0);
    // Field order of the records.
    EXPECT_LT(offsetof(KorvaLastHeading, rawZ), offsetof(KorvaLastHeading, timestamp));
    EXPECT_LT(offsetof(KorvaLastHeading, trueHeading), offsetof(KorvaLastHeading, headingAccuracy));
    EXPECT_LT(offsetof(KorvaLastLocation, timestamp), offsetof(KorvaLastLocation, latitude));
}

TEST(EngineInterface, ProInterfaceHooksAreCopiedAndTheStopHookRunsOnResign)
{
    // Static, because a lambda must have no captures to convert to the plain function pointer the
    // hook table holds.
    static int stops = 0;
    const KorvaProInterface hooks = { nullptr, [] { ++stops; } };
    KorvaRegisterProInterface(&hooks);
    EXPECT_EQ(gKorvaProInterface.playMovie, nullptr);
    KorvaOnApplicationWillResignActive();
    EXPECT_EQ(stops, 1);
    // Registering null hooks replaces the earlier ones. The second resign must then cope with a
    // missing stop hook and leave the count at 1.
    const KorvaProInterface none = { nullptr, nullptr };
    KorvaRegisterProInterface(&none);
    KorvaOnApplicationWillResignActive();
    EXPECT_EQ(stops, 1);
}

// Without a record the call makes a new surface, which the caller destroys through the same
// interface number; with a record it fills that one in and returns it. The unknown interface 5
// gives null.
TEST(EngineInterface, DummySurfacesWithAndWithoutARecord)
{
    const RenderSurfaceDesc desc = { 32, 16, 4, 1 };
    for (int api : { 2, 3 })
    {
        RenderSurfaceBase* surface = KorvaCreateDummySurface(api, nullptr, 1, &desc);
        ASSERT_NE(surface, nullptr) << api;
        EXPECT_NE(surface->flags & kSurfaceCreateDummy, 0u);
        KorvaDestroyExternalSurface(api, surface);
    }
    EXPECT_EQ(KorvaCreateDummySurface(5, nullptr, 1, &desc), nullptr);

    // Filled with leftovers on purpose, so that the checks below show which fields are overwritten
    // and which are cleared.
    RenderSurfaceGLES record;
    record.textureID = 9;
    record.buffer = 5;
    record.width = 1;
    record.samples = 8;
    record.flags = 0x100;
    RenderSurfaceBase* refilled = KorvaCreateDummySurface(3, &record, 0, &desc);
    EXPECT_EQ(refilled, &record);
    EXPECT_EQ(record.width, 32);
    EXPECT_EQ(record.height, 16);
    // The old 8 becomes 1, not the 4 found in the description, while the size does come from the
    // description.
    EXPECT_EQ(record.samples, 1);
    EXPECT_FALSE(record.colorSurface);
    // Compared for equality, so the old 0x100 must be gone and not merely joined by the dummy
    // flag.
    EXPECT_EQ(record.flags, (uint32_t)kSurfaceCreateDummy);
    EXPECT_TRUE(record.backBuffer);
    EXPECT_EQ(record.textureID, 0);
    EXPECT_EQ(record.buffer, 0u);
    // An unknown interface frees nothing.
    KorvaDestroyExternalSurface(5, &record);
}

TEST(EngineInterface, BackbufferChangeReportsTheColourSurfaceSize)
{
    // 48 × 24 differs from the harness's 16 × 16, so the reported size can't be one left over from
    // start-up.
    const RenderSurfaceDesc desc = { 48, 24, 1, 1 };
    RenderSurfaceBase* color = KorvaCreateDummySurface(3, nullptr, 1, &desc);
    RenderSurfaceBase* depth = KorvaCreateDummySurface(3, nullptr, 0, &desc);
    KorvaReportBackbufferChange(color, depth);
    EXPECT_EQ(g_ViewInfo.screenWidth, 48);
    EXPECT_EQ(g_ViewInfo.screenHeight, 24);
    KorvaDestroyExternalSurface(3, color);
    KorvaDestroyExternalSurface(3, depth);
    // Makes the harness's frame buffer the default again once both dummy surfaces are destroyed,
    // since later tests draw into it.
    UseHarnessFramebufferAsDefault();
}

// A touch sent during a pause is held back, not lost: the count stays 0 while paused and becomes 1
// at the first input processing after the resume.
TEST(EngineInterface, WhilePausedNoTouchesAreProcessed)
{
    auto view = std::make_shared<UIView>(CGRectMake(0, 0, 320, 480));
    shellinput::SetGLView(view.get());
    auto touch = std::make_shared<UITouch>(nullptr, view.get());
    touch->update(UITouchPhaseBegan, CGPointMake(10, 10), 1, 50.0);
    auto touches = std::make_shared<NSSet>();
    touches->addObject(touch);
    UIEvent event(touches, 50.0);

    KorvaPause(1);
    KorvaSendTouchesBegin(touches.get(), &event);
    KorvaInputProcess();
    EXPECT_EQ(GetTouchCount(), 0u);
    KorvaPause(0);
    KorvaInputProcess();
    EXPECT_EQ(GetTouchCount(), 1u);

    // Ends the touch and runs two frames, so that it doesn't linger into the next test, which
    // expects a count of exactly 1.
    touch->update(UITouchPhaseEnded, CGPointMake(10, 10), 1, 50.1);
    UIEvent ended(std::make_shared<NSSet>(), 50.1);
    KorvaSendTouchesEnded(touches.get(), &ended);
    Frame();
    Frame();
    // The double was given a plain pointer, so it is cleared before the local view goes away.
    shellinput::SetGLView(nullptr);
}

TEST(EngineInterface, TheFourTouchFunctionsDoTheSame)
{
    auto view = std::make_shared<UIView>(CGRectMake(0, 0, 320, 480));
    shellinput::SetGLView(view.get());
    typedef void (*TouchFunction)(void*, void*);
    const TouchFunction functions[] = { KorvaSendTouchesBegin, KorvaSendTouchesMoved, KorvaSendTouchesEnded,
                                        KorvaSendTouchesCancelled };
    std::vector<std::string> results;
    // Keeps rising across all four functions, so no event is older than one already delivered.
    double timestamp = 1.0;
    for (TouchFunction send : functions)
    {
        auto touch = std::make_shared<UITouch>(nullptr, view.get());
        std::ostringstream result;
        // Began, then ended, each reported through the same function; the phase is the touch's own.
        for (UITouchPhase phase : { UITouchPhaseBegan, UITouchPhaseEnded })
        {
            touch->update(phase, CGPointMake(40, 60), 1, timestamp);
            timestamp += 0.1;
            auto changed = std::make_shared<NSSet>();
            changed->addObject(touch);
            auto all = std::make_shared<NSSet>();
            // The event's full set holds the touch while it is down and is empty once it has
            // ended; the changed set names it both times.
            if (phase == UITouchPhaseBegan)
                all->addObject(touch);
            UIEvent event(all, timestamp);
            send(changed.get(), &event);
            Frame();
            Touch snapshot;
            // GetTouch is asked only when there is exactly one touch. The outcome goes into the
            // text as well, so a function that lost the touch gives a different string.
            const bool got = GetTouchCount() == 1 && GetTouch(0, snapshot);
            result << got << " " << snapshot.m_Phase << " " << snapshot.m_Position.x << "," << snapshot.m_Position.y
                   << ";";
        }
        // One more frame after the end lets the finished touch disappear before the next function
        // begins its own.
        Frame();
        results.push_back(result.str());
    }
    shellinput::SetGLView(nullptr);
    for (const std::string& result : results)
        EXPECT_EQ(result, results[0]);
    // Guards against four equal failures: "1 0 " means that a touch was found and that its phase
    // was 0.
    EXPECT_EQ(results[0].substr(0, 4), "1 0 ");
}

TEST(EngineInterface, BlitCopiesATextureOverTheSystemFrameBufferAndRestoresTheWindow)
{
    const unsigned char red[2 * 2 * 4] = { 255, 0, 0, 255, 255, 0, 0, 255, 255, 0, 0, 255, 255, 0, 0, 255 };
    GLuint texture = 0;
    glGenTextures(1, &texture);
    glBindTexture(GL_TEXTURE_2D, texture);
    glTexImage2D(GL_TEXTURE_2D, 0, GL_RGBA, 2, 2, 0, GL_RGBA, GL_UNSIGNED_BYTE, red);
    // The default minification filter needs mipmaps. With just level 0 uploaded the texture would
    // be incomplete and sample as black.
    glTexParameteri(GL_TEXTURE_2D, GL_TEXTURE_MIN_FILTER, GL_NEAREST);
    glTexParameteri(GL_TEXTURE_2D, GL_TEXTURE_MAG_FILTER, GL_NEAREST);

    RenderManager& renderManager = GetRenderManager();
    // Four different numbers, so a window that was not restored, or had its fields swapped, is
    // noticed.
    const Rectf window(1.0f, 2.0f, 30.0f, 40.0f);
    renderManager.SetWindowRect(window);
    // Switched on so that the check after the blit proves the blit turned it off; this state,
    // unlike the window, is not restored.
    glEnable(GL_DEPTH_TEST);
    // The harness's frame buffer is 16 × 16.
    KorvaBlitToSystemFB(texture, 2, 2, 16, 16);
    EXPECT_EQ(ReadPixel(), 0xff0000ffu);
    unsigned char corner[4] = {};
    // ReadPixel covers the lower-left corner; (15, 15) is the opposite one, so together they show
    // that the copy spans the frame buffer.
    glReadPixels(15, 15, 1, 1, GL_RGBA, GL_UNSIGNED_BYTE, corner);
    EXPECT_EQ(corner[0], 255);
    EXPECT_EQ(corner[1], 0);
    EXPECT_FALSE(glIsEnabled(GL_DEPTH_TEST));
    EXPECT_EQ(renderManager.GetWindowRect().width, window.width);
    EXPECT_EQ(renderManager.GetWindowRect().x, window.x);
    EXPECT_EQ(RectfToRectInt(renderManager.GetWindowRect()).height, 40);
    glDeleteTextures(1, &texture);
}
