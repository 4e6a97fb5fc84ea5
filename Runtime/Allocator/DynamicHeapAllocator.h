#pragma once

#include <cstdint>

#include "Runtime/Allocator/BaseAllocator.h"
#include "Runtime/Allocator/tlsf.h"
#include "Runtime/Threads/Mutex.h"

// Pooled heap: requests are served from TLSF pools of a fixed size taken from the system; requests of a quarter
// pool or more become single system blocks ("large allocations") with a size header.
template<class LLAlloc>
class DynamicHeapAllocator : public BaseAllocator
{
public:
    DynamicHeapAllocator(size_t poolSize, size_t splitLimit, bool useLocking, const char* name);
    ~DynamicHeapAllocator() override;

    void* Allocate(size_t size, size_t align) override;
    void* Reallocate(void* ptr, size_t size, size_t align) override;
    void Deallocate(void* ptr) override;
    bool TryDeallocate(void* ptr) override;
    bool Contains(const void* ptr) override;
    size_t GetPtrSize(const void* ptr) override;
    bool CheckIntegrity() override;

    // Size actually asked of a pool: rounded to the alignment, and above 32 bytes to 1/32 of its power-of-two
    // class so that the pool's list search always finds a fitting block.
    static size_t RoundRequestSize(size_t size, size_t align);

    int GetPoolCount();

private:
    struct ListNode
    {
        ListNode* prev;
        ListNode* next;
    };
    struct PoolElement : ListNode
    {
        tlsf_t tlsf;
        char* memory;
        size_t size;
        int allocationCount;
        // One bit per TLSF granule of the pool: set while a payload handed out starts there. Releases and
        // reallocations are accepted only for such addresses.
        uint64_t* liveBlocks;
    };
    struct LargeAllocation
    {
        LargeAllocation* next;
        void* raw;
        void* payload;
        size_t rawSize;
        size_t size;
    };

    class OptionalLock
    {
    public:
        OptionalLock(Mutex& mutex, bool lock) : m_Mutex(mutex), m_Locked(lock) { if (m_Locked) m_Mutex.Lock(); }
        ~OptionalLock() { if (m_Locked) m_Mutex.Unlock(); }
    private:
        Mutex& m_Mutex;
        bool m_Locked;
    };

    static bool IsEmpty(const ListNode& list) { return list.next == &list; }
    static void Unlink(ListNode* node);
    static void PushFront(ListNode& list, ListNode* node);

    bool LockForQuery() const;
    PoolElement* FindPool(const void* ptr);
    static bool IsLiveBlock(const PoolElement* pool, const void* ptr);
    static void SetLiveBlock(PoolElement* pool, const void* ptr, bool live);
    LargeAllocation* FindLarge(const void* ptr, LargeAllocation** previous);
    void* AllocateFromPool(PoolElement* pool, size_t rounded, size_t align);
    PoolElement* CreatePool(ListNode& list, size_t size);
    void ReleasePool(PoolElement* pool);
    void* AllocateLarge(size_t size, size_t align);

    size_t m_SplitLimit;
    ListNode m_SmallPools;
    ListNode m_LargePools;
    Mutex m_Mutex;
    bool m_UseLocking;
    size_t m_PoolSize;
    LargeAllocation* m_FirstLargeAllocation;
};
