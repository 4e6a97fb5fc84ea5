/*
 * Drives the application controller through its delegate methods against a recording double of the
 * engine, and checks which engine functions get called and in what order. A typical test brings up
 * the host alone or a running engine, notes the length of the call record as a mark, performs one
 * action and compares the calls added since. Work that the controller queues on the run loop
 * becomes visible after Turn, which also lets the display link produce frames. The engine's
 * answers come from the double's configuration, which a test may change between steps. Some of the
 * state is global, such as _didResignActive and _skipPresent, and is read or set directly.
 */
#include "Classes/Korva/DisplayManager.h"
#include "Classes/Korva/FullScreenMoviePlayer.h"
#include "Classes/UI/KorvaView.h"
#include "Platform/Foundation/NSNotificationCenter.h"
#include "Platform/QuartzCore/CADisplayLink.h"
#include "Runtime/Utilities/ConsoleCapture.h"
#include "ShellTestSupport.h"

using enginedouble::Calls;
using enginedouble::CallsSince;
using enginedouble::CountOf;
// With the type named, an expected list can be written as CallList({ ... }): the round brackets
// keep the commas inside the braces from splitting the arguments of the EXPECT macros.
typedef std::vector<std::string> CallList;

namespace
{
// Splits at newlines and drops empty lines, so "a\n\nb\n" yields { "a", "b" } and a trailing
// newline adds no entry.
std::vector<std::string> Lines(const std::string& text)
{
    std::vector<std::string> lines;
    size_t start = 0;
    while (start < text.size())
    {
        const size_t end = text.find('\n', start);
        const std::string line = text.substr(start, end == std::string::npos ? std::string::npos : end - start);
        if (!line.empty())
            lines.push_back(line);
        // The last line had no newline. Leaving here matters, because npos + 1 wraps round to 0
        // and the loop would start again at the beginning of the text.
        if (end == std::string::npos)
            break;
        start = end + 1;
    }
    return lines;
}
}

TEST_F(ShellTest, LaunchStartsTheEngineWithoutGraphicsAndQueuesTheStartForTheNextTurn)
{
    StartHost();
    // Created after StartHost, so that the comparison covers what the launch itself prints.
    ConsoleCapture console;
    UIApplicationHost::Launch();
    EXPECT_EQ(Lines(console.Stop()),
              CallList({ "-> applicationDidFinishLaunching()", "-> applicationDidBecomeActive()" }));

    EXPECT_EQ(CountOf("KorvaInitApplicationNoGraphics"), 1u);
    EXPECT_EQ(CountOf("KorvaInitApplicationGraphics"), 0u) << "the start waits for the next turn";
    EXPECT_TRUE(_startKorvaScheduled);
    EXPECT_TRUE(UIDevice::currentDevice()->isGeneratingDeviceOrientationNotifications());
    ASSERT_NE(UIWindow::keyWindow(), nullptr);
    EXPECT_FALSE(UIView::areAnimationsEnabled()) << "switched off until the game view shows";

    // Cuts off the calls made during the launch; the list below is what this single turn adds.
    const size_t mark = Calls().size();
    Turn();
    // Two frames, of which only the second is presented.
    EXPECT_EQ(CallsSince(mark),
              CallList({ "KorvaInitApplicationGraphics", "KorvaRequestRenderingResolution(640x960)",
                         "KorvaUpdateDisplayList", "KorvaLoadApplication", "KorvaInputProcess", "KorvaPlayerLoop",
                         "KorvaInputProcess", "KorvaPlayerLoop", "KorvaSetPlayerFocus(1)" }));
    EXPECT_EQ(UIApplicationHost::PresentedFrameCount(), 1u);
    EXPECT_TRUE(_korvaAppReady);
    EXPECT_TRUE(UIView::areAnimationsEnabled());
    ASSERT_NE(GetAppController()->displayLink(), nullptr);
    EXPECT_EQ(GetAppController()->displayLink()->frameInterval(), 1);
}

TEST_F(ShellTest, ActivationAndResignBeforeTheStartOnlyToggleTheFlag)
{
    // The host alone has no running engine. Launch then queues the start, so both delegate calls
    // below arrive while the graphics side is still missing.
    KorvaAppController* controller = StartHost();
    UIApplicationHost::Launch();
    const size_t mark = Calls().size();

    controller->applicationWillResignActive(App());
    EXPECT_TRUE(_didResignActive);
    controller->applicationDidBecomeActive(App());
    EXPECT_FALSE(_didResignActive);
    // Neither pauses nor resumes the engine, and the second activation queues no second start.
    EXPECT_TRUE(CallsSince(mark).empty());

    // Two turns give a wrongly queued second start the time to run, which would raise the count to
    // 2.
    Turn(2);
    EXPECT_EQ(CountOf("KorvaInitApplicationGraphics"), 1u);
}

TEST_F(ShellTest, ActivationOfARunningEngineGivesFocusOnly)
{
    KorvaAppController* controller = StartEngine();
    // No resign came before this activation, so neither KorvaPause(0) nor KorvaWillResume belongs
    // in the expected list, unlike in the resume after a pausing resign.
    const size_t mark = Calls().size();
    controller->applicationDidBecomeActive(App());
    EXPECT_EQ(CallsSince(mark), CallList({ "KorvaSetPlayerFocus(1)" }));
}

TEST_F(ShellTest, SecondStartFailsItsAssertionAndStartsNothing)
{
    KorvaAppController* controller = StartEngine();
    ErrorLog errors;
    controller->startKorva(App());
    EXPECT_TRUE(errors.Contains("[KorvaAppController startKorva:] called after Korva has been initialized"));
    // Still the one call made by StartEngine: the refused second start must not reach the engine.
    EXPECT_EQ(CountOf("KorvaInitApplicationGraphics"), 1u);
}

// Pairs a background behaviour setting with whether resigning is expected to pause the engine.
struct ResignCase
{
    int backgroundBehavior;
    bool pauses;
};

// GoogleTest finds this function through the parameter's namespace when it prints a parameter;
// without it a failure would show the raw bytes of the struct.
void PrintTo(const ResignCase& c, std::ostream* os)
{
    *os << "behaviour " << c.backgroundBehavior;
}

class ShellResignTest : public ShellTest, public ::testing::WithParamInterface<ResignCase>
{
};

TEST_P(ShellResignTest, ResignPausesByBackgroundBehaviourAndFramesStopUntilActive)
{
    const ResignCase& param = GetParam();
    KorvaAppController* controller = StartEngine();
    // Set once the engine is already running, so the test also depends on the setting being looked
    // up when the application resigns, not remembered from the start.
    enginedouble::Config().backgroundBehavior = param.backgroundBehavior;
    Turn(3);
    // Taken after the warm-up turns, so that the difference checked below is the one frame shown
    // during the resign itself.
    const unsigned presentedBefore = UIApplicationHost::PresentedFrameCount();
    size_t mark = Calls().size();

    controller->applicationWillResignActive(App());
    if (param.pauses)
    {
        // One more frame with the pause message, shown, then the engine pauses.
        EXPECT_EQ(CallsSince(mark), CallList({ "KorvaOnApplicationWillResignActive", "KorvaSetPlayerFocus(0)",
                                               "KorvaWillPause", "KorvaPlayerLoop", "KorvaPause(1)" }));
        EXPECT_EQ(UIApplicationHost::PresentedFrameCount(), presentedBefore + 1);
    }
    else
    {
        EXPECT_EQ(CallsSince(mark), CallList({ "KorvaOnApplicationWillResignActive", "KorvaSetPlayerFocus(0)" }));
        EXPECT_FALSE(enginedouble::IsPaused());
    }

    // Counted after the resign, because the pausing path has just rendered a frame of its own.
    // From here on the number has to stand still for ten turns.
    const size_t frames = Frames();
    Turn(10);
    EXPECT_EQ(Frames(), frames) << "no frames while inactive";

    // A new mark leaves out the resign calls, which were already compared above.
    mark = Calls().size();
    controller->applicationDidBecomeActive(App());
    // Resuming mirrors what the resign did: an engine that was paused is unpaused and told so
    // before it gets the focus, while one left running gets the focus alone.
    const CallList resumed = param.pauses ? CallList({ "KorvaPause(0)", "KorvaWillResume", "KorvaSetPlayerFocus(1)" })
                                          : CallList({ "KorvaSetPlayerFocus(1)" });
    EXPECT_EQ(CallsSince(mark), resumed);
    Turn(3);
    EXPECT_GT(Frames(), frames) << "frames resume";
}

INSTANTIATE_TEST_SUITE_P(BackgroundBehaviours, ShellResignTest,
                         ::testing::Values(ResignCase{ 0, true }, ResignCase{ 1, true }, ResignCase{ 2, false },
                                           ResignCase{ 3, false }),
                         [](const ::testing::TestParamInfo<ResignCase>& info) {
                             // Becomes the last part of the test's name, for example "Behaviour2".
                             // GoogleTest requires these suffixes to be unique and free of spaces
                             // and punctuation.
                             return "Behaviour" + std::to_string(info.param.backgroundBehavior);
                         });

TEST_F(ShellTest, DisplayLinkFramesComeOnExactStepsOfTheVirtualClock)
{
    StartEngine();
    // Frames rendered while the engine started lie before this index and are left out, as the
    // start renders them itself and not on a display-link tick.
    const size_t first = enginedouble::FrameTicks().size();
    Turn(12);
    const std::vector<uint64_t>& ticks = enginedouble::FrameTicks();
    // Twelve turns have to give at least ten frames. The lower bound also keeps the loop below
    // from passing on an empty range.
    ASSERT_GE(ticks.size(), first + 10);
    for (size_t i = first; i < ticks.size(); ++i)
    {
        // The two checks complement each other. With a refresh step of S, frames at 5S, 6S and 7S
        // pass; 5S and 7S are both multiples of S, yet fail the distance check because a refresh
        // was missed. The first frame has no neighbour inside the range, so it gets the first
        // check alone.
        EXPECT_EQ(ticks[i] % UIApplicationHost::kHeadlessRefreshTicks, 0u) << "frame " << i;
        if (i > first)
        {
            EXPECT_EQ(ticks[i] - ticks[i - 1], UIApplicationHost::kHeadlessRefreshTicks) << "frame " << i;
        }
    }
}

TEST_F(ShellTest, TicksWhileARepaintIsQueuedMakeOneFrame)
{
    KorvaAppController* controller = StartEngine();
    Turn();
    // Whatever the last turn queued, plus three refreshes before the queue runs.
    for (int i = 0; i < 3; ++i)
        CADisplayLink::DisplayRefreshed(1.0 / 60);
    // A display link that is paused does not fire, which is how further refreshes are kept from
    // queuing more repaints while one is waiting.
    EXPECT_TRUE(controller->displayLink()->isPaused());
    const size_t frames = Frames();
    Turn();
    EXPECT_EQ(Frames(), frames + 1);
}

TEST_F(ShellTest, RepaintQueuedBeforeResignMakesNoFrameAndRearmsTheLink)
{
    KorvaAppController* controller = StartEngine();
    // Behaviour 2 leaves the engine running on resign, as the resign cases above show. The missing
    // frame is therefore due to the application being inactive, not to a paused engine, and no
    // extra pause frame disturbs the count.
    enginedouble::Config().backgroundBehavior = 2;
    Turn();
    // Both conditions are asserted first, since without a waiting repaint the unchanged frame
    // count below would prove nothing.
    ASSERT_TRUE(NSRunLoop::mainRunLoop()->hasQueuedBlocks()) << "a repaint waits for the next turn";
    ASSERT_TRUE(controller->displayLink()->isPaused());

    controller->applicationWillResignActive(App());
    const size_t frames = Frames();
    Turn();
    EXPECT_EQ(Frames(), frames);
    // The block un-paused the link, which fired again at the end of the turn.
    EXPECT_TRUE(NSRunLoop::mainRunLoop()->hasQueuedBlocks());
}

TEST_F(ShellTest, PausedEngineGetsNoRepaint)
{
    StartEngine();
    // Pauses the engine directly and not through a resign, so the application still counts as
    // active and the engine's own pause state is what holds the repaint back.
    KorvaPause(1);
    // Marked after the pause, so that KorvaPause(1) itself is not among the calls.
    const size_t mark = Calls().size();
    Turn(5);
    EXPECT_TRUE(CallsSince(mark).empty()) << "no input processing and no frame while paused";
    EXPECT_TRUE(NSRunLoop::mainRunLoop()->hasQueuedBlocks()) << "the display link keeps ticking";
}

TEST_F(ShellTest, PresentShowsNothingWhileSkippingOrInactive)
{
    StartEngine();
    struct Case
    {
        bool skipPresent;
        bool didResignActive;
        unsigned shown;
    };
    // Covers the four combinations of the two flags: either one alone is enough to hold a frame
    // back.
    const Case cases[] = { { false, false, 1 }, { true, false, 0 }, { false, true, 0 }, { true, true, 0 } };
    for (const Case& c : cases)
    {
        _skipPresent = c.skipPresent;
        _didResignActive = c.didResignActive;
        const unsigned before = UIApplicationHost::PresentedFrameCount();
        // Calling the callback by hand, with no turn of the run loop, ties the change of the
        // counter to this one call.
        KorvaPresentContextCallback(nullptr);
        EXPECT_EQ(UIApplicationHost::PresentedFrameCount() - before, c.shown)
            << "skip " << c.skipPresent << " resigned " << c.didResignActive;
    }
    // The flags are globals, so they are put back and do not outlive the test with the values of
    // the last case.
    _skipPresent = false;
    _didResignActive = false;
}

// The interval is the number of screen refreshes from one display-link callback to the next, so at
// 60 refreshes a second an interval of 3 gives 20 frames.
struct IntervalCase
{
    int targetFPS;
    int interval;
};

TEST_F(ShellTest, DisplayLinkIntervalFromTheTargetFrameRate)
{
    KorvaAppController* controller = StartHost();
    // Created: the engine's rate (0 or less counts as 30, capped at 60).
    const IntervalCase created[] = { { 60, 1 }, { 45, 1 }, { 30, 2 }, { 20, 3 }, { 1, 60 }, { 0, 2 }, { -1, 2 } };
    // The expected values fit 60 divided by the rate and rounded down: 45 gives 1, 20 gives 3 and
    // 1 gives 60. The rates 0 and -1 are replaced by 30 first and so give 2.
    for (const IntervalCase& c : created)
    {
        enginedouble::Config().targetFPS = c.targetFPS;
        controller->createDisplayLink();
        EXPECT_EQ(controller->displayLink()->frameInterval(), c.interval) << "created at " << c.targetFPS;
        // Ends this link before the next one is made; otherwise the links of earlier cases would
        // stay scheduled.
        controller->displayLink()->invalidate();
    }

    // Changed: the raw rate; below 1 means no limit.
    enginedouble::Config().targetFPS = 60;
    // The callback needs an existing link to act on; the next test shows that it does nothing
    // without one.
    controller->createDisplayLink();
    // The same input can give another result here than at creation: 0 and -1 lead to 1 instead of
    // 2. A rate of 120 also ends at 1, although 60 / 120 in whole numbers would be 0.
    const IntervalCase changed[] = { { -1, 1 }, { 0, 1 }, { 30, 2 }, { 20, 3 }, { 120, 1 } };
    for (const IntervalCase& c : changed)
    {
        KorvaFramerateChangeCallback(c.targetFPS);
        EXPECT_EQ(controller->displayLink()->frameInterval(), c.interval) << "changed to " << c.targetFPS;
    }
}

TEST_F(ShellTest, FramerateChangeBeforeTheDisplayLinkDoesNothing)
{
    KorvaAppController* controller = StartHost();
    KorvaFramerateChangeCallback(30);
    // The callback must neither fail on the missing link nor create one of its own.
    EXPECT_EQ(controller->displayLink(), nullptr);
}

// This class and the two after it each override one method that the controller has given up. The
// bodies can stay empty, because the test is about the override being noticed at init, not about
// it running.
class RetiredViewImpl : public KorvaAppController
{
public:
    void createKorvaViewImpl() override {}
};
class RetiredHierarchyImpl : public KorvaAppController
{
public:
    void createViewHierarchyImpl() override {}
};
class RetiredHierarchy : public KorvaAppController
{
public:
    void createViewHierarchy() override {}
};

TEST_F(ShellTest, SubclassesImplementingRetiredMethodsFailTheirAssertionAtInit)
{
    struct Case
    {
        std::shared_ptr<KorvaAppController> controller;
        const char* message;
    };
    const Case cases[] = {
        { std::make_shared<RetiredViewImpl>(),
          "createKorvaViewImpl is deprecated and will not be called. Override createKorvaView" },
        { std::make_shared<RetiredHierarchyImpl>(),
          "createViewHierarchyImpl is deprecated and will not be called. Override willStartWithViewController" },
        { std::make_shared<RetiredHierarchy>(),
          "createViewHierarchy is deprecated and will not be implemented. Use createUI" },
    };
    for (const Case& c : cases)
    {
        // A new log for each case: the comparison expects exactly one message, so nothing may be
        // carried over from the case before.
        ErrorLog errors;
        c.controller->init();
        EXPECT_EQ(ErrorLog::Messages(), CallList({ c.message }));
    }
    ErrorLog errors;
    // The counter-check: a controller without such overrides has to stay silent.
    std::make_shared<KorvaAppController>()->init();
    EXPECT_TRUE(ErrorLog::Messages().empty());
}

TEST_F(ShellTest, OpenURLPostsTheArgumentsPresentInOrder)
{
    KorvaAppController* controller = StartHost();
    std::vector<std::vector<std::string>> posted;
    NSNotificationCenter::defaultCenter()->addObserver(kKorvaOnOpenURL, nullptr, [&](const NSNotification& n) {
        EXPECT_EQ(n.object, controller);
        // The cast gives null if the payload is absent or of another type, so even a call without
        // arguments has to deliver a dictionary.
        const NSDictionary* info = dynamic_cast<const NSDictionary*>(n.userInfo.get());
        // Inside the lambda a failed ASSERT leaves just the lambda. The test goes on and then also
        // fails at the comparison of the posted keys.
        ASSERT_NE(info, nullptr);
        posted.push_back(info->allKeys());
    });

    auto url = std::make_shared<NSURL>("korva://shop");
    auto source = std::make_shared<NSString>("com.example.source");
    auto annotation = std::make_shared<NSNumber>(7);
    EXPECT_TRUE(controller->openURL(App(), url, source, annotation));
    EXPECT_TRUE(controller->openURL(App(), url, nullptr, nullptr));
    EXPECT_TRUE(controller->openURL(App(), nullptr, nullptr, nullptr));
    // Missing arguments leave out their keys instead of storing a placeholder. The third call has
    // no argument at all and still posts, with an empty dictionary.
    EXPECT_EQ(posted, (std::vector<std::vector<std::string>>{
                          { "url", "sourceApplication", "annotation" }, { "url" }, {} }));
}

TEST_F(ShellTest, LaunchNotificationsAreForwardedButNotPosted)
{
    StartHost();
    int posts = 0;
    // The splash's controller appearing is not a launch notification.
    NSNotificationCenter::defaultCenter()->addObserver("", nullptr, [&](const NSNotification& n) {
        // With position 0, rfind can match at the very start of the name alone, so this is a
        // prefix test.
        if (n.name.rfind("kKorvaView", 0) != 0)
            ++posts;
    });
    NSDictionary options;
    options.setObject(UIApplicationLaunchOptionsLocalNotificationKey, std::make_shared<UILocalNotification>("hi"));
    // The delegate is called by hand so that launch options can be passed along.
    App()->delegate()->applicationDidFinishLaunching(App(), &options);
    EXPECT_EQ(CountOf("KorvaSendLocalNotification"), 1u);
    // The options hold a local notification and no remote one, so just the matching forward may
    // happen.
    EXPECT_EQ(CountOf("KorvaSendRemoteNotification"), 0u);
    EXPECT_EQ(posts, 0);
}

TEST_F(ShellTest, ReceivedNotificationsArePostedThenForwarded)
{
    KorvaAppController* controller = StartHost();
    std::vector<std::string> order;
    NSObject* postedInfo = nullptr;
    NSNotificationCenter::defaultCenter()->addObserver("", controller, [&](const NSNotification& n) {
        order.push_back(n.name);
        postedInfo = n.userInfo.get();
    });

    struct Case
    {
        // Wraps the call, because the four delegate methods take different argument types and
        // could not otherwise share a table.
        std::function<void()> send;
        NSObject* argument;
        const char* name;
        const char* forwarded;
    };
    // These owners have to live through the loop: the table and postedInfo hold raw pointers,
    // which are compared by identity.
    auto local = std::make_shared<UILocalNotification>("local");
    auto remote = std::make_shared<NSDictionary>();
    auto token = std::make_shared<NSData>("abc", 3);
    auto error = std::make_shared<NSError>(3, "no network");
    const Case cases[] = {
        { [&] { controller->didReceiveLocalNotification(App(), local); }, local.get(),
          kKorvaDidReceiveLocalNotification, "KorvaSendLocalNotification" },
        { [&] { controller->didReceiveRemoteNotification(App(), remote); }, remote.get(),
          kKorvaDidReceiveRemoteNotification, "KorvaSendRemoteNotification" },
        { [&] { controller->didRegisterForRemoteNotificationsWithDeviceToken(App(), token); }, token.get(),
          kKorvaDidRegisterForRemoteNotificationsWithDeviceToken, "KorvaSendDeviceToken" },
        { [&] { controller->didFailToRegisterForRemoteNotificationsWithError(App(), error); }, error.get(),
          kKorvaDidFailToRegisterForRemoteNotificationsWithError, "KorvaSendRemoteNotificationError" },
    };
    for (const Case& c : cases)
    {
        order.clear();
        const size_t mark = Calls().size();
        c.send();
        EXPECT_EQ(order, CallList({ c.name }));
        // The argument itself travels as the notification's userInfo; it is not packed into a
        // dictionary as the arguments of openURL are.
        EXPECT_EQ(postedInfo, c.argument);
        EXPECT_EQ(CallsSince(mark), CallList({ c.forwarded }));
    }
}

TEST_F(ShellTest, LifeCycleLinesAndTermination)
{
    KorvaAppController* controller = StartHost();
    ConsoleCapture console;
    controller->applicationDidEnterBackground(App());
    controller->applicationWillEnterForeground(App());
    controller->applicationDidReceiveMemoryWarning(App());
    controller->applicationWillTerminate(App());
    EXPECT_EQ(Lines(console.Stop()),
              CallList({ "-> applicationDidEnterBackground()", "-> applicationWillEnterForeground()",
                         "WARNING -> applicationDidReceiveMemoryWarning()", "-> applicationWillTerminate()" }));
    // Compared without a mark, so this also states that StartHost and the first three callbacks
    // make no engine call; the clean-up belongs to the termination.
    EXPECT_EQ(Calls(), CallList({ "KorvaCleanup" }));
    EXPECT_EQ(controller->supportedInterfaceOrientationsForWindow(App(), nullptr), 30u);
}

TEST_F(ShellTest, FlatFunctionsReachTheDelegatesObjects)
{
    KorvaAppController* controller = StartEngine();
    EXPECT_EQ(KorvaGetGLView(), controller->korvaView());
    EXPECT_EQ(KorvaGetGLViewController(), controller->rootViewController());
    EXPECT_EQ(KorvaGetMainWindow(), controller->window());
    EXPECT_EQ(KorvaCurrentOrientation(), 1);
    // Checked on its own, because the inequality on the next line would also hold for a null
    // screen context.
    EXPECT_NE(KorvaGetMainScreenContextGLES(), nullptr);
    EXPECT_NE(KorvaGetMainScreenContextGLES(), KorvaGetDataContextEAGL()) << "the surface has its own context";
    EXPECT_EQ(controller->mainDisplay()->surface()->allowScreenshot, 1);
    EXPECT_EQ(controller->mainDisplay()->surface()->systemWidth, 640u);
    EXPECT_EQ(controller->mainDisplay()->surface()->systemHeight, 960u);

    controller->setPaused(true);
    EXPECT_TRUE(controller->paused());
    controller->setPaused(false);
    EXPECT_FALSE(controller->paused());
}

TEST_F(ShellTest, MovieHooksAreRegisteredBeforeMain)
{
    // The double's record is written only by the class-load hook, before any test runs.
    EXPECT_NE(enginedouble::ProInterface().playMovie, nullptr);
    // The null checks tell a hook that was not registered from one registered with a different
    // function, which the comparisons below would report.
    EXPECT_NE(enginedouble::ProInterface().stopMovieIfPlaying, nullptr);
    EXPECT_EQ(enginedouble::ProInterface().playMovie, &KorvaPlayMPMovie);
    EXPECT_EQ(enginedouble::ProInterface().stopMovieIfPlaying, &KorvaStopMPMovieIfPlaying);
}
