/*
 * Checks that the allocator recognises only blocks it handed out itself, and that its reallocation
 * keeps contents on both of its paths. Foreign addresses are offered to the query, release and
 * reallocate calls and must be refused; its own block is then followed from allocation to release
 * through the counters.
 */
#include <gtest/gtest.h>

#include <cstdint>
#include <cstdlib>
#include <cstring>

#include "Runtime/Allocator/IphoneNewLabelAllocator.h"
#include "Runtime/Allocator/KorvaDefaultAllocator.h"
#include "Runtime/Allocator/LowLevelAllocator.h"

TEST(IphoneNewLabelAllocator, ContainsOnlyItsOwnBlocks)
{
    IphoneNewLabelAllocator allocator;
    EXPECT_STREQ(allocator.GetName(), "IOS new_delete");

    KorvaDefaultAllocator<LowLevelAllocator> other("other");
    void* foreign = other.Allocate(64, 16);
    void* system = std::malloc(64);
    int onStack = 0;
    const void* notOwned[] = { nullptr, &onStack, foreign, system };
    for (const void* p : notOwned)
    {
        EXPECT_FALSE(allocator.Contains(p)) << p;
        EXPECT_EQ(allocator.GetPtrSize(p), 0u) << p;
    }
    // The refusal must leave the block untouched, since std::free below still has to release it.
    EXPECT_FALSE(allocator.TryDeallocate(system));
    EXPECT_EQ(allocator.Reallocate(system, 128, 16), nullptr);
    std::free(system);
    other.Deallocate(foreign);

    void* p = allocator.Allocate(100, 16);
    ASSERT_NE(p, nullptr);
    EXPECT_TRUE(allocator.Contains(p));
    EXPECT_FALSE(allocator.Contains((char*)p + 8));
    // The reported size may exceed the 100 bytes requested, so the allocated total is compared
    // with that reported size and not with 100.
    EXPECT_GE(allocator.GetPtrSize(p), 100u);
    EXPECT_EQ(allocator.GetAllocatedMemorySize(), allocator.GetPtrSize(p));
    EXPECT_EQ(allocator.GetNumberOfAllocations(), 1u);
    allocator.Deallocate(p);
    EXPECT_FALSE(allocator.Contains(p));
    EXPECT_EQ(allocator.GetAllocatedMemorySize(), 0u);
    EXPECT_EQ(allocator.GetNumberOfAllocations(), 0u);
}

TEST(IphoneNewLabelAllocator, ReallocateKeepsContents)
{
    IphoneNewLabelAllocator allocator;
    struct Step { size_t size; size_t align; };
    // Alignment above 4 takes a fresh aligned block; 4 or less resizes with the system's realloc.
    const Step steps[] = { { 300, 64 }, { 5000, 4 }, { 100, 128 }, { 60, 4 } };
    unsigned char* p = (unsigned char*)allocator.Allocate(200, 16);
    ASSERT_NE(p, nullptr);
    for (int i = 0; i < 200; ++i)
        p[i] = (unsigned char)(i * 3);
    size_t valid = 200;
    // The steps alternate between the two paths, both growing and shrinking. The checked prefix
    // runs 200, 200, 100, 60, because bytes cut off by a shrink are not restored by later growth.
    for (const Step& s : steps)
    {
        SCOPED_TRACE(s.size);
        unsigned char* q = (unsigned char*)allocator.Reallocate(p, s.size, s.align);
        ASSERT_NE(q, nullptr);
        if (s.align > 4)
        {
            EXPECT_EQ((uintptr_t)q % s.align, 0u);
        }
        valid = std::min(valid, s.size);
        for (size_t i = 0; i < valid; ++i)
            ASSERT_EQ(q[i], (unsigned char)(i * 3));
        EXPECT_TRUE(allocator.Contains(q));
        EXPECT_EQ(allocator.GetNumberOfAllocations(), 1u);
        p = q;
    }
    EXPECT_EQ(allocator.Reallocate(p, size_t(1) << 50, 16), nullptr);
    // After a failed reallocation the caller still owns the old block and has to release it.
    EXPECT_TRUE(allocator.Contains(p));
    allocator.Deallocate(p);
    EXPECT_EQ(allocator.GetAllocatedMemorySize(), 0u);
}
