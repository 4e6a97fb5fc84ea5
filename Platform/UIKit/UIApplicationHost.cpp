/*
 * Runs an application's life from start to shutdown on one process-wide state. Start picks a
 * window or headless backend, hooks it into the main run loop and frame presentation, and installs
 * the signal handlers and delegate. Launch sends the first callbacks, Run turns the loop until
 * termination is requested, and Shutdown undoes the setup. Presented frames arrive in OnPresent,
 * which counts them, passes them to the backend and applies the frame limit. Signals only raise a
 * flag that ConsumeTerminationSignal hands over once.
 */
#include "Platform/UIKit/UIApplicationHost.h"

#include <csignal>
#include <cstdlib>

#include "Platform/Foundation/NSBundle.h"
#include "Platform/Foundation/NSLog.h"
#include "Platform/Foundation/NSNotificationCenter.h"
#include "Platform/QuartzCore/CADisplayLink.h"
#include "Platform/QuartzCore/EGLHost.h"
#include "Platform/UIKit/UIApplication.h"
#include "Platform/UIKit/UIBackend.h"
#include "Platform/UIKit/UIImage.h"
#include "Platform/UIKit/UIScreen.h"
#include "Platform/UIKit/UIView.h"

namespace
{
struct HostState
{
    std::unique_ptr<UIBackend> backend;
    UILaunchSettings settings;
    unsigned presented = 0;
    bool started = false;
    bool active = false;
    bool terminateRequested = false;
    struct sigaction previousInt;
    struct sigaction previousTerm;
};

HostState& State()
{
    // Allocated once and never deleted, so the state stays valid for code that runs during static
    // destruction at exit.
    static HostState* state = new HostState();
    return *state;
}

// A signal handler writes this, hence volatile sig_atomic_t; the handler does nothing more because
// locks and allocation are not async-signal-safe.
volatile std::sig_atomic_t gTerminationSignal = 0;

void OnTerminationSignal(int)
{
    gTerminationSignal = 1;
}

bool DisplayExists()
{
    // A variable that is set but empty counts as no display.
    const char* x11 = std::getenv("DISPLAY");
    const char* wayland = std::getenv("WAYLAND_DISPLAY");
    return (x11 != nullptr && x11[0] != 0) || (wayland != nullptr && wayland[0] != 0);
}

void OnPresent(CAEAGLLayer& layer, unsigned renderbuffer, int width, int height)
{
    HostState& state = State();
    // The index starts at 0 and the count runs one ahead: with a limit of 3, the frame with index
    // 2 is shown, brings the count to 3 and then requests termination.
    const unsigned index = state.presented++;
    if (state.backend != nullptr)
        state.backend->Show(layer, renderbuffer, width, height, index);
    if (state.settings.frames > 0 && state.presented >= static_cast<unsigned>(state.settings.frames))
        UIApplicationHost::RequestTerminate();
}
}

bool UIApplicationHost::Start(const UILaunchSettings& settings, std::shared_ptr<UIApplicationDelegate> delegate,
                              std::string& error)
{
    HostState& state = State();
    if (state.started)
    {
        error = "The application host runs already";
        return false;
    }
    if (delegate == nullptr)
    {
        error = "The application host needs a delegate";
        return false;
    }

    // Shutdown leaves the frame count and the termination request readable; they are cleared only
    // here, for the next run.
    state.settings = settings;
    state.presented = 0;
    state.active = false;
    state.terminateRequested = false;
    gTerminationSignal = 0;
    NSBundle::setMainBundlePath(settings.bundle);
    UIApplyDeviceSettings(settings);

    if (!settings.headless && DisplayExists())
    {
        state.backend = CreateWindowBackend();
        std::string windowError;
        // A window that fails to start is only logged; dropping it lets the headless fallback
        // below take over.
        if (state.backend != nullptr && !state.backend->Start(settings, windowError))
        {
            NSLog("No window (%s); running headless", windowError.c_str());
            state.backend.reset();
        }
    }
    if (state.backend == nullptr)
    {
        state.backend = CreateHeadlessBackend();
        // No fallback remains, so the reason goes to the caller. Signal handlers and the run loop
        // source are not installed yet, so dropping the backend lets a later Start try again.
        if (!state.backend->Start(settings, error))
        {
            state.backend.reset();
            return false;
        }
    }

    eglhost::SetPresentHandler(OnPresent);
    NSRunLoop::mainRunLoop()->addSource(state.backend.get());

    // The old actions are kept for Shutdown to restore. Zero flags mean no SA_RESTART, so a
    // blocking call may return early with EINTR when a signal arrives.
    struct sigaction action = {};
    action.sa_handler = OnTerminationSignal;
    sigemptyset(&action.sa_mask);
    sigaction(SIGINT, &action, &state.previousInt);
    sigaction(SIGTERM, &action, &state.previousTerm);

    // Must precede the move below, which empties this pointer; init therefore runs before the
    // application has its delegate.
    delegate->init();
    UIApplication::SetSharedApplication(std::move(delegate));
    state.started = true;
    return true;
}

void UIApplicationHost::Launch()
{
    UIApplication* application = UIApplication::sharedApplication();
    if (application == nullptr || application->delegate() == nullptr)
        return;
    // The results are ignored: a delegate returning false does not stop the launch.
    application->delegate()->applicationWillFinishLaunching(application, nullptr);
    application->delegate()->applicationDidFinishLaunching(application, nullptr);
    NSNotificationCenter::defaultCenter()->postNotificationName(UIApplicationDidFinishLaunchingNotification, application,
                                                                nullptr);
    // The window's picture until the first frame.
    if (State().backend != nullptr && State().presented == 0)
        if (UIImageView* shown = UIFindShownImageView(UIWindow::keyWindow()))
            State().backend->ShowWindowImage(*shown->image());
    SendDidBecomeActive();
}

// A termination requested before Run, for instance during Launch, skips the loop, but the delegate
// still gets applicationWillTerminate.
void UIApplicationHost::Run()
{
    HostState& state = State();
    if (!state.started)
        return;
    NSRunLoop* runLoop = NSRunLoop::mainRunLoop();
    // A stop that is not a termination just resumes the loop.
    while (!state.terminateRequested)
        runLoop->run();
    UIApplication* application = UIApplication::sharedApplication();
    if (application != nullptr && application->delegate() != nullptr)
    {
        application->delegate()->applicationWillTerminate(application);
        NSNotificationCenter::defaultCenter()->postNotificationName(UIApplicationWillTerminateNotification, application,
                                                                    nullptr);
    }
}

void UIApplicationHost::RequestTerminate()
{
    // Set before stopping, so that the loop in Run sees the request instead of starting again.
    State().terminateRequested = true;
    NSRunLoop::mainRunLoop()->stop();
}

bool UIApplicationHost::TerminateRequested()
{
    return State().terminateRequested;
}

void UIApplicationHost::Shutdown()
{
    HostState& state = State();
    if (!state.started)
        return;
    // Links hold their targets' actions: drop them before the delegate goes.
    CADisplayLink::InvalidateAll();
    // The run loop was given a raw pointer to the backend, so it is reset before the backend is
    // destroyed below.
    NSRunLoop::mainRunLoop()->reset();
    eglhost::SetPresentHandler(nullptr);
    UIApplication::ClearSharedApplication();
    NSNotificationCenter::defaultCenter()->removeAllObservers();
    if (state.backend != nullptr)
        state.backend->Shutdown();
    state.backend.reset();
    sigaction(SIGINT, &state.previousInt, nullptr);
    sigaction(SIGTERM, &state.previousTerm, nullptr);
    state.started = false;
    state.active = false;
}

bool UIApplicationHost::IsStarted()
{
    return State().started;
}

bool UIApplicationHost::IsHeadless()
{
    const HostState& state = State();
    return state.backend == nullptr || state.backend->IsHeadless();
}

bool UIApplicationHost::IsActive()
{
    return State().active;
}

unsigned UIApplicationHost::PresentedFrameCount()
{
    return State().presented;
}

void UIApplicationHost::ResizeScreen(const CGSize& size)
{
    // The negated comparisons also turn away NaN, along with zero and negative sizes.
    if (!(size.width > 0) || !(size.height > 0))
        return;
    UIScreen* screen = UIScreen::mainScreen();
    UIScreen::ConfigureMainScreen(size, screen->scale(), screen->maximumFramesPerSecond());
    if (UIWindow* window = UIWindow::keyWindow())
        window->Resize(size);
}

void UIApplicationHost::SendWillResignActive()
{
    UIApplication* application = UIApplication::sharedApplication();
    // Changed before the callback, so IsActive already answers false inside it, and changed even
    // when no application exists.
    State().active = false;
    if (application != nullptr && application->delegate() != nullptr)
    {
        application->delegate()->applicationWillResignActive(application);
        NSNotificationCenter::defaultCenter()->postNotificationName(UIApplicationWillResignActiveNotification,
                                                                    application, nullptr);
    }
}

void UIApplicationHost::SendDidBecomeActive()
{
    UIApplication* application = UIApplication::sharedApplication();
    State().active = true;
    if (application != nullptr && application->delegate() != nullptr)
    {
        application->delegate()->applicationDidBecomeActive(application);
        NSNotificationCenter::defaultCenter()->postNotificationName(UIApplicationDidBecomeActiveNotification,
                                                                    application, nullptr);
    }
}

// Several signals arriving before this call merge into one true answer.
bool UIApplicationHost::ConsumeTerminationSignal()
{
    if (gTerminationSignal == 0)
        return false;
    gTerminationSignal = 0;
    return true;
}
