/*
 * Exercises the pooled heap through its public calls, with pools of 64 KiB unless a test needs
 * another size: how request sizes round, when a pool appears or goes, and which requests bypass
 * the pools as large allocations. Each test builds its own heap, so the counters start from zero.
 * Pool count and reserved size are read together to tell whether a block came from a pool or from
 * a large allocation.
 */
#include <gtest/gtest.h>

#include <cstdint>
#include <cstring>
#include <vector>

#include "Runtime/Allocator/DynamicHeapAllocator.h"
#include "Runtime/Allocator/LowLevelAllocator.h"

namespace
{
typedef DynamicHeapAllocator<LowLevelAllocator> Heap;
const size_t kPool = 64 * 1024;
}

TEST(DynamicHeapAllocator, RequestSizeRounding)
{
    // The rounding step grows with the size and can exceed the alignment. 1000 is already a
    // multiple of 4 yet becomes 1008, and 70000 at 64 would be 70016 by alignment alone but
    // becomes 71680.
    struct Case { size_t size; size_t align; size_t rounded; };
    const Case cases[] = {
        { 1, 16, 16 }, { 32, 16, 32 }, { 33, 16, 48 }, { 100, 4, 100 }, { 100, 16, 112 },
        { 1000, 4, 1008 }, { 1000, 16, 1008 }, { 5000, 16, 5120 }, { 70000, 64, 71680 },
    };
    for (const Case& c : cases)
        EXPECT_EQ(Heap::RoundRequestSize(c.size, c.align), c.rounded) << c.size << " at " << c.align;

    Heap heap(kPool, 0, true, "test");
    void* p = heap.Allocate(1000, 16);
    ASSERT_NE(p, nullptr);
    EXPECT_EQ(heap.GetPtrSize(p), 1008u);
    EXPECT_EQ(heap.GetAllocatedMemorySize(), 1008u);
    heap.Deallocate(p);
}

TEST(DynamicHeapAllocator, PoolsComeAndGo)
{
    Heap heap(kPool, 0, true, "test");
    void* p = heap.Allocate(100, 16);
    ASSERT_NE(p, nullptr);
    EXPECT_EQ(heap.GetPoolCount(), 1);
    EXPECT_EQ(heap.GetReservedMemorySize(), kPool);
    EXPECT_TRUE(heap.Contains(p));

    // Fill the first pool: a second one is made.
    std::vector<void*> blocks{ p };
    // 8000 is below a quarter of the pool (16384), so these requests may create a pool. Nine of
    // them need 72000 bytes, more than the 65536 of the first pool, so a second must appear by the
    // ninth.
    while (heap.GetPoolCount() < 2)
    {
        void* q = heap.Allocate(8000, 16);
        ASSERT_NE(q, nullptr);
        blocks.push_back(q);
    }
    EXPECT_EQ(heap.GetReservedMemorySize(), 2 * kPool);
    EXPECT_TRUE(heap.CheckIntegrity());

    // A pool goes back to the system as soon as its last block does.
    for (void* q : blocks)
        EXPECT_TRUE(heap.TryDeallocate(q));
    EXPECT_EQ(heap.GetPoolCount(), 0);
    EXPECT_EQ(heap.GetReservedMemorySize(), 0u);
    EXPECT_EQ(heap.GetAllocatedMemorySize(), 0u);
    EXPECT_EQ(heap.GetNumberOfAllocations(), 0u);
    EXPECT_FALSE(heap.Contains(p));
}

TEST(DynamicHeapAllocator, QuarterPoolRequestsNeverCreatePools)
{
    Heap heap(kPool, 0, true, "test");
    void* large = heap.Allocate(kPool / 4, 16);
    ASSERT_NE(large, nullptr);
    EXPECT_EQ(heap.GetPoolCount(), 0);
    EXPECT_EQ(heap.GetReservedMemorySize(), kPool / 4);
    EXPECT_EQ(heap.GetPtrSize(large), kPool / 4);
    EXPECT_TRUE(heap.Contains(large));
    EXPECT_FALSE(heap.Contains((char*)large + 16));

    // With a pool present, the front pool is tried first.
    void* small = heap.Allocate(64, 16);
    void* fromPool = heap.Allocate(kPool / 4, 16);
    EXPECT_EQ(heap.GetPoolCount(), 1);
    // 65536 + 16384 = 81920: the second quarter-pool request added nothing to the reserved size,
    // so it was served from the pool that the small block had created.
    EXPECT_EQ(heap.GetReservedMemorySize(), kPool + kPool / 4);

    // At least the pool size: always a large allocation.
    void* huge = heap.Allocate(kPool, 16);
    ASSERT_NE(huge, nullptr);
    EXPECT_EQ(heap.GetPoolCount(), 1);

    // The pool holds both small and fromPool, so it can go only after the second of them is
    // released; the other two are given back singly.
    for (void* q : { large, small, fromPool, huge })
        heap.Deallocate(q);
    EXPECT_EQ(heap.GetReservedMemorySize(), 0u);
    EXPECT_EQ(heap.GetBookKeepingMemorySize(), 0u);
}

TEST(DynamicHeapAllocator, SplitLimitSeparatesPoolLists)
{
    // With a split limit of 256, the requests for 100 and 1000 bytes fall on different sides and
    // get a pool each, although the first pool has ample room for both.
    Heap heap(kPool, 256, true, "test");
    void* small = heap.Allocate(100, 16);
    void* bigger = heap.Allocate(1000, 16);
    EXPECT_EQ(heap.GetPoolCount(), 2);
    heap.Deallocate(small);
    EXPECT_EQ(heap.GetPoolCount(), 1);
    heap.Deallocate(bigger);
    EXPECT_EQ(heap.GetPoolCount(), 0);
}

TEST(DynamicHeapAllocator, PoolBelowMinimumFallsBackToLargeAllocations)
{
    Heap heap(4096, 0, true, "test");
    void* p = heap.Allocate(100, 16);
    ASSERT_NE(p, nullptr);
    EXPECT_EQ(heap.GetPoolCount(), 0);
    EXPECT_TRUE(heap.Contains(p));
    // Large allocations report the size asked for, whereas a pool block of 100 bytes at 16 would
    // have been rounded to 112.
    EXPECT_EQ(heap.GetPtrSize(p), 100u);
    heap.Deallocate(p);
    EXPECT_EQ(heap.GetNumberOfAllocations(), 0u);
}

TEST(DynamicHeapAllocator, ReallocateAcrossPoolAndLargeBlocks)
{
    Heap heap(kPool, 0, true, "test");
    unsigned char* p = (unsigned char*)heap.Allocate(200, 16);
    ASSERT_NE(p, nullptr);
    for (int i = 0; i < 200; ++i)
        p[i] = (unsigned char)i;

    struct Step { size_t size; size_t align; };
    const Step steps[] = { { 3000, 16 }, { 40000, 16 }, { 100000, 64 }, { 500, 32 }, { 150, 16 } };
    size_t valid = 200;
    for (const Step& s : steps)
    {
        SCOPED_TRACE(s.size);
        unsigned char* q = (unsigned char*)heap.Reallocate(p, s.size, s.align);
        ASSERT_NE(q, nullptr);
        EXPECT_EQ((uintptr_t)q % s.align, 0u);
        EXPECT_GE(heap.GetPtrSize(q), s.size);
        // Only bytes that survived every earlier step are defined. The count stays 200 while the
        // block grows, and drops to 150 at the last step.
        valid = std::min(valid, s.size);
        for (size_t i = 0; i < valid; ++i)
            ASSERT_EQ(q[i], (unsigned char)i);
        EXPECT_EQ(heap.GetNumberOfAllocations(), 1u);
        p = q;
    }
    EXPECT_TRUE(heap.CheckIntegrity());

    // Failure leaves the block; a block the heap does not own is refused.
    EXPECT_EQ(heap.Reallocate(p, size_t(1) << 50, 16), nullptr);
    EXPECT_EQ(p[149], 149);
    int onStack = 0;
    EXPECT_EQ(heap.Reallocate(&onStack, 64, 16), nullptr);
    EXPECT_FALSE(heap.TryDeallocate(&onStack));
    EXPECT_EQ(heap.GetPtrSize(&onStack), 0u);

    // Size zero releases the block and returns null, so here null does not mean failure; the
    // counters tell the two apart.
    EXPECT_EQ(heap.Reallocate(p, 0, 16), nullptr);
    EXPECT_EQ(heap.GetNumberOfAllocations(), 0u);
    EXPECT_EQ(heap.GetReservedMemorySize(), 0u);
}
