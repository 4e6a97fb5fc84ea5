#pragma once

#include <cstddef>
#include <cstdint>

#include "Runtime/Allocator/MemoryMacros.h"
#include "Runtime/Serialize/SerializationCaching/CacheReaderBase.h"
#include "Runtime/Utilities/dynamic_array.h"

// A memory stream of separately allocated fixed-size blocks, made on demand and kept for reuse until
// CompleteWriting cuts the list to the bytes written. Read back with MemoryCacherReadBlocks over GetBlocks().
class BlockMemoryCacheWriter : public CacheWriterBase
{
public:
    enum
    {
        kBlockSize = 256,
        kBlockAlignment = 16,
        kInitialBlockCapacity = 256
    };

    explicit BlockMemoryCacheWriter(MemLabelId label);
    ~BlockMemoryCacheWriter() override;

    // Records the length and frees the blocks past it, keeping size / 256 + 1.
    bool CompleteWriting(size_t size) override;
    // Grows the block list to at least block + 1 blocks and hands out the bytes of that block.
    void LockCacheBlock(int block, uint8_t** begin, uint8_t** end) override;
    void UnlockCacheBlock(int block) override;
    size_t GetCacheSize() const override { return kBlockSize; }
    KorvaStr GetPathName() const override { return "MemoryStream"; }
    size_t GetFileLength() const override { return m_FileLength; }

    uint8_t** GetBlocks() { return m_Blocks.data(); }
    size_t GetBlockCount() const { return m_Blocks.size(); }
    size_t GetBlockCapacity() const { return m_Blocks.capacity(); }
    int GetLockCount() const { return m_LockCount; }

private:
    BlockMemoryCacheWriter(const BlockMemoryCacheWriter&) = delete;
    BlockMemoryCacheWriter& operator=(const BlockMemoryCacheWriter&) = delete;

    void FreeBlocksFrom(size_t first);

    int m_LockCount;
    MemLabelId m_Label;
    dynamic_array<uint8_t*> m_Blocks;
    size_t m_FileLength;
};
