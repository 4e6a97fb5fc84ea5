/*
 * Carves allocations from the last block of a list by moving one offset forward. A request that
 * does not fit gets a new block through AddBlock; purge gives blocks back and rewinds, after which
 * earlier pointers must not be used. m_Used belongs to the last block, so adding or dropping
 * blocks resets it.
 */
#include "Runtime/Allocator/LinearAllocator.h"

#include <cstdint>

LinearAllocatorBase::LinearAllocatorBase(size_t blockSize, MemLabelId label, size_t alignment)
    : m_Blocks(label), m_BlockSize(blockSize > 0 ? blockSize : 1), m_Alignment(alignment > 0 ? alignment : 1),
      m_Used(0), m_Label(label)
{
}

void LinearAllocatorBase::AddBlock(size_t size)
{
    Block block;
    block.size = size;
    block.data = static_cast<char*>(KORVA_MALLOC_ALIGNED(m_Label, size, m_Alignment));
    m_Blocks.push_back(block);
    m_Used = 0;
}

void LinearAllocatorBase::purge(bool all)
{
    const size_t keep = all || m_Blocks.empty() ? 0 : 1;
    for (size_t i = keep; i < m_Blocks.size(); ++i)
        KORVA_FREE(m_Label, m_Blocks[i].data);
    m_Blocks.resize_uninitialized(keep);
    m_Used = 0;
}

void* ForwardLinearAllocator::allocate(size_t size, size_t alignment)
{
    const size_t align = alignment > m_Alignment ? alignment : m_Alignment;
    // The size limit keeps size + align below from wrapping.
    if ((align & (align - 1)) != 0 || size > SIZE_MAX / 2)
        return nullptr;
    auto fits = [&](const Block& block, size_t& offset) {
        const uintptr_t start = (uintptr_t)block.data + m_Used;
        // Rounds the address, not the offset: data 0x1008, m_Used 4 and align 16 give 0x100C,
        // rounded to 0x1010, so offset 8.
        offset = (size_t)(((start + align - 1) & ~(uintptr_t)(align - 1)) - (uintptr_t)block.data);
        return offset <= block.size && block.size - offset >= size;
    };
    size_t offset = 0;
    if (m_Blocks.empty() || !fits(m_Blocks.back(), offset))
    {
        // Room for the request at any alignment of the block's start.
        const size_t needed = size + align;
        AddBlock(needed > m_BlockSize ? needed : m_BlockSize);
        if (!fits(m_Blocks.back(), offset))
            return nullptr;
    }
    m_Used = offset + size;
    return m_Blocks.back().data + offset;
}
