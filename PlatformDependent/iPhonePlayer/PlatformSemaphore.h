#pragma once

#include <semaphore.h>

// Counting semaphore, initial count 0.
class PlatformSemaphore
{
public:
    PlatformSemaphore() : m_Semaphore(), m_Created(false) {}
    ~PlatformSemaphore() { Destroy(); }
    PlatformSemaphore(const PlatformSemaphore&) = delete;
    PlatformSemaphore& operator=(const PlatformSemaphore&) = delete;

    void Create();
    void Destroy();
    // Destroy then Create: a pending signal is lost.
    void Reset();
    // Wakes at most one waiter, or lets the next wait pass.
    void Signal();
    // Blocks until signalled, with no time limit.
    void WaitForSignal();
    // Blocks until signalled or until the seconds have passed; true when signalled.
    bool WaitForSignal(double seconds);
    bool IsCreated() const { return m_Created; }

private:
    sem_t m_Semaphore;
    bool m_Created;
};
