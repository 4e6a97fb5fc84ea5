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
