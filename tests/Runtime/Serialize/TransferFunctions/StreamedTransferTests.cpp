/*
 * Pins down the byte layout of the streamed binary transfers and how the reader behaves on damaged
 * input. Small structs with a Transfer routine are written to bytes, compared with hand-written
 * tables or offsets, and read back, with the end position showing that the reader consumed exactly
 * what was stored. The big-endian tables go through the swapping reader. Later tests feed wrong
 * counts and cut data and expect empty or zero values, an overrun flag and log messages.
 */
#include <gtest/gtest.h>

#include <cmath>
#include <map>
#include <set>
#include <vector>

#include "Runtime/BaseClasses/PPtr.h"
#include "Runtime/Serialize/SerializeTestSupport.h"
#include "Runtime/Serialize/StreamTestHelpers.h"
#include "Runtime/Serialize/SerializationCaching/CountingCacheReader.h"

namespace
{
// Mixes scalars, a string, containers and a reference in one layout. The order of the calls in
// Transfer is the stored order, so moving one means changing both byte tables and the cut position
// in the truncation test.
struct Sample
{
    bool m_Flag = false;
    uint8_t m_Byte = 0;
    int m_Int = 0;
    int64_t m_Long = 0;
    float m_Float = 0;
    double m_Double = 0;
    KorvaStr m_Name;
    std::vector<uint16_t> m_Shorts;
    std::map<KorvaStr, int> m_Map;
    std::set<int> m_Set;
    std::pair<int, float> m_Pair{0, 0};
    PPtr<Object> m_Target;

    template<class TransferFunction>
    void Transfer(TransferFunction& transfer)
    {
        transfer.Transfer(m_Flag, "m_Flag");
        transfer.Transfer(m_Byte, "m_Byte");
        // The bool and the byte take two bytes; two zero bytes follow so that m_Int starts at
        // offset 4.
        transfer.Align();
        transfer.Transfer(m_Int, "m_Int");
        transfer.Transfer(m_Long, "m_Long");
        transfer.Transfer(m_Float, "m_Float");
        transfer.Transfer(m_Double, "m_Double");
        transfer.Transfer(m_Name, "m_Name");
        transfer.Transfer(m_Shorts, "m_Shorts");
        // Three shorts take 6 bytes after their 4-byte count, which ends the array at offset 50.
        // Two bytes of padding bring the map's count to offset 52.
        transfer.Align();
        transfer.Transfer(m_Map, "m_Map");
        transfer.Transfer(m_Set, "m_Set");
        transfer.Transfer(m_Pair, "m_Pair");
        transfer.Transfer(m_Target, "m_Target");
    }

    // Exact comparison of floating-point members works here because the values are stored bit for
    // bit, and 1.5, -0.25 and 2.0 have exact binary forms.
    bool operator==(const Sample& o) const
    {
        return m_Flag == o.m_Flag && m_Byte == o.m_Byte && m_Int == o.m_Int && m_Long == o.m_Long &&
               m_Float == o.m_Float && m_Double == o.m_Double && m_Name == o.m_Name && m_Shorts == o.m_Shorts &&
               m_Map == o.m_Map && m_Set == o.m_Set && m_Pair == o.m_Pair && m_Target == o.m_Target;
    }
};

Sample MakeSample()
{
    // Values are picked so that a wrong byte order or width shows: 0x11223344 has four different
    // bytes, and -2 fills the upper bytes of the 64-bit field with 0xFF.
    Sample s;
    s.m_Flag = true;
    s.m_Byte = 0xAB;
    s.m_Int = 0x11223344;
    s.m_Long = -2;
    s.m_Float = 1.5f;
    s.m_Double = -0.25;
    s.m_Name = "korva";
    s.m_Shorts = {0x0102, 0xFFFF, 3};
    s.m_Map = {{"a", 1}, {"bc", 2}};
    // The set iterates in sorted order, so -7 (F9 FF FF FF) is stored ahead of 3 although it is
    // listed second.
    s.m_Set = {3, -7};
    s.m_Pair = {9, 2.0f};
    s.m_Target.SetInstanceID(0x01020304);
    return s;
}

// The expected 112 bytes. Strings and containers start with a 4-byte count, and string characters
// are padded to a multiple of four: "korva" takes 4 + 5 + 3 = 12 bytes. The same padding applies
// to the map's keys, so each of its two pairs takes 12 bytes.
const std::vector<uint8_t> kSampleLittleEndian = {
    0x01, 0xAB, 0x00, 0x00,                                     // m_Flag, m_Byte, align
    0x44, 0x33, 0x22, 0x11,                                     // m_Int
    0xFE, 0xFF, 0xFF, 0xFF, 0xFF, 0xFF, 0xFF, 0xFF,             // m_Long
    0x00, 0x00, 0xC0, 0x3F,                                     // m_Float
    0x00, 0x00, 0x00, 0x00, 0x00, 0x00, 0xD0, 0xBF,             // m_Double
    0x05, 0x00, 0x00, 0x00, 'k', 'o', 'r', 'v', 'a', 0, 0, 0,   // m_Name
    0x03, 0x00, 0x00, 0x00, 0x02, 0x01, 0xFF, 0xFF, 0x03, 0x00, // m_Shorts
    0x00, 0x00,                                                 // align
    0x02, 0x00, 0x00, 0x00,                                     // m_Map: 2 pairs
    0x01, 0x00, 0x00, 0x00, 'a', 0, 0, 0, 0x01, 0x00, 0x00, 0x00,
    0x02, 0x00, 0x00, 0x00, 'b', 'c', 0, 0, 0x02, 0x00, 0x00, 0x00,
    0x02, 0x00, 0x00, 0x00, 0xF9, 0xFF, 0xFF, 0xFF, 0x03, 0x00, 0x00, 0x00, // m_Set
    0x09, 0x00, 0x00, 0x00, 0x00, 0x00, 0x00, 0x40,             // m_Pair
    0x04, 0x03, 0x02, 0x01, 0, 0, 0, 0, 0, 0, 0, 0,             // m_Target: instance ID, path 0
};

// Same offsets as the little-endian table. Bytes are reversed within each multi-byte value,
// including counts and the individual shorts, while characters, single bytes and padding stay
// where they are.
const std::vector<uint8_t> kSampleBigEndian = {
    0x01, 0xAB, 0x00, 0x00,
    0x11, 0x22, 0x33, 0x44,
    0xFF, 0xFF, 0xFF, 0xFF, 0xFF, 0xFF, 0xFF, 0xFE,
    0x3F, 0xC0, 0x00, 0x00,
    0xBF, 0xD0, 0x00, 0x00, 0x00, 0x00, 0x00, 0x00,
    0x00, 0x00, 0x00, 0x05, 'k', 'o', 'r', 'v', 'a', 0, 0, 0,
    0x00, 0x00, 0x00, 0x03, 0x01, 0x02, 0xFF, 0xFF, 0x00, 0x03,
    0x00, 0x00,
    0x00, 0x00, 0x00, 0x02,
    0x00, 0x00, 0x00, 0x01, 'a', 0, 0, 0, 0x00, 0x00, 0x00, 0x01,
    0x00, 0x00, 0x00, 0x02, 'b', 'c', 0, 0, 0x00, 0x00, 0x00, 0x02,
    0x00, 0x00, 0x00, 0x02, 0xFF, 0xFF, 0xFF, 0xF9, 0x00, 0x00, 0x00, 0x03,
    0x00, 0x00, 0x00, 0x09, 0x40, 0x00, 0x00, 0x00,
    0x01, 0x02, 0x03, 0x04, 0, 0, 0, 0, 0, 0, 0, 0,
};
}

TEST(StreamedTransfer, SampleWritesTheConventionalBytesAndReadsBackInBothByteOrders)
{
    Sample written = MakeSample();
    EXPECT_EQ(kSampleLittleEndian, WriteToBytes(written));

    Sample native;
    // An end position equal to the table size shows that no field was skipped or read with the
    // wrong width, which a comparison of values alone might not reveal.
    ReadResult r = ReadFromBytes<false>(kSampleLittleEndian, native);
    EXPECT_EQ(kSampleLittleEndian.size(), r.end);
    EXPECT_FALSE(r.outOfBounds);
    EXPECT_TRUE(native == written);

    Sample swapped;
    r = ReadFromBytes<true>(kSampleBigEndian, swapped);
    EXPECT_EQ(kSampleBigEndian.size(), r.end);
    EXPECT_FALSE(r.outOfBounds);
    EXPECT_TRUE(swapped == written);
}

namespace
{
// Transfer makes no Align call between the two fields, so the position of the int reveals the
// padding that the string transfer adds by itself.
struct StringThenInt
{
    KorvaStr text;
    int value = 0;
    template<class TransferFunction>
    void Transfer(TransferFunction& transfer)
    {
        transfer.Transfer(text, "text");
        transfer.Transfer(value, "value");
    }
};
}

TEST(StreamedTransfer, StringLayout)
{
    struct Case
    {
        const char* text;
        size_t intOffset;
    };
    // The offset is 4 for the count plus the length rounded up to a multiple of four. "abcde"
    // gives 4 + 8 = 12, "abcd" needs no padding and gives 8, and the empty string leaves just the
    // count.
    const Case cases[] = {{"", 4}, {"abcde", 12}, {"abcd", 8}, {"abcdefg", 12}, {"abcdefgh", 12}};
    for (const Case& c : cases)
    {
        SCOPED_TRACE(c.text);
        StringThenInt value;
        value.text = c.text;
        value.value = 0x0A0B0C0D;
        std::vector<uint8_t> bytes = WriteToBytes(value);
        // Fatal on purpose: the checks below index into bytes and would run past the end of a
        // shorter result.
        ASSERT_EQ(c.intOffset + 4, bytes.size());
        EXPECT_EQ(0x0D, bytes[c.intOffset]);
        // Covers the gap between the last character and the int: indices 9 to 11 for "abcde",
        // nothing for "abcd".
        for (size_t i = 4 + std::strlen(c.text); i < c.intOffset; ++i)
            EXPECT_EQ(0, bytes[i]) << "padding at " << i;

        StringThenInt read;
        // Starts non-empty so that the read has to replace old text, which matters most for the
        // empty string.
        read.text = "previous";
        ReadResult r = ReadFromBytes<false>(bytes, read);
        EXPECT_EQ(bytes.size(), r.end);
        EXPECT_EQ(KorvaStr(c.text), read.text);
        EXPECT_EQ(0x0A0B0C0D, read.value);
    }
}

namespace
{
// Reads a typeless block the way pixel data is read: count, then the bytes into (or past) a buffer.
struct TypelessThenInt
{
    // Chooses between copying the block and passing a null buffer to step over it. It is not
    // stored, so the test must set it before reading.
    bool skip = false;
    unsigned count = 0;
    std::vector<uint8_t> bytes;
    int after = 0;
    template<class TransferFunction>
    void Transfer(TransferFunction& transfer)
    {
        transfer.TransferTypeless(&count, "data");
        // Runs between the two calls because the count is known only after the first, and the
        // pointer passed to the second must come from a buffer of the final size. When writing,
        // count already equals the size, so the contents stay as they are.
        bytes.resize(count);
        transfer.TransferTypelessData(count, skip || count == 0 ? nullptr : bytes.data());
        transfer.Transfer(after, "after");
    }
};
}

TEST(StreamedTransfer, TypelessData)
{
    // count 0: no bytes, no alignment even at an odd position.
    {
        // The count is followed directly by the int 7: 4 + 4 = 8 bytes, with nothing between them.
        std::vector<uint8_t> stored = {0x00, 0x00, 0x00, 0x00, 0x07, 0x00, 0x00, 0x00};
        TypelessThenInt value;
        ReadResult r = ReadFromBytes<false>(stored, value);
        EXPECT_EQ(8u, r.end);
        EXPECT_EQ(7, value.after);
    }
    // 3 bytes read, then aligned; the writer gives the same layout.
    for (bool skip : {false, true})
    {
        SCOPED_TRACE(skip ? "skipped" : "read");
        // Count 3, three bytes ending at offset 7, one byte of padding, then the int at 8 to 11.
        // Skipping must end at the same place as reading, so both runs expect 12.
        std::vector<uint8_t> stored = {0x03, 0x00, 0x00, 0x00, 0x61, 0x62, 0x63, 0x00, 0x07, 0x00, 0x00, 0x00};
        TypelessThenInt value;
        value.skip = skip;
        ReadResult r = ReadFromBytes<false>(stored, value);
        EXPECT_EQ(12u, r.end);
        EXPECT_FALSE(r.outOfBounds);
        EXPECT_EQ(7, value.after);
        EXPECT_EQ(3u, value.count);
        if (!skip)
        {
            // Checked for the copying run alone; when skipping, the buffer was resized to three
            // zeros and never filled.
            EXPECT_EQ(std::vector<uint8_t>({0x61, 0x62, 0x63}), value.bytes);
            EXPECT_EQ(stored, WriteToBytes(value));
        }
    }
}

TEST(StreamedTransfer, ByteArrayIsReadInOnePiece)
{
    // A 4-byte count and 2000 data bytes in blocks of 256, so the array begins inside the first
    // block and ends inside the last.
    CountingCacheReader source(4 + 2000, 256);
    const uint8_t count[] = {0xD0, 0x07, 0x00, 0x00}; // 2000
    for (size_t i = 0; i < 4; ++i)
        source.SetByte(i, count[i]);
    std::vector<uint8_t> expected(2000);
    for (size_t i = 0; i < 2000; ++i)
        expected[i] = source.ByteAt(4 + i);

    StreamedBinaryRead<false> transfer;
    CachedReader& reader = transfer.Init(kNoTransferInstructionFlags, kMemDefault);
    reader.InitRead(source, 0, 2004);
    std::vector<uint8_t> bytes;
    transfer.Transfer(bytes, "bytes");
    EXPECT_EQ(2004u, reader.End());
    EXPECT_EQ(expected, bytes);
    // Block 0 gives the count and 252 data bytes, blocks 1 to 6 give 1536 bytes in the direct
    // read, and the remaining 212 come from block 7: 252 + 1536 + 212 = 2000. Changing the size or
    // the block length changes these expected numbers.
    EXPECT_EQ(1, source.directReads); // the whole blocks in one go
    EXPECT_EQ(2, source.locks);       // the first block (count and head), then the tail
}

TEST(StreamedTransfer, MapReadingEmptiesTheTargetFirst)
{
    std::map<int, int> stored = {{1, 10}, {2, 20}};
    std::set<int> storedSet = {5};
    std::vector<uint8_t> mapBytes = WriteToBytes(stored);
    std::vector<uint8_t> setBytes = WriteToBytes(storedSet);

    // Key 1 clashes with a stored key under another value, and key 7 is not stored at all. Reading
    // on top of the old contents would leave 7 behind and might keep 99.
    std::map<int, int> target = {{1, 99}, {7, 70}};
    ReadFromBytes<false>(mapBytes, target);
    EXPECT_EQ(stored, target);
    std::set<int> targetSet = {1, 2, 3};
    ReadFromBytes<false>(setBytes, targetSet);
    EXPECT_EQ(storedSet, targetSet);
}

TEST(StreamedTransfer, SwappingReaderReadsBigEndianValues)
{
    {
        uint16_t v = 0;
        // The high byte comes first in the stream, so 01 02 must give 0x0102 whatever the width of
        // the type; the wider cases follow the same pattern.
        ReadFromBytes<true>({0x01, 0x02}, v);
        EXPECT_EQ(0x0102, v);
    }
    {
        uint32_t v = 0;
        ReadFromBytes<true>({0x01, 0x02, 0x03, 0x04}, v);
        EXPECT_EQ(0x01020304u, v);
    }
    {
        uint64_t v = 0;
        ReadFromBytes<true>({0x01, 0x02, 0x03, 0x04, 0x05, 0x06, 0x07, 0x08}, v);
        EXPECT_EQ(0x0102030405060708ull, v);
    }
    {
        float v = 0;
        // 0x40490FDB is the single-precision value nearest to pi, which shows that floats are
        // swapped as a whole 4-byte unit.
        ReadFromBytes<true>({0x40, 0x49, 0x0F, 0xDB}, v);
        EXPECT_FLOAT_EQ(3.14159265f, v);
    }
    {
        // A stored bool other than 0 or 1 reads as true.
        bool v = false;
        ReadFromBytes<false>({0x02}, v);
        EXPECT_TRUE(v);
    }
}

namespace
{
// Takes target by value so that callers can pass a pre-filled temporary. Old elements must be gone
// afterwards, which shows that a rejected count empties the container and does not leave it as it
// was.
template<class Container>
void ExpectCorruptCountRejected(const std::vector<uint8_t>& stored, Container target, const char* name)
{
    SCOPED_TRACE(name);
    // Created before the read so that the message logged during it is counted.
    LogRecorder log;
    ReadResult r = ReadFromBytes<false>(stored, target);
    EXPECT_TRUE(r.outOfBounds);
    EXPECT_TRUE(target.empty());
    EXPECT_EQ(1u, log.Count(CorruptedFileMessage("MemoryStream")));
}
}

TEST(StreamedTransfer, CorruptCountsGiveEmptyContainersWithoutAllocating)
{
    // Three kinds of bad count in front of four data bytes: -1, 0x7FFFFFFF (2147483647), and 2,
    // which looks harmless but needs 8 bytes when the elements are ints.
    const std::vector<uint8_t> negative = {0xFF, 0xFF, 0xFF, 0xFF, 0x01, 0x02, 0x03, 0x04};
    const std::vector<uint8_t> huge = {0xFF, 0xFF, 0xFF, 0x7F, 0x01, 0x02, 0x03, 0x04};
    const std::vector<uint8_t> oneTooMany = {0x02, 0x00, 0x00, 0x00, 0x01, 0x02, 0x03, 0x04};

    ExpectCorruptCountRejected(negative, std::vector<int>{1, 2}, "negative vector");
    ExpectCorruptCountRejected(huge, std::vector<int>{1}, "huge vector");
    ExpectCorruptCountRejected(oneTooMany, std::vector<int>{}, "two ints in four bytes");
    ExpectCorruptCountRejected(huge, std::vector<uint8_t>{}, "huge byte vector");
    ExpectCorruptCountRejected(huge, dynamic_array<double>{}, "huge dynamic_array");
    ExpectCorruptCountRejected(huge, KorvaStr("keep"), "huge string");
    ExpectCorruptCountRejected(negative, std::map<int, int>{{1, 1}}, "negative map");
    ExpectCorruptCountRejected(huge, std::set<KorvaStr>{}, "huge set");
    ExpectCorruptCountRejected(huge, std::vector<std::vector<int> >{}, "huge nested vector");

    // Typeless blocks: the count given to the caller is 0.
    TypelessThenInt typeless;
    LogRecorder log;
    ReadResult r = ReadFromBytes<false>(huge, typeless);
    // Transfer sizes its buffer from this count, so it must already be zero when TransferTypeless
    // returns; otherwise the resize would ask for about 2 GB.
    EXPECT_EQ(0u, typeless.count);
    EXPECT_TRUE(r.outOfBounds);
    EXPECT_EQ(1u, log.Count(CorruptedFileMessage("MemoryStream")));

    // A count that exactly fits is fine.
    std::vector<int> exact;
    // The boundary from the good side: one int needs 4 bytes and exactly 4 remain, so the limit
    // must be inclusive.
    const std::vector<uint8_t> fits = {0x01, 0x00, 0x00, 0x00, 0x01, 0x02, 0x03, 0x04};
    r = ReadFromBytes<false>(fits, exact);
    EXPECT_FALSE(r.outOfBounds);
    EXPECT_EQ(std::vector<int>({0x04030201}), exact);
}

TEST(StreamedTransfer, TruncatedDataReadsAsZeros)
{
    Sample written = MakeSample();
    std::vector<uint8_t> bytes = WriteToBytes(written);
    // The fields up to and including m_Float take 4 + 4 + 8 + 4 = 20 bytes. The float is therefore
    // still whole, and m_Double is the first value beyond the end.
    bytes.resize(20); // cut inside m_Float / m_Double
    LogRecorder log;
    // Starts with the full sample values, so the zeros and empty containers below must come from
    // the read and not from default initialisation.
    Sample read = MakeSample();
    ReadResult r = ReadFromBytes<false>(bytes, read);
    EXPECT_TRUE(r.outOfBounds);
    EXPECT_EQ(0x11223344, read.m_Int);
    EXPECT_EQ(1.5f, read.m_Float);
    EXPECT_EQ(0.0, read.m_Double);
    EXPECT_TRUE(read.m_Name.empty());
    EXPECT_TRUE(read.m_Map.empty());
    EXPECT_EQ(std::make_pair(0, 0.0f), read.m_Pair);
    // Counted over the whole read. Seven fields lie beyond the cut, so the message is not repeated
    // for each of them.
    EXPECT_EQ(2u, log.Count(CorruptedFileMessage("MemoryStream")));
}
