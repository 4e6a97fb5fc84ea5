/*
 * Checks what the screen manager's base class does by itself: start values, deferred resolution
 * changes, cursor locking, orientations, the blit texture and the global instance. Where a test
 * has to see what the base asks of a platform, it uses a subclass whose overrides record the calls
 * and give fixed answers. The orientation notice and the global manager outlive a single screen
 * object, so the tests that set them put them back to null before they end.
 */
#include <gtest/gtest.h>

#include <vector>

#include "Runtime/BaseClasses/ClassIDs.h"
#include "Runtime/Graphics/ScreenManager.h"

namespace
{
// The base with its size set and the immediate changes and cursor calls recorded.
class RecordingScreenInScreenManager : public ScreenManager
{
public:
    // One call of SetResolutionImmediate. The recorder and the table of cases both fill it by
    // position, so the order of the fields matters.
    struct Change
    {
        int width, height;
        bool fullScreen;
        int refreshRate;
    };
    std::vector<Change> changes;
    std::vector<CursorLockMode> lockCalls;
    std::vector<bool> showCalls;
    CursorLockMode lock = kCursorNone;

    void SetResolutionImmediate(int width, int height, bool fullScreen, int refreshRate) override
    {
        changes.push_back({width, height, fullScreen, refreshRate});
    }
    // The 30 fills a request that names no refresh rate. Like the fixed full-screen answer below,
    // it differs from the base's own answer, so a filled gap can be told from a default.
    Resolution GetCurrentResolution() const override { return Resolution{GetWidth(), GetHeight(), 30}; }
    CursorLockMode GetLockCursor() const override { return lock; }
    void SetLockCursor(CursorLockMode mode) override
    {
        lockCalls.push_back(mode);
        lock = mode;
    }
    void SetShowCursor(bool show) override { showCalls.push_back(show); }
    bool IsFullScreen() const override { return true; }
};

// A free function has no object to count in, hence the global; the test that uses it starts it
// from zero.
int gNotices = 0;
void CountNotice()
{
    ++gNotices;
}

TEST(ScreenManagerBase, StartValuesAndBaseAnswers)
{
    ScreenManager screen;
    EXPECT_EQ(screen.GetWidth(), 0);
    EXPECT_EQ(screen.GetHeight(), 0);
    EXPECT_FALSE(screen.IsFullScreen());
    EXPECT_EQ(screen.GetScreenOrientation(), kPortrait);
    EXPECT_EQ(screen.GetRequestedOrientation(), kScreenOrientationUnknown);
    EXPECT_EQ(screen.GetEnabledOrientations(), 0);
    // In these four fields -1 stands for "not requested", which is why the last check finds
    // nothing to apply.
    EXPECT_EQ(screen.GetRequestedWidth(), -1);
    EXPECT_EQ(screen.GetRequestedHeight(), -1);
    EXPECT_EQ(screen.GetRequestedFullScreen(), -1);
    EXPECT_EQ(screen.GetRequestedRefreshRate(), -1);
    EXPECT_TRUE(screen.GetAllowCursorLock());
    EXPECT_FALSE(screen.GetCursorInsideWindow());
    EXPECT_EQ(screen.GetScreenTimeout(), -1);
    EXPECT_EQ(screen.GetCurrentResolution().refreshRate, 0);
    EXPECT_TRUE(screen.GetResolutions().empty());
    EXPECT_TRUE(screen.GetShowCursor());
    EXPECT_TRUE(screen.GetIsFocused());
    EXPECT_TRUE(screen.GetAllowLayeredRendering());
    // Nothing requested: nothing applied.
    EXPECT_FALSE(screen.SetRequestedResolution());
}

// A request takes two steps: RequestResolution stores it, then SetRequestedResolution replaces
// each -1 with the current value, makes one immediate change and clears the request. Against 640 x
// 480, full screen at 30, the request {100, -1, 1, -1} becomes {100, 480, true, 30}. For full
// screen, 1 means yes, while 0 and 2 both give a window.
TEST(ScreenManagerBase, RequestedResolutionFillsTheGapsFromTheCurrentScreen)
{
    struct Case
    {
        const char* what;
        int width, height, fullScreen, refreshRate;
        RecordingScreenInScreenManager::Change expected;
    };
    const Case cases[] = {
        {"refresh rate only", -1, -1, -1, 50, {640, 480, true, 50}},
        {"size only", 320, 200, -1, -1, {320, 200, true, 30}},
        {"windowed 0", -1, -1, 0, -1, {640, 480, false, 30}},
        {"windowed 2", -1, -1, 2, -1, {640, 480, false, 30}},
        {"full screen 1", 100, -1, 1, -1, {100, 480, true, 30}},
    };
    for (const Case& c : cases)
    {
        RecordingScreenInScreenManager screen;
        // Has to come before the request is applied: without it the current size is 0 x 0 and the
        // gaps would be filled with zeros.
        screen.SetupScreenManagerEditor(640.0F, 480.0F);
        screen.RequestResolution(c.width, c.height, c.fullScreen, c.refreshRate);
        EXPECT_TRUE(screen.changes.empty()) << c.what << ": only recorded";
        ASSERT_TRUE(screen.SetRequestedResolution()) << c.what;
        // Ends the test on a wrong count, because the lines below read changes[0].
        ASSERT_EQ(screen.changes.size(), 1u) << c.what;
        EXPECT_EQ(screen.changes[0].width, c.expected.width) << c.what;
        EXPECT_EQ(screen.changes[0].height, c.expected.height) << c.what;
        EXPECT_EQ(screen.changes[0].fullScreen, c.expected.fullScreen) << c.what;
        EXPECT_EQ(screen.changes[0].refreshRate, c.expected.refreshRate) << c.what;
        EXPECT_EQ(screen.GetRequestedWidth(), -1) << c.what;
        EXPECT_EQ(screen.GetRequestedHeight(), -1) << c.what;
        EXPECT_EQ(screen.GetRequestedFullScreen(), -1) << c.what;
        EXPECT_EQ(screen.GetRequestedRefreshRate(), -1) << c.what;
        EXPECT_FALSE(screen.SetRequestedResolution()) << c.what;
    }
}

TEST(ScreenManagerBase, CursorLockAndInsideWindow)
{
    RecordingScreenInScreenManager screen;
    // Set directly and not through SetLockCursor, so that lockCalls stays empty until the base
    // itself makes a call.
    screen.lock = kCursorLocked;
    screen.SetAllowCursorLock(true);
    EXPECT_TRUE(screen.lockCalls.empty()) << "allowing changes nothing else";
    // Withdrawing the permission also releases the lock being held, through the virtual
    // SetLockCursor, so one kCursorNone is recorded.
    screen.SetAllowCursorLock(false);
    EXPECT_FALSE(screen.GetAllowCursorLock());
    EXPECT_EQ(screen.lockCalls, std::vector<CursorLockMode>{kCursorNone});
    EXPECT_EQ(screen.GetLockCursor(), kCursorNone);

    screen.SetCursorInsideWindow(true);
    EXPECT_TRUE(screen.GetCursorInsideWindow());
    EXPECT_EQ(screen.showCalls, std::vector<bool>{true}) << "visibility applied again";
}

TEST(ScreenManagerBase, EditorSizeRoundsHalfUp)
{
    ScreenManager screen;
    // 1023.5 + 0.5 gives 1024, while 767.4 + 0.5 gives 767.9, which is cut to 767.
    screen.SetupScreenManagerEditor(1023.5F, 767.4F);
    EXPECT_EQ(screen.GetWidth(), 1024);
    EXPECT_EQ(screen.GetHeight(), 767);
}

TEST(ScreenManagerBase, OrientationsFromPlayerSettings)
{
    // The hook belongs to the class and not to one screen. Left in place, it would go on counting
    // orientation changes made by later tests.
    ScreenManager::OrientationChangeNotice() = &CountNotice;
    gNotices = 0;
    {
        // Bits in the order 1, 2, 8, 4, each change told to the shell.
        class OrderScreen : public ScreenManager
        {
        public:
            std::vector<int> bits;
            void SetIsOrientationEnabled(int bit, bool enabled) override
            {
                bits.push_back(bit);
                // The enabled mask and the notice come from the base, so the call has to be passed
                // on after it is recorded.
                ScreenManager::SetIsOrientationEnabled(bit, enabled);
            }
        } screen;
        // Orientations that are switched off are passed on too: two true arguments still make four
        // calls and four notices, and the mask ends as 1 | 8 = 9.
        screen.EnableOrientationsFromPlayerSettings(true, false, true, false);
        EXPECT_EQ(screen.bits, (std::vector<int>{1, 2, 8, 4}));
        EXPECT_EQ(screen.GetEnabledOrientations(), 1 | 8);
        EXPECT_EQ(gNotices, 4);
        screen.SetIsOrientationEnabled(kAutorotateToPortrait, false);
        EXPECT_EQ(screen.GetEnabledOrientations(), 8);
        EXPECT_EQ(gNotices, 5);
    }
    ScreenManager::OrientationChangeNotice() = nullptr;

    // Pairs of setting and requested orientation. Settings 2 and 3 give 4 and 3, not the plus-one
    // of 0 and 1, and the values 7 and -1 give 0.
    const int mapping[][2] = {{0, 1}, {1, 2}, {2, 4}, {3, 3}, {7, 0}, {-1, 0}};
    for (const auto& m : mapping)
    {
        // A new screen for each pair, so that no answer is left over from the pair before.
        ScreenManager screen;
        screen.RequestConcreteOrientationFromPlayerSettings(m[0]);
        EXPECT_EQ((int)screen.GetRequestedOrientation(), m[1]) << m[0];
    }
}

TEST(ScreenManagerBase, BlitTextureIsMadeOnceAndGoesWithTheScreen)
{
    // Declared outside the block so that the lookup can be repeated once the screen is gone.
    int id = 0;
    {
        ScreenManager screen;
        LowerResBlitTexture* blit = screen.GetBlitTexture();
        ASSERT_NE(blit, nullptr);
        EXPECT_EQ(screen.GetBlitTexture(), blit);
        id = blit->GetInstanceID();
        EXPECT_NE(id, 0);
        EXPECT_EQ(Object::IDToPointer(id), blit);
        EXPECT_EQ(blit->GetHideFlags(), 61);
        EXPECT_EQ(blit->GetClassID(), ClassID(Texture));
        EXPECT_EQ(blit->GetDimension(), kTexDim2D);
        EXPECT_EQ(blit->CountMipmaps(), 1);
        EXPECT_FALSE(blit->HasMipMap());
        EXPECT_FALSE(blit->ExtractImage(nullptr));
        EXPECT_EQ(blit->GetStorageMemorySize(), 0);
        EXPECT_EQ(blit->GetDataWidth(), 0);

        // What the shell does before a copy.
        blit->SetSize(320, 240);
        blit->SetTexelSize(1.0f / 320, 1.0f / 240);
        EXPECT_EQ(blit->GetDataWidth(), 320);
        EXPECT_EQ(blit->GetGLHeight(), 240);
        EXPECT_FLOAT_EQ(blit->GetTexelSizeX(), 1.0f / 320);
        EXPECT_FLOAT_EQ(blit->GetTexelSizeY(), 1.0f / 240);
    }
    EXPECT_EQ(Object::IDToPointer(id), nullptr);

    // A clean-up that destroyed every object first leaves the screen nothing to destroy.
    ScreenManager screen;
    // No expectation follows: the test is that the screen's destructor, run at the closing brace,
    // copes with a texture that is already destroyed.
    DestroySingleObject(screen.GetBlitTexture());
}

TEST(ScreenManagerBase, GlobalLifetime)
{
    // Holds only if nothing run earlier left a global manager behind.
    EXPECT_EQ(GetScreenManagerPtr(), nullptr);
    InitScreenManager();
    ScreenManager* made = GetScreenManagerPtr();
    ASSERT_NE(made, nullptr);
    InitScreenManager();
    EXPECT_EQ(GetScreenManagerPtr(), made) << "made once";
    ReleaseScreenManager();
    EXPECT_EQ(GetScreenManagerPtr(), nullptr);
}
}
