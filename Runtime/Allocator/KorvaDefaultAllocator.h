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
// Over the system heap, released blocks go to the thread's block cache (a kind of this allocator's own) and serve
// later 16-byte aligned requests of their class at the same payload address. A cached block keeps its page-table
// bit and carries the free mark in its size word instead, so neither its release nor its reuse changes the page
// table; Contains and the bookkeeping figure read the mark, and a cached block leaves the table when the cache
// gives it back.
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
    // Set in the size word of a cached block (sizes stay below 2^47, so the word never has it otherwise).
    static constexpr size_t kFreeMark = size_t(1) << 63;

    // rawSize raised so that a block of this size is big enough for its cache class.
    static size_t CachedRawSize(size_t size, size_t rawSize);
    // The cache class of a live block about to be released; -1 when it is not cached.
    static int CacheClassOf(const void* payload, size_t sizeWord);
    static size_t LoadSizeWord(const void* payload);
    static bool IsLivePayload(uintptr_t payload);
    // The block cache gives a block back: out of the page table, to the system heap.
    static void ReleaseCachedBlock(void* owner, void* raw);
    ReleaseResult Release(void* ptr);
    ReleaseResult ReleaseToCache(void* ptr, size_t sizeWord, int c);

    AllocationPageTable m_PageTable;
    PerThreadCounter m_AllocationCount;
    // This allocator's kind in the block cache; -1 without the cache.
    int m_CacheKind;
};
