/*
 * Checks the screen, device, graphics context and keyboard code against a fake shell, whose
 * answers the tests set and whose received calls it records. The screen tests share a fixture that
 * resets the global g_ViewInfo and builds the managers; they feed in view reports and requests,
 * then read the outcome from both the global and the screen manager. Queries that keep their first
 * answer for the life of the process run in a child process per case, which reports through its
 * exit code. Tests without the fixture reset the fake shell themselves where they depend on it,
 * and build the render manager if they need it.
 */
#include <gtest/gtest.h>

#include <cstdio>
#include <cstdlib>
#include <fstream>
#include <string>
#include <unistd.h>

#include "Classes/Korva/KorvaShellInterface.h"
#include "LogCapture.h"
#include "Platform/Foundation/NSBundle.h"
#include "Platform/SystemConfiguration/SCNetworkReachability.h"
#include "PlatformDependent/iPhonePlayer/AppleHelpers.h"
#include "PlatformDependent/iPhonePlayer/ContextGLES.h"
#include "Runtime/Input/OnScreenKeyboard.h"
#include "PlatformDependent/iPhonePlayer/ScreenManagerIPhone.h"
#include "PlatformDependent/iPhonePlayer/iPhoneMisc.h"
#include "Runtime/Camera/CameraUtil.h"
#include "Runtime/Camera/RenderManager.h"
#include "Runtime/Misc/SystemInfo.h"
#include "Runtime/Utilities/TextUtilities.h"
#include "fakes/ShellDeviceDouble.h"

namespace
{
// The fifth and sixth fields start at -1, the others at 0. It is copied over the global whenever a
// test must not see values left by an earlier one.
const ViewInfo kInitialViewInfo = { 0, 0, 0, 0, -1, -1, 0, 0 };

class ScreenManagerTest : public testing::Test
{
protected:
    // The fake shell and the view info are reset before the managers are created, so that these
    // start from known state.
    void SetUp() override
    {
        shelldouble::Reset();
        g_ViewInfo = kInitialViewInfo;
        InstallScreenManagerIPhone();
        InitScreenManager();
        RenderManager::InitializeClass();
    }
    // Releases the managers in the reverse order of their creation. The view info and the idle
    // timer outlive the fixture, so they are put back by hand; the timeout test, for one, changes
    // the timer.
    void TearDown() override
    {
        RenderManager::CleanupClass();
        ReleaseScreenManager();
        g_ViewInfo = kInitialViewInfo;
        SetIdleTimerEnabled(true);
    }
};
}

TEST_F(ScreenManagerTest, ViewInfoStartsWithItsEightFieldsInOrder)
{
    // Reads the struct by position instead of by name, so that swapped fields or padding between
    // them show up as a wrong number.
    const int32_t* fields = reinterpret_cast<const int32_t*>(&g_ViewInfo);
    g_ViewInfo = { 1, 2, 3, 4, 5, 6, 7, 8 };
    for (int i = 0; i < 8; ++i)
        EXPECT_EQ(fields[i], i + 1);
    // The loop would not notice a ninth field at the end; the size does.
    EXPECT_EQ(sizeof(ViewInfo), 8 * sizeof(int32_t));
}

TEST_F(ScreenManagerTest, ViewReportsCorrectOrientationAndSize)
{
    struct Case
    {
        const char* what;
        int width, height, orientation;
        int expectedOrientation;
        int expectedScreenWidth, expectedScreenHeight;
    };
    // When the reported orientation contradicts the shape of the view, the shape wins: 1024 x 768
    // reported as portrait becomes landscape left, and 768 x 1024 reported as landscape right
    // becomes portrait. The order of the rows matters, since they share one screen manager: the
    // last row expects the 640 x 960 left by the row before it.
    const Case cases[] = {
        {"portrait report of a wide view", 1024, 768, kPortrait, kLandscapeLeft, 1024, 768},
        {"upside-down report of a wide view", 1024, 768, kPortraitUpsideDown, kLandscapeRight, 1024, 768},
        {"landscape-right report of a tall view", 768, 1024, kLandscapeRight, kPortrait, 768, 1024},
        {"landscape-left report of a tall view", 768, 1024, kLandscapeLeft, kPortraitUpsideDown, 768, 1024},
        {"consistent portrait", 640, 960, kPortrait, kPortrait, 640, 960},
        {"unknown orientation records the view only", 300, 200, 0, 0, 640, 960},
    };
    for (const Case& c : cases)
    {
        ViewInfo_OnViewResized(c.width, c.height, (ScreenOrientation)c.orientation);
        EXPECT_EQ(g_ViewInfo.viewWidth, c.width) << c.what;
        EXPECT_EQ(g_ViewInfo.viewHeight, c.height) << c.what;
        // The global and the manager both give the orientation, so they must agree after each
        // report.
        EXPECT_EQ(g_ViewInfo.orientation, c.expectedOrientation) << c.what;
        EXPECT_EQ(GetScreenManager().GetScreenOrientation(), c.expectedOrientation) << c.what;
        EXPECT_EQ(GetScreenManager().GetWidth(), c.expectedScreenWidth) << c.what;
        EXPECT_EQ(GetScreenManager().GetHeight(), c.expectedScreenHeight) << c.what;
    }
    // Still the size of the fifth row, as the 300 x 200 report with orientation 0 did not change
    // the screen.
    const ScreenManager::Resolution current = GetScreenManager().GetCurrentResolution();
    EXPECT_EQ(current.width, 640);
    EXPECT_EQ(current.refreshRate, 60);
}

TEST_F(ScreenManagerTest, ResolutionRequestsFollowTheOrientation)
{
    struct Case
    {
        const char* what;
        int current;   // reported by the view
        int requested; // requested orientation
        int width, height;
        int expectedWidth, expectedHeight;
    };
    // The requested size is turned to fit the orientation: 640 x 960 becomes 960 x 640 in
    // landscape, and 960 x 640 becomes 640 x 960 in portrait. Auto-rotation goes by the view's
    // current orientation. Sizes of 0 or -1 are no request and pass through unturned.
    const Case cases[] = {
        {"landscape left request", kLandscapeLeft, kLandscapeLeft, 640, 960, 960, 640},
        {"auto-rotation while landscape left", kLandscapeLeft, kAutoRotation, 640, 960, 960, 640},
        {"portrait request", kPortrait, kPortrait, 640, 960, 640, 960},
        {"portrait request of a wide size", kPortrait, kPortrait, 960, 640, 640, 960},
        {"no request (0 x 0)", kLandscapeLeft, kLandscapeLeft, 0, 0, 0, 0},
        {"no request (-1 x -1)", kLandscapeLeft, kLandscapeLeft, -1, -1, -1, -1},
    };
    for (const Case& c : cases)
    {
        // Clears the previous row's request, which would otherwise decide the size in this one.
        g_ViewInfo = kInitialViewInfo;
        // 1792 is 768 + 1024, so subtracting the width gives the other side: 768 x 1024 for
        // portrait, 1024 x 768 for landscape.
        const int viewWidth = c.current == kPortrait ? 768 : 1024;
        ViewInfo_OnViewResized(viewWidth, 1792 - viewWidth, (ScreenOrientation)c.current);
        // The orientation is requested before the size, because the size is turned to match it.
        GetScreenManager().RequestOrientation((ScreenOrientation)c.requested);
        GetScreenManager().RequestResolution(c.width, c.height, 1, 60);
        EXPECT_EQ(g_ViewInfo.requestedWidth, c.expectedWidth) << c.what;
        EXPECT_EQ(g_ViewInfo.requestedHeight, c.expectedHeight) << c.what;
        // The manager returns the width as it was asked for, while the view info holds the turned
        // one: 640 against 960 in the first row.
        EXPECT_EQ(GetScreenManager().GetRequestedWidth(), c.width) << c.what << ": the base keeps the request";

        // The next view report renders at the request when there is one, else at the view's size.
        ViewInfo_OnViewResized(viewWidth, 1792 - viewWidth, (ScreenOrientation)c.current);
        // Both sides must be positive to count as a request. The first row then renders at 960 x
        // 640, while the 0 x 0 row falls back to the view's 1024 x 768.
        const bool request = c.width > 0 && c.height > 0;
        EXPECT_EQ(GetScreenManager().GetWidth(), request ? c.expectedWidth : viewWidth) << c.what;
        EXPECT_EQ(GetScreenManager().GetHeight(), request ? c.expectedHeight : 1792 - viewWidth) << c.what;
    }
}

TEST_F(ScreenManagerTest, RequestedOrientationFollowsReportsUnlessAutoRotating)
{
    GetScreenManager().RequestOrientation(kPortrait);
    EXPECT_EQ(GetScreenManager().GetRequestedOrientation(), kPortrait);
    EXPECT_FALSE(ViewInfo_ShouldAutorotate());
    // With a fixed orientation the view's report replaces the request, so portrait gives way to
    // landscape right.
    ViewInfo_OnViewResized(1024, 768, kLandscapeRight);
    EXPECT_EQ(g_ViewInfo.requestedOrientation, kLandscapeRight);
    EXPECT_EQ(ViewInfo_RequestedScreenOrientation(), kLandscapeRight);

    GetScreenManager().RequestOrientation(kAutoRotation);
    EXPECT_TRUE(ViewInfo_ShouldAutorotate());
    // While auto-rotating, the report changes the current orientation but leaves the request at
    // kAutoRotation; otherwise one rotation would end auto-rotation.
    ViewInfo_OnViewResized(1024, 768, kLandscapeLeft);
    EXPECT_EQ(g_ViewInfo.requestedOrientation, kAutoRotation);
    EXPECT_EQ(g_ViewInfo.orientation, kLandscapeLeft);
    EXPECT_EQ(ViewInfo_RequestedScreenOrientation(), kLandscapeLeft) << "the current one while auto-rotating";
}

TEST_F(ScreenManagerTest, DirectOrientationChangeIsRefused)
{
    // Starts from a known orientation that differs from the one set below, so a change would be
    // visible.
    ViewInfo_OnViewResized(768, 1024, kPortrait);
    LogCapture log;
    GetScreenManager().SetScreenOrientation(kLandscapeLeft);
    EXPECT_EQ(GetScreenManager().GetScreenOrientation(), kPortrait);
    // The message may be in any captured line, so the matches are gathered over the whole log.
    bool printed = false;
    for (const LogCapture::Line& line : log.Lines())
        printed |= line.text.find("DO NOT CALL ScreenManagerIPhone::SetScreenOrientation") != std::string::npos;
    EXPECT_TRUE(printed);
}

TEST_F(ScreenManagerTest, ScreenTimeoutIsTheIdleTimer)
{
    // -1 means that the screen never times out, which turns the idle timer off.
    GetScreenManager().SetScreenTimeout(-1);
    EXPECT_EQ(GetScreenManager().GetScreenTimeout(), -1);
    EXPECT_FALSE(IsIdleTimerEnabled());
    // The length asked for is not kept: 300 turns the timer back on, but reads back as 15.
    GetScreenManager().SetScreenTimeout(300);
    EXPECT_EQ(GetScreenManager().GetScreenTimeout(), 15);
    EXPECT_TRUE(IsIdleTimerEnabled());
}

TEST_F(ScreenManagerTest, OrientationMaskBitsAndTheShellNotice)
{
    ScreenManager& screen = GetScreenManager();
    // The first flag stands for portrait and the third for landscape right. The shell is notified
    // four times although only two of the flags are on.
    screen.EnableOrientationsFromPlayerSettings(true, false, true, false);
    EXPECT_EQ(screen.GetEnabledOrientations(), kAutorotateToPortrait | kAutorotateToLandscapeRight);
    EXPECT_EQ(shelldouble::CountOf("KorvaNotifyAutoOrientationChange()"), 4u);
    screen.SetIsOrientationEnabled(kAutorotateToLandscapeLeft, true);
    // Plain numbers pin the bit values: portrait is 1 and the two landscape bits are 4 and 8. Each
    // call changes its own bit and leaves the others.
    EXPECT_EQ(screen.GetEnabledOrientations(), 1 | 8 | 4);
    screen.SetIsOrientationEnabled(kAutorotateToPortrait, false);
    EXPECT_EQ(screen.GetEnabledOrientations(), 8 | 4);

    // Setting 2 selects landscape right. Setting 4 follows it so that an ignored value can be told
    // from one that resets the request.
    screen.RequestConcreteOrientationFromPlayerSettings(2);
    EXPECT_EQ(screen.GetRequestedOrientation(), kLandscapeRight);
    screen.RequestConcreteOrientationFromPlayerSettings(4);
    EXPECT_EQ(screen.GetRequestedOrientation(), kLandscapeRight) << "other settings do nothing";
    EXPECT_FLOAT_EQ(screen.GetDPI(), 96.0F);
}

TEST_F(ScreenManagerTest, BackbufferResizeSetsScreenAndWindowRect)
{
    // One report must update both the screen size and the render manager's window rectangle, and
    // whole pixel values must pass unchanged through the integer conversion.
    ViewInfo_OnBackbufferResized(750, 1334);
    EXPECT_EQ(GetScreenManager().GetHeight(), 1334);
    EXPECT_EQ(GetRenderManager().GetWindowRect(), Rectf(0, 0, 750, 1334));
    EXPECT_EQ(RectfToRectInt(GetRenderManager().GetWindowRect()), RectInt(0, 0, 750, 1334));
}

// Values computed once per process are checked in a child process per case.
TEST(DeviceQueriesDeathTest, SystemLanguageIsLookedUpOnce)
{
    struct Case
    {
        // A null turns hasLanguage off, which is a different case from a shell that answers with
        // an empty string.
        const char* language; // null: the shell has none
        int expected;
    };
    // The region after the underscore does not matter, as pt_BR and iw_IL show. An unknown code, a
    // single letter, an empty string and no language at all give 42.
    const Case cases[] = {{"pt_BR", 28}, {"xx", 42}, {nullptr, 42}, {"en", 10}, {"iw_IL", 17},
                          {"nb", 26},    {"hr", 31}, {"P", 42},     {"", 42}};
    for (const Case& c : cases)
    {
        // The child asks once, changes the shell's language to "de" and asks again through the
        // other namespace. It exits with the answer if both agree and with 99, which no row
        // expects, if the second call looked the language up anew.
        EXPECT_EXIT(
            {
                shelldouble::Reset();
                shelldouble::Config().hasLanguage = c.language != nullptr;
                shelldouble::Config().language = c.language != nullptr ? c.language : "";
                const int first = systeminfo::GetSystemLanguage();
                shelldouble::Config().language = "de";
                std::_Exit(first == iphone::GetSystemLanguage() ? first : 99);
            },
            testing::ExitedWithCode(c.expected), "")
            << (c.language != nullptr ? c.language : "(null)");
    }
    EXPECT_EQ(iphone::gLanguageMapCount, 44);
}

TEST(DeviceQueriesDeathTest, VibrationOnlyOnPhones)
{
    // The name must begin with the full word: "iPhon" is cut one letter short and gives 0.
    const struct
    {
        const char* model;
        int expected;
    } cases[] = {{"iPhone7,2", 1}, {"iPad4,1", 0}, {"iPod5,1", 0}, {"iPhon", 0}};
    for (const auto& c : cases)
    {
        // The model becomes "iPad" between the two calls. For the iPhone row a second lookup would
        // give 0 instead of 1 and end in exit code 99; in the other rows both models give 0.
        EXPECT_EXIT(
            {
                shelldouble::Reset();
                shelldouble::Config().model = c.model;
                const bool first = systeminfo::SupportsVibration();
                shelldouble::Config().model = "iPad";
                std::_Exit(first == iphone::SupportsVibration() ? (int)first : 99);
            },
            testing::ExitedWithCode(c.expected), "")
            << c.model;
    }
}

TEST(DeviceQueriesTest, ShellAnswersAndLinuxFacts)
{
    shelldouble::Reset();
    shelldouble::Config().cpuCount = 6;
    shelldouble::Config().systemName = "iPhone OS";
    shelldouble::Config().systemVersion = "8.1";
    shelldouble::Config().cachesDir = "/tmp/caches";
    // Both names must report the count set in the shell.
    EXPECT_EQ(systeminfo::GetProcessorCount(), 6);
    EXPECT_EQ(systeminfo::GetNumberOfCores(), 6);
    EXPECT_STREQ(systeminfo::GetOperatingSystem().c_str(), "iPhone OS 8.1");
    // Unlike the answers around it, the model is not one the test sets in the shell; the expected
    // value requires an x86-64 host.
    EXPECT_STREQ(systeminfo::GetDeviceModel().c_str(), "x86_64");
    EXPECT_STREQ(systeminfo::GetTemporaryCachePath().c_str(), "/tmp/caches");
    EXPECT_FALSE(systeminfo::GetProcessorType().empty());
    EXPECT_STRNE(systeminfo::GetProcessorType().c_str(), "UNKNOWN") << "uname answers here";

    const long pages = sysconf(_SC_PHYS_PAGES), pageSize = sysconf(_SC_PAGESIZE);
    // The shift by 20 divides by 2^20 to get megabytes: 4194304 pages of 4096 bytes give 16384.
    // The product is formed in 64 bits and narrowed to int only after the shift.
    EXPECT_EQ(systeminfo::GetPhysicalMemoryMB(), (int)(((unsigned long long)pages * pageSize) >> 20));
    EXPECT_GT(systeminfo::GetPhysicalMemoryMB(), 0);
}

TEST(DeviceQueriesTest, BackupFlagOnlyWhenTheMaskTouchesIt)
{
    struct Case
    {
        uint32_t mask, flags;
        int shellResult;
        bool expected;
        const char* expectedCall; // null: the shell is not asked
    };
    // The shell is asked only if the mask contains bit 1 or bit 8, and is sent 1 if a bit chosen
    // by the mask is set in the flags. Mask 9 with flags 8 sends 1; mask 1 with flags 2 sends 0,
    // because the set bit lies outside the mask. In the last row the shell answers 0 and the call
    // fails.
    const Case cases[] = {
        {2, 1, 1, true, nullptr},
        {0, 0, 0, true, nullptr},
        {1, 1, 1, true, "KorvaUpdateNoBackupFlag(/data/file,1)"},
        {8, 0, 1, true, "KorvaUpdateNoBackupFlag(/data/file,0)"},
        {9, 8, 1, true, "KorvaUpdateNoBackupFlag(/data/file,1)"},
        {1, 2, 1, true, "KorvaUpdateNoBackupFlag(/data/file,0)"},
        {1, 1, 0, false, "KorvaUpdateNoBackupFlag(/data/file,1)"},
    };
    for (const Case& c : cases)
    {
        shelldouble::Reset();
        shelldouble::Config().noBackupResult = c.shellResult;
        EXPECT_EQ(iphone::SetFileFlags("/data/file", c.mask, c.flags), c.expected) << c.mask << " " << c.flags;
        // Without a relevant bit the shell must receive no call at all, so the whole record has to
        // be empty.
        if (c.expectedCall == nullptr)
            EXPECT_TRUE(shelldouble::Calls().empty()) << c.mask;
        else
            EXPECT_EQ(shelldouble::Calls(), std::vector<std::string>{c.expectedCall}) << c.mask;
    }
}

TEST(DeviceQueriesTest, ReachabilityFromTheFlags)
{
    struct Case
    {
        bool readable;
        uint32_t flags;
        NetworkReachability expected;
    };
    // Without 0x2 nothing is reachable, not even with 0x40000. Adding 0x4 to 0x2 makes the network
    // unreachable unless 0x40000 is set too. Flags that cannot be read count as not reachable,
    // whatever their value.
    const Case cases[] = {
        {true, 0x2 | 0x40000, ReachableViaCarrierDataNetwork},
        {true, 0x2 | 0x4, NotReachable},
        {true, 0x2 | 0x4 | 0x40000, ReachableViaCarrierDataNetwork},
        {true, 0x2, ReachableViaLocalAreaNetwork},
        {true, 0x0, NotReachable},
        {true, 0x40000, NotReachable},
        {false, 0x2, NotReachable},
    };
    for (const Case& c : cases)
    {
        SCNetworkReachabilityOverride(c.readable, c.flags);
        EXPECT_EQ(GetInternetReachability(), c.expected) << std::hex << c.flags << " readable " << c.readable;
    }
    // From here the real state of the machine answers. It may be online or offline, so only the
    // carrier result can be ruled out.
    SCNetworkReachabilityClearOverride();
    const NetworkReachability machine = GetInternetReachability();
    EXPECT_NE(machine, ReachableViaCarrierDataNetwork) << "no cellular path here";
}

TEST(DeviceQueriesTest, HelpersConvertAndDigest)
{
    // An MD5 digest has 16 bytes, which become 32 hexadecimal digits. The two expected texts are
    // the well-known digests of "abc" and of empty input.
    uint8_t digest[16];
    ASSERT_TRUE(ComputeMD5Hash("abc", 3, digest));
    EXPECT_STREQ(BytesToHexString(digest, 16).c_str(), "900150983cd24fb0d6963f7d28e17f72");
    ASSERT_TRUE(ComputeMD5Hash("", 0, digest));
    EXPECT_STREQ(BytesToHexString(digest, 16).c_str(), "d41d8cd98f00b204e9800998ecf8427e");

    EXPECT_STREQ(CreateCppStringFromNSString(nullptr).c_str(), "");
    NSString text("gr\xC3\xBC\xC3\x9F");
    EXPECT_STREQ(MakeString(&text).c_str(), "gr\xC3\xBC\xC3\x9F");
    // A null C string still gives an object, holding an empty string, so the result can be used
    // without a null check.
    ASSERT_NE(MakeNSString((const char*)nullptr), nullptr);
    EXPECT_EQ(MakeNSString((const char*)nullptr)->string(), "");
    // 0xC3 opens a two-byte sequence, but 0x28 is not a continuation byte. One bad sequence
    // empties the whole result; the valid part is not kept.
    EXPECT_EQ(MakeNSString("\xC3\x28")->string(), "") << "malformed UTF-8 gives the empty string";
    EXPECT_EQ(MakeNSString("\xED\xA0\x80")->string(), "") << "a surrogate";
    // A four-byte sequence is valid UTF-8 and must pass unchanged, together with the plain text
    // after it.
    EXPECT_EQ(MakeNSString("\xF0\x9F\x8E\xB2 ok")->string(), "\xF0\x9F\x8E\xB2 ok");

    std::map<KorvaStr, KorvaStr> headers = {{"Accept", "*/*"}, {"X-Korva-Version", "1.0.3"}};
    std::shared_ptr<NSDictionary> dictionary = CreateDictFromMap(headers);
    ASSERT_EQ(dictionary->count(), 2u);
    // The lookup names the class, so a null here would mean a missing key or a value that is no
    // NSString.
    ASSERT_NE(dictionary->objectOfClassForKey<NSString>("X-Korva-Version"), nullptr);
    EXPECT_EQ(dictionary->objectOfClassForKey<NSString>("X-Korva-Version")->string(), "1.0.3");
}

TEST(DeviceQueriesTest, PlatformEventsAreDeliveredOnceAndCleared)
{
    iphone::ShouldFireDisplaysUpdated();
    // The second request before delivery leaves the value at 1: it is a pending flag, not a count.
    iphone::ShouldFireDisplaysUpdated();
    iphone::ShouldFireAdBannerWasClicked();
    iphone::ShouldFireAdBannerWasLoaded();
    iphone::ShouldFireAdInterstitialWasLoaded();
    EXPECT_EQ(_DisplaysUpdated, 1);
    EXPECT_EQ(_AdBannerClicked, 1);
    EXPECT_EQ(_AdBannerLoaded, 1);
    EXPECT_EQ(_AdInterstitialLoaded, 1);
    iphone::DeliverPlatformEvents();
    EXPECT_EQ(_DisplaysUpdated + _AdBannerClicked + _AdBannerLoaded + _AdInterstitialLoaded, 0);
    // Delivering with nothing pending must leave the flag clear.
    iphone::DeliverPlatformEvents();
    EXPECT_EQ(_DisplaysUpdated, 0);
}

TEST(DeviceQueriesDeathTest, LaunchScreenNameIsReadOnce)
{
    // mkdtemp writes the final name over the X characters, so this has to be a writable array and
    // not a pointer to a literal.
    char folder[] = "/tmp/korva_bundle_XXXXXX";
    ASSERT_NE(mkdtemp(folder), nullptr);
    const std::string info = std::string(folder) + "/Info.json";
    std::ofstream(info) << "{\"UILaunchStoryboardName\": \"LaunchScreen-iPhone\", \"CFBundleVersion\": 3}";

    // The child removes the file between the two calls, so the second answer can come only from
    // the kept copy; comparing the pointers shows that it is the same one. The parent never asks
    // itself, so the next child starts with nothing kept.
    EXPECT_EXIT(
        {
            NSBundle::setMainBundlePath(folder);
            const char* first = iphone::GetLaunchScreenXib();
            std::remove(info.c_str());
            NSBundle::setMainBundlePath(folder); // no longer has the key: the kept copy is given
            const char* second = iphone::GetLaunchScreenXib();
            const bool ok = first != nullptr && std::string(first) == "LaunchScreen-iPhone" && second == first;
            std::_Exit(ok ? 0 : 1);
        },
        testing::ExitedWithCode(0), "");

    // The first child deleted the file on disk, which the parent shares, so it is written again,
    // this time without the key. A missing key must give null.
    std::ofstream(info) << "{\"CFBundleVersion\": 3}";
    EXPECT_EXIT(
        {
            NSBundle::setMainBundlePath(folder);
            std::_Exit(iphone::GetLaunchScreenXib() == nullptr ? 0 : 1);
        },
        testing::ExitedWithCode(0), "");
    // rmdir removes only empty folders, so the file has to go first.
    std::remove(info.c_str());
    rmdir(folder);
}

TEST(ContextGLESTest, CreateKeepsTheDataContextAndSetsTheWindow)
{
    struct Case
    {
        const char* what;
        bool dataContext, mainScreenContext;
        bool expectedResult;
        const char* expectedCurrent;
    };
    // Without a main-screen context the shell's own is made current. Without a data context Create
    // returns false, yet the context and the window rectangle are still set.
    const Case cases[] = {
        {"both contexts", true, true, true, "main"},
        {"no main-screen context", true, false, true, "shell"},
        {"no data context", false, true, false, "main"},
    };
    // The window rectangle lives in the render manager.
    RenderManager::InitializeClass();
    for (const Case& c : cases)
    {
        shelldouble::Reset();
        if (!c.dataContext)
            shelldouble::Config().dataContext = nullptr;
        if (!c.mainScreenContext)
            shelldouble::Config().mainScreenContext = nullptr;
        // Emptied in each round, so that the 640 x 960 checked below must come from this call of
        // Create.
        GetRenderManager().SetWindowRect(Rectf());
        EXPECT_EQ(ContextGLES::Create(3), c.expectedResult) << c.what;
        EXPECT_EQ(ContextGLES::GetDataContext(), shelldouble::Config().dataContext) << c.what;
        const std::vector<std::string> expected = {"KorvaInitMainScreenRenderingCallback()",
                                                   std::string("KorvaMakeCurrentContextEAGL(") + c.expectedCurrent +
                                                       ")"};
        // Compares the whole record, so the order counts: the rendering callback is initialised
        // before a context is made current, and nothing else is called.
        EXPECT_EQ(shelldouble::Calls(), expected) << c.what;
        EXPECT_EQ(GetRenderManager().GetWindowRect(), Rectf(0, 0, 640, 960)) << c.what;
    }

    // Starts as true, so that the false checked below must have been written by the call.
    bool recreate = true;
    EXPECT_TRUE(ContextGLES::HandleInvalidState(&recreate));
    EXPECT_FALSE(recreate);
    EXPECT_TRUE(ContextGLES::IsValid());
    ContextGLES::Release();
    EXPECT_EQ(shelldouble::CurrentContext(), nullptr);
    EXPECT_TRUE(ContextGLES::Acquire());
    // Works with the state of the last row, where the main-screen context was present. Acquire has
    // to bring it back after Release left no context current.
    EXPECT_EQ(shelldouble::CurrentContext(), shelldouble::Config().mainScreenContext) << "the kept context";

    ContextGLES::Present();
    EXPECT_EQ(shelldouble::CountOf("KorvaPresentContextCallback()"), 1u);
    EXPECT_NE(shelldouble::LastPresentStatistics(), nullptr);
    RenderManager::CleanupClass();
}

TEST(KeyboardOnScreenTest, ShowsOnCreationAndPassesCallsThrough)
{
    shelldouble::Reset();
    {
        // The constructor itself shows the keyboard, with the flags passed to the shell as 0 or 1.
        // The inner scope ends the object's life before the hide calls are counted.
        KeyboardOnScreen keyboard("name", 4, true, false, true, false, "Your name");
        EXPECT_EQ(shelldouble::Calls(), std::vector<std::string>{"KorvaKeyboard_Show(name,4,1,0,1,0,Your name)"});

        keyboard.setActive(true);
        EXPECT_EQ(shelldouble::Calls().back(), "KorvaKeyboard_Show((null),4,1,0,1,0,Your name)")
            << "shown again without text: the shell keeps its own";
        keyboard.setActive(false);
        EXPECT_EQ(shelldouble::Calls().back(), "KorvaKeyboard_Hide()");
        keyboard.setInputHidden(true);
        EXPECT_EQ(shelldouble::Calls().back(), "KorvaKeyboard_SetInputHidden(1)");
        keyboard.setText("Ann");
        EXPECT_EQ(shelldouble::Calls().back(), "KorvaKeyboard_SetText(Ann)");

        shelldouble::Config().keyboardActive = 1;
        shelldouble::Config().keyboardDone = 0;
        // 7 is neither 0 nor 1: a nonzero answer from the shell has to count as true.
        shelldouble::Config().keyboardCanceled = 7;
        shelldouble::Config().keyboardText = "Ann\xC3\xA9";
        EXPECT_TRUE(keyboard.isActive());
        EXPECT_FALSE(keyboard.isDone());
        EXPECT_TRUE(keyboard.wasCanceled());
        EXPECT_STREQ(keyboard.getText().c_str(), "Ann\xC3\xA9");
    }
    // The one call counted is from setActive(false) above, so the destructor added none.
    EXPECT_EQ(shelldouble::CountOf("KorvaKeyboard_Hide()"), 1u) << "destruction does not hide";
    // Hide is static and works after the object is gone, so a keyboard left showing can still be
    // dismissed.
    KeyboardOnScreen::Hide();
    EXPECT_EQ(shelldouble::CountOf("KorvaKeyboard_Hide()"), 2u);
}
