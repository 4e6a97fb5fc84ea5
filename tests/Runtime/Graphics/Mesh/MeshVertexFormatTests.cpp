/*
 * Checks how a mesh's channel table and a shader's requested channels become a vertex declaration,
 * and how the buffer set is extended to match. Each test builds formats from small tables, asks
 * for declarations, and reads the resulting layout back from a recording device. The fixture
 * installs that device and a known set of defaultable channels in global state, and puts both back
 * afterwards. The declaration and the buffer set are produced by separate calls, so several tests
 * check that the two agree on where the constant streams go. The remaining tests cover caching,
 * the stream limit and the sharing of formats.
 */
#include <gtest/gtest.h>

#include <initializer_list>
#include <string>
#include <utility>

#include "Runtime/GfxDevice/GfxDevice.h"
#include "Runtime/Graphics/Mesh/MeshBuffers.h"
#include "Runtime/Graphics/Mesh/MeshVertexFormat.h"
#include "Runtime/Serialize/SerializeTestSupport.h"
#include "Runtime/Shaders/GraphicsCaps.h"
#include "fakes/RecordingGfxDevice.h"

namespace
{
// Channel sets are bit masks with one bit per shader channel, so they combine with | and fit the
// lower half of a cache key.
const uint32_t V = 1u << kShaderChannelVertex;
const uint32_t N = 1u << kShaderChannelNormal;
const uint32_t C = 1u << kShaderChannelColor;
const uint32_t UV0 = 1u << kShaderChannelTexCoord0;
const uint32_t UV1 = 1u << kShaderChannelTexCoord1;
const uint32_t T = 1u << kShaderChannelTangent;
const uint32_t kGLESDefaults = C;

ChannelInfo Rec(uint8_t stream, uint8_t offset, uint8_t format, uint8_t dimension)
{
    ChannelInfo info;
    info.stream = stream;
    info.offset = offset;
    info.format = format;
    info.dimension = dimension;
    return info;
}

// Channels not listed keep a default record, which counts as unavailable. A channel listed twice
// would keep its last record.
VertexChannelsInfo Table(std::initializer_list<std::pair<int, ChannelInfo> > records)
{
    VertexChannelsInfo table;
    for (const auto& r : records)
        table[r.first] = r.second;
    return table;
}

class MeshVertexFormatTest : public ::testing::Test
{
protected:
    void SetUp() override
    {
        // The defaultable channels are global, so the old value is kept for TearDown and each test
        // starts with COLOR alone defaultable.
        m_SavedDefaults = gGraphicsCaps.defaultStreamChannels;
        gGraphicsCaps.defaultStreamChannels = kGLESDefaults;
        m_Device = new RecordingGfxDevice();
        SetGfxDevice(m_Device);
        // The same device serves as both the current and the real one, unless a test replaces the
        // real one.
        SetRealGfxDevice(m_Device);
    }
    void TearDown() override
    {
        // Both global pointers are cleared before the device they point to is deleted.
        SetRealGfxDevice(nullptr);
        SetGfxDevice(nullptr);
        delete m_Device;
        gGraphicsCaps.defaultStreamChannels = m_SavedDefaults;
    }

    const VertexChannelsInfo& Layout(VertexDeclaration* declaration)
    {
        EXPECT_NE(declaration, nullptr);
        return RecordingGfxDevice::LayoutOf(declaration);
    }
    // Counts declarations on the fixture's device, not cache entries in a format. Several entries,
    // or several formats, can share one declaration.
    int Created() const { return m_Device->VertexDeclarations().CreatedCount(); }

    RecordingGfxDevice* m_Device = nullptr;
    uint32_t m_SavedDefaults = 0;
};

TEST_F(MeshVertexFormatTest, UsedStreamsAndTheCacheKey)
{
    MeshVertexFormat none(1, VertexChannelsInfo(), false);
    // An empty table still counts as one stream.
    EXPECT_EQ(none.GetUsedStreamCount(), 1);
    EXPECT_EQ(none.GetAvailableChannels(), 0u);
    MeshVertexFormat split(2, Table({ { kShaderChannelVertex, Rec(0, 0, 0, 3) }, { kShaderChannelTexCoord0, Rec(2, 0, 0, 2) } }),
                           false);
    // The count is the highest stream index plus one, so streams 0 and 2 give 3 although nothing
    // uses stream 1. Appended streams therefore start at 3.
    EXPECT_EQ(split.GetUsedStreamCount(), 3);
    EXPECT_EQ(split.GetAvailableChannels(), V | UV0);

    // The requested mask fills the lower 32 bits and the second format's id the upper 32. Without
    // a second format the upper half is 0; with format 2 it is 2.
    EXPECT_EQ(MeshVertexFormat::MakeCacheKey(V | UV0, nullptr), (uint64_t)(V | UV0));
    EXPECT_EQ(MeshVertexFormat::MakeCacheKey(V | UV0, &split), (uint64_t)(V | UV0) | (2ull << 32));
}

// The channel walk, one requested set at a time, on OpenGL ES (COLOR defaultable) unless a case says otherwise.
TEST_F(MeshVertexFormatTest, DeclarationsFeedEachRequestedChannel)
{
    const ChannelInfo position = Rec(0, 0, 0, 3);
    const ChannelInfo uv = Rec(0, 12, 0, 2);
    // TEXCOORD1 falls back to the mesh's TEXCOORD record, even when TEXCOORD itself was not
    // requested, but there is no fallback the other way. Constant streams are numbered after the
    // mesh's own in channel order. In the last case NORMAL takes stream 1, COLOR takes stream 2,
    // and TANGENT joins NORMAL on stream 1 at offset 0.
    const struct Case
    {
        const char* name;
        VertexChannelsInfo mesh;
        uint32_t defaults;
        uint32_t requested;
        std::vector<std::pair<int, ChannelInfo> > expected; // every other channel unfed
        int bufferStreams;                                   // after the constant streams are appended
    } cases[] = {
        { "only TEXCOORD, asked TEXCOORD and TEXCOORD1",
          Table({ { kShaderChannelVertex, position }, { kShaderChannelTexCoord0, uv } }), kGLESDefaults,
          V | UV0 | UV1,
          { { kShaderChannelVertex, position }, { kShaderChannelTexCoord0, uv }, { kShaderChannelTexCoord1, uv } }, 1 },
        { "only TEXCOORD, asked TEXCOORD1 alone",
          Table({ { kShaderChannelVertex, position }, { kShaderChannelTexCoord0, uv } }), kGLESDefaults, V | UV1,
          { { kShaderChannelVertex, position }, { kShaderChannelTexCoord1, uv } }, 1 },
        { "TEXCOORD1 without TEXCOORD",
          Table({ { kShaderChannelVertex, position }, { kShaderChannelTexCoord1, uv } }), kGLESDefaults,
          V | UV0 | UV1, { { kShaderChannelVertex, position }, { kShaderChannelTexCoord1, uv } }, 1 },
        { "TEXCOORD1 without TEXCOORD, TEXCOORD defaultable",
          Table({ { kShaderChannelVertex, position }, { kShaderChannelTexCoord1, uv } }), kGLESDefaults | UV0,
          V | UV0 | UV1,
          { { kShaderChannelVertex, position }, { kShaderChannelTexCoord0, Rec(1, 0, 2, 4) },
            { kShaderChannelTexCoord1, uv } }, 2 },
        { "two streams without colours, asked COLOR",
          Table({ { kShaderChannelVertex, position }, { kShaderChannelNormal, Rec(0, 12, 0, 3) },
                  { kShaderChannelTexCoord0, Rec(1, 0, 0, 2) } }),
          kGLESDefaults, V | C | UV0,
          { { kShaderChannelVertex, position }, { kShaderChannelColor, Rec(2, 4, 2, 4) },
            { kShaderChannelTexCoord0, Rec(1, 0, 0, 2) } }, 3 },
        { "no default streams, asked COLOR", Table({ { kShaderChannelVertex, position } }), 0, V | C,
          { { kShaderChannelVertex, position } }, 1 },
        { "NORMAL and TANGENT defaultable", Table({ { kShaderChannelVertex, position } }), N | T, V | N | T,
          { { kShaderChannelVertex, position }, { kShaderChannelNormal, Rec(1, 4, 2, 4) },
            { kShaderChannelTangent, Rec(1, 0, 2, 4) } }, 2 },
        { "both default kinds, in channel order", Table({ { kShaderChannelVertex, position } }), N | C | T,
          V | N | C | T,
          { { kShaderChannelVertex, position }, { kShaderChannelNormal, Rec(1, 4, 2, 4) },
            { kShaderChannelColor, Rec(2, 4, 2, 4) }, { kShaderChannelTangent, Rec(1, 0, 2, 4) } }, 3 },
    };
    for (const Case& c : cases)
    {
        SCOPED_TRACE(c.name);
        // Set before the declaration is requested, since it decides which missing channels get a
        // constant. TearDown restores the original value whatever the last case left.
        gGraphicsCaps.defaultStreamChannels = c.defaults;
        MeshVertexFormat format(1, c.mesh, false);
        VertexChannelsInfo expected;
        for (const auto& e : c.expected)
            expected[e.first] = e.second;
        const VertexChannelsInfo& layout = Layout(format.GetVertexDeclaration(c.requested, nullptr));
        // Walks all the channels, so one that is fed without being expected fails too.
        for (int ch = 0; ch < kShaderChannelCount; ++ch)
            EXPECT_EQ(layout[ch], expected[ch]) << "channel " << ch;

        // The buffer set gets the constant streams at the indices the declaration names.
        MeshBuffers buffers;
        // Appending starts from the format's own stream count, the same starting point the
        // declaration uses. The mesh's own stream entries stay unfilled because only the appended
        // ones are examined.
        buffers.streamCount = format.GetUsedStreamCount();
        AddDefaultStreamsToMeshBuffers(buffers, 10, c.requested, format.GetAvailableChannels());
        for (int ch = 0; ch < kShaderChannelCount; ++ch)
        {
            // Leaves just the channels fed by a constant: skipped are those in another format,
            // those the mesh has itself, and those expected to stay unfed.
            if (expected[ch].format != kChannelFormatColor || c.mesh[ch].IsValid() || !expected[ch].IsValid())
                continue;
            // NORMAL and TANGENT read from constant buffer kind 1, the other channels from kind 0.
            // Each kind packs two four-byte values, at offsets 0 and 4, which gives the stride of
            // 8.
            const int kind = ch == kShaderChannelNormal || ch == kShaderChannelTangent ? 1 : 0;
            // Fatal, because the index is used on the stream array right after.
            ASSERT_LT(expected[ch].stream, buffers.streamCount) << "channel " << ch;
            const VertexStreamSource& stream = buffers.vertexStreams[expected[ch].stream];
            EXPECT_EQ(stream.buffer, m_Device->GetDefaultVertexBuffer(kind, 10).buffer) << "channel " << ch;
            EXPECT_EQ(stream.stride, 8u);
        }
        EXPECT_EQ(buffers.streamCount, c.bufferStreams);
    }
}

TEST_F(MeshVertexFormatTest, DefaultStreamsHoldTheConstantValues)
{
    gGraphicsCaps.defaultStreamChannels = N | C | T;
    MeshBuffers buffers;
    buffers.streamCount = 1;
    // TANGENT is defaultable but not requested. NORMAL and COLOR need different constant buffers,
    // so the count goes from 1 to 3.
    AddDefaultStreamsToMeshBuffers(buffers, 3, V | N | C, V);
    ASSERT_EQ(buffers.streamCount, 3);
    const std::vector<uint8_t>& normals = RecordingGfxDevice::BufferBytes(buffers.vertexStreams[1].buffer);
    const std::vector<uint8_t>& colours = RecordingGfxDevice::BufferBytes(buffers.vertexStreams[2].buffer);
    // Three vertices at 8 bytes each need at least 24 bytes; the buffer may be larger.
    ASSERT_GE(normals.size(), 24u);
    ASSERT_GE(colours.size(), 24u);
    // NORMAL at offset 4 reads (0, 0, 1, 0); COLOR at offset 4 reads white.
    EXPECT_EQ(std::vector<uint8_t>(normals.begin() + 4, normals.begin() + 8), (std::vector<uint8_t>{ 0, 0, 0xFF, 0 }));
    EXPECT_EQ(std::vector<uint8_t>(colours.begin() + 4, colours.begin() + 8),
              (std::vector<uint8_t>{ 0xFF, 0xFF, 0xFF, 0xFF }));
}

TEST_F(MeshVertexFormatTest, ChannelsNothingCanFeedShareTheDeclaration)
{
    MeshVertexFormat format(1, Table({ { kShaderChannelVertex, Rec(0, 0, 0, 3) }, { kShaderChannelTexCoord0, Rec(0, 12, 0, 2) } }),
                            false);
    // NORMAL is neither in the table nor defaultable here, so asking for it changes nothing. Both
    // masks must end in a single cache entry, or such requests would fill the cache with equal
    // layouts.
    VertexDeclaration* withNormal = format.GetVertexDeclaration(V | UV0 | N, nullptr);
    VertexDeclaration* without = format.GetVertexDeclaration(V | UV0, nullptr);
    EXPECT_EQ(withNormal, without);
    EXPECT_EQ(format.GetCachedDeclarationCount(), 1u);
    EXPECT_EQ(Created(), 1);

    // Another format with the same resulting layout gets the device's one declaration.
    MeshVertexFormat twin(2, format.GetChannels(), false);
    EXPECT_EQ(twin.GetVertexDeclaration(V | UV0, nullptr), without);
    EXPECT_EQ(Created(), 1);
}

TEST_F(MeshVertexFormatTest, SecondFormatStreamsFollowAndWin)
{
    MeshVertexFormat mesh(1, Table({ { kShaderChannelVertex, Rec(0, 0, 0, 3) }, { kShaderChannelNormal, Rec(0, 12, 0, 3) } }),
                          false);
    MeshVertexFormat extraA(7, Table({ { kShaderChannelNormal, Rec(0, 0, 1, 4) }, { kShaderChannelTexCoord0, Rec(1, 0, 0, 2) } }),
                            false);
    MeshVertexFormat extraB(9, Table({ { kShaderChannelTexCoord0, Rec(0, 0, 0, 4) } }), false);

    // The mesh uses one stream, so extraA's streams 0 and 1 become 1 and 2. Both formats have
    // NORMAL, and the second one's record replaces the mesh's.
    const VertexChannelsInfo& layout = Layout(mesh.GetVertexDeclaration(V | N | UV0, &extraA));
    EXPECT_EQ(layout[kShaderChannelVertex], Rec(0, 0, 0, 3));
    EXPECT_EQ(layout[kShaderChannelNormal], Rec(1, 0, 1, 4));
    EXPECT_EQ(layout[kShaderChannelTexCoord0], Rec(2, 0, 0, 2));

    const VertexChannelsInfo& other = Layout(mesh.GetVertexDeclaration(V | N | UV0, &extraB));
    // extraB has no NORMAL, so the mesh's record stays in use. The mask is the same as before, so
    // a wrong answer here would mean the second format is missing from the cache key.
    EXPECT_EQ(other[kShaderChannelNormal], Rec(0, 12, 0, 3));
    EXPECT_EQ(other[kShaderChannelTexCoord0], Rec(1, 0, 0, 4));

    mesh.GetVertexDeclaration(V | N | UV0, nullptr);
    mesh.GetVertexDeclaration(V | N | UV0, &extraA);
    // Three entries: extraA, extraB and no second format. The repeated extraA request is a cache
    // hit, and the three layouts differ, so the device also made three.
    EXPECT_EQ(mesh.GetCachedDeclarationCount(), 3u);
    EXPECT_EQ(Created(), 3);
}

TEST_F(MeshVertexFormatTest, NoDeclarationOrBufferSetUsesAFifthStream)
{
    LogRecorder log;
    // Three streams of its own and two of the second format: the second's stream 1 would be stream 4.
    MeshVertexFormat mesh(1, Table({ { kShaderChannelVertex, Rec(0, 0, 0, 3) }, { kShaderChannelNormal, Rec(1, 0, 0, 3) },
                                     { kShaderChannelTexCoord0, Rec(2, 0, 0, 2) } }),
                          false);
    MeshVertexFormat extra(2, Table({ { kShaderChannelTexCoord1, Rec(0, 0, 0, 2) }, { kShaderChannelTexCoord2, Rec(1, 0, 0, 4) } }),
                           false);
    const uint32_t all = V | N | UV0 | UV1 | (1u << kShaderChannelTexCoord2);
    const VertexChannelsInfo& layout = Layout(mesh.GetVertexDeclaration(all, &extra));
    EXPECT_EQ(layout[kShaderChannelTexCoord1], Rec(3, 0, 0, 2));
    // Stream 1 of the second format would land at 3 + 1 = 4, past the last usable index 3. The
    // channel is left unfed and the rest of the declaration is kept.
    EXPECT_EQ(layout[kShaderChannelTexCoord2], ChannelInfo());
    EXPECT_EQ(log.Count("need a vertex stream"), 1u);
    mesh.GetVertexDeclaration(all, &extra);
    // The repeated request comes from the cache, so the message is not logged for every draw.
    EXPECT_EQ(log.Count("need a vertex stream"), 1u);

    // Four streams in use: a defaultable COLOR stays unfed in the declaration and in the buffer set.
    MeshVertexFormat full(3, Table({ { kShaderChannelVertex, Rec(0, 0, 0, 3) }, { kShaderChannelNormal, Rec(1, 0, 0, 3) },
                                     { kShaderChannelTexCoord0, Rec(2, 0, 0, 2) }, { kShaderChannelTangent, Rec(3, 0, 0, 4) } }),
                          false);
    // The request reads only stream 0 of the mesh, yet the constant stream would be numbered after
    // all four streams of the table, so COLOR finds no room.
    const VertexChannelsInfo& colourless = Layout(full.GetVertexDeclaration(V | C, nullptr));
    EXPECT_EQ(colourless[kShaderChannelColor], ChannelInfo());
    EXPECT_EQ(log.Count("need a vertex stream"), 2u);
    MeshBuffers buffers;
    buffers.streamCount = 4;
    AddDefaultStreamsToMeshBuffers(buffers, 10, V | C, full.GetAvailableChannels());
    // The buffer set must refuse the stream as well; a count of 5 would disagree with the
    // declaration.
    EXPECT_EQ(buffers.streamCount, 4);
}

TEST_F(MeshVertexFormatTest, RangeFormCoversEveryReachableVertex)
{
    DrawBuffersRange range;
    range.baseVertex = 10;
    range.firstVertex = 20;
    range.vertexCount = 5;
    MeshBuffers buffers;
    buffers.streamCount = 1;
    AddDefaultStreamsToMeshBuffers(buffers, range, V | C, V);
    ASSERT_EQ(buffers.streamCount, 2);
    // 35 vertices reachable: the constant buffer holds the next power of two of them.
    EXPECT_EQ(RecordingGfxDevice::BufferBytes(buffers.vertexStreams[1].buffer).size(), 64u * 8);
}

TEST_F(MeshVertexFormatTest, RealDeviceFormatsAskTheRealDevice)
{
    RecordingGfxDevice real;
    SetRealGfxDevice(&real);
    // The last argument sends declaration requests to the real device instead of the current one.
    MeshVertexFormat format(1, Table({ { kShaderChannelVertex, Rec(0, 0, 0, 3) } }), true);
    format.GetVertexDeclaration(V, nullptr);
    EXPECT_EQ(real.VertexDeclarations().CreatedCount(), 1);
    EXPECT_EQ(Created(), 0);
    // The replacement lives on this test's stack, so the global pointer must leave it before the
    // test returns.
    SetRealGfxDevice(m_Device);
}

TEST_F(MeshVertexFormatTest, ManagerSharesOneFormatPerTable)
{
    MeshVertexFormatManager manager;
    const VertexChannelsInfo a = Table({ { kShaderChannelVertex, Rec(0, 0, 0, 3) } });
    const VertexChannelsInfo b = Table({ { kShaderChannelVertex, Rec(0, 0, 0, 3) }, { kShaderChannelColor, Rec(0, 12, 2, 4) } });
    MeshVertexFormat* first = manager.GetMeshVertexFormat(a);
    MeshVertexFormat* second = manager.GetMeshVertexFormat(b);
    // Ids start at 1. As the upper half of a cache key they cannot be confused with the 0 that
    // means no second format.
    EXPECT_EQ(first->GetId(), 1u);
    EXPECT_EQ(second->GetId(), 2u);
    EXPECT_EQ(manager.GetMeshVertexFormat(a), first);
    EXPECT_EQ(manager.GetMeshVertexFormat(b), second);
    // Pointers stay valid as the map grows.
    for (int i = 1; i < 40; ++i)
        manager.GetMeshVertexFormat(Table({ { kShaderChannelVertex, Rec(0, 0, 0, (uint8_t)(i % 4 + 1)) },
                                            { kShaderChannelTexCoord0, Rec(0, (uint8_t)i, 0, 2) } }));
    EXPECT_EQ(manager.GetMeshVertexFormat(a), first);

    // The mask is packed into a table in channel order: position takes bytes 0 to 11 and the
    // colour starts at 12. That equals table b, so the existing format is returned.
    MeshVertexFormat* byMask = manager.GetDefault(V | C);
    EXPECT_EQ(byMask, second);
    EXPECT_EQ(manager.GetDefault(V | C), second);

    // The process-wide manager comes from the runtime initialisers.
    DefaultMeshVertexFormat fixed(V | UV0);
    MeshVertexFormat* format = fixed.GetVertexFormat();
    // A second call gives the same pointer, and the process-wide manager returns it for the same
    // mask too.
    EXPECT_EQ(fixed.GetVertexFormat(), format);
    EXPECT_EQ(GetMeshVertexFormatManager().GetDefault(V | UV0), format);
    EXPECT_EQ(format->GetChannels()[kShaderChannelTexCoord0], Rec(0, 12, 0, 2));
}
}
