// Probe lighting in the forward loop on the recording device: a renderer with probe usage 1 moves through a
// hand-built probe mesh (two tetrahedra over five probes and the outer cells of their hull) over eight frames, and
// each draw gets the SH constants of the barycentric blend of the enclosing cell, found from last frame's cell.
#include <gtest/gtest.h>

#include <array>
#include <cmath>
#include <string>
#include <vector>

#include "../CameraTestSupport.h"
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
const Vector3f kProbeLoopPositions[5] = {Vector3f(0, 0, 0), Vector3f(2, 0, 0), Vector3f(0, 2, 0),
                                         Vector3f(0, 0, 2), Vector3f(2, 2, 2)};
const int kProbeLoopCells[2][4] = {{1, 2, 3, 0}, {1, 2, 3, 4}};
const Vector3f kProbeLoopCentroid(0.8f, 0.8f, 0.8f);

double ProbeLoopDet(const Vector3f& x, const Vector3f& y, const Vector3f& z)
{
    return (double)x.x * ((double)y.y * z.z - (double)y.z * z.y) - (double)y.x * ((double)x.y * z.z - (double)x.z * z.y) +
           (double)z.x * ((double)x.y * y.z - (double)x.z * y.y);
}

// Column-stored inverse of the matrix with columns a, b, c (Cramer's rule).
void ProbeLoopInverse(const Vector3f& a, const Vector3f& b, const Vector3f& c, float* m)
{
    const double det = ProbeLoopDet(a, b, c);
    const Vector3f cols[3] = {a, b, c};
    for (int row = 0; row < 3; ++row)
        for (int col = 0; col < 3; ++col)
        {
            // Entry (row, col) of the inverse: the weight `row` of the unit vector `col`.
            Vector3f e(0, 0, 0);
            e[col] = 1.0f;
            Vector3f replaced[3] = {cols[0], cols[1], cols[2]};
            replaced[row] = e;
            m[col * 3 + row] = (float)(ProbeLoopDet(replaced[0], replaced[1], replaced[2]) / det);
        }
}

// The outer cell over a hull face, rays pointing away from the centroid: det(q1 - q0, q2 - q0, p - q0) = 0 as a
// monic cubic in t, each coefficient affine in p.
Tetrahedron ProbeLoopOuterCell(const std::vector<Vector3f>& rays, int i0, int i1, int i2, int inner)
{
    const Vector3f& p0 = kProbeLoopPositions[i0];
    if (Dot(Cross(kProbeLoopPositions[i2] - p0, kProbeLoopPositions[i1] - p0), p0 - kProbeLoopCentroid) < 0.0f)
        std::swap(i1, i2);
    Tetrahedron cell;
    cell.indices[0] = i0;
    cell.indices[1] = i1;
    cell.indices[2] = i2;
    cell.indices[3] = -1;
    cell.neighbors[3] = inner;
    const Vector3f e1 = kProbeLoopPositions[i1] - p0, e2 = kProbeLoopPositions[i2] - p0;
    const Vector3f& r0 = rays[(size_t)i0];
    const Vector3f d1 = rays[(size_t)i1] - r0, d2 = rays[(size_t)i2] - r0;
    const Vector3f N[3] = {Cross(e1, e2), Cross(e1, d2) + Cross(d1, e2), Cross(d1, d2)};
    const float constant[4] = {-Dot(N[0], p0), -Dot(N[1], p0) - Dot(N[0], r0), -Dot(N[2], p0) - Dot(N[1], r0),
                               -Dot(N[2], r0)};
    const float scale = 1.0f / constant[3];
    const int row[3] = {2, 1, 0};
    for (int r = 0; r < 3; ++r)
    {
        cell.matrix[0 + r] = N[row[r]].x * scale;
        cell.matrix[3 + r] = N[row[r]].y * scale;
        cell.matrix[6 + r] = N[row[r]].z * scale;
        cell.matrix[9 + r] = constant[row[r]] * scale;
    }
    return cell;
}

SphericalHarmonicsL2 ProbeLoopProbe(int i)
{
    SphericalHarmonicsL2 sh;
    for (int k = 0; k < SphericalHarmonicsL2::kFloatCount; ++k)
        sh.sh[k] = 0.1f * (float)(i + 1) + 0.01f * (float)k;
    return sh;
}

LightProbes* MakeProbeLoopProbes()
{
    LightProbes* probes = new LightProbes(kMemDefault, kCreateObjectDefault);
    LightProbeData& data = probes->GetData();
    data.m_Positions.assign(kProbeLoopPositions, kProbeLoopPositions + 5);
    for (const Vector3f& p : kProbeLoopPositions)
        data.m_HullRays.push_back(Normalize(p - kProbeLoopCentroid));
    for (const int* corners : kProbeLoopCells)
    {
        Tetrahedron cell;
        for (int i = 0; i < 4; ++i)
            cell.indices[i] = corners[i];
        const Vector3f& c3 = kProbeLoopPositions[corners[3]];
        ProbeLoopInverse(kProbeLoopPositions[corners[0]] - c3, kProbeLoopPositions[corners[1]] - c3,
                         kProbeLoopPositions[corners[2]] - c3, cell.matrix);
        data.m_Tetrahedra.push_back(cell);
    }
    data.m_Tetrahedra[0].neighbors[3] = 1;
    data.m_Tetrahedra[1].neighbors[3] = 0;
    for (int inner = 0; inner < 2; ++inner)
        for (int corner = 0; corner < 3; ++corner)
        {
            int face[3], k = 0;
            for (int i = 0; i < 4; ++i)
                if (i != corner)
                    face[k++] = kProbeLoopCells[inner][i];
            data.m_Tetrahedra[(size_t)inner].neighbors[corner] = (int)data.m_Tetrahedra.size();
            data.m_Tetrahedra.push_back(ProbeLoopOuterCell(data.m_HullRays, face[0], face[1], face[2], inner));
        }
    for (int i = 0; i < 5; ++i)
        probes->GetBakedCoefficients().push_back(ProbeLoopProbe(i));
    return probes;
}

Vector3f ProbeLoopPosition(int k)
{
    const float s = 0.3f + (float)k * (1.0f / 7.0f);
    return Vector3f(s, s * 0.9f + 0.05f, s * 1.1f - 0.05f);
}

// The enclosing inner cell and the blend of its corners, weights solved in double without the mesh's matrices.
SphericalHarmonicsL2 ProbeLoopExpected(const Vector3f& p, int& cell)
{
    SphericalHarmonicsL2 sh;
    sh.SetZero();
    cell = -1;
    for (int c = 0; c < 2 && cell < 0; ++c)
    {
        const Vector3f& c3 = kProbeLoopPositions[kProbeLoopCells[c][3]];
        const Vector3f a = kProbeLoopPositions[kProbeLoopCells[c][0]] - c3,
                       b = kProbeLoopPositions[kProbeLoopCells[c][1]] - c3,
                       e = kProbeLoopPositions[kProbeLoopCells[c][2]] - c3, d = p - c3;
        const double whole = ProbeLoopDet(a, b, e);
        double w[4] = {ProbeLoopDet(d, b, e) / whole, ProbeLoopDet(a, d, e) / whole, ProbeLoopDet(a, b, d) / whole, 0};
        w[3] = 1.0 - w[0] - w[1] - w[2];
        if (w[0] < 0 || w[1] < 0 || w[2] < 0 || w[3] < 0)
            continue;
        cell = c;
        for (int i = 0; i < 4; ++i)
            sh.AddWeighted(ProbeLoopProbe(kProbeLoopCells[c][i]), (float)w[i]);
    }
    return sh;
}

// Keeps the last SH constants (korva_SHAr ... korva_SHC) sent in a property block.
class ProbeLoopDevice : public RecordingGfxDevice
{
public:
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
        RecordingGfxDevice::SetMaterialProperties(block);
    }
    std::array<Vector4f, 7> sh;
};

class LightProbeLoopTest : public testing::Test
{
protected:
    void SetUp() override
    {
        m_SavedCaps = gGraphicsCaps;
        m_Previous = &GetGfxDevice();
        SetGfxDevice(&m_ProbeDevice);
        m_Device = &m_ProbeDevice;
        m_BackColor.width = m_BackDepth.width = 64;
        m_BackColor.height = m_BackDepth.height = 64;
        m_BackColor.colorSurface = true;
        m_BackColor.backBuffer = m_BackDepth.backBuffer = true;
        m_Device->SetBackBufferColorSurface(&m_BackColor);
        m_Device->SetBackBufferDepthSurface(&m_BackDepth);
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
        m_Settings->SetRuntimeLightProbes(m_Probes);
    }
    void TearDown() override
    {
        DestroyCamera(*m_Camera);
        SetManagerPtrInContext(ManagerContext::kLightmapSettings, nullptr);
        SetManagerPtrInContext(ManagerContext::kPlayerSettings, nullptr);
        DestroySingleObject(m_Settings);
        DestroySingleObject(m_Player);
        delete m_Probes;
        if (RenderBufferManager* pool = GetRenderBufferManagerPtr())
            pool->Cleanup();
        RenderBufferManager::CleanupRenderBufferManager();
        Vireshold::g_SharedPassContext->m_Keywords = ShaderKeywordSet();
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

TEST_F(LightProbeLoopTest, EachFrameDrawsWithTheBlendOfTheCellFoundFromLastFramesCell)
{
    Shader* shader = m_Assets.MakeShader(
        {rendertest::SubShaderDesc{{{"Queue", "Geometry"}}, 1, {{0, {{"LightMode", "ForwardBase"}}}}}}, "Test/Lit");
    shader->GetParsedShader()->GetSubShader(0).GetPass(0)->GetState().m_LightMode = kPassForwardBase;
    rendertest::FakeRenderer renderer;
    renderer.materials = {m_Assets.MakeMaterial(shader)};
    renderer.SetLightProbeUsage(1);

    std::vector<std::array<Vector4f, 7> > drawn;
    renderer.onDraw = [&]() { drawn.push_back(m_ProbeDevice.sh); };

    CullResults results;
    VisibleNode& node = results.nodes.push_back();
    new (&node) VisibleNode();
    node.renderer = &renderer;
    bool crossed = false;
    for (int k = 0; k < 8; ++k)
    {
        SCOPED_TRACE(k);
        const Vector3f p = ProbeLoopPosition(k);
        node.worldAABB = AABB(p, Vector3f(0.5f, 0.5f, 0.5f));
        const int before = renderer.GetLightProbeHint();
        drawn.clear();
        DoRenderLoop(m_Camera->GetRenderLoop(), kRenderPathForward, results, m_Camera->GetShadowMapCache(), false);
        ASSERT_EQ(drawn.size(), 1u);

        int cell = -1;
        const SphericalHarmonicsL2 expected = ProbeLoopExpected(p, cell);
        ASSERT_GE(cell, 0);
        EXPECT_EQ(renderer.GetLightProbeHint(), cell) << "the renderer keeps the cell found";
        crossed = crossed || (k > 0 && cell != before);
        // The walk from last frame's cell: at most two steps.
        int hint = before, steps = -1;
        Vector4f weights;
        float t = 0;
        m_Probes->GetData().GetLightProbeInterpolationWeights(p, hint, weights, t, steps);
        EXPECT_EQ(hint, cell);
        EXPECT_LE(steps, 2);

        for (int ch = 0; ch < 3; ++ch)
        {
            auto c = [&](int i) { return expected.GetCoefficient(ch, i); };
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
