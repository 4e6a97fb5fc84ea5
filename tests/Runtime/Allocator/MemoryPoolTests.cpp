/*
 * Checks a pool that cuts large bubbles into fixed-size blocks, and the container allocator built
 * on such pools. Blocks of a new bubble come out in address order, while released ones are reused
 * last in, first out, so the tests can predict exact addresses. Registered pools belong to the
 * runtime's clean-up, which destroys them and can notify their owner through a callback. Tests
 * that register pools run initialisation first and clean-up afterwards.
 */
#include <gtest/gtest.h>

#include <cstdint>
#include <cstring>
#include <set>
#include <vector>

#include "LogCapture.h"
#include "Runtime/Allocator/MemoryPool.h"
#include "Runtime/Allocator/memory_pool.h"
#include "Runtime/Utilities/RegisterRuntimeInitializeAndCleanup.h"

TEST(MemoryPool, SizesAreRounded)
{
    struct Case { int block; int bubble; int expectedBlock; int expectedBubble; };
    // The expected bubbles are whole multiples of 4,096 bytes: 5000 and 4097 become 8192, while
    // 4096 and 32768 stay.
    const Case cases[] = {
        { 2, 5000, kMemoryPoolMinBlockSize, 8192 },
        { 12, 4096, 12, 4096 },
        { 16, 32768, 16, 32768 },
        { 40, 4097, 40, 8192 },
        { 6000, 100, 6000, 8192 }, // a bubble holds at least one block
    };
    for (const Case& c : cases)
    {
        MemoryPool pool(false, "test", c.block, c.bubble, kMemPoolAlloc);
        EXPECT_EQ(pool.GetBlockSize(), c.expectedBlock);
        EXPECT_EQ(pool.GetBubbleSize(), c.expectedBubble);
        // Integer division drops the remainder: 4096 / 12 gives 341 blocks and leaves 4 bytes
        // unused.
        EXPECT_EQ(pool.GetBlocksPerBubble(), c.expectedBubble / c.expectedBlock);
    }
}

TEST(MemoryPool, BubbleBlocksComeInAddressOrderAndFreedBlocksLastFreedFirst)
{
    // Block size 2 gets the smallest block: 1,024 blocks per 8,192-byte bubble.
    MemoryPool pool(false, "test", 2, 5000, kMemPoolAlloc);
    ASSERT_EQ(pool.GetBlocksPerBubble(), 1024);

    char* first = static_cast<char*>(pool.Allocate());
    ASSERT_NE(first, nullptr);
    EXPECT_EQ((uintptr_t)first % 16, 0u);
    std::set<char*> seen{ first };
    for (int i = 1; i < 1024; ++i)
    {
        char* block = static_cast<char*>(pool.Allocate());
        ASSERT_EQ(block, first + i * kMemoryPoolMinBlockSize);
        seen.insert(block);
    }
    // Exactly 1,024 blocks have been handed out, so the bubble is full but a second must not have
    // been opened yet.
    EXPECT_EQ(pool.GetBubbleCount(), 1u);

    // Blocks are 8 bytes, so these are the second and third of the bubble. The null release that
    // follows must not enter the free list, or it would come back before first + 16.
    pool.Deallocate(first + 8);
    pool.Deallocate(first + 16);
    pool.Deallocate(nullptr);
    EXPECT_EQ(pool.Allocate(), first + 16);
    EXPECT_EQ(pool.Allocate(), first + 8);

    // The next allocation opens a second bubble.
    char* next = static_cast<char*>(pool.Allocate());
    EXPECT_EQ(pool.GetBubbleCount(), 2u);
    EXPECT_EQ(seen.count(next), 0u);
}

TEST(MemoryPool, OddBlockSizesHoldTheirLinkUnaligned)
{
    MemoryPool pool(false, "test", 13, 4096, kMemPoolAlloc);
    char* a = static_cast<char*>(pool.Allocate());
    char* b = static_cast<char*>(pool.Allocate());
    EXPECT_EQ(b, a + 13);
    // Fills both blocks to their last byte. Were a write or a link to spill over, the third block,
    // expected at a + 26 below, would not be found.
    std::memset(a, 0xAB, 13);
    std::memset(b, 0xCD, 13);
    pool.Deallocate(b);
    pool.Deallocate(a);
    EXPECT_EQ(pool.Allocate(), a);
    EXPECT_EQ(pool.Allocate(), b);
    EXPECT_EQ(pool.Allocate(), a + 26);
}

TEST(MemoryPool, OversizedRequestIsRefusedWithoutTouchingTheFreeList)
{
    MemoryPool pool(false, "test", 16, 4096, kMemPoolAlloc);
    void* a = pool.Allocate();
    pool.Deallocate(a);

    {
        LogCapture log;
        EXPECT_EQ(pool.Allocate(17), nullptr);
        EXPECT_TRUE(log.HasError("requested larger amount than block size! requested: 17, blocksize: 16"));
    }

    // Block a heads the free list after its release, so getting it back shows that the refused
    // 17-byte request did not consume it.
    EXPECT_EQ(pool.Allocate(16), a);
    EXPECT_EQ(pool.GetBubbleCount(), 1u);
}

TEST(MemoryPool, DeallocateAllThenAllocateStartsANewBubble)
{
    MemoryPool pool(false, "test", 32, 4096, kMemPoolAlloc);
    // A 4,096-byte bubble holds 128 blocks of 32 bytes, so 200 blocks fill one bubble and take 72
    // from a second.
    for (int i = 0; i < 200; ++i)
        ASSERT_NE(pool.Allocate(), nullptr);
    EXPECT_EQ(pool.GetBubbleCount(), 2u);

    pool.DeallocateAll();
    EXPECT_EQ(pool.GetBubbleCount(), 0u);
    char* first = static_cast<char*>(pool.Allocate());
    ASSERT_NE(first, nullptr);
    EXPECT_EQ(pool.GetBubbleCount(), 1u);
    // Neighbouring addresses show that blocks come from the fresh bubble and not from links into
    // the freed ones.
    EXPECT_EQ(pool.Allocate(), first + 32);
}

TEST(MemoryPool, RuntimeCleanupFreesRegisteredPools)
{
    // The registered list comes and goes with the runtime's initialise and clean-up pairs.
    RegisterRuntimeInitializeAndCleanup::ExecuteInitializations();
    for (int i = 0; i < 3; ++i)
    {
        // The pool is created on the heap because registering hands it to the clean-up; the test
        // must not delete it. One block stays allocated in each pool when that happens.
        MemoryPool* pool = KORVA_NEW(MemoryPool, kMemPoolAlloc)(true, "registered", 24, 4096, kMemPoolAlloc, 16);
        pool->Allocate();
        MemoryPool::RegisterStaticMemoryPool(pool);
    }
    RegisterRuntimeInitializeAndCleanup::ExecuteCleanup();
    // A second round starts from an empty list.
    MemoryPool::StaticInitialize();
    MemoryPool::StaticDestroy();
}

namespace
{
int s_ForgetCalls = 0;
void CountForget()
{
    ++s_ForgetCalls;
}

// A node size no other container in this program uses.
struct PoolTestNode
{
    char bytes[136];
};
}

// A pool made on first use is made again on the first use after the runtime's clean-up; the clean-up tells its
// owner it is gone, so nothing keeps using the freed pool.
TEST(MemoryPool, PoolsMadeOnFirstUseAreMadeAgainAfterRuntimeCleanup)
{
    s_ForgetCalls = 0;
    RegisterRuntimeInitializeAndCleanup::ExecuteInitializations();
    MemoryPool::RegisterStaticMemoryPool(KORVA_NEW(MemoryPool, kMemPoolAlloc)(true, "forget", 24, 4096, kMemPoolAlloc),
                                         &CountForget);
    RegisterRuntimeInitializeAndCleanup::ExecuteCleanup();
    EXPECT_EQ(s_ForgetCalls, 1);

    // The pool is chosen by node size alone, so types of equal size share one.
    typedef memory_pool_impl<sizeof(PoolTestNode)> Impl;
    // The same allocator object serves both rounds, so it has to work with the newly made pool in
    // the second.
    memory_pool<PoolTestNode> allocator;
    for (int start = 0; start < 2; ++start)
    {
        RegisterRuntimeInitializeAndCleanup::ExecuteInitializations();
        // Two bubbles' worth, all given back.
        std::vector<PoolTestNode*> nodes;
        // One block more than a bubble holds forces a second bubble.
        const int count = Impl::get_pool().GetBlocksPerBubble() + 1;
        for (int i = 0; i < count; ++i)
        {
            nodes.push_back(allocator.allocate(1));
            std::memset(nodes.back()->bytes, i, sizeof(nodes.back()->bytes));
        }
        EXPECT_EQ(Impl::get_pool().GetBubbleCount(), 2u) << "start " << start;
        // The nodes must go back before the clean-up, which frees the memory they live in.
        for (PoolTestNode* node : nodes)
            allocator.deallocate(node, 1);
        RegisterRuntimeInitializeAndCleanup::ExecuteCleanup();
        EXPECT_EQ(Impl::s_Pool.load(), nullptr) << "start " << start;
    }
    // Still one after two more clean-ups: the first one dropped the registration along with the
    // pool, so the callback does not run again.
    EXPECT_EQ(s_ForgetCalls, 1);
}
