/*
 * Runs per-refresh actions from one process-wide list of shared pointers. Adding a link to a run
 * loop enters it in the list, which then keeps it alive, and invalidating takes it out. The host's
 * refresh call walks a copy of the list, counts refreshes per link and runs the actions that are
 * due. Nothing locks the list, so these calls belong on one thread.
 */
#include "Platform/QuartzCore/CADisplayLink.h"

#include <algorithm>
#include <vector>

#include "Platform/Foundation/MachTime.h"
#include "Runtime/Utilities/LogAssert.h"

namespace
{
std::vector<std::shared_ptr<CADisplayLink>>& ScheduledLinks()
{
    // Allocated once and never deleted, so calls made during static destruction still find a list.
    static std::vector<std::shared_ptr<CADisplayLink>>* links = new std::vector<std::shared_ptr<CADisplayLink>>();
    return *links;
}
}

double CACurrentMediaTime()
{
    // Ticks are taken as nanoseconds: 1500000000 gives 1.5.
    return static_cast<double>(mach_absolute_time()) * 1e-9;
}

std::shared_ptr<CADisplayLink> CADisplayLink::displayLinkWithTarget(Action action)
{
    if (!action)
        return nullptr;
    return std::shared_ptr<CADisplayLink>(new CADisplayLink(std::move(action)));
}

void CADisplayLink::setFrameInterval(int interval)
{
    if (interval < 1)
    {
        ErrorString("CADisplayLink: a frame interval below 1 is refused");
        return;
    }
    m_FrameInterval = interval;
}

void CADisplayLink::addToRunLoop(NSRunLoop* runLoop, const char* mode)
{
    (void)mode; // One mode here: links fire in every turn.
    if (runLoop == nullptr)
        return;
    std::vector<std::shared_ptr<CADisplayLink>>& links = ScheduledLinks();
    for (const std::shared_ptr<CADisplayLink>& link : links)
        if (link.get() == this)
            return;
    // Yields nothing when no shared pointer owns the object; it is then not scheduled.
    if (std::shared_ptr<CADisplayLink> self = weak_from_this().lock())
        links.push_back(std::move(self));
}

void CADisplayLink::invalidate()
{
    std::vector<std::shared_ptr<CADisplayLink>>& links = ScheduledLinks();
    // This may drop the last reference and destroy the link, so no member may be touched
    // afterwards.
    links.erase(std::remove_if(links.begin(), links.end(),
                               [&](const std::shared_ptr<CADisplayLink>& link) { return link.get() == this; }),
                links.end());
}

void CADisplayLink::DisplayRefreshed(double refreshPeriod)
{
    const double now = CACurrentMediaTime();
    // Actions may add or invalidate links.
    const std::vector<std::shared_ptr<CADisplayLink>> links = ScheduledLinks();
    for (const std::shared_ptr<CADisplayLink>& link : links)
    {
        // The live list is looked up again for each link, so one invalidated by an earlier action
        // in this pass stays silent.
        const std::vector<std::shared_ptr<CADisplayLink>>& scheduled = ScheduledLinks();
        if (std::find(scheduled.begin(), scheduled.end(), link) == scheduled.end())
            continue;
        // Refreshes count while paused too, so an interval of 2 keeps its rhythm across a queued repaint.
        ++link->m_RefreshesSinceFire;
        // With an interval of 2 the count reaches 1 and waits, then 2 and fires. A count that
        // passed the interval during a pause fires on the first refresh after it.
        if (link->m_Paused || link->m_RefreshesSinceFire < link->m_FrameInterval)
            continue;
        link->m_RefreshesSinceFire = 0;
        link->m_Timestamp = now;
        link->m_Duration = refreshPeriod;
        link->m_Action(link.get());
    }
}

void CADisplayLink::InvalidateAll()
{
    ScheduledLinks().clear();
}

size_t CADisplayLink::ScheduledLinkCount()
{
    return ScheduledLinks().size();
}
