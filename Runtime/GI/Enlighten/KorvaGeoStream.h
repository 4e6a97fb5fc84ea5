#pragma once

// The GI kit's stream over an open engine file, with a one-page cache so that the kit's many small reads cost
// one file read per page. Failures are silent: they clear IsOk(), which the kit's readers test.
#include <cstdint>

#include "Platform/GIKit/GeoBase.h"

class FileAccessor;

class KorvaGeoStream : public Geo::IGeoStream
{
public:
    enum { kPageSize = 4096 };

    explicit KorvaGeoStream(FileAccessor& accessor);
    // Bytes still in the write cache are not flushed.
    ~KorvaGeoStream() override {}

    size_t Write(const void* buffer, size_t size, size_t count) override;
    size_t Read(void* buffer, size_t size, size_t count) override;
    Geo::u64 GetPosition() const override { return m_Position; }
    bool SetPosition(Geo::u64 position) override
    {
        m_Position = position;
        return true;
    }
    bool IsEof() const override { return m_IsEof; }
    bool IsOk() const override { return m_IsOk; }

    bool FlushWriteCache();

    // File bytes from the position on (0 past the end).
    uint64_t GetRemainingBytes() const;

    uint64_t GetCacheStart() const { return m_CacheStart; }
    uint64_t GetCacheLength() const { return m_CacheLength; }

private:
    FileAccessor* m_Accessor;
    bool m_IsOk = true;
    bool m_IsEof = false;
    uint64_t m_Position = 0;
    uint64_t m_CacheStart = 0;
    uint64_t m_CacheLength = 0;
    uint8_t m_Cache[kPageSize];
};

// The bytes a stream still holds, when it can tell (a KorvaGeoStream); UINT64_MAX otherwise.
uint64_t GetRemainingStreamBytes(const Geo::IGeoStream& stream);
