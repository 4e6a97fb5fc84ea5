#pragma once

#include "Runtime/Allocator/BaseAllocator.h"
#include "Runtime/Threads/Mutex.h"

#include <atomic>
#include <cstddef>
#include <cstdint>

// Job temporaries: a few large blocks handed out by atomic bumping, each reused once all of its allocations are
// released. Requests that do not fit a block go to label kMemTempOverflow.
//
// Every allocation carries three 32-bit words right before the payload: the requested size; the offset of the
// payload from the raw start shifted left by 9, OR the block index times 2, OR 1 for an overflow allocation; and
// a live marker that release overwrites. Overflow allocations are also linked in a list, so that Contains
// recognises their payloads (the overflow allocator knows only the raw blocks).
class ThreadsafeLinearAllocator : public BaseAllocator
{
public:
    static constexpr uint32_t kLiveMarker = 0xCACEF00D;
    static constexpr uint32_t kReleasedMarker = 0xCDCDCDCD;
    static constexpr size_t kHeaderSize = 12;
    // Bytes asked for a request of size at align: size + align + kHeaderSize - 1.
    static constexpr size_t kTotalSizeExtra = kHeaderSize - 1;
    // Line reported with overflow requests.
    static constexpr int kOverflowAllocationLine = 133;

    ThreadsafeLinearAllocator(int blockSize, int maxBlocks, const char* name);
    ~ThreadsafeLinearAllocator() override;

    void* Allocate(size_t size, size_t align) override;
    void* Reallocate(void* ptr, size_t size, size_t align) override;
    void Deallocate(void* ptr) override;
    // False for a pointer this allocator did not hand out.
    bool TryDeallocate(void* ptr) override;
    bool Contains(const void* ptr) override;
    size_t GetPtrSize(const void* ptr) override;

    // Used bytes of the blocks that have live allocations.
    size_t GetAllocatedMemorySize() const override;
    size_t GetReservedMemorySize() const override;
    size_t GetNumberOfAllocations() const override;

    int GetBlockSize() const { return m_BlockSize; }
    int GetNumberOfBlocks() const { return m_NumBlocks.load(std::memory_order_acquire); }
    int GetCurrentBlockIndex() const { return m_CurrentBlock.load(std::memory_order_acquire); }
    const char* GetBlockMemory(int index) const;
    int GetLiveAllocations(int index) const;
    int GetOverflowAllocationCount() const { return m_NumOverflowAllocations.load(std::memory_order_acquire); }

private:
    // A block's live count and used bytes share one word, so that "no live allocation, start over" is a single
    // compare-and-swap that no concurrent bump can slip through.
    static constexpr int kLiveShift = 40;
    static constexpr uint64_t kOneLive = uint64_t(1) << kLiveShift;
    static constexpr uint64_t kUsedMask = kOneLive - 1;

    struct OverflowLink
    {
        OverflowLink* previous;
        OverflowLink* next;
        const void* payload;
    };

    struct Block
    {
        char* memory;
        std::atomic<uint64_t> state; // live count << kLiveShift | used bytes
    };

    bool SelectFreeBlock();
    bool TryResetBlock(int index);
    // Header and payload after start; the offset word counts from raw.
    void* WriteHeader(char* raw, char* start, size_t size, size_t align, uint32_t blockBits);

    Block* m_Blocks;
    std::atomic<int> m_CurrentBlock; // -1 = none
    std::atomic<int> m_NumBlocks;
    std::atomic<int> m_NumOverflowAllocations;
    int m_BlockSize;
    int m_MaxBlocks;
    Mutex m_Mutex;
    OverflowLink* m_OverflowAllocations; // under m_Mutex
};
