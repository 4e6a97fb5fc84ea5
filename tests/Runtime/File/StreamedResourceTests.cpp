/*
 * Pins down how StreamedResource compares and how it is serialized. A fake transfer object first
 * shows which fields are visited, in what order and with which flags. The real stream helpers then
 * check the exact bytes, in native and in swapped byte order. A change to the field order or the
 * padding would alter the stored form and fail here.
 */
#include <gtest/gtest.h>

#include <cstdint>
#include <string>
#include <type_traits>
#include <vector>

#include "Runtime/File/StreamedResource.h"
#include "Runtime/Serialize/StreamTestHelpers.h"

namespace
{
// Records the fields a Transfer routine visits, with the type names and alignment a stream would give them.
class RecordingTransfer
{
public:
    // The branch is picked at compile time from the field's type. Strings log an "align" entry
    // after themselves, 64-bit values take the next counter value, and any other type is logged as
    // "unexpected", which makes the comparison of the field list fail.
    template<class T>
    void Transfer(T& data, const char* name, int metaFlags = 0)
    {
        if constexpr (std::is_same_v<T, KorvaStr>)
        {
            fields.push_back(std::string(name) + " string " + std::to_string(metaFlags));
            data = "written";
            Align();
        }
        else if constexpr (std::is_same_v<T, uint64_t>)
        {
            fields.push_back(std::string(name) + " UInt64 " + std::to_string(metaFlags));
            data = ++counter;
        }
        else
            fields.push_back(std::string(name) + " unexpected");
    }
    void Align() { fields.push_back("align"); }

    std::vector<std::string> fields;
    // Incremented before use, so the first 64-bit field receives 1 and the second 2.
    uint64_t counter = 0;
};
}

TEST(StreamedResource, EqualWhenSourceOffsetAndSizeAreEqual)
{
    StreamedResource base;
    base.m_Source = "sharedassets0.resource";
    base.m_Offset = 64;
    base.m_Size = 1000;

    StreamedResource same = base;
    EXPECT_TRUE(base == same);
    EXPECT_FALSE(base != same);

    // Each variant differs from base in one field, so a comparison that skipped that field would
    // be caught.
    StreamedResource otherSize = base;
    otherSize.m_Size = 1001;
    StreamedResource otherOffset = base;
    otherOffset.m_Offset = 0;
    StreamedResource otherSource = base;
    otherSource.m_Source = "sharedassets1.resource";
    for (const StreamedResource* other : { &otherSize, &otherOffset, &otherSource })
    {
        EXPECT_FALSE(base == *other);
        EXPECT_TRUE(base != *other);
    }
}

TEST(StreamedResource, TransferVisitsSourceOffsetAndSizeInOrder)
{
    StreamedResource resource;
    RecordingTransfer transfer;
    resource.Transfer(transfer);
    EXPECT_EQ(transfer.fields,
              (std::vector<std::string>{ "m_Source string 0", "align", "m_Offset UInt64 1", "m_Size UInt64 1" }));
    // Each field is transferred into its own member.
    EXPECT_EQ(resource.m_Source, "written");
    // The distinct values 1 and 2 would expose an offset and size that were swapped.
    EXPECT_EQ(resource.m_Offset, 1u);
    EXPECT_EQ(resource.m_Size, 2u);
}

TEST(StreamedResource, StreamedFormInBothByteOrders)
{
    StreamedResource written;
    // Five characters force padding: 4 length bytes + 5 text bytes = 9, filled up to 12. With two
    // 8-byte values the whole record takes 28 bytes.
    written.m_Source = "abcde";
    // All eight bytes differ, so any misplaced byte shows.
    written.m_Offset = 0x0102030405060708ull;
    written.m_Size = 0x1122334455667788ull;

    // Length, text, padding to 4 bytes, then the two 64-bit values.
    const std::vector<uint8_t> little = {
        5, 0, 0, 0, 'a', 'b', 'c', 'd', 'e', 0, 0, 0,
        0x08, 0x07, 0x06, 0x05, 0x04, 0x03, 0x02, 0x01,
        0x88, 0x77, 0x66, 0x55, 0x44, 0x33, 0x22, 0x11,
    };
    EXPECT_EQ(WriteToBytes(written), little);

    StreamedResource native;
    ReadResult result = ReadFromBytes<false>(little, native);
    EXPECT_FALSE(result.outOfBounds);
    // The reader must stop exactly at the end, with the padding consumed too.
    EXPECT_EQ(result.end, little.size());
    EXPECT_TRUE(native == written);

    // The byte-swapping reader reverses each 64-bit value as a whole.
    const std::vector<uint8_t> big = {
        0, 0, 0, 5, 'a', 'b', 'c', 'd', 'e', 0, 0, 0,
        0x01, 0x02, 0x03, 0x04, 0x05, 0x06, 0x07, 0x08,
        0x11, 0x22, 0x33, 0x44, 0x55, 0x66, 0x77, 0x88,
    };
    // The length is swapped as well, but the text bytes keep their order.
    StreamedResource swapped;
    result = ReadFromBytes<true>(big, swapped);
    EXPECT_FALSE(result.outOfBounds);
    EXPECT_TRUE(swapped == written);
}
