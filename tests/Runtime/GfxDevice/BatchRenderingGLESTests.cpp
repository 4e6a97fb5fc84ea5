// Runs of mesh renderers drawn on Mesa's real OpenGL ES devices: one dynamic batch against separate draws, pixel
// for pixel. One device a process: OpenGL ES 3.0, or 2.0 when KORVA_BATCH_TEST_API is 2 (its own CTest entry).
#include <gtest/gtest.h>

#include <GLES2/gl2.h>
#include <GLES2/gl2ext.h>

#include <cstdlib>
#include <vector>

#include "Classes/Korva/KorvaInterface.h"
#include "PlatformDependent/iPhonePlayer/EngineInterfaceSupport.h"
#include "Runtime/BaseClasses/ObjectTestSupport.h"
#include "Runtime/GfxDevice/ChannelAssigns.h"
#include "Runtime/GfxDevice/GfxDevice.h"
#include "Runtime/GfxDevice/GfxDeviceSetup.h"
#include "Runtime/GfxDevice/RenderSurface.h"
#include "Runtime/Graphics/Mesh/Mesh.h"
#include "Runtime/Graphics/MeshRenderer.h"
#include "Runtime/Shaders/Shader.h"
#include "Runtime/Shaders/ShaderPassContext.h"
#include "fakes/ShellGraphicsDouble.h"

namespace
{
// The grid has 10 tiles a side, so one DrawTiles call submits 10 x 10 = 100 instances, the number
// the batch statistics are checked against.
const int kTiles = 10;
const int kPitch = 8; // pixels between tile centres; each tile is 6 wide
// 10 tiles at a pitch of 8 pixels give the 80 pixel edge that the frame buffer, the viewport and
// the projection share.
const int kSize = kTiles * kPitch;

// Cull Off keeps a tile visible when its -1 x scale reverses the winding. The fixed colour needs
// no lighting or texture, so a covered pixel reads back as pure green.
const char kSolidShader[] = "Shader \"Test/Solid\" {\n"
                            "    SubShader { Pass { Cull Off ZTest Always ZWrite Off Color (0, 1, 0, 1) } }\n"
                            "    Fallback Off\n"
                            "}\n";

// An 80 x 80 colour buffer of our own as the engine's default frame buffer.
void UseOwnFramebuffer()
{
    // Static, so the GL objects are generated by the first call alone. The two surface handles are
    // fed back into their create functions on each later call.
    static GLuint renderbuffer = 0, framebuffer = 0;
    static KorvaRenderBuffer color = nullptr, depth = nullptr;
    if (renderbuffer == 0)
    {
        glGenRenderbuffers(1, &renderbuffer);
        glBindRenderbuffer(GL_RENDERBUFFER, renderbuffer);
        glRenderbufferStorage(GL_RENDERBUFFER, GL_RGBA8_OES, kSize, kSize);
        glGenFramebuffers(1, &framebuffer);
        glBindFramebuffer(GL_FRAMEBUFFER, framebuffer);
        glFramebufferRenderbuffer(GL_FRAMEBUFFER, GL_COLOR_ATTACHMENT0, GL_RENDERBUFFER, renderbuffer);
    }
    const RenderSurfaceDesc desc = { kSize, kSize, 1, 1 };
    color = KorvaCreateExternalSurfaceGLES(color, 1, 0, renderbuffer, GL_RGBA8_OES, &desc);
    depth = KorvaCreateDummySurface(3, depth, 0, &desc);
    KorvaRegisterFBO(color, depth, framebuffer);
    KorvaSetAsDefaultFBO(color, depth);
}

// Looks at the first character alone: a value starting with 2 picks OpenGL ES 2.0, while an unset
// variable or any other text picks 3.0.
int TestApi()
{
    const char* api = std::getenv("KORVA_BATCH_TEST_API");
    return api != nullptr && api[0] == '2' ? 2 : 3;
}

struct Pixel
{
    int x, y;
};

class BatchRenderingGLES : public ::testing::Test
{
protected:
    // The order matters: the context must exist before any GL call, selectedAPI is set before
    // InitializeGfxDevice runs, and our frame buffer is registered on the finished device. A
    // failed ASSERT leaves SetUp early, and gtest still runs TearDown then.
    void SetUp() override
    {
        ASSERT_TRUE(enginetest::MakeHeadlessContext());
        InitializeTestClasses();
        shellgfx::State().selectedAPI = TestApi();
        SetGfxDevice(nullptr);
        ASSERT_TRUE(InitializeGfxDevice());
        UseOwnFramebuffer();
        m_Shader = CreateObjectFromCode<Shader>();
        m_Shader->SetScript(KorvaStr(kSolidShader));
        m_Mesh = CreateObjectFromCode<Mesh>();
        const Vector3f quad[4] = { Vector3f(-3, -3, 0), Vector3f(3, -3, 0), Vector3f(3, 3, 0), Vector3f(-3, 3, 0) };
        m_Mesh->SetVertices(quad, 4);
        // Two triangles that share the diagonal 0-2 cover the 6 x 6 quad around the origin.
        const uint16_t indices[6] = { 0, 1, 2, 0, 2, 3 };
        ASSERT_TRUE(m_Mesh->SetIndices(indices, 6, 0, kPrimitiveTriangles));
        // One renderer for each tile, all with the same mesh. DrawTiles pairs instance i with
        // renderer i, so this count must match its loop.
        for (int i = 0; i < kTiles * kTiles; ++i)
        {
            MeshRenderer* renderer = CreateObjectFromCode<MeshRenderer>();
            renderer->SetSharedMesh(PPtr<Mesh>(m_Mesh));
            m_Renderers.push_back(renderer);
        }
    }
    void TearDown() override
    {
        for (MeshRenderer* renderer : m_Renderers)
            DestroySingleObject(renderer);
        // The shader and the mesh stay null when SetUp stops before it creates them.
        if (m_Mesh != nullptr)
            DestroySingleObject(m_Mesh);
        if (m_Shader != nullptr)
            DestroySingleObject(m_Shader);
        if (IsGfxDevice())
        {
            // The address is taken first, because the global no longer refers to the device once
            // it is set to null. Renderers, mesh and shader are destroyed above, while the device
            // still exists.
            GfxDevice* device = &GetGfxDevice();
            SetGfxDevice(nullptr);
            delete device;
        }
    }

    // Clears to blue, draws every tile (the mirrored one scaled by -1 in x) and reads the tile centres and the
    // gaps to their lower left.
    std::vector<uint32_t> DrawTiles(bool allowDynamic, int mirrored)
    {
        GfxDevice& device = GetGfxDevice();
        device.BeginFrame();
        // Starts the counters afresh, so what a test reads after DrawTiles returns belongs to that
        // one call.
        device.GetFrameStats().ResetFrame();
        device.SetViewport(RectInt(0, 0, kSize, kSize));
        const float blue[4] = { 0, 0, 1, 1 };
        device.Clear(kGfxClearAll, blue, 1.0f, 0);
        Matrix4x4f projection;
        // One world unit is one pixel with the origin at the lower left, so the tile positions
        // below are pixel positions as well.
        projection.SetOrtho(0, (float)kSize, 0, (float)kSize, -1, 1);
        device.SetProjectionMatrix(projection);
        device.SetViewMatrix(Matrix4x4f::identity);
        ChannelAssigns* channels = m_Shader->SetPass(0, 0, 0, nullptr, *Vireshold::g_SharedPassContext);
        EXPECT_NE(channels, nullptr);
        std::vector<BatchInstanceData> instances;
        for (int i = 0; i < kTiles * kTiles; ++i)
        {
            BatchInstanceData instance;
            instance.xform = Matrix4x4f::identity;
            // Elements 12 and 13 hold the translation. Tile 37 is in column 7 of row 3, so its
            // centre is x = 4 + 56 = 60 and y = 4 + 24 = 28.
            instance.xform[12] = (float)(kPitch / 2 + kPitch * (i % kTiles));
            instance.xform[13] = (float)(kPitch / 2 + kPitch * (i / kTiles));
            if (i == mirrored)
            {
                // Mirrors the tile about its own centre. The quad runs from -3 to 3 in x, so it
                // still covers the same pixels and only its winding changes.
                instance.xform[0] = -1.0f;
                instance.xformType = kOddNegativeScaleTransform;
            }
            instance.renderer = m_Renderers[(size_t)i];
            instances.push_back(instance);
        }
        RenderMultipleMeshData data;
        // Points into the local vector, so instances must not grow between here and the
        // RenderMultiple call.
        data.instances = instances.data();
        data.count = (uint32_t)instances.size();
        data.allowDynamicBatching = allowDynamic;
        if (channels != nullptr)
            m_Renderers[0]->RenderMultiple(data, *channels);
        device.FinishRendering();

        std::vector<uint32_t> pixels;
        // Each tile adds two entries, so tile i has its centre at 2i and its gap at 2i + 1. In its
        // 8 pixel cell the quad spans 1 to 7, which leaves pixel (0, 0) uncovered.
        for (int i = 0; i < kTiles * kTiles; ++i)
            for (const Pixel& p : { Pixel{ kPitch / 2, kPitch / 2 }, Pixel{ 0, 0 } })
            {
                uint8_t rgba[4] = {};
                EXPECT_TRUE(device.CaptureScreenshot(kPitch * (i % kTiles) + p.x, kPitch * (i / kTiles) + p.y, 1,
                                                     1, rgba));
                // Red goes into the top byte and alpha into the lowest, so opaque green is
                // 0x00FF00FF and opaque blue is 0x0000FFFF.
                pixels.push_back((uint32_t)rgba[0] << 24 | (uint32_t)rgba[1] << 16 | (uint32_t)rgba[2] << 8 |
                                 rgba[3]);
            }
        device.EndFrame();
        return pixels;
    }

    Shader* m_Shader = nullptr;
    Mesh* m_Mesh = nullptr;
    std::vector<MeshRenderer*> m_Renderers;
};

TEST_F(BatchRenderingGLES, AHundredTilesMakeOneBatchDrawnAsSeparateDrawsWouldBe)
{
    // No tile has the index -1, so nothing is mirrored in this run.
    const std::vector<uint32_t> batched = DrawTiles(true, -1);
    const GfxDeviceStats::DrawStats& stats = GetGfxDevice().GetFrameStats().GetDrawStats();
    EXPECT_EQ(stats.dynamicBatches, 1);
    EXPECT_EQ(stats.dynamicBatchedObjects, 100);
    ASSERT_EQ(batched.size(), 200u);
    for (size_t i = 0; i < batched.size(); i += 2)
    {
        EXPECT_EQ(batched[i], 0x00FF00FFu) << "tile " << i / 2;
        EXPECT_EQ(batched[i + 1], 0x0000FFFFu) << "gap " << i / 2;
    }

    const std::vector<uint32_t> separate = DrawTiles(false, -1);
    // With batching disallowed the counter stays at zero, yet the pixels must equal those of the
    // batched run.
    EXPECT_EQ(GetGfxDevice().GetFrameStats().GetDrawStats().dynamicBatches, 0);
    EXPECT_EQ(separate, batched);

    // A mirrored tile ends the batch before it and is drawn alone.
    const std::vector<uint32_t> mirrored = DrawTiles(true, 37);
    // Tiles 0 to 36 form one batch of 37 and tiles 38 to 99 another of 62, together 99 objects.
    // Tile 37 between them counts as neither a batch nor a batched object.
    EXPECT_EQ(GetGfxDevice().GetFrameStats().GetDrawStats().dynamicBatches, 2);
    EXPECT_EQ(GetGfxDevice().GetFrameStats().GetDrawStats().dynamicBatchedObjects, 99);
    EXPECT_EQ(mirrored, batched);
}
}
