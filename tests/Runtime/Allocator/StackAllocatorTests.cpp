/*
 * Exercises the StackAllocator through its block layout, counters and fallbacks. Payloads are
 * packed upwards in one block, and a release below the top only sets a flag, so that space comes
 * back once the entries above it are gone. Requests that do not fit pass to the temporary job
 * allocator, and the recorded overflow peak later tells FrameMaintenance how far to enlarge an
 * empty stack. The last test turns to the TLSAllocator, which keeps a stack per thread. The
 * fixture's memory manager supplies the job allocator and the main thread's stack.
 */
#include <gtest/gtest.h>

#include <cstring>
#include <string>

#include "Runtime/Allocator/MemoryManager.h"
#include "Runtime/Allocator/StackAllocator.h"
#include "Runtime/Allocator/TLSAllocator.h"
#include "tests/Runtime/Allocator/MemoryManagerTestFixture.h"

namespace
{
const size_t KiB = 1024;
const size_t MiB = 1024 * 1024;

// The 32-bit word just before a payload holds the size shifted left by one, with bit 0 set once
// the entry is released. For a released entry of 200 bytes it reads 401.
uint32_t SizeWord(const void* payload)
{
    uint32_t word;
    std::memcpy(&word, (const char*)payload - 4, sizeof(word));
    return word;
}

typedef ActiveMemoryManager StackAllocatorTest;

TEST_F(StackAllocatorTest, OutOfOrderReleaseIsPoppedWithTheTopEntry)
{
    StackAllocator stack(4096, "test");
    char* a = (char*)stack.Allocate(100, 16);
    char* b = (char*)stack.Allocate(200, 16);
    char* c = (char*)stack.Allocate(50, 16);
    ASSERT_TRUE(a && b && c);
    // A 16-byte header in front of each payload, entries packed in order.
    EXPECT_EQ(a, stack.GetBlock() + 16);
    // Payload sizes round up to the 16-byte alignment, so 100 takes 112 and 200 takes 208, and the
    // next entry's header follows.
    EXPECT_EQ(b, a + 112 + 16);
    EXPECT_EQ(c, b + 208 + 16);
    EXPECT_EQ(stack.GetAllocatedMemorySize(), 350u);
    EXPECT_EQ(stack.GetNumberOfAllocations(), 3u);
    EXPECT_EQ(stack.GetBookKeepingMemorySize(), 3 * StackAllocator::kEntryHeaderSize);

    stack.Deallocate(b); // only marked
    EXPECT_EQ(SizeWord(b), 200u * 2 + 1);
    EXPECT_EQ(stack.GetLastAllocation(), c);
    // A marked entry leaves the byte count at once, 350 - 200 = 150, although its space stays
    // occupied beneath c.
    EXPECT_EQ(stack.GetAllocatedMemorySize(), 150u);
    EXPECT_TRUE(stack.Contains(b + 10));

    stack.Deallocate(c); // pops c and the marked b
    EXPECT_EQ(stack.GetLastAllocation(), a);
    char* d = (char*)stack.Allocate(10, 16);
    EXPECT_EQ(d, b); // the space of b and c is reused

    // This entry lies below d, so the release only marks it; popping d then takes it along and
    // empties the stack.
    stack.Deallocate(a);
    EXPECT_EQ(stack.GetLastAllocation(), d);
    stack.Deallocate(d);
    EXPECT_EQ(stack.GetLastAllocation(), nullptr);
    EXPECT_EQ(stack.GetAllocatedMemorySize(), 0u);
    EXPECT_EQ(stack.GetNumberOfAllocations(), 0u);
    EXPECT_EQ(stack.GetBookKeepingMemorySize(), 0u);
    // The block itself still exists, but Contains covers just the part in use, so an old payload
    // address no longer counts.
    EXPECT_FALSE(stack.Contains(a));
}

TEST_F(StackAllocatorTest, OverflowGoesToTheJobAllocatorAndGrowsTheEmptyStack)
{
    struct Case
    {
        size_t block;
        size_t fill; // taken from the stack first
        size_t overflow;
        size_t grown;
    };
    // The grown size is the block plus the overflow peak, rounded up to a multiple of the old
    // block: 1024 + 300 = 1324 KiB gives 2 MiB, 64 + 10 = 74 KiB gives 128 KiB, and 1024 + 1536 =
    // 2560 KiB gives 3 MiB, where plain doubling would give 2 or 4. The last row needs no fill
    // because the request alone exceeds the block.
    const Case cases[] = {
        { 1 * MiB, 800 * KiB, 300 * KiB, 2 * MiB },
        { 64 * KiB, 60 * KiB, 10 * KiB, 128 * KiB },
        { 1 * MiB, 0, 1536 * KiB, 3 * MiB },
    };
    BaseAllocator* job = Allocator(kMemTempJobAlloc);
    ASSERT_STREQ(job->GetName(), "ALLOC_TEMP_JOB");
    for (const Case& c : cases)
    {
        SCOPED_TRACE(c.block + c.overflow);
        StackAllocator stack(c.block, "test");
        void* fill = c.fill ? stack.Allocate(c.fill, 16) : nullptr;
        void* over = stack.Allocate(c.overflow, 16);
        ASSERT_NE(over, nullptr);
        EXPECT_TRUE(stack.IsOverflowAllocation(over));
        EXPECT_EQ(Owner(over), job);
        EXPECT_EQ(stack.GetOverflowBytes(), c.overflow);
        EXPECT_EQ(stack.GetOverflowPeak(), c.overflow);
        EXPECT_EQ(stack.GetPtrSize(over), c.overflow);
        std::memset(over, 0x5A, c.overflow);

        stack.FrameMaintenance(false); // overflow still live: no change
        EXPECT_EQ(stack.GetBlockSize(), c.block);
        EXPECT_TRUE(stack.TryDeallocate(over));
        EXPECT_EQ(stack.GetOverflowBytes(), 0u);
        EXPECT_EQ(stack.GetOverflowPeak(), c.overflow);
        if (fill)
        {
            stack.FrameMaintenance(false); // a live entry: no change
            EXPECT_EQ(stack.GetBlockSize(), c.block);
            stack.Deallocate(fill);
        }

        // Neither an entry nor an overflow allocation is live now, so the block may be replaced.
        // The peak had to outlast the release for this step, and the resize clears it, which
        // leaves the next call nothing to do.
        stack.FrameMaintenance(false);
        EXPECT_EQ(stack.GetBlockSize(), c.grown);
        EXPECT_EQ(stack.GetReservedMemorySize(), c.grown);
        EXPECT_EQ(stack.GetOverflowPeak(), 0u);
        stack.FrameMaintenance(false); // nothing overflowed since: no change
        EXPECT_EQ(stack.GetBlockSize(), c.grown);
    }
    EXPECT_EQ(job->GetNumberOfAllocations(), 0u);
}

TEST_F(StackAllocatorTest, ReallocateInPlaceOrByCopy)
{
    StackAllocator stack(4096, "test");
    char* a = (char*)stack.Allocate(100, 16);
    char* b = (char*)stack.Allocate(100, 16);

    EXPECT_EQ(stack.Reallocate(b, 500, 16), b); // top entry grows in place
    EXPECT_EQ(stack.GetPtrSize(b), 500u);
    EXPECT_EQ(stack.Reallocate(a, 40, 16), a); // a lower entry shrinks in place
    EXPECT_EQ(stack.GetPtrSize(a), 40u);
    EXPECT_EQ(stack.GetAllocatedMemorySize(), 540u);

    std::memset(a, 0x11, 40);
    char* moved = (char*)stack.Reallocate(a, 300, 16); // a lower entry cannot grow: copied to the top
    ASSERT_NE(moved, nullptr);
    EXPECT_GT(moved, b);
    EXPECT_EQ(moved[0], 0x11);
    EXPECT_EQ(moved[39], 0x11);
    EXPECT_EQ(SizeWord(a) & 1, 1u); // the old entry is released
    // What remains is b and the moved entry, 500 + 300; the 40 bytes of the old entry left the
    // count when it was marked.
    EXPECT_EQ(stack.GetAllocatedMemorySize(), 800u);

    std::memset(moved, 0x22, 300);
    char* big = (char*)stack.Reallocate(moved, 8000, 16); // no room: moves to the job allocator
    ASSERT_NE(big, nullptr);
    EXPECT_TRUE(stack.IsOverflowAllocation(big));
    EXPECT_EQ(big[299], 0x22);
    EXPECT_EQ(stack.GetOverflowBytes(), 8000u);
    big = (char*)stack.Reallocate(big, 9000, 16); // stays an overflow allocation
    // The old 8000 bytes leave the count as the new ones enter it, so the total is not 17000.
    EXPECT_EQ(stack.GetOverflowBytes(), 9000u);
    EXPECT_EQ(big[0], 0x22);

    stack.Deallocate(big);
    // The first entry was marked when its contents moved, and the second copy was popped from the
    // top when it overflowed. That leaves b as the last live entry, and its release pops both.
    stack.Deallocate(b);
    EXPECT_EQ(stack.GetLastAllocation(), nullptr);
    EXPECT_EQ(stack.GetOverflowBytes(), 0u);
}

TEST_F(StackAllocatorTest, ForeignPointersAreNotTaken)
{
    StackAllocator stack(4096, "test");
    void* own = stack.Allocate(64, 16);
    void* other = Manager().Allocate(64, 16, kMemDefault);
    EXPECT_FALSE(stack.Contains(other));
    EXPECT_FALSE(stack.TryDeallocate(other));
    // Null here is a refusal: the block stays with its owner, which still has to release it below.
    EXPECT_EQ(stack.Reallocate(other, 128, 16), nullptr);
    Manager().Deallocate(other, kMemDefault);
    stack.Deallocate(own);

    // Resizing is refused while an entry is live.
    own = stack.Allocate(64, 16);
    testing::internal::CaptureStdout();
    stack.SetBlockSize(8192);
    EXPECT_NE(testing::internal::GetCapturedStdout().find("cannot be resized"), std::string::npos);
    EXPECT_EQ(stack.GetBlockSize(), 4096u);
    stack.Deallocate(own);
    stack.SetBlockSize(8192);
    EXPECT_EQ(stack.GetBlockSize(), 8192u);
}

TEST_F(StackAllocatorTest, OnlyOneTlsAllocatorInstance)
{
    TLSAllocator<StackAllocator>* main = static_cast<TLSAllocator<StackAllocator>*>(Manager().GetFrameTempAllocator());
    ASSERT_NE(main, nullptr);
    ASSERT_TRUE(main->IsAssigned()); // the main thread's stack

    testing::internal::CaptureStdout();
    {
        // The inner scope destroys this instance before the main allocator is used again, so the
        // final check also shows that the main thread's stack outlives it.
        TLSAllocator<StackAllocator> second("second");
        // Both see the same per-thread slot.
        EXPECT_EQ(second.GetCurrentAllocator(), main->GetCurrentAllocator());
    }
    std::string out = testing::internal::GetCapturedStdout();
    EXPECT_NE(out.find("Only one instance of the TLS allocator is allowed because of TLS implementation"),
              std::string::npos) << out;
    EXPECT_EQ(main->GetCurrentAllocator()->GetBlockSize(), MemoryManager::kMainThreadTempBlockSize);
}
} // namespace
