/*
 * Wraps a POSIX thread in an object that can be started, asked to quit, joined and started again.
 * Run sets the flags and creates the thread, RunThreadWrapper prepares it and calls the entry
 * function, and WaitForExit joins it. Two flags are kept apart: m_Running says that the entry
 * function has not returned yet, while m_HasThread says that there is a handle still to be joined.
 * Both are shared between threads and so are stored atomically. The sleep helpers at the end stand
 * alone.
 */
#include "Runtime/Threads/Thread.h"

#include "Runtime/Allocator/MemoryManager.h"
#include "Runtime/Utilities/LogAssert.h"

#include <cerrno>
#include <climits>
#include <cmath>
#include <cstdio>
#include <cstring>
#include <ctime>
#include <sched.h>

// Records whichever thread runs this file's static initialisers, which makes it the main thread
// for the engine.
Thread::ThreadID Thread::mainThreadId = pthread_self();

namespace
{
// pthread_setname_np accepts at most 15 characters plus the terminator.
const size_t kPlatformThreadNameLength = 15;
}

bool PlatformThread::Create(Thread* thread, size_t stackSize, int processor)
{
    m_Processor = processor;

    pthread_attr_t attr;
    pthread_attr_init(&attr);
    if (stackSize != 0)
    {
        // pthread_attr_setstacksize refuses sizes below the minimum, which would leave the default
        // size in force. A stackSize of 0 asks for that default.
        if (stackSize < (size_t)PTHREAD_STACK_MIN)
            stackSize = PTHREAD_STACK_MIN;
        pthread_attr_setstacksize(&attr, stackSize);
    }
    // The new thread may look at its own handle before pthread_create has stored it: both sides store the
    // same value atomically.
    __atomic_store_n(&m_HasThread, true, __ATOMIC_SEQ_CST);
    pthread_t handle;
    int err = pthread_create(&handle, &attr, Thread::RunThreadWrapper, thread);
    pthread_attr_destroy(&attr);
    if (err != 0)
    {
        // Taken back so that a later Run is accepted and the destructor does not try to join a
        // thread that never existed.
        __atomic_store_n(&m_HasThread, false, __ATOMIC_SEQ_CST);
        char message[128];
        std::snprintf(message, sizeof(message), "Failed to create thread '%s': %d",
                      thread->m_Name ? thread->m_Name : "", err);
        ErrorString(message);
        return false;
    }
    __atomic_store_n(&m_Thread, handle, __ATOMIC_SEQ_CST);

    // The priority the thread starts with becomes the normal level that MapPriority works from.
    int policy;
    sched_param param;
    if (pthread_getschedparam(handle, &policy, &param) == 0)
        m_DefaultPriority = param.sched_priority;
    return true;
}

void PlatformThread::Join(const Thread* thread)
{
    if (!HasThread())
        return;

    pthread_t handle = __atomic_load_n(&m_Thread, __ATOMIC_SEQ_CST);
    bool self = pthread_equal(handle, pthread_self()) != 0;
    char message[256];
    if (self)
    {
        std::snprintf(message, sizeof(message), "***Thread '%s' tried to join itself!***",
                      thread->m_Name ? thread->m_Name : "");
        ErrorString(message);
    }

    // Joining itself can only fail with EDEADLK; that result is taken without the call, which some thread
    // checkers do not survive.
    int err = self ? EDEADLK : pthread_join(handle, nullptr);
    if (err != 0)
    {
        std::snprintf(message, sizeof(message), "Error joining threads: %d", err);
        ErrorString(message);
        // Nobody can join it once the handle is gone: let the system reclaim the thread when it ends.
        if (self)
            pthread_detach(handle);
    }
    // Cleared after a failed join too, so the object can be started again and a second Join
    // returns at once.
    __atomic_store_n(&m_HasThread, false, __ATOMIC_SEQ_CST);
    __atomic_store_n(&m_Thread, pthread_t(), __ATOMIC_SEQ_CST);
}

void PlatformThread::UpdatePriority(const Thread* thread) const
{
    if (!HasThread())
        return;
    pthread_t handle = __atomic_load_n(&m_Thread, __ATOMIC_SEQ_CST);
    int policy;
    sched_param param;
    if (pthread_getschedparam(handle, &policy, &param) != 0)
        return;
    param.sched_priority = Thread::MapPriority(thread->m_Priority, sched_get_priority_min(policy),
                                               m_DefaultPriority, sched_get_priority_max(policy));
    // Under SCHED_OTHER every priority is 0; without the right to change the policy's priority (EPERM) the
    // thread keeps the one it has.
    pthread_setschedparam(handle, policy, &param);
}

Thread::Thread()
    : m_UserData(nullptr), m_EntryPoint(nullptr), m_ShouldQuit(false), m_Running(false), m_Priority(kNormalPriority),
      m_Name(nullptr)
{
}

Thread::~Thread()
{
    // Tests for a handle rather than for running, because a finished thread still has to be
    // joined. The wait has no time limit: the entry function must return, usually by watching the
    // quit flag.
    if (m_Thread.HasThread())
        WaitForExit(true);
}

bool Thread::Run(EntryFunction entry, void* userData, size_t stackSize, int processor)
{
    if (entry == nullptr)
    {
        ErrorString("Thread::Run called without an entry function");
        return false;
    }
    if (m_Thread.HasThread())
    {
        ErrorString("Thread::Run called on a thread that was started and not joined");
        return false;
    }

    m_EntryPoint = entry;
    m_UserData = userData;
    // Both flags are set before the thread exists. A short entry function may finish before Create
    // returns, and setting m_Running afterwards would leave it true for good.
    __atomic_store_n(&m_ShouldQuit, false, __ATOMIC_SEQ_CST);
    __atomic_store_n(&m_Running, true, __ATOMIC_SEQ_CST);

    if (!m_Thread.Create(this, stackSize, processor))
    {
        __atomic_store_n(&m_Running, false, __ATOMIC_SEQ_CST);
        return false;
    }
    // A priority chosen before the start was merely stored by SetPriority; it is applied here,
    // once Create has noted the default.
    if (m_Priority != kNormalPriority)
        m_Thread.UpdatePriority(this);
    return true;
}

void* Thread::RunThreadWrapper(void* data)
{
    Thread* thread = static_cast<Thread*>(data);

    __atomic_store_n(&thread->m_Thread.m_Thread, pthread_self(), __ATOMIC_SEQ_CST);
    // Memory manager set-up comes before the entry function and its clean-up after it, both on the
    // new thread itself.
    GetMemoryManager().ThreadInitialize(0);
    thread->m_Thread.Enter(thread);
    if (thread->m_Name != nullptr)
    {
        char name[kPlatformThreadNameLength + 1];
        // strncpy writes no terminator when the name has 15 or more characters, hence the explicit
        // one. "LoadingWorkerThread" becomes "LoadingWorkerTh"; uncut, the system would refuse the
        // name.
        std::strncpy(name, thread->m_Name, kPlatformThreadNameLength);
        name[kPlatformThreadNameLength] = '\0';
        pthread_setname_np(pthread_self(), name);
    }

    void* result = thread->m_EntryPoint(thread->m_UserData);

    // The object may be destroyed as soon as the running flag is cleared.
    __atomic_store_n(&thread->m_Running, false, __ATOMIC_SEQ_CST);
    GetMemoryManager().ThreadCleanup();
    return result;
}

// signalQuit just raises the request; the join then blocks until the thread ends, and the entry
// function's result is discarded.
void Thread::WaitForExit(bool signalQuit)
{
    if (IsRunning() && signalQuit)
        SignalQuit();
    m_Thread.Join(this);
    // Normally the wrapper has cleared the flag already; this covers a failed join or an entry
    // function left through pthread_exit.
    __atomic_store_n(&m_Running, false, __ATOMIC_SEQ_CST);
}

void Thread::SetPriority(ThreadPriority priority)
{
    if (m_Priority == priority)
        return;
    m_Priority = priority;
    if (IsRunning())
        m_Thread.UpdatePriority(this);
}

// With a range of 1 to 99 and a default of 50, low gives 1, below normal (1 + 50) / 2 = 25, normal
// 50 and high 99. Unlisted values get the minimum.
int Thread::MapPriority(ThreadPriority priority, int minPriority, int defaultPriority, int maxPriority)
{
    switch (priority)
    {
    case kLowPriority: return minPriority;
    case kBelowNormalPriority: return (minPriority + defaultPriority) / 2;
    case kNormalPriority: return defaultPriority;
    case kHighPriority: return maxPriority;
    default: return minPriority;
    }
}

void Thread::Sleep(double seconds)
{
    ThreadHelper::Sleep(seconds);
}

ThreadHelper::SleepTime ThreadHelper::SplitSleepTime(double seconds)
{
    SleepTime t = { 0, 0 };
    if (!(seconds > 0.0)) // also NaN
        return t;
    // (double)LONG_MAX rounds up to 2^63, which no long holds: longer sleeps are cut to the longest one.
    if (seconds >= 9223372036854775808.0)
    {
        t.seconds = LONG_MAX;
        t.microseconds = 999999;
        return t;
    }
    // For 2.5 this gives 2 seconds and 500000 microseconds. Fractions of a microsecond are cut
    // off, so 0.0000005 becomes a sleep of zero.
    double whole = std::floor(seconds);
    t.seconds = (long)whole;
    t.microseconds = (long)((seconds - whole) * 1000000.0);
    // Keeps the nanoseconds in Sleep at 999999000 or less; nanosleep rejects a value of
    // 1000000000.
    if (t.microseconds > 999999)
        t.microseconds = 999999;
    return t;
}

void ThreadHelper::Sleep(double seconds)
{
    SleepTime t = SplitSleepTime(seconds);
    timespec ts;
    ts.tv_sec = t.seconds;
    ts.tv_nsec = t.microseconds * 1000;
    // When a signal interrupts the sleep, nanosleep writes the time left into ts, so the next
    // round sleeps just the remainder.
    while (nanosleep(&ts, &ts) == -1 && errno == EINTR)
    {
    }
}
