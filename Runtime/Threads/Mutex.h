#pragma once

#include <pthread.h>

// POSIX mutex of the recursive type: the thread that holds it may lock it again.
class PlatformMutex
{
public:
    // Constant-initialised, so that a global mutex works before static constructors have run.
    constexpr PlatformMutex() {}
    ~PlatformMutex() { pthread_mutex_destroy(&m_Mutex); }
    PlatformMutex(const PlatformMutex&) = delete;
    PlatformMutex& operator=(const PlatformMutex&) = delete;

    void Lock() { pthread_mutex_lock(&m_Mutex); }
    void Unlock() { pthread_mutex_unlock(&m_Mutex); }
    bool TryLock() { return pthread_mutex_trylock(&m_Mutex) == 0; }

private:
    pthread_mutex_t m_Mutex = PTHREAD_RECURSIVE_MUTEX_INITIALIZER_NP;
};

// The engine's recursive mutex.
class Mutex
{
public:
    constexpr Mutex() {}
    Mutex(const Mutex&) = delete;
    Mutex& operator=(const Mutex&) = delete;

    void Lock() { m_Mutex.Lock(); }
    void Unlock() { m_Mutex.Unlock(); }
    // True when the lock was taken; never waits.
    bool TryLock() { return m_Mutex.TryLock(); }

    class AutoLock
    {
    public:
        explicit AutoLock(Mutex& mutex) : m_Mutex(mutex) { m_Mutex.Lock(); }
        ~AutoLock() { m_Mutex.Unlock(); }
        AutoLock(const AutoLock&) = delete;
        AutoLock& operator=(const AutoLock&) = delete;
    private:
        Mutex& m_Mutex;
    };

private:
    PlatformMutex m_Mutex;
};
