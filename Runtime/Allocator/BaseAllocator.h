#pragma once

#include <atomic>
#include <cstddef>

#include "Runtime/Allocator/PerThreadCounter.h"

// Common interface of every allocator behind the memory labels, with its statistics.
// Statistics any thread may read: the allocated bytes and their peak are counted per thread and summed when read;
// the others are atomics changed with relaxed order (the lock-free allocators count their allocations per thread).
class BaseAllocator
{
public:
    explicit BaseAllocator(const char* name);
    virtual ~BaseAllocator() {}

    BaseAllocator(const BaseAllocator&) = delete;
    BaseAllocator& operator=(const BaseAllocator&) = delete;

    virtual void* Allocate(size_t size, size_t align) = 0;
    virtual void* Reallocate(void* ptr, size_t size, size_t align) = 0;
    virtual void Deallocate(void* ptr) = 0;
    // Releases ptr when this allocator owns it; false otherwise.
    virtual bool TryDeallocate(void* ptr);
    virtual bool Contains(const void* ptr) = 0;
    virtual size_t GetPtrSize(const void* ptr) = 0;

    virtual bool IsAssigned() const { return true; }
    virtual bool CheckIntegrity() { return true; }

    virtual size_t GetAllocatedMemorySize() const { return NonNegative(m_AllocatedBytes.Sum()); }
    virtual size_t GetReservedMemorySize() const { return Load(m_Statistics.m_TotalReservedBytes); }
    virtual size_t GetPeakAllocatedMemorySize() const { return NonNegative(m_AllocatedBytes.Peak()); }
    virtual size_t GetBookKeepingMemorySize() const { return Load(m_Statistics.m_BookKeepingMemoryUsage); }
    virtual size_t GetNumberOfAllocations() const { return Load(m_Statistics.m_NumAllocations); }

    virtual void GetFreeBlockCount(int* counts, int n) {}
    virtual void GetUsedBlockCount(int* counts, int n) {}

    // Per-thread set-up and tear-down (thread-local allocators take the calling thread's own allocator here).
    virtual void ThreadInitialize(BaseAllocator* allocator) {}
    virtual void ThreadCleanup() {}
    virtual void FrameMaintenance(bool cleanup) {}

    virtual bool IsDelayedRelease() const { return false; }

    const char* GetName() const { return m_Name; }
    int GetAllocatorIdentifier() const { return m_AllocatorIdentifier; }

protected:
    static size_t Load(const std::atomic<size_t>& value) { return value.load(std::memory_order_relaxed); }
    static size_t NonNegative(int64_t value) { return value > 0 ? (size_t)value : 0; }
    // The allocated bytes are counted per thread (no shared write per allocation); the other figures are relaxed
    // atomics: callers that need them consistent with each other hold their own lock.
    void AddAllocated(size_t bytes) { m_AllocatedBytes.Add((int64_t)bytes); }
    void RemoveAllocated(size_t bytes) { m_AllocatedBytes.Add(-(int64_t)bytes); }
    void AddReserved(size_t bytes) { m_Statistics.m_TotalReservedBytes.fetch_add(bytes, std::memory_order_relaxed); }
    void RemoveReserved(size_t bytes) { m_Statistics.m_TotalReservedBytes.fetch_sub(bytes, std::memory_order_relaxed); }
    void AddBookKeeping(size_t bytes)
    {
        m_Statistics.m_BookKeepingMemoryUsage.fetch_add(bytes, std::memory_order_relaxed);
    }
    void RemoveBookKeeping(size_t bytes)
    {
        m_Statistics.m_BookKeepingMemoryUsage.fetch_sub(bytes, std::memory_order_relaxed);
    }
    void AddAllocationCount() { m_Statistics.m_NumAllocations.fetch_add(1, std::memory_order_relaxed); }
    void RemoveAllocationCount() { m_Statistics.m_NumAllocations.fetch_sub(1, std::memory_order_relaxed); }

    const char* m_Name;
    int m_AllocatorIdentifier;
    // The statistics fill a cache line of their own: threads that change them must not slow down the virtual
    // calls through the object's first line or the reads of a derived allocator's own fields.
    struct alignas(64)
    {
        std::atomic<size_t> m_NumAllocations;
        std::atomic<size_t> m_TotalReservedBytes;
        std::atomic<size_t> m_BookKeepingMemoryUsage;
    } m_Statistics;
    PerThreadPeakCounter m_AllocatedBytes;
};
