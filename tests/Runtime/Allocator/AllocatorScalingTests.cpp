#include <gtest/gtest.h>

#include <algorithm>
#include <atomic>
#include <cstdint>
#include <cstdlib>
#include <cstring>
#include <mutex>
#include <random>
#include <thread>
#include <vector>

#include "Runtime/Allocator/IphoneNewLabelAllocator.h"
#include "Runtime/Allocator/KorvaDefaultAllocatorImpl.h"
#include "Runtime/Allocator/LowLevelAllocator.h"
#include "Runtime/Allocator/PerThreadCounter.h"
#include "Runtime/Allocator/ThreadBlockCache.h"
#include "tests/Runtime/Allocator/MemoryManagerTestFixture.h"

#if defined(__SANITIZE_ADDRESS__)
#include <sanitizer/asan_interface.h>
#endif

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

// Every size up to the largest class falls in the least class that holds it; class sizes leave no tail in a
// 16-byte heap chunk; the class at most a class's own size is that class.
TEST(ThreadBlockCache, SizeClassesCoverEverySize)
{
    int previous = 1;
    for (size_t bytes = 1; bytes <= ThreadBlockCache::kMaxBlockBytes; ++bytes)
    {
        int c = ThreadBlockCache::ClassOf(bytes);
        ASSERT_GE(c, 1) << bytes;
        ASSERT_LT(c, ThreadBlockCache::kClassCount) << bytes;
        ASSERT_GE(ThreadBlockCache::ClassBytes(c), bytes);
        ASSERT_TRUE(c == 1 || ThreadBlockCache::ClassBytes(c - 1) < bytes) << bytes;
        ASSERT_GE(c, previous);
        ASSERT_EQ(ThreadBlockCache::ClassBytes(c) % 16, 8u) << c;
        ASSERT_EQ(ThreadBlockCache::ClassAtMost(ThreadBlockCache::ClassBytes(c)), c);
        if (ThreadBlockCache::ClassBytes(c) + 7 <= ThreadBlockCache::kMaxBlockBytes)
        {
            ASSERT_EQ(ThreadBlockCache::ClassAtMost(ThreadBlockCache::ClassBytes(c) + 7), c);
        }
        previous = c;
    }
    EXPECT_EQ(ThreadBlockCache::ClassOf(ThreadBlockCache::kMaxBlockBytes), ThreadBlockCache::kClassCount - 1);
    EXPECT_EQ(ThreadBlockCache::ClassOf(ThreadBlockCache::kMaxBlockBytes + 1), -1);
    EXPECT_EQ(ThreadBlockCache::ClassAtMost(23), -1);
    EXPECT_EQ(ThreadBlockCache::ClassAtMost(size_t(1) << 20), -1);
}

namespace
{
std::atomic<int> g_OwnerReleases{ 0 };
int g_TestOwner;

void ReleaseTestBlock(void* owner, void* block)
{
    EXPECT_EQ(owner, &g_TestOwner);
    g_OwnerReleases++;
    std::free(block);
}
}

// An owner's blocks go back through its release function when the caching thread ends or flushes; a detaching
// owner's blocks go straight to the system heap. A class holds a bounded number of blocks.
TEST(ThreadBlockCache, OwnerBlocksReturnAtThreadExitFlushAndDetach)
{
    int kind = ThreadBlockCache::AttachOwner(&g_TestOwner, &ReleaseTestBlock);
    if (!ThreadBlockCache::kEnabled)
    {
        EXPECT_EQ(kind, -1);
        return;
    }
    ASSERT_GT(kind, ThreadBlockCache::kNewDeleteBlocks);
    const int c = ThreadBlockCache::ClassOf(100);
    auto fresh = [c] { return std::malloc(ThreadBlockCache::ClassBytes(c)); };
    g_OwnerReleases = 0;

    std::thread([&] {
        for (int i = 0; i < 3; ++i)
            EXPECT_TRUE(ThreadBlockCache::Push(kind, c, fresh()));
        EXPECT_EQ(ThreadBlockCache::GetCachedBlockCount(kind), 3u);
        EXPECT_EQ(ThreadBlockCache::GetCachedBytes(kind), 3 * ThreadBlockCache::ClassBytes(c));
    }).join();
    EXPECT_EQ(g_OwnerReleases.load(), 3) << "released at thread exit";

    void* first = fresh();
    void* second = fresh();
    ASSERT_TRUE(ThreadBlockCache::Push(kind, c, first));
    ASSERT_TRUE(ThreadBlockCache::Push(kind, c, second));
    EXPECT_EQ(ThreadBlockCache::Pop(kind, c), second);
    EXPECT_EQ(ThreadBlockCache::Pop(kind, c + 1), nullptr);
    ASSERT_TRUE(ThreadBlockCache::Push(kind, c, second));
    ThreadBlockCache::Flush();
    EXPECT_EQ(g_OwnerReleases.load(), 5);
    EXPECT_EQ(ThreadBlockCache::GetCachedBlockCount(kind), 0u);

    std::vector<void*> blocks;
    for (uint32_t i = 0; i < ThreadBlockCache::kMaxBlocksPerClass; ++i)
    {
        blocks.push_back(fresh());
        ASSERT_TRUE(ThreadBlockCache::Push(kind, c, blocks.back()));
    }
    void* extra = fresh();
    EXPECT_FALSE(ThreadBlockCache::Push(kind, c, extra)) << "a full class declines";
    std::free(extra);
    ThreadBlockCache::DetachOwner(kind);
    EXPECT_EQ(g_OwnerReleases.load(), 5) << "a detaching owner is not called";
    EXPECT_EQ(ThreadBlockCache::GetCachedBlockCount(kind), 0u);
    EXPECT_EQ(ThreadBlockCache::Pop(kind, c), nullptr);
}

// A released block waits in the releasing thread's cache: it is not owned (Contains, the owner search, a second
// release and a reallocation all say so), the figures are exact at once, and the next request of its class on
// that thread gets the same address back. Under the address sanitizer nothing is cached, so the released block
// stays poisoned.
TEST_F(AllocatorScalingManager, ReleasedBlocksWaitInTheThreadCache)
{
    struct Case { MemLabelId label; size_t size; };
    const Case cases[] = { { kMemDefault, 64 }, { kMemDefault, 4096 }, { kMemNewDelete, 64 }, { kMemNewDelete, 4096 } };
    for (const Case& c : cases)
    {
        BaseAllocator* a = Allocator(c.label);
        SCOPED_TRACE(testing::Message() << a->GetName() << " " << c.size);
        // A first block of the size makes the page-table path (inner nodes stay once made).
        Manager().Deallocate(Manager().Allocate(c.size, 16, c.label), c.label);
        const ScalingFigures before = ScalingFiguresOf(*a);
        const size_t bookKeeping = a->GetBookKeepingMemorySize();
        void* p = Manager().Allocate(c.size, 16, c.label);
        ASSERT_NE(p, nullptr);
        std::memset(p, 0x5A, c.size);
        Manager().Deallocate(p, c.label);
        EXPECT_TRUE(ScalingFiguresOf(*a) == before);
        EXPECT_FALSE(a->Contains(p));
        EXPECT_EQ(Owner(p), nullptr);
#if defined(__SANITIZE_ADDRESS__)
        EXPECT_FALSE(ThreadBlockCache::kEnabled);
        EXPECT_TRUE(__asan_address_is_poisoned(p));
#else
        EXPECT_TRUE(ThreadBlockCache::kEnabled);
        // A leaf that records only cached blocks is not in use.
        EXPECT_EQ(a->GetBookKeepingMemorySize(), bookKeeping);
        EXPECT_FALSE(a->TryDeallocate(p)) << "a cached block is not released twice";
        EXPECT_EQ(a->Reallocate(p, 2 * c.size, 16), nullptr);
        EXPECT_TRUE(ScalingFiguresOf(*a) == before);
        void* again = Manager().Allocate(c.size, 16, c.label);
        EXPECT_EQ(again, p);
        EXPECT_TRUE(a->Contains(again));
        EXPECT_EQ(Owner(again), a);
        EXPECT_GE(a->GetPtrSize(again), c.size);
        Manager().Deallocate(again, c.label);
        EXPECT_TRUE(ScalingFiguresOf(*a) == before);
#endif
    }
}

// Blocks allocated on one thread and released on another wait in the releasing thread's cache and serve its next
// requests; once that thread has ended they are gone from the allocator's records, and the figures are exact.
TEST(AllocatorScaling, BlocksReleasedOnAnotherThreadServeThatThread)
{
    ScalingDefaultAllocator allocator("scaling");
    const ScalingFigures before = ScalingFiguresOf(allocator);
    std::vector<void*> blocks;
    for (int i = 0; i < 64; ++i)
        blocks.push_back(allocator.Allocate(200, 16));
    int reused = 0, wrong = 0;
    std::thread([&] {
        for (void* p : blocks)
            allocator.Deallocate(p);
        wrong += allocator.GetNumberOfAllocations() != 0;
        for (void* p : blocks)
            wrong += allocator.Contains(p);
        std::vector<void*> again;
        for (size_t i = 0; i < blocks.size(); ++i)
            again.push_back(allocator.Allocate(200, 16));
        for (void* p : again)
        {
            reused += std::find(blocks.begin(), blocks.end(), p) != blocks.end();
            wrong += !allocator.Contains(p);
            allocator.Deallocate(p);
        }
    }).join();
    EXPECT_EQ(wrong, 0);
    if (ThreadBlockCache::kEnabled)
    {
        EXPECT_EQ(reused, (int)blocks.size());
    }
    EXPECT_TRUE(ScalingFiguresOf(allocator) == before);
    for (void* p : blocks)
        EXPECT_FALSE(allocator.Contains(p));
    // The thread's cache went back at its exit: new blocks come from the system heap and are recorded afresh.
    void* p = allocator.Allocate(200, 16);
    EXPECT_TRUE(allocator.Contains(p));
    allocator.Deallocate(p);
}
