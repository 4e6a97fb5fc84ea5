/*
 * Collects blocks from other threads and runs them on the thread that turns the loop.
 * dispatch_async and performAfterDelay put blocks in two lists under m_Mutex; runOneTurn moves
 * them out under the lock and calls them after releasing it, so a running block may queue more
 * work. The source list and the stop flag are used without the lock, so they belong to the loop's
 * own thread.
 */
#include "Platform/Foundation/NSRunLoop.h"

#include <algorithm>
#include <climits>
#include <cmath>

#include "Platform/Foundation/MachTime.h"

const char* const NSDefaultRunLoopMode = "kCFRunLoopDefaultMode";
const char* const NSRunLoopCommonModes = "kCFRunLoopCommonModes";

struct dispatch_queue_s
{
};

namespace
{
dispatch_queue_s gMainQueue;
}

dispatch_queue_t dispatch_get_main_queue()
{
    return &gMainQueue;
}

void dispatch_async(dispatch_queue_t queue, dispatch_block_t block)
{
    // The queue is only tested for null; whatever else it is, the block goes to the main run loop.
    if (queue == nullptr || !block)
        return;
    NSRunLoop::mainRunLoop()->enqueue(std::move(block));
}

NSRunLoop* NSRunLoop::mainRunLoop()
{
    static NSRunLoop* loop = new NSRunLoop();
    return loop;
}

void NSRunLoop::enqueue(dispatch_block_t block)
{
    std::lock_guard<std::mutex> lock(m_Mutex);
    m_Queue.push_back(std::move(block));
}

void NSRunLoop::performAfterDelay(dispatch_block_t block, double delay)
{
    if (!block)
        return;
    // Written as a negation so that a NaN delay also goes to the plain queue.
    if (!(delay > 0.0))
    {
        enqueue(std::move(block));
        return;
    }
    // Clock ticks are taken as nanoseconds: a delay of 0.5 adds 500000000 to the current time.
    const uint64_t due = mach_absolute_time() + static_cast<uint64_t>(std::llround(delay * 1e9));
    std::lock_guard<std::mutex> lock(m_Mutex);
    m_Timed.push_back(TimedBlock{ due, std::move(block) });
}

void NSRunLoop::addSource(NSRunLoopSource* source)
{
    if (source != nullptr && std::find(m_Sources.begin(), m_Sources.end(), source) == m_Sources.end())
        m_Sources.push_back(source);
}

void NSRunLoop::removeSource(NSRunLoopSource* source)
{
    m_Sources.erase(std::remove(m_Sources.begin(), m_Sources.end(), source), m_Sources.end());
}

void NSRunLoop::runOneTurn()
{
    ++m_Turns;

    std::vector<dispatch_block_t> blocks;
    {
        std::lock_guard<std::mutex> lock(m_Mutex);
        blocks.swap(m_Queue);
    }
    for (dispatch_block_t& block : blocks)
        block();

    std::vector<dispatch_block_t> due;
    {
        const uint64_t now = mach_absolute_time();
        std::lock_guard<std::mutex> lock(m_Mutex);
        // Keep the order in which they were asked for among those due together.
        for (auto it = m_Timed.begin(); it != m_Timed.end();)
        {
            if (it->due <= now)
            {
                due.push_back(std::move(it->block));
                it = m_Timed.erase(it);
            }
            else
                ++it;
        }
    }
    for (dispatch_block_t& block : due)
        block();

    // A source may remove itself or another while it runs.
    const std::vector<NSRunLoopSource*> sources = m_Sources;
    // The loop walks a copy, and the test against the live list skips a source removed earlier in
    // this turn, whose object may be gone.
    for (NSRunLoopSource* source : sources)
        if (std::find(m_Sources.begin(), m_Sources.end(), source) != m_Sources.end())
            source->perform(*this);
}

void NSRunLoop::run()
{
    while (!m_Stopped)
        runOneTurn();
    m_Stopped = false;
}

void NSRunLoop::stop()
{
    m_Stopped = true;
}

bool NSRunLoop::hasQueuedBlocks() const
{
    std::lock_guard<std::mutex> lock(m_Mutex);
    return !m_Queue.empty();
}

uint64_t NSRunLoop::nextTimedPerform() const
{
    std::lock_guard<std::mutex> lock(m_Mutex);
    uint64_t next = UINT64_MAX;
    for (const TimedBlock& t : m_Timed)
        next = std::min(next, t.due);
    return next;
}

void NSRunLoop::reset()
{
    // These outlive the locked scope, so the blocks' captures are destroyed with the mutex free; a
    // destructor that queues work would otherwise deadlock.
    std::vector<dispatch_block_t> dropped;
    std::vector<TimedBlock> droppedTimed;
    {
        std::lock_guard<std::mutex> lock(m_Mutex);
        dropped.swap(m_Queue);
        droppedTimed.swap(m_Timed);
    }
    m_Sources.clear();
    m_Stopped = false;
}
