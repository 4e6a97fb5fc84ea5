/*
 * Presents scattered memory blocks as one continuous file of a given length, so that cached-read
 * code can run over them by block number.
 */
#pragma once

#include "Runtime/Serialize/SerializationCaching/CacheReaderBase.h"

// Reads a list of equally sized memory blocks (the last may be shorter). Nothing is owned.
class MemoryCacherReadBlocks : public CacheReaderBase
{
public:
    MemoryCacherReadBlocks(uint8_t** blocks, size_t length, size_t blockSize)
        : m_Blocks(blocks), m_Length(length), m_BlockSize(blockSize)
    {
    }

    bool DirectRead(void* dst, size_t position, size_t size) override;
    bool LockCacheBlock(int block, uint8_t** begin, uint8_t** end) override;
    // Nothing to release: locking only hands out a pointer into a block and keeps no count.
    void UnlockCacheBlock(int) override {}
    size_t GetCacheSize() const override { return m_BlockSize; }
    KorvaStr GetPathName() const override { return "none"; }
    size_t GetFileLength() const override { return m_Length; }
    void* GetAddressOfMemory() override { return m_Blocks[0]; }

private:
    uint8_t** m_Blocks;
    size_t m_Length;
    size_t m_BlockSize;
};
