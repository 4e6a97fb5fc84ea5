/*
 * Plays full-screen movies through the shell over a player double and an engine double, and checks
 * that the engine is paused while a movie context lives. A request pauses the engine at once, the
 * next run loop turn presents the movie's controller, and the movie's end, a touch, a stop or a
 * second request dismisses it and resumes the engine. Tests step through this with Turn() and read
 * two records, the engine's calls and the player's journal. Holding playback keeps a movie from
 * ending by itself, so a test can act in the middle of it.
 */
#include "Classes/Korva/FullScreenMoviePlayer.h"
#include "Platform/AVFoundation/MPMoviePlayer.h"
#include "Platform/Foundation/NSBundle.h"
#include "Platform/QuartzCore/CADisplayLink.h"
#include "Platform/UIKit/UITouchDispatcher.h"
#include "ShellTestSupport.h"

namespace
{
class MovieTest : public ShellTest
{
protected:
    void SetUp() override
    {
        ShellTest::SetUp();
        MovieResetLayer();
    }
    void TearDown() override
    {
        // The context is a global, so one left by a failed test is dropped here. It goes before
        // the journal is cleared, so that lines logged while it ends do not reach the next test.
        CurContext.reset();
        MovieResetLayer();
        ShellTest::TearDown();
    }
    // These switches and the journal are static, so they are reset both before and after each
    // test.
    static void MovieResetLayer()
    {
        MPMoviePlayerHost::SetHoldPlayback(false);
        MPMoviePlayerHost::SetRefuseURLs(false);
        MPMoviePlayerHost::ClearJournal();
    }
    static UIViewController* EngineController() { return static_cast<UIViewController*>(KorvaGetGLViewController()); }
    static void Play(const char* path, int control, int scaling)
    {
        // The components are exact in binary, so the journal can be compared with the plain text
        // 0.25 0.5 0.75 1.
        const float color[4] = { 0.25f, 0.5f, 0.75f, 1.0f };
        KorvaPlayMPMovie(path, color, control, scaling);
    }
    static bool Journalled(const std::string& line)
    {
        const std::vector<std::string> journal = MPMoviePlayerHost::Journal();
        return std::find(journal.begin(), journal.end(), line) != journal.end();
    }
};
}

// A relative path lands under Data/Raw in the bundle, an absolute one only gains the file scheme
// (hence three slashes), and a path that already has a scheme is kept.
TEST(MoviePaths, PathsAndModesMapToThePlayersValues)
{
    const std::string bundle = NSBundle::mainBundle()->bundlePath();
    const struct
    {
        const char* path;
        std::string url;
    } paths[] = {
        { "intro.mp4", "file://" + bundle + "/Data/Raw/intro.mp4" },
        { "clips/intro.mp4", "file://" + bundle + "/Data/Raw/clips/intro.mp4" },
        { "/tmp/a.mov", "file:///tmp/a.mov" },
        { "https://h/x", "https://h/x" },
    };
    for (const auto& row : paths)
        EXPECT_EQ(MovieURLForPath(row.path)->absoluteString(), row.url) << row.path;
    EXPECT_TRUE(MovieURLForPath("/tmp/a.mov")->isFileURL());
    EXPECT_FALSE(MovieURLForPath("https://h/x")->isFileURL());

    // The same number is fed to three separate mappings. The style does not equal the mode (0
    // gives 2, 2 gives 0), only mode 2 cancels on touch, and values outside 0 to 3, here 7 and -1,
    // are treated as 0.
    const struct
    {
        int mode, style;
        bool cancel;
        int scaling;
    } modes[] = { { 0, 2, false, 0 }, { 1, 1, false, 1 }, { 2, 0, true, 2 }, { 3, 0, false, 3 },
                  { 7, 2, false, 0 }, { -1, 2, false, 0 } };
    for (const auto& row : modes)
    {
        EXPECT_EQ(MovieControlStyleForMode(row.mode), row.style) << row.mode;
        EXPECT_EQ(MovieCancelsOnTouch(row.mode), row.cancel) << row.mode;
        EXPECT_EQ(MovieScalingModeForMode(row.mode), row.scaling) << row.mode;
    }
}

TEST_F(MovieTest, MoviePausesTheEngineUntilItsControllerIsGone)
{
    KorvaAppController* app = StartEngine();
    const size_t from = enginedouble::Calls().size();
    Play("intro.mp4", 1, 1);
    // The pause happens inside the request, before any run loop turn, so no frame can slip in
    // before the movie shows.
    EXPECT_EQ(enginedouble::CallsSince(from), (std::vector<std::string>{ "KorvaPause(1)" }));
    EXPECT_TRUE(enginedouble::IsPaused());
    ASSERT_NE(CurContext, nullptr);
    EXPECT_EQ(EngineController()->presentedViewController(), nullptr) << "the start is queued";

    const size_t frames = Frames();
    app->repaint();
    EXPECT_EQ(Frames(), frames) << "no frame while paused";

    // The first turn runs the queued start. Playback is not held here, so the second turn reaches
    // the movie's end and the dismissal.
    Turn();
    EXPECT_NE(dynamic_cast<KorvaVideoViewController*>(EngineController()->presentedViewController()), nullptr);
    EXPECT_TRUE(enginedouble::IsPaused());
    Turn();
    EXPECT_EQ(EngineController()->presentedViewController(), nullptr) << "dismissed at the movie's end";
    EXPECT_EQ(CurContext, nullptr);
    EXPECT_FALSE(enginedouble::IsPaused());
    std::vector<std::string> pauses;
    // A resumed engine may receive other calls too, so only the pauses are compared: exactly one
    // pause and one resume.
    for (const std::string& call : enginedouble::CallsSince(from))
        if (call.rfind("KorvaPause", 0) == 0)
            pauses.push_back(call);
    EXPECT_EQ(pauses, (std::vector<std::string>{ "KorvaPause(1)", "KorvaPause(0)" }));
    // Checks that the player object itself is gone, not just its controller.
    EXPECT_EQ(MPMoviePlayerHost::LivePlayers(), 0);

    const std::string url = "file://" + NSBundle::mainBundle()->bundlePath() + "/Data/Raw/intro.mp4";
    // The full journal is compared, so order counts: style and scaling are set before play, the
    // background after it, and pause and stop follow even when the movie finished by itself.
    EXPECT_EQ(MPMoviePlayerHost::Journal(),
              (std::vector<std::string>{ "new " + url, "controlStyle 1", "scalingMode 1", "play",
                                         "backgroundColor 0.25 0.5 0.75 1", "finished", "pause", "stop" }));
}

TEST_F(MovieTest, SecondRequestFinishesTheFirstBeforePausing)
{
    StartEngine();
    MPMoviePlayerHost::SetHoldPlayback(true);
    Play("a.mp4", 0, 0);
    Turn();
    // A weak pointer, so that the test does not keep the first context alive and expired() can
    // show that it was really released.
    std::weak_ptr<MPVideoContext> first = CurContext;
    ASSERT_NE(EngineController()->presentedViewController(), nullptr);

    const size_t from = enginedouble::Calls().size();
    Play("b.mp4", 0, 0);
    // In the other order the first movie's resume would cancel the second one's pause, and the
    // engine would run underneath it.
    EXPECT_EQ(enginedouble::CallsSince(from), (std::vector<std::string>{ "KorvaPause(0)", "KorvaPause(1)" }))
        << "the first is dismissed and the engine resumed before the second pauses it";
    EXPECT_TRUE(first.expired());
    // The second movie's start is queued like the first, so nothing is presented until the next
    // turn.
    EXPECT_EQ(EngineController()->presentedViewController(), nullptr);
    Turn();
    EXPECT_NE(EngineController()->presentedViewController(), nullptr);

    // Stopping ends it; stopping again with nothing playing does nothing.
    KorvaStopMPMovieIfPlaying();
    EXPECT_EQ(CurContext, nullptr);
    EXPECT_FALSE(enginedouble::IsPaused());
    const size_t after = enginedouble::Calls().size();
    KorvaStopMPMovieIfPlaying();
    // Not even a second KorvaPause(0) may be sent when there is no movie to stop.
    EXPECT_EQ(enginedouble::Calls().size(), after);
}

TEST_F(MovieTest, CancelOnTouchOnlyInControlModeTwo)
{
    KorvaAppController* app = StartEngine();
    MPMoviePlayerHost::SetHoldPlayback(true);
    UITouchDispatcher touches;

    Play("a.mp4", 2, 0);
    Turn();
    ASSERT_NE(CurContext, nullptr);
    ASSERT_NE(CurContext->overlayView, nullptr);
    // The last subview is drawn on top and is offered touches first, so the overlay receives them
    // ahead of the movie.
    EXPECT_EQ(app->window()->subviews().back(), CurContext->overlayView) << "above everything";
    // A fully transparent background leaves the movie visible through the overlay.
    EXPECT_EQ(CurContext->overlayView->backgroundColor()->alpha(), 0);
    touches.Deliver(1, UITouchPhaseBegan, CGPointMake(100, 100), 1, 1.0);
    EXPECT_NE(CurContext, nullptr) << "the touch must end";
    touches.Deliver(1, UITouchPhaseEnded, CGPointMake(100, 100), 1, 1.1);
    EXPECT_EQ(CurContext, nullptr);
    EXPECT_FALSE(enginedouble::IsPaused());
    EXPECT_EQ(EngineController()->presentedViewController(), nullptr);

    // Mode 3: no controls and no touch ends it; only the movie's end or a stop.
    Play("b.mp4", 3, 0);
    Turn();
    EXPECT_EQ(CurContext->overlayView, nullptr);
    touches.Deliver(1, UITouchPhaseBegan, CGPointMake(100, 100), 1, 2.0);
    touches.Deliver(1, UITouchPhaseEnded, CGPointMake(100, 100), 1, 2.1);
    // Extra turns give a cancellation time to arrive, so the context still being there means the
    // touch was ignored.
    Turn(3);
    ASSERT_NE(CurContext, nullptr);
    EXPECT_EQ(CurContext->moviePlayer->controlStyle(), MPMovieControlStyleNone);
    MPMoviePlayerHost::FinishHeld();
    EXPECT_EQ(CurContext, nullptr);
    EXPECT_FALSE(enginedouble::IsPaused());
}

TEST_F(MovieTest, RouteChangeTellsThePlayerToPlay)
{
    StartEngine();
    MPMoviePlayerHost::SetHoldPlayback(true);
    Play("a.mp4", 0, 0);
    Turn();
    // Removes the play line of the normal start, so the one found below can only come from the
    // route change.
    MPMoviePlayerHost::ClearJournal();
    MPMoviePlayerHost::PostRouteChange();
    EXPECT_EQ(MPMoviePlayerHost::Journal(), (std::vector<std::string>{ "play" }));
    KorvaStopMPMovieIfPlaying();
    MPMoviePlayerHost::ClearJournal();
    MPMoviePlayerHost::PostRouteChange();
    EXPECT_TRUE(MPMoviePlayerHost::Journal().empty()) << "no longer observed";
}

TEST_F(MovieTest, RefusedURLLeavesTheContextIdleUntilStoppedAndStopResumes)
{
    StartEngine();
    MPMoviePlayerHost::SetRefuseURLs(true);
    Play("missing.mp4", 0, 0);
    Turn(2);
    EXPECT_TRUE(Journalled("refused file://" + NSBundle::mainBundle()->bundlePath() + "/Data/Raw/missing.mp4"));
    EXPECT_EQ(EngineController()->presentedViewController(), nullptr);
    // After two turns an accepted movie could already be finished and dismissed, so the missing
    // controller alone proves little. The context that is still alive tells a refusal from a
    // normal end.
    ASSERT_NE(CurContext, nullptr) << "idle";
    EXPECT_TRUE(enginedouble::IsPaused());
    KorvaStopMPMovieIfPlaying();
    EXPECT_EQ(CurContext, nullptr);
    EXPECT_FALSE(enginedouble::IsPaused()) << "no controller ever disappears, so the stop resumes the engine";
}

TEST_F(MovieTest, MovieControllerAnswersAsTheRootController)
{
    // A root limited to landscape (engine orientation 3).
    KorvaAppController* app = StartHost();
    // Has to be set between starting the host and launching it, so that the launch already sees
    // the request.
    enginedouble::Config().requestedOrientation = 3;
    UIApplicationHost::Launch();
    Turn();
    app->repaint();
    const std::shared_ptr<UIViewController> root = app->window()->rootViewController();
    // The mask has one bit for each orientation, so landscape orientation 3 alone gives 1 << 3 =
    // 8.
    ASSERT_EQ(root->sendSupportedInterfaceOrientations(), 8u);

    auto movie = std::make_shared<KorvaVideoViewController>(MovieURLForPath("a.mp4"));
    EXPECT_EQ(movie->sendSupportedInterfaceOrientations(), 8u) << "landscape only, as the root";
    EXPECT_EQ(movie->sendShouldAutorotate(), root->sendShouldAutorotate());
    EXPECT_EQ(movie->sendPrefersStatusBarHidden(), root->sendPrefersStatusBarHidden());
    EXPECT_EQ(movie->sendPreferredStatusBarStyle(), root->sendPreferredStatusBarStyle());
    EXPECT_NE(UIViewController::RotationMethodsOfClass<KorvaVideoViewController>().viewWillTransition, nullptr)
        << "rotates like the game";
    root->presentViewController(movie);
    EXPECT_EQ(movie->interfaceOrientation(), 3);
    root->dismissViewController();

    // Setting a method the class answers replaces it; a selector it does not answer is refused.
    UIControllerMethodTable& movieClass = UIViewController::InstanceMethodsOfClass<KorvaVideoViewController>();
    // The table belongs to the class, so the replacement also affects the controller made earlier.
    ObjCSetKnownInstanceMethod(movieClass, "preferredStatusBarStyle", [](const UIViewController*) { return 1L; });
    EXPECT_EQ(movie->sendPreferredStatusBarStyle(), 1);
    ErrorLog errors;
    ObjCSetKnownInstanceMethod(movieClass, "playMovieBackwards", [](const UIViewController*) { return 1L; });
    EXPECT_TRUE(errors.Contains("ObjCSetKnownInstanceMethod: the class does not answer playMovieBackwards"));
    // A refused selector must not leave an entry behind in the table.
    EXPECT_EQ(movieClass.count("playMovieBackwards"), 0u);
    // The table would outlive this test, so the replaced status bar style is removed for those
    // that follow.
    movieClass.clear();
}

TEST_F(MovieTest, PinchRecognizersAreDisabledWhenTouchesBegin)
{
    StartEngine();
    MPMoviePlayerHost::SetHoldPlayback(true);
    Play("a.mp4", 0, 0);
    Turn();
    UIViewController* movie = EngineController()->presentedViewController();
    ASSERT_NE(movie, nullptr);
    auto pinch = std::make_shared<UIPinchGestureRecognizer>();
    auto tap = std::make_shared<UITapGestureRecognizer>();
    movie->view()->addGestureRecognizer(pinch);
    movie->view()->addGestureRecognizer(tap);
    UITouchDispatcher touches;
    touches.Deliver(1, UITouchPhaseBegan, CGPointMake(10, 10), 1, 1.0);
    // Checked while the finger is still down, because the recognizer has to be off before a pinch
    // can develop.
    EXPECT_FALSE(pinch->isEnabled());
    EXPECT_TRUE(tap->isEnabled()) << "only pinch recognizers";
    touches.Deliver(1, UITouchPhaseEnded, CGPointMake(10, 10), 1, 1.1);
    KorvaStopMPMovieIfPlaying();
}
