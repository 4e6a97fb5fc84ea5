// A sphere lit by light probes as it moves through a hand-built probe mesh (two tetrahedra over five probes and the
// outer cells of their hull) in a whole player on Mesa's OpenGL ES: each frame the walk starts at the cell of the
// frame before and ends in the enclosing cell, and the sphere's centre pixel follows the barycentric blend of that
// cell's probes. The PNGs stay in the test's output folder.
#include <gtest/gtest.h>

#include <sys/stat.h>

#include <array>
#include <cmath>
#include <string>
#include <vector>

#include "Runtime/Camera/Camera.h"
#include "Runtime/Camera/LightProbes.h"
#include "Runtime/Camera/RenderManager.h"
#include "Runtime/GfxDevice/opengles/GLESTestSupport.h"
#include "Runtime/Graphics/LightmapSettings.h"
#include "Runtime/Graphics/Mesh/Mesh.h"
#include "Runtime/Graphics/MeshFilter.h"
#include "Runtime/Graphics/MeshRenderer.h"
#include "Runtime/Misc/Player.h"
#include "Runtime/Misc/PlayerLoop.h"
#include "Runtime/Misc/PlayerSettings.h"
#include "Tools/DataBuilder/DataBuilder.h"
#include "Tools/DataBuilder/GameData.h"
#include "Tools/DataBuilder/LitShader.h"
#include "Tools/DataBuilder/MaterialWriter.h"
#include "PlayerFrameSupport.h"

namespace
{
const int kProbeFrameSize = 64;
const int kProbeFrameCount = 8;
const Vector3f kProbePositions[5] = {Vector3f(0, 0, 0), Vector3f(2, 0, 0), Vector3f(0, 2, 0), Vector3f(0, 0, 2),
                                     Vector3f(2, 2, 2)};
// The inner cells: corners (1, 2, 3, 0) and (1, 2, 3, 4), sharing the face (1, 2, 3).
const int kProbeCells[2][4] = {{1, 2, 3, 0}, {1, 2, 3, 4}};

// The outer cell over the hull face (i0, i1, i2) of inner cell `inner`, its rays pointing away from the centroid:
// the cubic det(q1 - q0, q2 - q0, p - q0) = 0 in t, made monic.
Tetrahedron ProbeFrameOuterCell(const std::vector<Vector3f>& rays, int i0, int i1, int i2, int inner)
{
    Tetrahedron cell;
    const Vector3f& p0 = kProbePositions[i0];
    // Order the corners so that (p2 - p0) x (p1 - p0) points out of the hull.
    const Vector3f centroid(0.8f, 0.8f, 0.8f);
    if (Dot(Cross(kProbePositions[i2] - p0, kProbePositions[i1] - p0), p0 - centroid) < 0.0f)
        std::swap(i1, i2);
    cell.indices[0] = i0;
    cell.indices[1] = i1;
    cell.indices[2] = i2;
    cell.indices[3] = -1;
    cell.neighbors[3] = inner;
    const Vector3f e1 = kProbePositions[i1] - p0, e2 = kProbePositions[i2] - p0;
    const Vector3f d1 = rays[(size_t)i1] - rays[(size_t)i0], d2 = rays[(size_t)i2] - rays[(size_t)i0];
    const Vector3f& r0 = rays[(size_t)i0];
    const Vector3f n0 = Cross(e1, e2), n1 = Cross(e1, d2) + Cross(d1, e2), n2 = Cross(d1, d2);
    const Vector3f N[3] = {n0, n1, n2};
    const float constant[4] = {-Dot(n0, p0), -Dot(n1, p0) - Dot(n0, r0), -Dot(n2, p0) - Dot(n1, r0), -Dot(n2, r0)};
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

SphericalHarmonicsL2 ProbeFrameProbe(int i)
{
    SphericalHarmonicsL2 sh;
    sh.SetZero();
    const float base[5][3] = {{0.2f, 0.3f, 0.4f}, {0.7f, 0.2f, 0.2f}, {0.2f, 0.7f, 0.3f}, {0.3f, 0.3f, 0.8f},
                              {0.6f, 0.6f, 0.3f}};
    for (int ch = 0; ch < 3; ++ch)
    {
        sh.GetCoefficient(ch, 0) = base[i][ch];
        sh.GetCoefficient(ch, 2) = 0.05f * (float)(i - 2); // a little z so the blend is not flat
    }
    return sh;
}

LightProbes* MakeProbeFrameProbes()
{
    LightProbes* probes = new LightProbes(kMemDefault, kCreateObjectDefault);
    LightProbeData& data = probes->GetData();
    data.m_Positions.assign(kProbePositions, kProbePositions + 5);
    const Vector3f centroid(0.8f, 0.8f, 0.8f);
    for (const Vector3f& p : kProbePositions)
        data.m_HullRays.push_back(Normalize(p - centroid));
    for (const int* corners : kProbeCells)
    {
        Tetrahedron cell;
        for (int i = 0; i < 4; ++i)
            cell.indices[i] = corners[i];
        const Vector3f& c3 = kProbePositions[corners[3]];
        playerframe::InverseOfColumns(kProbePositions[corners[0]] - c3, kProbePositions[corners[1]] - c3,
                          kProbePositions[corners[2]] - c3, cell.matrix);
        data.m_Tetrahedra.push_back(cell);
    }
    data.m_Tetrahedra[0].neighbors[3] = 1;
    data.m_Tetrahedra[1].neighbors[3] = 0;
    // Each inner cell's three hull faces get an outer cell, across the face opposite corners 0, 1 and 2.
    for (int inner = 0; inner < 2; ++inner)
        for (int corner = 0; corner < 3; ++corner)
        {
            int face[3], k = 0;
            for (int i = 0; i < 4; ++i)
                if (i != corner)
                    face[k++] = kProbeCells[inner][i];
            data.m_Tetrahedra[(size_t)inner].neighbors[corner] = (int)data.m_Tetrahedra.size();
            data.m_Tetrahedra.push_back(ProbeFrameOuterCell(data.m_HullRays, face[0], face[1], face[2], inner));
        }
    for (int i = 0; i < 5; ++i)
        probes->GetBakedCoefficients().push_back(ProbeFrameProbe(i));
    return probes;
}

// Where the sphere stands in frame k: from inside the first cell, across the shared face, into the second.
Vector3f ProbeFramePosition(int k)
{
    const float s = 0.3f + (float)k * (1.0f / 7.0f);
    return Vector3f(s, s * 0.9f + 0.05f, s * 1.1f - 0.05f);
}

// The enclosing inner cell and its weights, solved in double without the mesh's matrices.
int ProbeFrameReferenceWeights(const Vector3f& p, double weights[4])
{
    for (int cell = 0; cell < 2; ++cell)
    {
        const Vector3f& c3 = kProbePositions[kProbeCells[cell][3]];
        const Vector3f a = kProbePositions[kProbeCells[cell][0]] - c3, b = kProbePositions[kProbeCells[cell][1]] - c3,
                       c = kProbePositions[kProbeCells[cell][2]] - c3, d = p - c3;
        auto det = [](const Vector3f& x, const Vector3f& y, const Vector3f& z) {
            return (double)x.x * ((double)y.y * z.z - (double)y.z * z.y) -
                   (double)y.x * ((double)x.y * z.z - (double)x.z * z.y) +
                   (double)z.x * ((double)x.y * y.z - (double)x.z * y.y);
        };
        const double whole = det(a, b, c);
        weights[0] = det(d, b, c) / whole;
        weights[1] = det(a, d, c) / whole;
        weights[2] = det(a, b, d) / whole;
        weights[3] = 1.0 - weights[0] - weights[1] - weights[2];
        if (weights[0] >= 0 && weights[1] >= 0 && weights[2] >= 0 && weights[3] >= 0)
            return cell;
    }
    return -1;
}

// The blend of the enclosing cell's probes, converted once in the gamma colour space.
SphericalHarmonicsL2 ProbeFrameExpectedSH(const Vector3f& p, int& cell)
{
    double w[4];
    cell = ProbeFrameReferenceWeights(p, w);
    SphericalHarmonicsL2 sh;
    sh.SetZero();
    if (cell < 0)
        return sh;
    for (int i = 0; i < 4; ++i)
        sh.AddWeighted(ProbeFrameProbe(kProbeCells[cell][i]), (float)w[i]);
    if (GetActiveColorSpace() != 1)
        sh.LinearToGammaSpace();
    return sh;
}

// SHAr..SHC as the render loops hand them to shaders.
std::array<Vector4f, 7> ProbeFrameConstants(const SphericalHarmonicsL2& sh)
{
    std::array<Vector4f, 7> out;
    for (int ch = 0; ch < 3; ++ch)
    {
        auto c = [&](int i) { return sh.GetCoefficient(ch, i); };
        out[(size_t)ch] = Vector4f(c(3), c(1), c(2), c(0) - c(6));
        out[(size_t)(3 + ch)] = Vector4f(c(4), c(5), 3.0f * c(6), c(7));
    }
    out[6] = Vector4f(sh.GetCoefficient(0, 8), sh.GetCoefficient(1, 8), sh.GetCoefficient(2, 8), 1.0f);
    return out;
}

// A white lit sphere with probe usage 1 and an orthographic camera 10 units in front of it.
void BuildProbeFrameScene(BuiltFile& scene)
{
    playerframe::BuildProbeLitSphere(scene, ProbeFramePosition(0));
}

// The component of the class on the game object of that name.
template<class T>
T* ProbeFrameFind(const char* name)
{
    std::vector<Object*> objects;
    Object::FindObjectsOfType(T::GetClassIDStatic(), &objects, false);
    for (Object* object : objects)
    {
        T* component = static_cast<T*>(object);
        if (component->GetGameObjectPtr() != nullptr && std::string(component->GetGameObject().GetName()) == name)
            return component;
    }
    return nullptr;
}

// Puts the sphere at frame k's place, the camera straight in front of it.
void ProbeFramePlace(MeshRenderer& sphere, Camera& camera, int k)
{
    const Vector3f p = ProbeFramePosition(k);
    sphere.GetGameObject().QueryComponentTransform()->SetPosition(p);
    camera.GetGameObject().QueryComponentTransform()->SetPosition(Vector3f(p.x, p.y, p.z - 10.0f));
}

class LightProbePictureFrame : public PlayerFrameFixture
{
protected:
    void TearDown() override
    {
        if (IsRuntimeInitialized())
            if (LightmapSettings* settings = GetLightmapSettingsPtr())
                settings->SetRuntimeLightProbes(nullptr);
        // Made under the runtime's memory manager: freed before its clean-up.
        delete m_Probes;
        m_Probes = nullptr;
        PlayerFrameFixture::TearDown();
    }
    LightProbes* m_Probes = nullptr;
};
}

TEST_F(LightProbePictureFrame, TheSphereIsDrawnWithTheBlendOfItsCellFoundFromTheCellBefore)
{
    StartPlayerOverScene(kProbeFrameSize, kProbeFrameSize,
                         [](DataBuilder&, BuiltFile& mainData) { BuildProbeFrameScene(mainData); });
    ASSERT_FALSE(HasFatalFailure());
    PlayerLoop(false, true, nullptr);
    ASSERT_NE(GetLightmapSettingsPtr(), nullptr);
    m_Probes = MakeProbeFrameProbes();
    GetLightmapSettingsPtr()->SetRuntimeLightProbes(m_Probes);
    MeshRenderer* sphere = ProbeFrameFind<MeshRenderer>("Sphere");
    Camera* camera = ProbeFrameFind<Camera>("Main Camera");
    ASSERT_NE(sphere, nullptr);
    ASSERT_NE(camera, nullptr);
    mkdir(KORVA_TEST_OUTPUT_DIR, 0755);
    bool crossed = false;
    for (int k = 0; k < kProbeFrameCount; ++k)
    {
        SCOPED_TRACE(k);
        ProbeFramePlace(*sphere, *camera, k);
        const int before = sphere->GetLightProbeHint();
        const std::string path = std::string(KORVA_TEST_OUTPUT_DIR) + "/es" +
                                 std::to_string(glestest::ProcessAPI()) + "_probe_frame" + std::to_string(k) + ".png";
        playerframe::Picture picture;
        ASSERT_TRUE(RunFramesAndCapture(1, path, picture));
        int cell = -1;
        const std::array<Vector4f, 7> c = ProbeFrameConstants(ProbeFrameExpectedSH(ProbeFramePosition(k), cell));
        ASSERT_GE(cell, 0);
        EXPECT_EQ(sphere->GetLightProbeHint(), cell) << "the walk ends in the enclosing cell";
        crossed = crossed || (k > 0 && before != cell);
        // The walk from last frame's cell takes at most two steps.
        int hint = before, steps = -1;
        Vector4f weights;
        float t = 0;
        m_Probes->GetData().GetLightProbeInterpolationWeights(ProbeFramePosition(k), hint, weights, t, steps);
        EXPECT_EQ(hint, cell);
        EXPECT_LE(steps, 2);

        // The centre faces the camera: n = (0, 0, -1).
        const std::array<int, 4> actual = picture.At(kProbeFrameSize / 2, kProbeFrameSize / 2);
        for (int ch = 0; ch < 3; ++ch)
        {
            const float light = -c[(size_t)ch].z + c[(size_t)ch].w + c[(size_t)(3 + ch)].z;
            const int expected = (int)std::lround(std::fmin(std::fmax(light, 0.0f), 1.0f) * 255.0f);
            EXPECT_NEAR(actual[(size_t)ch], expected, 2) << "channel " << ch;
        }
    }
    EXPECT_TRUE(crossed) << "the path crosses from one cell into the other";
}
