/*
 * Carves temporary allocations from one block in stack order. Each entry's header holds the
 * previous payload pointer and a size word, so m_LastAlloc alone leads to the whole chain and to
 * the current top. Allocate pushes an entry or passes the request to the overflow allocator;
 * TryDeallocate pops the last entry or marks a deeper one released. Overflow bytes and their peak
 * are tracked along the way, and ManageSize uses the peak to enlarge the block once nothing is
 * live.
 */
#include "Runtime/Allocator/StackAllocator.h"

#include "Runtime/Allocator/MemoryManager.h"
#include "Runtime/Utilities/LogAssert.h"

#include <cstring>

namespace
{
size_t RoundUp(size_t x, size_t align)
{
    // Holds for powers of two: 12 rounded to 16 gives 27 & ~15 = 16.
    return (x + align - 1) & ~(align - 1);
}

char* RoundUp(char* p, size_t align)
{
    return (char*)RoundUp((uintptr_t)p, align);
}

// Overflow requests go to the job allocator at alignment ((align - 1) | 15) + 1.
size_t OverflowAlignment(size_t align)
{
    // Never below 16: an alignment of 8 gives (7 | 15) + 1 = 16, while 32 stays 32.
    return ((align - 1) | 15) + 1;
}

// The header sits right before the payload; payloads may be less aligned than a pointer.
char* GetPreviousTop(const char* payload)
{
    char* previous;
    std::memcpy(&previous, payload - StackAllocator::kEntryHeaderSize, sizeof(previous));
    return previous;
}

// Bit 0 is the released mark and the rest is the size: a live entry of 100 bytes holds 200, a
// released one 201.
uint32_t GetSizeWord(const char* payload)
{
    uint32_t word;
    std::memcpy(&word, payload - sizeof(uint32_t), sizeof(word));
    return word;
}

void SetHeader(char* payload, char* previousTop, uint32_t sizeWord)
{
    std::memcpy(payload - StackAllocator::kEntryHeaderSize, &previousTop, sizeof(previousTop));
    std::memcpy(payload - sizeof(uint32_t), &sizeWord, sizeof(sizeWord));
}

// Leaves the previous-top pointer alone, so marking or resizing an entry does not break the chain.
void SetSizeWord(char* payload, uint32_t sizeWord)
{
    std::memcpy(payload - sizeof(uint32_t), &sizeWord, sizeof(sizeWord));
}
}

StackAllocator::StackAllocator(size_t blockSize, const char* name)
    : BaseAllocator(name), m_Block(nullptr), m_BlockSize(0), m_LastAlloc(nullptr), m_OverflowBytes(0),
      m_OverflowPeak(0)
{
    m_Block = (char*)MemoryManager::LowLevelAllocate(blockSize);
    // If the block could not be had, the size stays 0 and Allocate sends requests to the overflow
    // allocator.
    if (m_Block != nullptr)
        m_BlockSize = blockSize;
    AddReserved(m_BlockSize);
}

StackAllocator::~StackAllocator()
{
    MemoryManager::LowLevelFree(m_Block, m_BlockSize);
}

BaseAllocator* StackAllocator::GetOverflowAllocator()
{
    return GetMemoryManager().GetAllocator(kMemTempJobAlloc);
}

void* StackAllocator::Allocate(size_t size, size_t align)
{
    if (align == 0 || (align & (align - 1)) != 0)
    {
        ErrorString("StackAllocator: alignment is not a power of two");
        return nullptr;
    }
    // The top is derived from the last entry's size word, so changing that word in Reallocate
    // moves the top as well.
    char* top = m_LastAlloc != nullptr ? m_LastAlloc + (GetSizeWord(m_LastAlloc) >> 1) : m_Block;
    // With 8-byte pointers the header is 12 bytes, rounded to 16 for alignment 16. A first entry
    // of 100 bytes in an aligned block then has its payload at offset 16 and the next top at 116,
    // so the next entry starts at 128.
    size_t header = RoundUp(kEntryHeaderSize, align);
    char* start = RoundUp(top, align);
    size_t used = (size_t)(start - m_Block);

    // The size limit comes first, which keeps size + header and the later shift into the size word
    // from overflowing. Testing used before subtracting it keeps the difference from wrapping.
    if (size > kMaxEntrySize || m_Block == nullptr || used >= m_BlockSize ||
        m_BlockSize - used < RoundUp(size + header, align))
    {
        BaseAllocator* overflow = GetOverflowAllocator();
        void* p = overflow != nullptr ? overflow->Allocate(size, OverflowAlignment(align)) : nullptr;
        if (p == nullptr)
            return nullptr;
        // Counted with the overflow allocator's own size, the same figure that TryDeallocate
        // subtracts.
        m_OverflowBytes += overflow->GetPtrSize(p);
        if (m_OverflowBytes > m_OverflowPeak)
            m_OverflowPeak = m_OverflowBytes;
        return p;
    }

    char* payload = start + header;
    SetHeader(payload, m_LastAlloc, (uint32_t)(size << 1));
    m_LastAlloc = payload;
    AddAllocated(size);
    AddBookKeeping(kEntryHeaderSize);
    AddAllocationCount();
    return payload;
}

bool StackAllocator::TryDeallocate(void* ptr)
{
    if (ptr == nullptr)
        return true;
    char* p = (char*)ptr;

    if (p == m_LastAlloc)
    {
        RemoveAllocated(GetSizeWord(p) >> 1);
        RemoveBookKeeping(kEntryHeaderSize);
        RemoveAllocationCount();
        // Entries below that were already marked released are skipped too. Their statistics were
        // removed when they were marked, so only the top entry is subtracted here.
        char* last = GetPreviousTop(p);
        while (last != nullptr && (GetSizeWord(last) & 1) != 0)
            last = GetPreviousTop(last);
        m_LastAlloc = last;
        return true;
    }

    if (InBlock(p))
    {
        // Headers above the last entry are leftovers, so a pointer there gets the word 1 and
        // counts as not live.
        uint32_t word = m_LastAlloc != nullptr && p < m_LastAlloc ? GetSizeWord(p) : 1;
        if ((word & 1) != 0)
        {
            ErrorString("StackAllocator: release of a temporary block that is not live");
            return true;
        }
        RemoveAllocated(word >> 1);
        RemoveBookKeeping(kEntryHeaderSize);
        RemoveAllocationCount();
        SetSizeWord(p, word | 1);
        return true;
    }

    BaseAllocator* overflow = GetOverflowAllocator();
    if (overflow == nullptr || !overflow->Contains(p))
        return false;
    // The size must be read before the block is released. The subtraction stops at 0 because the
    // total is unsigned; the peak is kept for ManageSize.
    uint64_t size = overflow->GetPtrSize(p);
    m_OverflowBytes = size < m_OverflowBytes ? m_OverflowBytes - size : 0;
    overflow->Deallocate(p);
    return true;
}

void* StackAllocator::Reallocate(void* ptr, size_t size, size_t align)
{
    if (ptr == nullptr)
        return Allocate(size, align);
    if (align == 0 || (align & (align - 1)) != 0)
    {
        ErrorString("StackAllocator: alignment is not a power of two");
        return nullptr;
    }
    char* p = (char*)ptr;

    // An overflow block stays with the overflow allocator even if the stack has room again.
    if (!InBlock(p))
    {
        BaseAllocator* overflow = GetOverflowAllocator();
        if (overflow == nullptr || !overflow->Contains(p))
            return nullptr;
        uint64_t oldSize = overflow->GetPtrSize(p);
        void* moved = overflow->Reallocate(p, size, OverflowAlignment(align));
        if (moved == nullptr)
            return nullptr;
        uint64_t newSize = overflow->GetPtrSize(moved);
        // Adding before subtracting keeps a shrinking block from wrapping the unsigned total.
        m_OverflowBytes = m_OverflowBytes + newSize > oldSize ? m_OverflowBytes + newSize - oldSize : 0;
        if (m_OverflowBytes > m_OverflowPeak)
            m_OverflowPeak = m_OverflowBytes;
        return moved;
    }

    uint32_t word = GetSizeWord(p);
    size_t oldSize = word >> 1;
    char* top = m_LastAlloc != nullptr ? m_LastAlloc + (GetSizeWord(m_LastAlloc) >> 1) : m_Block;
    size_t roomLeft = top < m_Block + m_BlockSize ? (size_t)(m_Block + m_BlockSize - top) : 0;
    // The last entry can grow and any entry can shrink in place, if the address already suits the
    // alignment. With 100 bytes held and 50 left in the block, the last entry can grow to 149.
    if ((p == m_LastAlloc || size <= oldSize) && ((uintptr_t)p & (align - 1)) == 0 && size < oldSize + roomLeft)
    {
        SetSizeWord(p, (uint32_t)(size << 1) | (word & 1));
        if (size > oldSize)
            AddAllocated(size - oldSize);
        else
            RemoveAllocated(oldSize - size);
        return p;
    }

    void* moved = Allocate(size, align);
    if (moved == nullptr)
        return nullptr;
    // The old entry is still intact, since the new one lies above it or in the overflow allocator.
    // It is released only after the copy; if Allocate fails, it stays valid.
    std::memcpy(moved, p, oldSize < size ? oldSize : size);
    TryDeallocate(p);
    return moved;
}

bool StackAllocator::Contains(const void* ptr)
{
    // A zero-byte entry can have its payload exactly at the end of the block, where InBlock is
    // false.
    if (ptr != nullptr && ptr == m_LastAlloc)
        return true;
    if (m_LastAlloc != nullptr && InBlock(ptr))
        return true;
    return IsOverflowAllocation(ptr);
}

bool StackAllocator::IsOverflowAllocation(const void* ptr)
{
    BaseAllocator* overflow = GetOverflowAllocator();
    return ptr != nullptr && overflow != nullptr && overflow->Contains(ptr);
}

size_t StackAllocator::GetPtrSize(const void* ptr)
{
    if (InBlock(ptr))
        return GetSizeWord((const char*)ptr) >> 1;
    BaseAllocator* overflow = GetOverflowAllocator();
    return overflow != nullptr && overflow->Contains(ptr) ? overflow->GetPtrSize(ptr) : 0;
}

void StackAllocator::ManageSize()
{
    // The block can be replaced only when no pointer into it is live, and needs it only if
    // something overflowed since the last growth.
    if (m_LastAlloc != nullptr || m_OverflowBytes != 0 || m_OverflowPeak == 0)
        return;
    uint64_t wanted = m_OverflowPeak + m_BlockSize;
    size_t n = 1;
    // Wanting 300 KB gives 512 KB; wanting 2.5 MB doubles up to 2 MB, then adds one step for 3 MB.
    while (n < wanted)
        n = n <= kGrowthStep ? n * 2 : n + kGrowthStep;

    // The new block is taken first: without it the stack keeps the block it has.
    char* block = (char*)MemoryManager::LowLevelAllocate(n);
    // The peak is kept here, so the next frame maintenance tries again.
    if (block == nullptr)
        return;
    MemoryManager::LowLevelFree(m_Block, m_BlockSize);
    RemoveReserved(m_BlockSize);
    m_Block = block;
    m_BlockSize = n;
    AddReserved(n);
    m_OverflowBytes = 0;
    m_OverflowPeak = 0;
}

void StackAllocator::SetBlockSize(size_t size)
{
    if (m_LastAlloc != nullptr)
    {
        ErrorString("StackAllocator: the block cannot be resized while temporary blocks are live");
        return;
    }
    char* block = (char*)MemoryManager::LowLevelReallocate(m_Block, size, m_BlockSize);
    // A null result for size 0 is accepted and leaves a stack without a block.
    if (block == nullptr && size != 0)
        return;
    RemoveReserved(m_BlockSize);
    m_Block = block;
    m_BlockSize = block != nullptr ? size : 0;
    AddReserved(m_BlockSize);
}
