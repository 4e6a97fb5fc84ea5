#pragma once

#include "Runtime/Allocator/AllocationHeader.h"
#include "Runtime/Allocator/AllocationPageTable.h"
#include "Runtime/Allocator/BaseAllocator.h"
#include "Runtime/Allocator/PerThreadCounter.h"
#include "Runtime/Allocator/ThreadBlockCache.h"

// General-purpose allocator: one system block per request with a size header in front of the payload; every live
// payload is recorded in a page table so that Contains is exact for any address. No lock is taken: the page table
// changes atomically, the allocated bytes (and their peak) are one atomic counter, the number of allocations is
// counted per thread, and the reserved and bookkeeping figures are derived from those when asked.
// Over the system heap, released raw blocks go to the thread's block cache and serve later 16-byte aligned
// requests of their class; the page-table bit is cleared at release all the same, so ownership stays exact.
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

    // Each allocation reserves its size plus the overhead; bookkeeping is the overhead plus the page-table nodes.
    size_t GetReservedMemorySize() const override;
    size_t GetBookKeepingMemorySize() const override;
    size_t GetNumberOfAllocations() const override;

private:
    enum ReleaseResult { kReleased, kNotOwned };

    static constexpr bool kCachesBlocks =
        ThreadBlockCache::kEnabled && requires { requires LLAlloc::kSystemHeapBlocks; };
    // Payload offset in a raw block at 16-byte alignment when the raw block is 16-byte aligned: 8 bytes of
    // padding and the size word. Only such blocks are cached.
    static constexpr size_t kCachedPayloadOffset = 16;
    // rawSize raised so that a block of this size is big enough for its cache class.
    static size_t CachedRawSize(size_t size, size_t rawSize);
    ReleaseResult Release(void* ptr);

    AllocationPageTable m_PageTable;
    PerThreadCounter m_AllocationCount;
};
