// A sphere lit only by the realtime light probes in a whole player on Mesa's OpenGL ES: the scene's GI folder holds
// one 2 × 1 system and a probe set of four probes (one tetrahedron around the sphere) written with the kit writers;
// a realtime-only sun straight above, culled from the sphere, reaches it only through the solved probes. The PNG
// stays in the test's output folder.
#include <gtest/gtest.h>

#include <sys/stat.h>

#include <cstring>
#include <filesystem>
#include <string>

#include "Platform/GIKit/EnlightenData.h"
#include "Platform/GIKit/GeoBase.h"
#include "Runtime/Camera/Camera.h"
#include "Runtime/Camera/Light.h"
#include "Runtime/Camera/LightProbes.h"
#include "Runtime/GI/Enlighten/EnlightenRuntimeManager.h"
#include "Runtime/GI/GIDataFiles.h"
#include "Runtime/GI/GISceneHashing.h"
#include "Runtime/GI/GISceneManager.h"
#include "Runtime/GfxDevice/opengles/GLESTestSupport.h"
#include "Runtime/Graphics/LightmapSettings.h"
#include "Runtime/Graphics/Mesh/Mesh.h"
#include "Runtime/Graphics/MeshFilter.h"
#include "Runtime/Graphics/MeshRenderer.h"
#include "Runtime/Graphics/Transform.h"
#include "Runtime/Misc/Player.h"
#include "Runtime/Misc/PlayerLoop.h"
#include "Runtime/VirtualFileSystem/FileTestSupport.h"
#include "Tools/DataBuilder/DataBuilder.h"
#include "Tools/DataBuilder/GameData.h"
#include "Tools/DataBuilder/LitShader.h"
#include "Tools/DataBuilder/MaterialWriter.h"
#include "PlayerFrameSupport.h"

namespace
{
const int kGIFrameSize = 64;
const int kSphereRadius = kGIFrameSize / 4 - 3;
// Around the sphere at the origin: one corner above, three below.
const Vector3f kGIProbePositions[4] = {Vector3f(0, 3, 0), Vector3f(-3, -1, -2), Vector3f(3, -1, -2),
                                       Vector3f(0, -1, 3)};

Hash128 GIFrameHash(uint64_t a)
{
    Hash128 hash;
    hash.u64[0] = a;
    hash.u64[1] = a * 7 + 1;
    return hash;
}

void WriteGIFile(const std::string& folder, const Hash128& hash, const char* extension, const std::string& bytes)
{
    const std::string path = folder + "/" + GetRelativeHashFilePath(hash, extension).c_str();
    std::filesystem::create_directories(std::filesystem::path(path).parent_path());
    ASSERT_TRUE(filetest::WriteText(path, bytes));
}

template<class T>
void WriteGIKind(const std::string& folder, const Hash128& hash, const char* extension, T* item,
                 bool (*write)(const T&, Geo::IGeoStream&), void (*remove)(T*))
{
    Geo::MemoryStream stream;
    const bool written = write(*item, stream);
    remove(item);
    ASSERT_TRUE(written);
    WriteGIFile(folder, hash, extension, stream.Bytes());
}

std::string GIFrameWords(std::initializer_list<int32_t> values)
{
    std::string bytes;
    for (int32_t value : values)
        bytes.append(reinterpret_cast<const char*>(&value), 4);
    return bytes;
}

// A 2 × 1 system facing up and down, input system (1, 0, 0, 1).
void WriteGIFrameSystem(const std::string& folder, const Hash128& hash)
{
    const Geo::GeoGuid guid = Geo::GeoGuid::Create(1, 0, 0, 1);
    Enlighten::InputWorkspace* workspace = Enlighten::CreateInputWorkspace(2);
    workspace->m_Guid = guid;
    workspace->m_Points[0] = {{0, -4, 0}, {0, 1, 0}};
    workspace->m_Points[1] = {{0, -4, 0}, {0, -1, 0}};
    WriteGIKind(folder, hash, "iws.neo", workspace, Enlighten::WriteInputWorkspace, Enlighten::DeleteInputWorkspace);
    Enlighten::PrecomputedVisibilityData* visibility = Enlighten::CreatePrecomputedVisibilityData(1);
    Geo::MemoryStream block;
    Enlighten::WritePrecomputedVisibilityData(*visibility, block);
    Enlighten::DeletePrecomputedVisibilityData(visibility);
    WriteGIFile(folder, hash, "vis", GIFrameWords({(int32_t)block.Bytes().size()}) + block.Bytes());
    Enlighten::RadSystemCore* core = Enlighten::CreateRadSystemCore(2, 1);
    core->m_Guid = guid;
    core->m_EnvironmentResolution = 8;
    core->m_TexelPoints[0] = 0;
    core->m_TexelPoints[1] = 1;
    WriteGIKind(folder, hash, "rsc.neo", core, Enlighten::WriteRadSystemCore, Enlighten::DeleteRadSystemCore);
    Enlighten::TextureAlbedoWorkspaceMaterialData* albedo = Enlighten::CreateTextureAlbedoWorkspaceMaterialData(0, 0, 0);
    WriteGIKind(folder, hash, "taw", albedo, Enlighten::WriteTextureAlbedoWorkspaceMaterialData,
                Enlighten::DeleteTextureAlbedoWorkspaceMaterialData);
    WriteGIFile(folder, hash, "rnt", GIFrameWords({2, 1, 0, 0}));
    WriteGIFile(folder, hash, "ecm", GIFrameWords({2, 1, 0, 0}));
}

void MapGIFrameSystem(LightmapSettings& lightmaps, const Hash128& hash)
{
    EnlightenSceneMapping& mapping = lightmaps.GetEnlightenSceneMapping();
    mapping.GetSystems().clear();
    mapping.GetSystemAtlases().clear();
    EnlightenSystemAtlasInformation atlas;
    atlas.atlasSize = 8;
    atlas.atlasHash = GIFrameHash(900);
    atlas.firstSystemId = 0;
    mapping.GetSystemAtlases().push_back(atlas);
    EnlightenSystemInformation system;
    system.inputSystemHash = GuidToHash128(Geo::GeoGuid::Create(1, 0, 0, 1));
    system.radiositySystemHash = hash;
    system.atlasIndex = 0;
    system.atlasOffsetY = 0;
    mapping.GetSystems().push_back(system);
    mapping.BuildRemapTables();
}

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
    WriteGIKind(folder, hash, "rpc.neo", core, Enlighten::WriteRadProbeSetCore, Enlighten::DeleteRadProbeSetCore);
    LightProbes* probes = new LightProbes(kMemDefault, kCreateObjectDefault);
    LightProbeData& data = probes->GetData();
    data.m_Positions.assign(kGIProbePositions, kGIProbePositions + 4);
    Tetrahedron cell;
    for (int i = 0; i < 4; ++i)
        cell.indices[i] = i;
    // Column-stored inverse of the matrix with columns p0 - p3, p1 - p3, p2 - p3.
    const Vector3f a = kGIProbePositions[0] - kGIProbePositions[3], b = kGIProbePositions[1] - kGIProbePositions[3],
                   c = kGIProbePositions[2] - kGIProbePositions[3];
    const double A[3][3] = {{a.x, b.x, c.x}, {a.y, b.y, c.y}, {a.z, b.z, c.z}};
    const double det = A[0][0] * (A[1][1] * A[2][2] - A[1][2] * A[2][1]) -
                       A[0][1] * (A[1][0] * A[2][2] - A[1][2] * A[2][0]) +
                       A[0][2] * (A[1][0] * A[2][1] - A[1][1] * A[2][0]);
    for (int row = 0; row < 3; ++row)
        for (int col = 0; col < 3; ++col)
        {
            const int r0 = (col + 1) % 3, r1 = (col + 2) % 3, c0 = (row + 1) % 3, c1 = (row + 2) % 3;
            cell.matrix[col * 3 + row] = (float)((A[r0][c0] * A[r1][c1] - A[r0][c1] * A[r1][c0]) / det);
        }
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
    Shader* shader = BuildLitShader(scene);
    Mesh* sphere = scene.Produce<Mesh>();
    ASSERT_NE(shader, nullptr);
    ASSERT_NE(sphere, nullptr);
    ASSERT_TRUE(GenerateBuiltinMesh(*sphere, "Sphere.fbx"));
    MaterialContent content;
    content.name = "Probe lit";
    content.shader = shader;
    content.colors = {{"_Color", ColorRGBAf(1, 1, 1, 1)}};
    Korva::Material* material = BuildMaterial(scene, content);
    ASSERT_NE(material, nullptr);
    Korva::GameObject& object = BuildGameObject(scene, "Sphere", nullptr, Vector3f(0, 0, 0));
    MeshFilter* filter = scene.Produce<MeshFilter>();
    filter->SetSharedMesh(PPtr<Mesh>(sphere));
    Korva::GameObject::AddComponentInternal(object, *filter);
    MeshRenderer* renderer = scene.Produce<MeshRenderer>();
    renderer->SmartReset();
    renderer->SetMaterial(PPtr<Korva::Material>(material), 0);
    renderer->SetLightProbeUsage(1);
    Korva::GameObject::AddComponentInternal(object, *renderer);

    Korva::GameObject& cameraObject = BuildGameObject(scene, "Main Camera", nullptr, Vector3f(0, 0, -10));
    Camera& camera = *scene.Produce<Camera>();
    camera.SetClearFlags(Camera::kSolidColor);
    camera.SetBackgroundColor(ColorRGBAf(0, 0, 0, 1));
    camera.SetOrthographic(true);
    camera.SetOrthographicSize(1.0f);
    camera.SetNear(0.3f);
    camera.SetFar(100.0f);
    Korva::GameObject::AddComponentInternal(cameraObject, camera);

    Korva::GameObject& lightObject = BuildGameObject(scene, "Sun", nullptr, Vector3f(0, 5, 0));
    Light& light = *scene.Produce<Light>();
    light.SetType(kLightDirectional);
    light.SetColor(ColorRGBAf(1, 1, 1, 1));
    light.SetIntensity(1.0f);
    light.SetCullingMask(0);
    light.SetLightmapping(Light::kLightmappingRealtimeOnly);
    Korva::GameObject::AddComponentInternal(lightObject, light);
}

class GIProbeFrame : public PlayerFrameFixture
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
    filetest::TempFolder m_Folder;
};

// The mean of the red channel over the sphere's pixels in rows [y0, y1): the sphere (radius 0.5 under an
// orthographic size of 1) covers a quarter of the frame's height around its centre.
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
    WriteGIFrameSystem(folder, GIFrameHash(1));
    m_Probes = WriteGIFrameProbes(folder, GIFrameHash(2));
    ASSERT_FALSE(HasFatalFailure());
    MapGIFrameSystem(*lightmaps, GIFrameHash(1));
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
