#pragma once

#include <atomic>
#include <cstddef>

// Common interface of every allocator behind the memory labels, with its statistics.
// Statistics change under the owning allocator's own lock; they are atomics so that other threads may read them.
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

    virtual size_t GetAllocatedMemorySize() const { return m_TotalAllocatedBytes.load(std::memory_order_relaxed); }
    virtual size_t GetReservedMemorySize() const { return m_TotalReservedBytes.load(std::memory_order_relaxed); }
    virtual size_t GetPeakAllocatedMemorySize() const { return m_PeakAllocatedBytes.load(std::memory_order_relaxed); }
    virtual size_t GetBookKeepingMemorySize() const { return m_BookKeepingMemoryUsage.load(std::memory_order_relaxed); }
    virtual size_t GetNumberOfAllocations() const { return m_NumAllocations.load(std::memory_order_relaxed); }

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
    // Callers hold the allocator's lock.
    void AddAllocated(size_t bytes);
    void RemoveAllocated(size_t bytes) { m_TotalAllocatedBytes.fetch_sub(bytes, std::memory_order_relaxed); }
    void AddReserved(size_t bytes) { m_TotalReservedBytes.fetch_add(bytes, std::memory_order_relaxed); }
    void RemoveReserved(size_t bytes) { m_TotalReservedBytes.fetch_sub(bytes, std::memory_order_relaxed); }
    void AddBookKeeping(size_t bytes) { m_BookKeepingMemoryUsage.fetch_add(bytes, std::memory_order_relaxed); }
    void RemoveBookKeeping(size_t bytes) { m_BookKeepingMemoryUsage.fetch_sub(bytes, std::memory_order_relaxed); }
    void AddAllocationCount() { m_NumAllocations.fetch_add(1, std::memory_order_relaxed); }
    void RemoveAllocationCount() { m_NumAllocations.fetch_sub(1, std::memory_order_relaxed); }

    const char* m_Name;
    int m_AllocatorIdentifier;
    std::atomic<size_t> m_NumAllocations;
    std::atomic<size_t> m_TotalAllocatedBytes;
    std::atomic<size_t> m_TotalReservedBytes;
    std::atomic<size_t> m_PeakAllocatedBytes;
    std::atomic<size_t> m_BookKeepingMemoryUsage;
};
