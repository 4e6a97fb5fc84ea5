/*
 * Plays one movie at a time over the engine, with CurContext holding the movie being played.
 * KorvaPlayMPMovie ends the previous context, makes a new one and lets initAndPlay pause the
 * engine and queue actuallyStartTheMovie, which builds the controller, subscribes to notifications
 * and presents it. The end of playback, leaving full screen, a touch on the overlay and
 * KorvaStopMPMovieIfPlaying lead to finish, whose teardown runs once per context. The engine
 * resumes from the controller's viewDidDisappear, or from the teardown when no controller was
 * presented.
 */
#include "Classes/Korva/FullScreenMoviePlayer.h"

#include <cstdio>
#include <cstring>
#include <string>

#include "Classes/Korva/KorvaInterface.h"
#include "Classes/Korva/KorvaShellInterface.h"
#include "Classes/UI/KorvaViewControllerBase.h"
#include "Platform/Foundation/NSBundle.h"
#include "Platform/Foundation/NSException.h"
#include "Platform/Foundation/NSNotificationCenter.h"
#include "Platform/Foundation/NSRunLoop.h"
#include "Platform/UIKit/UIApplication.h"
#include "Platform/UIKit/UITouch.h"

// Never destroyed: a movie still playing at exit must not call the engine from a static destructor.
std::shared_ptr<MPVideoContext>& CurContext = *new std::shared_ptr<MPVideoContext>();

namespace
{
// The questions the movie's controller answers as the root controller does; the constructor copies
// them one by one.
const char* const kMovieCopiedSelectors[] = { "shouldAutorotate", "supportedInterfaceOrientations",
                                              "prefersStatusBarHidden", "preferredStatusBarStyle" };

UIViewController* MovieGLViewController()
{
    return static_cast<UIViewController*>(KorvaGetGLViewController());
}
}

// Mode 1 gives embedded controls, 2 and 3 give none, and other values, such as 0 or 7, fall to the
// full-screen controls.
int MovieControlStyleForMode(int controlMode)
{
    switch (controlMode)
    {
        case 1:
            return MPMovieControlStyleEmbedded;
        case 2:
        case 3:
            return MPMovieControlStyleNone;
        default:
            return MPMovieControlStyleFullscreen;
    }
}

// Modes 2 and 3 both hide the controls; the touch overlay is what sets them apart.
bool MovieCancelsOnTouch(int controlMode)
{
    return controlMode == 2;
}

// Values 0 to 3 pass through unchanged, so the engine's numbering has to match the platform's; -1
// or 4 becomes MPMovieScalingModeNone.
int MovieScalingModeForMode(int scalingMode)
{
    return scalingMode >= 0 && scalingMode <= 3 ? scalingMode : MPMovieScalingModeNone;
}

std::shared_ptr<NSURL> MovieURLForPath(const char* path)
{
    const std::string text = path != nullptr ? path : "";
    if (text.find("://") != std::string::npos)
        return std::make_shared<NSURL>(text);
    if (!text.empty() && text[0] == '/')
        return NSURL::fileURLWithPath(text);
    return NSURL::fileURLWithPath(NSBundle::mainBundle()->bundlePath() + "/Data/Raw/" + text);
}

// A null selector is looked up as an empty name and goes through the same check. When the check
// fails the table is left untouched.
void ObjCSetKnownInstanceMethod(UIControllerMethodTable& controllerClass, const char* selector,
                                UIControllerMethod implementation)
{
    const std::string name = selector != nullptr ? selector : "";
    if (!UIViewController::ClassAnswers(controllerClass, name))
    {
        NSAssertionFailed(("ObjCSetKnownInstanceMethod: the class does not answer " + name).c_str());
        return;
    }
    controllerClass[name] = std::move(implementation);
}

// A source without the method is skipped silently, where ObjCSetKnownInstanceMethod asserts. The
// entry written is a forwarder that looks the method up again at each call, so a later change in
// the source's answer is followed.
void ObjCCopyInstanceMethod(UIControllerMethodTable& targetClass, const std::shared_ptr<UIViewController>& source,
                            const char* selector)
{
    if (source == nullptr || selector == nullptr || !source->instanceMethod(selector))
        return;
    // The source class's answer, for as long as the controller standing for that class lives.
    const std::weak_ptr<UIViewController> weak = source;
    // Copied into a string because the forwarder outlives this call and the caller's pointer may
    // not.
    const std::string name = selector;
    targetClass[name] = [weak, name](const UIViewController* self) -> long {
        const std::shared_ptr<UIViewController> from = weak.lock();
        // The method runs on the target's self, not on the source. Once the source is gone, a
        // plain UIViewController's implementation answers instead.
        const UIControllerMethod method = from != nullptr ? from->instanceMethod(name) : nullptr;
        return method ? method(self) : UIViewController().instanceMethod(name)(self);
    };
}

// The patches go into the table of the class, not of this instance, and are made again at each
// construction from the root controller of that moment. With no window or no root controller the
// class keeps the answers it had.
KorvaVideoViewController::KorvaVideoViewController(std::shared_ptr<NSURL> url)
    : MPMoviePlayerViewController(std::move(url))
{
    UIControllerMethodTable& ownClass = UIViewController::InstanceMethodsOfClass<KorvaVideoViewController>();
    UIWindow* window = UIApplication::sharedApplication() != nullptr ? UIApplication::sharedApplication()->keyWindow()
                                                                     : UIWindow::keyWindow();
    const std::shared_ptr<UIViewController> root = window != nullptr ? window->rootViewController() : nullptr;
    if (root != nullptr)
        for (const char* selector : kMovieCopiedSelectors)
            ObjCCopyInstanceMethod(ownClass, root, selector);
    AddViewControllerDefaultRotationHandling(UIViewController::RotationMethodsOfClass<KorvaVideoViewController>());
}

// The recognizers are reached through the touches themselves, so the pinch is switched off before
// the base class handles the touch. The typeid test matches the exact class; a recognizer derived
// from it stays enabled.
void KorvaVideoViewController::touchesBegan(NSSet* touches, UIEvent* event)
{
    // No pinch-zooming of the movie.
    if (touches != nullptr)
        for (const NSObjectRef& object : touches->allObjects())
            if (const UITouch* touch = dynamic_cast<const UITouch*>(object.get()))
                for (const std::shared_ptr<UIGestureRecognizer>& recognizer : touch->gestureRecognizers())
                    if (recognizer->isEnabled() && typeid(*recognizer) == typeid(UIPinchGestureRecognizer))
                        recognizer->setEnabled(false);
    MPMoviePlayerViewController::touchesBegan(touches, event);
}

// This is the resume that pairs with KorvaPause(1) in initAndPlay for a presented movie;
// FinishImpl leaves it to this method.
void KorvaVideoViewController::viewDidDisappear(bool animated)
{
    MPMoviePlayerViewController::viewDidDisappear(animated);
    KorvaPause(0);
}

void CancelMovieView::touchesEnded(NSSet* touches, UIEvent* event)
{
    // The view may go with the context: keep both until the end of the call.
    const std::shared_ptr<UIView> self = shared_from_this();
    // Removed first, so the overlay goes away even when no context is left to finish.
    removeFromSuperview();
    if (const std::shared_ptr<MPVideoContext> context = CurContext)
        context->finish();
}

// Calls FinishImpl directly: in a destructor weak_from_this can no longer give the owner that
// finish tries to hold.
MPVideoContext::~MPVideoContext()
{
    FinishImpl();
}

// The fields must be set before the block runs, because actuallyStartTheMovie receives just the
// URL and reads the rest from them. The context must already be owned by a shared_ptr, or the weak
// pointer is empty and the movie is not started.
void MPVideoContext::initAndPlay(const std::shared_ptr<NSURL>& url, const std::shared_ptr<UIColor>& color,
                                 int controlStyle, int scaling, bool cancel)
{
    KorvaPause(1);
    moviePlayer.reset();
    movieController.reset();
    overlayView.reset();
    controlMode = controlStyle;
    scalingMode = scaling;
    bgColor = color;
    cancelOnTouch = cancel;
    // A context finished or gone before its turn starts nothing.
    const std::weak_ptr<MPVideoContext> weak = weak_from_this();
    NSRunLoop::mainRunLoop()->performAfterDelay([weak, url] {
        if (const std::shared_ptr<MPVideoContext> context = weak.lock())
            context->actuallyStartTheMovie(url);
    }, 0);
}

void MPVideoContext::actuallyStartTheMovie(const std::shared_ptr<NSURL>& url)
{
    NSAutoreleasePool pool;
    // finish may have run between the queueing and this turn while someone still held the context.
    if (m_Finished)
        return;
    movieController = MPCanMakeMovieController(url.get()) ? std::make_shared<KorvaVideoViewController>(url) : nullptr;
    moviePlayer = movieController != nullptr ? movieController->moviePlayer() : nullptr;
    if (movieController == nullptr || moviePlayer == nullptr)
        return;

    moviePlayer->backgroundView()->setBackgroundColor(bgColor);
    moviePlayer->setControlStyle(controlMode);
    moviePlayer->setScalingMode(scalingMode);

    // The notification center keeps the blocks, so a strong capture would keep the context alive
    // and its destructor, which removes them, from running. Subscribing before presenting means an
    // early end is not missed.
    const std::weak_ptr<MPVideoContext> weak = weak_from_this();
    NSNotificationCenter* center = NSNotificationCenter::defaultCenter();
    m_Observers.push_back(center->addObserver(MPMoviePlayerPlaybackDidFinishNotification, moviePlayer.get(),
                                              [weak](const NSNotification&) {
                                                  if (const std::shared_ptr<MPVideoContext> context = weak.lock())
                                                      context->moviePlayBackDidFinish();
                                              }));
    m_Observers.push_back(center->addObserver(MPMoviePlayerDidExitFullscreenNotification, moviePlayer.get(),
                                              [weak](const NSNotification&) {
                                                  if (const std::shared_ptr<MPVideoContext> context = weak.lock())
                                                      context->moviePlayBackDidFinish();
                                              }));
    // The route is not tied to a player, so this observer takes a null object and hears the
    // notification from any sender.
    m_Observers.push_back(center->addObserver(AVAudioSessionRouteChangeNotification, nullptr,
                                              [weak](const NSNotification&) {
                                                  if (const std::shared_ptr<MPVideoContext> context = weak.lock())
                                                      context->audioRouteChanged();
                                              }));

    if (UIViewController* engineController = MovieGLViewController())
    {
        engineController->presentViewController(movieController);
        // Tells FinishImpl that viewDidDisappear will resume the engine.
        m_Presented = true;
    }

    // The clear view has the window's frame and is brought to its front, so it receives the
    // touches ahead of the movie's own views.
    if (cancelOnTouch)
    {
        UIWindow* window = static_cast<UIWindow*>(KorvaGetMainWindow());
        if (window != nullptr)
        {
            overlayView = std::make_shared<CancelMovieView>(window->frame());
            overlayView->setBackgroundColor(UIColor::clearColor());
            window->addSubview(overlayView);
            window->bringSubviewToFront(overlayView.get());
        }
    }
}

void MPVideoContext::moviePlayBackDidFinish()
{
    finish();
}

// A route change, such as unplugging headphones, can pause playback; play carries on. Before the
// start and after the teardown there is no player and nothing happens.
void MPVideoContext::audioRouteChanged()
{
    if (moviePlayer != nullptr)
        moviePlayer->play();
}

void MPVideoContext::finish()
{
    // Clearing CurContext may drop the last reference: stay alive until the end.
    const std::shared_ptr<MPVideoContext> self = weak_from_this().lock();
    FinishImpl();
}

// Can be reached from a notification, a touch, the engine or the destructor, and more than once.
// The flag is set before any other step so that a callback raised by the teardown returns at once.
void MPVideoContext::FinishImpl()
{
    if (m_Finished)
        return;
    m_Finished = true;
    // Observers are added only after a player exists, so this test covers them. They go before
    // stop below, whose own notifications would otherwise come back here.
    if (moviePlayer != nullptr)
    {
        for (uint64_t token : m_Observers)
            NSNotificationCenter::defaultCenter()->removeObserver(token);
        m_Observers.clear();
    }
    if (overlayView != nullptr)
        overlayView->removeFromSuperview();
    overlayView.reset();
    if (movieController != nullptr)
    {
        if (UIViewController* engineController = MovieGLViewController())
            engineController->dismissViewController();
        else
            movieController->dismissViewController();
        movieController.reset();
    }
    if (moviePlayer != nullptr)
    {
        moviePlayer->pause();
        moviePlayer->stop();
        moviePlayer.reset();
    }
    // A movie that never showed has no controller to disappear: resume here, or the engine stays paused.
    if (!m_Presented)
        KorvaPause(0);
    // Compared first, so that finishing an older context does not clear a newer one.
    if (CurContext.get() == this)
        CurContext.reset();
}

// The old context is finished before CurContext is replaced. The assignment to CurContext keeps
// the new one alive after this call, since the queued start holds a weak pointer. A non-null
// backgroundColor must point to four floats; null means black.
extern "C" void KorvaPlayMPMovie(const char* path, const float* backgroundColor, int controlMode, int scalingMode)
{
    const std::shared_ptr<NSURL> url = MovieURLForPath(path);
    if (const std::shared_ptr<MPVideoContext> current = CurContext)
        current->finish();
    const float* c = backgroundColor;
    auto color = c != nullptr ? std::make_shared<UIColor>(c[0], c[1], c[2], c[3]) : UIColor::blackColor();
    auto context = std::make_shared<MPVideoContext>();
    CurContext = context;
    context->initAndPlay(url, color, MovieControlStyleForMode(controlMode), MovieScalingModeForMode(scalingMode),
                         MovieCancelsOnTouch(controlMode));
}

extern "C" void KorvaStopMPMovieIfPlaying()
{
    if (const std::shared_ptr<MPVideoContext> current = CurContext)
        current->finish();
}
