/*
 * Serves sequential and positioned reads from a window of pointers over one locked block of a
 * CacheReaderBase. InitRead binds source and range, the inline reads consume the window, and the
 * slow paths here move it, join values that straddle two blocks, or read whole blocks straight
 * into the destination. End releases the last block and must come before the source goes away.
 * Failed bounds checks and failed source reads end in SetOverrun, whose flag holds until the next
 * InitRead.
 */
#include "Runtime/Serialize/SerializationCaching/CachedReader.h"

#include "Runtime/Utilities/LogAssert.h"

namespace
{
// Stands in for a block the source could not give: reads from it take the slow path.
uint8_t s_EmptyBlock[16];
}

CachedReader::CachedReader()
    : m_ReadPos(s_EmptyBlock)
    , m_BlockStart(s_EmptyBlock)
    , m_BlockEnd(s_EmptyBlock)
    , m_Cacher(nullptr)
    , m_Block(-1)
    , m_CacheSize(0)
    , m_RangeStart(0)
    , m_RangeEnd(0)
    , m_OutOfBoundsRead(false)
    , m_ActiveResourceImage(nullptr)
    , m_ResourceImages{nullptr, nullptr, nullptr}
{
}

void CachedReader::InitRead(CacheReaderBase& cacher, size_t position, size_t size)
{
    // A block still locked from an earlier run without End is released here, so that earlier
    // source must still exist.
    if (m_Cacher != nullptr && m_Block >= 0)
        m_Cacher->UnlockCacheBlock(m_Block);
    m_Block = -1;
    m_ReadPos = m_BlockStart = m_BlockEnd = s_EmptyBlock;

    m_Cacher = &cacher;
    m_CacheSize = cacher.GetCacheSize();
    m_RangeStart = position;
    m_RangeEnd = position + size;
    m_OutOfBoundsRead = false;
    if (m_CacheSize == 0 || position / m_CacheSize > 0x7FFFFFFF)
    {
        ReadFailedError();
        return;
    }

    const int block = (int)(position / m_CacheSize);
    LockBlock(block);
    // Only the first block is clipped to the range; the slow paths check the rest.
    const size_t rangeInBlock = m_RangeEnd - (size_t)block * m_CacheSize;
    // With 256-byte blocks, position 300 and size 20 lock block 1, and 320 - 256 = 64 leaves its
    // bytes 0 to 63 in the window.
    if (rangeInBlock < (size_t)(m_BlockEnd - m_BlockStart))
        m_BlockEnd = m_BlockStart + rangeInBlock;
    SetPosition(position);
}

void CachedReader::LockBlock(int block)
{
    uint8_t* begin = nullptr;
    uint8_t* end = nullptr;
    const bool ok = m_Cacher->LockCacheBlock(block, &begin, &end);
    if (begin == nullptr || end < begin)
        begin = end = s_EmptyBlock;
    m_Block = block;
    m_BlockStart = begin;
    m_BlockEnd = end;
    m_ReadPos = begin;
    // This must follow the assignments above: SetOverrun closes the window by pulling m_BlockEnd
    // back, and setting m_BlockEnd afterwards would open it again.
    if (!ok)
        ReadFailedError();
}

void CachedReader::SetPosition(size_t position)
{
    OutOfBoundsError(position, 0);
    if (m_OutOfBoundsRead)
        return;
    const int block = (int)(position / m_CacheSize);
    if (block != m_Block)
    {
        if (m_Block >= 0)
            m_Cacher->UnlockCacheBlock(m_Block);
        LockBlock(block);
    }
    m_ReadPos = m_BlockStart + (position - (size_t)block * m_CacheSize);
}

size_t CachedReader::End()
{
    // The position is computed from m_Block and the window, so it is taken before they are reset.
    // Align4Read moves the pointer without a check, and a final position past the range is caught
    // here.
    const size_t position = GetPosition();
    OutOfBoundsError(position, 0);
    if (m_Cacher != nullptr && m_Block >= 0)
        m_Cacher->UnlockCacheBlock(m_Block);
    m_Block = -1;
    m_ReadPos = m_BlockStart = m_BlockEnd = s_EmptyBlock;
    return position;
}

size_t CachedReader::GetBytesLeftInRange() const
{
    const size_t position = GetPosition();
    return position < m_RangeEnd ? m_RangeEnd - position : 0;
}

void CachedReader::ReadSlow(void* dst, size_t size)
{
    uint8_t* out = static_cast<uint8_t*>(dst);
    size_t position = GetPosition();
    // Checking the whole size first means an oversized read copies nothing and gives only zeros.
    // It also stops a reader with no source or a cache size of 0 before the modulo below.
    OutOfBoundsError(position, size);
    if (m_OutOfBoundsRead)
    {
        std::memset(out, 0, size);
        return;
    }

    size_t remaining = size;
    const size_t inBlock = position % m_CacheSize;
    if (inBlock != 0)
    {
        const size_t head = m_CacheSize - inBlock < remaining ? m_CacheSize - inBlock : remaining;
        UpdateReadCacheAt(out, head, position);
        out += head;
        position += head;
        remaining -= head;
    }

    // Whole blocks bypass the cache.
    if (remaining != 0 && !m_OutOfBoundsRead)
    {
        const size_t length = m_Cacher->GetFileLength();
        const size_t end = position + remaining < length ? position + remaining : length;
        // With 256-byte blocks, position 200 and size 700, the head took 56 bytes. The range 256
        // to 900 holds 644 more, so 512 are read directly and 132 are left for the cache.
        const size_t bytes = end > position ? (end - position) / m_CacheSize * m_CacheSize : 0;
        if (bytes != 0)
        {
            if (!m_Cacher->DirectRead(out, position, bytes))
            {
                ReadFailedError();
                std::memset(out, 0, remaining);
                return;
            }
            // The locked block stays the same while the pointer runs past it. GetPosition still
            // adds up, and the next sequential read finds no room and takes a slow path.
            m_ReadPos += bytes;
            out += bytes;
            position += bytes;
            remaining -= bytes;
        }
    }

    while (remaining != 0)
    {
        // UpdateReadCacheAt zeroes only its own piece on failure, so what follows that piece is
        // cleared here.
        if (m_OutOfBoundsRead)
        {
            std::memset(out, 0, remaining);
            return;
        }
        const size_t piece = remaining < m_CacheSize ? remaining : m_CacheSize;
        UpdateReadCacheAt(out, piece, position);
        out += piece;
        position += piece;
        remaining -= piece;
    }
}

void CachedReader::UpdateReadCache(void* dst, size_t size)
{
    UpdateReadCacheAt(dst, size, GetPosition());
}

void CachedReader::UpdateReadCacheAt(void* dst, size_t size, size_t position)
{
    uint8_t* out = static_cast<uint8_t*>(dst);
    OutOfBoundsError(position, size);
    if (!m_OutOfBoundsRead)
        SetPosition(position);
    if (m_OutOfBoundsRead)
    {
        std::memset(out, 0, size);
        return;
    }

    const ptrdiff_t available = m_BlockEnd - m_ReadPos;
    // A short block can leave the pointer past m_BlockEnd. The sign is tested before the cast, or
    // a negative value would become a huge size.
    const size_t first = available <= 0 ? 0 : ((size_t)available < size ? (size_t)available : size);
    std::memcpy(out, m_ReadPos, first);
    if (first == size)
    {
        m_ReadPos += size;
        return;
    }

    // The rest starts the following block.
    SetPosition(position + size);
    // Four bytes at position 254 with 256-byte blocks: 2 came from block 0, SetPosition(258)
    // locked block 1 with the pointer at offset 2, and the other 2 are copied from that block's
    // start.
    const size_t rest = size - first;
    if (!m_OutOfBoundsRead &&
        ((size_t)m_Block * m_CacheSize != position + first || rest > (size_t)(m_BlockEnd - m_BlockStart)))
        ReadFailedError(); // the source's blocks do not have the sizes it reports
    if (m_OutOfBoundsRead)
    {
        std::memset(out + first, 0, rest);
        return;
    }
    std::memcpy(out + first, m_BlockStart, rest);
}

void CachedReader::InitResourceImages(const ResourceImageGroup& group)
{
    // Only the pointers are copied, so the images must live as long as this reader uses them.
    for (int i = 0; i < kResourceImageKindCount; ++i)
        m_ResourceImages[i] = group.resourceImages[i];
}

uint8_t* CachedReader::FetchResourceImageData(size_t offset, size_t size)
{
    if (m_ActiveResourceImage == nullptr)
    {
        KorvaStr path = m_Cacher != nullptr ? m_Cacher->GetPathName() : KorvaStr();
        ErrorString(("Resource image for '" + path + "' couldn't be loaded!").c_str());
        return nullptr;
    }
    // Offset and size come from the stream: keep them inside the image.
    const uint64_t imageSize = m_ActiveResourceImage->GetSize();
    // Comparing size with what is left behind offset avoids a sum that could wrap: 1000 bytes with
    // offset 900 leave 100, so size 200 is refused.
    if ((uint64_t)offset > imageSize || (uint64_t)size > imageSize - (uint64_t)offset ||
        m_ActiveResourceImage->GetData() == nullptr)
    {
        if (!m_OutOfBoundsRead)
        {
            LogCorruptedFile();
            SetOverrun();
        }
        return nullptr;
    }
    return m_ActiveResourceImage->GetData() + offset;
}

void CachedReader::OutOfBoundsError(size_t position, size_t size)
{
    if (m_OutOfBoundsRead)
        return;
    if (m_Cacher == nullptr)
    {
        SetOverrun();
        return;
    }
    const size_t length = m_Cacher->GetFileLength();
    bool failed = false;
    // Testing size first keeps length - size from wrapping. With length 100, a read of 8 bytes may
    // start at 92 at the latest.
    if (size > length || position > length - size)
    {
        LogCorruptedFile();
        failed = true;
    }
    if (size > m_RangeEnd || position > m_RangeEnd - size)
    {
        LogCorruptedFile();
        failed = true;
    }
    if (position < m_RangeStart)
    {
        LogCorruptedFile();
        failed = true;
    }
    if (failed)
        SetOverrun();
}

void CachedReader::ReadFailedError()
{
    if (m_OutOfBoundsRead)
        return;
    LogCorruptedFile();
    SetOverrun();
}

void CachedReader::SetOverrun()
{
    m_OutOfBoundsRead = true;
    // An empty window sends every later read to the slow path, which delivers zeros.
    m_BlockEnd = m_BlockStart;
}

void CachedReader::LogCorruptedFile()
{
    KorvaStr path = m_Cacher != nullptr ? m_Cacher->GetPathName() : KorvaStr();
    ErrorString(("The file '" + path + "' is corrupted! Remove it and launch korva again!\n[Position out of bounds!]")
                    .c_str());
}
