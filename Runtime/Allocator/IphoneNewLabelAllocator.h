#pragma once

#include "Runtime/Allocator/AllocationPageTable.h"
#include "Runtime/Allocator/BaseAllocator.h"
#include "Runtime/Threads/Mutex.h"

// Allocator of the global new and delete: system heap blocks without a header. The blocks it hands out are
// recorded in a page table, so the system heap is asked about a block's size only for blocks it owns.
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

private:
    // Run with m_Mutex held.
    bool Register(void* ptr);
    void Unregister(void* ptr);

    AllocationPageTable m_Blocks;
    Mutex m_Mutex;
};
