/*
 * Tests immediate-mode drawing, where vertices are given one by one between a Begin and an End and
 * reach the device in batches of up to 768. Each test runs twice, once with the drawer's own
 * vertex buffer and once with the device's dynamic buffer. A recording device stands in for the
 * GPU and keeps the bytes, ranges and indices of each draw, which the tests read back as vertices.
 * The fixture swaps the global device and the global capabilities, and puts the capabilities back
 * afterwards.
 */
#include <gtest/gtest.h>

#include <cmath>
#include <cstring>
#include <string>
#include <vector>

#include "Runtime/GfxDevice/ChannelAssigns.h"
#include "Runtime/GfxDevice/DrawImmediate.h"
#include "Runtime/GfxDevice/GfxDevice.h"
#include "Runtime/Graphics/Mesh/MeshVertexFormat.h"
#include "Runtime/Serialize/SerializeTestSupport.h"
#include "Runtime/Shaders/GraphicsCaps.h"
#include "fakes/RecordingGfxDevice.h"

namespace
{
// false: the drawer's own vertex buffer (OpenGL ES); true: the dynamic buffer (Metal).
class DrawImmediateTest : public ::testing::TestWithParam<bool>
{
protected:
    void SetUp() override
    {
        // The capabilities are global, so they are saved here and restored in TearDown; otherwise
        // later tests would run with the changed flags.
        m_SavedCaps = gGraphicsCaps;
        // Without native quads the drawer has to turn quads into indexed triangles, which the quad
        // and cube tests rely on.
        gGraphicsCaps.hasNativeQuads = false;
        gGraphicsCaps.immediateUsesDynamicBuffer = GetParam();
        // Created after the flags are set, with a renderer type that fits the buffer mode under
        // test.
        m_Device = new RecordingGfxDevice(GetParam() ? kGfxRendererMetal : kGfxRendererOpenGLES30);
        SetGfxDevice(m_Device);
    }
    void TearDown() override
    {
        // The global lets go of the device before it is deleted, so it never points to a destroyed
        // object.
        SetGfxDevice(nullptr);
        delete m_Device;
        gGraphicsCaps = m_SavedCaps;
    }

    DrawImmediate& Immediate() { return *m_Device->GetImmediate(); }
    const std::vector<RecordingGfxDevice::Draw>& Draws() const { return m_Device->Draws(); }

    // count vertices at (i, 0, 0).
    void Emit(GfxPrimitiveType type, int count)
    {
        m_Device->ImmediateBegin(type, nullptr);
        // The x coordinate is the running number of the vertex, so a test can tell from the
        // recorded bytes which vertex ended up where.
        for (int i = 0; i < count; ++i)
            m_Device->ImmediateVertex((float)i, 0.0f, 0.0f);
        m_Device->ImmediateEnd();
    }

    // Copies the vertex out of the raw bytes, because a byte buffer may not simply be read as a
    // struct. The index has to be below VertexCount and isn't checked here.
    static ImmediateVertex VertexAt(const RecordingGfxDevice::Draw& draw, size_t index)
    {
        ImmediateVertex v;
        std::memcpy(&v, draw.vertexBytes.data() + index * sizeof(ImmediateVertex), sizeof(v));
        return v;
    }
    // Derived from the bytes that were recorded, so it is independent of the vertexCount stored in
    // the draw's range.
    static size_t VertexCount(const RecordingGfxDevice::Draw& draw)
    {
        return draw.vertexBytes.size() / sizeof(ImmediateVertex);
    }

    RecordingGfxDevice* m_Device = nullptr;
    GraphicsCaps m_SavedCaps;
};

// The vertex is 88 bytes of floats: position and normal with 12 each, colour with 16 from offset
// 24, then four texture coordinates of 12 bytes from offset 40.
TEST_P(DrawImmediateTest, VertexLayoutAndDefaultBindings)
{
    MeshVertexFormat* format = Immediate().GetVertexFormat();
    EXPECT_EQ(format->GetId(), 1u);
    const VertexChannelsInfo& layout = format->GetChannels();
    const struct
    {
        // A dimension of 0 stands for a channel that the format doesn't have, here the tangent.
        int channel, offset, dimension;
    } expected[] = {
        { kShaderChannelVertex, 0, 3 },     { kShaderChannelNormal, 12, 3 },    { kShaderChannelColor, 24, 4 },
        { kShaderChannelTexCoord0, 40, 3 }, { kShaderChannelTexCoord1, 52, 3 }, { kShaderChannelTexCoord2, 64, 3 },
        { kShaderChannelTexCoord3, 76, 3 }, { kShaderChannelTangent, 0, 0 },
    };
    for (const auto& e : expected)
    {
        SCOPED_TRACE(e.channel);
        EXPECT_EQ(layout[e.channel].stream, 0);
        EXPECT_EQ(layout[e.channel].offset, e.dimension ? e.offset : 0);
        EXPECT_EQ(layout[e.channel].format, kChannelFormatFloat);
        EXPECT_EQ(layout[e.channel].dimension, e.dimension);
    }
    const ChannelAssigns& bindings = Immediate().GetDefaultChannels();
    EXPECT_EQ(bindings.GetSourceForTarget(kVertexCompVertex), kShaderChannelVertex);
    EXPECT_EQ(bindings.GetSourceForTarget(kVertexCompNormal), kShaderChannelNormal);
    EXPECT_EQ(bindings.GetSourceForTarget(kVertexCompColor), kShaderChannelColor);
    // Only units 0 to 3 are bound, each to the texture coordinate channel of the same number.
    for (int unit = 0; unit < 4; ++unit)
        EXPECT_EQ(bindings.GetSourceForTarget(kVertexCompTexCoord0 + unit), kShaderChannelTexCoord0 + unit);
    EXPECT_EQ(bindings.GetSourceForTarget(kVertexCompTexCoord4), kShaderChannelNone);

    // Each draw uses the format's declaration for the bindings' channels.
    Emit(kPrimitiveTriangles, 3);
    ASSERT_EQ(Draws().size(), 1u);
    // Emit passes null for the channels, so the draw must use the default bindings.
    EXPECT_EQ(Draws()[0].declaration, format->GetVertexDeclaration(bindings.GetSourceMap(), nullptr));
    EXPECT_EQ(Draws()[0].streams.size(), 1u);
    EXPECT_EQ(Draws()[0].streams[0].stride, 88u);
}

TEST_P(DrawImmediateTest, OwnBufferOrDynamicBufferByCapability)
{
    EXPECT_EQ(Immediate().UsesDynamicBuffer(), GetParam());
    Emit(kPrimitiveLines, 2);
    if (GetParam())
    {
        // In this mode the drawer makes no vertex buffer of its own, and the device creates its
        // dynamic one once.
        EXPECT_EQ(Immediate().GetOwnVertexBuffer(), nullptr);
        EXPECT_EQ(m_Device->DynamicVBOCreations(), 1);
    }
    else
    {
        ASSERT_NE(Immediate().GetOwnVertexBuffer(), nullptr);
        // Room for a full batch: 768 vertices x 88 bytes = 67584. The buffer gets this size even
        // though only two vertices are drawn.
        EXPECT_EQ(Immediate().GetOwnVertexBuffer()->GetBufferSize(), 67584u);
        EXPECT_EQ(m_Device->DynamicVBOCreations(), 0);
        EXPECT_EQ(m_Device->CountOf("BeginWriteVertices(ptr, 0, 0)"), 1u);
        // Only the part in use is reported as written: 2 vertices x 88 bytes = 176.
        EXPECT_EQ(m_Device->CountOf("EndWriteVertices(ptr, 176)"), 1u);
    }
    ASSERT_EQ(Draws().size(), 1u);
    EXPECT_EQ(Draws()[0].ranges[0].topology, kPrimitiveLines);
}

// A full batch is drawn at 768 vertices, and 768 divides evenly by 2, 3 and 4, so no separate
// line, triangle or quad is split. A triangle strip needs the last two vertices again: 769
// vertices give 768, then 2 repeated + 1 new = 3.
TEST_P(DrawImmediateTest, BatchesOf768ContinueStrips)
{
    const struct
    {
        GfxPrimitiveType type;
        int vertices;
        std::vector<size_t> batches; // vertex counts of the draws
    } cases[] = {
        { kPrimitiveTriangleStrip, 769, { 768, 3 } },
        { kPrimitiveTriangles, 770, { 768 } }, // the 2 left over make no triangle
        { kPrimitiveTriangles, 768 * 2, { 768, 768 } },
        { kPrimitiveLines, 769, { 768 } },
        { kPrimitivePoints, 769, { 768, 1 } },
        { kPrimitiveLineStrip, 770, { 768, 2 } },
    };
    for (const auto& c : cases)
    {
        SCOPED_TRACE(std::to_string(c.type) + " x" + std::to_string(c.vertices));
        // Draws pile up in the recorder, so they are cleared before each case to make the counts
        // belong to it.
        m_Device->ClearDraws();
        Emit(c.type, c.vertices);
        ASSERT_EQ(Draws().size(), c.batches.size());
        for (size_t i = 0; i < c.batches.size(); ++i)
        {
            EXPECT_EQ(Draws()[i].ranges[0].vertexCount, c.batches[i]);
            // The range and the bytes actually supplied must agree, or the draw would read past
            // its vertices.
            EXPECT_EQ(VertexCount(Draws()[i]), c.batches[i]);
        }
    }

    // The strip's second batch starts with the first batch's last two vertices, byte for byte.
    m_Device->ClearDraws();
    Emit(kPrimitiveTriangleStrip, 769);
    ASSERT_EQ(Draws().size(), 2u);
    const std::vector<uint8_t>& first = Draws()[0].vertexBytes;
    const std::vector<uint8_t>& second = Draws()[1].vertexBytes;
    ASSERT_EQ(second.size(), 3 * 88u);
    // 176 bytes are two vertices of 88 bytes, the tail of the first batch and the head of the
    // second.
    EXPECT_EQ(std::vector<uint8_t>(second.begin(), second.begin() + 176),
              std::vector<uint8_t>(first.end() - 176, first.end()));
    // After the two repeated vertices comes the 769th one, which Emit gave the x value 768.
    EXPECT_EQ(VertexAt(Draws()[1], 2).vertex[0], 768.0f);
}

// The cases sit on both sides of the smallest count that makes one primitive: 3 for triangles and
// strips, 4 for quads, 2 for lines and line strips, 1 for points. Below it, End must not issue a
// draw at all.
TEST_P(DrawImmediateTest, PrimitiveCountsDecideWhetherABatchIsDrawn)
{
    const struct
    {
        GfxPrimitiveType type;
        int vertices;
        bool drawn;
    } cases[] = {
        { kPrimitiveTriangles, 2, false }, { kPrimitiveTriangles, 3, true },    { kPrimitiveTriangleStrip, 2, false },
        { kPrimitiveTriangleStrip, 3, true }, { kPrimitiveQuads, 3, false },    { kPrimitiveQuads, 4, true },
        { kPrimitiveLines, 1, false },     { kPrimitiveLines, 2, true },        { kPrimitiveLineStrip, 1, false },
        { kPrimitiveLineStrip, 2, true },  { kPrimitivePoints, 0, false },      { kPrimitivePoints, 1, true },
    };
    for (const auto& c : cases)
    {
        SCOPED_TRACE(std::to_string(c.type) + " x" + std::to_string(c.vertices));
        m_Device->ClearDraws();
        Emit(c.type, c.vertices);
        EXPECT_EQ(Draws().size(), c.drawn ? 1u : 0u);
    }
}

TEST_P(DrawImmediateTest, QuadsDrawAsIndexedTriangles)
{
    Emit(kPrimitiveQuads, 8);
    ASSERT_EQ(Draws().size(), 1u);
    const RecordingGfxDevice::Draw& draw = Draws()[0];
    EXPECT_EQ(draw.ranges[0].topology, kPrimitiveTriangles);
    // 8 vertices are 2 quads, and each quad becomes 2 triangles of 3 indices, 12 in total.
    EXPECT_EQ(draw.ranges[0].indexCount, 12u);
    if (GetParam())
        EXPECT_EQ(draw.indices[0], (std::vector<uint16_t>{ 0, 1, 2, 0, 2, 3, 4, 5, 6, 4, 6, 7 }));
    else
    {
        // With its own vertex buffer the drawer uses one shared index buffer. Its triangles are
        // those of the other mode with the corners rotated, 1, 2, 0 for 0, 1, 2, so the winding is
        // the same but the first corner differs.
        IndexBuffer* quads = Immediate().GetQuadIndexBuffer();
        ASSERT_NE(quads, nullptr);
        EXPECT_EQ(draw.indexBuffer, quads);
        EXPECT_EQ(draw.indices[0], (std::vector<uint16_t>{ 1, 2, 0, 2, 3, 0, 5, 6, 4, 6, 7, 4 }));
        // Enough for a full batch: 768 / 4 = 192 quads x 6 indices x 2 bytes = 2304.
        EXPECT_EQ(quads->GetBufferSize(), 2304u);
        EXPECT_EQ(RecordingGfxDevice::BufferMode(quads), 0);
        EXPECT_EQ(RecordingGfxDevice::BufferLabel(quads), 1);
        // The last quad of the buffer.
        const std::vector<uint8_t>& bytes = RecordingGfxDevice::BufferBytes(quads);
        uint16_t last[6];
        std::memcpy(last, bytes.data() + bytes.size() - sizeof(last), sizeof(last));
        // Quad 191 starts at vertex 191 x 4 = 764, so the highest index is 767, the last vertex of
        // a full batch.
        EXPECT_EQ(std::vector<uint16_t>(last, last + 6), (std::vector<uint16_t>{ 765, 766, 764, 766, 767, 764 }));
        // Built once.
        Emit(kPrimitiveQuads, 4);
        // A second quads primitive must find the same buffer again and not make another.
        EXPECT_EQ(Immediate().GetQuadIndexBuffer(), quads);
    }
}

TEST_P(DrawImmediateTest, CurrentVertexState)
{
    m_Device->ImmediateBegin(kPrimitivePoints, nullptr);
    m_Device->ImmediateColor(0.5f, 0.25f, 0.125f, 0.0f);
    m_Device->ImmediateNormal(0.0f, 1.0f, 0.0f);
    // Sets all four units at once; the next call then replaces unit 1 alone.
    m_Device->ImmediateTexCoordAll(1.0f, 2.0f, 3.0f);
    m_Device->ImmediateTexCoord(1, 7.0f, 8.0f, 9.0f);
    // Taken as a copy and not as a reference, since the comparison below needs the state from
    // before the two calls.
    const ImmediateVertex before = Immediate().GetCurrentVertex();
    // Units 4 and -1 lie outside 0 to 3. Both calls must be ignored, without touching any
    // neighbouring field of the vertex.
    m_Device->ImmediateTexCoord(4, 9.0f, 9.0f, 9.0f);
    m_Device->ImmediateTexCoord(-1, 9.0f, 9.0f, 9.0f);
    EXPECT_EQ(std::memcmp(&before, &Immediate().GetCurrentVertex(), sizeof(before)), 0);
    // The position completes the vertex: the colour, normal and texture coordinates set so far are
    // stored together with it.
    m_Device->ImmediateVertex(1.0f, 2.0f, 3.0f);
    m_Device->ImmediateEnd();

    ASSERT_EQ(Draws().size(), 1u);
    const ImmediateVertex v = VertexAt(Draws()[0], 0);
    EXPECT_EQ(v.vertex[2], 3.0f);
    EXPECT_EQ(v.normal[1], 1.0f);
    EXPECT_EQ(v.color[1], 0.25f);
    EXPECT_EQ(v.texCoords[0][2], 3.0f);
    EXPECT_EQ(v.texCoords[1][0], 7.0f);
    // Unit 3 still has the value set for all units, while unit 1 above shows its own.
    EXPECT_EQ(v.texCoords[3][1], 2.0f);

    // Each primitive starts white; InvalidateState resets the vertex too.
    m_Device->ImmediateBegin(kPrimitivePoints, nullptr);
    m_Device->ImmediateVertex(0.0f, 0.0f, 0.0f);
    m_Device->ImmediateEnd();
    ASSERT_EQ(Draws().size(), 2u);
    const ImmediateVertex white = VertexAt(Draws()[1], 0);
    for (float c : white.color)
        EXPECT_EQ(c, 1.0f);
    // The normal set for the earlier primitive is not carried over either.
    EXPECT_EQ(white.normal[1], 0.0f);
    m_Device->ImmediateColor(0.0f, 0.0f, 0.0f, 0.0f);
    m_Device->ImmediateNormal(1.0f, 1.0f, 1.0f);
    // No primitive is open here, so the reset must act on the stored vertex itself and not wait
    // for the next Begin.
    m_Device->InvalidateState();
    EXPECT_EQ(Immediate().GetCurrentVertex().color[0], 1.0f);
    EXPECT_EQ(Immediate().GetCurrentVertex().normal[0], 0.0f);
}

TEST_P(DrawImmediateTest, BeginAndEndOutOfOrderDoNothing)
{
    // Clears the record, so that the check below sees only what the stray End and Vertex calls
    // cause, which must be nothing.
    m_Device->ClearCalls();
    m_Device->ImmediateEnd();
    m_Device->ImmediateVertex(1.0f, 1.0f, 1.0f);
    EXPECT_TRUE(m_Device->Calls().empty());

    // A second Begin while open continues the open primitive.
    m_Device->ImmediateBegin(kPrimitiveTriangles, nullptr);
    m_Device->ImmediateVertex(0.0f, 0.0f, 0.0f);
    m_Device->ImmediateBegin(kPrimitiveLines, nullptr);
    m_Device->ImmediateVertex(1.0f, 0.0f, 0.0f);
    m_Device->ImmediateVertex(2.0f, 0.0f, 0.0f);
    m_Device->ImmediateEnd();
    ASSERT_EQ(Draws().size(), 1u);
    // The type given to the second Begin is ignored, and the vertex sent before it is kept: one
    // before and two after make the single triangle.
    EXPECT_EQ(Draws()[0].ranges[0].topology, kPrimitiveTriangles);
    EXPECT_EQ(Draws()[0].ranges[0].vertexCount, 3u);
    EXPECT_FALSE(Immediate().IsOpen());
}

// With 900 vertices the primitive is longer than one batch, so the failure has to be borne across
// the 768 limit as well as at End. The primitive must still be closed afterwards, otherwise the
// next Begin would only continue it.
TEST_P(DrawImmediateTest, AFailedMapDropsThePrimitiveSilently)
{
    LogRecorder log;
    m_Device->SetVertexLockFails(true);
    Emit(kPrimitiveTriangles, 900);
    EXPECT_TRUE(Draws().empty());
    EXPECT_FALSE(Immediate().IsOpen());
    EXPECT_TRUE(log.Messages().empty());

    // The next primitive draws again.
    m_Device->SetVertexLockFails(false);
    Emit(kPrimitiveTriangles, 3);
    EXPECT_EQ(Draws().size(), 1u);
}

TEST_P(DrawImmediateTest, AnUnsizedOwnBufferIsNeverWritten)
{
    // The dynamic mode has no buffer of its own, so there is nothing to test in it.
    if (GetParam())
        return;
    m_Device->SetBufferGrowthRefused(true);
    // 768 vertices would fill a batch and cause a write if the buffer had its size.
    Emit(kPrimitiveTriangles, 768);
    EXPECT_EQ(m_Device->CountOf("BeginWriteVertices"), 0u);
    EXPECT_TRUE(Draws().empty());

    // Sized on a later Begin once the device allows it.
    m_Device->SetBufferGrowthRefused(false);
    Emit(kPrimitiveTriangles, 3);
    // Begin tries again to size the buffer, so one refusal doesn't disable drawing for good.
    EXPECT_EQ(Immediate().GetOwnVertexBuffer()->GetBufferSize(), 67584u);
    EXPECT_EQ(Draws().size(), 1u);
}

TEST_P(DrawImmediateTest, ImmediateShapes)
{
    // Cube: one quads primitive of 24 vertices, each on a face of the cube of half-size 2 around (1, 2, 3).
    m_Device->ImmediateShape(1.0f, 2.0f, 3.0f, 2.0f, 0);
    ASSERT_EQ(Draws().size(), 1u);
    ASSERT_EQ(VertexCount(Draws()[0]), 24u);
    // 6 faces are 24 vertices as quads, and 6 indices for each face make 36.
    EXPECT_EQ(Draws()[0].ranges[0].indexCount, 36u);
    const float centre[3] = { 1.0f, 2.0f, 3.0f };
    // Each coordinate lies exactly 2 from the centre on its axis, so every vertex is a corner of
    // the cube. The exact comparison works because these small whole numbers have exact float
    // values.
    for (size_t i = 0; i < 24; ++i)
    {
        const ImmediateVertex v = VertexAt(Draws()[0], i);
        for (int axis = 0; axis < 3; ++axis)
            EXPECT_EQ(std::fabs(v.vertex[axis] - centre[axis]), 2.0f) << i;
        EXPECT_EQ(v.normal[0], 0.0f);
    }
    // Six distinct faces: every corner shared by three of them.
    std::vector<int> faceOfAxisSign(6, 0);
    // Counts, for each of the six planes, the faces that lie in it. The slot is axis x 2, plus 1
    // for the positive side, so the plane y = 2 + 2 = 4 is slot 3.
    for (size_t face = 0; face < 6; ++face)
        for (int axis = 0; axis < 3; ++axis)
            for (float sign : { -1.0f, 1.0f })
            {
                bool all = true;
                // A face lies in a plane when all four of its vertices share that plane's
                // coordinate.
                for (size_t k = 0; k < 4; ++k)
                    all = all && VertexAt(Draws()[0], face * 4 + k).vertex[axis] == centre[axis] + 2.0f * sign;
                if (all)
                    ++faceOfAxisSign[axis * 2 + (sign > 0)];
            }
    // Exactly one face in each plane: a doubled face would give a 2 and leave a 0 elsewhere.
    EXPECT_EQ(faceOfAxisSign, std::vector<int>(6, 1));

    // Sphere: 108 triangle vertices in fans of three per pentagon, at size x 1.2584 x |d| from the centre.
    m_Device->ClearDraws();
    m_Device->ImmediateShape(1.0f, 2.0f, 3.0f, 0.5f, 1);
    ASSERT_EQ(Draws().size(), 1u);
    EXPECT_EQ(Draws()[0].ranges[0].topology, kPrimitiveTriangles);
    ASSERT_EQ(VertexCount(Draws()[0]), 108u);
    for (size_t i = 0; i < 108; ++i)
    {
        const ImmediateVertex v = VertexAt(Draws()[0], i);
        const float dx = v.vertex[0] - 1.0f, dy = v.vertex[1] - 2.0f, dz = v.vertex[2] - 3.0f;
        // Divided by the expected radius, 0.5 x 1.2584, so each distance should come out as 1. The
        // tolerance allows for rounding in the square root and the products.
        const float d = std::sqrt(dx * dx + dy * dy + dz * dz) / (0.5f * 1.2584f);
        EXPECT_NEAR(d, 1.0f, 0.001f) << i;
        // Nine vertices make one pentagon, three triangles that all begin at the same corner. That
        // corner is at offsets 0, 3 and 6 of the group.
        if (i % 9 == 3 || i % 9 == 6)
        {
            // Steps back to the first vertex of the group: for i = 15, 15 % 9 is 6, so the corner
            // is vertex 9.
            const ImmediateVertex fanCentre = VertexAt(Draws()[0], i - i % 9);
            // Only the 12 bytes of the position, three floats, are compared.
            EXPECT_EQ(std::memcmp(v.vertex, fanCentre.vertex, 12), 0) << i;
        }
    }

    LogRecorder log;
    m_Device->ClearDraws();
    // Shape 2 is neither the cube (0) nor the sphere (1), so it draws nothing and logs one
    // message.
    m_Device->ImmediateShape(0.0f, 0.0f, 0.0f, 1.0f, 2);
    EXPECT_TRUE(Draws().empty());
    EXPECT_EQ(log.Count("Unknown ImmediateShape"), 1u);
}

// Bool() supplies false and then true. The lambda turns them into readable test names, which gtest
// allows to hold only letters, digits and underscores.
INSTANTIATE_TEST_SUITE_P(Modes, DrawImmediateTest, ::testing::Bool(),
                         [](const ::testing::TestParamInfo<bool>& info) {
                             return info.param ? std::string("DynamicBuffer") : std::string("OwnBuffer");
                         });
}
