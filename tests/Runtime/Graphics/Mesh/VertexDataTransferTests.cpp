/*
 * Checks how VertexData is stored and loaded by the streamed and the safe reader, in native and
 * swapped byte order. The source is either a real VertexData inside Holder or a StoredVertexData,
 * which writes the same field names from freely chosen values so that old and damaged tables can
 * be produced. StoreAndRead turns either into bytes and loads them into a Holder, where the
 * integer after the vertex data shows whether the reader consumed the right number of bytes. Many
 * targets are filled beforehand, so state left over from before the read shows up.
 */
#include <gtest/gtest.h>

#include <cstring>
#include <string>
#include <vector>

#include "Runtime/Graphics/Mesh/VertexData.h"
#include "Runtime/Serialize/TransferFunctions/RemapPPtrTransfer.h"
#include "Runtime/Serialize/SerializeTestSupport.h"
#include "Runtime/Serialize/TypeTreeTestSupport.h"

namespace
{
const uint32_t kTransferV = 1u << kShaderChannelVertex;
const uint32_t kTransferN = 1u << kShaderChannelNormal;
const uint32_t kTransferC = 1u << kShaderChannelColor;
const uint32_t kTransferUV0 = 1u << kShaderChannelTexCoord0;
const uint32_t kTransferUV1 = 1u << kShaderChannelTexCoord1;
const uint32_t kTransferT = 1u << kShaderChannelTangent;
// Differs from the 0 that Holder::after starts with, so finding it proves the field was loaded.
// Its four bytes differ from each other, so a wrong byte order shows too.
const int32_t kAfter = 0x1234567;

// Vertex data followed by another field, so that a reader that loses its place shows.
struct Holder
{
    VertexData data;
    int32_t after = 0;

    static const char* GetTypeString() { return "VertexHolder"; }
    template<class TransferFunction>
    void Transfer(TransferFunction& transfer)
    {
        // A streamed reader goes by order alone, so StoredHolder has to list the same two fields
        // in the same order.
        transfer.Transfer(data, "m_VertexData");
        transfer.Transfer(after, "m_After");
    }
};

// The stored form with any channel table and any byte count: what older or damaged files hold.
struct StoredVertexData
{
    // Written as given, even where it contradicts the channel table.
    uint32_t mask = 0;
    uint32_t vertexCount = 0;
    std::vector<ChannelInfo> channels;
    std::vector<uint8_t> bytes;
    // When false, Transfer stops before m_DataSize, so neither the stream nor a type tree built
    // from this object has the byte field.
    bool hasBytes = true;

    // The same type string as the real VertexData, since a tree built from this struct has to pass
    // for one of its trees.
    static const char* GetTypeString() { return "VertexData"; }
    template<class TransferFunction>
    void Transfer(TransferFunction& transfer)
    {
        transfer.Transfer(mask, "m_CurrentChannels");
        transfer.Transfer(vertexCount, "m_VertexCount");
        transfer.Transfer(channels, "m_Channels");
        if (!hasBytes)
            return;
        // The size goes ahead of the bytes. Nothing here resizes the vector, so the struct suits
        // writing and tree building, not reading.
        unsigned size = (unsigned)bytes.size();
        transfer.TransferTypeless(&size, "m_DataSize");
        transfer.TransferTypelessData(size, bytes.data());
    }
};

struct StoredHolder
{
    StoredVertexData data;
    int32_t after = kAfter;

    static const char* GetTypeString() { return "VertexHolder"; }
    template<class TransferFunction>
    void Transfer(TransferFunction& transfer)
    {
        transfer.Transfer(data, "m_VertexData");
        transfer.Transfer(after, "m_After");
    }
};

// swap selects the byte order opposite to the machine's, safe the reader that works from a type
// tree. { true, true } is named "safe byte-swapped" in failure traces.
struct ReaderKind
{
    bool swap;
    bool safe;
    std::string Name() const { return std::string(safe ? "safe" : "streamed") + (swap ? " byte-swapped" : " native"); }
};
const ReaderKind kReaders[] = { { false, false }, { true, false }, { false, true }, { true, true } };

// Stores the value in the reader's byte order (with its own type tree for the safe reader) and reads it back.
template<class Stored>
void StoreAndRead(Stored& stored, Holder& target, const ReaderKind& reader)
{
    const std::vector<uint8_t> bytes = WriteInByteOrder(stored, reader.swap);
    // The streamed reader takes its byte order as a template argument, so the runtime flag has to
    // be split into two calls.
    if (reader.safe)
    {
        TypeTree tree;
        // Built from the stored struct and not from the target, so the safe reader can tell which
        // fields the data really has.
        BuildTypeTree(stored, tree);
        SafeReadWith(tree, bytes, reader.swap, [&](SafeBinaryRead& transfer) { transfer.Transfer(target, "Base"); });
    }
    else if (reader.swap)
        ReadFromBytes<true>(bytes, target);
    else
        ReadFromBytes<false>(bytes, target);
}

// Empty means more than having no bytes: each channel record must be back at its default too, so
// that no stale record describes a block that is gone.
void ExpectEmpty(const VertexData& data)
{
    EXPECT_EQ(data.GetChannelMask(), 0u);
    EXPECT_EQ(data.GetVertexCount(), 0u);
    EXPECT_EQ(data.GetDataSize(), 0u);
    EXPECT_EQ(data.GetDataPtr(), nullptr);
    for (int c = 0; c < kShaderChannelCount; ++c)
        EXPECT_EQ(data.GetChannel(c), ChannelInfo());
}

// Arguments follow the stored order. Rec(1, 4, 0, 2) is two components of format 0 at byte 4 of
// stream 1; a {} in the tables below is an unused channel.
ChannelInfo Rec(uint8_t stream, uint8_t offset, uint8_t format, uint8_t dimension)
{
    ChannelInfo info;
    info.stream = stream;
    info.offset = offset;
    info.format = format;
    info.dimension = dimension;
    return info;
}

// Gives one line per node in node order, indented by one space per level of depth, so that nesting
// can be compared as plain text.
std::vector<std::string> TreeLines(const TypeTree& tree)
{
    std::vector<std::string> lines;
    for (size_t i = 0; i < tree.GetNodes().size(); ++i)
    {
        TypeTreeIterator it(&tree, i);
        lines.push_back(std::string(it.GetNode().m_Depth, ' ') + it.Type() + " " + it.Name());
    }
    return lines;
}

TEST(VertexDataTransferTest, TypeTreeNamesTheStoredFields)
{
    Holder holder;
    TypeTree tree;
    BuildTypeTree(holder.data, tree);
    // These names and their order are the stored format, so a change to this list is a change of
    // format. The ChannelInfo element is listed although the vector's owner is empty, because the
    // tree describes types and not contents.
    const std::vector<std::string> expected = {
        "VertexData Base",
        " unsigned int m_CurrentChannels",
        " unsigned int m_VertexCount",
        " vector m_Channels",
        "  Array Array",
        "   int size",
        "   ChannelInfo data",
        "    UInt8 stream",
        "    UInt8 offset",
        "    UInt8 format",
        "    UInt8 dimension",
        " TypelessData m_DataSize",
        "  int size",
        "  UInt8 data",
    };
    EXPECT_EQ(TreeLines(tree), expected);
}

TEST(VertexDataTransferTest, ReferenceRemappingVisitsNothing)
{
    Holder holder;
    ASSERT_TRUE(holder.data.Resize(2, kTransferV, 0, kVertexStreamsDefault, kVertexChannelsDefault));
    uint8_t* block = holder.data.GetDataPtr();
    // Vertex data holds no object references, so the remapper has to leave the block and the count
    // alone.
    RemapPPtrTransfer remap(kNoTransferInstructionFlags, true);
    remap.Transfer(holder.data, "m_VertexData");
    EXPECT_EQ(holder.data.GetDataPtr(), block);
    EXPECT_EQ(holder.data.GetVertexCount(), 2u);
}

TEST(VertexDataTransferTest, WrittenDataReadsBackThroughEveryReader)
{
    // Half precision for texcoord 0 mixes 2-byte with 4-byte components, which SwapEndianess must
    // reverse by different widths.
    const VertexChannelsLayout layout = [] {
        VertexChannelsLayout l = kVertexChannelsDefault;
        l.channels[kShaderChannelTexCoord0] = { kChannelFormatFloat16, 2 };
        return l;
    }();
    Holder source;
    source.after = kAfter;
    ASSERT_TRUE(source.data.Resize(3, kTransferV | kTransferN | kTransferC | kTransferUV0 | kTransferT, 0, kVertexStreamsSkinnedHotColdSplit, layout));
    // 13 is odd, so the pattern (5, 18, 31, ...) repeats only after 256 bytes and a misplaced byte
    // is likely to show.
    for (uint32_t i = 0; i < source.data.GetDataSize(); ++i)
        source.data.GetDataPtr()[i] = (uint8_t)(i * 13 + 5);

    for (const ReaderKind& reader : kReaders)
    {
        SCOPED_TRACE(reader.Name());
        // Data of the other byte order holds its float and half components reversed.
        Holder stored;
        stored.after = source.after;
        // SwapEndianess works in place, so a copy is stored and source stays intact as the
        // reference for the next reader.
        VertexData copy(source.data, kShaderChannelsAll);
        stored.data.Swap(copy);
        if (reader.swap)
            stored.data.SwapEndianess();

        Holder target;
        // Seven position-only vertices beforehand: the read has to replace count, channels and
        // block, not merge with them.
        ASSERT_TRUE(target.data.Resize(7, kTransferV, 0, kVertexStreamsDefault, kVertexChannelsDefault));
        StoreAndRead(stored, target, reader);
        // The read hands the vertex bytes back as they were stored, with components still
        // reversed, so they are turned back before the comparison.
        if (reader.swap)
            target.data.SwapEndianess();

        EXPECT_EQ(target.after, kAfter);
        EXPECT_EQ(target.data.GetChannelMask(), source.data.GetChannelMask());
        EXPECT_EQ(target.data.GetVertexCount(), 3u);
        EXPECT_EQ(target.data.GetVertexSize(), source.data.GetVertexSize());
        EXPECT_EQ(target.data.GetChannels(), source.data.GetChannels());
        for (int s = 0; s < kMaxVertexStreams; ++s)
            EXPECT_EQ(target.data.GetStream(s), source.data.GetStream(s)) << "stream " << s;
        // memcmp reads this many bytes from both blocks, so a different size or a null block must
        // end the test first.
        ASSERT_EQ(target.data.GetDataSize(), source.data.GetDataSize());
        ASSERT_NE(target.data.GetDataPtr(), nullptr);
        EXPECT_EQ(0, std::memcmp(target.data.GetDataPtr(), source.data.GetDataPtr(), source.data.GetDataSize()));
    }
}

TEST(VertexDataTransferTest, OlderChannelTablesAreRebuilt)
{
    // With 8 or 6 entries the table decides and the mask is ignored: 0xFF and 0 both give just the
    // channels that have a record. In the 6-entry form the tangent is entry 5 and moves to its
    // present slot, and a colour dimension of 1 becomes 4. With no entries the mask decides, its
    // bit 5 standing for the tangent, and the channels are packed into one stream: 12 + 12 + 4 + 8
    // + 8 + 16 = 60 bytes.
    const struct Case
    {
        const char* name;
        uint32_t mask;
        std::vector<ChannelInfo> table;
        uint32_t expectedMask;
        std::vector<std::pair<int, ChannelInfo> > records;
        // The vertex sizes of the streams added up: 12 + 12 = 24 in the first case.
        uint32_t stride;
        // In the first case stream 0 takes 2 * 12 = 24 bytes, rounded up to 32, and stream 1
        // another 24 with no padding behind it.
        uint32_t dataSize; // the layout rule over two vertices, streams 16-byte aligned
    } cases[] = {
        { "8 entries", 0xFF,
          { Rec(0, 0, 0, 3), {}, Rec(1, 0, 2, 4), Rec(1, 4, 0, 2), {}, {}, {}, {} },
          kTransferV | kTransferC | kTransferUV0,
          { { kShaderChannelVertex, Rec(0, 0, 0, 3) }, { kShaderChannelColor, Rec(1, 0, 2, 4) },
            { kShaderChannelTexCoord0, Rec(1, 4, 0, 2) } },
          24, 32 + 24 },
        { "6 entries", 0,
          { Rec(0, 0, 0, 3), {}, Rec(0, 12, 2, 1), Rec(0, 16, 0, 2), {}, Rec(0, 24, 0, 4) },
          kTransferV | kTransferC | kTransferUV0 | kTransferT,
          { { kShaderChannelVertex, Rec(0, 0, 0, 3) }, { kShaderChannelColor, Rec(0, 12, 2, 4) },
            { kShaderChannelTexCoord0, Rec(0, 16, 0, 2) }, { kShaderChannelTangent, Rec(0, 24, 0, 4) } },
          40, 80 },
        { "0 entries", 0x3F,
          {},
          kTransferV | kTransferN | kTransferC | kTransferUV0 | kTransferUV1 | kTransferT,
          { { kShaderChannelVertex, Rec(0, 0, 0, 3) }, { kShaderChannelNormal, Rec(0, 12, 0, 3) },
            { kShaderChannelColor, Rec(0, 24, 2, 4) }, { kShaderChannelTexCoord0, Rec(0, 28, 0, 2) },
            { kShaderChannelTexCoord1, Rec(0, 36, 0, 2) }, { kShaderChannelTangent, Rec(0, 44, 0, 4) } },
          60, 120 },
    };
    for (const Case& c : cases)
    {
        for (const ReaderKind& reader : kReaders)
        {
            SCOPED_TRACE(std::string(c.name) + ", " + reader.Name());
            LogRecorder log;
            StoredHolder stored;
            stored.data.mask = c.mask;
            stored.data.vertexCount = 2;
            stored.data.channels = c.table;
            const uint32_t size = c.dataSize;
            for (uint32_t i = 0; i < size; ++i)
                stored.data.bytes.push_back((uint8_t)(i + 1));

            Holder target;
            StoreAndRead(stored, target, reader);
            // gtest evaluates the streamed text only on failure, so front() is not reached while
            // the list is empty.
            EXPECT_TRUE(log.Messages().empty()) << log.Messages().front();
            EXPECT_EQ(target.after, kAfter);
            EXPECT_EQ(target.data.GetChannelMask(), c.expectedMask);
            EXPECT_EQ(target.data.GetVertexCount(), 2u);
            // Starts out with default records, so a channel that the case does not list must come
            // back unused.
            VertexChannelsInfo records;
            for (const auto& r : c.records)
                records[r.first] = r.second;
            EXPECT_EQ(target.data.GetChannels(), records);
            EXPECT_EQ(target.data.GetVertexSize(), c.stride);
            ASSERT_EQ(target.data.GetDataSize(), size);
            EXPECT_EQ(0, std::memcmp(target.data.GetDataPtr(), stored.data.bytes.data(), size));
        }
    }
}

TEST(VertexDataTransferTest, UnusableStoredDataIsRefusedAndLeavesTheDataEmpty)
{
    // In the 32-bit case 0x10000001 vertices of 16 bytes need 0x100000010 bytes. Cut to 32 bits
    // that is 16, exactly the number stored, so the size has to be worked out in wider arithmetic
    // to be refused. In the last case 4 vertices need 48 bytes in stream 0 and 16 in stream 1, one
    // more than the 63 stored.
    const struct Case
    {
        const char* name;
        std::vector<ChannelInfo> table;
        uint32_t vertexCount;
        uint32_t bytes;
        const char* message;
    } cases[] = {
        { "7 entries", std::vector<ChannelInfo>(7, Rec(0, 0, 0, 3)), 2, 24, "Unknown shader channel count" },
        { "stream past the last", { Rec(4, 0, 0, 3), {}, {}, {}, {}, {}, {}, {} }, 2, 24, "Invalid stored vertex channel 0" },
        { "unknown format", { Rec(0, 0, 0, 3), {}, {}, {}, {}, {}, {}, Rec(0, 12, 5, 4) }, 2, 64,
          "Invalid stored vertex channel 7" },
        { "too many components", { Rec(0, 0, 0, 5), {}, {}, {}, {}, {}, {}, {} }, 2, 40,
          "Invalid stored vertex channel 0" },
        { "layout past 32 bits", { Rec(0, 0, 0, 4), {}, {}, {}, {}, {}, {}, {} }, 0x10000001u, 16, "too large" },
        { "bytes below the layout", { Rec(0, 0, 0, 3), Rec(1, 0, 2, 4), {}, {}, {}, {}, {}, {} }, 4, 48 + 15,
          "holds 63 bytes but its layout needs 64" },
    };
    for (const Case& c : cases)
    {
        for (const ReaderKind& reader : kReaders)
        {
            SCOPED_TRACE(std::string(c.name) + ", " + reader.Name());
            LogRecorder log;
            StoredHolder stored;
            stored.data.mask = kTransferV;
            stored.data.vertexCount = c.vertexCount;
            stored.data.channels = c.table;
            stored.data.bytes.assign(c.bytes, 0x3C);

            Holder target;
            // Filled first, so that an empty result cannot come from a target the read did not
            // touch.
            ASSERT_TRUE(target.data.Resize(2, kTransferV | kTransferN, 0, kVertexStreamsDefault, kVertexChannelsDefault));
            StoreAndRead(stored, target, reader);
            ExpectEmpty(target.data);
            // Refused bytes must still be consumed to their end, or m_After would be read from the
            // wrong position.
            EXPECT_EQ(target.after, kAfter) << "the reader lost its place";
            ASSERT_EQ(log.Messages().size(), 1u);
            EXPECT_NE(log.Messages()[0].find(c.message), std::string::npos) << log.Messages()[0];
        }
    }
}

TEST(VertexDataTransferTest, SafeReaderKeepsTheBlockWhenNoBytesAreStored)
{
    StoredHolder stored;
    stored.data.mask = kTransferV;
    stored.data.vertexCount = 2;
    stored.data.channels = { Rec(0, 0, 0, 3), {}, {}, {}, {}, {}, {}, {} };
    // Only the safe reader is tried, since the tree tells it that the bytes are absent. A streamed
    // reader would take m_After for the size.
    stored.data.hasBytes = false;

    for (bool swap : { false, true })
    {
        SCOPED_TRACE(swap ? "byte-swapped" : "native");
        LogRecorder log;
        Holder big;
        // Four positions take 48 bytes and the stored two need 24, so the old block is large
        // enough to stay. Byte 23 is the last one still in use.
        ASSERT_TRUE(big.data.Resize(4, kTransferV, 0, kVertexStreamsDefault, kVertexChannelsDefault));
        std::memset(big.data.GetDataPtr(), 0x7B, big.data.GetDataSize());
        uint8_t* block = big.data.GetDataPtr();
        StoreAndRead(stored, big, { swap, true });
        EXPECT_EQ(big.data.GetDataPtr(), block);
        EXPECT_EQ(big.data.GetVertexCount(), 2u);
        EXPECT_EQ(big.data.GetDataSize(), 24u);
        EXPECT_EQ(big.data.GetDataPtr()[23], 0x7B);
        EXPECT_TRUE(log.Messages().empty());

        // A block too small for the stored layout is not kept.
        Holder small;
        ASSERT_TRUE(small.data.Resize(1, kTransferV, 0, kVertexStreamsDefault, kVertexChannelsDefault));
        StoreAndRead(stored, small, { swap, true });
        ExpectEmpty(small.data);
        // The log is shared with the first half, which added nothing, so this message comes from
        // the small block: 12 bytes where 24 are needed.
        EXPECT_EQ(log.Messages().size(), 1u);
    }
}

TEST(VertexDataTransferTest, TruncatedStreamIsRefused)
{
    Holder source;
    source.after = kAfter;
    ASSERT_TRUE(source.data.Resize(10, kTransferV | kTransferUV0, 0, kVertexStreamsDefault, kVertexChannelsDefault));
    std::memset(source.data.GetDataPtr(), 0x11, source.data.GetDataSize());
    std::vector<uint8_t> bytes = WriteToBytes(source);
    // Removes the 4 bytes of m_After and 56 more, so the stream ends inside the vertex bytes while
    // the stored size still promises the full block.
    bytes.resize(bytes.size() - 60);

    LogRecorder log;
    Holder target;
    const ReadResult result = ReadFromBytes<false>(bytes, target);
    EXPECT_TRUE(result.outOfBounds);
    ExpectEmpty(target.data);
}
}
