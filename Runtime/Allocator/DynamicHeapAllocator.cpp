/*
 * Serves memory from TLSF pools kept in two circular lists, split by rounded request size, and
 * falls back to single low-level blocks for what the pools cannot take. A pool is created when a
 * small enough request finds no room, and given back as soon as its last block is released. Each
 * pool carries a bitmap of the payloads handed out, which decides whether a release or
 * reallocation is accepted. The helpers that touch pools, bitmaps or the large list take no lock
 * themselves; the public methods do, and Reallocate calls other locking methods while it holds the
 * mutex, so the mutex must be recursive.
 */
#include "Runtime/Allocator/DynamicHeapAllocator.h"

#include <algorithm>
#include <cstdio>
#include <cstring>

#include "Runtime/Allocator/AllocationHeader.h"
#include "Runtime/Allocator/LowLevelAllocator.h"
#include "Runtime/Allocator/MemoryManager.h"
#include "Runtime/Threads/Thread.h"
#include "Runtime/Utilities/LogAssert.h"

namespace
{
// Bytes of a pool's live-block bitmap: one bit per TLSF granule, in whole 64-bit words.
size_t LiveBitmapBytes(size_t poolBytes)
{
    // Both divisions round up, so a partial granule or word still gets its storage. With 8-byte
    // granules a 1 MiB pool has 131072 bits, which is 2048 words or 16 KiB.
    size_t granules = (poolBytes + tlsf_align_size() - 1) / tlsf_align_size();
    return (granules + 63) / 64 * sizeof(uint64_t);
}
}

template<class LLAlloc>
DynamicHeapAllocator<LLAlloc>::DynamicHeapAllocator(size_t poolSize, size_t splitLimit, bool useLocking,
                                                    const char* name)
    : BaseAllocator(name)
    , m_SplitLimit(splitLimit)
    , m_UseLocking(useLocking)
    , m_PoolSize(poolSize)
    , m_FirstLargeAllocation(nullptr)
{
    // Each list head is a sentinel that points to itself while the list is empty, so linking and
    // unlinking need no null checks. No pool is made until the first allocation asks for one.
    m_SmallPools.prev = m_SmallPools.next = &m_SmallPools;
    m_LargePools.prev = m_LargePools.next = &m_LargePools;
}

template<class LLAlloc>
DynamicHeapAllocator<LLAlloc>::~DynamicHeapAllocator()
{
    Mutex::AutoLock lock(m_Mutex);
    ListNode* lists[] = { &m_SmallPools, &m_LargePools };
    for (ListNode* list : lists)
    {
        while (!IsEmpty(*list))
        {
            PoolElement* pool = static_cast<PoolElement*>(list->next);
            // Unlinking first moves list->next on, which is what ends the loop. The TLSF control
            // data lives inside the pool's memory, so it must be destroyed before that memory is
            // freed.
            Unlink(pool);
            tlsf_destroy(pool->tlsf);
            const size_t elementBytes = sizeof(PoolElement) + LiveBitmapBytes(pool->size);
            LLAlloc::Free(pool->memory, pool->size);
            LLAlloc::Free(pool, elementBytes);
        }
    }
}

template<class LLAlloc>
void DynamicHeapAllocator<LLAlloc>::Unlink(ListNode* node)
{
    node->prev->next = node->next;
    node->next->prev = node->prev;
    // The node is left pointing to itself, so it holds no link into the list it came from.
    node->prev = node->next = node;
}

template<class LLAlloc>
void DynamicHeapAllocator<LLAlloc>::PushFront(ListNode& list, ListNode* node)
{
    node->next = list.next;
    node->prev = &list;
    list.next->prev = node;
    list.next = node;
}

template<class LLAlloc>
size_t DynamicHeapAllocator<LLAlloc>::RoundRequestSize(size_t size, size_t align)
{
    // The mask works only when align is a power of two.
    size_t rounded = (size + align - 1) & ~(align - 1);
    if (rounded > 32)
    {
        // Above 32 the highest set bit is at least 5, so the shift cannot go negative. For 5000
        // bytes at align 16, rounded is 5008, the highest bit is 12, the step is 128 and the
        // result is 5120. The result stays a multiple of align, since step and align are both
        // powers of two.
        int highest = (int)(sizeof(size_t) * 8 - 1) - __builtin_clzl(rounded);
        size_t step = size_t(1) << (highest - 5);
        rounded = (rounded + step - 1) & ~(step - 1);
    }
    return rounded;
}

template<class LLAlloc>
int DynamicHeapAllocator<LLAlloc>::GetPoolCount()
{
    Mutex::AutoLock lock(m_Mutex);
    int count = 0;
    for (const ListNode* list : { &m_SmallPools, &m_LargePools })
    {
        for (const ListNode* n = list->next; n != list; n = n->next)
            ++count;
    }
    return count;
}

// Expects ptr to lie inside the pool, as FindPool ensures; the offset would otherwise index
// outside the bitmap. An address that is not on a granule boundary can never be a payload.
template<class LLAlloc>
bool DynamicHeapAllocator<LLAlloc>::IsLiveBlock(const PoolElement* pool, const void* ptr)
{
    size_t offset = (size_t)((const char*)ptr - pool->memory);
    if (offset % tlsf_align_size() != 0)
        return false;
    size_t granule = offset / tlsf_align_size();
    return (pool->liveBlocks[granule / 64] >> (granule % 64) & 1) != 0;
}

template<class LLAlloc>
void DynamicHeapAllocator<LLAlloc>::SetLiveBlock(PoolElement* pool, const void* ptr, bool live)
{
    size_t granule = (size_t)((const char*)ptr - pool->memory) / tlsf_align_size();
    uint64_t bit = uint64_t(1) << (granule % 64);
    if (live)
        pool->liveBlocks[granule / 64] |= bit;
    else
        pool->liveBlocks[granule / 64] &= ~bit;
}

template<class LLAlloc>
void* DynamicHeapAllocator<LLAlloc>::AllocateFromPool(PoolElement* pool, size_t rounded, size_t align)
{
    void* p = tlsf_memalign(pool->tlsf, align, rounded);
    if (p == nullptr)
        return nullptr;
    SetLiveBlock(pool, p, true);
    ++pool->allocationCount;
    // Counts the size of the block TLSF chose, which may exceed the request. TryDeallocate
    // subtracts the same measure, so the two balance.
    AddAllocated(tlsf_block_size(p));
    AddAllocationCount();
    return p;
}

template<class LLAlloc>
typename DynamicHeapAllocator<LLAlloc>::PoolElement* DynamicHeapAllocator<LLAlloc>::CreatePool(ListNode& list,
                                                                                                size_t size)
{
    // Under memory pressure the pool shrinks by halves while it stays above twice the request.
    size_t request = m_PoolSize;
    // With 16 MiB pools and a 1 MiB request, the sizes tried are 16, 8 and 4 MiB; 2 MiB is not
    // above twice the request, so the loop ends there.
    void* memory = LLAlloc::Malloc(request);
    while (memory == nullptr && request / 2 > 2 * size)
    {
        request /= 2;
        memory = LLAlloc::Malloc(request);
    }
    if (memory == nullptr)
        return nullptr;
    // A pool below the TLSF minimum is not made; the request goes on as a large allocation.
    if (request < tlsf_min_create_size())
    {
        LLAlloc::Free(memory, request);
        return nullptr;
    }
    // The element and its bitmap are one zero-filled block.
    // Taken from, and given back to, the same low-level allocator as the pool's memory.
    const size_t elementBytes = sizeof(PoolElement) + LiveBitmapBytes(request);
    PoolElement* pool = (PoolElement*)LLAlloc::Malloc(elementBytes);
    if (pool == nullptr)
    {
        LLAlloc::Free(memory, request);
        return nullptr;
    }
    // Zero filling matters for the bitmap: a fresh pool must have no block marked live.
    std::memset((void*)pool, 0, elementBytes);
    pool->tlsf = tlsf_create(memory, request);
    if (pool->tlsf == nullptr)
    {
        LLAlloc::Free(pool, elementBytes);
        LLAlloc::Free(memory, request);
        return nullptr;
    }
    pool->memory = (char*)memory;
    pool->size = request;
    pool->allocationCount = 0;
    // The bitmap starts directly behind the element, so freeing the element frees it too. Its size
    // is recomputed from pool->size on release, so that field must keep the value used here.
    pool->liveBlocks = (uint64_t*)(pool + 1);
    AddReserved(request);
    PushFront(list, pool);
    return pool;
}

// Makes one block with a header for the request, plus a separate record that links it into the
// large list. Only the record makes the block known to FindLarge, so it is linked after both
// allocations have succeeded.
template<class LLAlloc>
void* DynamicHeapAllocator<LLAlloc>::AllocateLarge(size_t size, size_t align)
{
    size_t rawSize;
    if (!AllocationHeader::GetRawSize(size, align, rawSize))
        return nullptr;
    LargeAllocation* record = (LargeAllocation*)LLAlloc::Malloc(sizeof(LargeAllocation));
    void* raw = record != nullptr ? LLAlloc::Malloc(rawSize) : nullptr;
    if (raw == nullptr)
    {
        printf_console("DynamicHeapAllocator out of memory - Could not get memory for large allocation");
        LLAlloc::Free(record, sizeof(LargeAllocation));
        return nullptr;
    }
    record->next = m_FirstLargeAllocation;
    record->raw = raw;
    record->payload = AllocationHeader::Init(raw, m_AllocatorIdentifier, size, align);
    record->rawSize = rawSize;
    record->size = size;
    m_FirstLargeAllocation = record;
    // Reserved and allocated bytes both grow by the requested size; the header and alignment
    // padding are counted as bookkeeping. TryDeallocate takes back the same three amounts from the
    // record.
    AddReserved(size);
    AddAllocated(size);
    AddBookKeeping(rawSize - size);
    AddAllocationCount();
    return record->payload;
}

template<class LLAlloc>
void* DynamicHeapAllocator<LLAlloc>::Allocate(size_t size, size_t align)
{
    OptionalLock lock(m_Mutex, m_UseLocking);

    size_t rounded = RoundRequestSize(size, align);
    ListNode& list = m_SplitLimit > rounded ? m_SmallPools : m_LargePools;

    // Any request below the pool size first tries the front pool, the one last created or last
    // found to have room.
    if (size < m_PoolSize && !IsEmpty(list))
    {
        if (void* p = AllocateFromPool(static_cast<PoolElement*>(list.next), rounded, align))
            return p;
    }
    // Only requests below a quarter pool search further or create a pool. With 1 MiB pools, 200
    // KiB may do both, while 300 KiB gets just the front pool and then becomes a large allocation.
    if (size < m_PoolSize / 4)
    {
        for (ListNode* n = list.prev; n != &list; n = n->prev)
        {
            PoolElement* pool = static_cast<PoolElement*>(n);
            if (void* p = AllocateFromPool(pool, rounded, align))
            {
                // Moving the pool to the front lets the next request of this list find it at the
                // first try. The loop returns right after, so relinking cannot disturb the walk.
                Unlink(pool);
                PushFront(list, pool);
                return p;
            }
        }
        if (m_PoolSize > 2 * size)
        {
            if (PoolElement* pool = CreatePool(list, size))
            {
                if (void* p = AllocateFromPool(pool, rounded, align))
                    return p;
            }
        }
    }
    return AllocateLarge(size, align);
}

template<class LLAlloc>
typename DynamicHeapAllocator<LLAlloc>::PoolElement* DynamicHeapAllocator<LLAlloc>::FindPool(const void* ptr)
{
    const char* p = (const char*)ptr;
    for (ListNode* list : { &m_SmallPools, &m_LargePools })
    {
        for (ListNode* n = list->next; n != list; n = n->next)
        {
            PoolElement* pool = static_cast<PoolElement*>(n);
            if (p >= pool->memory && p < pool->memory + pool->size)
                return pool;
        }
    }
    return nullptr;
}

// Matches the exact payload address only, not one inside the block. When found, previous receives
// the preceding record, or null if the match is the first; on a miss it is left unchanged.
template<class LLAlloc>
typename DynamicHeapAllocator<LLAlloc>::LargeAllocation* DynamicHeapAllocator<LLAlloc>::FindLarge(
    const void* ptr, LargeAllocation** previous)
{
    LargeAllocation* prev = nullptr;
    for (LargeAllocation* a = m_FirstLargeAllocation; a != nullptr; prev = a, a = a->next)
    {
        if (a->payload == ptr)
        {
            if (previous != nullptr)
                *previous = prev;
            return a;
        }
    }
    return nullptr;
}

// The caller must have emptied the pool and hold the lock if locking is in use. The element goes
// last because its size field is still read for the pool's memory and the reserved bytes.
template<class LLAlloc>
void DynamicHeapAllocator<LLAlloc>::ReleasePool(PoolElement* pool)
{
    Unlink(pool);
    tlsf_destroy(pool->tlsf);
    const size_t elementBytes = sizeof(PoolElement) + LiveBitmapBytes(pool->size);
    LLAlloc::Free(pool->memory, pool->size);
    RemoveReserved(pool->size);
    LLAlloc::Free(pool, elementBytes);
}

template<class LLAlloc>
bool DynamicHeapAllocator<LLAlloc>::TryDeallocate(void* ptr)
{
    // Releasing null counts as done, so Deallocate reports no error for it.
    if (ptr == nullptr)
        return true;
    OptionalLock lock(m_Mutex, m_UseLocking);

    if (PoolElement* pool = FindPool(ptr))
    {
        // Only a live block the pool handed out: a second release or an address inside a block is declined.
        if (!IsLiveBlock(pool, ptr))
            return false;
        SetLiveBlock(pool, ptr, false);
        // The block size must be read before tlsf_free, which may merge the block with its
        // neighbours.
        RemoveAllocated(tlsf_block_size(ptr));
        RemoveAllocationCount();
        --pool->allocationCount;
        tlsf_free(pool->tlsf, ptr);
        if (pool->allocationCount == 0)
            ReleasePool(pool);
        return true;
    }

    // No pool covers the address, so it can only be a large payload. A null prev means the record
    // is the first, and the list head moves on instead.
    LargeAllocation* prev = nullptr;
    LargeAllocation* large = FindLarge(ptr, &prev);
    if (large == nullptr)
        return false;
    if (prev != nullptr)
        prev->next = large->next;
    else
        m_FirstLargeAllocation = large->next;
    RemoveAllocated(large->size);
    RemoveBookKeeping(large->rawSize - large->size);
    RemoveAllocationCount();
    RemoveReserved(large->size);
    LLAlloc::Free(large->raw, large->rawSize);
    LLAlloc::Free(large, sizeof(LargeAllocation));
    return true;
}

template<class LLAlloc>
void DynamicHeapAllocator<LLAlloc>::Deallocate(void* ptr)
{
    if (!TryDeallocate(ptr))
    {
        char message[160];
        std::snprintf(message, sizeof(message), "%s: ignoring release of %p, which it did not allocate", m_Name, ptr);
        ErrorString(message);
    }
}

// Tries to resize within the owning pool first, then falls back to allocate, copy and release.
// Null acts as Allocate and size 0 as Deallocate. When no memory is found it returns null and ptr
// stays valid with its contents.
template<class LLAlloc>
void* DynamicHeapAllocator<LLAlloc>::Reallocate(void* ptr, size_t size, size_t align)
{
    if (ptr == nullptr)
        return Allocate(size, align);
    if (size == 0)
    {
        Deallocate(ptr);
        return nullptr;
    }

    OptionalLock lock(m_Mutex, m_UseLocking);
    size_t oldSize;
    PoolElement* pool = FindPool(ptr);
    if (pool != nullptr && IsLiveBlock(pool, ptr))
    {
        oldSize = tlsf_block_size(ptr);
        size_t request = (size + align - 1) & ~(align - 1);
        if (void* p = tlsf_realloc_align(pool->tlsf, ptr, align, request))
        {
            // The old mark is cleared before the new one is set, because p equals ptr when the
            // block is resized in place; the other order would leave a live block unmarked. The
            // allocation counts stay as they are, since one block replaces another.
            SetLiveBlock(pool, ptr, false);
            SetLiveBlock(pool, p, true);
            size_t newSize = tlsf_block_size(p);
            // Sizes are unsigned, so growth and shrinkage are booked separately: going from 128 to
            // 96 removes 32.
            if (newSize >= oldSize)
                AddAllocated(newSize - oldSize);
            else
                RemoveAllocated(oldSize - newSize);
            return p;
        }
    }
    else if (LargeAllocation* large = pool == nullptr ? FindLarge(ptr, nullptr) : nullptr)
    {
        oldSize = large->size;
    }
    else
    {
        char message[160];
        std::snprintf(message, sizeof(message), "%s: cannot reallocate %p, which it did not allocate", m_Name, ptr);
        ErrorString(message);
        return nullptr;
    }

    void* p = Allocate(size, align);
    if (p == nullptr)
        return nullptr;
    // Copies no more than both blocks hold: growing from 100 to 200 bytes copies 100, shrinking to
    // 40 copies 40. The old block is released only afterwards, as it is the source.
    std::memcpy(p, ptr, std::min(oldSize, size));
    TryDeallocate(ptr);
    return p;
}

template<class LLAlloc>
bool DynamicHeapAllocator<LLAlloc>::LockForQuery() const
{
    // With locking off, queries from the main thread skip the mutex, while those from other
    // threads still take it.
    return m_UseLocking || !Thread::CurrentThreadIsMainThread();
}

template<class LLAlloc>
bool DynamicHeapAllocator<LLAlloc>::Contains(const void* ptr)
{
    OptionalLock lock(m_Mutex, LockForQuery());
    // Any address within a pool's range counts, even in a free block, whereas a large allocation
    // matches only at its payload. Contains can therefore be true where TryDeallocate declines.
    return FindPool(ptr) != nullptr || (ptr != nullptr && FindLarge(ptr, nullptr) != nullptr);
}

template<class LLAlloc>
size_t DynamicHeapAllocator<LLAlloc>::GetPtrSize(const void* ptr)
{
    OptionalLock lock(m_Mutex, LockForQuery());
    // For a pool block this is the TLSF block size, which can be more than was requested; a large
    // allocation gives the requested size. An address that is not a live payload gives 0.
    if (PoolElement* pool = FindPool(ptr))
        return IsLiveBlock(pool, ptr) ? tlsf_block_size(ptr) : 0;
    if (LargeAllocation* large = FindLarge(ptr, nullptr))
        return large->size;
    return 0;
}

template<class LLAlloc>
bool DynamicHeapAllocator<LLAlloc>::CheckIntegrity()
{
    OptionalLock lock(m_Mutex, m_UseLocking);
    bool consistent = true;
    for (ListNode* list : { &m_SmallPools, &m_LargePools })
    {
        for (ListNode* n = list->next; n != list; n = n->next)
        {
            PoolElement* pool = static_cast<PoolElement*>(n);
            if (tlsf_check_heap(pool->tlsf) != 0)
                consistent = false;
            // The blocks in use must account for the pool's live count, each marked live.
            struct Walk { const PoolElement* pool; int used; int marked; } walk = { pool, 0, 0 };
            tlsf_walk_heap(pool->tlsf, [](void* payload, size_t, int isUsed, void* user) {
                Walk& w = *(Walk*)user;
                w.used += isUsed;
                w.marked += isUsed && IsLiveBlock(w.pool, payload);
            }, &walk);
            // With a live count of 3, three used blocks of which two are marked fail the check.
            // The walk goes on after a mismatch, so every pool is examined.
            if (walk.used != pool->allocationCount || walk.marked != walk.used)
                consistent = false;
        }
    }
    return consistent;
}

// The member definitions are in this source file, so each low-level allocator type used with the
// template needs an instantiation here.
template class DynamicHeapAllocator<LowLevelAllocator>;
