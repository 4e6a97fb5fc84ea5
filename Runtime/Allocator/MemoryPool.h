#pragma once

#include <cstddef>

#include "Runtime/Allocator/MemoryMacros.h"
#include "Runtime/Utilities/dynamic_array.h"

// A free block keeps the link to the next free block in its first bytes, so no block is smaller than a pointer.
const int kMemoryPoolMinBlockSize = (int)sizeof(void*);
// Bubbles are whole multiples of this many bytes.
const int kMemoryPoolBubbleGranularity = 4096;

// Free-list allocator of fixed-size blocks carved from large blocks ("bubbles"). Not synchronised.
class MemoryPool
{
public:
    // threadCheck and name are accepted for callers' documentation and not kept.
    MemoryPool(bool threadCheck, const char* name, int blockSize, int bubbleSize, MemLabelId label, int alignment = 16);
    ~MemoryPool();

    MemoryPool(const MemoryPool&) = delete;
    MemoryPool& operator=(const MemoryPool&) = delete;

    void* Allocate() { return Allocate((size_t)m_BlockSize); }
    void* Allocate(size_t size);
    void Deallocate(void* block);
    // Frees every bubble; every block handed out becomes invalid.
    void DeallocateAll();

    int GetBlockSize() const { return m_BlockSize; }
    int GetBubbleSize() const { return m_BubbleSize; }
    int GetBlocksPerBubble() const { return m_BlocksPerBubble; }
    size_t GetBubbleCount() const { return m_Bubbles.size(); }

    // Pools owned by the runtime: destroyed by StaticDestroy at runtime clean-up. A non-null forget callback runs
    // once the pool is gone so its owner drops its pointer and a later start makes a new pool.
    typedef void ForgetPoolCallback();
    static void RegisterStaticMemoryPool(MemoryPool* pool, ForgetPoolCallback* forget = nullptr);
    static void StaticInitialize();
    static void StaticDestroy();

private:
    void AllocNewBubble();

    int m_BlockSize;
    int m_BubbleSize;
    int m_BlocksPerBubble;
    dynamic_array<void*> m_Bubbles;
    void* m_HeadOfFreeList;
    bool m_AllocationAllowed;
    int m_Alignment;
    MemLabelId m_Label;

    struct StaticPool
    {
        MemoryPool* pool;
        ForgetPoolCallback* forget;
    };
    static dynamic_array<StaticPool>* s_MemoryPools;
};
