#include <gtest/gtest.h>

#include <atomic>
#include <cstdint>
#include <cstring>
#include <mutex>
#include <random>
#include <string>
#include <thread>
#include <vector>

#include "Runtime/Allocator/AllocationPageTable.h"
#include "Runtime/Allocator/MemoryManager.h"
#include "Runtime/Allocator/PerThreadCounter.h"
#include "tests/Runtime/Allocator/MemoryManagerTestFixture.h"

namespace
{
// Addresses of a fake heap range: consecutive 16-byte slots, so that threads share leaves and bitmap words.
uintptr_t Slot(size_t i) { return 0x7f1200000000ull + i * 16; }
}

// Writers set and clear interleaved bits of shared words while readers look up addresses that stay recorded and
// addresses that never are; no lookup may be wrong at any moment, and the end state is exact.
TEST(AllocationPageTableConcurrency, LookupsStayExactUnderConcurrentInsertAndErase)
{
    AllocationPageTable table;
    const size_t kSlots = 4096; // 64 KiB of addresses: 8 leaves
    const int kWriters = 4;
    size_t nodeBytes;
    // Every fourth slot stays recorded; slot % 4 == 1 is never recorded; the others churn.
    for (size_t i = 0; i < kSlots; i += 4)
        ASSERT_TRUE(table.Insert((void*)Slot(i), nodeBytes));

    std::atomic<bool> stop{ false };
    std::atomic<int> wrongAnswers{ 0 };
    std::vector<std::thread> threads;
    for (int w = 0; w < kWriters; ++w)
    {
        threads.emplace_back([&, w] {
            for (int round = 0; round < 200; ++round)
            {
                // Writer w owns the churning slots with (i / 4) % kWriters == w.
                for (size_t i = 2 + 4 * w; i < kSlots; i += 4 * kWriters)
                {
                    size_t unused;
                    if (!table.Insert((void*)Slot(i), unused) || !table.Insert((void*)Slot(i + 1), unused))
                        wrongAnswers++;
                }
                for (size_t i = 2 + 4 * w; i < kSlots; i += 4 * kWriters)
                {
                    size_t unused;
                    if (!table.Remove((void*)Slot(i), unused) || !table.Remove((void*)Slot(i + 1), unused))
                        wrongAnswers++;
                    if (table.Remove((void*)Slot(i), unused))
                        wrongAnswers++;
                }
            }
        });
    }
    for (int r = 0; r < 2; ++r)
    {
        threads.emplace_back([&, r] {
            std::mt19937 random(r);
            while (!stop.load())
            {
                size_t i = (random() % (kSlots / 4)) * 4;
                if (!table.Contains((void*)Slot(i)) || table.Contains((void*)Slot(i + 1)) ||
                    table.Contains((void*)(Slot(i) + 8)))
                    wrongAnswers++;
            }
        });
    }
    for (int w = 0; w < kWriters; ++w)
        threads[w].join();
    stop = true;
    for (size_t t = kWriters; t < threads.size(); ++t)
        threads[t].join();

    EXPECT_EQ(wrongAnswers.load(), 0);
    for (size_t i = 0; i < kSlots; ++i)
        EXPECT_EQ(table.Contains((void*)Slot(i)), i % 4 == 0) << i;

    // Emptied leaves leave the figure; leaves with a bit set stay in it.
    size_t withAllLeaves = table.GetNodeBytesInUse();
    for (size_t i = 0; i < kSlots / 2; i += 4)
        EXPECT_TRUE(table.Remove((void*)Slot(i), nodeBytes));
    EXPECT_EQ(withAllLeaves - table.GetNodeBytesInUse(), 4 * AllocationPageTable::kLeafBytes);
    for (size_t i = 0; i < kSlots / 2; i += 4)
        EXPECT_TRUE(table.Insert((void*)Slot(i), nodeBytes));
    EXPECT_EQ(table.GetNodeBytesInUse(), withAllLeaves);
}

// Changes made on many threads, more than there are per-thread slots, some of which end and hand their slot on,
// sum exactly.
TEST(PerThreadCounterConcurrency, ChangesFromManyThreadsSumExactly)
{
    PerThreadCounter counter;
    const int kThreads = PerThreadCounter::kThreadSlots + 8;
    std::atomic<int> ready{ 0 };
    std::vector<std::thread> threads;
    for (int t = 0; t < kThreads; ++t)
    {
        threads.emplace_back([&, t] {
            ready++;
            while (ready.load() < kThreads)
                std::this_thread::yield();
            for (int i = 0; i < 10000; ++i)
                counter.Add(i % 3 == 0 ? -2 : 3);
            counter.Add(t);
        });
    }
    for (std::thread& t : threads)
        t.join();
    // Per thread: 3334 changes of -2 and 6666 of +3, then its own index.
    const int64_t perThread = 3334 * -2 + 6666 * 3;
    EXPECT_EQ(counter.Sum(), kThreads * perThread + (int64_t)kThreads * (kThreads - 1) / 2);

    // Later threads take over the slots given back and add to the same lines.
    for (int round = 0; round < 3; ++round)
    {
        std::thread([&] { counter.Add(-1); }).join();
    }
    EXPECT_EQ(counter.Sum(), kThreads * perThread + (int64_t)kThreads * (kThreads - 1) / 2 - 3);
}

namespace
{
// Bookkeeping is left out: page-table nodes made for new address ranges stay.
struct Figures
{
    size_t allocated, reserved, count;
    bool operator==(const Figures& o) const
    {
        return allocated == o.allocated && reserved == o.reserved && count == o.count;
    }
};

Figures Of(const BaseAllocator* a)
{
    return { a->GetAllocatedMemorySize(), a->GetReservedMemorySize(), a->GetNumberOfAllocations() };
}

// The overview's lines without the peak column, written into out without touching the heap (the figures of the
// heap are what is compared).
void OverviewWithoutPeaks(MemoryManager& manager, char (&out)[4096])
{
    char text[4096];
    size_t length = manager.PrintShortMemoryStats(text, sizeof(text), 0);
    size_t written = 0;
    for (size_t at = 0; at < length; ++at)
    {
        if (std::strncmp(text + at, "| peak:", 7) == 0)
        {
            at = std::strchr(text + at + 1, '|') - text - 1;
            continue;
        }
        out[written++] = text[at];
    }
    out[written] = '\0';
}
}

typedef ActiveMemoryManager AllocatorConcurrencyTest;

// Eight threads allocate under several labels and release their own blocks and blocks handed over by another
// thread; afterwards every figure of the overview is exactly what it was, and the peaks cover the load.
TEST_F(AllocatorConcurrencyTest, OverviewTotalsExactAfterEightThreads)
{
    const MemLabelId labels[] = { kMemDefault, kMemNewDelete, kMemBaseObject, kMemTexture, kMemString };
    const int kLabels = 5;
    const int kThreads = 8;
    struct Handoff
    {
        std::mutex mutex;
        std::vector<std::pair<void*, MemLabelId> > blocks;
    };
    std::atomic<int> failures{ 0 };

    // Snapshots live on the stack, and the test's own heap blocks come and go between them.
    Figures before[kLabels];
    for (int i = 0; i < kLabels; ++i)
        before[i] = Of(Allocator(labels[i]));
    size_t defaultPeakBefore = Allocator(kMemDefault)->GetPeakAllocatedMemorySize();
    char overviewBefore[4096];
    OverviewWithoutPeaks(Manager(), overviewBefore);
    {
        std::vector<Handoff> handoffs(kThreads);
        std::vector<std::thread> threads;
        for (int t = 0; t < kThreads; ++t)
        {
            threads.emplace_back([&, t] {
                std::mt19937 random(100 + t);
                std::vector<std::pair<void*, MemLabelId> > own;
                for (int i = 0; i < 4000; ++i)
                {
                    MemLabelId label = labels[random() % kLabels];
                    size_t size = 1 + random() % (random() % 8 == 0 ? 20000 : 200);
                    void* p = Manager().Allocate(size, 16, label);
                    if (p == nullptr)
                    {
                        failures++;
                        continue;
                    }
                    ((unsigned char*)p)[size - 1] = (unsigned char)t;
                    if (random() % 4 == 0)
                    {
                        Handoff& next = handoffs[(t + 1) % kThreads];
                        std::lock_guard<std::mutex> lock(next.mutex);
                        next.blocks.push_back({ p, label });
                    }
                    else
                        own.push_back({ p, label });
                    if (own.size() > 64)
                    {
                        size_t victim = random() % own.size();
                        Manager().Deallocate(own[victim].first, own[victim].second);
                        own[victim] = own.back();
                        own.pop_back();
                    }
                    if (i % 100 == 0)
                    {
                        std::vector<std::pair<void*, MemLabelId> > taken;
                        {
                            std::lock_guard<std::mutex> lock(handoffs[t].mutex);
                            taken.swap(handoffs[t].blocks);
                        }
                        for (auto& b : taken)
                            Manager().Deallocate(b.first, b.second);
                    }
                }
                for (auto& b : own)
                    Manager().Deallocate(b.first, b.second);
            });
        }
        for (std::thread& t : threads)
            t.join();
        for (Handoff& h : handoffs)
        {
            for (auto& b : h.blocks)
                Manager().Deallocate(b.first, b.second);
        }
    }

    char overviewAfter[4096];
    OverviewWithoutPeaks(Manager(), overviewAfter);
    EXPECT_EQ(failures.load(), 0);
    for (int i = 0; i < kLabels; ++i)
        EXPECT_TRUE(Of(Allocator(labels[i])) == before[i]) << Allocator(labels[i])->GetName();
    EXPECT_STREQ(overviewAfter, overviewBefore);
    size_t peak = Allocator(kMemDefault)->GetPeakAllocatedMemorySize();
    EXPECT_GE(peak, defaultPeakBefore);
    EXPECT_GT(peak, Allocator(kMemDefault)->GetAllocatedMemorySize());
}

// Ownership answers for live, released, interior and foreign addresses, for each kind of allocator behind the
// labels and for the owner search.
TEST_F(AllocatorConcurrencyTest, OwnershipAnswers)
{
    struct Case { MemLabelId label; const char* owner; };
    const Case cases[] = { { kMemDefault, "ALLOC_DEFAULT" }, { kMemNewDelete, "IOS new_delete" },
                           { kMemBaseObject, "ALLOC_GAMEOBJECT" }, { kMemTexture, "ALLOC_GFX" } };
    int onStack = 0;
    for (const Case& c : cases)
    {
        SCOPED_TRACE(c.owner);
        BaseAllocator* a = Allocator(c.label);
        char* live = (char*)Manager().Allocate(256, 16, c.label);
        char* released = (char*)Manager().Allocate(256, 16, c.label);
        ASSERT_TRUE(live != nullptr && released != nullptr);
        Manager().Deallocate(released, c.label);

        EXPECT_TRUE(a->Contains(live));
        ASSERT_NE(Owner(live), nullptr);
        EXPECT_STREQ(Owner(live)->GetName(), c.owner);
        for (const void* p : { (const void*)released, (const void*)(live + 16), (const void*)(live + 1),
                               (const void*)&onStack, (const void*)nullptr })
        {
            EXPECT_FALSE(a->Contains(p)) << p;
            EXPECT_EQ(Owner(p), nullptr) << p;
        }
        // A foreign release is declined, the live block kept.
        EXPECT_FALSE(a->TryDeallocate(live + 16));
        EXPECT_FALSE(a->TryDeallocate(released));
        EXPECT_TRUE(a->Contains(live));
        Manager().Deallocate(live, c.label);
        EXPECT_FALSE(a->Contains(live));
    }
}
