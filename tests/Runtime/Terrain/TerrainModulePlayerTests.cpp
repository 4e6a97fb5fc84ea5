// The terrain module in a whole player over a builder-written scene on the recording device: the manager is in the
// slot after start-up and holds the loaded terrain, each camera cull goes through it, and clean-up empties the slot
// and the culling-output list while the post-awake callback stays.
#include <gtest/gtest.h>

#include <vector>

#include "Runtime/Camera/Camera.h"
#include "Runtime/Misc/Player.h"
#include "Runtime/Misc/PlayerLoop.h"
#include "Runtime/Misc/PlayerTestSupport.h"
#include "Runtime/Terrain/Terrain.h"
#include "Runtime/Terrain/TerrainManager.h"
#include "Runtime/Utilities/GlobalCallbacks.h"
#include "Runtime/Utilities/ModuleInterfaces.h"
#include "Tools/DataBuilder/DataBuilder.h"
#include "Tools/DataBuilder/GameData.h"
#include "Tools/DataBuilder/TerrainWriter.h"
#include "fakes/RecordingGfxDevice.h"
#include "../../Tools/DataBuilder/PlayerFrameSupport.h"

namespace
{
class TerrainModulePlayer : public PlayerFixture
{
};
}

TEST_F(TerrainModulePlayer, TheManagerLivesFromStartUpToCleanUp)
{
    PrepareBuiltRuntimeWithFiles([](DataBuilder&, BuiltFile& scene) {
        BuildLevelManagers(scene, 0);
        TerrainData* data =
            BuildTerrainData(scene, "Fixture", 2, Vector3f(1.0f, 10.0f, 1.0f), std::vector<int16_t>(65 * 65, 0));
        ASSERT_NE(data, nullptr);
        Korva::GameObject& owner = BuildGameObject(scene, "Terrain", nullptr, Vector3f(0, 0, 0));
        BuildTerrain(scene, owner, data);
        Korva::GameObject& cameraObject = BuildGameObject(scene, "Camera", nullptr, Vector3f(32, 40, -20));
        Korva::GameObject::AddComponentInternal(cameraObject, *scene.Produce<Camera>());
    });
    ASSERT_FALSE(HasFatalFailure());
    ASSERT_TRUE(StartPlayer());
    TerrainManager* manager = dynamic_cast<TerrainManager*>(GetITerrainManager());
    ASSERT_NE(manager, nullptr) << "the module's manager is in the slot";
    Terrain* terrain = playerframe::FindNamed<Terrain>(ClassID(Terrain), "Terrain");
    ASSERT_NE(terrain, nullptr);
    ASSERT_EQ(manager->GetActiveTerrains().size(), 1u);
    EXPECT_EQ(manager->GetActiveTerrain(), terrain);
    GlobalCallbacks& callbacks = GlobalCallbacks::Get();
    EXPECT_TRUE(callbacks.afterCullingOutputReady.IsRegistered(&TerrainManager::AfterCullingOutputReady));
    EXPECT_TRUE(callbacks.afterAwakeOnLoad.IsRegistered(&PostLoadLevelAdditiveStatic));

    // A frame's camera cull culls the terrain and gives it the camera's set; its trees are none.
    PlayerLoop(false, true, nullptr);
    ASSERT_EQ(manager->GetCulledTerrains().size(), 1u);
    EXPECT_EQ(terrain->GetRenderers().size(), 1u);
    EXPECT_TRUE(manager->GetTreeWillRender().empty());

    PlayerCleanup(true);
    EXPECT_EQ(GetITerrainManager(), nullptr);
    EXPECT_FALSE(callbacks.afterCullingOutputReady.IsRegistered(&TerrainManager::AfterCullingOutputReady));
    EXPECT_TRUE(callbacks.afterAwakeOnLoad.IsRegistered(&PostLoadLevelAdditiveStatic));
    recordinggfx::Uninstall();
    RuntimeCleanup();
    m_CleanedUp = true;
}
