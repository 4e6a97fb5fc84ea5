#include <gtest/gtest.h>

#include <atomic>
#include <cstring>
#include <random>
#include <thread>
#include <vector>

#include "Runtime/Allocator/MemoryManager.h"
#include "Runtime/Allocator/ThreadsafeLinearAllocator.h"
#include "tests/Runtime/Allocator/MemoryManagerTestFixture.h"

namespace
{
typedef ThreadsafeLinearAllocator TLA;

uint32_t Word(const void* payload, int index)
{
    uint32_t word;
    std::memcpy(&word, (const char*)payload + 4 * index, sizeof(word));
    return word;
}

typedef ActiveMemoryManager ThreadsafeLinearAllocatorTest;

TEST_F(ThreadsafeLinearAllocatorTest, HeaderWordsDescribeTheAllocation)
{
    TLA job(0x40000, 64, "job");
    EXPECT_EQ(job.GetNumberOfBlocks(), 1); // the first block comes with construction
    EXPECT_EQ(job.GetReservedMemorySize(), 0x40000u);

    char* p = (char*)job.Allocate(100, 16);
    char* q = (char*)job.Allocate(30, 64);
    ASSERT_TRUE(p && q);
    EXPECT_EQ((uintptr_t)p % 16, 0u);
    EXPECT_EQ((uintptr_t)q % 64, 0u);
    EXPECT_EQ(Word(p, -1), TLA::kLiveMarker);
    EXPECT_EQ(Word(p, -3), 100u);
    EXPECT_EQ(job.GetPtrSize(q), 30u);
    uint32_t info = Word(q, -2);
    EXPECT_EQ(info & 1, 0u);               // not an overflow allocation
    EXPECT_EQ((info >> 1) & 0xFF, 0u);     // block 0
    const char* raw = job.GetBlockMemory(0) + (100 + 16 + 11); // q's raw start follows p's
    EXPECT_EQ(q - (info >> 9), raw);
    // Used bytes: size + align + 11 per allocation.
    EXPECT_EQ(job.GetAllocatedMemorySize(), (100u + 16 + 11) + (30 + 64 + 11));
    EXPECT_EQ(job.GetNumberOfAllocations(), 2u);

    job.Deallocate(p);
    EXPECT_EQ(Word(p, -1), TLA::kReleasedMarker);
    EXPECT_EQ(job.GetNumberOfAllocations(), 1u);

    // A second release of the same block is refused.
    testing::internal::CaptureStdout();
    job.Deallocate(p);
    EXPECT_NE(testing::internal::GetCapturedStdout().find("not live"), std::string::npos);
    job.Deallocate(q);
    EXPECT_EQ(job.GetAllocatedMemorySize(), 0u);
}

TEST_F(ThreadsafeLinearAllocatorTest, RequestsOfABlockOrMoreOverflow)
{
    struct Case
    {
        size_t size;
        size_t align;
        bool overflow;
    };
    const Case cases[] = {
        { 262117, 16, true },  // total = block size
        { 262116, 16, false }, // total = block size - 1
        { 262100, 64, true },
        { 1 << 20, 16, true },
        { 1, 4, false },
    };
    TLA job(0x40000, 64, "job");
    for (const Case& c : cases)
    {
        SCOPED_TRACE(c.size);
        char* p = (char*)job.Allocate(c.size, c.align);
        ASSERT_NE(p, nullptr);
        EXPECT_EQ((uintptr_t)p % c.align, 0u);
        EXPECT_EQ((Word(p, -2) & 1) != 0, c.overflow);
        EXPECT_EQ(job.GetOverflowAllocationCount(), c.overflow ? 1 : 0);
        EXPECT_TRUE(job.Contains(p));
        std::memset(p, 0x77, c.size);
        job.Deallocate(p);
        EXPECT_EQ(job.GetOverflowAllocationCount(), 0);
        EXPECT_FALSE(c.overflow && job.Contains(p));
    }
    // A block may not serve a request of its own size: the first one that did not fit started block 1.
    EXPECT_EQ(job.GetNumberOfBlocks(), 2);

    void* other = Manager().Allocate(64, 16, kMemDefault);
    void* overflow = job.Allocate(300000, 16);
    EXPECT_FALSE(job.Contains(other)); // even while an overflow allocation is live
    EXPECT_FALSE(job.TryDeallocate(other));
    EXPECT_TRUE(job.TryDeallocate(overflow));
    Manager().Deallocate(other, kMemDefault);
}

TEST_F(ThreadsafeLinearAllocatorTest, BlockIsReusedOnceItsAllocationsAreReleased)
{
    // 200 bytes at alignment 16 take 227 bytes: four fit a block of 1,024.
    TLA job(1024, 2, "small");
    auto fillBlock = [&](std::vector<void*>& out) {
        for (int i = 0; i < 4; ++i)
            out.push_back(job.Allocate(200, 16));
    };
    std::vector<void*> first, second;
    fillBlock(first);
    EXPECT_EQ(job.GetCurrentBlockIndex(), 0);
    fillBlock(second); // the first request that does not fit starts block 1
    EXPECT_EQ(job.GetCurrentBlockIndex(), 1);
    EXPECT_EQ(job.GetNumberOfBlocks(), 2);
    EXPECT_EQ(job.GetLiveAllocations(0), 4);
    EXPECT_EQ(job.GetLiveAllocations(1), 4);

    // Block 0 empties while block 1 is current; once block 1 is full, block 0 starts over.
    for (void* p : first)
        job.Deallocate(p);
    EXPECT_EQ(job.GetCurrentBlockIndex(), 1);
    void* last = job.Allocate(200, 16);
    EXPECT_EQ(job.GetCurrentBlockIndex(), 0);
    EXPECT_EQ((const char*)last, job.GetBlockMemory(0) + 16);
    job.Deallocate(last);

    // Both blocks full and no more allowed: requests overflow and no block is current ...
    std::vector<void*> more;
    for (int i = 0; i < 4; ++i)
        more.push_back(job.Allocate(200, 16));
    EXPECT_EQ(Word(more[3], -2) & 1, 1u);
    void* spilled = job.Allocate(200, 16);
    EXPECT_EQ(Word(spilled, -2) & 1, 1u);
    EXPECT_EQ(job.GetCurrentBlockIndex(), -1);
    EXPECT_EQ(job.GetOverflowAllocationCount(), 2);
    // ... until a block's last allocation is released: it becomes current again.
    for (void* p : second)
        job.Deallocate(p);
    EXPECT_EQ(job.GetCurrentBlockIndex(), 1);
    void* reused = job.Allocate(200, 16);
    EXPECT_EQ((const char*)reused, job.GetBlockMemory(1) + 16);

    job.Deallocate(reused);
    job.Deallocate(spilled);
    for (void* p : more)
        job.Deallocate(p);
    EXPECT_EQ(job.GetNumberOfAllocations(), 0u);
}

TEST_F(ThreadsafeLinearAllocatorTest, ReallocateShrinksInPlaceAndGrowsByCopy)
{
    TLA job(0x40000, 64, "job");
    char* p = (char*)job.Allocate(100, 16);
    std::memset(p, 0x3C, 100);
    EXPECT_EQ(job.Reallocate(p, 60, 16), p);
    EXPECT_EQ(job.Reallocate(p, 100, 16), p); // the header still holds the first size
    char* q = (char*)job.Reallocate(p, 60, 64);
    EXPECT_EQ(q == p, (uintptr_t)p % 64 == 0); // moved only when not aligned for the request
    char* grown = (char*)job.Reallocate(q, 5000, 16);
    ASSERT_NE(grown, nullptr);
    EXPECT_NE(grown, q);
    EXPECT_EQ(grown[0], 0x3C);
    EXPECT_EQ(grown[59], 0x3C);
    EXPECT_EQ(Word(q, -1), TLA::kReleasedMarker);
    job.Deallocate(grown);
    EXPECT_EQ(job.GetNumberOfAllocations(), 0u);
}

// Many threads on small blocks, so that blocks fill, switch and start over all the time; each allocation is
// filled with its owner's pattern and checked before release.
TEST_F(ThreadsafeLinearAllocatorTest, ConcurrentAllocationsNeverOverlap)
{
    TLA job(4096, 4, "stress");
    const int kThreads = 8;
    const int kOperations = 30000;
    std::vector<int> faults(kThreads, 0);
    std::vector<std::thread> threads;
    for (int t = 0; t < kThreads; ++t)
    {
        threads.emplace_back([&, t] {
            struct Live
            {
                unsigned char* p;
                size_t size;
                unsigned char tag;
            };
            std::mt19937 random(7 + t);
            std::vector<Live> live;
            auto release = [&](size_t index) {
                Live b = live[index];
                for (size_t i = 0; i < b.size; ++i)
                {
                    if (b.p[i] != b.tag)
                    {
                        ++faults[t];
                        break;
                    }
                }
                job.Deallocate(b.p);
                live.erase(live.begin() + index);
            };
            for (int i = 0; i < kOperations; ++i)
            {
                if (live.size() < 8 && (live.empty() || random() % 2 == 0))
                {
                    size_t size = 1 + random() % 300;
                    size_t align = size_t(4) << (random() % 4);
                    unsigned char* p = (unsigned char*)job.Allocate(size, align);
                    if (p == nullptr || (uintptr_t)p % align != 0)
                    {
                        ++faults[t];
                        continue;
                    }
                    unsigned char tag = (unsigned char)(t * 32 + i % 31 + 1);
                    std::memset(p, tag, size);
                    live.push_back({ p, size, tag });
                }
                else
                    release(random() % live.size());
            }
            while (!live.empty())
                release(live.size() - 1);
        });
    }
    for (std::thread& thread : threads)
        thread.join();
    for (int t = 0; t < kThreads; ++t)
        EXPECT_EQ(faults[t], 0) << "thread " << t;
    EXPECT_EQ(job.GetNumberOfAllocations(), 0u);
    EXPECT_EQ(job.GetOverflowAllocationCount(), 0);
    EXPECT_LE(job.GetNumberOfBlocks(), 4);
}
} // namespace
