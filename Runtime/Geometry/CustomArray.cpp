/*
 * Collects 32-bit values in a chain of heap blocks and joins them on request. StoreU32 fills the
 * current block and has NewBlock link another when the value no longer fits; Collapse walks the
 * chain from the first block, so values come out in the order they were stored. The array owns the
 * blocks and the copy it makes itself, and its destructor frees both.
 */
#include "Runtime/Geometry/CustomArray.h"

#include <cstring>

#include "Runtime/Allocator/MemoryMacros.h"

CustomArray::CustomArray(uint32_t firstBlockBytes)
    : m_First(nullptr), m_Current(nullptr), m_Collapsed(nullptr),
      m_FirstBlockBytes(firstBlockBytes < 4 ? 4 : firstBlockBytes), m_TotalBytes(0), m_Failed(false)
{
}

CustomArray::~CustomArray()
{
    Block* block = m_First;
    while (block != nullptr)
    {
        Block* next = block->next;
        KORVA_FREE(kMemNewDelete, block);
        block = next;
    }
    KORVA_FREE(kMemNewDelete, m_Collapsed);
}

bool CustomArray::NewBlock(uint32_t size)
{
    Block* block = static_cast<Block*>(KORVA_MALLOC(kMemNewDelete, sizeof(Block) + (size_t)size));
    if (block == nullptr)
        return false;
    block->next = nullptr;
    block->size = size;
    block->written = 0;
    if (m_Current != nullptr)
        m_Current->next = block;
    else
        m_First = block;
    m_Current = block;
    return true;
}

CustomArray& CustomArray::StoreU32(uint32_t value)
{
    if (m_Current == nullptr || m_Current->size - m_Current->written < sizeof(value))
    {
        uint32_t size = m_FirstBlockBytes;
        // Growth stops above 0x40000000 bytes: a block of that size is still followed by one of
        // 0x80000000, but doubling again would wrap to 0.
        if (m_Current != nullptr)
            size = m_Current->size <= 0x40000000u ? m_Current->size * 2 : m_Current->size;
        if (m_TotalBytes > 0xFFFFFFFFu - sizeof(value) || !NewBlock(size))
        {
            // The current block is left as it was, so a later store tries again, but the flag is
            // never cleared.
            m_Failed = true;
            return *this;
        }
    }
    std::memcpy(m_Current->Data() + m_Current->written, &value, sizeof(value));
    m_Current->written += sizeof(value);
    m_TotalBytes += sizeof(value);
    return *this;
}

void* CustomArray::Collapse(void* destination)
{
    if (m_TotalBytes == 0)
        return nullptr;
    if (destination == nullptr)
    {
        // Frees the copy made by an earlier call, so a pointer returned by that call is no longer
        // valid.
        KORVA_FREE(kMemNewDelete, m_Collapsed);
        m_Collapsed = KORVA_MALLOC(kMemNewDelete, m_TotalBytes);
        if (m_Collapsed == nullptr)
            return nullptr;
        destination = m_Collapsed;
    }
    uint8_t* out = static_cast<uint8_t*>(destination);
    for (Block* block = m_First; block != nullptr; block = block->next)
    {
        std::memcpy(out, block->Data(), block->written);
        out += block->written;
    }
    return destination;
}
