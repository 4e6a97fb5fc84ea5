/*
 * Serves blocks of a generated byte array to a reader under test, while counting locks and direct
 * reads. Locked ranges point straight into the array, so SetByte shows through a range already
 * handed out. Setting failBlock or failDirectRead makes the matching call return false with zeroed
 * bytes, and the counters rise for failed calls too.
 */
#pragma once

#include <cstring>
#include <vector>

#include "Runtime/Serialize/SerializationCaching/CacheReaderBase.h"

// In-memory block source that counts what the reader asks of it and can be told to fail.
class CountingCacheReader : public CacheReaderBase
{
public:
    CountingCacheReader(size_t length, size_t blockSize) : m_Data(length), m_BlockSize(blockSize)
    {
        // The term i / 251 shifts the pattern, so bytes 256 apart differ: byte 0 is 0 and byte 256
        // is 1.
        for (size_t i = 0; i < length; ++i)
            m_Data[i] = (uint8_t)(i * 7 + i / 251);
    }

    bool DirectRead(void* dst, size_t position, size_t size) override
    {
        ++directReads;
        directReadBytes += size;
        if (failDirectRead || position + size > m_Data.size())
        {
            std::memset(dst, 0, size);
            return false;
        }
        std::memcpy(dst, m_Data.data() + position, size);
        return true;
    }

    bool LockCacheBlock(int block, uint8_t** begin, uint8_t** end) override
    {
        ++locks;
        ++lockedNow;
        const size_t start = (size_t)block * m_BlockSize;
        // A block past the end is an empty range, not a failure; it still counts as locked and
        // needs its unlock.
        if (start >= m_Data.size())
        {
            *begin = *end = nullptr;
            return true;
        }
        // The last block may be short: 1000 bytes in blocks of 256 leave 232 for block 3.
        const size_t bytes = m_Data.size() - start < m_BlockSize ? m_Data.size() - start : m_BlockSize;
        if (block == failBlock)
        {
            m_Failed.assign(bytes, 0);
            *begin = m_Failed.data();
            *end = *begin + bytes;
            return false;
        }
        *begin = m_Data.data() + start;
        *end = *begin + bytes;
        return true;
    }

    void UnlockCacheBlock(int) override { --lockedNow; }
    size_t GetCacheSize() const override { return m_BlockSize; }
    KorvaStr GetPathName() const override { return "counting"; }
    size_t GetFileLength() const override { return m_Data.size(); }

    uint8_t ByteAt(size_t position) const { return m_Data[position]; }
    void SetByte(size_t position, uint8_t value) { m_Data[position] = value; }

    int locks = 0;
    int lockedNow = 0;
    int directReads = 0;
    size_t directReadBytes = 0;
    int failBlock = -1;
    bool failDirectRead = false;

private:
    std::vector<uint8_t> m_Data;
    std::vector<uint8_t> m_Failed;
    size_t m_BlockSize;
};
