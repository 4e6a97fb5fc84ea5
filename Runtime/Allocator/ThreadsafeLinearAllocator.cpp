/*
 * Serves short-lived allocations from many threads by atomically bumping one current block, and
 * takes the mutex only to switch blocks or handle overflow requests. Allocate claims bytes and a
 * live count in one step; when the block is full, it moves to a block with no live allocations,
 * adds a new one, or falls back to the overflow list. Deallocate finds the owner through the words
 * before the payload and revives a block itself only when none is current. After construction,
 * m_CurrentBlock and the overflow list change only under m_Mutex.
 */
#include "Runtime/Allocator/ThreadsafeLinearAllocator.h"

#include "Runtime/Allocator/MemoryManager.h"
#include "Runtime/Utilities/LogAssert.h"

#include <cstring>
#include <new>

namespace
{
// Most block indices the header's 8 index bits hold.
const int kMaxBlockIndexCount = 256;
// Largest alignment whose payload offset still fits the header word next to the 9 low bits.
const size_t kMaxAlignment = size_t(1) << 20;

// Payloads may have any power-of-two alignment, even 1, so header words can be misaligned; memcpy
// avoids a misaligned access.
uint32_t ReadWord(const void* payload, int index)
{
    uint32_t word;
    std::memcpy(&word, (const char*)payload + index * 4, sizeof(word));
    return word;
}

void WriteWord(void* payload, int index, uint32_t word)
{
    std::memcpy((char*)payload + index * 4, &word, sizeof(word));
}
}

ThreadsafeLinearAllocator::ThreadsafeLinearAllocator(int blockSize, int maxBlocks, const char* name)
    : BaseAllocator(name), m_Blocks(nullptr), m_CurrentBlock(-1), m_NumBlocks(0), m_NumOverflowAllocations(0),
      m_BlockSize(blockSize > 0 ? blockSize : 0), m_MaxBlocks(maxBlocks), m_OverflowAllocations(nullptr)
{
    if (m_MaxBlocks > kMaxBlockIndexCount)
        m_MaxBlocks = kMaxBlockIndexCount;
    // With no blocks the allocator still works: every valid request then goes to overflow.
    if (m_MaxBlocks < 0 || m_BlockSize == 0)
        m_MaxBlocks = 0;
    if (m_MaxBlocks > 0)
        m_Blocks = (Block*)MemoryManager::LowLevelAllocate(sizeof(Block) * m_MaxBlocks);
    if (m_Blocks == nullptr)
    {
        m_MaxBlocks = 0;
        return;
    }
    for (int i = 0; i < m_MaxBlocks; ++i)
        new (&m_Blocks[i]) Block{ nullptr, { 0 } };
    Mutex::AutoLock lock(m_Mutex);
    SelectFreeBlock();
}

ThreadsafeLinearAllocator::~ThreadsafeLinearAllocator()
{
    Mutex::AutoLock lock(m_Mutex);
    int count = m_NumBlocks.load();
    for (int i = 0; i < count; ++i)
        MemoryManager::LowLevelFree(m_Blocks[i].memory, m_BlockSize);
    // All m_MaxBlocks slots were constructed, but only the first m_NumBlocks of them own memory.
    for (int i = 0; i < m_MaxBlocks; ++i)
        m_Blocks[i].~Block();
    MemoryManager::LowLevelFree(m_Blocks, sizeof(Block) * m_MaxBlocks);
    m_Blocks = nullptr;
    m_NumBlocks.store(0);
    m_CurrentBlock.store(-1);
}

bool ThreadsafeLinearAllocator::TryResetBlock(int index)
{
    uint64_t state = m_Blocks[index].state.load(std::memory_order_acquire);
    while ((state >> kLiveShift) == 0)
    {
        // A failed exchange reloads state, so the loop checks the live count again and gives up if
        // another thread has just claimed bytes here.
        if (m_Blocks[index].state.compare_exchange_weak(state, 0, std::memory_order_acq_rel))
            return true;
    }
    return false;
}

// Call with m_Mutex held. Reuses an empty block before growing; on failure m_CurrentBlock is left
// as it was.
bool ThreadsafeLinearAllocator::SelectFreeBlock()
{
    int current = m_CurrentBlock.load(std::memory_order_acquire);
    int count = m_NumBlocks.load(std::memory_order_acquire);
    for (int j = 0; j < count; ++j)
    {
        // The block that just ran full is skipped. Once the current index is -1, every block is a
        // candidate again.
        if (j != current && TryResetBlock(j))
        {
            m_CurrentBlock.store(j, std::memory_order_release);
            return true;
        }
    }
    if (count >= m_MaxBlocks)
        return false;
    char* memory = (char*)MemoryManager::LowLevelAllocate(m_BlockSize);
    if (memory == nullptr)
        return false;
    m_Blocks[count].memory = memory;
    m_Blocks[count].state.store(0, std::memory_order_relaxed);
    // Publish only after memory and state are set: other threads read the count or the current
    // index without the lock and then use the block's memory.
    m_NumBlocks.store(count + 1, std::memory_order_release);
    m_CurrentBlock.store(count, std::memory_order_release);
    return true;
}

void* ThreadsafeLinearAllocator::WriteHeader(char* raw, char* start, size_t size, size_t align, uint32_t blockBits)
{
    // Leaves at least 12 bytes for the header. With start 0x1000 and align 16, 0x101B rounds down
    // to 0x1010, and the header fills 0x1004 to 0x100F.
    char* payload = (char*)(((uintptr_t)start + kHeaderSize + align - 1) & ~(uintptr_t)(align - 1));
    WriteWord(payload, -3, (uint32_t)size);
    // Block 3 with payload offset 16 gives 8192 | 6 = 8198. Bit 0 stays clear for blocks, whose
    // index is passed in already shifted.
    WriteWord(payload, -2, (uint32_t)((payload - raw) << 9) | blockBits);
    WriteWord(payload, -1, kLiveMarker);
    return payload;
}

void* ThreadsafeLinearAllocator::Allocate(size_t size, size_t align)
{
    // The size has to fit its 32-bit header word; these limits also keep the 64-bit total from
    // overflowing.
    if (align == 0 || (align & (align - 1)) != 0 || align > kMaxAlignment || size > UINT32_MAX)
    {
        ErrorString("ThreadsafeLinearAllocator: bad size or alignment");
        return nullptr;
    }
    uint64_t total = (uint64_t)size + align + kTotalSizeExtra;

    // A total equal to the block size already goes to overflow.
    if (total < (uint64_t)m_BlockSize)
    {
        for (;;)
        {
            int e = m_CurrentBlock.load(std::memory_order_acquire);
            if (e < 0)
            {
                // A block whose last release raced with the switch to "none" would otherwise never be used
                // again.
                Mutex::AutoLock lock(m_Mutex);
                if (m_CurrentBlock.load(std::memory_order_acquire) < 0 && !SelectFreeBlock())
                    break;
                continue;
            }
            Block& block = m_Blocks[e];
            // With 1024-byte blocks, size 100 at align 16 has a total of 127. From 800 used bytes
            // it ends at 927 and gets offset 800; from 900 it would end at 1027 and fails, as does
            // every later bump until the block is reset.
            uint64_t before = block.state.fetch_add(kOneLive + total, std::memory_order_acq_rel);
            uint64_t used = (before & kUsedMask) + total;
            if (used <= (uint64_t)m_BlockSize)
            {
                char* raw = block.memory + used - total;
                return WriteHeader(raw, raw, size, align, (uint32_t)e << 1);
            }

            // Full: the bumped bytes stay counted until the block is started over.
            block.state.fetch_sub(kOneLive, std::memory_order_acq_rel);
            Mutex::AutoLock lock(m_Mutex);
            // Another thread may have switched blocks while this one waited for the lock; then
            // just retry with the new current block.
            if (m_CurrentBlock.load(std::memory_order_acquire) == e && !SelectFreeBlock())
            {
                m_CurrentBlock.compare_exchange_strong(e, -1, std::memory_order_acq_rel);
                break;
            }
        }
    }

    char* raw = (char*)malloc_internal((size_t)total + sizeof(OverflowLink), 16, kMemTempOverflow,
                                       kAllocateOptionNone, __FILE__, kOverflowAllocationLine);
    if (raw == nullptr)
        return nullptr;
    OverflowLink* link = (OverflowLink*)raw;
    // The offset counts from raw, not from the end of the link, so that Deallocate can step
    // straight back to the OverflowLink.
    void* payload = WriteHeader(raw, raw + sizeof(OverflowLink), size, align, 1);
    link->payload = payload;
    link->previous = nullptr;
    Mutex::AutoLock lock(m_Mutex);
    link->next = m_OverflowAllocations;
    if (link->next != nullptr)
        link->next->previous = link;
    m_OverflowAllocations = link;
    m_NumOverflowAllocations.fetch_add(1, std::memory_order_acq_rel);
    return payload;
}

void ThreadsafeLinearAllocator::Deallocate(void* ptr)
{
    if (ptr == nullptr)
        return;
    if (ReadWord(ptr, -1) != kLiveMarker)
    {
        ErrorString("ThreadsafeLinearAllocator: release of a block that is not live");
        return;
    }
    // Overwrite the marker and read the info word before giving up the live count: after that the
    // block may be reset and these bytes handed to another thread.
    WriteWord(ptr, -1, kReleasedMarker);
    uint32_t info = ReadWord(ptr, -2);

    if ((info & 1) != 0)
    {
        OverflowLink* link = (OverflowLink*)((char*)ptr - (info >> 9));
        {
            Mutex::AutoLock lock(m_Mutex);
            if (link->previous != nullptr)
                link->previous->next = link->next;
            else
                m_OverflowAllocations = link->next;
            if (link->next != nullptr)
                link->next->previous = link->previous;
            m_NumOverflowAllocations.fetch_sub(1, std::memory_order_acq_rel);
        }
        // Already unlinked, so Contains can no longer reach it and the lock need not be held here.
        free_alloc_internal(link, kMemTempOverflow);
        return;
    }

    int index = (int)((info >> 1) & 0xFF);
    uint64_t after = m_Blocks[index].state.fetch_sub(kOneLive, std::memory_order_acq_rel) - kOneLive;
    // While some block is current, an emptied one just waits for SelectFreeBlock to find it.
    if ((after >> kLiveShift) == 0 && m_CurrentBlock.load(std::memory_order_acquire) == -1)
    {
        Mutex::AutoLock lock(m_Mutex);
        // Check again under the lock, since another thread may have chosen a block meanwhile.
        if (m_CurrentBlock.load(std::memory_order_acquire) == -1 && TryResetBlock(index))
            m_CurrentBlock.store(index, std::memory_order_release);
    }
}

bool ThreadsafeLinearAllocator::TryDeallocate(void* ptr)
{
    if (ptr == nullptr)
        return true;
    // Blocks match by address range, overflow allocations only by their exact payload pointer.
    if (!Contains(ptr))
        return false;
    Deallocate(ptr);
    return true;
}

void* ThreadsafeLinearAllocator::Reallocate(void* ptr, size_t size, size_t align)
{
    if (ptr == nullptr)
        return Allocate(size, align);
    size_t oldSize = ReadWord(ptr, -3);
    // Shrinking in place keeps the recorded size: 100 bytes reduced to 60 still report 100 from
    // GetPtrSize.
    if (oldSize >= size && align != 0 && ((uintptr_t)ptr & (align - 1)) == 0)
        return ptr;
    void* moved = Allocate(size, align);
    // On failure the old allocation stays live and unchanged.
    if (moved == nullptr)
        return nullptr;
    std::memcpy(moved, ptr, oldSize < size ? oldSize : size);
    Deallocate(ptr);
    return moved;
}

bool ThreadsafeLinearAllocator::Contains(const void* ptr)
{
    const char* p = (const char*)ptr;
    int count = m_NumBlocks.load(std::memory_order_acquire);
    for (int i = 0; i < count; ++i)
    {
        if (p >= m_Blocks[i].memory && p < m_Blocks[i].memory + m_BlockSize)
            return true;
    }
    // The count spares callers the lock while no overflow allocation exists.
    if (m_NumOverflowAllocations.load(std::memory_order_acquire) > 0)
    {
        Mutex::AutoLock lock(m_Mutex);
        for (OverflowLink* link = m_OverflowAllocations; link != nullptr; link = link->next)
        {
            if (link->payload == ptr)
                return true;
        }
    }
    return false;
}

size_t ThreadsafeLinearAllocator::GetPtrSize(const void* ptr)
{
    return ReadWord(ptr, -3);
}

size_t ThreadsafeLinearAllocator::GetAllocatedMemorySize() const
{
    size_t total = 0;
    int count = m_NumBlocks.load(std::memory_order_acquire);
    for (int i = 0; i < count; ++i)
    {
        uint64_t state = m_Blocks[i].state.load(std::memory_order_acquire);
        if ((state >> kLiveShift) == 0)
            continue;
        uint64_t used = state & kUsedMask;
        // Failed bumps push the used count past the end, so 1027 in a 1024-byte block counts as
        // 1024. Headers and padding are included, overflow allocations are not.
        total += used < (uint64_t)m_BlockSize ? (size_t)used : (size_t)m_BlockSize;
    }
    return total;
}

size_t ThreadsafeLinearAllocator::GetReservedMemorySize() const
{
    // Blocks are kept until destruction, so this never shrinks before then; overflow memory is not
    // counted.
    return (size_t)m_NumBlocks.load(std::memory_order_acquire) * (size_t)m_BlockSize;
}

size_t ThreadsafeLinearAllocator::GetNumberOfAllocations() const
{
    // The counters are read one after another, so the sum is only approximate while other threads
    // allocate or release.
    size_t total = (size_t)m_NumOverflowAllocations.load(std::memory_order_acquire);
    int count = m_NumBlocks.load(std::memory_order_acquire);
    for (int i = 0; i < count; ++i)
        total += (size_t)(m_Blocks[i].state.load(std::memory_order_acquire) >> kLiveShift);
    return total;
}

const char* ThreadsafeLinearAllocator::GetBlockMemory(int index) const
{
    return index >= 0 && index < GetNumberOfBlocks() ? m_Blocks[index].memory : nullptr;
}

int ThreadsafeLinearAllocator::GetLiveAllocations(int index) const
{
    if (index < 0 || index >= GetNumberOfBlocks())
        return 0;
    return (int)(m_Blocks[index].state.load(std::memory_order_acquire) >> kLiveShift);
}
