/*
 * Wraps an unnamed POSIX semaphore shared by the threads of this process. Create has to succeed
 * before the signal and wait calls do anything; until then they log an error and return.
 */
#include "PlatformDependent/iPhonePlayer/PlatformSemaphore.h"

#include "Runtime/Utilities/LogAssert.h"

#include <cerrno>
#include <ctime>

void PlatformSemaphore::Create()
{
    Destroy();
    if (sem_init(&m_Semaphore, 0, 0) != 0)
    {
        ErrorString("Failed to create a semaphore");
        return;
    }
    m_Created = true;
}

void PlatformSemaphore::Destroy()
{
    if (!m_Created)
        return;
    sem_destroy(&m_Semaphore);
    m_Created = false;
}

void PlatformSemaphore::Reset()
{
    Destroy();
    Create();
}

void PlatformSemaphore::Signal()
{
    if (!m_Created)
    {
        ErrorString("Signal on a semaphore that was not created");
        return;
    }
    sem_post(&m_Semaphore);
}

void PlatformSemaphore::WaitForSignal()
{
    if (!m_Created)
    {
        ErrorString("Wait on a semaphore that was not created");
        return;
    }
    // A signal handler can end sem_wait early with EINTR; without the loop the caller would go on
    // unsignalled.
    while (sem_wait(&m_Semaphore) == -1 && errno == EINTR)
    {
    }
}

bool PlatformSemaphore::WaitForSignal(double seconds)
{
    if (!m_Created)
    {
        ErrorString("Wait on a semaphore that was not created");
        return false;
    }
    // The deadline is absolute, so a retry after EINTR does not lengthen the wait. At 10.8 s,
    // waiting 1.5 s gives 11 s and 1300000000 ns, carried to 12.3 s.
    timespec until;
    clock_gettime(CLOCK_MONOTONIC, &until);
    const long long nanoseconds = seconds > 0.0 ? static_cast<long long>(seconds * 1e9) : 0;
    until.tv_sec += static_cast<time_t>(nanoseconds / 1000000000LL);
    until.tv_nsec += static_cast<long>(nanoseconds % 1000000000LL);
    if (until.tv_nsec >= 1000000000L)
    {
        until.tv_sec += 1;
        until.tv_nsec -= 1000000000L;
    }
    for (;;)
    {
        if (sem_clockwait(&m_Semaphore, CLOCK_MONOTONIC, &until) == 0)
            return true;
        if (errno != EINTR)
            return false;
    }
}
