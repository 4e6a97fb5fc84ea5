/*
 * Checks how CachedReader turns reads of any size and position into block locks and direct reads
 * on its source, and what it does when data is out of range or cannot be delivered. A reader is
 * given a source and a range by InitRead, then positioned and read, and End releases its block and
 * returns the final position. The sources are a counting one that can be told to fail, a plain
 * memory array and a list of memory blocks. LogRecorder captures the corrupted-file messages.
 */
#include <gtest/gtest.h>

#include <vector>

#include "Runtime/Serialize/SerializationCaching/CachedReader.h"
#include "Runtime/Serialize/SerializationCaching/MemoryCacheReader.h"
#include "Runtime/Serialize/SerializationCaching/MemoryCacherReadBlocks.h"
#include "Runtime/Serialize/SerializeTestSupport.h"
#include "Runtime/Serialize/SerializationCaching/CountingCacheReader.h"

namespace
{
struct BlockReadCase
{
    const char* name;
    size_t length;
    size_t blockSize;
    size_t position;
    size_t size;
    int expectedDirectReads;
    size_t expectedDirectBytes;
    int expectedLocks;
};

// Only whole blocks go direct. In the third case 7068 bytes finish block 0, blocks 1 to 3 are one
// direct read, and 500 bytes come from block 4. In the last, 3 * 256 = 768 bytes go direct and the
// final 232 come from a locked block. The 10000-byte case has just 2932 bytes left after its head,
// less than a block, so nothing goes direct.
const BlockReadCase kBlockReadCases[] = {
    {"value straddling two 256-byte blocks", 1024, 256, 254, 4, 0, 0, 2},
    {"10000 bytes from 100: head, then the rest through the cache", 20000, 7168, 100, 10000, 0, 0, 2},
    {"three whole blocks in the middle go through one direct read", 7168 * 6, 7168, 100, 7068 + 3 * 7168 + 500, 1,
     3 * 7168, 2},
    {"read ending exactly at a block end", 1024, 256, 10, 246, 0, 0, 1},
    {"whole blocks up to the source end", 1000, 256, 0, 1000, 1, 768, 2},
};
}

TEST(CachedReader, ReadsAcrossBlocksWithTheExpectedSourceCalls)
{
    for (const BlockReadCase& c : kBlockReadCases)
    {
        SCOPED_TRACE(c.name);
        CountingCacheReader source(c.length, c.blockSize);
        CachedReader reader;
        reader.InitRead(source, 0, c.length);
        reader.SetPosition(c.position);
        // The filler makes bytes that the read failed to write stand out.
        std::vector<uint8_t> out(c.size, 0xEE);
        reader.Read(out.data(), c.size);

        for (size_t i = 0; i < c.size; ++i)
            ASSERT_EQ(out[i], source.ByteAt(c.position + i)) << "byte " << i;
        EXPECT_EQ(c.expectedDirectReads, source.directReads);
        EXPECT_EQ(c.expectedDirectBytes, source.directReadBytes);
        EXPECT_EQ(c.expectedLocks, source.locks);
        EXPECT_EQ(c.position + c.size, reader.GetPosition());
        EXPECT_EQ(c.position + c.size, reader.End());
        EXPECT_EQ(0, source.lockedNow);
        EXPECT_FALSE(reader.IsOutOfBounds());
    }
}

TEST(CachedReader, OneValueReadsAtCurrentAndAbsolutePositions)
{
    dynamic_array<uint8_t> data;
    // The cast wraps, so position 256 holds 0 again and 512 does too. The source has two full
    // 256-byte blocks and a partial third.
    for (int i = 0; i < 600; ++i)
        data.push_back((uint8_t)i);
    MemoryCacheReader source(data);
    CachedReader reader;
    reader.InitRead(source, 0, data.size());

    reader.SetPosition(254);
    uint32_t straddling = 0;
    reader.Read(straddling);
    EXPECT_EQ(0x0100FFFEu, straddling); // bytes 254, 255, 0, 1
    EXPECT_EQ(258u, reader.GetPosition());

    // Absolute reads: back into block 0, across 511/512, then inside the locked block.
    uint16_t first = 0;
    reader.Read(first, 2);
    EXPECT_EQ(0x0302, first);
    uint32_t across = 0;
    // Positions 510 to 513 hold 254, 255, 0 and 1, the same bytes as at 254, so the expected value
    // repeats.
    reader.Read(across, 510);
    EXPECT_EQ(0x0100FFFEu, across);
    uint8_t byte = 0;
    reader.Read(byte, 513);
    EXPECT_EQ(1, byte);
    EXPECT_EQ(514u, reader.GetPosition());

    reader.Skip(4);
    // The absolute read left the position at 514 and the skip moves it to 518, where the byte is
    // 518 - 512 = 6. Reading it gives 519, which aligns up to 520.
    reader.Read(byte);
    EXPECT_EQ((uint8_t)518, byte);
    reader.Align4Read();
    EXPECT_EQ(520u, reader.GetPosition());
    reader.End();
    EXPECT_EQ(0, source.GetLockCount());
}

TEST(CachedReader, OverrunLogsOnceAndDeliversZerosAfterwards)
{
    struct OverrunCase
    {
        const char* name;
        size_t rangeStart, rangeSize, readAt, readSize;
        size_t expectedMessages;
    };
    // Passing the end of the range logs once, and passing the end of the source logs once more.
    // The second case does both, because its range ends where the 600-byte source does.
    const OverrunCase cases[] = {
        {"one byte past the range end", 0, 100, 96, 5, 1},
        {"one byte past the range and the source end", 0, 600, 596, 5, 2},
        {"large read past the range", 100, 300, 100, 301, 1},
    };
    for (const OverrunCase& c : cases)
    {
        SCOPED_TRACE(c.name);
        dynamic_array<uint8_t> data;
        data.resize_initialized(600, 0x5A);
        MemoryCacheReader source(data);
        LogRecorder log;
        CachedReader reader;
        reader.InitRead(source, c.rangeStart, c.rangeSize);
        reader.SetPosition(c.readAt);
        std::vector<uint8_t> out(c.readSize, 0xEE);
        reader.Read(out.data(), c.readSize);

        EXPECT_TRUE(reader.IsOutOfBounds());
        EXPECT_EQ(c.expectedMessages, log.Count(CorruptedFileMessage("MemoryStream")));
        EXPECT_EQ(c.expectedMessages, log.Messages().size());
        // The whole output is zero, including the bytes that lay inside the range: a failed read
        // delivers no partial data here.
        for (uint8_t b : out)
            ASSERT_EQ(0, b);

        // Even a value the locked block still holds now reads as zero, without a message.
        reader.SetPosition(c.rangeStart);
        // Starts nonzero so that the zero below can only come from the reader. Once out of bounds,
        // the state persists even after moving back to a valid position.
        uint32_t value = 1;
        reader.Read(value);
        EXPECT_EQ(0u, value);
        uint8_t byte = 1;
        reader.Read(byte, c.rangeStart);
        EXPECT_EQ(0, byte);
        EXPECT_EQ(c.expectedMessages, log.Messages().size());
        reader.End();
        EXPECT_EQ(0, source.GetLockCount());
    }
}

TEST(CachedReader, PositionChecksKeepTheReadPointerAndEndReportsThePosition)
{
    dynamic_array<uint8_t> data;
    data.resize_initialized(512, 7);
    MemoryCacheReader source(data);
    LogRecorder log;
    CachedReader reader;
    reader.InitRead(source, 100, 200);
    EXPECT_EQ(100u, reader.GetPosition());
    reader.Skip(8);
    // 99 is one byte before the range start. The move is refused with a message, and the position
    // stays at 108, after the skip of 8 from 100.
    reader.SetPosition(99);
    EXPECT_EQ(1u, log.Count(CorruptedFileMessage("MemoryStream")));
    EXPECT_EQ(108u, reader.GetPosition());
    EXPECT_EQ(108u, reader.End());

    // A reader that read exactly its range ends without a message.
    log.Clear();
    // The same reader can be started again after End. This range ends both on a block boundary and
    // at the source end, the place where an off-by-one check would log.
    reader.InitRead(source, 256, 256);
    std::vector<uint8_t> all(256);
    reader.Read(all.data(), all.size());
    EXPECT_EQ(512u, reader.End());
    EXPECT_TRUE(log.Messages().empty());
    EXPECT_FALSE(reader.IsOutOfBounds());
}

TEST(CachedReader, OnlyTheFirstBlockIsClippedAndEndCatchesTheRest)
{
    dynamic_array<uint8_t> data;
    data.resize_initialized(600, 0x5A);
    MemoryCacheReader source(data);
    LogRecorder log;
    CachedReader reader;
    reader.InitRead(source, 0, 400);
    // The 8 bytes run from 396 to 404, past the range end at 400 but inside block 1, which covers
    // 256 to 511. The read therefore returns real data and logs nothing; the overrun is reported
    // only by End, which sees 404 beyond 400.
    reader.SetPosition(396);
    uint64_t value = 0;
    reader.Read(value);
    EXPECT_EQ(0x5A5A5A5A5A5A5A5Aull, value);
    EXPECT_TRUE(log.Messages().empty());
    EXPECT_EQ(404u, reader.End());
    EXPECT_EQ(1u, log.Count(CorruptedFileMessage("MemoryStream")));
}

TEST(CachedReader, EndAtTheSourceEndOnABlockBoundaryIsEmptyNotACrash)
{
    dynamic_array<uint8_t> data;
    data.resize_initialized(512, 3);
    MemoryCacheReader source(data);
    LogRecorder log;
    CachedReader reader;
    reader.InitRead(source, 0, 512);
    // With 512 bytes in two full blocks, no block starts at this position. Moving there is still
    // legal, as it equals the range end.
    reader.SetPosition(512);
    EXPECT_TRUE(log.Messages().empty());
    uint32_t value = 9;
    reader.Read(value);
    EXPECT_EQ(0u, value);
    // Range and source both end at 512, so this read draws both messages.
    EXPECT_EQ(2u, log.Count(CorruptedFileMessage("MemoryStream")));
}

TEST(CachedReader, FailedSourceReadsGiveZerosAndTheCorruptedMessage)
{
    // A block the source cannot deliver.
    {
        CountingCacheReader source(1024, 256);
        // Block 1 covers 256 to 511, so a 12-byte read from 250 gets 6 good bytes from block 0 and
        // 6 zeros. Unlike a range overrun, the part already copied is kept.
        source.failBlock = 1;
        LogRecorder log;
        CachedReader reader;
        reader.InitRead(source, 0, 1024);
        reader.SetPosition(250);
        std::vector<uint8_t> out(12, 0xEE);
        reader.Read(out.data(), out.size());
        for (size_t i = 0; i < 6; ++i)
            EXPECT_EQ(source.ByteAt(250 + i), out[i]);
        for (size_t i = 6; i < 12; ++i)
            EXPECT_EQ(0, out[i]);
        EXPECT_TRUE(reader.IsOutOfBounds());
        EXPECT_EQ(1u, log.Count(CorruptedFileMessage("counting")));
        reader.End();
        // A lock that failed must not be counted as held.
        EXPECT_EQ(0, source.lockedNow);
    }
    // A direct read of whole blocks that fails.
    {
        CountingCacheReader source(4096, 256);
        source.failDirectRead = true;
        LogRecorder log;
        CachedReader reader;
        reader.InitRead(source, 0, 4096);
        std::vector<uint8_t> out(2048, 0xEE);
        reader.Read(out.data(), out.size());
        // 2048 bytes from 0 are eight whole blocks, asked for in a single direct read that is not
        // tried again after failing.
        EXPECT_EQ(1, source.directReads);
        for (uint8_t b : out)
            ASSERT_EQ(0, b);
        EXPECT_EQ(1u, log.Count(CorruptedFileMessage("counting")));
        reader.End();
    }
}

TEST(MemoryCacherReadBlocks, ReadsAcrossItsBlocks)
{
    // The sizes add up to the length of 150, with a short last block, and each byte equals its
    // position, so any wrong block or offset shows.
    uint8_t a[64], b[64], c[22];
    for (int i = 0; i < 64; ++i)
    {
        a[i] = (uint8_t)i;
        b[i] = (uint8_t)(64 + i);
    }
    for (int i = 0; i < 22; ++i)
        c[i] = (uint8_t)(128 + i);
    uint8_t* blocks[] = {a, b, c};
    MemoryCacherReadBlocks source(blocks, 150, 64);
    EXPECT_EQ(KorvaStr("none"), source.GetPathName());
    EXPECT_EQ((void*)a, source.GetAddressOfMemory());

    CachedReader reader;
    reader.InitRead(source, 0, 150);
    std::vector<uint8_t> out(150);
    reader.Read(out.data(), out.size());
    for (int i = 0; i < 150; ++i)
        ASSERT_EQ(i, out[i]);
    EXPECT_EQ(150u, reader.End());

    std::vector<uint8_t> direct(100, 0xEE);
    // Bytes 30 to 129 take 34 from a, 64 from b and 2 from c.
    EXPECT_TRUE(source.DirectRead(direct.data(), 30, 100));
    for (int i = 0; i < 100; ++i)
        ASSERT_EQ(30 + i, direct[i]);
    // Past the length: zeros and false.
    EXPECT_FALSE(ReadFileCache(source, direct.data(), 140, 20));
    for (int i = 0; i < 10; ++i)
        EXPECT_EQ(140 + i, direct[i]);
    // Only 10 of the 20 bytes exist. direct[10] held 40 from the read above, so a zero shows that
    // the tail is overwritten and not just left alone.
    for (int i = 10; i < 20; ++i)
        EXPECT_EQ(0, direct[i]);
}

// Callers have to expect null here: a source without addressable memory logs and returns null,
// while the block source above gives the address of its first block.
TEST(CacheReaderBase, BaseAddressOfMemoryLogsAndGivesNull)
{
    CountingCacheReader source(16, 16);
    LogRecorder log;
    EXPECT_EQ(nullptr, source.GetAddressOfMemory());
    ASSERT_EQ(1u, log.Messages().size());
    EXPECT_EQ("GetAddressOfMemory called on CacheReaderBase which does not support it", log.Messages()[0]);
}
