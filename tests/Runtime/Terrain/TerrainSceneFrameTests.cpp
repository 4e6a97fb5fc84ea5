// The data builder's terrain test scene in whole player frames on Mesa's OpenGL ES context, drawn by the terrain
// module itself: surface patches, grass and trees in one frame, a second camera's own renderer set, and a moved
// terrain rebuilt in the next cull. The PNG stays in the test's output folder.
#include <gtest/gtest.h>

#include <sys/stat.h>

#include <array>
#include <string>

#include "Runtime/BaseClasses/GameObjectUtility.h"
#include "Runtime/Camera/Camera.h"
#include "Runtime/Camera/IntermediateRenderer.h"
#include "Runtime/Camera/RenderManager.h"
#include "Runtime/GameCode/DestroyObjectHighLevel.h"
#include "Runtime/GfxDevice/opengles/GLESTestSupport.h"
#include "Runtime/Graphics/Transform.h"
#include "Runtime/Terrain/Terrain.h"
#include "Runtime/Terrain/TerrainManager.h"
#include "Runtime/Terrain/TreeRenderer.h"
#include "Runtime/Utilities/ModuleInterfaces.h"
#include "Tools/DataBuilder/DataBuilder.h"
#include "Tools/DataBuilder/TerrainTestScene.h"
#include "../../Tools/DataBuilder/PlayerFrameSupport.h"

namespace
{
using playerframe::FindNamed;

// Pixels near the colour (each channel within 40).
int CountNear(const playerframe::Picture& picture, int r, int g, int b)
{
    int count = 0;
    for (int y = 0; y < picture.height; ++y)
        for (int x = 0; x < picture.width; ++x)
        {
            const std::array<int, 4> p = picture.At(x, y);
            if (std::abs(p[0] - r) <= 40 && std::abs(p[1] - g) <= 40 && std::abs(p[2] - b) <= 40)
                ++count;
        }
    return count;
}

class TerrainSceneFrame : public PlayerFrameFixture
{
protected:
    void SetUp() override
    {
        PlayerFrameFixture::SetUp();
        StartPlayerOverScene(240, 160, [](DataBuilder& builder, BuiltFile& scene) { BuildTerrainTestScene(builder, scene); });
        ASSERT_FALSE(HasFatalFailure());
        mkdir(KORVA_TEST_OUTPUT_DIR, 0755);
    }
    // The terrain manager's cull for the camera, as the camera's own cull runs it, without drawing. Cameras met for
    // the first time get their renderer sets here, before the frames whose log must stay free of the default
    // shader's absence (new materials ask for it).
    static void CullFor(Camera& camera)
    {
        GetRenderManager().SetCurrentCamera(&camera);
        GetITerrainManager()->CullAllTerrains((int)camera.GetCullingMask());
        GetRenderManager().SetCurrentCamera(nullptr);
        // What this cull queued is not drawn: the frame's own cull queues it again (and a flush may free it).
        camera.GetIntermediateRenderers().Clear();
    }
};
}

TEST_F(TerrainSceneFrame, OneFrameShowsPatchesGrassAndTrees)
{
    Terrain* terrain = FindNamed<Terrain>(ClassID(Terrain), "Terrain");
    Camera* camera = FindNamed<Camera>(ClassID(Camera), "Main Camera");
    ASSERT_NE(terrain, nullptr);
    ASSERT_NE(camera, nullptr);
    TerrainManager* manager = dynamic_cast<TerrainManager*>(GetITerrainManager());
    ASSERT_NE(manager, nullptr);
    ASSERT_EQ(manager->GetActiveTerrain(), terrain);

    CullFor(*camera);
    playerframe::Picture picture;
    const std::string path =
        std::string(KORVA_TEST_OUTPUT_DIR) + "/es" + std::to_string(glestest::ProcessAPI()) + "_terrain_scene.png";
    ASSERT_TRUE(RunFramesAndCapture(2, path, picture));
    ASSERT_EQ(terrain->GetRenderers().size(), 1u);
    const Terrain::Renderer& entry = terrain->GetRenderers()[0];
    ASSERT_NE(entry.trees, nullptr);
    EXPECT_NE(entry.trees->GetDatabase(), nullptr) << "typed tree prototypes";
    EXPECT_FALSE(entry.trees->GetMeshTrees().empty());
    // Sky above, then surface, grass and both kinds of tree in the picture.
    EXPECT_GT(CountNear(picture, 51, 102, 230), picture.width * 10) << "sky";
    EXPECT_GT(CountNear(picture, 60, 230, 40), 50) << "grass";
    EXPECT_GT(CountNear(picture, 217, 26, 26), 20) << "red trees";
    EXPECT_GT(CountNear(picture, 230, 204, 26), 20) << "yellow trees";
    const int sky = CountNear(picture, 51, 102, 230), grass = CountNear(picture, 60, 230, 40);
    EXPECT_GT(picture.width * picture.height - sky - grass, picture.width * picture.height / 5) << "surface";
}

TEST_F(TerrainSceneFrame, ASecondCameraHasItsOwnSetAndAMoveRebuildsThem)
{
    Terrain* terrain = FindNamed<Terrain>(ClassID(Terrain), "Terrain");
    Camera* camera = FindNamed<Camera>(ClassID(Camera), "Main Camera");
    ASSERT_NE(terrain, nullptr);
    ASSERT_NE(camera, nullptr);
    Korva::GameObject& second = CreateGameObjectWithHideFlags("Second", true, 0, "Transform", "Camera", nullptr);
    Camera& other = *second.QueryComponent<Camera>();
    other.SetDepth(camera->GetDepth() + 1);
    other.SetNormalizedViewportRect(Rectf(0.0f, 0.0f, 0.3f, 0.3f));
    other.SetClearFlags(Camera::kDepthOnly);
    second.QueryComponentTransform()->SetPosition(Vector3f(64, 60, 64));
    second.QueryComponentTransform()->SetLocalEulerAngles(Vector3f(90, 0, 0));

    CullFor(*camera);
    CullFor(other);
    ASSERT_EQ(terrain->GetRenderers().size(), 2u) << "one set a camera";
    EXPECT_NE(terrain->GetRenderers()[0].trees, terrain->GetRenderers()[1].trees);

    // Moved: the next cull of each camera drops the old sets and makes fresh ones at the new position.
    terrain->GetGameObject().QueryComponentTransform()->SetPosition(Vector3f(2, 0, 0));
    CullFor(*camera);
    EXPECT_EQ(terrain->GetRenderers().size(), 1u);
    CullFor(other);
    EXPECT_EQ(terrain->GetCachedPosition(), Vector3f(2, 0, 0));
    ASSERT_EQ(terrain->GetRenderers().size(), 2u);
    for (const Terrain::Renderer& entry : terrain->GetRenderers())
        EXPECT_EQ(entry.trees->GetPosition(), Vector3f(2, 0, 0)) << "rebuilt at the new position";

    playerframe::Picture picture;
    const std::string path = std::string(KORVA_TEST_OUTPUT_DIR) + "/es" + std::to_string(glestest::ProcessAPI()) +
                             "_terrain_scene_two_cameras.png";
    ASSERT_TRUE(RunFramesAndCapture(1, path, picture));
    EXPECT_EQ(terrain->GetRenderers().size(), 2u) << "the frame's culls keep the two sets";
    DestroyObjectHighLevel(&second);
}
