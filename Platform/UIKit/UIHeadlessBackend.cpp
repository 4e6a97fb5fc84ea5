/*
 * Runs the application without a window on a virtual nanosecond clock that holds still while code
 * executes and then jumps straight to the next thing due. Start loads the touch script, brings up
 * the headless display and installs the clock; each perform pass then delivers due script events,
 * advances the clock and signals the display links. Finished frames arrive in Show, which can
 * record them as numbered pictures. Both the event list and the refresh schedule are measured from
 * virtual time zero, and Shutdown hands the clock source back.
 */
#include <algorithm>
#include <atomic>
#include <climits>
#include <cmath>
#include <cstdio>
#include <fstream>
#include <sstream>
#include <time.h>

#include "Platform/Foundation/MachTime.h"
#include "Platform/Foundation/NSLog.h"
#include "Platform/QuartzCore/CADisplayLink.h"
#include "Platform/QuartzCore/EGLHost.h"
#include "Platform/UIKit/UIBackend.h"
#include "Platform/UIKit/UIImage.h"
#include "Platform/UIKit/UIKeyboard.h"
#include "Platform/UIKit/UIScreen.h"
#include "Platform/UIKit/UITouchDispatcher.h"

namespace
{
// The virtual clock: only the headless backend moves it, in whole refreshes or to the time of the next
// scripted event, so runs repeat exactly.
std::atomic<uint64_t> gVirtualTicks{ 0 };

uint64_t VirtualClock()
{
    return gVirtualTicks.load(std::memory_order_relaxed);
}

// One tick is a nanosecond, so 0.25 seconds becomes 250000000. Rounding instead of truncating
// keeps a decimal time that is stored slightly low from landing one tick early. The time must not
// be negative, because the unsigned result would become a huge tick count.
uint64_t SecondsToTicks(double seconds)
{
    return static_cast<uint64_t>(std::llround(seconds * 1e9));
}

// Real time in the same nanosecond unit as the virtual clock, so the two can be added and compared
// directly. The monotonic clock is used because changes to the system date do not move it.
uint64_t MonotonicTicks()
{
    timespec now = {};
    clock_gettime(CLOCK_MONOTONIC, &now);
    return static_cast<uint64_t>(now.tv_sec) * 1000000000ull + static_cast<uint64_t>(now.tv_nsec);
}

class HeadlessBackend : public UIBackend
{
public:
    // The steps that can fail come first, so a false return leaves the clock source and the main
    // screen untouched, with the reason in error. An empty script path is no failure; the run
    // simply has no scripted input.
    bool Start(const UILaunchSettings& settings, std::string& error) override
    {
        if (!settings.touchScript.empty())
        {
            std::ifstream file(settings.touchScript);
            if (!file)
            {
                error = "Cannot read the touch script " + settings.touchScript;
                return false;
            }
            std::stringstream text;
            text << file.rdbuf();
            if (!UIParseTouchScript(text.str(), settings.touchScript, m_Events, error))
                return false;
        }
        if (!eglhost::InitializeHeadless())
        {
            error = "No headless OpenGL ES display (EGL surfaceless platform)";
            return false;
        }
        m_PngDirectory = settings.pngDirectory;
        UIScreen::ConfigureMainScreen(settings.size, settings.scale, 60);
        gVirtualTicks.store(0);
        // The first refresh is due one whole interval after zero, so script events at time 0 are
        // delivered before anything is drawn.
        m_NextRefresh = UIApplicationHost::kHeadlessRefreshTicks;
        m_NextEvent = 0;
        SetMachClockSource(VirtualClock);
        m_RealTime = settings.realTime;
        m_RealStart = MonotonicTicks();
        if (m_RealTime)
            NSLog("Running headless (no window) at 60 frames a second until interrupted (Ctrl-C). --frames N stops "
                  "after N frames; --png-dir DIR records them as pictures and --wav FILE records the sound.");
        return true;
    }

    void Shutdown() override
    {
        // The timestamp is taken while the virtual clock is still installed, which keeps the
        // cancelled touches on the same timeline as the events delivered before them.
        m_Touches.CancelAll(CACurrentMediaTime());
        SetMachClockSource(nullptr);
    }

    bool IsHeadless() const override { return true; }

    // The frame index is used only in the log message; file names come from the picture counter,
    // so the two can differ. The headless frame is ended whether or not a picture was wanted or
    // could be read.
    void Show(CAEAGLLayer& layer, unsigned renderbuffer, int width, int height, unsigned frameIndex) override
    {
        if (!m_PngDirectory.empty())
        {
            std::string pixels;
            if (eglhost::ReadRenderbufferPixels(renderbuffer, width, height, pixels))
                WritePicture(width, height, pixels);
            else
                NSLog("Frame %u could not be read back", frameIndex);
        }
        eglhost::EndHeadlessFrame();
    }

    // Written like a frame, scaled to the screen's pixels, ahead of the first one.
    void ShowWindowImage(const UIImage& image) override
    {
        if (m_PngDirectory.empty() || image.pixelWidth() <= 0 || image.pixelHeight() <= 0)
            return;
        const CGSize pixels = UIScreen::mainScreen()->currentMode()->size();
        const int width = static_cast<int>(pixels.width), height = static_cast<int>(pixels.height);
        if (width <= 0 || height <= 0)
            return;
        std::string scaled(static_cast<size_t>(width) * static_cast<size_t>(height) * 4, '\0');
        const std::vector<unsigned char>& source = image.rgba();
        for (int y = 0; y < height; ++y)
        {
            // Picks the nearest lower source row. Multiplying before dividing keeps the precision
            // of whole numbers: from 320 rows to 480, row 479 gives 479 * 320 / 480 = 319, the
            // last source row. Columns work the same way, and since each axis scales on its own,
            // the aspect ratio is not kept.
            const size_t sy = static_cast<size_t>(y) * static_cast<size_t>(image.pixelHeight()) / static_cast<size_t>(height);
            for (int x = 0; x < width; ++x)
            {
                const size_t sx = static_cast<size_t>(x) * static_cast<size_t>(image.pixelWidth()) / static_cast<size_t>(width);
                const size_t from = (sy * static_cast<size_t>(image.pixelWidth()) + sx) * 4;
                const size_t to = (static_cast<size_t>(y) * static_cast<size_t>(width) + static_cast<size_t>(x)) * 4;
                for (int c = 0; c < 4; ++c)
                    scaled[to + c] = static_cast<char>(source[from + c]);
            }
        }
        WritePicture(width, height, scaled);
    }

    // One pass moves the clock by at most one step. With a scripted event at 10 ms and the refresh
    // at about 16.7 ms, the first pass stops at 10 ms, and the next delivers the event and goes on
    // to the refresh. An event that falls exactly on a refresh is delivered one pass after it.
    void perform(NSRunLoop& runLoop) override
    {
        if (UIApplicationHost::ConsumeTerminationSignal())
        {
            UIApplicationHost::RequestTerminate();
            return;
        }
        DeliverDueEvents();
        // A quit event may just have been delivered, and then neither the clock nor the display
        // may move again.
        if (UIApplicationHost::TerminateRequested())
            return;

        // Move the clock straight to whatever comes next: a refresh, a scripted event or a delayed perform.
        uint64_t next = m_NextRefresh;
        if (m_NextEvent < m_Events.size())
            next = std::min(next, SecondsToTicks(m_Events[m_NextEvent].time));
        next = std::min(next, runLoop.nextTimedPerform());
        // The next timed perform may already be due; the clock then stays where it is, since it
        // must not run backwards.
        if (next > gVirtualTicks.load())
        {
            if (m_RealTime)
                WaitForRealTime(next);
            gVirtualTicks.store(next);
        }
        // The clock is never moved beyond m_NextRefresh, so no refresh can be skipped and one pass
        // signals at most one.
        if (gVirtualTicks.load() >= m_NextRefresh)
        {
            m_NextRefresh += UIApplicationHost::kHeadlessRefreshTicks;
            CADisplayLink::DisplayRefreshed(UIApplicationHost::kHeadlessRefreshTicks * 1e-9);
        }
    }

private:
    // Pictures are numbered in the order they were shown.
    void WritePicture(int width, int height, const std::string& pixels)
    {
        // The longest name, with a ten-digit number, takes 22 characters with its terminator.
        // Padding to five digits makes the files sort by name in the order shown, up to 99999.
        char name[32];
        std::snprintf(name, sizeof(name), "/frame-%05u.png", m_PictureCount++);
        eglhost::WritePNG(m_PngDirectory + name, width, height, pixels);
    }

    // Shared by the window image and the frames: if a window image is written first it takes
    // number 0 and the frames follow from 1.
    unsigned m_PictureCount = 0;
    // Sleeps until the real time since start reaches the virtual time. A run that fell behind by more than a
    // refresh (a long frame) starts counting again from now instead of rushing to catch up. A signal ends the wait.
    void WaitForRealTime(uint64_t virtualTicks)
    {
        const uint64_t now = MonotonicTicks();
        const uint64_t due = m_RealStart + virtualTicks;
        if (now > due + UIApplicationHost::kHeadlessRefreshTicks)
        {
            // Moves the start so that the current virtual time counts as due right now. If 7 real
            // seconds have passed at virtual second 5, the start moves 2 seconds later.
            m_RealStart = now - virtualTicks;
            return;
        }
        if (now >= due)
            return;
        // The wait is to an absolute time, so the moment spent between reading the clock and going
        // to sleep does not add up as drift.
        const timespec wait = { static_cast<time_t>(due / 1000000000ull), static_cast<long>(due % 1000000000ull) };
        clock_nanosleep(CLOCK_MONOTONIC, TIMER_ABSTIME, &wait, nullptr);
    }

    // Stops at the first event that is not yet due, so events go out in list order and one with a
    // later time holds back those behind it. The clock does not move in here, so events delivered
    // in one call share the same time.
    void DeliverDueEvents()
    {
        const uint64_t now = gVirtualTicks.load();
        while (m_NextEvent < m_Events.size() && SecondsToTicks(m_Events[m_NextEvent].time) <= now)
        {
            // The index moves on before the event is handled, so an event is delivered once even
            // when its case returns early.
            const UIScriptEvent& event = m_Events[m_NextEvent++];
            const double timestamp = CACurrentMediaTime();
            switch (event.kind)
            {
                case UIScriptEvent::kBegan:
                    m_Touches.Deliver(event.finger, UITouchPhaseBegan, event.point, 1, timestamp);
                    break;
                case UIScriptEvent::kMoved:
                    m_Touches.Deliver(event.finger, UITouchPhaseMoved, event.point, 1, timestamp);
                    break;
                case UIScriptEvent::kEnded:
                    m_Touches.Deliver(event.finger, UITouchPhaseEnded, event.point, 1, timestamp);
                    break;
                case UIScriptEvent::kCancelled:
                    m_Touches.Deliver(event.finger, UITouchPhaseCancelled, event.point, 1, timestamp);
                    break;
                case UIScriptEvent::kResign:
                    UIApplicationHost::SendWillResignActive();
                    break;
                case UIScriptEvent::kActive:
                    UIApplicationHost::SendDidBecomeActive();
                    break;
                case UIScriptEvent::kText:
                    UIKeyboardHost::TypeText(event.text);
                    break;
                case UIScriptEvent::kKey:
                    if (event.text == "return")
                        UIKeyboardHost::PressReturn();
                    else
                        UIKeyboardHost::PressEscape();
                    break;
                case UIScriptEvent::kQuit:
                    UIApplicationHost::RequestTerminate();
                    // Leaves at once, so events after the quit are not delivered even if they are
                    // due at the same time.
                    return;
            }
        }
    }

    std::vector<UIScriptEvent> m_Events;
    size_t m_NextEvent = 0;
    uint64_t m_NextRefresh = 0;
    std::string m_PngDirectory;
    bool m_RealTime = false;
    uint64_t m_RealStart = 0; // the monotonic clock when the virtual clock was 0
    UITouchDispatcher m_Touches;
};
}

std::unique_ptr<UIBackend> CreateHeadlessBackend()
{
    return std::unique_ptr<UIBackend>(new HeadlessBackend());
}
