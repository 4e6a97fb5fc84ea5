/*
 * Exercises the locking and threading primitives: a recursive mutex, a semaphore with and without
 * a time limit, a semaphore that stores a limited number of wake-ups, and a thread with quit flag,
 * name and priority. To show that a call blocks, a second thread sets an atomic flag behind it,
 * and the test finds the flag still clear after a short pause and set after the release. Misuse is
 * expected to log and return, so those tests capture standard output and search it for the
 * message. The arithmetic behind priorities and sleep times is checked through separate functions
 * with fixed inputs.
 */
#include "Runtime/Threads/CappedSemaphore.h"
#include "Runtime/Threads/Mutex.h"
#include "Runtime/Threads/Semaphore.h"
#include "Runtime/Threads/Thread.h"
#include "Runtime/Utilities/ProfileTime.h"

#include <gtest/gtest.h>

#include <atomic>
#include <cerrno>
#include <cmath>
#include <chrono>
#include <cstring>
#include <string>
#include <thread>

namespace
{
// Long enough for a thread that is not blocked to get past the point it would block at.
const auto kSettle = std::chrono::milliseconds(50);

TEST(MutexTest, RecursiveLockNeedsTwoUnlocksBeforeAnotherThreadGetsIt)
{
    Mutex mutex;
    mutex.Lock();
    mutex.Lock();

    // The attempt needs a thread of its own, since the mutex is recursive and the owner would
    // always get it again. The join makes the plain bool readable here afterwards.
    auto tryFromOtherThread = [&] {
        bool taken = false;
        std::thread other([&] {
            taken = mutex.TryLock();
            // Unlocked by the thread that took it, so each attempt leaves the mutex as it found
            // it.
            if (taken)
                mutex.Unlock();
        });
        other.join();
        return taken;
    };

    EXPECT_FALSE(tryFromOtherThread());
    mutex.Unlock();
    EXPECT_FALSE(tryFromOtherThread());
    mutex.Unlock();
    EXPECT_TRUE(tryFromOtherThread());
}

TEST(MutexTest, AutoLockBlocksOtherThreadUntilScopeEnds)
{
    Mutex mutex;
    std::atomic<bool> acquired(false);
    // Declared outside the locked scope, because it can be joined only after the lock is released;
    // joining inside would deadlock.
    std::thread other;
    {
        Mutex::AutoLock lock(mutex);
        other = std::thread([&] {
            Mutex::AutoLock inner(mutex);
            acquired = true;
        });
        std::this_thread::sleep_for(kSettle);
        // A slow machine can only hide a fault here: if the other thread has not started yet, the
        // flag is clear as well.
        EXPECT_FALSE(acquired.load());
    }
    other.join();
    EXPECT_TRUE(acquired.load());
}

TEST(PlatformSemaphoreTest, SignalBeforeWaitLetsTheWaitPass)
{
    PlatformSemaphore sem;
    sem.Create();
    sem.Signal();
    sem.WaitForSignal(); // would hang if the signal were lost
    sem.Destroy();
    EXPECT_FALSE(sem.IsCreated());
}

TEST(PlatformSemaphoreTest, ResetDropsPendingSignal)
{
    PlatformSemaphore sem;
    sem.Create();
    sem.Signal();
    sem.Reset();

    std::atomic<bool> passed(false);
    // Had the earlier signal survived the Reset, this wait would pass at once and the flag would
    // be set after the pause.
    std::thread waiter([&] {
        sem.WaitForSignal();
        passed = true;
    });
    std::this_thread::sleep_for(kSettle);
    EXPECT_FALSE(passed.load());
    sem.Signal();
    waiter.join();
    EXPECT_TRUE(passed.load());
}

TEST(PlatformSemaphoreTest, TimedWaitPassesOnASignalAndGivesUpWithoutOne)
{
    PlatformSemaphore sem;
    sem.Create();
    sem.Signal();
    sem.Signal();
    EXPECT_TRUE(sem.WaitForSignal(10.0)); // each pending signal lets one wait pass at once
    // A time of zero still takes a signal that is already pending; it only rules out blocking.
    EXPECT_TRUE(sem.WaitForSignal(0.0));
    const auto start = std::chrono::steady_clock::now();
    EXPECT_FALSE(sem.WaitForSignal(0.002));
    // Giving up early would be an error too, so the full two milliseconds must have passed.
    EXPECT_GE(std::chrono::steady_clock::now() - start, std::chrono::milliseconds(2));
    EXPECT_FALSE(sem.WaitForSignal(-1.0)); // a negative time is no wait

    // The signal may come before or during the wait, and both must let it pass. The 60 seconds are
    // only an upper limit.
    std::thread signaller([&] { sem.Signal(); });
    EXPECT_TRUE(sem.WaitForSignal(60.0));
    signaller.join();
}

TEST(PlatformSemaphoreTest, UseWithoutCreateLogsAndReturns)
{
    PlatformSemaphore sem;
    testing::internal::CaptureStdout();
    sem.Signal();
    // Would hang the test if a semaphore that was not created blocked instead of returning.
    sem.WaitForSignal();
    const bool timedWaitPassed = sem.WaitForSignal(0.001);
    std::string out = testing::internal::GetCapturedStdout();
    EXPECT_FALSE(timedWaitPassed);
    EXPECT_NE(out.find("Signal on a semaphore that was not created"), std::string::npos);
    EXPECT_NE(out.find("Wait on a semaphore that was not created"), std::string::npos);
}

TEST(CappedSemaphoreTest, StoresAtMostCapWakeUps)
{
    CappedSemaphore sem(3);
    for (int i = 0; i < 10; ++i)
        sem.Signal();
    // Seven of the ten signals are dropped, as the count stops at the cap of 3.
    EXPECT_EQ(3, sem.GetCount());

    for (int i = 0; i < 3; ++i)
        sem.WaitForSignal(); // return at once
    EXPECT_EQ(0, sem.GetCount());

    std::atomic<bool> passed(false);
    std::thread waiter([&] {
        sem.WaitForSignal();
        passed = true;
    });
    std::this_thread::sleep_for(kSettle);
    EXPECT_FALSE(passed.load());
    // A negative count is the number of sleeping threads, here one.
    EXPECT_EQ(-1, sem.GetCount());
    sem.Signal();
    waiter.join();
    EXPECT_TRUE(passed.load());
    // The signal went to the sleeper, taking the count from -1 to 0, and was not stored as a
    // wake-up for later.
    EXPECT_EQ(0, sem.GetCount());
}

TEST(CappedSemaphoreTest, EverySleeperIsWokenByItsOwnSignal)
{
    const int kWaiters = 4;
    CappedSemaphore sem(kWaiters);
    std::atomic<int> woken(0);
    std::thread waiters[kWaiters];
    for (auto& t : waiters)
        t = std::thread([&] {
            sem.WaitForSignal();
            ++woken;
        });
    // Waits until the count is -4, so all four threads are registered as sleepers before the first
    // signal. Signals sent earlier would be stored, and the test would not show that sleepers are
    // woken.
    while (sem.GetCount() != -kWaiters)
        std::this_thread::yield();
    for (int i = 0; i < kWaiters; ++i)
        sem.Signal();
    for (auto& t : waiters)
        t.join();
    EXPECT_EQ(kWaiters, woken.load());
    // Four signals bring the count from -4 back to 0, with none left over.
    EXPECT_EQ(0, sem.GetCount());
}

// Shared between the test and its thread. `name` is written by the thread before its first poll,
// and the test reads it only after the join.
struct PollData
{
    Thread* thread;
    std::atomic<int> polls;
    char name[32];
};

// Ends only when the quit flag is raised, so whoever joins this thread has to signal it as well.
void* PollUntilQuit(void* data)
{
    PollData* d = static_cast<PollData*>(data);
    pthread_getname_np(pthread_self(), d->name, sizeof(d->name));
    while (!d->thread->IsQuitSignaled())
    {
        ++d->polls;
        Thread::Sleep(0.001);
    }
    return data;
}

TEST(ThreadTest, RunsUntilQuitIsSignalledAndKeepsItsFullName)
{
    Thread thread;
    EXPECT_EQ(kNormalPriority, thread.GetPriority());
    EXPECT_FALSE(thread.IsRunning());
    thread.SetName("AsyncReadManager");

    PollData data;
    data.thread = &thread;
    data.polls = 0;
    data.name[0] = '\0';
    ASSERT_TRUE(thread.Run(PollUntilQuit, &data, 256 * 1024));
    EXPECT_TRUE(thread.IsRunning());
    // Three polls show that the thread is really looping and has already stored its name.
    while (data.polls.load() < 3)
        std::this_thread::yield();

    // The argument raises the quit flag before joining; without it the entry function would never
    // return and the join would hang.
    thread.WaitForExit(true);
    EXPECT_FALSE(thread.IsRunning());
    // The flag outlives the join and is cleared by the next Run.
    EXPECT_TRUE(thread.IsQuitSignaled());
    EXPECT_STREQ("AsyncReadManage", data.name); // the platform keeps 15 characters
    EXPECT_STREQ("AsyncReadManager", thread.GetName());

    // A joined thread can run again; the quit flag starts cleared.
    ASSERT_TRUE(thread.Run(PollUntilQuit, &data));
    EXPECT_FALSE(thread.IsQuitSignaled());
    // Changed while the thread runs; the test requires only that it can still be stopped and
    // joined afterwards.
    thread.SetPriority(kHighPriority);
    thread.SetPriority(kLowPriority);
    thread.WaitForExit(true);
}

void* ReturnAtOnce(void* data)
{
    return data;
}

TEST(ThreadTest, BadRunLogsAndFails)
{
    Thread thread;
    testing::internal::CaptureStdout();
    EXPECT_FALSE(thread.Run(nullptr, nullptr));
    ASSERT_TRUE(thread.Run(ReturnAtOnce, nullptr));
    // The entry function may long have returned by now. What counts is that nobody has joined the
    // thread, so Run must refuse to overwrite its handle.
    EXPECT_FALSE(thread.Run(ReturnAtOnce, nullptr)); // started and not joined yet
    std::string out = testing::internal::GetCapturedStdout();
    EXPECT_NE(out.find("without an entry function"), std::string::npos) << out;
    EXPECT_NE(out.find("started and not joined"), std::string::npos) << out;
    // The join frees the object for another Run.
    thread.WaitForExit();
    EXPECT_TRUE(thread.Run(ReturnAtOnce, nullptr));
    // The destructor joins it.
}

struct SelfJoinData
{
    Thread* thread;
    std::atomic<bool> joined;
};

void* JoinSelf(void* data)
{
    SelfJoinData* d = static_cast<SelfJoinData*>(data);
    d->thread->WaitForExit(false);
    // Reached only if WaitForExit came back, so the flag tells the test that the self-join did not
    // hang.
    d->joined = true;
    return nullptr;
}

TEST(ThreadTest, JoiningItselfLogsAndDoesNotHang)
{
    // Kept alive to the end of the process: nobody can join the thread once it dropped its own handle.
    static Thread thread;
    static SelfJoinData data;
    thread.SetName("Selfish");
    data.thread = &thread;
    data.joined = false;

    testing::internal::CaptureStdout();
    ASSERT_TRUE(thread.Run(JoinSelf, &data));
    // The flag stands in for a join, which is no longer possible once the thread has dropped its
    // handle.
    while (!data.joined.load())
        std::this_thread::yield();
    std::string out = testing::internal::GetCapturedStdout();

    EXPECT_NE(out.find("***Thread 'Selfish' tried to join itself!***"), std::string::npos) << out;
    // EDEADLK is the error pthread_join reports when a thread tries to join itself.
    EXPECT_NE(out.find("Error joining threads: " + std::to_string(EDEADLK)), std::string::npos) << out;
    thread.WaitForExit(false); // the handle is gone: nothing to join, no second report
}

TEST(ThreadTest, PriorityMapsToSchedulingPriority)
{
    struct Case
    {
        int priority;
        int expected;
    };
    // Fake policy: minimum 1, default 20, maximum 99.
    const Case cases[] = {
        { 0, 1 },   // minimum
        { 1, 10 },  // halfway between minimum and default, integer division
        { 2, 20 },  // default
        { 3, 1 },   // not a level: minimum
        { 4, 99 },  // maximum
        { -1, 1 },  // not a level: minimum
    };
    // The range is passed in, so the mapping is tested without changing any thread. The cast lets
    // numbers that are not levels through, and they must fall back to the minimum.
    for (const Case& c : cases)
        EXPECT_EQ(c.expected, Thread::MapPriority((ThreadPriority)c.priority, 1, 20, 99)) << c.priority;
}

TEST(ThreadTest, SleepSplitsIntoSecondsAndWholeMicroseconds)
{
    struct Case
    {
        double seconds;
        long wholeSeconds;
        long microseconds;
    };
    const Case cases[] = {
        { 1.5, 1, 500000 },
        { 0.0000004, 0, 0 }, // below one microsecond: dropped
        { 2.0000019, 2, 1 }, // truncated, not rounded
        { 0.25, 0, 250000 },
        { 0.0, 0, 0 },
        { -3.0, 0, 0 },
    };
    for (const Case& c : cases)
    {
        ThreadHelper::SleepTime t = ThreadHelper::SplitSleepTime(c.seconds);
        EXPECT_EQ(c.wholeSeconds, t.seconds) << c.seconds;
        EXPECT_EQ(c.microseconds, t.microseconds) << c.seconds;
    }
    // NaN compares false with everything, so a plain test for negative values would let it through
    // to the integer conversion.
    ThreadHelper::SleepTime nan = ThreadHelper::SplitSleepTime(std::nan(""));
    EXPECT_EQ(0, nan.seconds);
    EXPECT_EQ(0, nan.microseconds);

    uint64_t start = GetProfileTicks();
    Thread::Sleep(0.02);
    // 0.02 seconds are 20000000 nanoseconds; a sleep may take longer but not less.
    EXPECT_GE(GetProfileTime(GetProfileTicks() - start), 20000000u);
}

TEST(ProfileTimeTest, TicksAreNanoseconds)
{
    EXPECT_EQ(123456789u, GetProfileTime(123456789u));
    uint64_t a = GetProfileTicks();
    uint64_t b = GetProfileTicks();
    // Two reads may fall on the same tick, so equal values are allowed.
    EXPECT_LE(a, b);
}
} // namespace
