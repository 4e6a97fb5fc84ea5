/*
 * Passes instance IDs from a loading thread to the thread that integrates objects, using a linked
 * list of ring buffers instead of a lock. Push writes to the tail block and links a new one when
 * it fills; Pop reads from the head block and frees it once it is drained and has a successor. In
 * use, Push alone moves the tail and Pop alone the head, so there may be one pushing and one
 * popping thread. IntegrateTimeSliced pops IDs within a time budget, under the persistent
 * manager's integration mutex.
 */
#include "Runtime/Misc/TimeSliceAwakeFromLoadQueue.h"

#include <algorithm>
#include <cstring>
#include <new>

#include "Runtime/Serialize/PersistentManager.h"
#include "Runtime/Utilities/ProfileTime.h"

namespace
{
size_t NextPowerOfTwoNotBelow(size_t value)
{
    // 5 gives 8, 8 stays 8, and 0 gives 1.
    size_t result = 1;
    while (result < value)
        result <<= 1;
    return result;
}
}

TimeSliceAwakeFromLoadQueue::TimeSliceAwakeFromLoadQueue()
    : m_SizeLimit(kUnlimited), m_FirstBlockSize(kFirstBlockSize), m_Label(kMemSerialization), m_TotalCapacity(0),
      m_BytesInUse(0), m_Head(nullptr), m_Tail(nullptr)
{
    // The capacity has to be a power of two, because Push and Pop turn positions into offsets with
    // a mask.
    m_Head = m_Tail = CreateBlock(m_FirstBlockSize);
    m_TotalCapacity.fetch_add(m_FirstBlockSize);
}

TimeSliceAwakeFromLoadQueue::~TimeSliceAwakeFromLoadQueue()
{
    FreeAllBlocks();
}

TimeSliceAwakeFromLoadQueue::Block* TimeSliceAwakeFromLoadQueue::CreateBlock(size_t capacity)
{
    void* memory = KORVA_MALLOC(m_Label, sizeof(Block));
    Block* block = new (memory) Block();
    block->buffer = static_cast<uint8_t*>(KORVA_MALLOC_ALIGNED(m_Label, capacity, kBlockAlignment));
    block->ownsBuffer = true;
    block->label = m_Label;
    block->capacity = capacity;
    block->readPosition.store(0);
    block->writePosition.store(0);
    block->next.store(nullptr);
    return block;
}

void TimeSliceAwakeFromLoadQueue::FreeBlock(Block* block)
{
    // Copied out first: the label is needed to free the block's own memory, after its destructor
    // has run.
    const MemLabelId label = block->label;
    if (block->ownsBuffer)
        KORVA_FREE(label, block->buffer);
    block->~Block();
    KORVA_FREE(label, block);
}

void TimeSliceAwakeFromLoadQueue::FreeAllBlocks()
{
    Block* block = m_Head;
    while (block != nullptr)
    {
        Block* next = block->next.load();
        FreeBlock(block);
        block = next;
    }
    // With both ends null, Push and Pop return false. Neither may be running while the blocks are
    // freed.
    m_Head = m_Tail = nullptr;
    m_TotalCapacity.store(0);
    m_BytesInUse.store(0);
}

bool TimeSliceAwakeFromLoadQueue::Push(int instanceID)
{
    Block* tail = m_Tail;
    if (tail == nullptr)
        return false;
    const size_t write = tail->writePosition.load(std::memory_order_relaxed);
    const size_t read = tail->readPosition.load(std::memory_order_acquire);
    // Positions are running byte counts that do not wrap at the capacity. With capacity 64, write
    // 72 and read 60, the offset is 8 and 12 bytes are in use, so room is the smaller of 56 and
    // 52.
    const size_t offset = write & (tail->capacity - 1);
    const size_t room = std::min(tail->capacity - offset, tail->capacity - (write - read));
    const size_t inUse = m_BytesInUse.load();
    const size_t allowed = std::min(m_SizeLimit - inUse, sizeof(int));
    // Values never straddle the end of a buffer: only a whole slot stores one.
    if (std::min(room, allowed) != sizeof(int))
        return false;
    std::memcpy(tail->buffer + offset, &instanceID, sizeof(int));
    // Advanced only after the copy, since this is what shows the value to Pop.
    tail->writePosition.fetch_add(sizeof(int));
    m_BytesInUse.fetch_add(sizeof(int));

    // The next block is made as soon as this one fills, so the next Push finds space. At the size
    // limit none is added, and this block is reused once Pop makes room. If nothing is freed
    // meanwhile, a full 64-byte block is followed by one of 64, then one of 128.
    if (tail->writePosition.load() - tail->readPosition.load() == tail->capacity && m_BytesInUse.load() != m_SizeLimit)
    {
        // At least doubles the queue; full blocks are never copied.
        Block* block = CreateBlock(NextPowerOfTwoNotBelow(m_TotalCapacity.load()));
        m_TotalCapacity.fetch_add(block->capacity);
        // Release order makes the block's fields visible to Pop before the pointer to it.
        tail->next.store(block, std::memory_order_release);
        m_Tail = block;
    }
    return true;
}

bool TimeSliceAwakeFromLoadQueue::Pop(int& instanceID)
{
    Block* head = m_Head;
    if (head == nullptr)
        return false;
    // The producer may link the next block after the last value of this one was taken.
    Block* linked = head->next.load(std::memory_order_acquire);
    // The link is read before the positions: once it is set, Push writes no more here, so equal
    // positions mean drained for good.
    if (linked != nullptr && head->writePosition.load() == head->readPosition.load())
    {
        m_TotalCapacity.fetch_sub(head->capacity);
        m_Head = linked;
        FreeBlock(head);
        head = linked;
    }
    const size_t read = head->readPosition.load(std::memory_order_relaxed);
    const size_t write = head->writePosition.load(std::memory_order_acquire);
    const size_t offset = read & (head->capacity - 1);
    if (std::min(write - read, head->capacity - offset) < sizeof(int))
        return false;
    std::memcpy(&instanceID, head->buffer + offset, sizeof(int));
    // Moved only after the copy, because it lets Push overwrite the slot.
    head->readPosition.fetch_add(sizeof(int));
    m_BytesInUse.fetch_sub(sizeof(int));

    Block* next = head->next.load(std::memory_order_acquire);
    if (next != nullptr && head->writePosition.load() == head->readPosition.load())
    {
        m_TotalCapacity.fetch_sub(head->capacity);
        m_Head = next;
        FreeBlock(head);
    }
    return true;
}

bool TimeSliceAwakeFromLoadQueue::IntegrateTimeSliced(int budgetMs)
{
    if (m_BytesInUse.load() == 0)
        return true;
    PersistentManager& manager = GetPersistentManager();
    // The loading thread is inside the persistent manager: try again next frame rather than wait.
    if (!manager.TryLockIntegrationMutex())
        return false;
    const uint64_t start = GetProfileTicks();
    for (;;)
    {
        // Cut to whole milliseconds and checked before each object: a budget of 0 integrates
        // nothing, and one slow object can overrun the budget.
        const int elapsedMs = (int)((float)(GetProfileTime(GetProfileTicks() - start) / 1000000));
        if (elapsedMs >= budgetMs)
            break;
        int instanceID = 0;
        if (!Pop(instanceID))
            break;
        // This call releases the mutex, so it is taken again for the next round; if that fails,
        // nothing is held and the function just returns.
        manager.IntegrateObjectAndUnlockIntegrationMutexInternal(instanceID);
        if (!manager.TryLockIntegrationMutex())
            return false;
    }
    manager.UnlockIntegrationMutex();
    // Completion is reported by the call that finds the queue empty.
    return false;
}

int TimeSliceAwakeFromLoadQueue::GetBlockCount() const
{
    int count = 0;
    for (const Block* block = m_Head; block != nullptr; block = block->next.load())
        ++count;
    return count;
}

size_t TimeSliceAwakeFromLoadQueue::GetBlockCapacity(int index) const
{
    const Block* block = m_Head;
    // An index past the last block gives 0.
    for (int i = 0; block != nullptr && i < index; ++i)
        block = block->next.load();
    return block != nullptr ? block->capacity : 0;
}
