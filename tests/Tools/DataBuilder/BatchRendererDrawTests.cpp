// Sixty tile mesh renderers of one unlit material handed to a batch renderer on Mesa's OpenGL ES device: one
// dynamic batch of sixty objects, each tile green at its pixels and the clear colour between them. The frame is kept
// as a PNG file.
#include <gtest/gtest.h>

#include <array>
#include <string>
#include <sys/stat.h>
#include <vector>

#include "Runtime/Allocator/MemoryMacros.h"
#include "Runtime/BaseClasses/ObjectDefines.h"
#include "Runtime/Camera/RenderLoops/BatchRenderer.h"
#include "Runtime/GfxDevice/GfxDeviceStats.h"
#include "Runtime/Graphics/Image.h"
#include "Runtime/Graphics/ImageConversion.h"
#include "Runtime/Graphics/Mesh/Mesh.h"
#include "Runtime/Graphics/MeshRenderer.h"
#include "Runtime/Shaders/Material.h"
#include "Runtime/Shaders/Shader.h"
#include "Runtime/Shaders/ShaderPassContext.h"
#include "BuiltDataTestSupport.h"
#include "GLESDrawSupport.h"
#include "UnlitShaderText.h"

namespace
{
// Ten by six gives the 60 tiles the draw counters expect, on a target of 80 x 48 pixels.
const int kColumns = 10;
const int kRows = 6;
const int kPitch = 8; // pixels between tile centres; each tile is 6 wide
const int kWidth = kColumns * kPitch;
const int kHeight = kRows * kPitch;
typedef std::array<uint8_t, 4> Pixel;
const Pixel kGreen = { 0, 255, 0, 255 };
const Pixel kBlue = { 0, 0, 255, 255 };

// Gives each test a device frame target of its own. Teardown destroys the test's objects first and
// stops the device after them, so the objects go while the device they were used with still
// exists.
class BatchRendererDraw : public DeviceDrawTest
{
protected:
    static void SetUpTestSuite()
    {
        builttest::InitializeBuilderRuntimeOnce();
        mkdir(KORVA_TEST_OUTPUT_DIR, 0755);
    }
    void SetUp() override
    {
        // A fatal failure inside the helper also ends SetUp, and googletest then skips the test
        // body, so nothing draws without a device; TearDown still runs.
        ASSERT_NO_FATAL_FAILURE(StartDeviceFrame(kWidth, kHeight));
    }
    void TearDown() override
    {
        DestroyObjects();
        drawtest::StopDevice(m_Device, m_SavedCaps);
    }
};
}

TEST_F(BatchRendererDraw, SixtyTilesOfOneMaterialDrawInOneDynamicBatch)
{
    Mesh* mesh = Make<Mesh>();
    // Three units to each side of the origin: with one unit per pixel a tile is 6 pixels wide and
    // leaves 2 of the 8-pixel pitch free.
    const Vector3f quad[4] = { Vector3f(-3, -3, 0), Vector3f(3, -3, 0), Vector3f(3, 3, 0), Vector3f(-3, 3, 0) };
    mesh->SetVertices(quad, 4);
    const uint16_t indices[6] = { 0, 1, 2, 0, 2, 3 };
    mesh->SetSubMeshCount(1);
    ASSERT_TRUE(mesh->SetIndices(indices, 6, 0, kPrimitiveTriangles));
    Shader* shader = Make<Shader>();
    const std::string text = drawtest::GreenUnlitShader("Cull Off ZTest Always ZWrite Off");
    shader->SetScript(KorvaStr(text.c_str()));
    ASSERT_TRUE(shader->IsSupported());
    Korva::Material* material = Korva::Material::CreateMaterial(*shader, 0);
    // CreateMaterial does not go through Make, so the material is listed by hand for
    // DestroyObjects in TearDown.
    m_Objects.push_back(material);
    std::vector<MeshRenderer*> tiles;
    for (int i = 0; i < kColumns * kRows; ++i)
    {
        MeshRenderer* renderer = Make<MeshRenderer>();
        renderer->SetSharedMesh(PPtr<Mesh>(mesh));
        renderer->SetMaterialCount(1);
        renderer->SetMaterial(PPtr<Korva::Material>(material), 0);
        tiles.push_back(renderer);
    }

    m_Device->BeginFrame();
    // The counters start from zero here, so the batch totals read below belong to this frame
    // alone.
    m_Device->GetFrameStats().ResetFrame();
    m_Device->SetViewport(RectInt(0, 0, kWidth, kHeight));
    const float blue[4] = { 0, 0, 1, 1 };
    m_Device->Clear(kGfxClearAll, blue, 1.0f, 0);
    Matrix4x4f projection;
    // One world unit becomes one pixel with the origin in a corner, so positions below can be read
    // as pixel coordinates.
    projection.SetOrtho(0, (float)kWidth, 0, (float)kHeight, -1, 1);
    m_Device->SetProjectionMatrix(projection);
    m_Device->SetViewMatrix(Matrix4x4f::identity);
    const ChannelAssigns* channels = material->SetPass(0, *Vireshold::g_SharedPassContext);
    ASSERT_NE(channels, nullptr);
    {
        // Flush submits what the Add calls gathered; the block also ends the batch renderer's life
        // before the counters are read and the frame is closed.
        RenderLoopStats stats;
        BatchRenderer batch(stats);
        for (int i = 0; i < (int)tiles.size(); ++i)
        {
            BaseRenderer::TransformInfo info;
            // Tile 13 is column 3, row 1: its centre is (4 + 24, 4 + 8) = (28, 12), so it covers
            // pixels 25 to 30 across and 9 to 14 up.
            info.worldMatrix.SetTranslate(Vector3f((float)(kPitch / 2 + kPitch * (i % kColumns)),
                                                   (float)(kPitch / 2 + kPitch * (i / kColumns)), 0.0f));
            batch.Add(*tiles[(size_t)i], info, 0, channels);
        }
        batch.Flush();
    }
    const GfxDeviceStats::DrawStats& stats = m_Device->GetFrameStats().GetDrawStats();
    EXPECT_EQ(stats.dynamicBatches, 1);
    EXPECT_EQ(stats.dynamicBatchedObjects, 60);

    m_Device->EndFrame();
    Image image;
    image.SetImage(kWidth, kHeight, kTexFormatRGBA32, false);
    ASSERT_TRUE(m_Device->ReadbackImage(image, 0, 0, kWidth, kHeight, 0, 0));
    EXPECT_TRUE(ConvertImageToPNGFile(image, KorvaStr((std::string(KORVA_TEST_OUTPUT_DIR) + "/tiles.png").c_str())));
    // Each tile covers its 6 x 6 pixels around its centre; the pixel rows and columns between tiles stay blue.
    int wrongTiles = 0, wrongGaps = 0;
    for (int i = 0; i < kColumns * kRows; ++i)
    {
        const int x0 = kPitch * (i % kColumns);
        const int y0 = kPitch * (i / kColumns);
        for (int dy = 0; dy < kPitch; ++dy)
            for (int dx = 0; dx < kPitch; ++dx)
            {
                // A tile spans 1 to 7 within its 8 x 8 cell and so holds the pixel centres 1.5 to
                // 6.5, which are dx 1 to 6: 36 green pixels and 28 blue ones per cell.
                const bool inside = dx >= 1 && dx < kPitch - 1 && dy >= 1 && dy < kPitch - 1;
                const Pixel pixel = drawtest::PixelAt(image, x0 + dx, y0 + dy);
                if (inside && pixel != kGreen)
                    ++wrongTiles;
                if (!inside && pixel != kBlue)
                    ++wrongGaps;
            }
    }
    EXPECT_EQ(wrongTiles, 0);
    EXPECT_EQ(wrongGaps, 0);
}
