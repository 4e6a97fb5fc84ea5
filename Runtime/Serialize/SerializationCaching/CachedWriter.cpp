/*
 * Streams bytes into a CacheWriterBase, keeping one block locked from InitWrite until
 * CompleteWriting. A write that reaches the block end comes here, is cut into pieces of at most
 * one block, and each piece is spread over the current and the next block. A block that becomes
 * exactly full is left at once, so the pointer stays before m_BlockEnd between writes.
 */
#include "Runtime/Serialize/SerializationCaching/CachedWriter.h"

CachedWriter::CachedWriter()
    : m_WritePos(nullptr), m_BlockStart(nullptr), m_BlockEnd(nullptr), m_Block(-1), m_Cacher(nullptr)
{
}

void CachedWriter::InitWrite(CacheWriterBase& cacher)
{
    m_Cacher = &cacher;
    LockBlock(0);
}

void CachedWriter::LockBlock(int block)
{
    uint8_t* begin = nullptr;
    uint8_t* end = nullptr;
    m_Cacher->LockCacheBlock(block, &begin, &end);
    m_Block = block;
    m_BlockStart = begin;
    m_BlockEnd = end;
    m_WritePos = begin;
}

bool CachedWriter::CompleteWriting()
{
    // The position depends on m_Block and the pointers, so it is read before they are reset. The
    // unlock precedes the sink's CompleteWriting, which may free blocks.
    const size_t position = GetPosition();
    if (m_Block >= 0)
        m_Cacher->UnlockCacheBlock(m_Block);
    m_Block = -1;
    m_WritePos = m_BlockStart = m_BlockEnd = nullptr;
    return m_Cacher->CompleteWriting(position);
}

void CachedWriter::SetPosition(size_t position)
{
    const size_t cacheSize = m_Cacher->GetCacheSize();
    const size_t block = position / cacheSize;
    if (block == (size_t)m_Block)
        m_WritePos = m_BlockStart + (position - block * cacheSize);
    else if (block == (size_t)m_Block + 1)
    {
        m_Cacher->UnlockCacheBlock(m_Block);
        LockBlock((int)block);
        m_WritePos = m_BlockStart + (position - block * cacheSize);
    }
}

void CachedWriter::WriteSlow(const void* src, size_t size)
{
    const uint8_t* in = static_cast<const uint8_t*>(src);
    const size_t cacheSize = m_Cacher->GetCacheSize();
    while (size != 0)
    {
        const size_t piece = size < cacheSize ? size : cacheSize;
        UpdateWriteCache(in, piece);
        in += piece;
        size -= piece;
    }
}

void CachedWriter::UpdateWriteCache(const void* src, size_t size)
{
    if (size > m_Cacher->GetCacheSize())
        return;
    const uint8_t* in = static_cast<const uint8_t*>(src);
    const size_t position = GetPosition();
    const size_t room = (size_t)(m_BlockEnd - m_WritePos);
    const size_t first = size < room ? size : room;
    // Ten bytes at position 250 with 256-byte blocks: 6 fill block 0, SetPosition(260) locks block
    // 1, and the last 4 go to its start. If everything fits, the second copy has length 0.
    std::memcpy(m_WritePos, in, first);
    SetPosition(position + size);
    std::memcpy(m_BlockStart, in + first, size - first);
}

void CachedWriter::Align4Write()
{
    // From offset 254 of a 256-byte block two zeros are written; the second fills the block, so
    // the pointer moves to offset 0 of the next and the loop ends.
    while (((size_t)(m_WritePos - m_BlockStart) & 3) != 0)
        Write<uint8_t>(0);
}
