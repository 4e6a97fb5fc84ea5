// Probe lighting in the forward loop on the recording device: a renderer with probe usage 1 moves through a
// hand-built probe mesh (two tetrahedra over five probes and the outer cells of their hull) over eight frames, and
// each draw gets the SH constants of the barycentric blend of the enclosing cell, found from last frame's cell.
#include <gtest/gtest.h>

#include <array>
#include <cmath>
#include <string>
#include <vector>

#include "../CameraTestSupport.h"
#include "../ProbeMeshSupport.h"
#include "RenderLoopTestSupport.h"
#include "Runtime/BaseClasses/ManagerContext.h"
#include "Runtime/Camera/Culling/CullResults.h"
#include "Runtime/Camera/LightProbes.h"
#include "Runtime/Camera/RenderLoops/BatchRenderer.h"
#include "Runtime/Camera/RenderLoops/ForwardShaderRenderLoop.h"
#include "Runtime/Shaders/ShaderImpl/IntShader.h"
#include "Runtime/Shaders/ShaderImpl/ShaderPass.h"
#include "Runtime/Camera/RenderLoops/RenderLoop.h"
#include "Runtime/Shaders/MaterialPropertyBlock.h"
#include "Runtime/Camera/RenderSettings.h"
#include "Runtime/GfxDevice/BuiltinShaderParams.h"
#include "Runtime/GfxDevice/RenderSurface.h"
#include "Runtime/Graphics/LightmapSettings.h"
#include "Runtime/Graphics/RenderBufferManager.h"
#include "Runtime/Misc/PlayerSettings.h"
#include "Runtime/Shaders/GraphicsCaps.h"
#include "Runtime/Shaders/ShaderKeywords.h"
#include "Runtime/Shaders/ShaderPassContext.h"
#include "fakes/RecordingGfxDevice.h"

namespace
{
// In probe i, float k is 0.1 * (i + 1) + 0.01 * k, so probe 2 holds 0.35 at k = 5. Taking a
// neighbouring float of the same probe is off by 0.01, far beyond the 1e-5 the test allows.
SphericalHarmonicsL2 ProbeLoopProbe(int i)
{
    SphericalHarmonicsL2 sh;
    for (int k = 0; k < SphericalHarmonicsL2::kFloatCount; ++k)
        sh.sh[k] = 0.1f * (float)(i + 1) + 0.01f * (float)k;
    return sh;
}

LightProbes* MakeProbeLoopProbes()
{
    return probemesh::MakeProbes(&ProbeLoopProbe);
}

// The enclosing inner cell and the blend of its corners, weights solved in double without the mesh's matrices.
SphericalHarmonicsL2 ProbeLoopExpected(const Vector3f& p, int& cell)
{
    return probemesh::ReferenceBlend(p, &ProbeLoopProbe, cell);
}

// Keeps the last SH constants (korva_SHAr ... korva_SHC) sent in a property block.
class ProbeLoopDevice : public RecordingGfxDevice
{
public:
    // The top two bits of a property name are its kind marker and the rest is the builtin index.
    // Indices 61 to 67 land in slots 0 to 6: SHA for the three channels, then SHB for the three,
    // then SHC. Index 64, for example, is slot 3, the first channel's SHB.
    void SetMaterialProperties(const MaterialPropertyBlock& block) override
    {
        for (const MaterialPropertyBlock::Property& p : block.GetProperties())
        {
            const uint32_t name = (uint32_t)p.nameIndex.index;
            if ((name & 0xC0000000u) != (uint32_t)kBuiltinVectorPropertyMarker)
                continue;
            const int index = (int)(name & ~0xC0000000u) - 61;
            if (index >= 0 && index < 7)
                sh[(size_t)index] = Vector4f(block.GetBufferBegin() + p.offset);
        }
        // The base still gets the whole block, so catching the constants changes nothing in what
        // the recording device does with it.
        RecordingGfxDevice::SetMaterialProperties(block);
    }
    // Holds over from block to block: a constant that a block doesn't carry keeps the value sent
    // before.
    std::array<Vector4f, 7> sh;
};

// Swaps its own device in for the global one, because the constants have to be caught as the loop
// sends them. The managers and probes are made by hand, so TearDown has to unregister and destroy
// them itself.
class LightProbeLoopTest : public testing::Test
{
protected:
    void SetUp() override
    {
        m_SavedCaps = gGraphicsCaps;
        m_Previous = &GetGfxDevice();
        // Installed before the camera and managers are made, so that whatever they ask of the
        // global device goes to this one.
        SetGfxDevice(&m_ProbeDevice);
        m_Device = &m_ProbeDevice;
        BindBackBuffer(*m_Device, m_BackColor, m_BackDepth, 64, 64);
        m_Camera = &NewCamera("Main");
        // Linear space: the blend goes to the shader unconverted.
        m_Player = static_cast<PlayerSettings*>(
            Object::Produce(ClassID(PlayerSettings), 0, kMemBaseObject, kCreateObjectDefault));
        SetManagerPtrInContext(ManagerContext::kPlayerSettings, m_Player);
        gGraphicsCaps.hasSRGBReadWrite = true;
        m_Player->m_ActiveColorSpace = 1;
        m_Settings = static_cast<LightmapSettings*>(
            Object::Produce(ClassID(LightmapSettings), 0, kMemBaseObject, kCreateObjectDefault));
        m_Settings->Reset();
        SetManagerPtrInContext(ManagerContext::kLightmapSettings, m_Settings);
        m_Probes = MakeProbeLoopProbes();
        // The fixture keeps ownership of the probes: TearDown deletes them itself, after the
        // settings that were given them.
        m_Settings->SetRuntimeLightProbes(m_Probes);
    }
    void TearDown() override
    {
        DestroyCamera(*m_Camera);
        // Both slots are emptied before their managers are destroyed, so the context holds no
        // dangling pointer in between.
        SetManagerPtrInContext(ManagerContext::kLightmapSettings, nullptr);
        SetManagerPtrInContext(ManagerContext::kPlayerSettings, nullptr);
        DestroySingleObject(m_Settings);
        DestroySingleObject(m_Player);
        delete m_Probes;
        if (RenderBufferManager* pool = GetRenderBufferManagerPtr())
            pool->Cleanup();
        RenderBufferManager::CleanupRenderBufferManager();
        Vireshold::g_SharedPassContext->m_Keywords = ShaderKeywordSet();
        // Members are destroyed in reverse order, so the two surfaces go before m_ProbeDevice; the
        // device has to let go of them here.
        m_Device->SetActiveRenderTexture(nullptr);
        m_Device->SetBackBufferColorSurface(nullptr);
        m_Device->SetBackBufferDepthSurface(nullptr);
        SetGfxDevice(m_Previous);
        gGraphicsCaps = m_SavedCaps;
    }

    CameraFixture m_Fixture;
    ProbeLoopDevice m_ProbeDevice;
    GfxDevice* m_Previous = nullptr;
    RecordingGfxDevice* m_Device = nullptr;
    RenderSurfaceBase m_BackColor;
    RenderSurfaceBase m_BackDepth;
    GraphicsCaps m_SavedCaps;
    rendertest::TestAssets m_Assets;
    Camera* m_Camera = nullptr;
    PlayerSettings* m_Player = nullptr;
    LightmapSettings* m_Settings = nullptr;
    LightProbes* m_Probes = nullptr;
};
}

// The expected values come from the reference blend, not from the loop's own lookup, so the two
// computations check each other at every position of the walk.
TEST_F(LightProbeLoopTest, EachFrameDrawsWithTheBlendOfTheCellFoundFromLastFramesCell)
{
    Shader* shader = m_Assets.MakeShader(
        {rendertest::SubShaderDesc{{{"Queue", "Geometry"}}, 1, {{0, {{"LightMode", "ForwardBase"}}}}}}, "Test/Lit");
    shader->GetParsedShader()->GetSubShader(0).GetPass(0)->GetState().m_LightMode = kPassForwardBase;
    rendertest::FakeRenderer renderer;
    renderer.materials = {m_Assets.MakeMaterial(shader)};
    renderer.SetLightProbeUsage(1);

    std::vector<std::array<Vector4f, 7> > drawn;
    // Runs inside the fake renderer's draw, so it copies the constants as they stand at that
    // moment, not as they are at the end of the loop.
    renderer.onDraw = [&]() { drawn.push_back(m_ProbeDevice.sh); };

    CullResults results;
    VisibleNode& node = results.nodes.push_back();
    new (&node) VisibleNode();
    node.renderer = &renderer;
    bool crossed = false;
    for (int k = 0; k < 8; ++k)
    {
        SCOPED_TRACE(k);
        const Vector3f p = probemesh::WalkPosition(k);
        node.worldAABB = AABB(p, Vector3f(0.5f, 0.5f, 0.5f));
        // Read before the loop runs, because the loop overwrites the hint with the cell it finds.
        const int before = renderer.GetLightProbeHint();
        drawn.clear();
        DoRenderLoop(m_Camera->GetRenderLoop(), kRenderPathForward, results, m_Camera->GetShadowMapCache(), false);
        ASSERT_EQ(drawn.size(), 1u);

        int cell = -1;
        const SphericalHarmonicsL2 expected = ProbeLoopExpected(p, cell);
        // -1 would mean that no inner cell holds the position, and the expected blend would then
        // have no meaning.
        ASSERT_GE(cell, 0);
        EXPECT_EQ(renderer.GetLightProbeHint(), cell) << "the renderer keeps the cell found";
        // Frame 0 is left out: its starting hint is not a cell found by an earlier frame, so a
        // change there is no crossing.
        crossed = crossed || (k > 0 && cell != before);
        // The walk from last frame's cell: at most two steps.
        int hint = before, steps = -1;
        Vector4f weights;
        float t = 0;
        // Repeats the lookup with a local copy of the old hint, which comes back as the found
        // cell; the renderer's own hint stays as the loop left it.
        m_Probes->GetData().GetLightProbeInterpolationWeights(p, hint, weights, t, steps);
        EXPECT_EQ(hint, cell);
        EXPECT_LE(steps, 2);

        for (int ch = 0; ch < 3; ++ch)
        {
            auto c = [&](int i) { return expected.GetCoefficient(ch, i); };
            // Coefficient 6 belongs to a term in 3z² - 1. Its -1 part is folded into the constant
            // in SHA's w, and its 3z² part becomes SHB's z: a coefficient of 0.2 takes 0.2 off the
            // constant and puts 0.6 on z².
            const Vector4f shA(c(3), c(1), c(2), c(0) - c(6));
            const Vector4f shB(c(4), c(5), 3.0f * c(6), c(7));
            for (int i = 0; i < 4; ++i)
            {
                EXPECT_NEAR(drawn[0][(size_t)ch][i], shA[i], 1e-5f) << "SHA channel " << ch << " " << i;
                EXPECT_NEAR(drawn[0][(size_t)(3 + ch)][i], shB[i], 1e-5f) << "SHB channel " << ch << " " << i;
            }
            EXPECT_NEAR(drawn[0][6][ch], c(8), 1e-5f) << "SHC channel " << ch;
        }
    }
    EXPECT_TRUE(crossed) << "the path crosses from one cell into the other";
}
