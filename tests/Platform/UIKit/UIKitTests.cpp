/*
 * Checks that command lines and touch scripts are parsed into settings and events, and that a
 * headless application delivers those events to its views. The parsers return false and fill an
 * error text when they refuse input. The full run goes through Start, Launch, Run and Shutdown in
 * that order, and the script's quit line ends it. The views and the delegate append to one log
 * owned by the test, so a single list shows the order of touches and life cycle events together.
 * The host is shared by the whole process, so each test that starts it must also shut it down.
 */
#include <gtest/gtest.h>

#include <cstdio>
#include <string>
#include <unistd.h>
#include <vector>

#include "Platform/Foundation/MachTime.h"
#include "Platform/Foundation/NSRunLoop.h"
#include "Platform/QuartzCore/CADisplayLink.h"
#include "Platform/UIKit/UIApplication.h"
#include "Platform/UIKit/UIApplicationHost.h"
#include "Platform/UIKit/UIScreen.h"
#include "Platform/UIKit/UITouch.h"
#include "Platform/UIKit/UIView.h"

namespace
{
// The result points into the characters of the words passed in, so that list must outlive it and
// stay unchanged. There is no closing null pointer; callers pass the count along with it.
std::vector<char*> Arguments(std::vector<std::string>& words)
{
    std::vector<char*> argv;
    for (std::string& word : words)
        argv.push_back(&word[0]);
    return argv;
}
}

TEST(LaunchSettings, ReadsTheHostsOptionsAndLeavesTheRest)
{
    // The first word stands for the program name. Values are accepted both after an equals sign,
    // as in --frames=3, and as the next word, as in --size 100x200. The words -batchmode and
    // --unknown are not the host's, and they must not make parsing fail.
    std::vector<std::string> words = { "KorvaGame", "-batchmode", "--frames=3", "--headless", "--size", "100x200",
                                       "--scale", "1.5", "--touch-script", "taps.txt", "--unknown" };
    std::vector<char*> argv = Arguments(words);
    UILaunchSettings settings;
    std::string error;
    ASSERT_TRUE(UIParseLaunchSettings(static_cast<int>(argv.size()), argv.data(), settings, error)) << error;
    EXPECT_TRUE(settings.headless);
    EXPECT_EQ(settings.frames, 3);
    EXPECT_EQ(settings.size.width, 100);
    EXPECT_EQ(settings.size.height, 200);
    EXPECT_EQ(settings.scale, 1.5);
    EXPECT_EQ(settings.touchScript, "taps.txt");
    // The words the host does not know must not end up as the bundle.
    EXPECT_TRUE(settings.bundle.empty());
}

TEST(LaunchSettings, BadValuesAreRefusedWithTheReason)
{
    // The refusals cover negative numbers, characters left over after a number, a zero or
    // oversized side, a scale that is not a number or is zero, and an option with no value. One
    // case combines two options: 9000 at scale 2 comes to 18000 on each side.
    const std::vector<std::vector<std::string>> cases = {
        { "--frames", "-2" }, { "--frames", "3x" }, { "--size", "0x10" }, { "--size", "20000x10" },
        { "--scale", "nan" }, { "--scale", "0" },   { "--size", "9000x9000", "--scale", "2" }, { "--frames" },
    };
    // Each case is copied, because the program name is inserted in front. That moves the option to
    // words[1], which names the case when a check fails.
    for (std::vector<std::string> words : cases)
    {
        words.insert(words.begin(), "KorvaGame");
        std::vector<char*> argv = Arguments(words);
        UILaunchSettings settings;
        std::string error;
        EXPECT_FALSE(UIParseLaunchSettings(static_cast<int>(argv.size()), argv.data(), settings, error)) << words[1];
        EXPECT_FALSE(error.empty());
    }
}

TEST(TouchScript, ReadsEventsInOrder)
{
    std::vector<UIScriptEvent> events;
    std::string error;
    ASSERT_TRUE(UIParseTouchScript("# a tap\n\n0 began 1 10.5 20\n0 moved 1 11 21  # same time is fine\n"
                                   "0.25 ended 1 12 22\n1 resign\n2 active\n3 quit\n",
                                   "taps", events, error))
        << error;
    // The comment line and the blank line produce no events, and two events at the same time are
    // both kept.
    ASSERT_EQ(events.size(), 6u);
    EXPECT_EQ(events[0].kind, UIScriptEvent::kBegan);
    EXPECT_EQ(events[0].line, 3);
    EXPECT_EQ(events[0].finger, 1);
    EXPECT_EQ(events[0].point.x, 10.5);
    EXPECT_EQ(events[2].time, 0.25);
    EXPECT_EQ(events[3].kind, UIScriptEvent::kResign);
    EXPECT_EQ(events[4].kind, UIScriptEvent::kActive);
    EXPECT_EQ(events[5].kind, UIScriptEvent::kQuit);

    // Keyboard lines: the words typed, joined by single spaces; keys by name, in any case.
    ASSERT_TRUE(UIParseTouchScript("0 text hello   big world\n0.5 key Return\n1 key escape # done\n", "keys", events,
                                   error))
        << error;
    // The same list is passed again and holds 3 events, not 9: a successful parse replaces what
    // was there.
    ASSERT_EQ(events.size(), 3u);
    EXPECT_EQ(events[0].kind, UIScriptEvent::kText);
    EXPECT_EQ(events[0].text, "hello big world");
    EXPECT_EQ(events[1].kind, UIScriptEvent::kKey);
    // Key names are stored in lower case, so "Return" in the script is compared as "return".
    EXPECT_EQ(events[1].text, "return");
    EXPECT_EQ(events[2].text, "escape");
}

TEST(TouchScript, ErrorsNameTheLine)
{
    struct Case
    {
        const char* text;
        const char* error;
    };
    // Each message starts with the script's name and the line at fault, here "s:1:" or "s:2:". The
    // parser also tracks which fingers are down from line to line: a second began for finger 0, or
    // a move after it has ended, is an error on the later line.
    const Case cases[] = {
        { "0.1 wave\n", "s:1: unknown event 'wave'" },
        { "1 resign\n0.5 active\n", "s:2: time 0.5 goes back before the previous line" },
        { "0.1\n", "s:1: missing event after the time" },
        { "0.1 began 0 1\n", "s:1: 'began' needs a finger and a point: <time> began <finger> <x> <y>" },
        { "0.1 resign now\n", "s:1: unexpected field 'now'" },
        { "soon quit\n", "s:1: 'soon' is not a time in seconds" },
        { "-1 quit\n", "s:1: '-1' is not a time in seconds" },
        { "0 began x 1 1\n", "s:1: 'x' is not a finger number (0 to 1000)" },
        { "0 began 0 1 y\n", "s:1: the point '1 y' is not two numbers" },
        { "0 began 0 1 1\n0 began 0 2 2\n", "s:2: finger 0 is already down" },
        { "0 began 0 1 1\n0 ended 0 1 1\n0 moved 0 1 1\n", "s:3: finger 0 is not down" },
        { "0.1 text\n", "s:1: 'text' needs the text to type: <time> text <words>" },
        { "0.1 key space\n", "s:1: 'key' needs one key, return or escape: <time> key return|escape" },
        { "0.1 key return escape\n", "s:1: 'key' needs one key, return or escape: <time> key return|escape" },
        { "1 key return\n0.5 text late\n", "s:2: time 0.5 goes back before the previous line" },
    };
    for (const Case& c : cases)
    {
        // The list starts with one event in it, so the size check below can tell an untouched list
        // from one that was cleared or added to.
        std::vector<UIScriptEvent> events(1);
        std::string error;
        EXPECT_FALSE(UIParseTouchScript(c.text, "s", events, error)) << c.text;
        EXPECT_EQ(error, c.error);
        EXPECT_EQ(events.size(), 1u) << "the caller's list is left alone";
    }
}

namespace
{
// A view that writes down every touch it is handed, with the virtual time.
class RecordingView : public UIView
{
public:
    RecordingView(const CGRect& frame, std::string name, std::vector<std::string>& log)
        : UIView(frame), m_Name(std::move(name)), m_Log(log) {}

    void touchesBegan(NSSet* touches, UIEvent* event) override { Record("began", touches, event); }
    void touchesMoved(NSSet* touches, UIEvent* event) override { Record("moved", touches, event); }
    void touchesEnded(NSSet* touches, UIEvent* event) override { Record("ended", touches, event); }
    void touchesCancelled(NSSet* touches, UIEvent* event) override { Record("cancelled", touches, event); }

private:
    // One touch is taken from the set for each callback, which is enough here because the script
    // moves one finger per line. Points are in the view's own coordinates: a finger at x 70 over
    // the right view, which starts at 50, is logged at x 20. The count comes from the event and so
    // includes fingers held by other views.
    void Record(const char* phase, NSSet* touches, UIEvent* event)
    {
        const UITouch* touch = dynamic_cast<const UITouch*>(touches->anyObject());
        const CGPoint point = touch->locationInView(this);
        const CGPoint previous = touch->previousLocationInView(this);
        char text[160];
        std::snprintf(text, sizeof(text), "%s %s (%g,%g) from (%g,%g) all %zu t=%llu", m_Name.c_str(), phase,
                      point.x, point.y, previous.x, previous.y, event->allTouches()->count(),
                      static_cast<unsigned long long>(mach_absolute_time()));
        m_Log.push_back(text);
    }

    std::string m_Name;
    // Held by reference, so the test's log must outlive the view.
    std::vector<std::string>& m_Log;
};

// Shows two side-by-side views at launch and writes down the life cycle.
class TouchDelegate : public UIApplicationDelegate
{
public:
    explicit TouchDelegate(std::vector<std::string>& log) : m_Log(log) {}

    bool applicationDidFinishLaunching(UIApplication*, NSDictionary*) override
    {
        m_Window = std::make_shared<UIWindow>(UIScreen::mainScreen()->bounds());
        // The two views split the 100 point width in half: x below 50 falls on the left one, the
        // rest on the right.
        m_Window->addSubview(std::make_shared<RecordingView>(CGRectMake(0, 0, 50, 100), "left", m_Log));
        m_Window->addSubview(std::make_shared<RecordingView>(CGRectMake(50, 0, 50, 100), "right", m_Log));
        m_Window->makeKeyAndVisible();
        return true;
    }
    void applicationDidBecomeActive(UIApplication*) override { m_Log.push_back("active"); }
    void applicationWillResignActive(UIApplication*) override { m_Log.push_back("resign"); }
    void applicationWillTerminate(UIApplication*) override { m_Log.push_back("terminate"); }

private:
    std::vector<std::string>& m_Log;
    // Kept as a member so that the window lives on after the launch callback returns.
    std::shared_ptr<UIWindow> m_Window;
};

std::string Ticks(double seconds)
{
    return std::to_string(static_cast<unsigned long long>(seconds * 1e9 + 0.5));
}
}

TEST(HeadlessHost, ScriptedTouchesReachTheirViewsAtTheScriptedTimes)
{
    char path[] = "/tmp/korva-touches-XXXXXX";
    const int fd = mkstemp(path);
    ASSERT_GE(fd, 0);
    // Finger 0 starts on the left view and finger 1 on the right, so both are down at once. Finger
    // 1 stays down through the resign and active lines and is cancelled afterwards.
    const std::string script = "0.1 began 0 10 20\n"
                               "0.2 began 1 70 30\n"
                               "0.25 moved 0 60 25\n" // moves over the right view, stays with the left
                               "0.3 ended 0 61 26\n"
                               "0.4 resign\n0.5 active\n"
                               "0.6 cancelled 1 70 30\n"
                               "0.7 quit\n";
    // The script must be written in full, since a cut-off file could lose the quit line that ends
    // the run.
    ASSERT_EQ(write(fd, script.data(), script.size()), static_cast<ssize_t>(script.size()));
    close(fd);

    std::vector<std::string> log;
    UILaunchSettings settings;
    settings.headless = true;
    settings.touchScript = path;
    // The size matches the two views the delegate lays out, and a scale of 1 keeps points and
    // pixels the same.
    settings.size = CGSizeMake(100, 100);
    settings.scale = 1;
    std::string error;
    ASSERT_TRUE(UIApplicationHost::Start(settings, std::make_shared<TouchDelegate>(log), error)) << error;
    EXPECT_TRUE(UIApplicationHost::IsHeadless());
    UIApplicationHost::Launch();
    UIApplicationHost::Run();
    UIApplicationHost::Shutdown();
    unlink(path);

    // The left view still gets the move to (60,25), which is outside its width of 50, because a
    // touch stays with the view it began on. The count is still 2 when finger 0 ends, since an
    // ending touch belongs to its own event, and it is 1 when finger 1 is cancelled. Each previous
    // point is the point logged before it for that finger.
    EXPECT_EQ(log, (std::vector<std::string>{
                       "active",
                       "left began (10,20) from (10,20) all 1 t=" + Ticks(0.1),
                       "right began (20,30) from (20,30) all 2 t=" + Ticks(0.2),
                       "left moved (60,25) from (10,20) all 2 t=" + Ticks(0.25),
                       "left ended (61,26) from (60,25) all 2 t=" + Ticks(0.3),
                       "resign",
                       "active",
                       "right cancelled (20,30) from (20,30) all 1 t=" + Ticks(0.6),
                       "terminate",
                   }));
    // After shutdown neither the shared application nor a scheduled display link may remain, or
    // the next test that starts the host would inherit them.
    EXPECT_EQ(UIApplication::sharedApplication(), nullptr);
    EXPECT_EQ(CADisplayLink::ScheduledLinkCount(), 0u);
}

TEST(HeadlessHost, StartsOnceAndNeedsADelegate)
{
    std::vector<std::string> log;
    UILaunchSettings settings;
    settings.headless = true;
    std::string error;
    // A refused start must leave the host unstarted; otherwise the valid start that follows would
    // be told it runs already.
    EXPECT_FALSE(UIApplicationHost::Start(settings, nullptr, error));
    EXPECT_EQ(error, "The application host needs a delegate");
    ASSERT_TRUE(UIApplicationHost::Start(settings, std::make_shared<TouchDelegate>(log), error));
    // The second start is refused even with valid settings and a delegate, because the first has
    // not been shut down.
    EXPECT_FALSE(UIApplicationHost::Start(settings, std::make_shared<TouchDelegate>(log), error));
    EXPECT_EQ(error, "The application host runs already");
    // Launch and Run were not called, yet the host counts as running after Start alone, so it
    // still has to be shut down.
    UIApplicationHost::Shutdown();
}
