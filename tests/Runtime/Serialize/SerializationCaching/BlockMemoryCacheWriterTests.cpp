/*
 * Checks a cache writer that keeps its bytes in separate 256-byte memory blocks. One test drives
 * locking and completion directly and watches the block list; the other writes through
 * CachedWriter and reads the same blocks back through CachedReader.
 */
#include <gtest/gtest.h>

#include <cstdint>
#include <vector>

#include "Runtime/Serialize/SerializationCaching/BlockMemoryCacheWriter.h"
#include "Runtime/Serialize/SerializationCaching/CachedReader.h"
#include "Runtime/Serialize/SerializationCaching/CachedWriter.h"
#include "Runtime/Serialize/SerializationCaching/MemoryCacherReadBlocks.h"

namespace
{
TEST(BlockMemoryCacheWriter, BlocksAreMadeOnDemandAlignedAndCutOnCompletion)
{
    BlockMemoryCacheWriter writer(kMemTempAlloc);
    EXPECT_EQ(256u, writer.GetCacheSize());
    EXPECT_EQ(KorvaStr("MemoryStream"), writer.GetPathName());
    EXPECT_EQ(0u, writer.GetBlockCount());
    EXPECT_EQ(256u, writer.GetBlockCapacity());

    uint8_t* begin = nullptr;
    uint8_t* end = nullptr;
    // Locking block 5 of an empty writer creates blocks 0 to 5, hence the count of 6.
    writer.LockCacheBlock(5, &begin, &end);
    EXPECT_EQ(1, writer.GetLockCount());
    ASSERT_EQ(6u, writer.GetBlockCount());
    EXPECT_EQ(256, end - begin);
    EXPECT_EQ(writer.GetBlocks()[5], begin);
    for (size_t i = 0; i < writer.GetBlockCount(); ++i)
        EXPECT_EQ(0u, (uintptr_t)writer.GetBlocks()[i] % 16) << i;
    writer.UnlockCacheBlock(5);
    EXPECT_EQ(0, writer.GetLockCount());

    // Kept: size / 256 + 1 blocks.
    const struct
    {
        size_t size;
        size_t kept;
    } cases[] = {{600, 3}, {512, 3}, {255, 1}, {0, 1}};
    for (const auto& c : cases)
    {
        // Brings the list back to six blocks, so each cut starts alike. Size 600 keeps 600 / 256 +
        // 1 = 3; 512 also keeps 3, the last one holding no data.
        writer.LockCacheBlock(5, &begin, &end);
        writer.UnlockCacheBlock(5);
        EXPECT_TRUE(writer.CompleteWriting(c.size));
        EXPECT_EQ(c.kept, writer.GetBlockCount()) << c.size;
        EXPECT_EQ(c.size, writer.GetFileLength());
    }

    // The block list doubles when it must grow.
    writer.LockCacheBlock(300, &begin, &end);
    writer.UnlockCacheBlock(300);
    EXPECT_EQ(301u, writer.GetBlockCount());
    // Blocks 0 to 300 need 301 entries; doubling 256 once gives 512.
    EXPECT_EQ(512u, writer.GetBlockCapacity());
}

TEST(BlockMemoryCacheWriter, BytesReadBackThroughTheBlockReaderAcrossReuse)
{
    BlockMemoryCacheWriter writer(kMemTempAlloc);
    // The same writer goes from 40 blocks to 3 and back to 40, so both cutting and regrowing are
    // covered.
    for (size_t size : {10000u, 700u, 10000u})
    {
        std::vector<uint8_t> bytes(size);
        // Adding the size changes the pattern between rounds, so leftover bytes would not match.
        for (size_t i = 0; i < size; ++i)
            bytes[i] = (uint8_t)(i * 13 + size);
        CachedWriter cache;
        cache.InitWrite(writer);
        cache.Write(bytes.data(), 100);
        // Starts 100 bytes into block 0, so the copy is not aligned to blocks.
        cache.Write(bytes.data() + 100, size - 100);
        ASSERT_TRUE(cache.CompleteWriting());
        ASSERT_EQ(size, writer.GetFileLength());
        EXPECT_EQ(size / 256 + 1, writer.GetBlockCount());

        MemoryCacherReadBlocks blocks(writer.GetBlocks(), writer.GetFileLength(), writer.GetCacheSize());
        CachedReader reader;
        reader.InitRead(blocks, 0, size);
        std::vector<uint8_t> read(size);
        reader.Read(read.data(), size);
        EXPECT_FALSE(reader.IsOutOfBounds());
        EXPECT_EQ(bytes, read) << size;
        reader.End();
    }
}
}
