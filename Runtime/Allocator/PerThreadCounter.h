#pragma once

#include <atomic>
#include <cstdint>

// A signed counter that each thread changes in a cache line of its own, without a locked instruction; reading it
// sums the lines. A thread holds one of kThreadSlots slot numbers from its first change until it ends (then the
// slot passes to a later thread, whose changes add to the same line); threads beyond that, and a thread's changes
// after its slot was given back, go to one shared line with atomic additions.
class PerThreadCounter
{
public:
    static constexpr int kThreadSlots = 32;

    constexpr PerThreadCounter() {}
    PerThreadCounter(const PerThreadCounter&) = delete;
    PerThreadCounter& operator=(const PerThreadCounter&) = delete;

    void Add(int64_t delta)
    {
        int slot = CurrentThreadSlot();
        if (slot >= 0)
        {
            std::atomic<int64_t>& value = m_Lines[slot].value;
            value.store(value.load(std::memory_order_relaxed) + delta, std::memory_order_relaxed);
        }
        else
            m_Lines[kThreadSlots].value.fetch_add(delta, std::memory_order_relaxed);
    }

    int64_t Sum() const
    {
        int64_t sum = 0;
        for (const Line& line : m_Lines)
            sum += line.value.load(std::memory_order_relaxed);
        return sum;
    }

    // The calling thread's slot, taken on first use; -1 when it has none.
    static int CurrentThreadSlot()
    {
        int slot = t_Slot;
        return slot >= 0 ? slot : AcquireSlot();
    }

    // Thread-exit handler of a thread that took a slot: gives the slot back.
    static void ReleaseSlot(void* value);

private:
    struct alignas(64) Line
    {
        std::atomic<int64_t> value{ 0 };
    };

    static int AcquireSlot();

    Line m_Lines[kThreadSlots + 1];

    // -1: none taken yet; -2: given back or none free.
    static inline constinit thread_local int t_Slot = -1;
};

// Bytes in use and their peak, without a shared write on the common path. Each thread changes its own line (the
// slots of PerThreadCounter) and hands its net change on to one shared running total only once that change
// reaches kPublishBytes either way. The peak is raised from the shared total plus the calling thread's own part
// not yet handed on, so on one thread it is exact; while several threads change the figure at once it may differ
// from the true peak by the parts the other threads have not handed on, less than kPublishBytes each. A read of
// the peak is never below the figure a read of the bytes in use has returned.
class PerThreadPeakCounter
{
public:
    static constexpr int64_t kPublishBytes = 64 * 1024;

    constexpr PerThreadPeakCounter() {}
    PerThreadPeakCounter(const PerThreadPeakCounter&) = delete;
    PerThreadPeakCounter& operator=(const PerThreadPeakCounter&) = delete;

    void Add(int64_t delta)
    {
        int slot = PerThreadCounter::CurrentThreadSlot();
        int64_t estimate;
        if (slot >= 0)
        {
            Line& line = m_Lines[slot];
            line.value.store(line.value.load(std::memory_order_relaxed) + delta, std::memory_order_relaxed);
            int64_t pending = line.pending + delta;
            if (pending >= kPublishBytes || pending <= -kPublishBytes)
            {
                estimate = m_Shared.published.fetch_add(pending, std::memory_order_relaxed) + pending;
                pending = 0;
            }
            else if (delta > 0)
                estimate = m_Shared.published.load(std::memory_order_relaxed) + pending;
            else
                estimate = 0;
            line.pending = pending;
        }
        else
        {
            m_Shared.unslotted.fetch_add(delta, std::memory_order_relaxed);
            estimate = m_Shared.published.fetch_add(delta, std::memory_order_relaxed) + delta;
        }
        if (delta > 0)
            RaisePeak(estimate);
    }

    // The bytes in use: exact when no other thread changes them meanwhile.
    int64_t Sum() const
    {
        int64_t sum = m_Shared.unslotted.load(std::memory_order_relaxed);
        for (const Line& line : m_Lines)
            sum += line.value.load(std::memory_order_relaxed);
        RaisePeak(sum);
        return sum;
    }

    int64_t Peak() const
    {
        Sum();
        return m_Peak.load(std::memory_order_relaxed);
    }

private:
    void RaisePeak(int64_t value) const
    {
        int64_t peak = m_Peak.load(std::memory_order_relaxed);
        while (value > peak && !m_Peak.compare_exchange_weak(peak, value, std::memory_order_relaxed))
        {
        }
    }

    struct alignas(64) Line
    {
        std::atomic<int64_t> value{ 0 };
        // The part of value not yet in the shared total; changed only by the thread holding the slot.
        int64_t pending = 0;
    };
    struct alignas(64) Shared
    {
        std::atomic<int64_t> published{ 0 };
        // Changes of threads without a slot.
        std::atomic<int64_t> unslotted{ 0 };
    };

    Line m_Lines[PerThreadCounter::kThreadSlots];
    Shared m_Shared;
    mutable std::atomic<int64_t> m_Peak{ 0 };
};
