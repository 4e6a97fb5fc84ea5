/*
 * Runs the app in a desktop window: SDL supplies the X11 window and the input, and EGL draws on
 * that window. Start builds these in order, SDL, window, EGL, and then sets up the main screen and
 * the first refresh deadline. Each call of perform drains the input into touches, keys and
 * application state changes, then either fires a display refresh or sleeps until something is due.
 * Show copies a finished renderbuffer to the window, and Shutdown takes everything down in
 * reverse. Input positions are turned from pixels or fractions into points before they reach the
 * touch dispatcher.
 */
#include <algorithm>
#include <cmath>
#include <cstdlib>
#include <map>

#include "Platform/Foundation/MachTime.h"
#include "Platform/Foundation/SDLLibrary.h"
#include "Platform/QuartzCore/CADisplayLink.h"
#include "Platform/QuartzCore/EGLHost.h"
#include "Platform/UIKit/UIBackend.h"
#include "Platform/UIKit/UIKeyboard.h"
#include "Platform/UIKit/UIScreen.h"
#include "Platform/UIKit/UITouchDispatcher.h"

namespace
{
// The mouse is one more finger.
const int kMouseFinger = 0;
const int kFirstTouchFinger = 1;

// An SDL window with our own EGL display, config and contexts over its X11 window. The run loop waits for input
// or the next refresh; refreshes come at the display mode's rate.
class WindowBackend : public UIBackend
{
public:
    bool Start(const UILaunchSettings& settings, std::string& error) override
    {
        m_SDL = SDLLibrary::Get();
        if (m_SDL == nullptr)
        {
            error = "SDL2 could not be opened";
            return false;
        }
        const char* x11 = std::getenv("DISPLAY");
        // X11 is asked for only when a display is named; otherwise SDL picks its driver, and the
        // subsystem check further down decides. Hints have to come before Init, which chooses the
        // driver.
        if (x11 != nullptr && x11[0] != 0)
            m_SDL->SetHint(SDL_HINT_VIDEODRIVER, "x11");
        // SIGINT and SIGTERM belong to the host; fingers and the mouse stay apart.
        m_SDL->SetHint(SDL_HINT_NO_SIGNAL_HANDLERS, "1");
        // Without these two hints SDL could turn one press into both a mouse and a finger event,
        // and it would be delivered twice under different finger numbers.
        m_SDL->SetHint(SDL_HINT_TOUCH_MOUSE_EVENTS, "0");
        m_SDL->SetHint(SDL_HINT_MOUSE_TOUCH_EVENTS, "0");
        if (m_SDL->Init(SDL_INIT_VIDEO | SDL_INIT_EVENTS) != 0)
        {
            error = std::string("SDL: ") + m_SDL->GetError();
            return false;
        }
        m_Scale = settings.scale;
        m_PointSize = settings.size;
        SDL_DisplayMode mode;
        // SDL reports 0 for an unknown rate. Falling back to 60 also keeps the division for
        // m_RefreshTicks away from zero.
        const int refresh =
            m_SDL->GetDesktopDisplayMode(0, &mode) == 0 && mode.refresh_rate > 0 ? mode.refresh_rate : 60;

        // Points become pixels: 320 points at scale 2 make 640. Rounding keeps a fractional scale
        // from losing a pixel to truncation.
        const int width = static_cast<int>(std::lround(settings.size.width * settings.scale));
        const int height = static_cast<int>(std::lround(settings.size.height * settings.scale));
        m_Window = m_SDL->CreateWindow("Korva", SDL_WINDOWPOS_CENTERED, SDL_WINDOWPOS_CENTERED, width, height,
                                    SDL_WINDOW_SHOWN | SDL_WINDOW_RESIZABLE);
        if (m_Window == nullptr)
        {
            error = std::string("SDL window: ") + m_SDL->GetError();
            m_SDL->QuitSubSystem(SDL_INIT_VIDEO | SDL_INIT_EVENTS);
            return false;
        }
        SDL_SysWMinfo info;
        // SDL needs the caller's version stamped here before GetWindowWMInfo, or it refuses the
        // call.
        SDL_VERSION(&info.version);
        // The x11 members read below belong to a union, so they mean something only when the
        // subsystem is X11.
        if (!m_SDL->GetWindowWMInfo(m_Window, &info) || info.subsystem != SDL_SYSWM_X11)
        {
            error = "the window is not an X11 window";
            Close();
            return false;
        }
        if (!eglhost::InitializeWindow(info.info.x11.display, static_cast<unsigned long>(info.info.x11.window)))
        {
            error = "no OpenGL ES on the window (EGL)";
            Close();
            return false;
        }
        // Reached only once EGL works, so a failed Start leaves the main screen as it was.
        UIScreen::ConfigureMainScreen(settings.size, settings.scale, refresh);
        // Nanoseconds per refresh, rounded down: 60 Hz gives 16666666.
        m_RefreshTicks = 1000000000ull / static_cast<uint64_t>(refresh);
        m_NextRefresh = mach_absolute_time() + m_RefreshTicks;
        return true;
    }

    void Shutdown() override
    {
        // Held touches are cancelled first, then EGL lets go of the window before Close destroys
        // it.
        m_Touches.CancelAll(CACurrentMediaTime());
        eglhost::ShutdownWindow();
        Close();
    }

    bool IsHeadless() const override { return false; }

    void Show(CAEAGLLayer& layer, unsigned renderbuffer, int width, int height, unsigned frameIndex) override
    {
        int windowWidth = 0, windowHeight = 0;
        // Read for each frame because the user can resize the window while the renderbuffer still
        // has its old size.
        m_SDL->GetWindowSize(m_Window, &windowWidth, &windowHeight);
        eglhost::CopyRenderbufferToWindow(renderbuffer, width, height, windowWidth, windowHeight);
    }

    void perform(NSRunLoop& runLoop) override
    {
        SDL_Event event;
        // The queue is emptied before the refresh, so display link callbacks see the newest input.
        while (m_SDL->PollEvent(&event))
            Handle(event);
        // A caught signal becomes the same request as closing the window, and the check below then
        // stops this turn before another refresh.
        if (UIApplicationHost::ConsumeTerminationSignal())
            UIApplicationHost::RequestTerminate();
        if (UIApplicationHost::TerminateRequested())
            return;

        const uint64_t now = mach_absolute_time();
        if (now >= m_NextRefresh)
        {
            // Stepping from the old deadline keeps the rate from drifting. With a period of 16, a
            // deadline of 100 met at 105 moves to 116; met at 150, 116 is already past, so it
            // becomes 166 and the missed refreshes are dropped.
            m_NextRefresh += m_RefreshTicks;
            if (m_NextRefresh <= now)
                m_NextRefresh = now + m_RefreshTicks;
            CADisplayLink::DisplayRefreshed(m_RefreshTicks * 1e-9);
            return;
        }
        // Queued blocks are ready to run now, so sleeping would only delay them.
        if (runLoop.hasQueuedBlocks())
            return;
        const uint64_t until = std::min(m_NextRefresh, runLoop.nextTimedPerform());
        // The wait is in whole milliseconds and rounds down, so 5.7 ms sleeps 5 and wakes early,
        // not late. Comparing before subtracting keeps a deadline already past from wrapping the
        // unsigned difference. The null event leaves the input queued for the next PollEvent loop.
        if (until > now + 1000000)
            m_SDL->WaitEventTimeout(nullptr, static_cast<int>((until - now) / 1000000));
    }

private:
    // Shared by Shutdown and the failure paths of Start after the window exists. A null m_SDL
    // means nothing was started.
    void Close()
    {
        if (m_SDL == nullptr)
            return;
        if (m_Window != nullptr)
            m_SDL->DestroyWindow(m_Window);
        m_Window = nullptr;
        // Only what the window started: the game-controller layer may keep its own subsystem.
        m_SDL->QuitSubSystem(SDL_INIT_VIDEO | SDL_INIT_EVENTS);
    }

    CGPoint PointOfPixel(double x, double y) const { return CGPointMake(x / m_Scale, y / m_Scale); }

    // Gives each SDL finger a small number that holds until Handle erases it on lifting. The first
    // finger gets 1 and a second 2; if the first lifts and lands again, it gets 3.
    int FingerOf(SDL_FingerID id)
    {
        auto it = m_Fingers.find(id);
        if (it != m_Fingers.end())
            return it->second;
        // Numbers are not reused while the program runs, so a lifted finger never aliases a held one.
        const int finger = m_NextFinger++;
        m_Fingers.emplace(id, finger);
        return finger;
    }

    void Handle(const SDL_Event& event)
    {
        const double now = CACurrentMediaTime();
        switch (event.type)
        {
            case SDL_QUIT:
                UIApplicationHost::RequestTerminate();
                break;
            case SDL_WINDOWEVENT:
                // The release may go to another window once focus is gone, so touches are
                // cancelled here, before the application resigns. The IsActive tests keep either
                // notice from being sent twice in a row.
                if (event.window.event == SDL_WINDOWEVENT_FOCUS_LOST && UIApplicationHost::IsActive())
                {
                    m_Touches.CancelAll(now);
                    UIApplicationHost::SendWillResignActive();
                }
                else if (event.window.event == SDL_WINDOWEVENT_FOCUS_GAINED && !UIApplicationHost::IsActive())
                    UIApplicationHost::SendDidBecomeActive();
                else if (event.window.event == SDL_WINDOWEVENT_SIZE_CHANGED)
                {
                    // The view lays out at the new size; the next repaint rebuilds the surface.
                    m_PointSize = CGSizeMake(event.window.data1 / m_Scale, event.window.data2 / m_Scale);
                    // m_PointSize has to follow the window because finger positions are scaled by
                    // it.
                    UIApplicationHost::ResizeScreen(m_PointSize);
                }
                break;
            case SDL_MOUSEBUTTONDOWN:
                if (event.button.which != SDL_TOUCH_MOUSEID && event.button.button == SDL_BUTTON_LEFT)
                {
                    // Kept for the moves and the release, so the whole touch carries the click
                    // count of its press, at least 1.
                    m_MouseClicks = std::max<unsigned>(1, event.button.clicks);
                    m_Touches.Deliver(kMouseFinger, UITouchPhaseBegan, PointOfPixel(event.button.x, event.button.y),
                                      m_MouseClicks, now);
                }
                break;
            case SDL_MOUSEMOTION:
                // Only motion with the left button held is a touch; hovering delivers nothing.
                if (event.motion.which != SDL_TOUCH_MOUSEID && (event.motion.state & SDL_BUTTON_LMASK) != 0)
                    m_Touches.Deliver(kMouseFinger, UITouchPhaseMoved, PointOfPixel(event.motion.x, event.motion.y),
                                      m_MouseClicks, now);
                break;
            case SDL_MOUSEBUTTONUP:
                if (event.button.which != SDL_TOUCH_MOUSEID && event.button.button == SDL_BUTTON_LEFT)
                    m_Touches.Deliver(kMouseFinger, UITouchPhaseEnded, PointOfPixel(event.button.x, event.button.y),
                                      m_MouseClicks, now);
                break;
            case SDL_TEXTINPUT:
                UIKeyboardHost::TypeText(event.text.text);
                break;
            case SDL_KEYDOWN:
                if (event.key.keysym.sym == SDLK_RETURN || event.key.keysym.sym == SDLK_KP_ENTER)
                    UIKeyboardHost::PressReturn();
                else if (event.key.keysym.sym == SDLK_ESCAPE)
                    UIKeyboardHost::PressEscape();
                break;
            case SDL_FINGERDOWN:
            case SDL_FINGERMOTION:
            case SDL_FINGERUP:
            {
                const int finger = FingerOf(event.tfinger.fingerId);
                // SDL gives finger positions as fractions of the window, so 0.5 across 320 points
                // is 160. No division by m_Scale is needed.
                const CGPoint point =
                    CGPointMake(event.tfinger.x * m_PointSize.width, event.tfinger.y * m_PointSize.height);
                const UITouchPhase phase = event.type == SDL_FINGERDOWN   ? UITouchPhaseBegan
                                           : event.type == SDL_FINGERUP ? UITouchPhaseEnded
                                                                        : UITouchPhaseMoved;
                m_Touches.Deliver(finger, phase, point, 1, now);
                // Erased only after the end is delivered, so that the last event still carries the
                // number the finger began with.
                if (phase == UITouchPhaseEnded)
                    m_Fingers.erase(event.tfinger.fingerId);
                break;
            }
            default:
                break;
        }
    }

    const SDLLibrary* m_SDL = nullptr;
    SDL_Window* m_Window = nullptr;
    CGFloat m_Scale = 1;
    CGSize m_PointSize;
    uint64_t m_RefreshTicks = 16666667;
    // The next deadline, on the mach_absolute_time clock, compared with the run loop's next timed
    // perform.
    uint64_t m_NextRefresh = 0;
    unsigned m_MouseClicks = 1;
    std::map<SDL_FingerID, int> m_Fingers;
    int m_NextFinger = kFirstTouchFinger;
    UITouchDispatcher m_Touches;
};
}

std::unique_ptr<UIBackend> CreateWindowBackend()
{
    return std::unique_ptr<UIBackend>(new WindowBackend());
}
