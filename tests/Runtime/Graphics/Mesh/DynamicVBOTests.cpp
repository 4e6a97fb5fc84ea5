/*
 * Runs dynamic vertex buffers on a device that records calls and draws, and compares the record
 * with the expected sizes and offsets. A chunk passes through GetChunk, which sizes and maps the
 * buffers, then ReleaseChunk, which takes the counts really written and expands quads, then
 * DrawChunk, which draws the latest chunk. The buffer mode decides whether a buffer is
 * re-specified to fit or filled onward like a ring, so the tests follow byte offsets through both
 * kinds. The fixture installs its own global device and capabilities, and undoes both after each
 * test.
 */
#include <gtest/gtest.h>

#include <cstring>
#include <string>
#include <vector>

#include "Runtime/GfxDevice/ChannelAssigns.h"
#include "Runtime/GfxDevice/GfxDevice.h"
#include "Runtime/Graphics/Mesh/DynamicVBO.h"
#include "Runtime/Shaders/GraphicsCaps.h"
#include "fakes/RecordingGfxDevice.h"

namespace
{
// Gives each test its own recording device as the global one. Chunk does the whole map, fill and
// release cycle; tests that need a failure or a short write in the middle call GetChunk and
// ReleaseChunk themselves.
class DynamicVBOTest : public ::testing::Test
{
protected:
    void SetUp() override
    {
        // The capabilities are a global shared with other tests, so the whole struct is kept and
        // written back in TearDown.
        m_SavedCaps = gGraphicsCaps;
        // With native quads off, quad chunks have to go through the index expansion that the quad
        // tests look at.
        gGraphicsCaps.hasNativeQuads = false;
        m_Device = new RecordingGfxDevice();
        SetGfxDevice(m_Device);
    }
    void TearDown() override
    {
        // The global pointer is cleared before the delete, so that it never refers to a destroyed
        // device.
        SetGfxDevice(nullptr);
        delete m_Device;
        gGraphicsCaps = m_SavedCaps;
    }

    // The calls recorded since the last ClearCalls whose names start with prefix.
    std::vector<std::string> CallsOf(const std::string& prefix) const
    {
        std::vector<std::string> out;
        // Only the leading characters are compared, so BeginWrite selects both BeginWriteVertices
        // and BeginWriteIndices.
        for (const std::string& call : m_Device->Calls())
            if (call.compare(0, prefix.size(), prefix) == 0)
                out.push_back(call);
        return out;
    }

    // One chunk of count vertices of stride bytes (each byte its vertex number), with the given indices.
    bool Chunk(DynamicVBO& vbo, uint32_t stride, uint32_t count, GfxPrimitiveType type,
               const std::vector<uint16_t>& indices = {})
    {
        void* vertices = nullptr;
        void* indexOut = nullptr;
        // On failure nothing is written and nothing released: GetChunk has already undone its own
        // mappings.
        if (!vbo.GetChunk(stride, count, (uint32_t)indices.size(), type, &vertices, &indexOut))
            return false;
        // Vertex v is filled with v + 1, so the first vertex holds ones and an unwritten zero byte
        // stands out. The value is cut to a byte, so vertex 255 holds 0 again.
        for (uint32_t v = 0; v < count; ++v)
            std::memset(static_cast<uint8_t*>(vertices) + v * stride, (int)v + 1, stride);
        // An empty list asks for 0 index bytes and makes a non-indexed chunk, for which indexOut
        // is not touched.
        if (!indices.empty())
            std::memcpy(indexOut, indices.data(), indices.size() * 2);
        vbo.ReleaseChunk(count, (uint32_t)indices.size());
        return true;
    }

    RecordingGfxDevice* m_Device = nullptr;
    GraphicsCaps m_SavedCaps;
    ChannelAssigns m_Channels;
};

TEST_F(DynamicVBOTest, DeviceConfigurationsFollowTheRenderer)
{
    const struct
    {
        GfxDeviceRenderer renderer;
        GfxBufferMode mode;
        // Dynamic buffers start at 0 bytes and are sized by their first chunk. The circular ones
        // start at 4 * 1024 * 1024 vertex bytes and 64 * 1024 index bytes.
        size_t vertexBytes, indexBytes;
    } cases[] = {
        { kGfxRendererOpenGLES30, kGfxBufferModeDynamic, 0, 0 },
        { kGfxRendererMetal, kGfxBufferModeCircular, 4194304, 65536 },
    };
    for (const auto& c : cases)
    {
        // A local device is used because the renderer is chosen at construction.
        RecordingGfxDevice device(c.renderer);
        DynamicVBO* vbo = device.CreateDynamicVBO();
        GenericDynamicVBO* generic = dynamic_cast<GenericDynamicVBO*>(vbo);
        ASSERT_NE(generic, nullptr);
        EXPECT_EQ(generic->GetBufferMode(), c.mode);
        EXPECT_EQ(generic->GetVertexBuffer()->GetBufferSize(), c.vertexBytes);
        EXPECT_EQ(generic->GetIndexBuffer()->GetBufferSize(), c.indexBytes);
        // The caller owns the result of CreateDynamicVBO and must delete it while the device still
        // exists, since the deletion calls back into the device.
        KORVA_DELETE(vbo, kMemGfxDevice);
        EXPECT_EQ(device.CountOf("DeleteVertexBuffer"), 1u);
        EXPECT_EQ(device.CountOf("DeleteIndexBuffer"), 1u);
    }
}

TEST_F(DynamicVBOTest, TheDeviceDeletesItsDynamicBuffersWhileItCanStill)
{
    // Called for its effect: it makes the device hold a dynamic VBO for CleanupSharedBuffers to
    // delete. Clearing the calls afterwards leaves only the cleanup in the record.
    m_Device->GetDynamicVBO();
    m_Device->ClearCalls();
    m_Device->CleanupSharedBuffers();
    EXPECT_EQ(m_Device->PeekDynamicVBO(), nullptr);
    EXPECT_EQ(m_Device->CountOf("DeleteVertexBuffer(ptr)"), 1u);
    EXPECT_EQ(m_Device->CountOf("DeleteIndexBuffer(ptr)"), 1u);
}

TEST_F(DynamicVBOTest, ReserveRulesPerBufferMode)
{
    // The two dynamic modes re-specify the buffer whenever the request differs from its size, also
    // when it is smaller. The other modes round up to a power of two, so 200 becomes 256, 3
    // becomes 4 and 1025 becomes 2048. The circular rows also show that a smaller request leaves
    // the size alone: 50 bytes fit in 128.
    const struct
    {
        GfxBufferMode mode;
        size_t initial;
        uint32_t request;
        const char* update; // the size re-specified, or null for none
        size_t sizeAfter;
    } cases[] = {
        { kGfxBufferModeDynamic, 100, 200, "200", 200 },
        { kGfxBufferModeDynamic, 100, 50, "50", 50 },
        { kGfxBufferModeDynamic, 100, 100, nullptr, 100 },
        { kGfxBufferModeDynamicExact, 100, 64, "64", 64 },
        { kGfxBufferModeDynamicExact, 100, 300, "300", 300 },
        { kGfxBufferModeDynamicExact, 100, 100, nullptr, 100 },
        { kGfxBufferModeCircular, 100, 200, "256", 256 }, // initial 100 became 128
        { kGfxBufferModeCircular, 100, 50, nullptr, 128 },
        { kGfxBufferModeCircular, 100, 128, nullptr, 128 },
        { kGfxBufferModeImmutable, 0, 3, "4", 4 },
        { kGfxBufferModeStreamOut, 0, 1025, "2048", 2048 },
    };
    for (const auto& c : cases)
    {
        SCOPED_TRACE(std::to_string(c.mode) + ": " + std::to_string(c.initial) + " -> " + std::to_string(c.request));
        GenericDynamicVBO vbo(*m_Device, c.mode, c.initial, 0);
        // Drops what the constructor recorded, so that only the reserve made by the chunk is
        // compared.
        m_Device->ClearCalls();
        // A stride of 1 makes the vertex count equal to the requested bytes.
        ASSERT_TRUE(Chunk(vbo, 1, c.request, kPrimitiveTriangles));
        const std::vector<std::string> updates = CallsOf("UpdateVertexBuffer");
        if (c.update == nullptr)
            EXPECT_TRUE(updates.empty());
        else
        {
            ASSERT_EQ(updates.size(), 1u);
            EXPECT_EQ(updates[0], "UpdateVertexBuffer(ptr, " + std::to_string(c.mode) + ", 1, " + c.update +
                                      ", null, 0)");
        }
        EXPECT_EQ(vbo.GetVertexBuffer()->GetBufferSize(), c.sizeAfter);
    }
}

TEST_F(DynamicVBOTest, FailedChunksMapNothingAndReleaseWhatWasMapped)
{
    // Each failure below happens one stage later than the one before: the arguments, the vertex
    // mapping, then the index mapping. The last one fails in the reserve.
    GenericDynamicVBO vbo(*m_Device, kGfxBufferModeCircular, 1024, 256);
    void* vertices = nullptr;
    void* indices = nullptr;

    m_Device->ClearCalls();
    EXPECT_FALSE(vbo.GetChunk(16, 0, 6, kPrimitiveTriangles, &vertices, &indices));
    EXPECT_EQ(m_Device->CountOf("BeginWrite"), 0u);

    m_Device->SetVertexLockFails(true);
    EXPECT_FALSE(vbo.GetChunk(16, 4, 6, kPrimitiveTriangles, &vertices, &indices));
    // The indices are mapped after the vertices, so a failed vertex mapping must end the attempt
    // there.
    EXPECT_EQ(m_Device->CountOf("BeginWriteIndices"), 0u);
    m_Device->SetVertexLockFails(false);

    m_Device->SetIndexLockFails(true);
    m_Device->ClearCalls();
    EXPECT_FALSE(vbo.GetChunk(16, 4, 6, kPrimitiveTriangles, &vertices, &indices));
    // Here the vertices were already mapped when the indices failed, so they have to be unmapped
    // exactly once, with 0 as the amount written.
    EXPECT_EQ(CallsOf("EndWriteVertices"), std::vector<std::string>{ "EndWriteVertices(ptr, 0)" });
    m_Device->SetIndexLockFails(false);

    // Growth refused: the reserve fails before anything is mapped.
    m_Device->SetBufferGrowthRefused(true);
    m_Device->ClearCalls();
    // 16 * 1000 = 16000 bytes do not fit in 1024, which forces the growth that the device refuses.
    EXPECT_FALSE(vbo.GetChunk(16, 1000, 0, kPrimitiveTriangles, &vertices, &indices));
    EXPECT_EQ(m_Device->CountOf("BeginWrite"), 0u);
}

TEST_F(DynamicVBOTest, CircularModeRoundsWrapsAndDrawsAtTheChunkOffsets)
{
    // Both sizes are powers of two already, so the wrap points are exactly 64 and 16.
    GenericDynamicVBO vbo(*m_Device, kGfxBufferModeCircular, 64, 16);

    // 2 vertices of 12 bytes at 0; the next stride-16 chunk starts at 32 (24 rounded up).
    ASSERT_TRUE(Chunk(vbo, 12, 2, kPrimitiveLines));
    m_Device->ClearCalls();
    ASSERT_TRUE(Chunk(vbo, 16, 1, kPrimitivePoints));
    // The start is rounded up to a multiple of the new stride because a draw names its first
    // vertex in whole vertices: 32 / 16 = 2.
    EXPECT_EQ(CallsOf("BeginWriteVertices"), std::vector<std::string>{ "BeginWriteVertices(ptr, 32, 16)" });
    vbo.DrawChunk(m_Channels, nullptr);
    ASSERT_EQ(m_Device->Draws().size(), 1u);
    EXPECT_EQ(m_Device->Draws()[0].indexBuffer, nullptr);
    EXPECT_EQ(m_Device->Draws()[0].ranges[0].firstVertex, 2u);
    EXPECT_EQ(m_Device->Draws()[0].ranges[0].vertexCount, 1u);

    // At 48: one 16-byte vertex would end exactly at 64, which wraps.
    m_Device->ClearCalls();
    ASSERT_TRUE(Chunk(vbo, 16, 1, kPrimitivePoints));
    EXPECT_EQ(m_Device->CountOf("NotifyCircularBufferWrap(vertex)"), 1u);
    EXPECT_EQ(CallsOf("BeginWriteVertices"), std::vector<std::string>{ "BeginWriteVertices(ptr, 0, 16)" });

    // Indexed: 8 index bytes fit at 0 and again at... 8 + 8 = 16 is not below 16, so the second wraps.
    m_Device->ClearCalls();
    m_Device->ClearDraws();
    // After the wrap the write position is 16. Two vertices of 8 bytes go to 16..31 and four
    // indices take bytes 0..7.
    ASSERT_TRUE(Chunk(vbo, 8, 2, kPrimitiveTriangles, { 0, 1, 1, 0 }));
    EXPECT_EQ(m_Device->CountOf("NotifyCircularBufferWrap(index)"), 0u);
    EXPECT_EQ(CallsOf("BeginWriteVertices"), std::vector<std::string>{ "BeginWriteVertices(ptr, 16, 16)" });
    vbo.DrawChunk(m_Channels, nullptr);
    // The vertices follow on at byte 32, so the base vertex is 32 / 8 = 4, while the indices go
    // back to byte 0 over the first chunk's. That is why the first chunk is drawn before this one
    // is made.
    ASSERT_TRUE(Chunk(vbo, 8, 2, kPrimitiveTriangles, { 1, 0, 0, 1 }));
    EXPECT_EQ(m_Device->CountOf("NotifyCircularBufferWrap(index)"), 1u);
    vbo.DrawChunk(m_Channels, nullptr);
    ASSERT_EQ(m_Device->Draws().size(), 2u);
    // Indexed draws leave the indices counted from the chunk's own first vertex and carry the
    // chunk's position in baseVertex.
    const DrawBuffersRange& first = m_Device->Draws()[0].ranges[0];
    EXPECT_EQ(first.firstIndexByte, 0u);
    EXPECT_EQ(first.baseVertex, 2u); // byte 16 / stride 8
    EXPECT_EQ(first.indexCount, 4u);
    const DrawBuffersRange& second = m_Device->Draws()[1].ranges[0];
    EXPECT_EQ(second.firstIndexByte, 0u);
    EXPECT_EQ(second.baseVertex, 4u);
    EXPECT_EQ(m_Device->Draws()[1].indices[0], (std::vector<uint16_t>{ 1, 0, 0, 1 }));
}

TEST_F(DynamicVBOTest, ExactModeStartsEveryChunkAtZero)
{
    GenericDynamicVBO vbo(*m_Device, kGfxBufferModeDynamic, 0, 0);
    EXPECT_EQ(m_Device->CountOf("Update"), 0u);
    for (int i = 0; i < 3; ++i)
    {
        // The vertex bytes go 60, 60, 80, 60, 100, 60, so the rounds cover a start at 0 both with
        // and without a size change.
        ASSERT_TRUE(Chunk(vbo, 20, 3 + i, kPrimitiveTriangles, { 0, 1, 2 }));
        vbo.DrawChunk(m_Channels, nullptr);
        ASSERT_TRUE(Chunk(vbo, 20, 3, kPrimitiveTriangles));
        vbo.DrawChunk(m_Channels, nullptr);
    }
    // The first number after the pointer is the byte offset, for vertex and index mappings alike.
    for (const std::string& call : CallsOf("BeginWrite"))
        EXPECT_NE(call.find("(ptr, 0, "), std::string::npos) << call;
    ASSERT_EQ(m_Device->Draws().size(), 6u);
    for (const RecordingGfxDevice::Draw& draw : m_Device->Draws())
    {
        EXPECT_EQ(draw.ranges[0].baseVertex, 0u);
        EXPECT_EQ(draw.ranges[0].firstVertex, 0u);
        EXPECT_EQ(draw.ranges[0].firstIndexByte, 0u);
    }
}

TEST_F(DynamicVBOTest, QuadsExpandToTrianglesThroughTheIndexBuffer)
{
    for (GfxBufferMode mode : { kGfxBufferModeDynamic, kGfxBufferModeCircular })
    {
        SCOPED_TRACE(mode);
        GenericDynamicVBO vbo(*m_Device, mode, 0, 0);
        // Both modes share the fixture's device, so draws of the previous mode have to go.
        m_Device->ClearDraws();

        // Eight vertices without indices are two quads. A quad a, b, c, d becomes the triangles a,
        // b, c and a, c, d, so 12 indices are made.
        ASSERT_TRUE(Chunk(vbo, 4, 8, kPrimitiveQuads));
        vbo.DrawChunk(m_Channels, nullptr);
        ASSERT_EQ(m_Device->Draws().size(), 1u);
        const RecordingGfxDevice::Draw& eight = m_Device->Draws()[0];
        EXPECT_EQ(eight.indexBuffer, vbo.GetIndexBuffer());
        EXPECT_EQ(eight.ranges[0].topology, kPrimitiveTriangles);
        EXPECT_EQ(eight.indices[0], (std::vector<uint16_t>{ 0, 1, 2, 0, 2, 3, 4, 5, 6, 4, 6, 7 }));
        // The expansion leaves the chunk's vertices where they were written.
        ASSERT_EQ(eight.vertexBytes.size(), 32u);
        EXPECT_EQ(eight.vertexBytes[0], 1);
        EXPECT_EQ(eight.vertexBytes[31], 8);

        // With indices given, the four written values are the source of the expansion and six
        // replace them. The scratch memory used for it is empty again once the chunk is released.
        ASSERT_TRUE(Chunk(vbo, 4, 4, kPrimitiveQuads, { 0, 1, 2, 3 }));
        EXPECT_EQ(vbo.GetQuadScratchSize(), 0u);
        vbo.DrawChunk(m_Channels, nullptr);
        EXPECT_EQ(m_Device->Draws().back().indices[0], (std::vector<uint16_t>{ 0, 1, 2, 0, 2, 3 }));

        // A trailing partial quad is dropped.
        ASSERT_TRUE(Chunk(vbo, 4, 7, kPrimitiveQuads));
        vbo.DrawChunk(m_Channels, nullptr);
        EXPECT_EQ(m_Device->Draws().back().indices[0], (std::vector<uint16_t>{ 0, 1, 2, 0, 2, 3 }));

        // Drawn again on request.
        vbo.DrawChunk(m_Channels, nullptr);
        EXPECT_EQ(m_Device->Draws().size(), 4u);
    }
}

TEST_F(DynamicVBOTest, EmptyOrFailedChunksDrawNothing)
{
    GenericDynamicVBO vbo(*m_Device, kGfxBufferModeCircular, 1024, 256);

    // A failed quad expansion empties the chunk.
    void* vertices = nullptr;
    void* indices = nullptr;
    // The chunk asks for no indices, so GetChunk succeeds. The index lock is made to fail only
    // afterwards, which hits the mapping that ReleaseChunk needs for the expansion.
    ASSERT_TRUE(vbo.GetChunk(4, 8, 0, kPrimitiveQuads, &vertices, &indices));
    m_Device->SetIndexLockFails(true);
    vbo.ReleaseChunk(8, 0);
    m_Device->SetIndexLockFails(false);
    EXPECT_EQ(vbo.GetChunkVertexCount(), 0u);
    EXPECT_EQ(vbo.GetChunkIndexCount(), 0u);
    vbo.DrawChunk(m_Channels, nullptr);

    // Indexed with no indices written; no vertices written.
    ASSERT_TRUE(vbo.GetChunk(4, 3, 3, kPrimitiveTriangles, &vertices, &indices));
    // Three indices were reserved but none written. This must not turn into a non-indexed draw of
    // the three vertices.
    vbo.ReleaseChunk(3, 0);
    vbo.DrawChunk(m_Channels, nullptr);
    ASSERT_TRUE(vbo.GetChunk(4, 3, 0, kPrimitiveTriangles, &vertices, &indices));
    vbo.ReleaseChunk(0, 0);
    vbo.DrawChunk(m_Channels, nullptr);

    // Checked once at the end, for all three DrawChunk calls above.
    EXPECT_TRUE(m_Device->Draws().empty());
}
}
