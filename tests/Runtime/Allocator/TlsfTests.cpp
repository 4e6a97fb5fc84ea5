/*
 * Tests the TLSF heap functions on small pools carved from ordinary memory. Tests allocate, resize
 * and free blocks, then ask tlsf_check_heap whether the heap's own records still agree; fill
 * patterns show whether contents survive. After everything is freed, walking the heap must find a
 * single free block, which proves that neighbours were merged. One test damages a block header on
 * purpose to show that the check notices.
 */
#include <gtest/gtest.h>

#include <cstdint>
#include <cstdlib>
#include <cstring>
#include <random>
#include <vector>

#include "Runtime/Allocator/tlsf.h"

namespace
{
// Owns the memory that the heap lives in, so blocks still allocated at the end of a test go away
// with it. The size is rounded up because aligned_alloc wants a multiple of the alignment; tlsf is
// null when creation fails, so tests check it first.
struct Pool
{
    explicit Pool(size_t bytes) : memory((char*)std::aligned_alloc(16, (bytes + 15) & ~size_t(15))), size(bytes)
    {
        tlsf = tlsf_create(memory, size);
    }
    ~Pool() { std::free(memory); }
    char* memory;
    size_t size;
    tlsf_t tlsf;
};

struct WalkCount
{
    int used = 0;
    int free = 0;
    size_t freeBytes = 0;
};

// Called by tlsf_walk_heap for each block, with the WalkCount passed through as the user pointer.
// Counts add up across walks, so a new walk needs a fresh WalkCount.
void CountBlock(void*, size_t size, int used, void* user)
{
    WalkCount* count = (WalkCount*)user;
    if (used)
        ++count->used;
    else
    {
        ++count->free;
        count->freeBytes += size;
    }
}
}

TEST(Tlsf, PoolSizeBounds)
{
    // Control structure + pool overhead + smallest / largest block, for 8-byte granularity.
    EXPECT_EQ(tlsf_min_create_size(), 6056u);
    // Both limits share 6032 bytes of overhead: 6032 + 24 = 6056 for the smallest block, and 6032
    // + 1073741824 = 1073747856 for a largest block of 1 GiB.
    EXPECT_EQ(tlsf_max_create_size(), 1073747856u);

    const size_t bytes = 8192;
    char* memory = (char*)std::aligned_alloc(16, bytes);
    testing::internal::CaptureStdout();
    EXPECT_EQ(tlsf_create(memory, tlsf_min_create_size() - 1), nullptr);
    EXPECT_EQ(testing::internal::GetCapturedStdout(),
              "tlsf_create: Pool size must be between 6056 and 1073747856 bytes.\n");
    // The buffer has only 8192 bytes, so this size has to be rejected before the pool is laid out
    // in it.
    EXPECT_EQ(tlsf_create(memory, tlsf_max_create_size() + 1), nullptr);

    tlsf_t tlsf = tlsf_create(memory, tlsf_min_create_size());
    ASSERT_NE(tlsf, nullptr);
    void* p = tlsf_malloc(tlsf, 1);
    ASSERT_NE(p, nullptr);
    EXPECT_EQ(tlsf_malloc(tlsf, 1), nullptr) << "the smallest pool holds one smallest block";
    tlsf_free(tlsf, p);
    EXPECT_EQ(tlsf_check_heap(tlsf), 0);
    std::free(memory);
}

TEST(Tlsf, BlockSizesAndAlignment)
{
    Pool pool(64 * 1024);
    ASSERT_NE(pool.tlsf, nullptr);

    struct SizeCase { size_t request; size_t block; };
    // Requests round up to a multiple of 8 with a minimum of 24, so 1 takes 24, 25 takes 32 and
    // 100 takes 104.
    const SizeCase sizes[] = { { 1, 24 }, { 24, 24 }, { 25, 32 }, { 100, 104 }, { 1008, 1008 } };
    for (const SizeCase& c : sizes)
    {
        void* p = tlsf_malloc(pool.tlsf, c.request);
        ASSERT_NE(p, nullptr);
        EXPECT_EQ(tlsf_block_size(p), c.block) << "request " << c.request;
        EXPECT_EQ((uintptr_t)p % 8, 0u);
        tlsf_free(pool.tlsf, p);
    }

    std::vector<void*> blocks;
    // These 15 blocks stay live together, so filling one in full would damage a neighbour or its
    // header if they overlapped.
    for (size_t align : { 16, 32, 64, 256, 4096 })
    {
        for (size_t request : { 1, 40, 300 })
        {
            void* p = tlsf_memalign(pool.tlsf, align, request);
            ASSERT_NE(p, nullptr);
            EXPECT_EQ((uintptr_t)p % align, 0u) << "align " << align;
            EXPECT_GE(tlsf_block_size(p), request);
            std::memset(p, 0x5A, request);
            blocks.push_back(p);
        }
    }
    EXPECT_EQ(tlsf_check_heap(pool.tlsf), 0);
    for (void* p : blocks)
        tlsf_free(pool.tlsf, p);

    // Everything coalesces back into one free block.
    WalkCount count;
    tlsf_walk_heap(pool.tlsf, CountBlock, &count);
    EXPECT_EQ(count.used, 0);
    EXPECT_EQ(count.free, 1);
    EXPECT_EQ(tlsf_check_heap(pool.tlsf), 0);
}

TEST(Tlsf, ReallocateInPlaceMoveAndFailure)
{
    Pool pool(16 * 1024);
    ASSERT_NE(pool.tlsf, nullptr);
    char* a = (char*)tlsf_memalign(pool.tlsf, 16, 100);
    ASSERT_NE(a, nullptr);
    std::memset(a, 1, 100);

    // Free space after it: grows in place.
    char* grown = (char*)tlsf_realloc_align(pool.tlsf, a, 16, 1000);
    EXPECT_EQ(grown, a);
    EXPECT_GE(tlsf_block_size(grown), 1000u);
    EXPECT_EQ(grown[99], 1);

    // A neighbour blocks growth: moves, keeping the contents.
    char* neighbour = (char*)tlsf_malloc(pool.tlsf, 64);
    ASSERT_NE(neighbour, nullptr);
    std::memset(grown, 2, 1000);
    char* moved = (char*)tlsf_realloc_align(pool.tlsf, grown, 16, 4000);
    ASSERT_NE(moved, nullptr);
    EXPECT_NE(moved, grown);
    EXPECT_EQ(moved[0], 2);
    EXPECT_EQ(moved[999], 2);

    // Shrinking stays in place; a request beyond the pool fails and leaves the block.
    EXPECT_EQ(tlsf_realloc_align(pool.tlsf, moved, 16, 200), moved);
    EXPECT_EQ(tlsf_realloc_align(pool.tlsf, moved, 16, 64 * 1024), nullptr);
    // The failed call left ownership with the caller, and byte 199 is the last one kept by the
    // shrink to 200.
    EXPECT_EQ(moved[199], 2);
    EXPECT_EQ(tlsf_check_heap(pool.tlsf), 0);
}

TEST(Tlsf, RandomOperationsKeepHeapConsistent)
{
    Pool pool(256 * 1024);
    ASSERT_NE(pool.tlsf, nullptr);
    // The fixed seed lets a failure be repeated with the same build.
    std::mt19937 random(7);
    struct Live { unsigned char* p; size_t size; unsigned char tag; };
    std::vector<Live> live;
    for (int i = 0; i < 4000; ++i)
    {
        int op = random() % 3;
        if (op == 0 || live.empty())
        {
            // About one request in eight may reach 8000 bytes and the rest stop at 200, which
            // mixes large and small holes. Alignments run from 8 to 128.
            size_t size = 1 + random() % (random() % 8 == 0 ? 8000 : 200);
            size_t align = size_t(8) << (random() % 5);
            unsigned char* p = (unsigned char*)tlsf_memalign(pool.tlsf, align, size);
            // A full pool is a normal outcome here, so the operation is skipped and the heap must
            // simply stay consistent.
            if (p == nullptr)
                continue;
            ASSERT_EQ((uintptr_t)p % align, 0u);
            unsigned char tag = (unsigned char)i;
            std::memset(p, tag, size);
            live.push_back({ p, size, tag });
        }
        else
        {
            size_t index = random() % live.size();
            Live& entry = live[index];
            ASSERT_EQ(entry.p[0], entry.tag);
            ASSERT_EQ(entry.p[entry.size - 1], entry.tag);
            if (op == 1)
            {
                tlsf_free(pool.tlsf, entry.p);
                live.erase(live.begin() + index);
            }
            else
            {
                size_t size = 1 + random() % 3000;
                unsigned char* p = (unsigned char*)tlsf_realloc_align(pool.tlsf, entry.p, 16, size);
                // On failure the old block is still valid, so its entry stays in the list
                // unchanged.
                if (p == nullptr)
                    continue;
                // Only the shorter of the two lengths is preserved: going from 500 to 200 or from
                // 200 to 500, byte 199 is the last one to compare.
                size_t kept = std::min(size, entry.size);
                ASSERT_EQ(p[kept - 1], entry.tag);
                // Refilling gives a grown tail the tag too; without it, the later check of the
                // last byte would fail.
                std::memset(p, entry.tag, size);
                entry.p = p;
                entry.size = size;
            }
        }
        if (i % 500 == 0)
        {
            ASSERT_EQ(tlsf_check_heap(pool.tlsf), 0) << "after operation " << i;
        }
    }
    for (const Live& entry : live)
        tlsf_free(pool.tlsf, entry.p);
    EXPECT_EQ(tlsf_check_heap(pool.tlsf), 0);
    WalkCount count;
    tlsf_walk_heap(pool.tlsf, CountBlock, &count);
    // A block left allocated or a missed merge would split the free space into more than one
    // piece.
    EXPECT_EQ(count.free, 1);
}

TEST(Tlsf, CheckHeapReportsCorruption)
{
    Pool pool(16 * 1024);
    ASSERT_NE(pool.tlsf, nullptr);
    void* a = tlsf_malloc(pool.tlsf, 64);
    // Keeps a used block after the first one, so the altered flag contradicts the heap's other
    // records.
    void* b = tlsf_malloc(pool.tlsf, 64);
    ASSERT_EQ(tlsf_check_heap(pool.tlsf), 0);
    // Mark a used block free behind the allocator's back.
    ((size_t*)a)[-1] |= 1;
    EXPECT_LT(tlsf_check_heap(pool.tlsf), 0);
    ((size_t*)a)[-1] &= ~size_t(1);
    // The flag is restored before the frees below, because tlsf_free works from the same header
    // word.
    EXPECT_EQ(tlsf_check_heap(pool.tlsf), 0);
    tlsf_free(pool.tlsf, a);
    tlsf_free(pool.tlsf, b);
}
