// Detail objects drawn in whole player frames on Mesa's OpenGL ES context: a builder-written scene with a terrain
// component over a 65 × 65 fixture holding waving grass and a vertex-lit mesh over 4 × 4 patches, driven for the
// camera in the terrain manager's order before each frame. The PNGs stay in the test's output folder.
#include <gtest/gtest.h>

#include <sys/stat.h>

#include <map>
#include <string>
#include <vector>

#include "Runtime/Camera/Camera.h"
#include "Runtime/Camera/Light.h"
#include "Runtime/Camera/RenderManager.h"
#include "Runtime/GfxDevice/opengles/GLESTestSupport.h"
#include "Runtime/Graphics/Mesh/Mesh.h"
#include "Runtime/Graphics/Transform.h"
#include "Runtime/Math/Quaternion.h"
#include "Runtime/Shaders/Material.h"
#include "Runtime/Terrain/DetailRenderer.h"
#include "Runtime/Terrain/SplatMaterials.h"
#include "Runtime/Terrain/Terrain.h"
#include "Runtime/Terrain/TerrainData.h"
#include "Runtime/Terrain/TerrainRenderer.h"
#include "Tools/DataBuilder/DataBuilder.h"
#include "Tools/DataBuilder/GameData.h"
#include "Tools/DataBuilder/LitShader.h"
#include "Tools/DataBuilder/MaterialWriter.h"
#include "Tools/DataBuilder/TerrainWriter.h"
#include "../../Tools/DataBuilder/PlayerFrameSupport.h"

namespace
{
const int kDetailFrameWidth = 160;
const int kDetailFrameHeight = 120;
// Mostly blue, about (26, 26, 77) in bytes, so CountDominant takes it for neither grass nor rock.
const ColorRGBAf kDetailBackground(0.1f, 0.1f, 0.3f, 1.0f);

using playerframe::FindNamed;

// Builds a scene file, starts the player over it and finds the camera and terrain again by name.
// Draw then does the terrain's culling by hand before each frame, and Meshes shows which patches
// the detail renderer holds afterwards.
class DetailFrame : public PlayerFrameFixture
{
protected:
    void SetUp() override
    {
        PlayerFrameFixture::SetUp();
        StartPlayerOverScene(kDetailFrameWidth, kDetailFrameHeight, [](DataBuilder&, BuiltFile& scene) {
            // 256 × 256 units, 64 to a patch, a little height.
            std::vector<int16_t> heights(65 * 65);
            for (int x = 0; x < 65; ++x)
                for (int y = 0; y < 65; ++y)
                    heights[(size_t)y + (size_t)x * 65] = (int16_t)(1500 + 40 * ((x + y) % 5));
            TerrainData* data = BuildTerrainData(scene, "Meadow", 2, Vector3f(4, 20, 4), heights);
            ASSERT_NE(data, nullptr);

            // Plain green and plain red let the picture itself tell grass from rocks by counting
            // pixels.
            Texture2D* grassTexture = BuildSolidTexture(scene, "Grass", 60, 230, 40);
            Texture2D* rockTexture = BuildSolidTexture(scene, "Rock", 230, 60, 40);
            Mesh* cube = scene.Produce<Mesh>();
            ASSERT_TRUE(GenerateBuiltinMesh(*cube, "Cube.fbx"));
            cube->SetName("Rock");
            MaterialContent content;
            content.name = "Rock";
            content.shader = BuildLitShader(scene);
            MaterialContent::TexEnv mainTex;
            mainTex.name = "_MainTex";
            mainTex.texture = rockTexture;
            content.texEnvs.push_back(mainTex);
            Korva::Material* rockMaterial = BuildMaterial(scene, content);
            ASSERT_NE(rockMaterial, nullptr);
            // The prefab is an asset of the scene file, far below anything drawn.
            Korva::GameObject& rock = BuildMeshTreePrefab(scene, "Rock prefab", *cube, *rockMaterial);
            rock.QueryComponentTransform()->SetPosition(Vector3f(0, -5000, 0));

            DetailDatabase& details = data->GetDetailDatabase();
            DetailPrototype grass, lit;
            grass.prototypeTexture = grassTexture;
            grass.renderMode = kDetailMeshGrass;
            // Equal minimum and maximum sizes, and equal healthy and dry colours, take the noise
            // out of the result. White leaves the texture's colour as it is.
            grass.minWidth = grass.maxWidth = 1.5f;
            grass.minHeight = grass.maxHeight = 2.0f;
            grass.healthyColor = grass.dryColor = ColorRGBAf(1, 1, 1, 1);
            lit.prototype = PPtr<Korva::GameObject>(&rock);
            lit.usePrototypeMesh = 1;
            lit.renderMode = kDetailMeshLit;
            lit.minWidth = lit.maxWidth = lit.minHeight = lit.maxHeight = 1.0f;
            lit.healthyColor = lit.dryColor = ColorRGBAf(1, 1, 1, 1);
            details.GetDetailPrototypes() = {grass, lit};
            details.SetPatchCount(4);
            details.SetPatchSamples(16);
            details.GetPatches().assign(16, DetailPatch());
            for (DetailPatch& patch : details.GetPatches())
            {
                patch.layerIndices = {0, 1};
                patch.numberOfObjects.assign(2 * 256, 0);
                for (size_t cell = 0; cell < 256; ++cell)
                {
                    patch.numberOfObjects[cell] = 6;
                    // The second layer's counts start at 256. Every seventh cell gets a rock, 37
                    // to a patch (cells 0, 7, up to 252), against 6 * 256 = 1536 grass objects.
                    patch.numberOfObjects[256 + cell] = cell % 7 == 0 ? 1 : 0;
                }
            }

            // One brown surface layer; the loaded data makes its full-weight alpha map itself.
            SplatDatabase& splats = data->GetSplatDatabase();
            splats.SetAlphamapResolution(16);
            splats.SetBaseMapResolution(64);
            SplatPrototype soil;
            soil.texture = BuildSolidTexture(scene, "Soil", 115, 82, 51);
            soil.tileSize = Vector2f(16, 16);
            splats.GetSplatPrototypes() = {soil};
            Korva::GameObject& lightObject =
                BuildGameObject(scene, "Sun", nullptr, Vector3f(0, 50, 0), Vector3f(50, 30, 0));
            Light& light = *scene.Produce<Light>();
            light.SetType(kLightDirectional);
            light.SetColor(ColorRGBAf(1, 1, 0.9f, 1));
            light.SetIntensity(1.0f);
            Korva::GameObject::AddComponentInternal(lightObject, light);

            Korva::GameObject& owner = BuildGameObject(scene, "Terrain", nullptr, Vector3f::zero);
            Terrain& terrain = BuildTerrain(scene, owner, data);
            terrain.SetDetailObjectDistance(40.0f);

            Korva::GameObject& cameraObject =
                BuildGameObject(scene, "Main Camera", nullptr, Vector3f(6, 22, 6), Vector3f(40, 45, 0));
            Camera& camera = *scene.Produce<Camera>();
            camera.SetClearFlags(Camera::kSolidColor);
            camera.SetBackgroundColor(kDetailBackground);
            camera.SetFov(60.0f);
            camera.SetNear(0.5f);
            camera.SetFar(300.0f);
            Korva::GameObject::AddComponentInternal(cameraObject, camera);
        });
        // An ASSERT inside the lambda returns from the lambda alone, so a failed scene build has
        // to be caught here before SetUp goes on.
        ASSERT_FALSE(HasFatalFailure());
        // The result is ignored because the folder usually exists already, and then the call
        // changes nothing.
        mkdir(KORVA_TEST_OUTPUT_DIR, 0755);
        m_Camera = FindNamed<Camera>(ClassID(Camera), "Main Camera");
        m_Terrain = FindNamed<Terrain>(ClassID(Terrain), "Terrain");
        ASSERT_NE(m_Camera, nullptr);
        ASSERT_NE(m_Terrain, nullptr);
        // Draw uses the splat materials without a null check.
        ASSERT_NE(m_Terrain->GetSplatMaterials(), nullptr);
    }

    // The camera's cull of the terrain's details in the terrain manager's order, then one frame into the PNG.
    bool Draw(const char* name, playerframe::Picture& picture)
    {
        GetRenderManager().SetCurrentCamera(m_Camera);
        // Renderers are collected and pending changes flushed before one is fetched, so the entry
        // used below matches the current terrain data.
        m_Terrain->GarbageCollectRenderers();
        m_Terrain->FlushDirty();
        Terrain::Renderer* entry = m_Terrain->GetRenderer();
        const int layer = m_Terrain->GetGameObject().GetLayer();
        if (entry != nullptr)
        {
            // The height patches under the terrain's own splat materials.
            TerrainRenderer& patches = *entry->terrain;
            // The steps depend on each other: the first works from the camera and the error
            // limits, the second runs after the neighbours are set, and the third submits the
            // patches with their materials. A lone terrain passes null for its four neighbours.
            patches.RenderStep1(m_Camera, m_Terrain->GetHeightmapMaximumLOD(), m_Terrain->GetHeightmapPixelError(),
                                m_Terrain->GetSplatMapDistance());
            patches.SetNeighbors(nullptr, nullptr, nullptr, nullptr);
            patches.RenderStep2();
            dynamic_array<Korva::Material*> ground(kMemTempAlloc);
            m_Terrain->GetSplatMaterials()->GetMaterials(ground);
            patches.RenderStep3(m_Camera, layer, false, kReflectionProbesOff, nullptr, ground.data(),
                                (int)ground.size(), m_Terrain->TryGetSplatBaseMaterial());
            // Receives the detail distance and the release flag; this call fills the caches that
            // Meshes reads.
            entry->details->Render(m_Camera, m_Terrain->GetDetailObjectDistance(), layer,
                                   m_Terrain->GetDetailObjectDensity(), m_Terrain->GetReleaseUnusedDetailPatches());
        }
        // Cleared before the frame runs, so the culling camera is not left current, and cleared as
        // well when there was no renderer.
        GetRenderManager().SetCurrentCamera(nullptr);
        // The API number in the name keeps runs on different contexts from overwriting each
        // other's pictures.
        const std::string path = std::string(KORVA_TEST_OUTPUT_DIR) + "/es" + std::to_string(glestest::ProcessAPI()) +
                                 "_details_" + name + ".png";
        // Without a renderer no frame is run, and the caller's ASSERT_TRUE reports it.
        return entry != nullptr && RunFramesAndCapture(1, path, picture);
    }
    // Mesh instance IDs of a mode's cache by patch.
    std::map<std::pair<int, int>, int> Meshes(int mode) const
    {
        std::map<std::pair<int, int>, int> out;
        // Needs an existing renderer, so call it after a successful Draw. A cached patch without a
        // mesh appears with ID 0, which keeps it distinct from a patch that is not cached.
        for (const auto& item : m_Terrain->GetRenderers()[0].details->GetCache(mode))
            out[{item.second.x, item.second.y}] = item.second.mesh != nullptr ? item.second.mesh->GetInstanceID() : 0;
        return out;
    }
    // Pixels mostly of one channel: 0 red, 1 green.
    static int CountDominant(const playerframe::Picture& picture, int channel)
    {
        int count = 0;
        for (int y = 0; y < picture.height; ++y)
            for (int x = 0; x < picture.width; ++x)
            {
                const std::array<int, 4> p = picture.At(x, y);
                const int other = channel == 0 ? p[1] : p[0];
                // The channel must be bright and lead both others by more than 30. The grass
                // texture's (60, 230, 40) passes for green, and a grey pixel passes for neither.
                if (p[channel] > 60 && p[channel] > other + 30 && p[channel] > p[2] + 30)
                    ++count;
            }
        return count;
    }

    Camera* m_Camera = nullptr;
    Terrain* m_Terrain = nullptr;
};

std::vector<std::pair<int, int> > PatchKeys(const std::map<std::pair<int, int>, int>& meshes)
{
    std::vector<std::pair<int, int> > out;
    for (const auto& item : meshes)
        out.push_back(item.first);
    return out;
}

std::vector<std::pair<int, int> > PatchSquare(int from, int to)
{
    std::vector<std::pair<int, int> > out;
    // x outside and y inside gives the ascending pair order in which std::map hands out its keys,
    // so the two lists can be compared directly. PatchSquare(0, 2) is 9 patches.
    for (int x = from; x <= to; ++x)
        for (int y = from; y <= to; ++y)
            out.push_back({x, y});
    return out;
}
}

TEST_F(DetailFrame, ACameraAboveACornerDrawsTheDetailsNearIt)
{
    playerframe::Picture picture;
    ASSERT_TRUE(Draw("corner", picture));
    ASSERT_EQ(m_Terrain->GetRenderers().size(), 1u);
    // Distance 40 over patches of 64: the camera's patch and two more each way.
    const std::map<std::pair<int, int>, int> grass = Meshes(kDetailMeshGrass);
    const std::map<std::pair<int, int>, int> rocks = Meshes(kDetailMeshLit);
    // The camera stands in patch (0, 0), so the range is cut off at the terrain's edge and runs
    // from 0 to 2.
    EXPECT_EQ(PatchKeys(grass), PatchSquare(0, 2));
    EXPECT_EQ(PatchKeys(rocks), PatchSquare(0, 2));
    EXPECT_NE(grass.at({0, 0}), 0);
    EXPECT_NE(rocks.at({0, 0}), 0);
    // Green grass blades and red cubes on the ground.
    EXPECT_GT(CountDominant(picture, 1), kDetailFrameWidth * kDetailFrameHeight / 50);
    EXPECT_GT(CountDominant(picture, 0), 20);
    // Beyond the detail distance only the ground shows.
    const std::array<int, 4> far = picture.At(kDetailFrameWidth / 2, kDetailFrameHeight - 2);
    // The soil colour has red above green above blue. Grass at this spot would put green ahead,
    // and the background would put blue ahead.
    EXPECT_GT(far[0], far[2] + 20);
    EXPECT_LT(far[1], far[0]);

    // The next frame builds no mesh.
    ASSERT_TRUE(Draw("corner_again", picture));
    // Instance IDs are compared, so a mesh that was replaced would show up even if its content
    // were the same.
    EXPECT_EQ(Meshes(kDetailMeshGrass), grass);
    EXPECT_EQ(Meshes(kDetailMeshLit), rocks);

    // Moved to the far corner with release on: the patches out of range lose their meshes in that frame.
    Transform& eye = *m_Camera->GetGameObject().QueryComponentTransform();
    // 250 / 64 puts the camera in patch 3, and two patches back from there is 1, which gives the
    // expected square from 1 to 3.
    eye.SetPosition(Vector3f(250, 22, 250));
    // These angles are in radians: 40 degrees down and 225 degrees round, the opposite heading to
    // the 45 the scene was built with, so the camera again looks across the terrain.
    eye.SetRotation(EulerToQuaternion(Vector3f(0.698132f, 3.926991f, 0.0f)));
    ASSERT_TRUE(Draw("far_corner", picture));
    EXPECT_EQ(PatchKeys(Meshes(kDetailMeshGrass)), PatchSquare(1, 3));
    for (const auto& item : grass)
    {
        // Patches with x or y of 0 lie outside the new square. Looking the old ID up shows that
        // the mesh object itself is gone, and not merely its cache entry.
        if (item.first.first == 0 || item.first.second == 0)
        {
            EXPECT_EQ(Object::IDToPointer(item.second), nullptr) << item.first.first << ", " << item.first.second;
        }
    }
    // Patch (1, 1) is in range from both corners, so it must keep the very mesh it had.
    EXPECT_EQ(Meshes(kDetailMeshGrass).at({1, 1}), grass.at({1, 1}));
}
