/*
 * Tests dynamic batching from the index arithmetic up to the recorded draw call. Two table tests
 * call TransformIndices and GetPrimitiveCountForIndices directly. The others open a batch on a
 * RecordingGfxDevice with room for a stated number of vertices and indices, append meshes or
 * sprites, and close it; draws, bytes and statistics are read after the close. The fixture
 * installs the device and one changed capability as globals and puts both back afterwards.
 */
#include <gtest/gtest.h>

#include <cstring>
#include <vector>

#include "Runtime/GfxDevice/ChannelAssigns.h"
#include "Runtime/GfxDevice/DynamicBatching.h"
#include "Runtime/GfxDevice/GfxDevice.h"
#include "Runtime/Graphics/Mesh/MeshBuffers.h"
#include "Runtime/Graphics/SpriteVertex.h"
#include "Runtime/Math/Matrix4x4.h"
#include "Runtime/Shaders/GraphicsCaps.h"
#include "fakes/RecordingGfxDevice.h"

namespace
{
TEST(TransformIndicesTest, RebasesAndJoinsStrips)
{
    struct Case
    {
        const char* name;
        std::vector<uint16_t> source;
        // Each result is source - firstVertex + baseVertex in 16 bits: 10 - 10 + 4 gives 4, and 0
        // - 1 + 0 wraps to 0xFFFF. byteOffset counts bytes, so 4 skips two indices.
        uint32_t byteOffset, firstVertex, baseVertex;
        // In these cases a strip at baseVertex 0 opens the batch and gets no join. The later one
        // repeats the last written index and its own first, 77 and 4, and an odd strip repeats its
        // last index, so 5 indices become 2 + 5 + 1 = 8.
        bool isStrip;
        std::vector<uint16_t> expected; // after one index 77 already written
    } cases[] = {
        { "list moved up", { 10, 11, 12 }, 0, 10, 4, false, { 4, 5, 6 } },
        { "list moved down past zero wraps in 16 bits", { 0, 1 }, 0, 1, 0, false, { 0xFFFF, 0 } },
        { "byte offset skips indices", { 9, 9, 0, 1, 2 }, 4, 0, 3, false, { 3, 4, 5 } },
        { "first strip of a batch: no join, even", { 0, 1, 2, 3 }, 0, 0, 0, true, { 0, 1, 2, 3 } },
        { "first strip, odd: last repeated", { 0, 1, 2 }, 0, 0, 0, true, { 0, 1, 2, 2 } },
        { "later strip: joined to the last written", { 0, 1, 2, 3, 4 }, 0, 0, 4, true, { 77, 4, 4, 5, 6, 7, 8, 8 } },
        { "empty strip writes nothing", {}, 0, 0, 4, true, {} },
    };
    for (const Case& c : cases)
    {
        // The filler makes a write past the returned count visible. Slot 0 stands for the previous
        // strip's last index: the function gets a pointer to slot 1 and reads one behind it for a
        // join.
        std::vector<uint16_t> out(16, 0xABCD);
        out[0] = 77;
        const uint32_t written = TransformIndices(out.data() + 1, c.source.data(), c.byteOffset,
                                                  (uint32_t)c.source.size() - c.byteOffset / 2, c.firstVertex,
                                                  c.baseVertex, c.isStrip);
        ASSERT_EQ(written, c.expected.size()) << c.name;
        for (size_t i = 0; i < c.expected.size(); ++i)
            EXPECT_EQ(out[1 + i], c.expected[i]) << c.name << " index " << i;
        EXPECT_EQ(out[1 + written], 0xABCD) << c.name;
    }
}

TEST(TransformIndicesTest, PrimitiveCountsByTopology)
{
    struct Case
    {
        GfxPrimitiveType topology;
        uint32_t indices;
        bool quadsAsTriangles;
        // Twelve strip indices make 12 - 2 = 10 triangles or 12 - 1 = 11 lines, and too short a
        // strip gives 0 instead of wrapping below zero. Twelve quad indices are 3 quads, or 6
        // triangles when rewritten. The value 6 matches no handled topology and gives 0.
        uint32_t expected;
    } cases[] = {
        { kPrimitiveTriangles, 12, false, 4 },  { kPrimitiveTriangleStrip, 12, false, 10 },
        { kPrimitiveQuads, 12, false, 3 },      { kPrimitiveQuads, 12, true, 6 },
        { kPrimitiveLines, 12, false, 6 },      { kPrimitiveLineStrip, 12, false, 11 },
        { kPrimitivePoints, 12, false, 12 },    { kPrimitiveTriangleStrip, 1, false, 0 },
        { kPrimitiveLineStrip, 0, false, 0 },   { (GfxPrimitiveType)6, 12, false, 0 },
    };
    for (const Case& c : cases)
        EXPECT_EQ(GetPrimitiveCountForIndices(c.indices, c.topology, c.quadsAsTriangles), c.expected)
            << c.topology << " " << c.indices;
}

// Position-only source vertices: stride 12.
struct PositionMesh
{
    // data.buffer points into this vector, so it must not be resized after construction, and a
    // copied PositionMesh would still point at the storage of its source.
    std::vector<float> positions;
    VertexBufferData data;

    explicit PositionMesh(std::vector<float> values) : positions(std::move(values))
    {
        data.channels[0].format = kChannelFormatFloat;
        data.channels[0].dimension = 3;
        data.streams[0].channelMask = 1;
        data.streams[0].stride = 12;
        // Spare bytes past the end, as a mesh's vertex block has.
        positions.resize(positions.size() + 4, 0.0f);
        // Taken after the resize, which may move the storage.
        data.buffer = reinterpret_cast<uint8_t*>(positions.data());
        // Leaves out the four spare floats: 12 given values become 16, and (16 - 4) / 3 is 4
        // vertices.
        data.vertexCount = (uint32_t)(positions.size() - 4) / 3;
    }
};

Matrix4x4f Translation(float x, float y, float z)
{
    Matrix4x4f m = Matrix4x4f::identity;
    m[12] = x;
    m[13] = y;
    m[14] = z;
    return m;
}

std::vector<float> Floats(const std::vector<uint8_t>& bytes)
{
    std::vector<float> out(bytes.size() / 4);
    std::memcpy(out.data(), bytes.data(), out.size() * 4);
    return out;
}

class DynamicBatchTest : public ::testing::Test
{
protected:
    void SetUp() override
    {
        m_SavedCaps = gGraphicsCaps;
        // Without native quads a quad batch is rewritten as triangles, which
        // QuadsAreRewrittenAsTrianglePairs depends on.
        gGraphicsCaps.hasNativeQuads = false;
        m_Device = new RecordingGfxDevice();
        SetGfxDevice(m_Device);
        m_Channels.Bind(kShaderChannelVertex, kVertexCompVertex);
    }
    void TearDown() override
    {
        // The global is cleared first so that it does not point at a deleted device.
        SetGfxDevice(nullptr);
        delete m_Device;
        gGraphicsCaps = m_SavedCaps;
    }
    const GfxDeviceStats::DrawStats& Stats() const { return m_Device->GetFrameStats().GetDrawStats(); }

    RecordingGfxDevice* m_Device = nullptr;
    GraphicsCaps m_SavedCaps;
    ChannelAssigns m_Channels;
};

TEST_F(DynamicBatchTest, TrianglesOfTwoMeshesDrawOnceInWorldSpaceWithRebasedIndices)
{
    // Four vertices, but each append names only the first three, so (5, 5, 5) must not reach the
    // batch: 2 x 3 vertices give the 18 floats expected below.
    const PositionMesh mesh({ 0, 0, 0, 1, 0, 0, 0, 1, 0, /* unused by the sub-mesh */ 5, 5, 5 });
    const uint16_t indices[3] = { 0, 1, 2 };
    m_Device->BeginDynamicBatching(m_Channels, 1, 12, nullptr, 6, 6, kPrimitiveTriangles);
    m_Device->DynamicBatchMesh(Translation(10, 0, 0), mesh.data, 0, 3, indices, 3, 0);
    m_Device->DynamicBatchMesh(Translation(0, 20, 0), mesh.data, 0, 3, indices, 3, 0);
    m_Device->EndDynamicBatching(kNoScaleTransform);

    ASSERT_EQ(m_Device->Draws().size(), 1u);
    const RecordingGfxDevice::Draw& draw = m_Device->Draws()[0];
    ASSERT_EQ(draw.indices.size(), 1u);
    // The second mesh starts at vertex 3, so its 0, 1, 2 become 3, 4, 5.
    EXPECT_EQ(draw.indices[0], (std::vector<uint16_t>{ 0, 1, 2, 3, 4, 5 }));
    const std::vector<float> expected = { 10, 0, 0, 11, 0, 0, 10, 1, 0, 0, 20, 0, 1, 20, 0, 0, 21, 0 };
    EXPECT_EQ(Floats(draw.vertexBytes), expected);
    // Drawn with an identity world matrix.
    EXPECT_EQ(0, std::memcmp(m_Device->GetWorldMatrix().GetPtr(), Matrix4x4f::identity.GetPtr(), 64));
    EXPECT_EQ(Stats().dynamicBatches, 1);
    EXPECT_EQ(Stats().dynamicBatchedObjects, 2);
    EXPECT_EQ(Stats().dynamicBatchedPrimitives, 2);
    EXPECT_EQ(Stats().dynamicBatchedVertices, 6);

    // The statistics are added once per batch: a second End has nothing open.
    m_Device->EndDynamicBatching(kNoScaleTransform);
    EXPECT_EQ(Stats().dynamicBatches, 1);
    EXPECT_EQ(m_Device->Draws().size(), 1u);
}

// The first strip is even and goes in as it is. The second starts at vertex 4 and gets the join 3,
// 4, then 4 to 8, then 8 again because five is odd: 4 + 8 = 12 indices, one below the 13 reserved.
TEST_F(DynamicBatchTest, StripsOfFourAndFiveJoinIntoTwelveIndices)
{
    const PositionMesh mesh({ 0, 0, 0, 1, 0, 0, 0, 1, 0, 1, 1, 0, 2, 0, 0 });
    const uint16_t four[4] = { 0, 1, 2, 3 };
    const uint16_t five[5] = { 0, 1, 2, 3, 4 };
    // Counts as the batcher sums them: 4 + 1, then 5 + 3.
    m_Device->BeginDynamicBatching(m_Channels, 1, 12, nullptr, 9, 13, kPrimitiveTriangleStrip);
    m_Device->DynamicBatchMesh(Matrix4x4f::identity, mesh.data, 0, 4, four, 4, 0);
    m_Device->DynamicBatchMesh(Matrix4x4f::identity, mesh.data, 0, 5, five, 5, 0);
    m_Device->EndDynamicBatching(kNoScaleTransform);

    ASSERT_EQ(m_Device->Draws().size(), 1u);
    EXPECT_EQ(m_Device->Draws()[0].indices[0],
              (std::vector<uint16_t>{ 0, 1, 2, 3, 3, 4, 4, 5, 6, 7, 8, 8 }));
    EXPECT_EQ(m_Device->Draws()[0].ranges[0].topology, kPrimitiveTriangleStrip);
    // 12 - 2, so the zero-area triangles of the join are counted too.
    EXPECT_EQ(Stats().dynamicBatchedPrimitives, 10);
}

TEST_F(DynamicBatchTest, QuadsAreRewrittenAsTrianglePairs)
{
    const PositionMesh mesh({ 0, 0, 0, 1, 0, 0, 1, 1, 0, 0, 1, 0, 2, 0, 0, 2, 1, 0 });
    // A quad a, b, c, d becomes a, b, c and a, c, d: the second one, 1, 4, 5, 2, turns into 1, 4,
    // 5, 1, 5, 2. The 8 passed to Begin counts quad indices, though 12 are written.
    const uint16_t quads[8] = { 0, 1, 2, 3, 1, 4, 5, 2 };
    m_Device->BeginDynamicBatching(m_Channels, 1, 12, nullptr, 6, 8, kPrimitiveQuads);
    m_Device->DynamicBatchMesh(Matrix4x4f::identity, mesh.data, 0, 6, quads, 8, 0);
    m_Device->EndDynamicBatching(kNoScaleTransform);

    ASSERT_EQ(m_Device->Draws().size(), 1u);
    EXPECT_EQ(m_Device->Draws()[0].ranges[0].topology, kPrimitiveTriangles);
    EXPECT_EQ(m_Device->Draws()[0].indices[0], (std::vector<uint16_t>{ 0, 1, 2, 0, 2, 3, 1, 4, 5, 1, 5, 2 }));
    // Indices written / 4 x 2.
    EXPECT_EQ(Stats().dynamicBatchedPrimitives, 12 / 4 * 2);
}

TEST_F(DynamicBatchTest, WithoutAChunkNothingIsWrittenOrDrawn)
{
    const PositionMesh mesh({ 0, 0, 0, 1, 0, 0, 0, 1, 0 });
    const uint16_t indices[3] = { 0, 1, 2 };
    // Set before Begin, so the batch gets no memory; the append and End must then do nothing and
    // leave the statistics at zero.
    m_Device->SetBufferLockFails(true);
    m_Device->BeginDynamicBatching(m_Channels, 1, 12, nullptr, 3, 3, kPrimitiveTriangles);
    m_Device->DynamicBatchMesh(Matrix4x4f::identity, mesh.data, 0, 3, indices, 3, 0);
    m_Device->EndDynamicBatching(kNoScaleTransform);
    EXPECT_TRUE(m_Device->Draws().empty());
    EXPECT_EQ(Stats().dynamicBatches, 0);
    EXPECT_EQ(Stats().dynamicBatchedObjects, 0);
}

TEST_F(DynamicBatchTest, AMeshThatWouldPassTheChunkIsLeftOut)
{
    const PositionMesh mesh({ 0, 0, 0, 1, 0, 0, 0, 1, 0 });
    const uint16_t indices[3] = { 0, 1, 2 };
    // Room for 4 vertices and 6 indices. The second mesh's indices would fit, 3 + 3 = 6, but its
    // vertices would not, 3 + 3 > 4, so it is left out whole and the first is still drawn.
    m_Device->BeginDynamicBatching(m_Channels, 1, 12, nullptr, 4, 6, kPrimitiveTriangles);
    m_Device->DynamicBatchMesh(Matrix4x4f::identity, mesh.data, 0, 3, indices, 3, 0);
    m_Device->DynamicBatchMesh(Matrix4x4f::identity, mesh.data, 0, 3, indices, 3, 0);
    m_Device->EndDynamicBatching(kNoScaleTransform);
    ASSERT_EQ(m_Device->Draws().size(), 1u);
    EXPECT_EQ(m_Device->Draws()[0].indices[0].size(), 3u);
    EXPECT_EQ(Stats().dynamicBatchedObjects, 1);
}

TEST_F(DynamicBatchTest, SpritesAndBillboardsGoThroughTheSameBatch)
{
    const SpriteVertex quad[4] = { { Vector3f(0, 0, 0), Vector2f(0, 0) }, { Vector3f(1, 0, 0), Vector2f(1, 0) },
                                   { Vector3f(1, 1, 0), Vector2f(1, 1) }, { Vector3f(0, 1, 0), Vector2f(0, 1) } };
    const uint16_t indices[6] = { 0, 1, 2, 0, 2, 3 };
    const Matrix4x4f moved = Translation(5, 0, 0);
    // Three channels, bits 0, 3 and 4, in 24 bytes: position at 0, colour at 12, and 8 bytes left
    // for the texture coordinates.
    m_Device->BeginDynamicBatching(m_Channels, 0x19, 24, nullptr, 8, 12, kPrimitiveTriangles);
    m_Device->DynamicBatchSprite(nullptr, quad, 4, indices, 6, 0xFF0000FFu);
    m_Device->DynamicBatchSprite(&moved, quad, 4, indices, 6, 0xFF00FF00u);
    m_Device->DynamicBatchBillboards(nullptr, 3, nullptr, 3);
    m_Device->EndDynamicBatching(kNoScaleTransform);

    ASSERT_EQ(m_Device->Draws().size(), 1u);
    EXPECT_EQ(m_Device->Draws()[0].indices[0], (std::vector<uint16_t>{ 0, 1, 2, 0, 2, 3, 4, 5, 6, 4, 6, 7 }));
    const std::vector<uint8_t>& bytes = m_Device->Draws()[0].vertexBytes;
    ASSERT_EQ(bytes.size(), 8u * 24u);
    float x;
    // Vertex 4 is the second sprite's first corner, (0, 0, 0) moved by 5; its colour follows at
    // byte 4 * 24 + 12 = 108.
    std::memcpy(&x, &bytes[4 * 24], 4);
    EXPECT_EQ(x, 5.0f);
    uint32_t color;
    std::memcpy(&color, &bytes[4 * 24 + 12], 4);
    EXPECT_EQ(color, 0xFF00FF00u);
    EXPECT_EQ(Stats().dynamicBatchedObjects, 2);
}
}
