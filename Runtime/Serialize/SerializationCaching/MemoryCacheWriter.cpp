/*
 * Grows the array on demand as blocks are locked, then sets its final length once the written size
 * is known.
 */
#include "Runtime/Serialize/SerializationCaching/MemoryCacheWriter.h"

bool MemoryCacheWriter::CompleteWriting(size_t size)
{
    if (size > m_Data.size())
        m_Data.resize_initialized(size, 0);
    else
        m_Data.resize_initialized(size);
    m_Data.shrink_to_fit();
    return true;
}

void MemoryCacheWriter::LockCacheBlock(int block, uint8_t** begin, uint8_t** end)
{
    ++m_LockCount;
    const size_t needed = ((size_t)block + 1) * kMemoryCacheBlockSize;
    if (needed > m_Data.size())
    {
        // Capacity at least doubles: full at 1024, a lock of block 4 needs 1280 and reserves 2048.
        if (needed > m_Data.capacity())
            m_Data.reserve(2 * m_Data.capacity() > needed ? 2 * m_Data.capacity() : needed);
        m_Data.resize_initialized(needed, 0);
    }
    *begin = m_Data.data() + (size_t)block * kMemoryCacheBlockSize;
    *end = *begin + kMemoryCacheBlockSize;
}
