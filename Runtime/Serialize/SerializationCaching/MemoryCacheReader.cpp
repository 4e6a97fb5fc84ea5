/*
 * Copies byte ranges out of the array and lends out pointers to its blocks, cut short where the
 * array ends.
 */
#include "Runtime/Serialize/SerializationCaching/MemoryCacheReader.h"

#include <cstring>

bool MemoryCacheReader::DirectRead(void* dst, size_t position, size_t size)
{
    const size_t length = m_Data.size();
    const size_t available = position < length ? length - position : 0;
    // With 10 bytes stored, a read of 8 at position 6 copies 4, zeroes the other 4 and returns
    // false.
    const size_t copied = size < available ? size : available;
    if (copied != 0)
        std::memcpy(dst, m_Data.data() + position, copied);
    if (copied < size)
    {
        std::memset(static_cast<uint8_t*>(dst) + copied, 0, size - copied);
        return false;
    }
    return true;
}

bool MemoryCacheReader::LockCacheBlock(int block, uint8_t** begin, uint8_t** end)
{
    // Counted for an empty block too, so each lock needs its unlock.
    ++m_LockCount;
    const size_t start = (size_t)block * kMemoryCacheBlockSize;
    const size_t length = m_Data.size();
    if (block < 0 || start >= length)
    {
        // Past the end: an empty block, so any read of it is out of bounds.
        *begin = *end = nullptr;
        return true;
    }
    *begin = m_Data.data() + start;
    *end = *begin + (length - start <= kMemoryCacheBlockSize ? length - start : (size_t)kMemoryCacheBlockSize);
    return true;
}
