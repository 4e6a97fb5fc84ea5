/*
 * Tests how vertex data is laid out and stored: the stream, offset and format of a channel, and
 * what happens to the bytes on resizing, copying, converting, clearing and byte swapping.
 * UpdateStreams turns a vertex count, channels to add and remove, a stream split and channel
 * formats into a layout; Resize takes the same arguments and also moves the bytes. The tests reach
 * those bytes through stride iterators, which follow the current layout and so have to be made
 * again after a resize. The conversion tests lay a one-channel description over a plain vector and
 * read the result from that vector.
 */
#include <gtest/gtest.h>

#include <cmath>
#include <cstring>
#include <vector>

#include "Runtime/Graphics/Mesh/VertexData.h"
#include "Runtime/Math/Vector2.h"
#include "Runtime/Math/Vector3.h"
#include "Runtime/Math/Vector4.h"
#include "Runtime/Serialize/SerializeTestSupport.h"

namespace
{
// Masks with one bit per channel, to be combined with |. GetChannel and MakeStrideIterator take
// the channel index instead, so these constants must not be passed to them.
const uint32_t V = 1u << kShaderChannelVertex;
const uint32_t N = 1u << kShaderChannelNormal;
const uint32_t C = 1u << kShaderChannelColor;
const uint32_t UV0 = 1u << kShaderChannelTexCoord0;
const uint32_t UV1 = 1u << kShaderChannelTexCoord1;
const uint32_t T = 1u << kShaderChannelTangent;

// Copies the default layout and replaces the listed channels only. If a channel is listed twice,
// the later entry wins.
VertexChannelsLayout Layout(std::initializer_list<std::pair<int, ChannelFormatDimension> > overrides)
{
    VertexChannelsLayout layout = kVertexChannelsDefault;
    for (const auto& o : overrides)
        layout.channels[o.first] = o.second;
    return layout;
}

// Fills every byte of the block (padding included) with a pattern that differs from byte to byte.
void FillPattern(VertexData& data, uint8_t seed)
{
    // The step of 7 shares no factor with 256, so a value comes back only after 256 bytes. Bytes
    // that end up a shorter distance from their place are therefore noticed.
    for (uint32_t i = 0; i < data.GetDataSize(); ++i)
        data.GetDataPtr()[i] = (uint8_t)(seed + i * 7);
}

TEST(VertexLayoutTest, LayoutRuleGivesStreamsOffsetsAndSize)
{
    // Stream 0 takes V and the other streams take nothing, so the N requested in that case has
    // nowhere to go.
    const VertexStreamsLayout positionOnly = { { V, 0, 0, 0 } };
    const struct Case
    {
        const char* name;
        uint32_t channels;
        const VertexStreamsLayout* streams;
        uint32_t vertices;
        uint32_t mask;
        uint8_t strides[2];
        uint32_t streamOffsets[2];
        int offsets[kShaderChannelCount]; // -1: absent
        uint32_t dataSize;
    } cases[] = {
        { "interleaved", V | N | UV0, &kVertexStreamsDefault, 5, V | N | UV0, { 32, 0 }, { 0, 0 },
          { 0, 12, -1, 24, -1, -1, -1, -1 }, 160 },
        { "hot/cold split", V | N | T | UV0, &kVertexStreamsSkinnedHotColdSplit, 3, V | N | T | UV0, { 40, 8 },
          { 0, 128 }, { 0, 12, -1, 0, -1, -1, -1, 24 }, 152 },
        { "channel in no stream", V | N, &positionOnly, 4, V, { 12, 0 }, { 0, 0 }, { 0, -1, -1, -1, -1, -1, -1, -1 },
          48 },
        { "no vertices", V | C, &kVertexStreamsSkinnedHotColdSplit, 0, V | C, { 12, 4 }, { 0, 0 },
          { 0, -1, 0, -1, -1, -1, -1, -1 }, 0 },
    };
    // The split case, worked through: stream 0 holds V, N and T, 12 + 12 + 16 = 40 bytes, which
    // makes 120 for 3 vertices. Stream 1 starts at the aligned offset 128 and adds 3 x 8 = 24
    // bytes, so the block has 152.
    for (const Case& c : cases)
    {
        SCOPED_TRACE(c.name);
        VertexDataInfo info;
        EXPECT_TRUE(info.UpdateStreams(c.vertices, c.channels, 0, *c.streams, kVertexChannelsDefault));
        // A channel without a stream drops out of the mask and takes up no bytes: 4 vertices x 12
        // = 48.
        EXPECT_EQ(info.GetChannelMask(), c.mask);
        EXPECT_EQ(info.GetVertexCount(), c.vertices);
        EXPECT_EQ(info.GetDataSize(), c.dataSize);
        // The vertex size is the sum of the strides and leaves out the gap between streams. The
        // split case gives 48, although its 3 vertices occupy 152 bytes and not 144.
        EXPECT_EQ(info.GetVertexSize(), (uint32_t)c.strides[0] + c.strides[1]);
        for (int s = 0; s < 2; ++s)
        {
            // Strides are worked out even for zero vertices, while the stream offsets and the data
            // size are then 0.
            EXPECT_EQ(info.GetStream(s).stride, c.strides[s]) << "stream " << s;
            EXPECT_EQ(info.GetStream(s).offset, c.streamOffsets[s]) << "stream " << s;
        }
        for (int ch = 0; ch < kShaderChannelCount; ++ch)
        {
            const ChannelInfo& record = info.GetChannel(ch);
            // An absent channel must equal a default record, so that no old offset or format can
            // be taken for a valid one.
            if (c.offsets[ch] < 0)
                EXPECT_EQ(record, ChannelInfo()) << "absent channel " << ch << " keeps a record";
            else
            {
                // The offset counts from the start of a vertex within the channel's own stream: in
                // the split case UV0 has 0 in stream 1 and T has 24 in stream 0.
                EXPECT_EQ(record.offset, c.offsets[ch]) << "channel " << ch;
                EXPECT_EQ(record.dimension, kVertexChannelsDefault.channels[ch].dimension) << "channel " << ch;
            }
        }
    }
}

TEST(VertexLayoutTest, AddedChannelsTakeTheGivenFormatAndKeptOnesKeepTheirs)
{
    VertexDataInfo info;
    ASSERT_TRUE(info.UpdateStreams(2, V | N, 0, kVertexStreamsDefault, kVertexChannelsDefault));
    const VertexChannelsLayout other =
        Layout({ { kShaderChannelNormal, { kChannelFormatFloat16, 4 } }, { kShaderChannelColor, { kChannelFormatFloat, 4 } } });
    // Adds C and removes V in one call. The layout passed here also names a new format for N,
    // which is already present.
    ASSERT_TRUE(info.UpdateStreams(2, C, V, kVertexStreamsDefault, other));
    EXPECT_EQ(info.GetChannelMask(), N | C);
    // N keeps its three floats: the given format applies to added channels only, so Resize or
    // UpdateStreams alone cannot convert a channel.
    EXPECT_EQ(info.GetChannel(kShaderChannelNormal).format, kChannelFormatFloat);
    EXPECT_EQ(info.GetChannel(kShaderChannelNormal).dimension, 3);
    EXPECT_EQ(info.GetChannel(kShaderChannelNormal).offset, 0);
    EXPECT_EQ(info.GetChannel(kShaderChannelColor).format, kChannelFormatFloat);
    // With V gone, N moves to 0 and C follows at 12. If N had taken the 8-byte format from the new
    // layout, C would be at 8.
    EXPECT_EQ(info.GetChannel(kShaderChannelColor).offset, 12);
    // 12 bytes for N plus 16 for a colour of four floats.
    EXPECT_EQ(info.GetStream(0).stride, 28);
    EXPECT_EQ(info.GetChannel(kShaderChannelVertex), ChannelInfo());
}

TEST(VertexLayoutTest, StrideIteratorsPointIntoTheirStream)
{
    VertexData data;
    // Without any channels there is nothing to point at, so the iterator holds null, with a stride
    // of 1.
    EXPECT_EQ(data.MakeStrideIterator<Vector3f>(kShaderChannelVertex).GetPointer(), nullptr);
    EXPECT_EQ(data.MakeStrideIterator<Vector3f>(kShaderChannelVertex).GetStride(), 1);

    ASSERT_TRUE(data.Resize(3, V | N | T | UV0, 0, kVertexStreamsSkinnedHotColdSplit, kVertexChannelsDefault));
    const StrideIterator<Vector2f> uv = data.MakeStrideIterator<Vector2f>(kShaderChannelTexCoord0, 2);
    // Stream 1 starts at 128 for 3 vertices of 40 bytes, and the third uv lies 2 x 8 bytes further
    // on, at 144.
    EXPECT_EQ(uv.GetPointer(), data.GetDataPtr() + 128 + 2 * 8);
    EXPECT_EQ(uv.GetStride(), 8);
    const StrideIterator<Vector4f> tangent = data.MakeStrideIterator<Vector4f>(kShaderChannelTangent, 1);
    // One stride of 40 bytes plus the tangent's offset of 24 gives 64.
    EXPECT_EQ(tangent.GetPointer(), data.GetDataPtr() + 40 + 24);
    // A channel that is missing from a filled block gives null as well, so code that is unsure of
    // the mask has to test the pointer first.
    EXPECT_EQ(data.MakeStrideIterator<Vector4f>(kShaderChannelColor).GetPointer(), nullptr);
    EXPECT_EQ(reinterpret_cast<uintptr_t>(data.GetDataPtr()) % VertexData::kBlockAlignment, 0u);
}

TEST(VertexLayoutTest, SizeHelpersWalkChannelsInOrder)
{
    uint8_t offsets[kShaderChannelCount] = {};
    // 12 + 4 + 8 = 24. The normal lies between V and C in channel order but is not in the mask, so
    // it takes no room.
    EXPECT_EQ(CalculateVertexSize(V | C | UV0, kVertexChannelsDefault, offsets), 24u);
    EXPECT_EQ(offsets[kShaderChannelVertex], 0);
    EXPECT_EQ(offsets[kShaderChannelColor], 12);
    EXPECT_EQ(offsets[kShaderChannelTexCoord0], 16);

    const VertexChannelsLayout wide = Layout({ { kShaderChannelTexCoord1, { kChannelFormatFloat, 4 } } });
    ChannelInfo out[kShaderChannelCount] = {};
    out[kShaderChannelNormal].dimension = 9; // entries outside the masks are left alone
    // The first mask is measured with the default layout and UV1 with the wide one: 24 + 4 x 4 =
    // 40, with UV1 placed behind the rest.
    EXPECT_EQ(BuildSingleStreamChannelInfo(V | C | UV0, kVertexChannelsDefault, UV1, wide, out), 40u);
    EXPECT_EQ(out[kShaderChannelTexCoord1].offset, 24);
    EXPECT_EQ(out[kShaderChannelTexCoord1].dimension, 4);
    EXPECT_EQ(out[kShaderChannelNormal].dimension, 9);

    VertexDataInfo single;
    float values[6] = {};
    // 3 vertices of 2 floats are 24 bytes, exactly the six floats of the array.
    single.SetAsSingleChannel(values, 3, kShaderChannelTexCoord1, { kChannelFormatFloat, 2 });
    EXPECT_EQ(single.GetChannelMask(), UV1);
    EXPECT_EQ(single.GetDataSize(), 24u);
    EXPECT_EQ(single.GetStream(0).stride, 8);
    // kShaderChannelCount is one past the last valid channel. The call must leave no channel at
    // all, not even the UV1 set by the call before.
    single.SetAsSingleChannel(values, 3, kShaderChannelCount, { kChannelFormatFloat, 2 });
    EXPECT_EQ(single.GetChannelMask(), 0u);
}

TEST(VertexDataTest, ResizeKeepsTheBytesThatStay)
{
    // Single stream, count change only: the layout bytes stay, so the block is resized in place.
    VertexData data;
    ASSERT_TRUE(data.Resize(4, V | UV0, 0, kVertexStreamsDefault, kVertexChannelsDefault));
    FillPattern(data, 3);
    const std::vector<uint8_t> before(data.GetDataPtr(), data.GetDataPtr() + data.GetDataSize());
    // Passing 0 for both the added and the removed channels keeps V and UV0 as they are; only the
    // count changes.
    ASSERT_TRUE(data.Resize(9, 0, 0, kVertexStreamsDefault, kVertexChannelsDefault));
    EXPECT_EQ(data.GetDataSize(), 9u * 20);
    // Compares the 4 old vertices, 80 bytes. What the 5 new ones contain is not laid down, so a
    // caller has to fill them.
    EXPECT_EQ(0, std::memcmp(data.GetDataPtr(), before.data(), before.size()));
    ASSERT_TRUE(data.Resize(2, 0, 0, kVertexStreamsDefault, kVertexChannelsDefault));
    EXPECT_EQ(0, std::memcmp(data.GetDataPtr(), before.data(), 40));

    // Two streams: the second moves with the count, and its vertices must move with it.
    VertexData split;
    ASSERT_TRUE(split.Resize(3, V | N | UV0, 0, kVertexStreamsSkinnedHotColdSplit, kVertexChannelsDefault));
    for (uint32_t i = 0; i < 3; ++i)
    {
        // The two channels lie in different streams, so each shows whether its own stream was
        // carried over.
        split.MakeStrideIterator<Vector3f>(kShaderChannelVertex)[i] = Vector3f((float)i, 1, 2);
        split.MakeStrideIterator<Vector2f>(kShaderChannelTexCoord0)[i] = Vector2f(10.0f + i, 20);
    }
    ASSERT_TRUE(split.Resize(5, 0, 0, kVertexStreamsSkinnedHotColdSplit, kVertexChannelsDefault));
    // 5 x 24 = 120 bytes are rounded up to 128. For 3 vertices stream 0 has only 72 bytes, so
    // stream 1 began earlier and a plain resize of the block would leave its uvs in the wrong
    // place.
    EXPECT_EQ(split.GetStream(1).offset, 5u * 24 + 8);
    for (uint32_t i = 0; i < 3; ++i)
    {
        EXPECT_EQ(split.MakeStrideIterator<Vector3f>(kShaderChannelVertex)[i].x, (float)i);
        EXPECT_EQ(split.MakeStrideIterator<Vector2f>(kShaderChannelTexCoord0)[i].x, 10.0f + i);
    }

    // A new channel: the common channels of min(old, new) vertices are copied to their new places.
    ASSERT_TRUE(split.Resize(2, C | T, N, kVertexStreamsDefault, kVertexChannelsDefault));
    EXPECT_EQ(split.GetChannelMask(), V | C | UV0 | T);
    // The two streams become one, so V and UV0 are brought together from separate places. UV0 goes
    // behind the new colour, at 12 + 4 = 16.
    EXPECT_EQ(split.GetChannel(kShaderChannelTexCoord0).offset, 16);
    for (uint32_t i = 0; i < 2; ++i)
    {
        EXPECT_EQ(split.MakeStrideIterator<Vector3f>(kShaderChannelVertex)[i].x, (float)i);
        EXPECT_EQ(split.MakeStrideIterator<Vector2f>(kShaderChannelTexCoord0)[i].x, 10.0f + i);
    }

    // A count of zero leaves a null data pointer, so code that resizes to nothing must not go on
    // using the old one.
    ASSERT_TRUE(split.Resize(0, 0, 0, kVertexStreamsDefault, kVertexChannelsDefault));
    EXPECT_EQ(split.GetDataPtr(), nullptr);
    EXPECT_EQ(split.GetDataSize(), 0u);
}

TEST(VertexDataTest, ResizeRefusesALayoutPast32Bits)
{
    // Has to exist before the call whose message is counted.
    LogRecorder log;
    VertexData data;
    ASSERT_TRUE(data.Resize(2, V, 0, kVertexStreamsDefault, kVertexChannelsDefault));
    FillPattern(data, 1);
    uint8_t* block = data.GetDataPtr();
    // The vertex takes 12 + 12 + 16 = 40 bytes, and 0x20000000 x 40 is exactly 5 x 2^32. In 32-bit
    // arithmetic the size would wrap to 0 and pass for an empty block, so the check needs a wider
    // type.
    EXPECT_FALSE(data.Resize(0x20000000u, V | N | T, 0, kVertexStreamsDefault, kVertexChannelsDefault));
    EXPECT_EQ(log.Count("too large"), 1u);
    // A refused resize leaves the old block and its layout in place, so the data can still be used
    // with its 2 vertices.
    EXPECT_EQ(data.GetDataPtr(), block);
    EXPECT_EQ(data.GetVertexCount(), 2u);
    EXPECT_EQ(data.GetChannelMask(), V);
    EXPECT_EQ(data.GetDataSize(), 24u);
}

// One channel of `dimension` components per vertex, tightly packed, over caller storage.
template<class T>
VertexDataInfo Single(std::vector<T>& storage, uint32_t vertices, int channel, uint8_t format, uint8_t dimension)
{
    // The vector has to outlive the returned info and must not be resized meanwhile, since the
    // info points into it. Copies write straight into the destination vector, where the tests read
    // the result.
    VertexDataInfo info;
    info.SetAsSingleChannel(storage.data(), vertices, channel, { format, dimension });
    return info;
}

TEST(VertexChannelCopyTest, ConvertsBetweenFormats)
{
    const int ch = kShaderChannelTexCoord0;
    {
        SCOPED_TRACE("float to colour");
        std::vector<float> src = { 1.5f, 0.5f, -0.2f, 1.0f };
        std::vector<uint8_t> dst(4, 0xAA);
        VertexDataInfo s = Single(src, 1, ch, kChannelFormatFloat, 4), d = Single(dst, 1, ch, kChannelFormatColor, 4);
        CopyVertexDataChannels(1, 1u << ch, s, d);
        // 1.5 and -0.2 are clamped to 1 and 0, and 0.5 x 255 = 127.5 rounds up to 128.
        EXPECT_EQ(dst, (std::vector<uint8_t>{ 255, 128, 0, 255 }));
    }
    {
        SCOPED_TRACE("float to byte and back");
        std::vector<float> src = { -1.0f, -0.5f, 0.5f, 1.0f, 7.0f, -3.0f, 0.0f, -0.004f };
        std::vector<int8_t> bytes(8, 0x55);
        VertexDataInfo s = Single(src, 2, ch, kChannelFormatFloat, 4), d = Single(bytes, 2, ch, kChannelFormatByte, 4);
        CopyVertexDataChannels(2, 1u << ch, s, d);
        // Values are clamped to -1..1, scaled by 127 and rounded with halves going up: -63.5
        // becomes -63 and 63.5 becomes 64. -0.004 x 127 = -0.508 gives -1, which shows that adding
        // a half is followed by rounding down and not by cutting towards zero.
        EXPECT_EQ(bytes, (std::vector<int8_t>{ -127, -63, 64, 127, 127, -127, 0, -1 }));

        std::vector<float> back(8, 9.0f);
        VertexDataInfo b = Single(back, 2, ch, kChannelFormatFloat, 4);
        CopyVertexDataChannels(2, 1u << ch, d, b);
        // -63 / 127 and 64 / 127: a half does not survive the round trip exactly, while -1 and 1
        // do.
        const float expected[4] = { -1.0f, -0.496063f, 0.503937f, 1.0f };
        for (int i = 0; i < 4; ++i)
            EXPECT_NEAR(back[i], expected[i], 1e-6f) << i;
    }
    {
        SCOPED_TRACE("byte -128 and colour to float");
        std::vector<int8_t> bytes = { -128 };
        std::vector<uint8_t> colours = { 255, 0, 128, 51 };
        std::vector<float> a(1), b(4);
        VertexDataInfo sb = Single(bytes, 1, ch, kChannelFormatByte, 1), da = Single(a, 1, ch, kChannelFormatFloat, 1);
        VertexDataInfo sc = Single(colours, 1, ch, kChannelFormatColor, 4), db = Single(b, 1, ch, kChannelFormatFloat, 4);
        CopyVertexDataChannels(1, 1u << ch, sb, da);
        CopyVertexDataChannels(1, 1u << ch, sc, db);
        // -128 / 127 is about -1.008. The byte is not clamped on its way to float, so readers have
        // to expect values slightly below -1.
        EXPECT_LT(a[0], -1.0f);
        EXPECT_GT(a[0], -1.01f);
        EXPECT_EQ(b[0], 1.0f);
        EXPECT_EQ(b[1], 0.0f);
        EXPECT_NEAR(b[2], 128.0f / 255.0f, 1e-7f);
        // 51 / 255 = 0.2, as colour bytes are divided by 255 and not by 256.
        EXPECT_NEAR(b[3], 0.2f, 1e-7f);
    }
    {
        SCOPED_TRACE("half to float");
        // Two vertices of four halves each, covering a subnormal, negative zero, both infinities,
        // a NaN, two ordinary numbers and the largest finite half.
        std::vector<uint16_t> halves = { 0x0001, 0x8000, 0x7C00, 0xFC00, 0x7E00, 0x3C00, 0xC000, 0x7BFF };
        std::vector<float> out(8);
        VertexDataInfo s = Single(halves, 2, ch, kChannelFormatFloat16, 4), d = Single(out, 2, ch, kChannelFormatFloat, 4);
        CopyVertexDataChannels(2, 1u << ch, s, d);
        EXPECT_EQ(out[0], std::ldexp(1.0f, -24)); // smallest subnormal
        EXPECT_EQ(out[1], 0.0f);
        // -0 compares equal to 0, so the sign needs a check of its own.
        EXPECT_TRUE(std::signbit(out[1]));
        EXPECT_EQ(out[2], INFINITY);
        EXPECT_EQ(out[3], -INFINITY);
        EXPECT_TRUE(std::isnan(out[4]));
        EXPECT_EQ(out[5], 1.0f);
        EXPECT_EQ(out[6], -2.0f);
        EXPECT_EQ(out[7], 65504.0f);
    }
}

TEST(VertexChannelCopyTest, DimensionChangesZeroFillOrCut)
{
    const int ch = kShaderChannelTexCoord1;
    // Two vertices of two floats, (1, 2) and (3, 4).
    std::vector<float> src = { 1, 2, 3, 4 };
    const struct
    {
        uint8_t format;
        uint8_t dimension;
        std::vector<float> expected;
    } cases[] = {
        { kChannelFormatFloat, 4, { 1, 2, 0, 0, 3, 4, 0, 0 } },
        { kChannelFormatFloat, 1, { 1, 3 } },
        { kChannelFormatFloat, 2, { 1, 2, 3, 4 } },
    };
    for (const auto& c : cases)
    {
        // 9 appears in none of the expected results, so a component that was not written stands
        // out.
        std::vector<float> dst(c.expected.size(), 9.0f);
        VertexDataInfo s = Single(src, 2, ch, kChannelFormatFloat, 2), d = Single(dst, 2, ch, c.format, c.dimension);
        CopyVertexDataChannels(2, 1u << ch, s, d);
        EXPECT_EQ(dst, c.expected) << "dimension " << (int)c.dimension;
    }

    // Converting keeps min(source, destination) components and zero-fills the rest.
    std::vector<float> rgb = { 1.0f, 0.0f, 1.0f };
    // The marker byte makes sure that the fourth component is really written and not just left
    // over.
    std::vector<uint8_t> rgba(4, 0xAA);
    VertexDataInfo s = Single(rgb, 1, ch, kChannelFormatFloat, 3), d = Single(rgba, 1, ch, kChannelFormatColor, 4);
    CopyVertexDataChannels(1, 1u << ch, s, d);
    // Three floats fill three components and the fourth becomes 0, not 255. Code that needs an
    // opaque colour has to supply the fourth component.
    EXPECT_EQ(rgba, (std::vector<uint8_t>{ 255, 0, 255, 0 }));
}

TEST(VertexChannelCopyTest, UnsupportedConversionSkipsOnlyThatChannel)
{
    LogRecorder log;
    VertexData source;
    ASSERT_TRUE(source.Resize(2, V | C, 0, kVertexStreamsDefault, kVertexChannelsDefault));
    FillPattern(source, 11);
    VertexData dest;
    // The source has its colour in the default format and the destination in the byte format, a
    // pair without a conversion. The stream splits differ as well, so the positions are copied
    // from a stride of 16 to one of 12.
    const VertexChannelsLayout bytesColour = Layout({ { kShaderChannelColor, { kChannelFormatByte, 4 } } });
    ASSERT_TRUE(dest.Resize(2, V | C, 0, kVertexStreamsSkinnedHotColdSplit, bytesColour));
    std::memset(dest.GetDataPtr(), 0xEE, dest.GetDataSize());

    CopyVertexDataChannels(2, V | C, source, dest);
    // The message comes once for the channel and not once for each of the 2 vertices.
    EXPECT_EQ(log.Count("Unsupported conversion of vertex formats"), 1u);
    for (uint32_t i = 0; i < 2; ++i)
    {
        EXPECT_EQ(0, std::memcmp(&dest.MakeStrideIterator<Vector3f>(kShaderChannelVertex)[i],
                                 &source.MakeStrideIterator<Vector3f>(kShaderChannelVertex)[i], 12));
        // The skipped channel keeps what the destination held before, so its content is whatever
        // the caller put there.
        EXPECT_EQ(dest.MakeStrideIterator<uint32_t>(kShaderChannelColor)[i], 0xEEEEEEEEu);
    }
}

TEST(VertexDataTest, ClearWritesOpaqueWhiteColoursAndZeros)
{
    VertexData data;
    ASSERT_TRUE(data.Resize(4, V | C | UV0, 0, kVertexStreamsSkinnedHotColdSplit, kVertexChannelsDefault));
    std::memset(data.GetDataPtr(), 0x5A, data.GetDataSize());
    // Starts at vertex 1 and clears 2 vertices, which leaves vertices 0 and 3 to show a range that
    // is off by one.
    ClearVertexDataChannels(1, 2, V | C | UV0, data);
    for (uint32_t i = 0; i < 4; ++i)
    {
        const bool cleared = i == 1 || i == 2;
        const uint8_t* v = reinterpret_cast<const uint8_t*>(&data.MakeStrideIterator<Vector3f>(kShaderChannelVertex)[i]);
        const uint8_t* uv = reinterpret_cast<const uint8_t*>(&data.MakeStrideIterator<Vector2f>(kShaderChannelTexCoord0)[i]);
        for (int b = 0; b < 12; ++b)
            EXPECT_EQ(v[b], cleared ? 0 : 0x5A) << "vertex " << i;
        for (int b = 0; b < 8; ++b)
            EXPECT_EQ(uv[b], cleared ? 0 : 0x5A) << "vertex " << i;
        // All four bytes are 0xFF, where plain zeros would give transparent black.
        EXPECT_EQ(data.MakeStrideIterator<uint32_t>(kShaderChannelColor)[i], cleared ? 0xFFFFFFFFu : 0x5A5A5A5Au);
    }
    // Vertices past the end are not touched.
    ClearVertexDataChannels(3, 100, V, data);
    // Vertex 3 is the only one inside the requested range; its x held 0x5A bytes before the call.
    EXPECT_EQ(data.MakeStrideIterator<Vector3f>(kShaderChannelVertex)[3].x, 0.0f);
}

TEST(VertexDataTest, SwapEndianessReversesFloatAndHalfComponentsOnly)
{
    // Mixes component sizes within one block, so the swap has to go by the format of each channel
    // and cannot treat the block as a run of 4-byte words.
    const VertexChannelsLayout mixed = Layout({ { kShaderChannelNormal, { kChannelFormatFloat16, 4 } },
                                                { kShaderChannelTexCoord0, { kChannelFormatByte, 2 } },
                                                { kShaderChannelTexCoord1, { 4, 1 } } });
    VertexData data;
    ASSERT_TRUE(data.Resize(3, V | N | C | UV0 | UV1, 0, kVertexStreamsSkinnedHotColdSplit, mixed));
    FillPattern(data, 0);
    const std::vector<uint8_t> before(data.GetDataPtr(), data.GetDataPtr() + data.GetDataSize());

    data.SwapEndianess();
    for (uint32_t i = 0; i < 3; ++i)
    {
        const uint8_t* v = reinterpret_cast<const uint8_t*>(data.MakeStrideIterator<uint8_t>(kShaderChannelVertex, i).GetPointer());
        // The same place in the saved copy, found by its distance from the start of the block.
        // This works because the swap moves no channel.
        const uint8_t* ov = before.data() + (v - data.GetDataPtr());
        // The bytes are mirrored within a float, not across the vector: byte 0 receives the old
        // byte 3, and x, y and z keep their order.
        for (int k = 0; k < 3; ++k)
            for (int b = 0; b < 4; ++b)
                EXPECT_EQ(v[k * 4 + b], ov[k * 4 + 3 - b]);
        const uint8_t* n = reinterpret_cast<const uint8_t*>(data.MakeStrideIterator<uint8_t>(kShaderChannelNormal, i).GetPointer());
        const uint8_t* on = before.data() + (n - data.GetDataPtr());
        for (int k = 0; k < 4; ++k)
        {
            // For a half only the two bytes of a pair change places.
            EXPECT_EQ(n[k * 2], on[k * 2 + 1]);
            EXPECT_EQ(n[k * 2 + 1], on[k * 2]);
        }
        for (int channel : { (int)kShaderChannelColor, (int)kShaderChannelTexCoord0, (int)kShaderChannelTexCoord1 })
        {
            const uint8_t* p = &data.MakeStrideIterator<uint8_t>(channel, i)[0];
            // The element size limits the comparison to the channel's own bytes.
            EXPECT_EQ(0, std::memcmp(p, before.data() + (p - data.GetDataPtr()), data.GetChannel(channel).GetElementSize()))
                << "channel " << channel;
        }
    }
    // Swapping is its own inverse, so a second call must restore the whole block, the bytes
    // between the streams included.
    data.SwapEndianess();
    EXPECT_EQ(0, std::memcmp(data.GetDataPtr(), before.data(), before.size()));
}

TEST(VertexDataTest, MaskedCopyKeepsStreamsAndFormats)
{
    const VertexChannelsLayout halfUV = Layout({ { kShaderChannelTexCoord0, { kChannelFormatFloat16, 2 } } });
    VertexData source;
    ASSERT_TRUE(source.Resize(5, V | N | C | UV0 | T, 0, kVertexStreamsSkinnedHotColdSplit, halfUV));
    FillPattern(source, 42);

    // UV1 is requested but the source lacks it, so the copy has only the channels found in both
    // the mask and the source.
    VertexData part(source, V | UV0 | UV1);
    EXPECT_EQ(part.GetChannelMask(), V | UV0);
    EXPECT_EQ(part.GetChannel(kShaderChannelTexCoord0).stream, 1);
    EXPECT_EQ(part.GetChannel(kShaderChannelTexCoord0).format, kChannelFormatFloat16);
    EXPECT_EQ(part.GetStream(0).stride, 12);
    // Without N and T, stream 0 shrinks to 5 x 12 = 60 bytes, and stream 1 starts at the next
    // aligned offset, 64. The copy works out its offsets anew and cannot reuse those of the
    // source.
    EXPECT_EQ(part.GetStream(1).offset, 64u);
    for (uint32_t i = 0; i < 5; ++i)
    {
        EXPECT_EQ(0, std::memcmp(&part.MakeStrideIterator<uint8_t>(kShaderChannelVertex, i)[0],
                                 &source.MakeStrideIterator<uint8_t>(kShaderChannelVertex, i)[0], 12));
        // Two halves fill exactly 4 bytes, so one word compares the whole uv.
        EXPECT_EQ(part.MakeStrideIterator<uint32_t>(kShaderChannelTexCoord0)[i],
                  source.MakeStrideIterator<uint32_t>(kShaderChannelTexCoord0)[i]);
    }

    // The same size: the whole block is copied, the bytes between streams too.
    VertexData whole(source, kShaderChannelsAll);
    ASSERT_EQ(whole.GetDataSize(), source.GetDataSize());
    EXPECT_EQ(0, std::memcmp(whole.GetDataPtr(), source.GetDataPtr(), source.GetDataSize()));
    // The copy has a block of its own, so changing one of the two does not affect the other.
    EXPECT_NE(whole.GetDataPtr(), source.GetDataPtr());

    VertexData empty;
    // The swap exchanges block and layout together: the first object takes over the channels, and
    // the second is left with the null pointer of an empty one.
    swap(empty, whole);
    EXPECT_EQ(whole.GetDataPtr(), nullptr);
    EXPECT_EQ(empty.GetChannelMask(), source.GetChannelMask());
}
}
