#pragma once

#include <cstdint>
#include <functional>
#include <mutex>
#include <vector>

typedef std::function<void()> dispatch_block_t;

struct dispatch_queue_s;
typedef dispatch_queue_s* dispatch_queue_t;

// The main queue: its blocks run on the main run loop, first in first out, on a turn after the one that
// queued them. Safe to call from any thread.
dispatch_queue_t dispatch_get_main_queue();
void dispatch_async(dispatch_queue_t queue, dispatch_block_t block);

extern const char* const NSDefaultRunLoopMode;
extern const char* const NSRunLoopCommonModes;

class NSRunLoop;

// Work a host or a timer adds to every turn, after the queued blocks of that turn.
class NSRunLoopSource
{
public:
    virtual ~NSRunLoopSource() = default;
    virtual void perform(NSRunLoop& runLoop) = 0;
};

// The main thread's run loop. A turn runs the blocks queued before it began, the delayed performs that are
// due, then each source once. Work queued during a turn waits for the next one.
class NSRunLoop
{
public:
    static NSRunLoop* mainRunLoop();
    // Only the main thread has a run loop here.
    static NSRunLoop* currentRunLoop() { return mainRunLoop(); }

    // A delay of 0 or less queues the block behind the main queue's blocks for the next turn; a positive
    // delay runs it on the first turn at which the machine clock has reached the time.
    void performAfterDelay(dispatch_block_t block, double delay);

    void addSource(NSRunLoopSource* source);
    void removeSource(NSRunLoopSource* source);

    void runOneTurn();
    // Turns until stop() is called; the turn that calls it completes. A stop asked for before run() makes it
    // return at once. Either way the request is used up.
    void run();
    void stop();
    bool isStopped() const { return m_Stopped; }

    uint64_t turnCount() const { return m_Turns; }
    // Blocks waiting for the next turn (a waiting host must not sleep then).
    bool hasQueuedBlocks() const;
    // The earliest time (machine ticks) of a delayed perform; UINT64_MAX when there is none.
    uint64_t nextTimedPerform() const;

    // Drops queued work, sources and the stop request (host tear-down).
    void reset();

    void enqueue(dispatch_block_t block);

private:
    struct TimedBlock
    {
        uint64_t due;
        dispatch_block_t block;
    };

    mutable std::mutex m_Mutex;
    std::vector<dispatch_block_t> m_Queue;
    std::vector<TimedBlock> m_Timed;
    std::vector<NSRunLoopSource*> m_Sources;
    uint64_t m_Turns = 0;
    bool m_Stopped = false;
};
