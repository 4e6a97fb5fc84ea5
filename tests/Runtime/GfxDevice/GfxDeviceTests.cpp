/*
 * Tests the behaviour of the graphics device interface through a RecordingGfxDevice, which keeps a
 * log of calls and the contents of its buffers. Many tests change one piece of state and read the
 * derived shader values back through GetBuiltinParamValues; others compare the call log, buffer
 * contents, live buffer lists or statistics. Each fixture test gets a new device, so identifiers,
 * counters and cached buffers start fresh and exact counts can be expected. Screen memory and the
 * OpenGL ES enumeration tables are tested without a device.
 */
#include <gtest/gtest.h>

#include <cmath>
#include <cstring>
#include <set>
#include <thread>
#include <vector>

#include "Runtime/Graphics/Mesh/DynamicVBO.h"
#include "Runtime/GfxDevice/GfxDevice.h"
#include "Runtime/Serialize/SerializeTestSupport.h"
#include "Runtime/Shaders/GraphicsCaps.h"
#include "Runtime/Utilities/TestProbe.h"
#include "fakes/RecordingGfxDevice.h"

namespace
{
// References the interface takes but never reads on a non-recording device.
template<class T>
T& Opaque()
{
    // One zeroed block for each T, in which no T is constructed: the reference may be handed on
    // but not read through.
    alignas(16) static char storage[64] = {};
    return *reinterpret_cast<T*>(storage);
}

const ChannelAssigns& NoChannels()
{
    return Opaque<const ChannelAssigns>();
}

class GfxDeviceTest : public ::testing::Test
{
protected:
    void SetUp() override
    {
        m_Device = new RecordingGfxDevice();
        SetGfxDevice(m_Device);
    }
    void TearDown() override
    {
        SetGfxDevice(nullptr);
        delete m_Device;
    }

    // Per-light vectors lie one after another, so a light's number is added to the index of light
    // 0.
    Vector4f Vec(int index) const { return m_Device->GetBuiltinParamValues().GetVectorParam(index); }

    RecordingGfxDevice* m_Device = nullptr;
};

void ExpectNear(const Vector4f& actual, const Vector4f& expected, const char* what)
{
    for (int i = 0; i < 4; ++i)
        EXPECT_NEAR(actual[i], expected[i], 1e-5f) << what << " component " << i;
}

// Only the bit of value 4 counts: 4 and 5 have it, 0, 3 and 8 do not. The matrix is set before the
// backface mode.
TEST_F(GfxDeviceTest, WorldMatrixTypeSetsBackfaceFromTheMirrorBit)
{
    const struct
    {
        int type;
        const char* expected;
    } cases[] = { { 4, "SetBackfaceMode(true)" }, { 5, "SetBackfaceMode(true)" }, { 0, "SetBackfaceMode(false)" },
                  { 3, "SetBackfaceMode(false)" }, { 8, "SetBackfaceMode(false)" } };
    for (const auto& c : cases)
    {
        m_Device->ClearCalls();
        m_Device->SetWorldMatrixAndType(Matrix4x4f::identity, (TransformType)c.type);
        ASSERT_EQ(m_Device->Calls().size(), 2u) << c.type;
        EXPECT_EQ(m_Device->Calls()[0], "SetWorldMatrix({})");
        EXPECT_EQ(m_Device->Calls()[1], c.expected) << c.type;
    }
}

// The limit is inclusive and holds for width and height separately.
TEST_F(GfxDeviceTest, RenderTargetConfigIsValidUpToTheMaximumSize)
{
    const uint32_t max = (uint32_t)gGraphicsCaps.maxRenderTextureSize;
    EXPECT_TRUE(m_Device->IsRenderTargetConfigValid(max, max, 0, 0));
    EXPECT_TRUE(m_Device->IsRenderTargetConfigValid(1, 1, 0, 0));
    EXPECT_FALSE(m_Device->IsRenderTargetConfigValid(max + 1, max, 0, 0));
    EXPECT_FALSE(m_Device->IsRenderTargetConfigValid(max, max + 1, 0, 0));
}

TEST_F(GfxDeviceTest, PresentWithChannelsIsPlainPresent)
{
    // Called through the base type, because an overload declared in a derived class hides the
    // base's others of that name.
    GfxDevice& device = *m_Device;
    device.PresentFrame(nullptr);
    device.PresentFrame(&NoChannels());
    device.PresentFrame();
    EXPECT_EQ(m_Device->GetPresentCount(), 3);
    EXPECT_EQ(m_Device->Calls(), (std::vector<std::string>{ "PresentFrame()", "PresentFrame()", "PresentFrame()" }));
}

TEST_F(GfxDeviceTest, RecordingOperationsAndMainThreadShadersLogAndDoNothing)
{
    LogRecorder log;
    Vireshold::ShaderPassContext& context = Opaque<Vireshold::ShaderPassContext>();
    const Vireshold::FloatVal& f = Opaque<const Vireshold::FloatVal>();
    const Vireshold::VectorVal& v = Opaque<const Vireshold::VectorVal>();
    GfxDevice& device = *m_Device;
    device.RecordSetBlendState(nullptr, f, nullptr, context);
    device.RecordSetFFMaterial(v, v, v, v, f, nullptr, context);
    device.RecordSetFFColor(v, nullptr, context);
    device.RecordEnableFFFog(f, f, f, f, v, nullptr, context);
    // One message for each of the four calls above; the main-thread shader call has its own
    // message, and neither kind reaches the call log.
    EXPECT_EQ(log.Count("GfxDevice does not support recording"), 4u);

    Vireshold::SubProgram* programs[kShaderTypeCount] = {};
    device.SetShadersMainThread(programs, nullptr, context);
    EXPECT_EQ(log.Count("Don't call SetShadersMainThread on threadable device! Use GraphicsHelper instead"), 1u);
    EXPECT_TRUE(m_Device->Calls().empty());
}

// Equal descriptions give the same pointer, so states can be compared by address. One differing
// field, here alphaToMask or slopeScaledDepthBias, must give another object.
TEST_F(GfxDeviceTest, RenderStatesInternByEveryField)
{
    GfxBlendState a;
    GfxBlendState b;
    EXPECT_EQ(m_Device->CreateBlendState(a), m_Device->CreateBlendState(b));
    b.alphaToMask = 1;
    EXPECT_NE(m_Device->CreateBlendState(a), m_Device->CreateBlendState(b));
    EXPECT_EQ(m_Device->CreateBlendState(b)->sourceState, b);

    GfxRasterState r;
    GfxRasterState s;
    s.slopeScaledDepthBias = 1.0f;
    EXPECT_NE(m_Device->CreateRasterState(r), m_Device->CreateRasterState(s));
    EXPECT_EQ(m_Device->CreateRasterState(s), m_Device->CreateRasterState(s));
}

// A view matrix with rotation and translation.
Matrix4x4f TestView()
{
    // Maps (x, y, z) to (10 - y, 20 + x, 30 + z); elements 12 to 14 hold the translation. The
    // point (1, 2, 3) lands on (8, 21, 33).
    Matrix4x4f view;
    view.SetIdentity();
    // 90 degrees about z, then translated.
    view[0] = 0.0f;
    view[1] = 1.0f;
    view[4] = -1.0f;
    view[5] = 0.0f;
    view[12] = 10.0f;
    view[13] = 20.0f;
    view[14] = 30.0f;
    return view;
}

TEST_F(GfxDeviceTest, VertexLightsAreWrittenInViewSpace)
{
    // Set before the lights, which are transformed with the current view matrix as they are set
    // up.
    m_Device->GetBuiltinParamValues().SetMatrixParam(kShaderMatView, TestView());

    GfxVertexLight directional;
    directional.type = kLightDirectional;
    directional.position = Vector4f(1, 2, 3, 0);
    directional.color = ColorRGBAf(0.5f, 0.25f, 1.0f, 1.0f);
    // Squared into the last attenuation component: 3 gives 9. quadAtten goes unchanged into the
    // third.
    directional.range = 3.0f;
    directional.quadAtten = 25.0f;
    m_Device->SetupVertexLightParams(0, directional);
    ExpectNear(Vec(kShaderVecLightColor0), Vector4f(0.5f, 0.25f, 1.0f, 1.0f), "colour");
    // V3 (1, 2, 3) = (-2, 1, 3), negated, w 0.
    ExpectNear(Vec(kShaderVecLightPosition0), Vector4f(2, -1, -3, 0), "directional position");
    // A light that is no spot gets this fixed direction, and -1 and 1 as its first two attenuation
    // components.
    ExpectNear(Vec(kShaderVecSpotDirection0), Vector4f(0, 0, 1, 0), "not a spot");
    ExpectNear(Vec(kShaderVecLightAtten0), Vector4f(-1, 1, 25, 9), "not a spot");

    GfxVertexLight point = directional;
    point.type = 2;
    m_Device->SetupVertexLightParams(1, point);
    // Type 2 has a position, so the translation applies, nothing is negated and w is 1.
    ExpectNear(Vec(kShaderVecLightPosition0 + 1), Vector4f(8, 21, 33, 1), "positional");

    // Still type 2: only the angle and the direction differ from the point light.
    GfxVertexLight spot = point;
    spot.spotAngle = 60.0f;
    spot.spotDirection = Vector4f(0, 0, 1, 0);
    m_Device->SetupVertexLightParams(7, spot);
    const float c1 = std::cos(30.0f * 3.14159265f / 180.0f);
    const float c2 = std::cos(15.0f * 3.14159265f / 180.0f);
    ExpectNear(Vec(kShaderVecSpotDirection0 + 7), Vector4f(0, 0, -1, 0), "spot direction");
    // The first component is the cosine of half the angle, the second is 1 over the gap between it
    // and the cosine of a quarter: cos 30 = 0.866 and cos 15 = 0.966, so about 10.
    ExpectNear(Vec(kShaderVecLightAtten0 + 7), Vector4f(c1, 1.0f / (c2 - c1), 25, 9), "spot attenuation");

    // So narrow that both cosines round to one: no division by zero.
    spot.spotAngle = 0.001f;
    m_Device->SetupVertexLightParams(6, spot);
    ExpectNear(Vec(kShaderVecLightAtten0 + 6), Vector4f(1, 1, 25, 9), "degenerate spot");
}

TEST_F(GfxDeviceTest, LODFadeQuantisesToSixteenths)
{
    // The second component is the fade rounded down to sixteenths and held at 15/16: 0.2 x 16 =
    // 3.2 gives 3/16 = 0.1875, and 1.0, which would be 16/16, gives 0.9375.
    const struct
    {
        float fade;
        float quantized;
    } cases[] = { { 1.0f, 0.9375f }, { 0.99f, 0.9375f }, { 0.5f, 0.5f }, { 0.0f, 0.0f }, { 0.2f, 0.1875f } };
    for (const auto& c : cases)
    {
        m_Device->SetLODFade(c.fade);
        EXPECT_EQ(Vec(kShaderVecLODFade), Vector4f(c.fade, c.quantized, 0, 0)) << c.fade;
    }
}

TEST_F(GfxDeviceTest, LightmapScaleOffsetFillsVectorAndMatrix)
{
    // The scale 2, 3 goes to the diagonal and the offset 0.25, 0.5 to the translation elements 12
    // and 13.
    m_Device->SetFFLightmapScaleOffset(Vector4f(2, 3, 0.25f, 0.5f));
    EXPECT_EQ(Vec(kShaderVecLightmapST), Vector4f(2, 3, 0.25f, 0.5f));
    Matrix4x4f expected;
    expected.SetIdentity();
    expected[0] = 2;
    expected[5] = 3;
    expected[12] = 0.25f;
    expected[13] = 0.5f;
    const Matrix4x4f& m = m_Device->GetBuiltinParamValues().GetMatrixParam(kShaderMatLightmapMatrix);
    for (int i = 0; i < 16; ++i)
        EXPECT_EQ(m[i], expected[i]) << i;
}

TEST_F(GfxDeviceTest, InvertingTheProjectionFlipsItOnce)
{
    Matrix4x4f projection;
    projection.SetPerspective(60.0f, 1.5f, 0.3f, 100.0f);
    // Zero in a plain perspective matrix; a value here makes the change of sign visible.
    projection[13] = 0.75f;
    m_Device->GetBuiltinParamValues().SetMatrixParam(kShaderMatProj, projection);
    m_Device->GetBuiltinParamValues().SetVectorParam(kShaderVecProjectionParams, Vector4f(1, 0.3f, 100, 0.01f));

    m_Device->SetInvertProjectionMatrix(true);
    // A repeated request must change nothing, since a second flip would undo the first.
    m_Device->SetInvertProjectionMatrix(true);
    // A reference into the device's values, so the loop after SetInvertProjectionMatrix(false)
    // reads the matrix as flipped back.
    const Matrix4x4f& m = m_Device->GetBuiltinParamValues().GetMatrixParam(kShaderMatProj);
    for (int i = 0; i < 16; ++i)
        EXPECT_EQ(m[i], (i == 5 || i == 13) ? -projection[i] : projection[i]) << i;
    EXPECT_EQ(Vec(kShaderVecProjectionParams), Vector4f(-1, 0.3f, 100, 0.01f));
    EXPECT_TRUE(m_Device->GetInvertProjectionMatrix());

    m_Device->SetInvertProjectionMatrix(false);
    for (int i = 0; i < 16; ++i)
        EXPECT_EQ(m[i], projection[i]) << i;
    EXPECT_EQ(Vec(kShaderVecProjectionParams).x, 1.0f);
}

TEST_F(GfxDeviceTest, DeviceProjectionRemapsDepthUnlessGLRange)
{
    Matrix4x4f projection;
    projection.SetPerspective(60.0f, 1.5f, 0.3f, 100.0f);
    // Gives the second row another non-zero element for the flip to show on.
    projection[9] = 0.125f;

    Matrix4x4f gl = projection;
    // The matrix stays bit for bit the same, even though the last argument asks for a flip.
    m_Device->CalculateDeviceProjectionMatrix(gl, true, true);
    EXPECT_EQ(std::memcmp(gl.m_Data, projection.m_Data, sizeof(gl.m_Data)), 0);

    for (bool invertY : { false, true })
    {
        Matrix4x4f m = projection;
        m_Device->CalculateDeviceProjectionMatrix(m, false, invertY);
        for (int c = 0; c < 4; ++c)
        {
            const float row1 = projection[c * 4 + 1];
            EXPECT_EQ(m[c * 4 + 0], projection[c * 4 + 0]);
            EXPECT_EQ(m[c * 4 + 1], invertY ? -row1 : row1) << c;
            // Moves clip depth from -w..w to 0..w: z = -w gives 0 and z = w gives w. Row r of
            // column c is element c * 4 + r.
            EXPECT_EQ(m[c * 4 + 2], 0.5f * projection[c * 4 + 2] + 0.5f * projection[c * 4 + 3]) << c;
            EXPECT_EQ(m[c * 4 + 3], projection[c * 4 + 3]);
        }
    }
}

// The size asked for is rounded up to a power of two, 1000 to 1024 and 1025 to 2048. The same
// buffer object is kept; 600 fits and causes no update, and a request for 16 does not shrink it.
TEST_F(GfxDeviceTest, CustomIndexBufferGrowsByPowersOfTwo)
{
    IndexBuffer* buffer = m_Device->AcquireCustomIndexBuffer(1000);
    ASSERT_NE(buffer, nullptr);
    EXPECT_EQ(buffer->GetBufferSize(), 1024u);
    EXPECT_EQ(m_Device->Calls().back(), "UpdateIndexBuffer(ptr, 1, 1, 1024, null, 0)");
    EXPECT_EQ(m_Device->AcquireCustomIndexBuffer(600), buffer);
    EXPECT_EQ(m_Device->UpdateIndexBufferCount(), 1);
    EXPECT_EQ(m_Device->AcquireCustomIndexBuffer(1025), buffer);
    EXPECT_EQ(buffer->GetBufferSize(), 2048u);
    EXPECT_EQ(m_Device->AcquireCustomIndexBuffer(16), buffer);
    EXPECT_EQ(buffer->GetBufferSize(), 2048u);
}

TEST_F(GfxDeviceTest, CustomIndexBufferFailures)
{
    {
        LogRecorder log;
        // With no buffer yet, a failed creation returns null and logs nothing.
        m_Device->SetBufferCreationFails(true);
        EXPECT_EQ(m_Device->AcquireCustomIndexBuffer(100), nullptr);
        EXPECT_TRUE(log.Messages().empty());
        m_Device->SetBufferCreationFails(false);
    }
    {
        LogRecorder log;
        // Makes the buffer first, so that the refusal below hits growth and not creation. 5000
        // rounds up to the 8192 in the message.
        ASSERT_NE(m_Device->AcquireCustomIndexBuffer(100), nullptr);
        m_Device->SetBufferGrowthRefused(true);
        EXPECT_EQ(m_Device->AcquireCustomIndexBuffer(5000), nullptr);
        EXPECT_EQ(log.Count("Could not create custom index buffer of size 8192"), 1u);
        m_Device->SetBufferGrowthRefused(false);
    }
    {
        LogRecorder log;
        // A failed lock is logged and the draw dropped, since the indices could not be written to
        // the buffer.
        m_Device->SetBufferLockFails(true);
        const uint16_t indices[3] = { 0, 1, 2 };
        m_Device->DrawBuffersCustomIndices(indices, 3, kPrimitiveTriangles, nullptr, 0, 0, 3, nullptr, NoChannels());
        EXPECT_EQ(log.Count("Failed to lock custom index buffer"), 1u);
        EXPECT_EQ(m_Device->CountOf("DrawBuffers"), 0u);
    }
}

TEST_F(GfxDeviceTest, CustomIndicesDrawWithTheCallersPrimitiveType)
{
    const uint16_t indices[5] = { 4, 3, 2, 1, 0 };
    VertexStreamSource stream;
    stream.stride = 12;
    m_Device->DrawBuffersCustomIndices(indices, 5, kPrimitiveLineStrip, &stream, 1, 7, 9, nullptr, NoChannels());
    ASSERT_EQ(m_Device->LastDrawRanges().size(), 1u);
    const DrawBuffersRange& range = m_Device->LastDrawRanges()[0];
    EXPECT_EQ(range.topology, kPrimitiveLineStrip);
    // The indices go to the start of the buffer and are used as given, so the first byte and the
    // base vertex are 0; the vertex range 7 and 9 is passed on as it came.
    EXPECT_EQ(range.firstIndexByte, 0u);
    EXPECT_EQ(range.indexCount, 5u);
    EXPECT_EQ(range.baseVertex, 0u);
    EXPECT_EQ(range.firstVertex, 7u);
    EXPECT_EQ(range.vertexCount, 9u);
    const std::vector<uint8_t>& bytes = RecordingGfxDevice::BufferBytes(m_Device->LastDrawIndexBuffer());
    ASSERT_GE(bytes.size(), 10u);
    EXPECT_EQ(std::memcmp(bytes.data(), indices, 10), 0);
    // 5 x 2 = 10 bytes, rounded up to 16.
    EXPECT_EQ(bytes.size(), 16u);
}

TEST_F(GfxDeviceTest, DefaultStreamsHoldConstantVertices)
{
    const uint8_t kind0[8] = { 0x00, 0x00, 0x00, 0x00, 0xFF, 0xFF, 0xFF, 0xFF };
    const uint8_t kind1[8] = { 0xFF, 0x00, 0x00, 0x00, 0x00, 0x00, 0xFF, 0x00 };
    // The cases share the device's buffers, so their order matters: 5 vertices grow kind 0 to 8 x
    // 8 = 64 bytes, and 3 then find it large enough. Asking for 0 still gives one vertex.
    const struct
    {
        int kind;
        uint32_t vertices;
        size_t expectedBytes;
    } cases[] = { { 0, 0, 8 }, { 0, 1, 8 }, { 0, 5, 64 }, { 0, 3, 64 }, { 1, 1, 8 }, { 1, 9, 128 } };
    for (const auto& c : cases)
    {
        const VertexStreamSource source = m_Device->GetDefaultVertexBuffer(c.kind, c.vertices);
        ASSERT_NE(source.buffer, nullptr);
        EXPECT_EQ(source.stride, 8u);
        const std::vector<uint8_t>& bytes = RecordingGfxDevice::BufferBytes(source.buffer);
        ASSERT_EQ(bytes.size(), c.expectedBytes) << c.kind << " " << c.vertices;
        // Steps by whole vertices, those added by the rounding included.
        for (size_t at = 0; at < bytes.size(); at += 8)
            EXPECT_EQ(std::memcmp(bytes.data() + at, c.kind == 0 ? kind0 : kind1, 8), 0) << at;
    }
    // 0 and 1 filled the kind-0 buffer once, 5 refilled it, 3 fitted; kind 1 twice.
    EXPECT_EQ(m_Device->UpdateVertexBufferCount(), 4);
    EXPECT_EQ(m_Device->Calls().back(), "UpdateVertexBuffer(ptr, 0, 1, 128, ptr, 0)");
}

TEST_F(GfxDeviceTest, IdentifiersStartAfterTheirSeedsAndAreUniqueAcrossThreads)
{
    // Textures and compute buffers count separately, from 11 and from 1.
    EXPECT_EQ(m_Device->CreateTextureID(), 11);
    EXPECT_EQ(m_Device->CreateComputeBufferID(), 1);

    const int kThreads = 4;
    const int kEach = 500;
    // One list for each thread, all made before the threads start, so no lock is needed around
    // them.
    std::vector<std::vector<TextureID>> ids(kThreads);
    std::vector<std::thread> threads;
    for (int t = 0; t < kThreads; ++t)
        threads.emplace_back([&, t] {
            for (int i = 0; i < kEach; ++i)
                ids[t].push_back(m_Device->CreateTextureID());
        });
    for (std::thread& thread : threads)
        thread.join();
    std::set<TextureID> all;
    for (const auto& list : ids)
        all.insert(list.begin(), list.end());
    // 2000 different ids between 12 and 2011 leave no gap and no repeat.
    EXPECT_EQ(all.size(), (size_t)(kThreads * kEach));
    EXPECT_EQ(*all.begin(), 12);
    EXPECT_EQ(*all.rbegin(), 11 + kThreads * kEach);
}

// Walks a ring whose head is a plain node, not a buffer: the walk stops on reaching it again, so
// the head is not cast, and an empty ring gives an empty list.
std::vector<GfxBuffer*> Listed(GfxBufferListNode* head)
{
    std::vector<GfxBuffer*> buffers;
    for (GfxBufferListNode* node = head->next; node != head; node = node->next)
        buffers.push_back(static_cast<GfxBuffer*>(node));
    return buffers;
}

TEST_F(GfxDeviceTest, CreatedDeviceStartsFromItsDefaults)
{
    EXPECT_FALSE(m_Device->GetInsideFrame());
    EXPECT_FALSE(m_Device->IsRecording());
    EXPECT_EQ(m_Device->GetActiveRenderTexture(), nullptr);
    EXPECT_EQ(m_Device->GetActiveCubemapFace(), -1);
    EXPECT_FALSE(m_Device->HasCustomIndexBuffer());
    EXPECT_FALSE(m_Device->GetInvertProjectionMatrix());
    EXPECT_FALSE(m_Device->GetUserBackfaceMode());
    EXPECT_EQ(m_Device->GetForceCullMode(), kCullUnknown);
    EXPECT_NE(m_Device->GetImmediate(), nullptr);
    EXPECT_EQ(m_Device->PeekDynamicVBO(), nullptr);
    for (GfxBufferListNode* head : { m_Device->GetLiveIndexBuffers(), m_Device->GetLiveVertexBuffers() })
    {
        ASSERT_NE(head, nullptr);
        // An empty list is a head linked to itself.
        EXPECT_EQ(head->next, head);
        EXPECT_EQ(head->prev, head);
    }
    EXPECT_EQ(GfxDevice::GetMaxStaticBatchIndices(), 49152u);
    EXPECT_EQ(m_Device->GetDefaultRTFormat(), 0);
    EXPECT_EQ(m_Device->GetDefaultHDRRTFormat(), 2);
    EXPECT_EQ(m_Device->GetMultiGPUCount(), 1);
    const GfxDevice::SparseTileSize tile = m_Device->CreateSparseTexture(1, 64, 64, 4, 1, 0);
    EXPECT_EQ(tile.width, 1);
    EXPECT_EQ(tile.height, 1);
    EXPECT_TRUE(m_Device->HandleInvalidState());
}

TEST_F(GfxDeviceTest, LiveBufferListsLinkAtTheFront)
{
    IndexBuffer* a = m_Device->CreateIndexBuffer();
    IndexBuffer* b = m_Device->CreateIndexBuffer();
    GfxBufferListNode* head = m_Device->GetLiveIndexBuffers();
    EXPECT_EQ(Listed(head), (std::vector<GfxBuffer*>{ b, a }));
    // Linking again moves it to the front.
    m_Device->OnCreateIndexBuffer(a);
    EXPECT_EQ(Listed(head), (std::vector<GfxBuffer*>{ a, b }));

    m_Device->DeleteIndexBuffer(a);
    EXPECT_EQ(Listed(head), (std::vector<GfxBuffer*>{ b }));
    // Only unlinks: b stays alive, a null prev shows that it is in no list, and a second call does
    // nothing. DeleteIndexBuffer then frees it.
    m_Device->OnDeleteIndexBuffer(b);
    EXPECT_TRUE(Listed(head).empty());
    EXPECT_EQ(b->prev, nullptr);
    m_Device->OnDeleteIndexBuffer(b);
    EXPECT_TRUE(Listed(head).empty());
    m_Device->DeleteIndexBuffer(b);

    VertexBuffer* v = m_Device->CreateVertexBuffer();
    EXPECT_EQ(Listed(m_Device->GetLiveVertexBuffers()), (std::vector<GfxBuffer*>{ v }));
    EXPECT_TRUE(Listed(head).empty());
    m_Device->DeleteVertexBuffer(v);
}

TEST_F(GfxDeviceTest, InvalidateStateForgetsCachedState)
{
    m_Device->InvalidateState();
    EXPECT_FALSE(m_Device->GetUserBackfaceMode());
    EXPECT_EQ(m_Device->GetForceCullMode(), kCullUnknown);
    const GfxFogParams& fog = m_Device->GetFogParams();
    // -1 lies outside the usual range of colours and densities, so the forgotten state cannot be
    // taken for a real setting, as zero could.
    EXPECT_EQ(fog.fogMode, -1);
    for (float value : { fog.color.r, fog.color.g, fog.color.b, fog.color.a, fog.start, fog.end, fog.density })
        EXPECT_EQ(value, -1.0f);
    // Plug-in rendering invalidates around itself.
    m_Device->ClearCalls();
    m_Device->BeforePluginRender();
    m_Device->AfterPluginRender();
    EXPECT_EQ(m_Device->CountOf("InvalidateState"), 2u);
}

TEST_F(GfxDeviceTest, DynamicVBOIsCreatedOnFirstUseAndAgainAfterDeletion)
{
    DynamicVBO& first = m_Device->GetDynamicVBO();
    EXPECT_EQ(&m_Device->GetDynamicVBO(), &first);
    EXPECT_EQ(m_Device->DynamicVBOCreations(), 1);
    // The reference first dangles from here on, so the new object is told by the creation count
    // and not by its address.
    m_Device->DeleteDynamicVBO();
    EXPECT_EQ(m_Device->PeekDynamicVBO(), nullptr);
    m_Device->GetDynamicVBO();
    EXPECT_EQ(m_Device->DynamicVBOCreations(), 2);
}

TEST_F(GfxDeviceTest, ReloadResourcesInOrderByBits)
{
    testprobe::TraceEnabled() = true;
    // Releasing every render texture first makes the back buffer the target.
    const struct
    {
        // 4 reloads the procedural materials, 3 reloads the shaders and releases the render
        // textures; with 7 the materials come first.
        uint32_t flags;
        std::vector<std::string> expected;
        bool releasesRenderTextures;
    } cases[] = {
        { 7, { "ProceduralMaterial::ReloadAll(1,1)", "Shader::ReloadAllShaders" }, true },
        { 4, { "ProceduralMaterial::ReloadAll(1,1)" }, false },
        { 3, { "Shader::ReloadAllShaders" }, true },
        { 0, {}, false },
    };
    for (const auto& c : cases)
    {
        testprobe::TraceLog().clear();
        // The history keeps growing over the cases, so only its increase is compared.
        const size_t targets = m_Device->RenderTargetHistory().size();
        m_Device->CommonReloadResources(c.flags);
        EXPECT_EQ(testprobe::TraceLog(), c.expected) << c.flags;
        EXPECT_EQ(m_Device->RenderTargetHistory().size(), targets + (c.releasesRenderTextures ? 1 : 0)) << c.flags;
    }
    // The trace is global: it is switched off and emptied for the tests that follow.
    testprobe::TraceEnabled() = false;
    testprobe::TraceLog().clear();
}

TEST(GfxDeviceStats, ScreenMemoryCountsBackAndDepthPerSample)
{
    GfxDeviceStats stats;
    EXPECT_EQ(stats.GetScreenStats().width, 64);
    EXPECT_EQ(stats.GetScreenStats().screenBytes, 49152);

    // 12 bytes a pixel: front 4, plus back 4 and depth 4 counted once, because no anti-aliasing
    // means one sample. The -1 leaves antiAliasing at 0.
    stats.SetScreenParams(1024, 768, 4, 4, 4, -1);
    EXPECT_EQ(stats.GetScreenStats().antiAliasing, 0);
    EXPECT_EQ(stats.GetScreenStats().screenBytes, 1024 * 768 * 12);

    // Front 2 once, back 4 and depth 3 for each of 4 samples: 2 + 4 x 7 = 30 bytes a pixel.
    stats.SetScreenParams(1024, 768, 4, 2, 3, 4);
    EXPECT_EQ(stats.GetScreenStats().screenBytes, 1024 * 768 * (2 + 4 * (4 + 3)));
    // Negative values keep what was stored.
    stats.SetScreenParams(10, 10, -1, -1, -1, -1);
    // The new width and height are taken, with the stored 30 bytes a pixel: 3000.
    EXPECT_EQ(stats.GetScreenStats().screenBytes, 10 * 10 * (2 + 4 * (4 + 3)));
}

TEST_F(GfxDeviceTest, SavedStatisticsComeBackAfterAReset)
{
    m_Device->AddBatchingStats(10, 30, 2);
    m_Device->AddStaticBatchStats(5, 15, 1);
    m_Device->AddSetPassStat();
    // A reference to the live statistics, so it shows the reset and the restore without being
    // fetched again.
    GfxDeviceStats& stats = m_Device->GetFrameStats();
    stats.GetDrawStats().calls = 7;
    stats.GetDrawStats().client.counters[2] = 9;
    stats.GetMemoryStats()[15] = 123;
    stats.SetScreenParams(320, 240, 4, 4, 4, 0);
    stats.BeginFrameStats();
    stats.EndClientFrameStats();
    stats.EndRenderFrameStats();
    const float clientTime = stats.GetClientFrameTime();
    const float renderTime = stats.GetRenderFrameTime();

    m_Device->SaveDrawStats();
    m_Device->ResetFrameStats();
    stats.ResetClientStats();
    EXPECT_EQ(stats.GetDrawStats().calls, 0);
    EXPECT_EQ(stats.GetDrawStats().client.counters[2], 0);
    // Changed between save and restore: a restored screen width would read 320 instead of 640.
    stats.SetScreenParams(640, 480, 4, 4, 4, 0);
    m_Device->RestoreDrawStats();

    const GfxDeviceStats::DrawStats& draw = stats.GetDrawStats();
    EXPECT_EQ(draw.calls, 7);
    EXPECT_EQ(draw.dynamicBatches, 1);
    EXPECT_EQ(draw.dynamicBatchedPrimitives, 10);
    EXPECT_EQ(draw.dynamicBatchedVertices, 30);
    EXPECT_EQ(draw.dynamicBatchedObjects, 2);
    EXPECT_EQ(draw.staticBatches, 1);
    EXPECT_EQ(draw.staticBatchedVertices, 15);
    EXPECT_EQ(draw.setPassCalls, 1);
    EXPECT_EQ(draw.client.counters[2], 9);
    EXPECT_EQ(stats.GetMemoryStats()[15], 123);
    EXPECT_EQ(stats.GetClientFrameTime(), clientTime);
    EXPECT_EQ(stats.GetRenderFrameTime(), renderTime);
    // Screen parameters are not part of it.
    EXPECT_EQ(stats.GetScreenStats().width, 640);
}
}

#include "Runtime/GfxDevice/opengles/GfxDeviceTypesGLES.h"

namespace
{
TEST(GfxDeviceTypes, EnumerationsMapToOpenGLES)
{
    // A disabled comparison lets everything through, as GL_ALWAYS does.
    EXPECT_EQ(gles::kCompareFunction[kFuncDisabled], (GLenum)GL_ALWAYS);
    EXPECT_EQ(gles::kCompareFunction[kFuncLEqual], (GLenum)GL_LEQUAL);
    EXPECT_EQ(gles::kCompareFunction[kFuncAlways], (GLenum)GL_ALWAYS);
    EXPECT_EQ(gles::kBlendMode[kBlendSrcColor], (GLenum)GL_SRC_COLOR);
    EXPECT_EQ(gles::kBlendMode[kBlendOneMinusSrcAlpha], (GLenum)GL_ONE_MINUS_SRC_ALPHA);
    EXPECT_EQ(gles::kBlendOp[kBlendOpMax], GL_MAX);
    // The logical operations have no entry to map to and are marked -1; the loop relies on their
    // values being consecutive.
    for (int op = kBlendOpLogicalClear; op <= kBlendOpLogicalOrInverted; ++op)
        EXPECT_EQ(gles::kBlendOp[op], -1) << op;
    // GL_INCR stops at the largest value, so it is the saturating one; wrapping has its own names.
    EXPECT_EQ(gles::kStencilOp[kStencilOpIncrSat], (GLenum)GL_INCR);
    EXPECT_EQ(gles::kStencilOp[kStencilOpDecrWrap], (GLenum)GL_DECR_WRAP);
    EXPECT_EQ(kGfxClearAll, 7);
    EXPECT_EQ(kPrimitiveLineStrip, 4);
    // The bit that WorldMatrixTypeSetsBackfaceFromTheMirrorBit writes as a plain 4.
    EXPECT_EQ(kOddNegativeScaleTransform, 4);
}
}
