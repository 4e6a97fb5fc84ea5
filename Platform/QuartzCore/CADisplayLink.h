#pragma once

#include <functional>
#include <memory>

#include "Platform/Foundation/NSObject.h"

class NSRunLoop;

// Seconds of the machine clock.
double CACurrentMediaTime();

// A timer in step with the display: once added to a run loop, its action runs on every frameInterval-th
// refresh of the screen while it is not paused. The run loop keeps it until it is invalidated.
class CADisplayLink : public NSObject, public std::enable_shared_from_this<CADisplayLink>
{
public:
    typedef std::function<void(CADisplayLink* link)> Action;

    static std::shared_ptr<CADisplayLink> displayLinkWithTarget(Action action);

    int frameInterval() const { return m_FrameInterval; }
    // Intervals below 1 are refused.
    void setFrameInterval(int interval);
    bool isPaused() const { return m_Paused; }
    void setPaused(bool paused) { m_Paused = paused; }
    void addToRunLoop(NSRunLoop* runLoop, const char* mode);
    void invalidate();

    // Media time of the refresh that fired the action last, and the time between refreshes.
    double timestamp() const { return m_Timestamp; }
    double duration() const { return m_Duration; }

    // Host side: one refresh of the screen happened now, refreshPeriod seconds after the previous one.
    static void DisplayRefreshed(double refreshPeriod);
    // Host tear-down: drops every link.
    static void InvalidateAll();
    static size_t ScheduledLinkCount();

private:
    explicit CADisplayLink(Action action) : m_Action(std::move(action)) {}

    Action m_Action;
    int m_FrameInterval = 1;
    int m_RefreshesSinceFire = 0;
    bool m_Paused = false;
    double m_Timestamp = 0;
    double m_Duration = 0;
};
