/*
 * Gives the kit buffered access to a file through one page-sized buffer that serves both
 * directions. Read fills it with an aligned page, while Write gathers adjoining bytes in it until
 * a write no longer fits. Requests that cannot fit go straight to the file. After the last write
 * FlushWriteCache must be called, or the gathered bytes never reach the file.
 */
#include "Runtime/GI/Enlighten/KorvaGeoStream.h"

#include <cstring>

#include "Runtime/VirtualFileSystem/FileSystem.h"

KorvaGeoStream::KorvaGeoStream(FileAccessor& accessor) : m_Accessor(&accessor)
{
}

size_t KorvaGeoStream::Read(void* buffer, size_t size, size_t count)
{
    const uint64_t n = (uint64_t)size * count;
    if (n == 0)
        return 0;
    const uint64_t p = m_Position;
    const uint64_t pageStart = p & ~(uint64_t)(kPageSize - 1);
    bool inCache = p >= m_CacheStart && p + n <= m_CacheStart + m_CacheLength;
    // Only a request that lies within one page loads the cache. At position 4090, 4 bytes end at
    // 4094 and use page 0; 10 bytes end at 4100 and are read directly.
    if (!inCache && p + n <= pageStart + kPageSize)
    {
        uint64_t delivered = 0;
        if (!m_Accessor->Read(pageStart, kPageSize, m_Cache, delivered))
        {
            m_CacheStart = 0;
            m_CacheLength = 0;
            m_IsOk = false;
            return 0;
        }
        m_CacheStart = pageStart;
        m_CacheLength = delivered;
        // Near the end of the file the page may come back short, so the range is tested again; if
        // it fails, the direct read below reports how much there is.
        inCache = p + n <= m_CacheStart + m_CacheLength;
    }
    if (inCache)
    {
        std::memcpy(buffer, m_Cache + (p - m_CacheStart), (size_t)n);
        m_Position += n;
        return count;
    }
    uint64_t delivered = 0;
    if (!m_Accessor->Read(p, n, buffer, delivered) || delivered < n)
    {
        m_IsOk = false;
        // Returns the whole elements delivered, but the position stays where it was.
        return (size_t)(delivered / size);
    }
    m_Position += n;
    return count;
}

size_t KorvaGeoStream::Write(const void* buffer, size_t size, size_t count)
{
    const uint64_t n = (uint64_t)size * count;
    if (n == 0)
        return 0;
    const uint64_t p = m_Position;
    auto fitsCache = [&]() {
        // The write must start inside or right at the end of the cached bytes, so that no gap of
        // stale data gets flushed. With 50 bytes cached from 100, a write at 150 is appended,
        // while one at 160 forces a flush.
        return p >= m_CacheStart && p + n <= m_CacheStart + kPageSize && p <= m_CacheStart + m_CacheLength;
    };
    if (!fitsCache())
    {
        if (!FlushWriteCache())
        {
            m_IsOk = false;
            return 0;
        }
        // The window now starts at the write position, not at a page boundary, so whatever is at
        // most kPageSize long fits.
        m_CacheStart = p;
        m_CacheLength = 0;
    }
    if (fitsCache())
    {
        std::memcpy(m_Cache + (p - m_CacheStart), buffer, (size_t)n);
        // Overwriting bytes already cached must not shorten the cached range.
        if (p + n - m_CacheStart > m_CacheLength)
            m_CacheLength = p + n - m_CacheStart;
        m_Position += n;
        return count;
    }
    uint64_t written = 0;
    if (!m_Accessor->Write(p, n, buffer, written) || written < n)
    {
        m_IsOk = false;
        return 0;
    }
    m_Position += n;
    return count;
}

bool KorvaGeoStream::FlushWriteCache()
{
    if (m_CacheLength == 0)
        return true;
    uint64_t written = 0;
    if (!m_Accessor->Write(m_CacheStart, m_CacheLength, m_Cache, written) || written < m_CacheLength)
        return false;
    m_CacheLength = 0;
    return true;
}

uint64_t KorvaGeoStream::GetRemainingBytes() const
{
    const uint64_t size = m_Accessor->Size();
    return size > m_Position ? size - m_Position : 0;
}

uint64_t GetRemainingStreamBytes(const Geo::IGeoStream& stream)
{
    if (const KorvaGeoStream* file = dynamic_cast<const KorvaGeoStream*>(&stream))
        return file->GetRemainingBytes();
    return UINT64_MAX;
}
