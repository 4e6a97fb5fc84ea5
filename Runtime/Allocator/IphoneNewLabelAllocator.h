#pragma once

#include "Runtime/Allocator/AllocationPageTable.h"
#include "Runtime/Allocator/BaseAllocator.h"
#include "Runtime/Allocator/PerThreadCounter.h"

// Allocator of the global new and delete: system heap blocks without a header. The blocks it hands out are
// recorded in a page table, so the system heap is asked about a block's size only for blocks it owns. No lock is
// taken (see KorvaDefaultAllocator); reserved bytes are the allocated bytes, bookkeeping the page-table nodes.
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
    bool Register(void* ptr);
    // False when ptr was not recorded.
    bool Unregister(void* ptr);

    AllocationPageTable m_Blocks;
    PerThreadCounter m_AllocationCount;
};
