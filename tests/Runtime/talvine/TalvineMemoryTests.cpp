/*
 * Checks how the chained allocator lays out, opens and releases its blocks, how the allocator
 * helpers construct and destroy arrays, and how offset pointers survive relocation. The chain
 * tests read the block list through the head, tail and cursor after each request. The helper tests
 * use a recording allocator whose freed blocks stay valid until it is destroyed, so the order of
 * frees can be compared with known pointers. The offset pointer tests copy a finished block
 * elsewhere, or place pointer and target almost 8 GiB apart.
 */
#include <gtest/gtest.h>

#include <sys/mman.h>

#include <cstdint>
#include <cstring>
#include <vector>

#include "Runtime/talvine/generic/valuearray.h"
#include "Runtime/talvine/memory.h"

namespace
{
using talvine::OffsetPtr;
using talvine::memory::ChainedAllocator;

// Counts calls and hands out heap blocks.
class TalvineCountingAllocator : public talvine::memory::Allocator
{
public:
    // The real release happens here, once for each block handed out, whether or not Deallocate was
    // called for it.
    ~TalvineCountingAllocator()
    {
        for (void* p : live)
            free_alloc_internal(p, kMemAnimation);
    }
    void* Allocate(uint32_t size, uint32_t alignment) override
    {
        ++allocations;
        lastSize = size;
        void* p = malloc_internal(size, alignment, kMemAnimation, 0, "", 0);
        live.push_back(p);
        return p;
    }
    // Only records the pointer. The memory stays allocated, so a test can still compare addresses
    // afterwards and a second free of the same block would show up in the order instead of
    // corrupting the heap.
    void Deallocate(void* p) override
    {
        ++deallocations;
        order.push_back(p);
    }
    int allocations = 0;
    int deallocations = 0;
    uint32_t lastSize = 0;
    std::vector<void*> live;
    std::vector<void*> order;
};

struct TalvineChainShape
{
    size_t blocks;
    std::vector<size_t> capacities;
};

// Walks the chain from the head, so capacities come in the order the blocks were opened. The
// result is a snapshot and has to be taken again after further allocations.
TalvineChainShape TalvineChainOf(const ChainedAllocator& a)
{
    TalvineChainShape shape{0, {}};
    for (ChainedAllocator::Block* b = a.GetHead(); b != nullptr; b = b->next)
    {
        ++shape.blocks;
        shape.capacities.push_back(b->capacity);
    }
    return shape;
}

// One past the last usable byte; the distance from the cursor to it is the room left in the tail
// block.
uint8_t* TalvineBlockEnd(const ChainedAllocator::Block* b)
{
    return b->dataStart + b->capacity;
}

TEST(TalvineChainedAllocator, BlockLayoutAndFitTestWithWorstCaseSlack)
{
    ChainedAllocator a(4096);
    // Construction opens no block; the first request does.
    EXPECT_EQ(a.GetHead(), nullptr);
    void* first = a.Allocate(16, 16);
    ASSERT_NE(first, nullptr);
    ChainedAllocator::Block* head = a.GetHead();
    ASSERT_NE(head, nullptr);
    EXPECT_EQ(head, a.GetTail());
    EXPECT_EQ(head->capacity, 4096u);
    EXPECT_EQ(reinterpret_cast<uintptr_t>(head) % 16, 0u);
    EXPECT_EQ(reinterpret_cast<uintptr_t>(head->dataStart) % 16, 0u);
    EXPECT_GE(head->dataStart, reinterpret_cast<uint8_t*>(head) + sizeof(ChainedAllocator::Block));
    // Together with the line above this bounds the padding between the block header and its data
    // to 0 to 15 bytes.
    EXPECT_LT(head->dataStart, reinterpret_cast<uint8_t*>(head) + sizeof(ChainedAllocator::Block) + 16);
    EXPECT_EQ(first, head->dataStart);

    // Fill up to exactly 16 bytes of room: a 16-byte, 16-aligned request would fit after alignment but the fit test
    // counts alignment - 1 bytes of slack, so it opens a new block.
    const uint32_t rest = static_cast<uint32_t>(TalvineBlockEnd(head) - a.GetCursor()) - 16;
    // Alignment 1 adds no slack, so exactly this many bytes are consumed.
    a.Allocate(rest, 1);
    EXPECT_EQ(TalvineBlockEnd(head) - a.GetCursor(), 16);
    // Needs 16 + 15 = 31 bytes by the fit test, against 16 left.
    void* spill = a.Allocate(16, 16);
    EXPECT_EQ(TalvineChainOf(a).blocks, 2u);
    EXPECT_EQ(spill, a.GetTail()->dataStart);
    // With alignment 1 the same 16 bytes would have fitted.
    ChainedAllocator b(4096);
    // 4080 + 16 = 4096, so the second request fills the block to its last byte.
    b.Allocate(4096 - 16, 1);
    b.Allocate(16, 1);
    EXPECT_EQ(TalvineChainOf(b).blocks, 1u);
}

TEST(TalvineChainedAllocator, LargeRequestOpensItsOwnBlock)
{
    ChainedAllocator a(4096);
    a.Allocate(8, 4);
    void* big = a.Allocate(5000, 16);
    TalvineChainShape shape = TalvineChainOf(a);
    ASSERT_EQ(shape.blocks, 2u);
    // A request above the block size gets a block of its size plus the worst-case slack, 5015
    // bytes here, so it fits wherever the data start falls.
    EXPECT_EQ(shape.capacities[1], 5000u + 15u);
    EXPECT_GE(static_cast<uint8_t*>(big), a.GetTail()->dataStart);
    EXPECT_LE(static_cast<uint8_t*>(big) + 5000, TalvineBlockEnd(a.GetTail()));
    EXPECT_EQ(reinterpret_cast<uintptr_t>(big) % 16, 0u);
    // 15 bytes left (minus nothing: the data start is aligned): a 4-byte request at alignment 4 needs 7, fits.
    a.Allocate(4, 4);
    EXPECT_EQ(TalvineChainOf(a).blocks, 2u);
    // What is left is too small for 16 + 15: a new block of the block size.
    a.Allocate(16, 16);
    shape = TalvineChainOf(a);
    ASSERT_EQ(shape.blocks, 3u);
    // 16 + 15 = 31 is below the block size, so the block size decides the capacity again.
    EXPECT_EQ(shape.capacities[2], 4096u);
}

TEST(TalvineChainedAllocator, ReserveAndReset)
{
    ChainedAllocator a(4096);
    a.Reserve(0);
    EXPECT_EQ(a.GetHead(), nullptr);
    a.Reset();
    EXPECT_EQ(a.GetHead(), nullptr);
    EXPECT_EQ(a.GetBlockSize(), 4096u);

    // Unlike an ordinary request, a reservation is not raised to the block size: the block holds
    // exactly 100 bytes.
    a.Reserve(100);
    TalvineChainShape shape = TalvineChainOf(a);
    ASSERT_EQ(shape.blocks, 1u);
    EXPECT_EQ(shape.capacities[0], 100u);
    EXPECT_EQ(a.GetCursor(), a.GetHead()->dataStart);
    a.Reserve(0);
    EXPECT_EQ(TalvineChainOf(a).blocks, 1u);
    // The first block still has all its 100 bytes free, yet a nonzero reservation opens another
    // block and moves the cursor there.
    a.Reserve(50);
    EXPECT_EQ(TalvineChainOf(a).blocks, 2u);
    EXPECT_EQ(a.GetCursor(), a.GetTail()->dataStart);

    a.Reset();
    EXPECT_EQ(a.GetHead(), nullptr);
    EXPECT_EQ(a.GetTail(), nullptr);
    EXPECT_EQ(a.GetCursor(), nullptr);
    // The chain stays usable after a reset, and the block size given at construction still
    // applies.
    a.Allocate(4, 4);
    shape = TalvineChainOf(a);
    ASSERT_EQ(shape.blocks, 1u);
    EXPECT_EQ(shape.capacities[0], 4096u);
}

TEST(TalvineChainedAllocator, SizesBeyondThirtyTwoBitsAreRefused)
{
    ChainedAllocator a(4096);
    a.Allocate(8, 4);
    ChainedAllocator::Block* head = a.GetHead();
    uint8_t* cursor = a.GetCursor();
    // With slack both requests come to 0xFFFFFFFF (0xFFFFFFF0 + 15 and 0xFFFFFFFF + 0). That still
    // fits 32 bits, but a block header in front of the data takes the total past them.
    EXPECT_EQ(a.Allocate(0xFFFFFFF0u, 16), nullptr);
    EXPECT_EQ(a.Allocate(0xFFFFFFFFu, 1), nullptr);
    a.Reserve(0xFFFFFFFFu);
    // A refused request must leave the chain as it was: no new block, and the cursor not moved.
    EXPECT_EQ(a.GetHead(), head);
    EXPECT_EQ(a.GetTail(), head);
    EXPECT_EQ(a.GetCursor(), cursor);
    EXPECT_EQ(TalvineChainOf(a).blocks, 1u);

    // The same on an empty chain: nothing is created.
    ChainedAllocator empty(4096);
    EXPECT_EQ(empty.Allocate(0xFFFFFFF0u, 16), nullptr);
    EXPECT_EQ(empty.GetHead(), nullptr);

    struct Sixteen
    {
        alignas(16) uint8_t bytes[16];
    };
    TalvineCountingAllocator counting;
    // 2^28 elements of 16 bytes are 2^32 bytes, which would wrap to 0 in a 32-bit size. The helper
    // must refuse before it reaches Allocate, hence the zero count below.
    EXPECT_EQ(counting.ConstructArray<Sixteen>(size_t(1) << 28, 16), nullptr);
    EXPECT_EQ(counting.allocations, 0);
}

TEST(TalvineAllocatorHelpers, ConstructArrayOfNothingAllocatesNothing)
{
    TalvineCountingAllocator counting;
    // A count of zero gives null without a call to Allocate, so callers must not read null as a
    // failure in that case.
    EXPECT_EQ(counting.ConstructArray<talvine::ValueConstant>(0, 4), nullptr);
    EXPECT_EQ(counting.allocations, 0);

    talvine::ValueConstant* entries = counting.ConstructArray<talvine::ValueConstant>(3, 4);
    ASSERT_NE(entries, nullptr);
    EXPECT_EQ(counting.lastSize, 3 * sizeof(talvine::ValueConstant));
    for (int i = 0; i < 3; ++i)
    {
        EXPECT_EQ(entries[i].m_ID, 0u);
        // A nonzero default shows that the constructor ran on each element; zero-filled memory
        // would not pass.
        EXPECT_EQ(entries[i].m_Type, 10u);
    }
}

TEST(TalvineAllocatorHelpers, DestroyFreesArraysThenRecordAndSkipsNullArrays)
{
    TalvineCountingAllocator counting;
    talvine::ValueArrayConstant* constant = talvine::CreateValueArrayConstant(talvine::kFloatType, 2, counting);
    talvine::ValueArray* values = talvine::CreateValueArray(constant, counting);
    ASSERT_NE(values, nullptr);
    // Drops anything recorded while building, so that the indices below refer to the destruction
    // alone.
    counting.order.clear();
    talvine::DestroyValueArray(values, counting);
    // Only the float group exists: its array, then the record.
    ASSERT_EQ(counting.order.size(), 2u);
    // The record comes last because it holds the pointers to its arrays; freeing it first would
    // lose them.
    EXPECT_EQ(counting.order[1], static_cast<void*>(values));
    counting.order.clear();
    talvine::DestroyValueArrayConstant(constant, counting);
    ASSERT_EQ(counting.order.size(), 2u);
    EXPECT_EQ(counting.order[1], static_cast<void*>(constant));
    talvine::DestroyValueArray(nullptr, counting);
    talvine::DestroyValueArrayMask(nullptr, counting);
    talvine::DestroyValueArrayConstant(nullptr, counting);
    // Still 2: destroying null must not reach Deallocate at all.
    EXPECT_EQ(counting.order.size(), 2u);
}

TEST(TalvineAllocatorHelpers, TalvineAllocatorTakesEngineMemory)
{
    talvine::memory::TalvineAllocator alloc(kMemAnimation);
    void* p = alloc.Allocate(100, 16);
    ASSERT_NE(p, nullptr);
    EXPECT_EQ(reinterpret_cast<uintptr_t>(p) % 16, 0u);
    // Writes the whole requested size, so a block that is too short can show up under a memory
    // checker.
    std::memset(p, 0xAB, 100);
    alloc.Deallocate(p);
    alloc.Deallocate(nullptr);
}

// A record holding arrays that point into a value-array constant built in the same chain.
struct TalvineRelocRecord
{
    uint32_t m_Count;
    OffsetPtr<uint32_t> m_IDs;
    OffsetPtr<talvine::ValueArrayConstant> m_Values;
    uint32_t m_FloatCount;
    OffsetPtr<float> m_Floats;
};

TEST(TalvineOffsetPtr, ConstantCopiedByteForByteResolvesAfterReset)
{
    ChainedAllocator a(4096);
    const uint32_t room = 2048;
    // Reserving up front keeps everything in one block. Spread over several blocks, the data could
    // not be moved with a single copy, and the distances between blocks would be lost.
    a.Reserve(room);
    uint8_t* start = a.GetCursor();
    talvine::ValueArrayConstant* constant = talvine::CreateValueArrayConstant(talvine::kPositionType, 5, a);
    for (uint32_t i = 0; i < 5; ++i)
        constant->m_ValueArray[i].m_ID = 1000 + i;
    TalvineRelocRecord* record = a.Construct<TalvineRelocRecord>(alignof(TalvineRelocRecord));
    record->m_Count = 3;
    uint32_t* ids = a.ConstructArray<uint32_t>(3, 4);
    ids[0] = 7;
    ids[1] = 8;
    ids[2] = 9;
    record->m_IDs = ids;
    record->m_Values = constant;
    record->m_FloatCount = 0;
    // Never assigned, so it must read as null, both here and in the copy.
    EXPECT_TRUE(record->m_Floats.IsNull());
    EXPECT_EQ(record->m_Floats.Get(), nullptr);
    ASSERT_EQ(a.GetHead()->next, nullptr) << "one block";
    const size_t used = static_cast<size_t>(a.GetCursor() - start);
    const size_t constantOffset = reinterpret_cast<uint8_t*>(constant) - start;
    const size_t recordOffset = reinterpret_cast<uint8_t*>(record) - start;

    std::vector<uint8_t> storage(used + 64);
    // Rounds the start up to 16 bytes: an address ending in 8 moves by 8, an aligned one by 0. The
    // shift is at most 15, well within the 64 spare bytes.
    uint8_t* copy = storage.data() + ((16 - reinterpret_cast<uintptr_t>(storage.data()) % 16) % 16);
    std::memcpy(copy, start, used);
    // The original goes away before the copy is read, so the checks cannot lean on the old block.
    a.Reset();

    auto* copiedRecord = reinterpret_cast<TalvineRelocRecord*>(copy + recordOffset);
    auto* copiedConstant = reinterpret_cast<talvine::ValueArrayConstant*>(copy + constantOffset);
    // The pointer must lead to the constant inside the copy, not to the address it was set from.
    ASSERT_EQ(copiedRecord->m_Values.Get(), copiedConstant);
    EXPECT_EQ(copiedRecord->m_IDs[0], 7u);
    EXPECT_EQ(copiedRecord->m_IDs[2], 9u);
    EXPECT_GE(reinterpret_cast<uint8_t*>(copiedRecord->m_IDs.Get()), copy);
    EXPECT_LT(reinterpret_cast<uint8_t*>(copiedRecord->m_IDs.Get()), copy + used);
    EXPECT_TRUE(copiedRecord->m_Floats.IsNull());
    ASSERT_EQ(copiedConstant->m_Count, 5u);
    for (uint32_t i = 0; i < 5; ++i)
    {
        EXPECT_EQ(copiedRecord->m_Values->m_ValueArray[i].m_ID, 1000 + i);
        EXPECT_EQ(copiedConstant->m_ValueArray[i].m_Type, 6u);
        EXPECT_EQ(copiedConstant->m_ValueArray[i].m_Index, i);
    }
}

TEST(TalvineOffsetPtr, TargetsMoreThanFourGigabytesAway)
{
    const size_t span = size_t(8) << 30;
    const size_t page = 4096;
    // Reserves address space only. Just the first and last page are made accessible below, so the
    // test does not need 8 GiB of memory.
    void* base = mmap(nullptr, span, PROT_NONE, MAP_PRIVATE | MAP_ANONYMOUS | MAP_NORESERVE, -1, 0);
    if (base == MAP_FAILED)
        GTEST_SKIP() << "no 8 GiB of address space";
    uint8_t* low = static_cast<uint8_t*>(base);
    uint8_t* high = low + span - page;
    ASSERT_EQ(mprotect(low, page, PROT_READ | PROT_WRITE), 0);
    ASSERT_EQ(mprotect(high, page, PROT_READ | PROT_WRITE), 0);

    // The pointers are constructed inside the mapping because the stored offset depends on where
    // the pointer itself lives: one looks up from the low end, the other down from the high end.
    auto* up = new (low) OffsetPtr<uint32_t>();
    auto* down = new (high) OffsetPtr<uint32_t>();
    // 64 bytes in, clear of the pointer object at the start of the page.
    uint32_t* highValue = reinterpret_cast<uint32_t*>(high + 64);
    uint32_t* lowValue = reinterpret_cast<uint32_t*>(low + 64);
    *highValue = 0xC0FFEEu;
    *lowValue = 0xBEEFu;
    up->Set(highValue);
    down->Set(lowValue);
    // The distance is nearly 8 GiB in either direction, so an offset cut to 32 bits would lead to
    // the wrong address.
    EXPECT_GT(up->GetOffset(), int64_t(4) << 30);
    EXPECT_LT(down->GetOffset(), -(int64_t(4) << 30));
    EXPECT_EQ(up->Get(), highValue);
    EXPECT_EQ(**up, 0xC0FFEEu);
    EXPECT_EQ(down->Get(), lowValue);
    EXPECT_EQ(**down, 0xBEEFu);
    munmap(base, span);
}
} // namespace
