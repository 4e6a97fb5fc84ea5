#pragma once

// Bump allocators over a list of blocks: allocations are never freed one by one, only all at once by purge.
#include <cstddef>

#include "Runtime/Allocator/MemoryMacros.h"
#include "Runtime/Utilities/dynamic_array.h"

class LinearAllocatorBase
{
public:
    LinearAllocatorBase(size_t blockSize, MemLabelId label, size_t alignment = 16);
    ~LinearAllocatorBase() { purge(true); }
    LinearAllocatorBase(const LinearAllocatorBase&) = delete;
    LinearAllocatorBase& operator=(const LinearAllocatorBase&) = delete;

    // Frees every block after the first (every block with `all`) and rewinds the first.
    void purge(bool all = false);

    size_t GetBlockCount() const { return m_Blocks.size(); }
    size_t GetBlockSize() const { return m_BlockSize; }
    // Bytes handed out from the current block.
    size_t GetUsedInCurrentBlock() const { return m_Used; }

protected:
    struct Block
    {
        char* data;
        size_t size;
    };
    void AddBlock(size_t size);

    dynamic_array<Block> m_Blocks;
    size_t m_BlockSize;
    size_t m_Alignment;
    size_t m_Used; // in the last block
    MemLabelId m_Label;
};

class ForwardLinearAllocator : public LinearAllocatorBase
{
public:
    ForwardLinearAllocator(size_t blockSize, MemLabelId label, size_t alignment = 16)
        : LinearAllocatorBase(blockSize, label, alignment)
    {
    }

    // Aligned to the larger of the allocator's and the requested alignment; a new block when the rest of the
    // current one is too small. Null for a size that cannot be met.
    void* allocate(size_t size, size_t alignment = 16);
    void deallocate(void*) {}
};
