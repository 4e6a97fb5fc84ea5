// The forward linear allocator: bump allocation with the larger alignment, new blocks when the rest is too small,
// purge keeping (or not) the first block.
#include <gtest/gtest.h>

#include <cstdint>
#include <cstring>

#include "Runtime/Allocator/LinearAllocator.h"

TEST(ForwardLinearAllocator, BumpsAlignsAndGrows)
{
    ForwardLinearAllocator allocator(256, kMemDefault, 16);
    EXPECT_EQ(allocator.GetBlockCount(), 0u);
    char* a = static_cast<char*>(allocator.allocate(10));
    char* b = static_cast<char*>(allocator.allocate(8, 4));
    char* c = static_cast<char*>(allocator.allocate(8, 64));
    ASSERT_NE(a, nullptr);
    EXPECT_EQ((uintptr_t)a % 16, 0u);
    EXPECT_EQ(b, a + 16) << "aligned to the allocator's 16, the larger one";
    EXPECT_EQ((uintptr_t)c % 64, 0u);
    EXPECT_EQ(allocator.GetBlockCount(), 1u);
    for (int i = 0; i < 16; ++i)
        std::memset(allocator.allocate(8), i, 8);
    EXPECT_EQ(allocator.GetBlockCount(), 2u) << "the rest did not fit: a second block";
    // A request above the block size gets a block of its own size.
    char* big = static_cast<char*>(allocator.allocate(1000));
    ASSERT_NE(big, nullptr);
    std::memset(big, 7, 1000);
    EXPECT_EQ(allocator.GetBlockCount(), 3u);
    EXPECT_EQ(allocator.allocate(8, 48), nullptr) << "not a power of two";

    allocator.purge();
    EXPECT_EQ(allocator.GetBlockCount(), 1u);
    EXPECT_EQ(allocator.allocate(10), a) << "the first block rewound";
    allocator.purge(true);
    EXPECT_EQ(allocator.GetBlockCount(), 0u);
    EXPECT_NE(allocator.allocate(10), nullptr);
}
