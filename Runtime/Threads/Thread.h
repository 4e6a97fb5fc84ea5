#pragma once

#include <pthread.h>
#include <cstddef>

// Priority levels of engine threads. Any value not listed maps to the policy's minimum.
enum ThreadPriority
{
    kLowPriority = 0,
    kBelowNormalPriority = 1,
    kNormalPriority = 2,
    kHighPriority = 4
};

class Thread;

// The platform side of a thread: handle, the scheduling priority it had when created, processor mask.
class PlatformThread
{
public:
    PlatformThread() : m_Thread(), m_HasThread(false), m_DefaultPriority(0), m_Processor(-1) {}

    bool Create(Thread* thread, size_t stackSize, int processor);
    // Processor binding has no effect on this platform.
    void Enter(const Thread* thread) {}
    // Logs failures; the handle is cleared afterwards.
    void Join(const Thread* thread);
    void UpdatePriority(const Thread* thread) const;
    bool HasThread() const { return __atomic_load_n(&m_HasThread, __ATOMIC_SEQ_CST); }
    int GetDefaultPriority() const { return m_DefaultPriority; }

private:
    friend class Thread;
    pthread_t m_Thread;
    bool m_HasThread;
    int m_DefaultPriority;
    int m_Processor; // -1 = any
};

// Runs one entry function on a platform thread, with the thread's memory set-up around it.
class Thread
{
public:
    typedef pthread_t ThreadID;
    typedef void* (*EntryFunction)(void* userData);

    Thread();
    // Joins a thread that was started and not yet joined, so the wrapper never outlives this object.
    ~Thread();
    Thread(const Thread&) = delete;
    Thread& operator=(const Thread&) = delete;

    // Starts the thread (stackSize 0 = platform default, processor -1 = any). False with a logged error when
    // the thread is already started or cannot be created.
    bool Run(EntryFunction entry, void* userData, size_t stackSize = 0, int processor = -1);
    bool IsRunning() const { return __atomic_load_n(&m_Running, __ATOMIC_ACQUIRE); }

    // The entry function polls IsQuitSignaled.
    void SignalQuit() { __atomic_store_n(&m_ShouldQuit, true, __ATOMIC_SEQ_CST); }
    bool IsQuitSignaled() const { return __atomic_load_n(&m_ShouldQuit, __ATOMIC_ACQUIRE); }
    void WaitForExit(bool signalQuit = false);

    void SetPriority(ThreadPriority priority);
    ThreadPriority GetPriority() const { return m_Priority; }

    // The name is borrowed; set it before Run. The platform keeps only its first 15 characters.
    void SetName(const char* name) { m_Name = name; }
    const char* GetName() const { return m_Name; }

    static void Sleep(double seconds);

    static ThreadID GetCurrentThreadID() { return pthread_self(); }
    static bool EqualsCurrentThreadID(ThreadID id) { return pthread_equal(id, pthread_self()) != 0; }
    static bool CurrentThreadIsMainThread() { return EqualsCurrentThreadID(mainThreadId); }

    // Scheduling priority for a ThreadPriority, given the policy's minimum and maximum and the thread's default.
    static int MapPriority(ThreadPriority priority, int minPriority, int defaultPriority, int maxPriority);

    // The thread that ran static initialisation; the runtime start sets it again.
    static ThreadID mainThreadId;

private:
    static void* RunThreadWrapper(void* thread);
    friend class PlatformThread;

    PlatformThread m_Thread;
    void* m_UserData;
    EntryFunction m_EntryPoint;
    bool m_ShouldQuit;
    bool m_Running;
    ThreadPriority m_Priority;
    const char* m_Name;
};

struct ThreadHelper
{
    struct SleepTime
    {
        long seconds;
        long microseconds;
    };
    // Whole seconds plus the fraction truncated to whole microseconds; negative or NaN sleeps nothing.
    static SleepTime SplitSleepTime(double seconds);
    static void Sleep(double seconds);
};
