/*
 * Copies bytes in and out of one buffer through separate read and write positions. Without outside
 * bytes the object allocates its own buffer, which writes append to and enlarge and the destructor
 * frees; outside bytes can only be read. Reading leaves the write position alone, so written data
 * can be read back from the start.
 */
#include "Runtime/Dynamics/Dynamics3/nxmemorystream.h"

#include <algorithm>
#include <cstring>

#include "Runtime/Allocator/MemoryMacros.h"

MemoryStream::MemoryStream(uint8_t* data, uint32_t size)
    : m_OwnsMemory(data == nullptr), m_ReadPosition(0), m_WritePosition(0), m_Size(size), m_Data(data)
{
    if (m_OwnsMemory && size > 0)
    {
        m_Data = static_cast<uint8_t*>(KORVA_MALLOC_ALIGNED(kMemFile, size, 16));
        if (m_Data == nullptr)
            m_Size = 0;
    }
}

MemoryStream::~MemoryStream()
{
    if (m_OwnsMemory && m_Data != nullptr)
        KORVA_FREE(kMemFile, m_Data);
}

uint32_t MemoryStream::read(void* dest, uint32_t count)
{
    // An owned buffer holds only what was written; past that lies the unwritten part of its growth.
    const uint32_t end = m_OwnsMemory ? m_WritePosition : m_Size;
    if (m_ReadPosition >= end)
        return 0;
    const uint32_t n = std::min(count, end - m_ReadPosition);
    std::memcpy(dest, m_Data + m_ReadPosition, n);
    m_ReadPosition += n;
    return n;
}

uint32_t MemoryStream::write(const void* src, uint32_t count)
{
    if (!m_OwnsMemory || count == 0)
        return 0;
    // A write that would exactly fill the buffer grows it too. From size 0, writing 10 bytes
    // allocates 4096, and writing 5000 allocates 10000.
    if ((uint64_t)m_WritePosition + count >= m_Size)
    {
        const uint64_t growth = count <= 4096 ? 4096u : 2ull * count;
        const uint64_t newSize = (uint64_t)m_Size + growth;
        if (newSize > 0xFFFFFFFFull)
            return 0;
        // The old buffer stays in place until the new one exists, so a failed allocation leaves
        // the stream unchanged.
        uint8_t* grown = static_cast<uint8_t*>(KORVA_MALLOC_ALIGNED(kMemFile, (size_t)newSize, 16));
        if (grown == nullptr)
            return 0;
        if (m_Data != nullptr)
        {
            std::memcpy(grown, m_Data, m_WritePosition);
            KORVA_FREE(kMemFile, m_Data);
        }
        m_Data = grown;
        m_Size = (uint32_t)newSize;
    }
    std::memcpy(m_Data + m_WritePosition, src, count);
    m_WritePosition += count;
    return count;
}
