#pragma once

#include <cstddef>
#include <cstdint>
#include <cstring>

#include "Runtime/Serialize/SerializationCaching/CacheReaderBase.h"
#include "Runtime/Serialize/SerializationCaching/ResourceImage.h"

// Reads a byte range of a block source with exactly one block locked at a time. Reads inside the locked
// block are a bounds comparison and a copy; anything else takes the out-of-line slow paths. A read outside
// the range logs the corrupted-file message and from then on every read delivers zeros.
class CachedReader
{
public:
    CachedReader();

    void InitRead(CacheReaderBase& cacher, size_t position, size_t size);
    void SetPosition(size_t position);
    // Checks the current position, unlocks the block and returns the position for the caller's size check.
    size_t End();

    size_t GetPosition() const
    {
        return (size_t)((m_ReadPos - m_BlockStart) + (ptrdiff_t)m_Block * (ptrdiff_t)m_CacheSize);
    }
    size_t GetRangeStart() const { return m_RangeStart; }
    size_t GetRangeEnd() const { return m_RangeEnd; }
    // Bytes from the current position to the end of the range (0 at or past it).
    size_t GetBytesLeftInRange() const;
    bool IsOutOfBounds() const { return m_OutOfBoundsRead; }
    CacheReaderBase* GetCacher() const { return m_Cacher; }

    void Read(void* dst, size_t size)
    {
        if (size == 0)
            return; // dst may be null
        if ((ptrdiff_t)size <= m_BlockEnd - m_ReadPos)
        {
            std::memcpy(dst, m_ReadPos, size);
            m_ReadPos += size;
        }
        else
            ReadSlow(dst, size);
    }

    // One basic value at the current position.
    template<class T>
    void Read(T& value)
    {
        if ((ptrdiff_t)sizeof(T) <= m_BlockEnd - m_ReadPos)
        {
            std::memcpy(&value, m_ReadPos, sizeof(T));
            m_ReadPos += sizeof(T);
        }
        else
            UpdateReadCache(&value, sizeof(T));
    }

    // One basic value at an absolute position of the source; the read pointer ends behind it.
    template<class T>
    void Read(T& value, size_t position)
    {
        const ptrdiff_t offset = (ptrdiff_t)position - (ptrdiff_t)m_Block * (ptrdiff_t)m_CacheSize;
        if (offset >= 0 && offset + (ptrdiff_t)sizeof(T) <= m_BlockEnd - m_BlockStart)
        {
            m_ReadPos = m_BlockStart + offset;
            std::memcpy(&value, m_ReadPos, sizeof(T));
            m_ReadPos += sizeof(T);
        }
        else
            UpdateReadCacheAt(&value, sizeof(T), position);
    }

    // Slow path for a read of at most one block that starts outside the locked block or crosses its end.
    void UpdateReadCache(void* dst, size_t size);

    void Skip(int bytes)
    {
        m_ReadPos += bytes;
        if (m_ReadPos > m_BlockEnd)
            SetPosition(GetPosition());
    }

    // Rounds the position up to a multiple of 4; block sizes are multiples of 4, so this is absolute.
    void Align4Read()
    {
        const size_t offset = (size_t)(m_ReadPos - m_BlockStart);
        m_ReadPos = m_BlockStart + ((offset + 3) & ~(size_t)3);
    }

    void InitResourceImages(const ResourceImageGroup& group);
    // Selects the image the next array transfer takes its data from.
    void SetActiveResourceImage(ResourceImageKind kind) { m_ActiveResourceImage = m_ResourceImages[kind]; }
    void ClearActiveResourceImage() { m_ActiveResourceImage = nullptr; }
    ResourceImage* GetActiveResourceImage() const { return m_ActiveResourceImage; }
    // The selected image's bytes [offset, offset + size), or null after an error.
    uint8_t* FetchResourceImageData(size_t offset, size_t size);

    // Logs the corrupted-file message for each failed check and sets the overrun flag; nothing once set.
    void OutOfBoundsError(size_t position, size_t size);
    // The source could not deliver its bytes: the corrupted-file message and the overrun flag, once.
    void ReadFailedError();

private:
    void ReadSlow(void* dst, size_t size);
    void UpdateReadCacheAt(void* dst, size_t size, size_t position);
    void LockBlock(int block);
    void SetOverrun();
    void LogCorruptedFile();

    uint8_t* m_ReadPos;    // may lie past m_BlockEnd after a direct read
    uint8_t* m_BlockStart;
    uint8_t* m_BlockEnd;
    CacheReaderBase* m_Cacher;
    int m_Block;           // -1 when none is locked
    size_t m_CacheSize;
    size_t m_RangeStart;
    size_t m_RangeEnd;
    bool m_OutOfBoundsRead;
    ResourceImage* m_ActiveResourceImage;
    ResourceImage* m_ResourceImages[kResourceImageKindCount];
};
