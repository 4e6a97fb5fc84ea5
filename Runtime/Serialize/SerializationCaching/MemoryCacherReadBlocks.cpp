/*
 * Serves reads from separate memory blocks, each clipped to the total length.
 */
#include "Runtime/Serialize/SerializationCaching/MemoryCacherReadBlocks.h"

bool MemoryCacherReadBlocks::DirectRead(void* dst, size_t position, size_t size)
{
    return ReadFileCache(*this, dst, position, size);
}

bool MemoryCacherReadBlocks::LockCacheBlock(int block, uint8_t** begin, uint8_t** end)
{
    // With length 1000 and block size 400, block 2 spans 200 bytes and block 3 is empty.
    const size_t start = (size_t)block * m_BlockSize;
    if (block < 0 || start >= m_Length)
    {
        *begin = *end = nullptr;
        return true;
    }
    *begin = m_Blocks[block];
    *end = *begin + (m_Length - start < m_BlockSize ? m_Length - start : m_BlockSize);
    return true;
}
