/*
 * Checks block-wise writing to memory: InitWrite binds a CachedWriter to a MemoryCacheWriter,
 * which grows a dynamic_array by one 256-byte block at a time as values or byte runs arrive. The
 * array is longer than the written data until CompleteWriting cuts it to the final position, so
 * the tests look at sizes both before and after that call. One test reads the result back through
 * MemoryCacheReader and CachedReader, and the last covers the sink's base-class answers.
 */
#include <gtest/gtest.h>

#include <vector>

#include "Runtime/Serialize/SerializationCaching/CachedReader.h"
#include "Runtime/Serialize/SerializationCaching/CachedWriter.h"
#include "Runtime/Serialize/SerializationCaching/MemoryCacheWriter.h"
#include "Runtime/Serialize/SerializeTestSupport.h"

namespace
{
std::vector<uint8_t> Pattern(size_t size)
{
    std::vector<uint8_t> bytes(size);
    // The step 13 is odd, so 256 bytes in a row hold 256 different values; byte 0 is 1, which
    // tells a written first byte from zero fill.
    for (size_t i = 0; i < size; ++i)
        bytes[i] = (uint8_t)(i * 13 + 1);
    return bytes;
}
}

TEST(CachedWriter, WritesCompleteAtExactlyTheBytesWritten)
{
    struct WriteCase
    {
        const char* name;
        std::vector<size_t> pieces;
    };
    // The third case ends its pieces at 100, 256, 257, 512, 516 and 1116: two ends fall on block
    // ends, and the last piece runs over those at 768 and 1024.
    const WriteCase cases[] = {
        {"300 bytes in one write", {300}},
        {"a write ending exactly at a block end", {256}},
        {"pieces straddling and meeting block ends", {100, 156, 1, 255, 4, 600}},
        {"nothing", {}},
    };
    for (const WriteCase& c : cases)
    {
        SCOPED_TRACE(c.name);
        size_t total = 0;
        for (size_t piece : c.pieces)
            total += piece;
        const std::vector<uint8_t> expected = Pattern(total);

        dynamic_array<uint8_t> data;
        MemoryCacheWriter sink(data);
        CachedWriter writer;
        writer.InitWrite(sink);
        size_t at = 0;
        for (size_t piece : c.pieces)
        {
            writer.Write(expected.data() + at, piece);
            at += piece;
            EXPECT_EQ(at, writer.GetPosition());
        }
        EXPECT_TRUE(writer.CompleteWriting());
        EXPECT_EQ(0, sink.GetLockCount());
        ASSERT_EQ(total, data.size());
        // The capacity shows that rounding up to whole blocks leaves no spare memory: 300 bytes
        // need two blocks, 512 bytes, while being written.
        EXPECT_EQ(total, data.capacity());
        for (size_t i = 0; i < total; ++i)
            ASSERT_EQ(expected[i], data[i]) << "byte " << i;
    }
}

TEST(CachedWriter, OneValueWritesTakeTheSlowPathAtTheBlockEnd)
{
    dynamic_array<uint8_t> data;
    MemoryCacheWriter sink(data);
    CachedWriter writer;
    writer.InitWrite(sink);
    // 63 values take 252 bytes, so 4 are left in the first block and the array still has one
    // block.
    for (int i = 0; i < 63; ++i)
        writer.Write<uint32_t>(0x01020304u);
    EXPECT_EQ(256u, data.size());
    // The 64th value ends exactly at the block end: the next block is locked.
    writer.Write<uint32_t>(0x05060708u);
    EXPECT_EQ(256u, writer.GetPosition());
    EXPECT_EQ(512u, data.size());
    writer.Write<uint8_t>(9);
    writer.Align4Write();
    EXPECT_EQ(260u, writer.GetPosition());
    writer.Write<uint16_t>(0x0A0B);
    writer.CompleteWriting();
    ASSERT_EQ(262u, data.size());
    // The value 0x05060708 lies at 252 to 255 with its low byte first. The byte 9 at 256 is padded
    // with zeros up to 260, where the two bytes of 0x0A0B end the data at 262.
    EXPECT_EQ(0x08, data[252]);
    EXPECT_EQ(0x05, data[255]);
    EXPECT_EQ(9, data[256]);
    EXPECT_EQ(0, data[257]);
    EXPECT_EQ(0, data[259]);
    EXPECT_EQ(0x0B, data[260]);
}

TEST(CachedWriter, SetPositionMovesOnlyWithinOrIntoTheNextBlock)
{
    dynamic_array<uint8_t> data;
    MemoryCacheWriter sink(data);
    CachedWriter writer;
    writer.InitWrite(sink);
    writer.Write<uint32_t>(1);

    writer.SetPosition(600); // two blocks ahead: ignored
    EXPECT_EQ(4u, writer.GetPosition());
    EXPECT_EQ(256u, data.size());

    writer.SetPosition(100);
    EXPECT_EQ(100u, writer.GetPosition());
    // Position 300 is in block 1, right after the current block 0, so the move is taken and the
    // second block is locked.
    writer.SetPosition(300);
    EXPECT_EQ(300u, writer.GetPosition());
    EXPECT_EQ(512u, data.size());
    writer.SetPosition(10); // back into an earlier block: ignored
    EXPECT_EQ(300u, writer.GetPosition());

    // A slow-path write longer than one block writes nothing.
    const std::vector<uint8_t> big(257, 0xFF);
    writer.UpdateWriteCache(big.data(), big.size());
    EXPECT_EQ(300u, writer.GetPosition());
    writer.CompleteWriting();
    // The length follows the position, not the number of bytes written: skipped bytes count and
    // read as zero.
    EXPECT_EQ(300u, data.size());
    EXPECT_EQ(0, data[299]);
}

TEST(MemoryCacheStreams, WrittenBytesReadBackThroughTheMemoryReader)
{
    const std::vector<uint8_t> expected = Pattern(1000);
    dynamic_array<uint8_t> data;
    MemoryCacheWriter sink(data);
    EXPECT_EQ(KorvaStr("MemoryStream"), sink.GetPathName());
    CachedWriter writer;
    writer.InitWrite(sink);
    writer.Write(expected.data(), expected.size());
    writer.CompleteWriting();

    MemoryCacheReader source(data);
    EXPECT_EQ(KorvaStr("MemoryStream"), source.GetPathName());
    EXPECT_EQ((void*)data.data(), source.GetAddressOfMemory());
    CachedReader reader;
    reader.InitRead(source, 0, data.size());
    std::vector<uint8_t> out(1000);
    reader.Read(out.data(), out.size());
    EXPECT_EQ(expected, out);
    EXPECT_EQ(1000u, reader.End());
}

TEST(CacheWriterBase, BaseVersionsLogOrRefuse)
{
    dynamic_array<uint8_t> data;
    MemoryCacheWriter sink(data);
    // The recorder must be alive before the calls. GetAddressOfMemory logs once and
    // WriteHeaderAndCloseFile refuses without a message, so one entry is expected.
    LogRecorder log;
    EXPECT_EQ(nullptr, sink.GetAddressOfMemory());
    EXPECT_FALSE(sink.WriteHeaderAndCloseFile(nullptr, 0, 0));
    ASSERT_EQ(1u, log.Messages().size());
    EXPECT_EQ("GetAddressOfMemory called on CacheWriterBase which does not support it", log.Messages()[0]);
}
