/*
 * Tests the default allocator from its parts upward: the header placed before each payload, the
 * page table that records live addresses, then the allocator that combines them. Direct tests pin
 * the byte layout and the node accounting that the later statistics checks build on. A low-level
 * allocator that shifts every raw block forces the padding to change during reallocation, when the
 * payload must be moved to its new place without losing bytes.
 */
#include <gtest/gtest.h>

#include <cstdint>
#include <cstdlib>
#include <cstring>
#include <map>
#include <vector>

#include "Runtime/Allocator/AllocationHeader.h"
#include "Runtime/Allocator/AllocationPageTable.h"
#include "Runtime/Allocator/KorvaDefaultAllocatorImpl.h"
#include "Runtime/Allocator/LowLevelAllocator.h"

namespace
{
typedef KorvaDefaultAllocator<LowLevelAllocator> DefaultAllocator;
const size_t kOverhead = DefaultAllocator::kAllocationOverhead;

// Byte i is seed + 7 * i modulo 256. As 7 is odd, the pattern repeats only after 256 bytes, so a
// payload displaced by less than that fails in Holds.
void Fill(void* p, size_t n, unsigned seed)
{
    for (size_t i = 0; i < n; ++i)
        ((unsigned char*)p)[i] = (unsigned char)(seed + i * 7);
}

bool Holds(const void* p, size_t n, unsigned seed)
{
    for (size_t i = 0; i < n; ++i)
    {
        if (((const unsigned char*)p)[i] != (unsigned char)(seed + i * 7))
            return false;
    }
    return true;
}
}

TEST(AllocationHeader, PaddingAndSizeWordLayout)
{
    // The padding makes raw + padding + 8 a multiple of the alignment, 8 being the size word. At
    // offset 40 and alignment 64, 40 + 16 + 8 = 64.
    struct Case { size_t rawOffset; size_t align; size_t padding; };
    const Case cases[] = {
        { 0, 16, 8 },  // 16-aligned raw block: the size word needs 8 bytes of padding in front
        { 8, 16, 0 },
        { 0, 64, 56 },
        { 40, 64, 16 },
        { 0, 4, 0 },
    };
    alignas(64) unsigned char buffer[256];
    for (const Case& c : cases)
    {
        SCOPED_TRACE(testing::Message() << "offset " << c.rawOffset << " align " << c.align);
        // Clears what the previous case wrote, so that old padding bytes cannot satisfy the checks
        // below.
        std::memset(buffer, 0, sizeof(buffer));
        unsigned char* raw = buffer + c.rawOffset;
        void* payload = AllocationHeader::Init(raw, 1, 100, c.align);

        EXPECT_EQ((unsigned char*)payload, raw + c.padding + AllocationHeader::kHeaderSize);
        EXPECT_EQ((uintptr_t)payload % c.align, 0u);
        size_t word;
        std::memcpy(&word, raw + c.padding, sizeof(word));
        // The size is stored shifted left by one and the low bit tells whether padding precedes
        // it: 100 gives 201 with padding and 200 without.
        EXPECT_EQ(word, (size_t(100) << 1) | (c.padding != 0 ? 1 : 0));
        EXPECT_EQ(AllocationHeader::GetSize(payload), 100u);
        EXPECT_EQ(AllocationHeader::GetRaw(payload), (void*)raw);
        if (c.padding != 0)
        {
            // The last four padding bytes, directly before the size word, hold the padding count,
            // which is how the raw start is found from the payload. Only the bytes before them
            // carry the fill value.
            uint32_t count;
            std::memcpy(&count, raw + c.padding - 4, 4);
            EXPECT_EQ(count, c.padding);
            for (size_t i = 0; i < c.padding - 4; ++i)
                EXPECT_EQ(raw[i], 0xAA) << "padding byte " << i;
        }
    }
}

TEST(AllocationPageTable, RecordsAddressesAndFreesEmptiedLeaves)
{
    AllocationPageTable table;
    size_t nodeBytes = 0;

    // Valid and invalid addresses.
    const uintptr_t high = (uintptr_t(1) << 47) - 16;
    EXPECT_TRUE(table.Insert((void*)high, nodeBytes));
    EXPECT_TRUE(table.Contains((void*)high));
    // Addresses from 2^48 up, such as this one, are rejected, as are those that are not multiples
    // of 16, such as the next.
    EXPECT_FALSE(table.Insert((void*)(uintptr_t(1) << 48), nodeBytes));
    EXPECT_FALSE(table.Insert((void*)(high + 8), nodeBytes));
    EXPECT_FALSE(table.Contains((void*)(high + 8)));
    EXPECT_FALSE(table.Contains((void*)(high - 16)));

    // Two addresses in one 8 KiB leaf range: the leaf goes only with the second. The root is shared with the
    // first address; every level below it is new.
    const uintptr_t base = 0x12345678000;
    EXPECT_TRUE(table.Insert((void*)base, nodeBytes));
    EXPECT_EQ(nodeBytes, AllocationPageTable::GetNodeBytes(1) + AllocationPageTable::GetNodeBytes(2) +
                             AllocationPageTable::GetNodeBytes(3) + AllocationPageTable::GetNodeBytes(4) +
                             AllocationPageTable::kLeafBytes);
    // The last 16-byte slot of the same 8 KiB range. Insert sets nodeBytes to what this call
    // added, not to a running total, hence the zero below.
    EXPECT_TRUE(table.Insert((void*)(base + 8192 - 16), nodeBytes));
    EXPECT_EQ(nodeBytes, 0u);
    EXPECT_EQ(table.Erase((void*)base), 0u);
    EXPECT_FALSE(table.Contains((void*)base));
    EXPECT_EQ(table.Erase((void*)base), 0u) << "erasing twice changes nothing";
    // Only the leaf is given back; the four levels above it, counted at insertion, are not part of
    // the returned size.
    EXPECT_EQ(table.Erase((void*)(base + 8192 - 16)), AllocationPageTable::kLeafBytes);
    EXPECT_EQ(AllocationPageTable::kLeafBytes, 68u);
    EXPECT_TRUE(table.Contains((void*)high));
}

TEST(KorvaDefaultAllocator, StatisticsAndOwnership)
{
    DefaultAllocator allocator("test");
    void* p = allocator.Allocate(100, 16);
    ASSERT_NE(p, nullptr);
    EXPECT_EQ((uintptr_t)p % 16, 0u);
    EXPECT_EQ(allocator.GetPtrSize(p), 100u);
    EXPECT_EQ(allocator.GetAllocatedMemorySize(), 100u);
    // Reserved size includes the fixed overhead per block, while allocated size counts the payload
    // alone.
    EXPECT_EQ(allocator.GetReservedMemorySize(), 100u + kOverhead);
    EXPECT_EQ(allocator.GetNumberOfAllocations(), 1u);

    DefaultAllocator other("other");
    void* q = other.Allocate(100, 16);
    int onStack = 0;
    EXPECT_TRUE(allocator.Contains(p));
    EXPECT_FALSE(allocator.Contains((char*)p + 1));
    EXPECT_FALSE(allocator.Contains((char*)p + 16));
    EXPECT_FALSE(allocator.Contains(q));
    EXPECT_FALSE(allocator.Contains(&onStack));
    EXPECT_FALSE(allocator.Contains(nullptr));
    // A multiple of 16 at the very top of the address space, far above the range the page table
    // accepts; the lookup must answer false and not index with it.
    EXPECT_FALSE(allocator.Contains((void*)~uintptr_t(15)));

    // Blocks it does not own are declined, never released.
    EXPECT_FALSE(allocator.TryDeallocate(q));
    EXPECT_FALSE(allocator.TryDeallocate(&onStack));
    allocator.Deallocate(&onStack);
    EXPECT_EQ(allocator.Reallocate(q, 200, 16), nullptr);
    EXPECT_TRUE(other.Contains(q));
    EXPECT_EQ(allocator.GetNumberOfAllocations(), 1u);

    size_t bookKeeping = allocator.GetBookKeepingMemorySize();
    EXPECT_TRUE(allocator.TryDeallocate(p));
    EXPECT_FALSE(allocator.Contains(p));
    EXPECT_EQ(allocator.GetAllocatedMemorySize(), 0u);
    EXPECT_EQ(allocator.GetReservedMemorySize(), 0u);
    EXPECT_EQ(allocator.GetPeakAllocatedMemorySize(), 100u);
    // The only block of its leaf: the leaf goes too.
    EXPECT_EQ(bookKeeping - allocator.GetBookKeepingMemorySize(), kOverhead + AllocationPageTable::kLeafBytes);
    other.Deallocate(q);
}

// Places each raw block at the next 16-byte offset of a 64-byte line, so that successive blocks need different
// padding for 64-byte alignment. Moves on every reallocation, as a system heap may.
struct ShiftingLowLevelAllocator
{
    // The shifted address cannot be passed to std::free, so the original one is kept beside the
    // requested size.
    struct Raw { void* original; size_t size; };
    static std::map<void*, Raw>& Blocks() { static std::map<void*, Raw> blocks; return blocks; }
    static inline size_t s_Next = 0;

    static void* Malloc(size_t size)
    {
        // aligned_alloc wants a multiple of the alignment, and the extra 64 bytes leave room for a
        // shift of up to 48. For 112 bytes this gives 192, of which at least 144 remain after the
        // shift.
        void* original = std::aligned_alloc(64, (size + 64 + 63) & ~size_t(63));
        // The offsets cycle through 0, 16, 32 and 48, which at alignment 64 call for paddings of
        // 56, 40, 24 and 8.
        void* raw = (char*)original + (s_Next++ % 4) * 16;
        Blocks()[raw] = { original, size };
        return raw;
    }
    static void* Realloc(void* ptr, size_t size, size_t)
    {
        // The new block is taken before the old one is freed, so the address always changes. The
        // copy is of raw bytes, which leaves the payload at its old offset, and the calling
        // allocator must shift it.
        void* moved = Malloc(size);
        std::memcpy(moved, ptr, std::min(size, Blocks()[ptr].size));
        Free(ptr, 0);
        return moved;
    }
    static void Free(void* ptr, size_t)
    {
        if (ptr == nullptr)
            return;
        std::free(Blocks()[ptr].original);
        Blocks().erase(ptr);
    }
};
template class KorvaDefaultAllocator<ShiftingLowLevelAllocator>;

TEST(KorvaDefaultAllocator, ReallocateKeepsPayloadWhenPaddingChanges)
{
    KorvaDefaultAllocator<ShiftingLowLevelAllocator> allocator("test");
    size_t size = 40;
    void* p = allocator.Allocate(size, 64);
    ASSERT_NE(p, nullptr);
    Fill(p, size, 3);

    for (int step = 0; step < 4; ++step)
    {
        SCOPED_TRACE(step);
        // Read before the call, because the old header may be gone once the block has moved.
        size_t oldPadding = AllocationHeader::GetPaddingCount(p);
        size_t newSize = size + 100;
        p = allocator.Reallocate(p, newSize, 64);
        ASSERT_NE(p, nullptr);
        EXPECT_EQ((uintptr_t)p % 64, 0u);
        EXPECT_NE(AllocationHeader::GetPaddingCount(p), oldPadding);
        EXPECT_TRUE(Holds(p, size, 3));
        EXPECT_EQ(allocator.GetPtrSize(p), newSize);
        size = newSize;
        // Refilled over the new size so that the next step also checks the 100 bytes just added.
        Fill(p, size, 3);
    }

    // Shrinking to a smaller alignment: the old payload lies further in than the new block's size reaches.
    p = allocator.Reallocate(p, 33, 16);
    ASSERT_NE(p, nullptr);
    EXPECT_TRUE(Holds(p, 33, 3));
    EXPECT_EQ(allocator.GetAllocatedMemorySize(), 33u);
    EXPECT_EQ(allocator.GetNumberOfAllocations(), 1u);

    // A failed reallocation leaves the block as it was.
    EXPECT_EQ(allocator.Reallocate(p, size_t(1) << 50, 16), nullptr);
    EXPECT_TRUE(allocator.Contains(p));
    EXPECT_EQ(allocator.GetPtrSize(p), 33u);
    EXPECT_TRUE(Holds(p, 33, 3));
    allocator.Deallocate(p);
    EXPECT_EQ(allocator.GetAllocatedMemorySize(), 0u);
    // Every raw block must have been returned by now, including those left behind by the moves.
    EXPECT_TRUE(ShiftingLowLevelAllocator::Blocks().empty());
}
