#include "PlatformDependent/iPhonePlayer/PlatformSemaphore.h"

#include "Runtime/Utilities/LogAssert.h"

#include <cerrno>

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
    while (sem_wait(&m_Semaphore) == -1 && errno == EINTR)
    {
    }
}
