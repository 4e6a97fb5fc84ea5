/*
 * Provides engine-heap allocation under a label, and a linear allocator that advances a cursor
 * through the tail block of a chain. The first block is made on demand, and a request that does
 * not fit chains another. Pointers stay valid until Reset or destruction.
 */
#include "Runtime/talvine/memory.h"

namespace talvine
{
namespace memory
{
void* TalvineAllocator::Allocate(uint32_t size, uint32_t alignment)
{
    return malloc_internal(size, alignment, m_Label, kAllocateOptionNone, "", __LINE__);
}

void TalvineAllocator::Deallocate(void* pointer)
{
    free_alloc_internal(pointer, m_Label);
}

ChainedAllocator::ChainedAllocator(uint32_t blockSize)
    : m_Reserved(0), m_Head(nullptr), m_Tail(nullptr), m_Cursor(nullptr), m_BlockSize(blockSize)
{
    (void)m_Reserved;
}

ChainedAllocator::~ChainedAllocator()
{
    Reset();
}

ChainedAllocator::Block* ChainedAllocator::NewBlock(uint64_t room)
{
    // A request whose block would not fit a 32-bit size is refused: a wrapped size would give a small block.
    if (room + kBlockOverhead > UINT32_MAX)
        return nullptr;
    void* memory = malloc_internal(static_cast<size_t>(room + kBlockOverhead), kBlockAlignment, kMemAnimation,
        kAllocateOptionNone, "", __LINE__);
    if (memory == nullptr)
        return nullptr;
    Block* block = static_cast<Block*>(memory);
    uintptr_t data = reinterpret_cast<uintptr_t>(memory) + sizeof(Block);
    // Rounds up to 16: 0x1018 becomes 0x1020.
    data = (data + (kBlockAlignment - 1)) & ~static_cast<uintptr_t>(kBlockAlignment - 1);
    block->next = nullptr;
    block->dataStart = reinterpret_cast<uint8_t*>(data);
    block->capacity = static_cast<size_t>(room);
    return block;
}

void ChainedAllocator::Init()
{
    // A failed first block leaves the head null, so the next Allocate tries again.
    if (m_Head != nullptr)
        return;
    Block* block = NewBlock(m_BlockSize);
    if (block == nullptr)
        return;
    m_Head = m_Tail = block;
    m_Cursor = block->dataStart;
}

void* ChainedAllocator::Allocate(uint32_t size, uint32_t alignment)
{
    if (alignment == 0)
        alignment = 1;
    // Counts the worst padding, in 64 bits so that it cannot wrap: 100 bytes at alignment 16 need
    // 115, even if the cursor is already aligned.
    const uint64_t needed = static_cast<uint64_t>(size) + alignment - 1;
    if (needed + kBlockOverhead > UINT32_MAX)
        return nullptr;
    Init();
    if (m_Tail == nullptr)
        return nullptr;
    const uintptr_t end = reinterpret_cast<uintptr_t>(m_Tail->dataStart) + m_Tail->capacity;
    if (reinterpret_cast<uintptr_t>(m_Cursor) + needed > end)
    {
        // The old tail's remaining room is abandoned, but if this fails the tail and cursor stay
        // usable.
        Block* block = NewBlock(needed > m_BlockSize ? needed : m_BlockSize);
        if (block == nullptr)
            return nullptr;
        m_Tail->next = block;
        m_Tail = block;
        m_Cursor = block->dataStart;
    }
    const uintptr_t cursor = reinterpret_cast<uintptr_t>(m_Cursor);
    // Adds the distance to the next multiple, which requires a power-of-two alignment: 0x1009 at
    // alignment 8 moves 7 bytes to 0x1010.
    const uintptr_t result = cursor + ((0 - cursor) & (alignment - 1));
    m_Cursor = reinterpret_cast<uint8_t*>(result + size);
    return reinterpret_cast<void*>(result);
}

void ChainedAllocator::Deallocate(void*)
{
}

// Chains a fresh block even when the tail has room. The length must include Allocate's worst
// padding: after reserving 64, a request for 64 at alignment 16 needs 79 and opens another block.
void ChainedAllocator::Reserve(uint32_t length)
{
    if (length == 0)
        return;
    Block* block = NewBlock(length);
    if (block == nullptr)
        return;
    if (m_Head == nullptr)
        m_Head = block;
    else
        m_Tail->next = block;
    m_Tail = block;
    m_Cursor = block->dataStart;
}

void ChainedAllocator::Reset()
{
    Block* block = m_Head;
    while (block != nullptr)
    {
        // The link lives inside the block, so it is read before the block is freed. Destructors of
        // objects placed there are not run.
        Block* next = block->next;
        free_alloc_internal(block, kMemAnimation);
        block = next;
    }
    m_Head = m_Tail = nullptr;
    m_Cursor = nullptr;
}
} // namespace memory
} // namespace talvine
