#pragma once

// Instance IDs read on the loading thread and awakened on the main thread in time slices. Exactly one producer and
// one consumer: a chain of ring-buffer blocks whose positions only grow and change by atomic adds.
#include <atomic>
#include <cstddef>
#include <cstdint>

#include "Runtime/Allocator/MemoryMacros.h"

class TimeSliceAwakeFromLoadQueue
{
public:
    static constexpr size_t kFirstBlockSize = 4096;
    static constexpr size_t kBlockAlignment = 16;
    static constexpr size_t kUnlimited = ~(size_t)0;

    TimeSliceAwakeFromLoadQueue();
    ~TimeSliceAwakeFromLoadQueue();
    TimeSliceAwakeFromLoadQueue(const TimeSliceAwakeFromLoadQueue&) = delete;
    TimeSliceAwakeFromLoadQueue& operator=(const TimeSliceAwakeFromLoadQueue&) = delete;

    // Producer. False when the value could not be stored.
    bool Push(int instanceID);
    // Consumer: awakes queued objects until the budget is spent. True only when the queue was found empty.
    bool IntegrateTimeSliced(int budgetMs);
    // Consumer: takes the next ID without integrating it; false when none is readable.
    bool Pop(int& instanceID);
    // Frees every block; the queue is not used afterwards.
    void FreeAllBlocks();

    size_t GetBytesInUse() const { return m_BytesInUse.load(); }
    size_t GetTotalCapacity() const { return m_TotalCapacity.load(); }
    // Capacities of the blocks, head first (tests and diagnostics; consumer side).
    int GetBlockCount() const;
    size_t GetBlockCapacity(int index) const;

private:
    struct Block
    {
        uint8_t* buffer;
        bool ownsBuffer;
        MemLabelId label;
        size_t capacity;
        std::atomic<size_t> readPosition;
        std::atomic<size_t> writePosition;
        std::atomic<Block*> next;
    };

    Block* CreateBlock(size_t capacity);
    void FreeBlock(Block* block);

    size_t m_SizeLimit;
    size_t m_FirstBlockSize;
    MemLabelId m_Label;
    std::atomic<size_t> m_TotalCapacity;
    std::atomic<size_t> m_BytesInUse;
    Block* m_Head; // consumer
    Block* m_Tail; // producer
};
