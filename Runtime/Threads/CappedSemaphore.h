#pragma once

#include "PlatformDependent/iPhonePlayer/PlatformSemaphore.h"

// A semaphore that stores at most cap wake-ups. A negative count is the number of waiting threads.
class CappedSemaphore
{
public:
    // A count at this value lets every wait return at once.
    static constexpr int kReleaseAllCount = -2147483647; // 0x80000001

    explicit CappedSemaphore(int cap) : m_Count(0), m_Cap(cap) { m_Semaphore.Create(); }
    ~CappedSemaphore() { m_Semaphore.Destroy(); }
    CappedSemaphore(const CappedSemaphore&) = delete;
    CappedSemaphore& operator=(const CappedSemaphore&) = delete;

    void Signal()
    {
        int count = __atomic_load_n(&m_Count, __ATOMIC_RELAXED);
        for (;;)
        {
            if (count == m_Cap)
                return; // the wake-up is dropped
            if (__atomic_compare_exchange_n(&m_Count, &count, count + 1, false, __ATOMIC_SEQ_CST, __ATOMIC_RELAXED))
                break;
        }
        if (count < 0)
            m_Semaphore.Signal();
    }

    void WaitForSignal()
    {
        int count = __atomic_load_n(&m_Count, __ATOMIC_RELAXED);
        for (;;)
        {
            if (count == kReleaseAllCount)
                return;
            if (__atomic_compare_exchange_n(&m_Count, &count, count - 1, false, __ATOMIC_SEQ_CST, __ATOMIC_RELAXED))
                break;
        }
        if (count < 1)
            m_Semaphore.WaitForSignal();
        __atomic_thread_fence(__ATOMIC_SEQ_CST);
    }

    int GetCount() const { return __atomic_load_n(&m_Count, __ATOMIC_ACQUIRE); }

private:
    int m_Count;
    int m_Cap;
    PlatformSemaphore m_Semaphore;
};
