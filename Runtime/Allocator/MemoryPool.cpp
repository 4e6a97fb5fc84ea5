/*
 * Hands out fixed-size blocks from larger bubbles and keeps the free ones in a singly linked list
 * stored inside the blocks themselves. Allocate pops the head of that list and has AllocNewBubble
 * refill it when it is empty, while Deallocate pushes a block back without returning memory to the
 * system. Bubbles are released together, by DeallocateAll or the destructor. A separate static
 * list owns the registered pools and destroys them in StaticDestroy.
 */
#include "Runtime/Allocator/MemoryPool.h"

#include <cstdio>
#include <cstring>

#include "Runtime/Utilities/LogAssert.h"
#include "Runtime/Utilities/RegisterRuntimeInitializeAndCleanup.h"

// Constant-initialised, so a registration made during another file's static construction reads
// null and creates the list.
dynamic_array<MemoryPool::StaticPool>* MemoryPool::s_MemoryPools = nullptr;

static RegisterRuntimeInitializeAndCleanup s_MemoryPoolRegistration(MemoryPool::StaticInitialize,
                                                                    MemoryPool::StaticDestroy, 0);

namespace
{
inline void* NextFree(void* block)
{
    void* next;
    std::memcpy(&next, block, sizeof(next));
    return next;
}

inline void SetNextFree(void* block, void* next)
{
    std::memcpy(block, &next, sizeof(next));
}
}

MemoryPool::MemoryPool(bool, const char*, int blockSize, int bubbleSize, MemLabelId label, int alignment)
    : m_Bubbles(label)
    , m_HeadOfFreeList(nullptr)
    , m_AllocationAllowed(true)
    , m_Alignment(alignment)
    , m_Label(label)
{
    m_BlockSize = blockSize < kMemoryPoolMinBlockSize ? kMemoryPoolMinBlockSize : blockSize;
    // A bubble holds at least one block.
    int requested = bubbleSize < m_BlockSize ? m_BlockSize : bubbleSize;
    // Rounds up to whole granules: a request of 5000 gives 8192, which holds 170 blocks of 48
    // bytes and leaves 32 bytes unused.
    m_BubbleSize = (requested + kMemoryPoolBubbleGranularity - 1) / kMemoryPoolBubbleGranularity * kMemoryPoolBubbleGranularity;
    m_BlocksPerBubble = m_BubbleSize / m_BlockSize;
}

MemoryPool::~MemoryPool()
{
    DeallocateAll();
}

void* MemoryPool::Allocate(size_t size)
{
    if (size > (size_t)m_BlockSize)
    {
        char message[160];
        std::snprintf(message, sizeof(message), "requested larger amount than block size! requested: %d, blocksize: %d",
                      (int)size, m_BlockSize);
        ErrorString(message);
        return nullptr;
    }

    if (m_HeadOfFreeList == nullptr)
        AllocNewBubble();
    void* block = m_HeadOfFreeList;
    // Still null when no bubble could be added.
    if (block == nullptr)
        return nullptr;
    m_HeadOfFreeList = NextFree(block);
    return block;
}

void MemoryPool::Deallocate(void* block)
{
    if (block == nullptr)
        return;
    // The link overwrites the block's first bytes, so its contents are lost here. The block
    // becomes the head and is the next one Allocate returns.
    SetNextFree(block, m_HeadOfFreeList);
    m_HeadOfFreeList = block;
}

void MemoryPool::AllocNewBubble()
{
    if (m_AllocationAllowed)
    {
        char* bubble = static_cast<char*>(malloc_internal((size_t)m_BubbleSize, (size_t)m_Alignment, m_Label,
                                                          kAllocateOptionReturnNullIfOutOfMemory, __FILE__, __LINE__));
        if (bubble != nullptr)
        {
            m_Bubbles.push_back(bubble);
            // Blocks linked in address order; the last one continues with the old list.
            for (int i = 0; i < m_BlocksPerBubble - 1; ++i)
                SetNextFree(bubble + (size_t)i * m_BlockSize, bubble + (size_t)(i + 1) * m_BlockSize);
            SetNextFree(bubble + (size_t)(m_BlocksPerBubble - 1) * m_BlockSize, m_HeadOfFreeList);
            m_HeadOfFreeList = bubble;
        }
    }
    if (m_HeadOfFreeList == nullptr)
        ErrorString("out of memory!");
}

void MemoryPool::DeallocateAll()
{
    for (void* bubble : m_Bubbles)
        free_alloc_internal(bubble, m_Label);
    m_Bubbles.clear();
    // The links lie in the bubbles just freed, so the list must be dropped with them.
    m_HeadOfFreeList = nullptr;
}

void MemoryPool::RegisterStaticMemoryPool(MemoryPool* pool, ForgetPoolCallback* forget)
{
    if (pool == nullptr)
        return;
    // A pool made on first use may register before the runtime has initialised.
    if (s_MemoryPools == nullptr)
        StaticInitialize();
    // StaticDestroy deletes the pool under kMemPoolAlloc, so the caller must not delete it too.
    s_MemoryPools->push_back(StaticPool{pool, forget});
}

void MemoryPool::StaticInitialize()
{
    // Keeps a list that an early registration has already filled.
    if (s_MemoryPools == nullptr)
        s_MemoryPools = KORVA_NEW(dynamic_array<StaticPool>, kMemPoolAlloc)(kMemPoolAlloc);
}

void MemoryPool::StaticDestroy()
{
    if (s_MemoryPools == nullptr)
        return;
    for (StaticPool& entry : *s_MemoryPools)
    {
        KORVA_DELETE(entry.pool, kMemPoolAlloc);
        if (entry.forget != nullptr)
            entry.forget();
    }
    KORVA_DELETE(s_MemoryPools, kMemPoolAlloc);
}
