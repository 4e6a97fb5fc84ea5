#pragma once

#include <atomic>
#include <cstddef>
#include <cstdint>

#include "Runtime/Allocator/MemoryMacros.h"
#include "Runtime/Threads/Mutex.h"

class BaseAllocator;

// Routes every labelled allocation to its allocator. Built on first use from a static arena, before any static
// constructor needs it; routing by label starts with the main thread's ThreadInitialize. Until then, and again
// after the main thread's ThreadCleanup, every request goes to the fallback heap.
class MemoryManager
{
public:
    enum
    {
        kMaxAllocators = 16,
        kMaxCustomAllocators = 512
    };
    // Flag bit of a label whose blocks are temporary.
    enum { kMemLabelTemporaryFlag = 2 };

    static constexpr size_t kFallbackPoolSize = 1024 * 1024;
    static constexpr size_t kMainThreadTempBlockSize = 1024 * 1024;
    static constexpr size_t kThreadTempBlockSize = 64 * 1024;
    // Bytes asked of the system for the out-of-memory report text.
    static constexpr size_t kOutOfMemoryReportCapacity = 30720;

    MemoryManager();

    void* Allocate(size_t size, size_t align, MemLabelId label, int options = kAllocateOptionNone,
                   const char* file = nullptr, int line = 0);
    void* Reallocate(void* ptr, size_t size, size_t align, MemLabelId label, int options = kAllocateOptionNone,
                     const char* file = nullptr, int line = 0);
    // Release through the label's allocator, falling back to the owner search.
    void Deallocate(void* ptr, MemLabelId label);
    // Release by owner search.
    void Deallocate(void* ptr);

    // The label's allocator; null for a custom label without an allocator.
    BaseAllocator* GetAllocator(MemLabelId label);
    BaseAllocator* GetAllocatorContainingPtr(const void* ptr);

    static void StaticInitialize();
    static void StaticDestroy();
    // Per-thread set-up and tear-down; the main thread's first call builds the allocators and starts routing.
    void ThreadInitialize(size_t blockSize = 0);
    void ThreadCleanup();
    void FrameMaintenance(bool cleanup);
    void ThreadTempAllocFrameMaintenance();
    void SetTempAllocatorSize(size_t size);

    static void* LowLevelAllocate(size_t size);
    static void* LowLevelCAllocate(size_t count, size_t size);
    static void* LowLevelReallocate(void* ptr, size_t size, size_t oldSize);
    static void LowLevelFree(void* ptr, size_t size);

    static void DisallowAllocationsOnThisThread() {}
    static void ReallowAllocationsOnThisThread() {}

    // Appends "Memory overview" and one line per registered allocator to buffer (holding length characters);
    // returns the new length. The text is cut at capacity.
    size_t PrintShortMemoryStats(char* buffer, size_t capacity, size_t length);
    // The out-of-memory report text; returns its length.
    size_t FormatOutOfMemoryReport(char* buffer, size_t capacity, size_t size, size_t align, MemLabelId label,
                                   int line, const char* file);
    void OutOfMemoryError(size_t size, size_t align, MemLabelId label, int line, const char* file);

    bool IsInitialized() const { return m_IsInitialized.load(std::memory_order_acquire); }
    bool IsActive() const { return m_IsActive.load(std::memory_order_acquire); }
    bool IsTemporaryLabel(MemLabelId label) const;
    int GetAllocatorCount() const { return m_NumAllocators; }
    BaseAllocator* GetAllocatorAtIndex(int index) const;
    BaseAllocator* GetFallbackAllocator() const { return m_FallbackAllocator; }
    BaseAllocator* GetFrameTempAllocator() const { return m_FrameTempAllocator; }
    int GetTempAllocationsBeforeActivation() const { return m_NumTempAllocationsBeforeActive.load(); }

    // ((align - 1) | 15) + 1: at least 16, raised to a multiple of 16; 0 counts as 1.
    static size_t RoundAlignment(size_t align) { return ((align == 0 ? 0 : align - 1) | 15) + 1; }

private:
    struct LabelInfo
    {
        BaseAllocator* allocator;
        int flags;
    };

    void InitializeMainThreadAllocators();
    void RegisterAllocator(BaseAllocator* allocator);
    bool CheckAlignment(size_t align, MemLabelId label);

    int m_NumAllocators;
    std::atomic<bool> m_IsInitialized;
    std::atomic<bool> m_IsActive;
    // The thread-temporary allocator (label 90); null until it is built, and then label 90 is served by the
    // default label's allocator.
    BaseAllocator* m_FrameTempAllocator;
    BaseAllocator* m_FallbackAllocator;
    std::atomic<int> m_NumTempAllocationsBeforeActive;
    BaseAllocator* m_Allocators[kMaxAllocators];
    Mutex m_CustomAllocatorMutex;
    // A free slot holds a small integer (the free list); values above kMaxCustomAllocators are allocators.
    uintptr_t m_CustomAllocators[kMaxCustomAllocators];
    int m_NextFreeCustomAllocatorIndex;
    LabelInfo m_AllocatorMap[kMemLabelCount];
};

MemoryManager& GetMemoryManager();

// Diagnostic name of a label; "Custom" for labels outside the built-in range.
const char* GetMemLabelName(MemLabelId label);
