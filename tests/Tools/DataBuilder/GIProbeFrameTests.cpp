// A sphere lit only by the realtime light probes in a whole player on Mesa's OpenGL ES: the scene's GI folder holds
// one 2 × 1 system and a probe set of four probes (one tetrahedron around the sphere) written with the kit writers;
// a realtime-only sun straight above, culled from the sphere, reaches it only through the solved probes. The PNG
// stays in the test's output folder.
#include <gtest/gtest.h>

#include <sys/stat.h>

#include <string>

#include "Runtime/Camera/Light.h"
#include "Runtime/Camera/LightProbes.h"
#include "Runtime/GI/Enlighten/EnlightenRuntimeManager.h"
#include "Runtime/GI/GISceneManager.h"
#include "Runtime/GfxDevice/opengles/GLESTestSupport.h"
#include "Runtime/Graphics/LightmapSettings.h"
#include "Runtime/Graphics/Transform.h"
#include "Runtime/Misc/Player.h"
#include "Runtime/Misc/PlayerLoop.h"
#include "Runtime/VirtualFileSystem/FileTestSupport.h"
#include "Tools/DataBuilder/DataBuilder.h"
#include "Tools/DataBuilder/GameData.h"
#include "PlayerFrameSupport.h"
#include "ProbeFrameFixture.h"
#include "Runtime/GI/GIKitDataWriters.h"

namespace
{
const int kGIFrameSize = 64;
const int kSphereRadius = kGIFrameSize / 4 - 3;
// Around the sphere at the origin: one corner above, three below.
const Vector3f kGIProbePositions[4] = {Vector3f(0, 3, 0), Vector3f(-3, -1, -2), Vector3f(3, -1, -2),
                                       Vector3f(0, -1, 3)};

// The four probes as one probe set in the kit's data and as one tetrahedron in the light probes.
LightProbes* WriteGIFrameProbes(const std::string& folder, const Hash128& hash)
{
    Enlighten::RadProbeSetCore* core = Enlighten::CreateRadProbeSetCore(4);
    core->m_Guid = Geo::GeoGuid::Create(60, 0, 0, 2);
    core->m_EnvironmentResolution = 8;
    for (int i = 0; i < 4; ++i)
    {
        core->m_Positions[i * 3 + 0] = kGIProbePositions[i].x;
        core->m_Positions[i * 3 + 1] = kGIProbePositions[i].y;
        core->m_Positions[i * 3 + 2] = kGIProbePositions[i].z;
    }
    gikit::WriteKind(folder, hash, "rpc.neo", core, Enlighten::WriteRadProbeSetCore, Enlighten::DeleteRadProbeSetCore);
    LightProbes* probes = new LightProbes(kMemDefault, kCreateObjectDefault);
    LightProbeData& data = probes->GetData();
    data.m_Positions.assign(kGIProbePositions, kGIProbePositions + 4);
    Tetrahedron cell;
    for (int i = 0; i < 4; ++i)
        cell.indices[i] = i;
    const Vector3f& p3 = kGIProbePositions[3];
    playerframe::InverseOfColumns(kGIProbePositions[0] - p3, kGIProbePositions[1] - p3, kGIProbePositions[2] - p3,
                                  cell.matrix);
    data.m_Tetrahedra.push_back(cell);
    ProbeSetIndex set;
    set.m_Hash = hash;
    set.m_Offset = 0;
    set.m_Size = 4;
    data.m_ProbeSets = {set};
    return probes;
}

// A white lit sphere using the probes, a camera looking at it level, and a realtime-only sun pointing down that
// lights nothing directly (culling mask 0).
void BuildGIFrameScene(BuiltFile& scene)
{
    playerframe::BuildProbeLitSphere(scene, Vector3f(0, 0, 0));
    Korva::GameObject& lightObject = BuildGameObject(scene, "Sun", nullptr, Vector3f(0, 5, 0));
    Light& light = *scene.Produce<Light>();
    light.SetType(kLightDirectional);
    light.SetColor(ColorRGBAf(1, 1, 1, 1));
    light.SetIntensity(1.0f);
    light.SetCullingMask(0);
    light.SetLightmapping(Light::kLightmappingRealtimeOnly);
    Korva::GameObject::AddComponentInternal(lightObject, light);
}

class GIProbeFrame : public ProbeFrameFixture
{
protected:
    filetest::TempFolder m_Folder;
};

// The mean of the red channel over the sphere's pixels in rows [y0, y1): the sphere (radius 0.5 under an
// orthographic size of 1) has a radius of a quarter of the frame's height.
double MeanRed(const playerframe::Picture& picture, int y0, int y1, int& count)
{
    double sum = 0;
    count = 0;
    for (int y = y0; y < y1; ++y)
        for (int x = 0; x < picture.width; ++x)
        {
            const int dx = x - picture.width / 2, dy = y - picture.height / 2;
            if (dx * dx + dy * dy > kSphereRadius * kSphereRadius)
                continue;
            sum += picture.At(x, y)[0];
            ++count;
        }
    return count > 0 ? sum / count : 0.0;
}
}

TEST_F(GIProbeFrame, TheSphereIsBrighterOnTheSideTheSunLightsThroughTheRealtimeProbes)
{
    StartPlayerOverScene(kGIFrameSize, kGIFrameSize,
                         [](DataBuilder&, BuiltFile& mainData) { BuildGIFrameScene(mainData); });
    ASSERT_FALSE(HasFatalFailure());
    PlayerLoop(false, true, nullptr);
    LightmapSettings* lightmaps = GetLightmapSettingsPtr();
    ASSERT_NE(lightmaps, nullptr);
    EnlightenRuntimeManager* manager = EnlightenRuntimeManager::Get();
    ASSERT_NE(manager, nullptr);
    Light* sun = playerframe::FindNamed<Light>(Light::GetClassIDStatic(), "Sun");
    ASSERT_NE(sun, nullptr);
    sun->GetGameObject().QueryComponentTransform()->SetLocalEulerAngles(Vector3f(90, 0, 0));

    const std::string folder = std::string(m_Folder / "Levels/GI/level1");
    gikit::WriteUpDownSystem(folder, gikit::TestHash(1), 1);
    m_Probes = WriteGIFrameProbes(folder, gikit::TestHash(2));
    ASSERT_FALSE(HasFatalFailure());
    gikit::MapSystems(*lightmaps, {{gikit::TestHash(1), 1}});
    lightmaps->SetRuntimeLightProbes(m_Probes);
    mkdir(KORVA_TEST_OUTPUT_DIR, 0755);
    const std::string prefix = std::string(KORVA_TEST_OUTPUT_DIR) + "/es" + std::to_string(glestest::ProcessAPI());
    playerframe::Picture picture;
    int upperCount = 0, lowerCount = 0;
    // Before the scene's GI data is loaded the probes hold nothing and the culled sun lights nothing: black.
    ASSERT_TRUE(RunFramesAndCapture(1, prefix + "_gi_probe_sphere_unsolved.png", picture));
    EXPECT_LT(MeanRed(picture, kGIFrameSize / 2, kGIFrameSize, upperCount), 3.0);
    EXPECT_EQ(m_Probes->GetRealtimeCoefficients(), nullptr);

    manager->SceneLoadedRuntime(KorvaStr((m_Folder / "Levels/level1.dat").c_str()));
    // One solve on this thread, then the frames hand its coefficients to the probes.
    GISceneManager::Get()->Update();
    PlayerLoop(false, true, nullptr);
    ASSERT_EQ(manager->GetPendingCoefficients().size(), 4u);
    ASSERT_EQ(m_Probes->GetRealtimeCoefficients(), &manager->GetPendingCoefficients());

    ASSERT_TRUE(RunFramesAndCapture(2, prefix + "_gi_probe_sphere.png", picture));
    const double upper = MeanRed(picture, kGIFrameSize / 2 + 4, kGIFrameSize, upperCount);
    const double lower = MeanRed(picture, 0, kGIFrameSize / 2 - 4, lowerCount);
    ASSERT_GT(upperCount, 150);
    ASSERT_GT(lowerCount, 150);
    EXPECT_GT(upper, lower + 20.0) << "upper " << upper << " lower " << lower;
    // Lit at all: the top of the sphere is not black.
    EXPECT_GT(picture.At(kGIFrameSize / 2, kGIFrameSize / 2 + kSphereRadius)[0], 20);
}
