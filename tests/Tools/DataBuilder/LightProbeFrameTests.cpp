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
#include "ProbeFrameFixture.h"
#include "Runtime/Camera/ProbeMeshSupport.h"

namespace
{
const int kProbeFrameSize = 64;
const int kProbeFrameCount = 8;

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
    return probemesh::MakeProbes(&ProbeFrameProbe);
}

// The blend of the enclosing cell's probes, converted once in the gamma colour space.
SphericalHarmonicsL2 ProbeFrameExpectedSH(const Vector3f& p, int& cell)
{
    SphericalHarmonicsL2 sh = probemesh::ReferenceBlend(p, &ProbeFrameProbe, cell);
    if (cell >= 0 && GetActiveColorSpace() != 1)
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
    playerframe::BuildProbeLitSphere(scene, probemesh::WalkPosition(0));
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
    const Vector3f p = probemesh::WalkPosition(k);
    sphere.GetGameObject().QueryComponentTransform()->SetPosition(p);
    camera.GetGameObject().QueryComponentTransform()->SetPosition(Vector3f(p.x, p.y, p.z - 10.0f));
}

class LightProbePictureFrame : public ProbeFrameFixture
{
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
        const std::array<Vector4f, 7> c = ProbeFrameConstants(ProbeFrameExpectedSH(probemesh::WalkPosition(k), cell));
        ASSERT_GE(cell, 0);
        EXPECT_EQ(sphere->GetLightProbeHint(), cell) << "the walk ends in the enclosing cell";
        crossed = crossed || (k > 0 && before != cell);
        // The walk from last frame's cell takes at most two steps.
        int hint = before, steps = -1;
        Vector4f weights;
        float t = 0;
        m_Probes->GetData().GetLightProbeInterpolationWeights(probemesh::WalkPosition(k), hint, weights, t, steps);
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
