// The GI debug overlay in a whole player on Mesa's OpenGL ES: a quad of one realtime GI system selected, its
// irradiance view framed at the top left of a 256 × 192 game view with the quad's UV layout over it. The PNG stays
// in the test's output folder.
#include <gtest/gtest.h>

#include <sys/stat.h>

#include <string>

#include "Runtime/Camera/Camera.h"
#include "Runtime/Camera/RenderSettings.h"
#include "Runtime/GI/Enlighten/EnlightenRuntimeManager.h"
#include "Runtime/GI/OverlayManager.h"
#include "Runtime/Shaders/Material.h"
#include "Runtime/Shaders/Shader.h"
#include "Runtime/GfxDevice/opengles/GLESTestSupport.h"
#include "Runtime/Graphics/LightmapSettings.h"
#include "Runtime/Graphics/Mesh/Mesh.h"
#include "Runtime/Graphics/MeshFilter.h"
#include "Runtime/Graphics/MeshRenderer.h"
#include "Runtime/Misc/PlayerLoop.h"
#include "Tools/DataBuilder/DataBuilder.h"
#include "Tools/DataBuilder/GameData.h"
#include "Tools/DataBuilder/LitShader.h"
#include "Tools/DataBuilder/MaterialWriter.h"
#include "PlayerFrameSupport.h"

struct OverlayManager::TestAccess
{
    static void Select(OverlayManager& m, Object* object, const Hash128& system)
    {
        m.m_SelectedObject = object;
        m.m_SystemHash = system;
    }
    static Texture* Cached(OverlayManager& m) { return m.m_CachedTexture; }
};

namespace
{
const int kWidth = 256;
const int kHeight = 192;

// A unit quad whose realtime lightmap coordinates cover [0, 1]², a white lit material and a camera in front.
void BuildOverlayScene(BuiltFile& scene)
{
    Shader* shader = BuildLitShader(scene);
    ASSERT_NE(shader, nullptr);
    Mesh* mesh = scene.Produce<Mesh>();
    const Vector3f positions[4] = { Vector3f(-1, -1, 0), Vector3f(1, -1, 0), Vector3f(1, 1, 0), Vector3f(-1, 1, 0) };
    const Vector2f uvs[4] = { Vector2f(0, 0), Vector2f(1, 0), Vector2f(1, 1), Vector2f(0, 1) };
    const Vector3f normals[4] = { Vector3f(0, 0, -1), Vector3f(0, 0, -1), Vector3f(0, 0, -1), Vector3f(0, 0, -1) };
    mesh->SetVertices(positions, 4);
    mesh->SetNormals(normals, 4);
    mesh->SetUv(0, uvs, 4);
    mesh->SetUv(1, uvs, 4);
    mesh->SetUv(2, uvs, 4);
    const uint16_t indices[6] = { 0, 2, 1, 0, 3, 2 };
    mesh->SetSubMeshCount(1);
    mesh->SetIndices(indices, 6, 0, kPrimitiveTriangles);
    ASSERT_TRUE(GenerateBuiltinMesh(*mesh, "Sphere.fbx"));
    MaterialContent content;
    content.name = "GI quad";
    content.shader = shader;
    content.colors = { { "_Color", ColorRGBAf(1, 1, 1, 1) } };
    Korva::Material* material = BuildMaterial(scene, content);
    ASSERT_NE(material, nullptr);
    Korva::GameObject& object = BuildGameObject(scene, "GI quad", nullptr, Vector3f(0, 0, 0));
    MeshFilter* filter = scene.Produce<MeshFilter>();
    filter->SetSharedMesh(PPtr<Mesh>(mesh));
    Korva::GameObject::AddComponentInternal(object, *filter);
    MeshRenderer* renderer = scene.Produce<MeshRenderer>();
    renderer->SmartReset();
    renderer->SetMaterial(PPtr<Korva::Material>(material), 0);
    Korva::GameObject::AddComponentInternal(object, *renderer);

    Korva::GameObject& cameraObject = BuildGameObject(scene, "Main Camera", nullptr, Vector3f(0, 0, -10));
    Camera& camera = *scene.Produce<Camera>();
    camera.SetClearFlags(Camera::kSolidColor);
    camera.SetBackgroundColor(ColorRGBAf(0, 0, 0, 1));
    camera.SetOrthographic(true);
    camera.SetOrthographicSize(2.0f);
    camera.SetNear(0.3f);
    camera.SetFar(100.0f);
    Korva::GameObject::AddComponentInternal(cameraObject, camera);
}

class GIOverlayFrame : public PlayerFrameFixture
{
};
}

TEST_F(GIOverlayFrame, SelectedRendererShowsItsIrradianceViewAndUVs)
{
    StartPlayerOverScene(kWidth, kHeight, [](DataBuilder&, BuiltFile& mainData) { BuildOverlayScene(mainData); });
    ASSERT_FALSE(HasFatalFailure());
    // The scene finishes loading.
    PlayerLoop(false, true, nullptr);
    ASSERT_TRUE(EnlightenRuntimeManager::IsAvailable());
    ASSERT_TRUE(OverlayManager::IsAvailable());
    EnlightenRuntimeManager& manager = *EnlightenRuntimeManager::Get();
    MeshRenderer* quad = playerframe::FindNamed<MeshRenderer>(ClassID(MeshRenderer), "GI quad");
    if (quad == nullptr)
    {
        std::vector<Object*> renderers;
        Object::FindObjectsOfType(ClassID(MeshRenderer), &renderers, false);
        ASSERT_FALSE(renderers.empty());
        quad = static_cast<MeshRenderer*>(renderers[0]);
    }

    // One system of 4 × 4 texels, all showing one upward-facing point, in an 8 × 8 atlas, lit by a flat ambient.
    GetRenderSettings().SetAmbientMode(2);
    GetRenderSettings().SetAmbientIntensity(1.0f);
    GetRenderSettings().SetAmbientSkyColor(ColorRGBAf(0.6f, 0.4f, 0.2f, 1.0f));
    LightmapSettings& lightmaps = *GetLightmapSettingsPtr();
    EnlightenSceneMapping& mapping = lightmaps.GetEnlightenSceneMapping();
    const Geo::GeoGuid guid = Geo::GeoGuid::Create(0x77, 0, 0, 1);
    Hash128 hash;
    hash.u64[0] = 0x7777;
    EnlightenSystemInformation system;
    system.atlasIndex = 0;
    system.inputSystemHash = GuidToHash128(guid);
    system.radiositySystemHash = hash;
    mapping.GetSystems().push_back(system);
    EnlightenSystemAtlasInformation atlas;
    atlas.atlasSize = 8;
    atlas.atlasHash.u64[0] = 0x8888;
    mapping.GetSystemAtlases().push_back(atlas);
    mapping.BuildRemapTables();
    SystemCoreData& data = manager.m_RadiosityData.m_Systems[hash];
    data.radiosityCore = Enlighten::CreateRadSystemCore(4, 4);
    data.radiosityCore->m_Guid = guid;
    data.radiosityCore->m_EnvironmentResolution = 8;
    for (int i = 0; i < 16; ++i)
        data.radiosityCore->m_TexelPoints[i] = 0;
    data.inputWorkspace = Enlighten::CreateInputWorkspace(1);
    data.inputWorkspace->m_Points[0] = { { 0, 0, 0 }, { 0, 1, 0 } };
    manager.m_RadiosityData.m_SystemHashes.push_back(hash);
    OverlayManager::TestAccess::Select(*OverlayManager::Get(), quad, GuidToHash128(guid));

    for (const char* name : { "Hidden/GIDebug/TextureUV", "Unlit/Color", "Hidden/GIDebug/UV1sAsPositions" })
    {
        Korva::Material* material = GetMaterial(name);
        ASSERT_NE(nullptr, material) << name;
        ASSERT_NE(nullptr, material->GetShader()) << name;
        EXPECT_TRUE(material->GetShader()->IsSupported()) << name;
        EXPECT_STREQ(name, material->GetShader()->GetName());
    }
    mkdir(KORVA_TEST_OUTPUT_DIR, 0755);
    const std::string path = std::string(KORVA_TEST_OUTPUT_DIR) + "/es" + std::to_string(glestest::ProcessAPI()) +
                             "_gi_overlay.png";
    playerframe::Picture picture;
    ASSERT_TRUE(RunFramesAndCapture(3, path, picture));
    ASSERT_EQ(1u, manager.GetKitSystems().size());
    ASSERT_NE(nullptr, OverlayManager::TestAccess::Cached(*OverlayManager::Get()));

    // The view: 182 × 182 (the game view's height less 10), framed from (4, 4) at the top left.
    auto top = [&](int x, int y) { return picture.At(x, kHeight - 1 - y); };
    for (int y : { 10, 100, 180 })
    {
        const std::array<int, 4> border = top(4, y);
        EXPECT_GE(border[0], 250) << y;
        EXPECT_GE(border[1], 250) << y;
        EXPECT_GE(border[2], 250) << y;
    }
    EXPECT_LE(top(3, 100)[0] + top(3, 100)[1] + top(3, 100)[2], 30) << "outside the frame";
    // Inside the view: the irradiance view under the quad's UV layout in kUVColor. OpenGL ES has no wireframe
    // mode, so the layout shows as its filled charts: the quad's cover the whole view, blue over the view.
    const std::array<int, 4> inside = top(40, 150);
    EXPECT_GT(inside[2], inside[0] + 20);
    EXPECT_GT(inside[2], 60);
    const std::array<int, 4> centre = top(96, 96);
    for (int c = 0; c < 3; ++c)
        EXPECT_NEAR(inside[c], centre[c], 3) << c;
    // Right of the view the camera's own image: the black background.
    const std::array<int, 4> outside = top(230, 96);
    EXPECT_LE(outside[0] + outside[1] + outside[2], 10);

    manager.Clear();
}
