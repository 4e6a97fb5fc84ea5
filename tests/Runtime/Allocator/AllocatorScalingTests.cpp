#include <gtest/gtest.h>

#include <algorithm>
#include <atomic>
#include <cstdint>
#include <mutex>
#include <random>
#include <thread>
#include <vector>

#include "Runtime/Allocator/IphoneNewLabelAllocator.h"
#include "Runtime/Allocator/KorvaDefaultAllocatorImpl.h"
#include "Runtime/Allocator/LowLevelAllocator.h"
#include "Runtime/Allocator/PerThreadCounter.h"
#include "tests/Runtime/Allocator/MemoryManagerTestFixture.h"

namespace
{
typedef KorvaDefaultAllocator<LowLevelAllocator> ScalingDefaultAllocator;

// The page table's inner nodes stay once made, so the bookkeeping figure is left out.
struct ScalingFigures
{
    size_t allocated, count, reserved;
    bool operator==(const ScalingFigures& o) const
    {
        return allocated == o.allocated && count == o.count && reserved == o.reserved;
    }
};

ScalingFigures ScalingFiguresOf(BaseAllocator& a)
{
    return { a.GetAllocatedMemorySize(), a.GetNumberOfAllocations(), a.GetReservedMemorySize() };
}
}

class AllocatorScalingManager : public ActiveMemoryManager
{
};

// One thread: the peak is exact, also across many hand-overs of the per-thread part to the shared total.
TEST(AllocatorScaling, PeakIsExactOnOneThread)
{
    ScalingDefaultAllocator allocator("scaling");
    const size_t kBig = 3 * PerThreadPeakCounter::kPublishBytes / 2;
    std::vector<void*> blocks;
    size_t live = 0, peak = 0;
    // Grow and shrink in steps that cross the hand-over threshold both ways, with a small tail each time.
    for (int round = 0; round < 6; ++round)
    {
        for (int i = 0; i < 3 + round; ++i)
        {
            size_t size = (i % 2 == 0 ? kBig : 100) + (size_t)round;
            blocks.push_back(allocator.Allocate(size, 16));
            ASSERT_NE(blocks.back(), nullptr);
            live += size;
            peak = std::max(peak, live);
            EXPECT_EQ(allocator.GetAllocatedMemorySize(), live);
            EXPECT_EQ(allocator.GetPeakAllocatedMemorySize(), peak);
        }
        while (blocks.size() > (size_t)round)
        {
            live -= allocator.GetPtrSize(blocks.back());
            allocator.Deallocate(blocks.back());
            blocks.pop_back();
        }
        EXPECT_EQ(allocator.GetAllocatedMemorySize(), live);
        EXPECT_EQ(allocator.GetPeakAllocatedMemorySize(), peak);
    }
    for (void* p : blocks)
        allocator.Deallocate(p);
    EXPECT_EQ(allocator.GetAllocatedMemorySize(), 0u);
    EXPECT_EQ(allocator.GetNumberOfAllocations(), 0u);
    EXPECT_EQ(allocator.GetPeakAllocatedMemorySize(), peak);
}

// Four threads allocate and free a known pattern, a quarter of each thread's blocks released by the next thread.
// At rest the figures are exact; the peak is at least every figure a reader saw, and at most the pattern's true
// peak plus the per-thread slack.
TEST(AllocatorScaling, FiguresAfterConcurrentWorkAndThePeaksBounds)
{
    ScalingDefaultAllocator allocator("scaling");
    IphoneNewLabelAllocator newDelete;
    BaseAllocator* allocators[] = { &allocator, &newDelete };
    for (BaseAllocator* a : allocators)
    {
        SCOPED_TRACE(a->GetName());
        const ScalingFigures before = ScalingFiguresOf(*a);
        const int kThreads = 4;
        const int kLive = 200;
        const size_t kMaxSize = 1000;
        struct Handoff
        {
            std::mutex mutex;
            std::vector<void*> blocks;
        };
        std::vector<Handoff> handoffs(kThreads);
        std::atomic<size_t> largestSeen{ 0 };
        // The test's own count of the bytes live, changed after each allocation and before each release, and its
        // peak: the allocator's true figure exceeds it at most by the blocks in the middle of a call.
        std::atomic<size_t> live{ 0 };
        std::atomic<size_t> livePeak{ 0 };
        auto raise = [](std::atomic<size_t>& peak, size_t value) {
            size_t prior = peak.load();
            while (value > prior && !peak.compare_exchange_weak(prior, value))
            {
            }
        };
        auto release = [&](void* q) {
            live -= a->GetPtrSize(q);
            a->Deallocate(q);
        };
        std::atomic<int> failures{ 0 };
        std::vector<std::thread> threads;
        for (int t = 0; t < kThreads; ++t)
        {
            threads.emplace_back([&, t] {
                std::mt19937 random(7 + t);
                std::vector<void*> own;
                for (int i = 0; i < 20000; ++i)
                {
                    void* p = a->Allocate(1 + random() % kMaxSize, 16);
                    if (p == nullptr || !a->Contains(p))
                    {
                        failures++;
                        continue;
                    }
                    raise(livePeak, live += a->GetPtrSize(p));
                    if (random() % 4 == 0)
                    {
                        std::lock_guard<std::mutex> lock(handoffs[(t + 1) % kThreads].mutex);
                        handoffs[(t + 1) % kThreads].blocks.push_back(p);
                    }
                    else
                        own.push_back(p);
                    if (own.size() >= (size_t)kLive / 2)
                    {
                        raise(largestSeen, a->GetAllocatedMemorySize());
                        for (void* q : own)
                            release(q);
                        own.clear();
                        std::vector<void*> taken;
                        {
                            std::lock_guard<std::mutex> lock(handoffs[t].mutex);
                            taken.swap(handoffs[t].blocks);
                        }
                        // Released here, on another thread than the one that allocated them.
                        for (void* q : taken)
                            release(q);
                    }
                }
                for (void* q : own)
                    release(q);
            });
        }
        for (std::thread& t : threads)
            t.join();
        for (Handoff& h : handoffs)
            for (void* q : h.blocks)
                release(q);

        EXPECT_EQ(failures.load(), 0);
        EXPECT_TRUE(ScalingFiguresOf(*a) == before);
        size_t peak = a->GetPeakAllocatedMemorySize();
        EXPECT_GE(peak, largestSeen.load());
        const size_t truePeakBound = before.allocated + livePeak.load() + kThreads * (kMaxSize + 32);
        EXPECT_LE(peak, truePeakBound + kThreads * (size_t)PerThreadPeakCounter::kPublishBytes);
        EXPECT_GE(peak + kThreads * (size_t)PerThreadPeakCounter::kPublishBytes, livePeak.load());
    }
}

// Ownership answers come from the page table for any thread: a block allocated on one thread is found, and
// released, from another, and its figures move back to the allocator's totals.
TEST_F(AllocatorScalingManager, OwnershipAndReleaseFromAnotherThread)
{
    const MemLabelId labels[] = { kMemDefault, kMemNewDelete };
    for (MemLabelId label : labels)
    {
        BaseAllocator* a = Allocator(label);
        SCOPED_TRACE(a->GetName());
        void* block = nullptr;
        std::thread([&] { block = Manager().Allocate(300, 16, label); }).join();
        ASSERT_NE(block, nullptr);
        size_t withBlock = a->GetAllocatedMemorySize();
        bool contained = false, interior = true;
        BaseAllocator* owner = nullptr;
        std::thread([&] {
            contained = a->Contains(block);
            interior = a->Contains((char*)block + 16);
            owner = Owner(block);
        }).join();
        EXPECT_TRUE(contained);
        EXPECT_FALSE(interior);
        EXPECT_EQ(owner, a);
        std::thread([&] { Manager().Deallocate(block, label); }).join();
        EXPECT_FALSE(a->Contains(block));
        EXPECT_LT(a->GetAllocatedMemorySize(), withBlock);
    }
}
