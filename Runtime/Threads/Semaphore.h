#pragma once

#include "PlatformDependent/iPhonePlayer/PlatformSemaphore.h"

// The engine semaphore: owns one platform semaphore for its lifetime.
class Semaphore
{
public:
    Semaphore() { m_Semaphore.Create(); }
    ~Semaphore() { m_Semaphore.Destroy(); }
    Semaphore(const Semaphore&) = delete;
    Semaphore& operator=(const Semaphore&) = delete;

    void Signal() { m_Semaphore.Signal(); }
    void WaitForSignal() { m_Semaphore.WaitForSignal(); }
    void Reset() { m_Semaphore.Reset(); }

private:
    PlatformSemaphore m_Semaphore;
};
