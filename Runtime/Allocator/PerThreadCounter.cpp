#include "Runtime/Allocator/PerThreadCounter.h"

#include <pthread.h>

namespace
{
static_assert(PerThreadCounter::kThreadSlots <= 64, "slots are one bit each of a 64-bit word");

constinit std::atomic<uint64_t> g_SlotsInUse{ 0 };
pthread_once_t g_KeyOnce = PTHREAD_ONCE_INIT;
pthread_key_t g_SlotKey;

const int kNoSlot = -2;
}

void PerThreadCounter::ReleaseSlot(void* value)
{
    // Changes this thread still makes (later exit handlers) go to the shared line.
    t_Slot = kNoSlot;
    int slot = (int)(intptr_t)value - 1;
    g_SlotsInUse.fetch_and(~(uint64_t(1) << slot), std::memory_order_release);
}

namespace
{
void CreateKey()
{
    pthread_key_create(&g_SlotKey, PerThreadCounter::ReleaseSlot);
}
}

int PerThreadCounter::AcquireSlot()
{
    // A thread whose slot was given back (its exit handlers are running) stays on the shared line.
    if (t_Slot == kNoSlot)
        return -1;
    t_Slot = kNoSlot;
    pthread_once(&g_KeyOnce, CreateKey);
    const uint64_t all = kThreadSlots == 64 ? ~uint64_t(0) : (uint64_t(1) << kThreadSlots) - 1;
    uint64_t used = g_SlotsInUse.load(std::memory_order_relaxed);
    while ((used & all) != all)
    {
        int slot = __builtin_ctzll(~used);
        if (g_SlotsInUse.compare_exchange_weak(used, used | (uint64_t(1) << slot), std::memory_order_acquire))
        {
            if (pthread_setspecific(g_SlotKey, (void*)(intptr_t)(slot + 1)) != 0)
            {
                g_SlotsInUse.fetch_and(~(uint64_t(1) << slot), std::memory_order_release);
                return -1;
            }
            t_Slot = slot;
            return slot;
        }
    }
    return -1;
}
