#pragma once

#include "Runtime/File/AsyncReadManager.h"
#include "Runtime/Serialize/SerializationCaching/CacheReaderBase.h"

// Reads a file in blocks through the asynchronous reader, with two cache blocks: while one is parsed the
// next block is read ahead into the other. Whole blocks of large reads bypass the cache.
class FileCacherRead : public CacheReaderBase
{
public:
    FileCacherRead(const KorvaStr& pathName, size_t cacheSize);
    ~FileCacherRead() override;

    bool DirectRead(void* dst, size_t position, size_t size) override;
    bool LockCacheBlock(int block, uint8_t** begin, uint8_t** end) override;
    void UnlockCacheBlock(int block) override;
    size_t GetCacheSize() const override { return m_CacheSize; }
    KorvaStr GetPathName() const override { return m_Path; }
    size_t GetFileLength() const override { return m_FileSize; }

    // The block a cache block holds, -1 when none.
    int GetCachedBlockIndex(int cacheBlock) const { return m_CacheBlocks[cacheBlock].block; }

private:
    enum { kCacheBlockCount = 2 };

    struct CacheBlock
    {
        uint8_t* buffer = nullptr;
        int block = -1;
        bool locked = false;
        bool failed = false; // its last read failed: read it again before handing it out
    };

    FileCacherRead(const FileCacherRead&) = delete;
    FileCacherRead& operator=(const FileCacherRead&) = delete;

    bool RequestBlock(int cacheBlock, int block);

    size_t m_CacheSize;
    size_t m_FileSize;
    KorvaStr m_Path;
    CacheBlock m_CacheBlocks[kCacheBlockCount];
    AsyncReadCommand m_Commands[kCacheBlockCount];
    AsyncReadCommand m_DirectCommand;
};
