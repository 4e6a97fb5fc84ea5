/*
 * Backs a cache writer with separately allocated blocks reached through a list of pointers.
 * LockCacheBlock extends the list up to the block asked for, and CompleteWriting trims it without
 * looking at the lock count. The destructor frees the rest, so block pointers end with the writer.
 */
#include "Runtime/Serialize/SerializationCaching/BlockMemoryCacheWriter.h"

BlockMemoryCacheWriter::BlockMemoryCacheWriter(MemLabelId label)
    : m_LockCount(0), m_Label(label), m_Blocks(label), m_FileLength(0)
{
    m_Blocks.reserve(kInitialBlockCapacity);
}

BlockMemoryCacheWriter::~BlockMemoryCacheWriter()
{
    FreeBlocksFrom(0);
}

void BlockMemoryCacheWriter::FreeBlocksFrom(size_t first)
{
    for (size_t i = first; i < m_Blocks.size(); ++i)
        KORVA_FREE(m_Label, m_Blocks[i]);
    if (first < m_Blocks.size())
        m_Blocks.erase(m_Blocks.begin() + first, m_Blocks.end());
}

bool BlockMemoryCacheWriter::CompleteWriting(size_t size)
{
    m_FileLength = size;
    // 512 bytes keep 512 / 256 + 1 = 3 blocks: CachedWriter has already locked the next block when
    // one is exactly full.
    const size_t keep = size / kBlockSize + 1;
    FreeBlocksFrom(keep);
    return true;
}

void BlockMemoryCacheWriter::LockCacheBlock(int block, uint8_t** begin, uint8_t** end)
{
    const size_t needed = (size_t)block + 1;
    if (needed > m_Blocks.size())
    {
        if (needed > m_Blocks.capacity())
        {
            // At capacity 256, block 256 needs 257 entries and asks for 512.
            const size_t doubled = 2 * m_Blocks.capacity();
            m_Blocks.reserve(doubled > needed ? doubled : needed);
        }
        while (m_Blocks.size() < needed)
            m_Blocks.push_back(static_cast<uint8_t*>(KORVA_MALLOC_ALIGNED(m_Label, kBlockSize, kBlockAlignment)));
    }
    ++m_LockCount;
    *begin = m_Blocks[(size_t)block];
    *end = *begin + kBlockSize;
}

void BlockMemoryCacheWriter::UnlockCacheBlock(int)
{
    --m_LockCount;
}
