#pragma once

#include <pthread.h>

// Minimal thread identity; the full Thread class grows here.
class Thread
{
public:
    typedef pthread_t ThreadID;

    // The thread that ran static initialisation (the process's main thread).
    static ThreadID mainThreadId;

    static ThreadID GetCurrentThreadID() { return pthread_self(); }
    static bool EqualsCurrentThreadID(ThreadID id) { return pthread_equal(id, pthread_self()) != 0; }
    static bool CurrentThreadIsMainThread() { return EqualsCurrentThreadID(mainThreadId); }
};
