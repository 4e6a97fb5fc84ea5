#pragma once

#include <cstddef>
#include <cstdint>
#include <cstring>

#include "Runtime/Serialize/SerializationCaching/CacheReaderBase.h"

// Writes forward into a block sink, one block locked at a time. A write that would reach the block end
// takes the slow path, which moves on to the next block.
class CachedWriter
{
public:
    CachedWriter();

    void InitWrite(CacheWriterBase& cacher);
    // Unlocks the current block and tells the sink the final size.
    bool CompleteWriting();

    size_t GetPosition() const
    {
        return (size_t)(m_WritePos - m_BlockStart) + (size_t)m_Block * m_Cacher->GetCacheSize();
    }
    // Moves within the locked block or into the next one; any other position is ignored.
    void SetPosition(size_t position);
    CacheWriterBase* GetCacheBase() const { return m_Cacher; }

    void Write(const void* src, size_t size)
    {
        if (size == 0)
            return; // src may be null
        if (m_WritePos + size < m_BlockEnd)
        {
            std::memcpy(m_WritePos, src, size);
            m_WritePos += size;
        }
        else
            WriteSlow(src, size);
    }

    template<class T>
    void Write(const T& value)
    {
        if (m_WritePos + sizeof(T) < m_BlockEnd)
        {
            std::memcpy(m_WritePos, &value, sizeof(T));
            m_WritePos += sizeof(T);
        }
        else
            UpdateWriteCache(&value, sizeof(T));
    }

    // Slow path for at most one block length; a longer write is ignored.
    void UpdateWriteCache(const void* src, size_t size);

    // Writes zero bytes up to the next multiple of 4.
    void Align4Write();

private:
    void WriteSlow(const void* src, size_t size);
    void LockBlock(int block);

    uint8_t* m_WritePos;
    uint8_t* m_BlockStart;
    uint8_t* m_BlockEnd;
    int m_Block;
    CacheWriterBase* m_Cacher;
};
