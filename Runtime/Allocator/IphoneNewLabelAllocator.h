#pragma once

#include "Runtime/Allocator/AllocationPageTable.h"
#include "Runtime/Allocator/BaseAllocator.h"
#include "Runtime/Allocator/PerThreadCounter.h"

// Allocator of the global new and delete: system heap blocks without a header. The blocks it hands out are
// recorded in a page table, so the system heap is asked about a block's size only for blocks it owns. No lock is
// taken (see KorvaDefaultAllocator); reserved bytes are the allocated bytes, bookkeeping the page-table nodes.
// Released blocks go to the thread's block cache (with their usable size in their second word) and serve later
// requests of their class at 16-byte alignment or less.
class IphoneNewLabelAllocator : public BaseAllocator
{
public:
    IphoneNewLabelAllocator();
    ~IphoneNewLabelAllocator() override;

    void* Allocate(size_t size, size_t align) override;
    void* Reallocate(void* ptr, size_t size, size_t align) override;
    void Deallocate(void* ptr) override;
    bool TryDeallocate(void* ptr) override;
    bool Contains(const void* ptr) override;
    size_t GetPtrSize(const void* ptr) override;

    size_t GetReservedMemorySize() const override { return GetAllocatedMemorySize(); }
    size_t GetBookKeepingMemorySize() const override { return m_Blocks.GetNodeBytesInUse(); }
    size_t GetNumberOfAllocations() const override;

private:
    bool Register(void* ptr, size_t usable);
    // False when ptr was not recorded; usable receives its usable size.
    bool Unregister(void* ptr, size_t& usable);
    // A fresh system block, or a cached one of the request's class; usable receives its usable size.
    static void* TakeBlock(size_t size, size_t align, size_t& usable);
    // To the thread's block cache, or to the system heap when it is full.
    static void ReleaseBlock(void* ptr, size_t usable);

    AllocationPageTable m_Blocks;
    PerThreadCounter m_AllocationCount;
};
