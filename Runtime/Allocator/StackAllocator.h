#pragma once

#include "Runtime/Allocator/BaseAllocator.h"

#include <cstddef>
#include <cstdint>

// One thread's temporary memory: a single system block used in stack order. Requests that do not fit go to the
// job allocator (label kMemTempJobAlloc) and are counted as overflow; once the stack is empty again, frame
// maintenance grows the block so that it would have held the overflow too.
//
// Entry: [padding][previous top (pointer)][size word (4 bytes): size << 1 | released bit][payload]. Entries
// released out of order are only marked; they are popped together with the entry above them.
class StackAllocator : public BaseAllocator
{
public:
    // Header bytes in front of a payload (previous top + size word), before rounding up to the alignment.
    static constexpr size_t kEntryHeaderSize = sizeof(void*) + sizeof(uint32_t);
    // Largest entry the 31-bit size field holds.
    static constexpr size_t kMaxEntrySize = 0x7FFFFFFF;
    // Growth doubles up to this size and adds it above.
    static constexpr size_t kGrowthStep = 0x100000;

    StackAllocator(size_t blockSize, const char* name);
    ~StackAllocator() override;

    void* Allocate(size_t size, size_t align) override;
    void* Reallocate(void* ptr, size_t size, size_t align) override;
    void Deallocate(void* ptr) override { TryDeallocate(ptr); }
    // False for a pointer that is neither in the block nor an overflow allocation.
    bool TryDeallocate(void* ptr) override;
    bool Contains(const void* ptr) override;
    size_t GetPtrSize(const void* ptr) override;
    void FrameMaintenance(bool cleanup) override { ManageSize(); }

    // Replaces the block by one of size bytes; only while no entry is live.
    void SetBlockSize(size_t size);
    bool IsOverflowAllocation(const void* ptr);

    size_t GetBlockSize() const { return m_BlockSize; }
    const char* GetBlock() const { return m_Block; }
    void* GetLastAllocation() const { return m_LastAlloc; }
    uint64_t GetOverflowBytes() const { return m_OverflowBytes; }
    uint64_t GetOverflowPeak() const { return m_OverflowPeak; }

private:
    bool InBlock(const void* ptr) const
    {
        return (const char*)ptr >= m_Block && (const char*)ptr < m_Block + m_BlockSize;
    }
    void ManageSize();
    BaseAllocator* GetOverflowAllocator();

    char* m_Block;
    size_t m_BlockSize;
    char* m_LastAlloc;
    uint64_t m_OverflowBytes;
    uint64_t m_OverflowPeak;
};
