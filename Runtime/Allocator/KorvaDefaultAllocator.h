#pragma once

#include "Runtime/Allocator/AllocationHeader.h"
#include "Runtime/Allocator/AllocationPageTable.h"
#include "Runtime/Allocator/BaseAllocator.h"
#include "Runtime/Threads/Mutex.h"

// General-purpose allocator: one system block per request with a size header in front of the payload; every live
// payload is recorded in a page table so that Contains is exact for any address.
template<class LLAlloc>
class KorvaDefaultAllocator : public BaseAllocator
{
public:
    // Per-allocation bookkeeping: the size word and the worst padding at 16-byte alignment.
    static constexpr size_t kAllocationOverhead = AllocationHeader::kHeaderSize + 15;

    explicit KorvaDefaultAllocator(const char* name);
    ~KorvaDefaultAllocator() override;

    void* Allocate(size_t size, size_t align) override;
    void* Reallocate(void* ptr, size_t size, size_t align) override;
    void Deallocate(void* ptr) override;
    bool TryDeallocate(void* ptr) override;
    bool Contains(const void* ptr) override;
    size_t GetPtrSize(const void* ptr) override;

private:
    enum ReleaseResult { kReleased, kNotOwned };
    ReleaseResult Release(void* ptr);
    // Both run with m_Mutex held.
    bool RegisterAllocation(const void* payload, size_t size);
    void UnregisterAllocation(const void* payload, size_t size);

    AllocationPageTable m_PageTable;
    Mutex m_Mutex;
};
