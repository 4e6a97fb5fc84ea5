/*
 * Checks that releasing or reallocating an address that is not a live block is declined, logged
 * and without effect on the heap's figures or on neighbouring blocks. A table of bad addresses
 * runs through the same sequence: take figures, try each call, compare, then release the real
 * blocks normally. Further tests cover the old address of a block moved by a reallocation, and the
 * container allocator, which must throw where the heap would return null.
 */
#include <gtest/gtest.h>

#include <cstdint>
#include <cstring>
#include <string>
#include <vector>

#include "Runtime/Allocator/DynamicHeapAllocator.h"
#include "Runtime/Allocator/LowLevelAllocator.h"
#include "Runtime/Allocator/STLAllocator.h"
#include "tests/Runtime/Allocator/MemoryManagerTestFixture.h"

namespace
{
typedef DynamicHeapAllocator<LowLevelAllocator> Heap;
const size_t kReleasePool = 64 * 1024;

int CountReleaseMessages(const std::string& text, const std::string& part)
{
    int count = 0;
    for (size_t at = text.find(part); at != std::string::npos; at = text.find(part, at + 1))
        ++count;
    return count;
}

// Snapshot of the heap's counters, compared as a whole, so that a declined call that alters even
// the bookkeeping size or the pool count is noticed.
struct HeapFigures
{
    size_t allocations, allocated, reserved, bookKeeping;
    int pools;
    bool operator==(const HeapFigures& o) const
    {
        return allocations == o.allocations && allocated == o.allocated && reserved == o.reserved &&
               bookKeeping == o.bookKeeping && pools == o.pools;
    }
};

HeapFigures HeapFiguresOf(Heap& heap)
{
    return { heap.GetNumberOfAllocations(), heap.GetAllocatedMemorySize(), heap.GetReservedMemorySize(),
             heap.GetBookKeepingMemorySize(), heap.GetPoolCount() };
}
}

// Every release the heap did not hand out, or that is no longer live, is declined and logged once; nothing
// changes, and the pool with its other live blocks stays usable.
TEST(DynamicHeapReleaseCheck, DeclinesBlocksThatAreNotLive)
{
    // This heap outlives all the cases. Its block is live in its owner throughout, so the test
    // heap must refuse it on ownership alone.
    Heap other(kReleasePool, 0, true, "other");
    void* foreignBlock = other.Allocate(64, 16);
    int onStack = 0;

    enum Kind { kDouble, kInterior, kInteriorUnaligned, kForeignHeap, kStack, kDoubleLarge };
    struct Case { Kind kind; const char* name; };
    const Case cases[] = {
        { kDouble, "second release of a pool block" },
        { kInterior, "address inside a live pool block" },
        { kInteriorUnaligned, "unaligned address inside a live pool block" },
        { kForeignHeap, "block of another heap" },
        { kStack, "stack address" },
        { kDoubleLarge, "second release of a large block" },
    };
    for (const Case& c : cases)
    {
        SCOPED_TRACE(c.name);
        // A fresh heap for each case lets the closing checks expect exactly zero allocations and
        // pools.
        Heap heap(kReleasePool, 0, true, "test");
        char* a = (char*)heap.Allocate(200, 16);
        // This block keeps the pool alive after a is released. Without it the pool would vanish
        // and the double release would no longer test a freed block within an existing pool.
        char* b = (char*)heap.Allocate(200, 16);
        char* large = (char*)heap.Allocate(kReleasePool, 16);
        ASSERT_TRUE(a != nullptr && b != nullptr && large != nullptr);
        std::memset(b, 0x5A, 200);

        void* bad = nullptr;
        switch (c.kind)
        {
        case kDouble: heap.Deallocate(a); bad = a; break;
        // An offset of 32 keeps the 16-byte alignment, so alignment alone cannot expose this
        // address; the next case, at offset 3, covers the unaligned one.
        case kInterior: bad = a + 32; break;
        case kInteriorUnaligned: bad = a + 3; break;
        case kForeignHeap: bad = foreignBlock; break;
        case kStack: bad = &onStack; break;
        case kDoubleLarge: heap.Deallocate(large); bad = large; break;
        }
        // Taken after the valid release in the two double-release cases, so that a difference can
        // come only from the bad calls.
        HeapFigures before = HeapFiguresOf(heap);

        EXPECT_FALSE(heap.TryDeallocate(bad));
        EXPECT_EQ(heap.GetPtrSize(bad), 0u);
        testing::internal::CaptureStdout();
        heap.Deallocate(bad);
        EXPECT_EQ(heap.Reallocate(bad, 400, 16), nullptr);
        std::string log = testing::internal::GetCapturedStdout();
        // Both calls run inside one capture. One message of each kind shows that the declined
        // reallocation does not also report a release.
        EXPECT_EQ(CountReleaseMessages(log, "ignoring release"), 1) << log;
        EXPECT_EQ(CountReleaseMessages(log, "cannot reallocate"), 1) << log;

        EXPECT_TRUE(HeapFiguresOf(heap) == before);
        EXPECT_TRUE(heap.CheckIntegrity());
        for (int i = 0; i < 200; ++i)
            ASSERT_EQ((unsigned char)b[i], 0x5A);

        // The live blocks are still served and released normally.
        char* c2 = (char*)heap.Allocate(200, 16);
        ASSERT_NE(c2, nullptr);
        for (char* p : { c2, b })
            EXPECT_TRUE(heap.TryDeallocate(p));
        // In this case a was already released above, and c2 may have been given its address, so it
        // must not be released again.
        if (c.kind != kDouble)
        {
            EXPECT_TRUE(heap.TryDeallocate(a));
        }
        if (c.kind != kDoubleLarge)
        {
            EXPECT_TRUE(heap.TryDeallocate(large));
        }
        EXPECT_EQ(heap.GetNumberOfAllocations(), 0u);
        EXPECT_EQ(heap.GetPoolCount(), 0);
    }
    // Released by its owner only after every case has offered it to the wrong heap.
    other.Deallocate(foreignBlock);
}

// A block that moved in a reallocation is live at its new address only.
TEST(DynamicHeapReleaseCheck, ReallocationMovesTheLiveMark)
{
    Heap heap(kReleasePool, 0, true, "test");
    char* a = (char*)heap.Allocate(100, 16);
    // Allocated straight after a to occupy the space behind it, so that growing a from 100 to 3000
    // bytes has to move the block.
    char* wall = (char*)heap.Allocate(100, 16);
    ASSERT_TRUE(a != nullptr && wall != nullptr);
    char* moved = (char*)heap.Reallocate(a, 3000, 16);
    ASSERT_NE(moved, nullptr);
    ASSERT_NE(moved, a) << "the neighbour blocks growth in place";
    EXPECT_EQ(heap.GetPtrSize(a), 0u);
    EXPECT_FALSE(heap.TryDeallocate(a));
    EXPECT_GE(heap.GetPtrSize(moved), 3000u);
    EXPECT_TRUE(heap.CheckIntegrity());
    EXPECT_TRUE(heap.TryDeallocate(moved));
    EXPECT_TRUE(heap.TryDeallocate(wall));
    EXPECT_EQ(heap.GetPoolCount(), 0);
}

// Container allocators keep the contract of the global operator new: they throw, never hand back null, and refuse
// a size that overflows.
typedef ActiveMemoryManager StlAllocatorTest;

TEST_F(StlAllocatorTest, ThrowsInsteadOfReturningNull)
{
    // Label 103 is the first custom slot: no allocator is installed there, so every request fails.
    stl_allocator<char, 103> failing;
    // Capture must start before the failing call, because the message is written before the
    // exception leaves allocate.
    testing::internal::CaptureStdout();
    EXPECT_THROW(failing.allocate(16), std::bad_alloc);
    std::string log = testing::internal::GetCapturedStdout();
    EXPECT_NE(log.find("Could not allocate memory"), std::string::npos);

    // 200 characters exceed the string's internal buffer, so the constructor has to go through the
    // allocator and passes on its exception.
    typedef std::basic_string<char, std::char_traits<char>, stl_allocator<char, 103> > FailingString;
    EXPECT_THROW(FailingString(200, 'x'), std::bad_alloc);

    stl_allocator<uint64_t> counted;
    // With 8-byte elements this is 2^61, and 2^61 * 8 wraps to 0 in 64 bits. An unchecked product
    // would turn the huge request into one for zero bytes.
    const size_t tooMany = SIZE_MAX / sizeof(uint64_t) + 1;
    testing::internal::CaptureStdout();
    EXPECT_THROW(counted.allocate(tooMany), std::bad_array_new_length);
    EXPECT_NE(testing::internal::GetCapturedStdout().find("overflows"), std::string::npos);
    typedef std::vector<uint64_t, stl_allocator<uint64_t> > Vector;
    Vector v;
    // The vector compares the count with its max_size first and throws length_error itself, so the
    // allocator's own overflow check is not reached.
    EXPECT_THROW(v.reserve(tooMany), std::length_error);

    uint64_t* ok = counted.allocate(4);
    ASSERT_NE(ok, nullptr);
    ok[3] = 7;
    counted.deallocate(ok, 4);
}
