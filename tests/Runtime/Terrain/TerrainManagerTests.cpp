// The terrain manager over terrain components built in code, with cameras on the recording device: the module's
// registration and life, the active list, the cull of all terrains, tree collection, heights, lightmaps and the
// terrain game object.
#include <gtest/gtest.h>

#include <cmath>
#include <limits>
#include <vector>

#include "Runtime/BaseClasses/GameObjectUtility.h"
#include "Runtime/Camera/Culling/IndexList.h"
#include "Runtime/Camera/RenderManager.h"
#include "Runtime/Graphics/LightmapSettings.h"
#include "Runtime/Serialize/AwakeFromLoadQueue.h"
#include "Runtime/Shaders/Material.h"
#include "Runtime/Terrain/Terrain.h"
#include "Runtime/Terrain/TerrainData.h"
#include "Runtime/Terrain/TerrainManager.h"
#include "Runtime/Terrain/TerrainRenderer.h"
#include "Runtime/Terrain/TreeRenderer.h"
#include "Runtime/Utilities/GlobalCallbacks.h"
#include "Runtime/Utilities/ModuleInterfaces.h"
#include "Runtime/Utilities/ModuleManager.h"
#include "TerrainTestContext.h"

// The registration test calls this directly and then looks for its three callbacks in the module
// manager's lists.
void RegisterModule_Terrain();

namespace
{
// Gives each test a manager of its own in the global slot and puts the previous one back
// afterwards, so terrains activated in a test land in a list that starts empty.
class TerrainManagerTest : public TerrainTestContext
{
protected:
    void SetUp() override
    {
        TerrainTestContext::SetUp();
        AddShaders(3);
        m_Previous = GetITerrainManager();
        m_Manager = new TerrainManager();
        SetITerrainManager(m_Manager);
    }
    void TearDown() override
    {
        // Order matters here: the objects go while the slot still holds a live manager for them to
        // leave, then the slot is restored, and only then is the manager deleted, so the slot does
        // not point at freed memory.
        GetRenderManager().SetCurrentCamera(nullptr);
        DestroyObjects();
        SetITerrainManager(m_Previous);
        delete m_Manager;
        TerrainTestContext::TearDown();
    }
    // A flat 100 × 100 terrain of 65 × 65 samples at height 0.5 × 10.
    TerrainData* MakeFlatData()
    {
        TerrainData* data = Keep(static_cast<TerrainData*>(
            Object::Produce(ClassID(TerrainData), 0, kMemBaseObject, kCreateObjectDefault)));
        // Stored heights run up to 32766 for the full height, so 16383 is the half: 0.5 × 10 = 5
        // units.
        std::vector<int16_t> heights(65 * 65, 16383);
        // Two levels above the finest make 16 + 4 + 1 = 21 patches, each with one error and one
        // minimum and maximum pair, hence 21 and 42 values.
        std::vector<float> errors(21, 0.5f), minMax(42, 0.5f);
        // 65 samples leave 64 gaps, and 64 × (100 / 64) gives the 100 units of width that the
        // height test counts on.
        data->GetHeightmap().SetData(65, 65, 2, Vector3f(100.0f / 64, 10.0f, 100.0f / 64), heights.data(),
                                     errors.data(), minMax.data());
        return data;
    }
    // Layer and data are set before activation, so the terrain is complete when it joins the
    // manager's active list. With activate false it stays off that list, which the lightmap test
    // uses. Tear-down destroys the object through m_Objects.
    Terrain& AddTerrainObject(TerrainData* data, int layer = 0, bool activate = true)
    {
        Korva::GameObject& gameObject =
            CreateGameObjectWithHideFlags("Terrain", false, 0, "Transform", "Terrain", nullptr);
        m_Objects.push_back(&gameObject);
        gameObject.SetLayer(layer);
        Terrain& terrain = *gameObject.QueryComponent<Terrain>();
        terrain.SetTerrainData(PPtr<TerrainData>(data));
        if (activate)
            gameObject.Activate();
        return terrain;
    }
    // The cull takes only a layer mask; its camera is the render manager's current one. That is
    // cleared again afterwards, so a test that looks up a per-camera renderer has to set the
    // camera itself.
    void Cull(Camera& camera, int mask)
    {
        GetRenderManager().SetCurrentCamera(&camera);
        m_Manager->CullAllTerrains(mask);
        GetRenderManager().SetCurrentCamera(nullptr);
    }

    ITerrainManager* m_Previous = nullptr;
    TerrainManager* m_Manager = nullptr;
};
}

TEST(TerrainModule, RegistrationAndLife)
{
    ModuleManager& modules = ModuleManager::Get();
    RegisterModule_Terrain();
    EXPECT_TRUE(modules.registerModuleICalls.IsRegistered(&RegisterModuleICalls_Terrain));
    EXPECT_TRUE(modules.initializeModule.IsRegistered(&InitializeModule_Terrain));
    EXPECT_TRUE(modules.cleanupModule.IsRegistered(&CleanupModule_Terrain));
    // The lists belong to the whole process, so the entries added above are taken out again before
    // other tests run.
    modules.registerModuleICalls.Unregister(&RegisterModuleICalls_Terrain);
    modules.initializeModule.Unregister(&InitializeModule_Terrain);
    modules.cleanupModule.Unregister(&CleanupModule_Terrain);

    // Initializing the module replaces whatever is in the slot and clean-up leaves it null, so the
    // earlier manager is kept here and put back at the end.
    ITerrainManager* previous = GetITerrainManager();
    GlobalCallbacks& callbacks = GlobalCallbacks::Get();
    InitializeModule_Terrain(nullptr);
    ASSERT_NE(dynamic_cast<TerrainManager*>(GetITerrainManager()), nullptr);
    EXPECT_TRUE(callbacks.afterCullingOutputReady.IsRegistered(&TerrainManager::AfterCullingOutputReady));
    EXPECT_TRUE(callbacks.afterAwakeOnLoad.IsRegistered(&PostLoadLevelAdditiveStatic));
    CleanupModule_Terrain();
    EXPECT_EQ(GetITerrainManager(), nullptr);
    EXPECT_FALSE(callbacks.afterCullingOutputReady.IsRegistered(&TerrainManager::AfterCullingOutputReady));
    EXPECT_TRUE(callbacks.afterAwakeOnLoad.IsRegistered(&PostLoadLevelAdditiveStatic)) << "stays after clean-up";
    // Clean-up leaves this callback registered, so the test has to take it out itself.
    callbacks.afterAwakeOnLoad.Unregister(&PostLoadLevelAdditiveStatic);
    SetITerrainManager(previous);
}

TEST_F(TerrainManagerTest, ActiveListHoldsEachEnabledTerrainOnce)
{
    TerrainData* data = MakeFlatData();
    EXPECT_EQ(m_Manager->GetActiveTerrain(), nullptr);
    Terrain& first = AddTerrainObject(data);
    Terrain& second = AddTerrainObject(data);
    ASSERT_EQ(m_Manager->GetActiveTerrains().size(), 2u);
    // The active terrain is the front of the list, and the list is in the order of activation.
    EXPECT_EQ(m_Manager->GetActiveTerrain(), &first);
    m_Manager->AddTerrain(&first);
    EXPECT_EQ(m_Manager->GetActiveTerrains().size(), 2u) << "added twice, listed once";
    // Disabling takes the terrain off the list at once, so the second one moves to the front.
    first.SetEnabled(false);
    EXPECT_EQ(m_Manager->GetActiveTerrain(), &second);
    m_Manager->RemoveTerrain(&first);
    EXPECT_EQ(m_Manager->GetActiveTerrains().size(), 1u) << "removing an absent one changes nothing";
    first.SetEnabled(true);
    // Enabling again appends: the list is now second, first, and the old place is not restored.
    EXPECT_EQ(m_Manager->GetActiveTerrains().back(), &first);
}

TEST_F(TerrainManagerTest, CullSkipsOtherLayersAndRebuildsMovedTerrains)
{
    TerrainData* data = MakeFlatData();
    Terrain& seen = AddTerrainObject(data, 0);
    // The mask has one bit per layer. Mask 1 holds layer 0 alone; layer 5 would need 1 << 5 = 32.
    Terrain& hidden = AddTerrainObject(data, 5);
    Camera& camera = MakeCamera();
    Cull(camera, 1);
    ASSERT_EQ(m_Manager->GetCulledTerrains().size(), 1u);
    EXPECT_EQ(m_Manager->GetCulledTerrains().front(), &seen);
    EXPECT_EQ(seen.GetRenderers().size(), 1u);
    EXPECT_TRUE(hidden.GetRenderers().empty()) << "outside the mask: not culled, no set";
    ASSERT_NE(seen.GetRenderers()[0].terrain, nullptr);
    EXPECT_FALSE(seen.GetRenderers()[0].terrain->GetNodes().empty()) << "patches chosen for the camera";

    // Moved: the old sets go and a fresh one for this camera comes in the same call, at the new position.
    seen.GetGameObject().QueryComponentTransform()->SetPosition(Vector3f(3, 0, 0));
    Cull(camera, 1);
    EXPECT_EQ(seen.GetCachedPosition(), Vector3f(3, 0, 0));
    // Still one set after the move: the one built at the old position was dropped, not kept beside
    // the new one.
    ASSERT_EQ(seen.GetRenderers().size(), 1u);
    ASSERT_NE(seen.GetRenderers()[0].trees, nullptr);
    EXPECT_EQ(seen.GetRenderers()[0].trees->GetPosition(), Vector3f(3, 0, 0));
    // A second camera in the same frame gets a set of its own.
    Camera& second = MakeCamera(Vector3f(50, 30, -10));
    Cull(second, 1);
    ASSERT_EQ(seen.GetRenderers().size(), 2u);
    EXPECT_EQ(seen.GetRenderers()[1].camera.GetInstanceID(), second.GetInstanceID());
    // Mask 0 matches no layer. The culled list is rebuilt by each cull, so the terrain found by
    // the call before is gone from it.
    Cull(camera, 0);
    EXPECT_TRUE(m_Manager->GetCulledTerrains().empty());
}

TEST_F(TerrainManagerTest, TreesOnlyPastTheTreeDistanceThreshold)
{
    TerrainData* data = MakeFlatData();
    Terrain& terrain = AddTerrainObject(data);
    Camera& camera = MakeCamera();
    // The first two distances lie on either side of the threshold, 0.0009 below it and 0.002
    // above. The third is far above it with drawing switched off, which shows that the flag alone
    // is enough to leave the trees out.
    struct Case
    {
        float distance;
        bool draw;
        bool trees;
    } cases[] = {{0.0009f, true, false}, {0.002f, true, true}, {200.0f, false, false}};
    for (const Case& c : cases)
    {
        SCOPED_TRACE(c.distance);
        terrain.SetTreeDistance(c.distance);
        terrain.SetDrawTreesAndFoliage(c.draw);
        GetRenderManager().SetCurrentCamera(&camera);
        // The collection writes each manager at the index of its ID, so the array is sized from
        // the ID pool, with eight spare slots for IDs given out while collecting. The null entries
        // mark managers that were not collected.
        std::vector<LODGroupManager*> managers((size_t)std::max(LODGroupManager::GetIDPoolSize(), 1) + 8, nullptr);
        dynamic_array<SceneNode> nodes(kMemTempAlloc);
        dynamic_array<AABB> bounds(kMemTempAlloc);
        m_Manager->CollectTreeRenderers(nodes, bounds);
        m_Manager->CollectLODGroupManagers(managers.data(), (int)managers.size());
        // The lookup answers for the current camera, so it has to come before the camera is
        // cleared.
        Terrain::Renderer* entry = terrain.GetRenderer();
        GetRenderManager().SetCurrentCamera(nullptr);
        ASSERT_NE(entry, nullptr);
        const int id = entry->trees->GetLODGroupManager().GetManagerID();
        // Guards the index below: an ID past the spare slots would read outside the array.
        ASSERT_LT((size_t)id, managers.size());
        EXPECT_EQ(managers[(size_t)id] != nullptr, c.trees);
        // The will-render list runs parallel to the collected nodes, so the sizes agree even when
        // no tree is collected.
        EXPECT_EQ(m_Manager->GetTreeWillRender().size(), nodes.size());
    }
}

TEST_F(TerrainManagerTest, InterpolatedHeight)
{
    TerrainData* data = MakeFlatData();
    // An object of another class: the manager takes a plain Object and has to check the class
    // before reading a heightmap from it.
    Korva::Material* notData = Keep(static_cast<Korva::Material*>(
        Object::Produce(ClassID(Material), 0, kMemBaseObject, kCreateObjectDefault)));
    // With its corner here, the 100 × 100 terrain covers x 10 to 110 and z 20 to 120. World (60,
    // 70) is therefore (50 / 100, 50 / 100) = (0.5, 0.5) in normalized terms, and the height found
    // gets the 2 of the position added. The far edge itself still counts as inside.
    const Vector3f at(10, 2, 20);
    const float surface = data->GetHeightmap().GetInterpolatedHeight(0.5f, 0.5f);
    // Each ordered comparison with NaN is false, so a bounds check that only looks for values out
    // of range would let it through. Both x and z are tried.
    const float nan = std::numeric_limits<float>::quiet_NaN();
    struct Case
    {
        const char* what;
        const Object* object;
        Vector3f world;
        bool found;
        float height;
    } cases[] = {
        {"no data", nullptr, Vector3f(60, 0, 70), false, -1},
        {"not terrain data", notData, Vector3f(60, 0, 70), false, -1},
        {"the far corner", data, Vector3f(110, 0, 120), true, data->GetHeightmap().GetInterpolatedHeight(1, 1) + 2},
        {"just beyond", data, Vector3f(110.01f, 0, 120), false, -1},
        {"before the near edge", data, Vector3f(9.99f, 0, 30), false, -1},
        {"inside", data, Vector3f(60, 0, 70), true, surface + 2},
        {"not a number", data, Vector3f(nan, 0, 70), false, -1},
        {"not a number in z", data, Vector3f(60, 0, nan), false, -1},
    };
    for (const Case& c : cases)
    {
        SCOPED_TRACE(c.what);
        // The value -1 cannot come from this terrain, whose surface lies above its position at 2,
        // so finding it afterwards proves that the output was left alone.
        float height = -1.0f;
        EXPECT_EQ(m_Manager->GetInterpolatedHeight(c.object, at, c.world, height), c.found);
        EXPECT_FLOAT_EQ(height, c.height) << "written only on success";
    }
}

TEST_F(TerrainManagerTest, ClearLightmapsLeavesStoredTerrains)
{
    TerrainData* data = MakeFlatData();
    Terrain& active = AddTerrainObject(data);
    // Not on the active list, yet expected to be cleared: the walk covers all loaded terrains, not
    // just the manager's list.
    Terrain& inactive = AddTerrainObject(data, 0, false);
    Terrain& stored = AddTerrainObject(data);
    // The persistent flag is what keeps a terrain out of the clearing, although this one is active
    // like the first.
    stored.SetIsPersistent(true);
    for (Terrain* terrain : {&active, &inactive, &stored})
    {
        terrain->SetLightmapIndex(3, Terrain::kLightmapBaked);
        terrain->SetLightmapIndex(4, Terrain::kLightmapRealtime);
        terrain->SetLightmapST(Vector4f(2, 2, 0.5f, 0.5f), Terrain::kLightmapBaked);
    }
    m_Manager->ClearLightmapsOnAllTerrains();
    for (Terrain* terrain : {&active, &inactive})
    {
        // Cleared means index 0xFFFF in both slots and a scale of 1 with an offset of 0.
        EXPECT_EQ(terrain->GetLightmapIndex(Terrain::kLightmapBaked), 0xFFFF);
        EXPECT_EQ(terrain->GetLightmapIndex(Terrain::kLightmapRealtime), 0xFFFF);
        EXPECT_EQ(terrain->GetLightmapST(Terrain::kLightmapBaked), Vector4f(1, 1, 0, 0));
    }
    EXPECT_EQ(stored.GetLightmapIndex(Terrain::kLightmapBaked), 3);
    EXPECT_EQ(stored.GetLightmapST(Terrain::kLightmapBaked), Vector4f(2, 2, 0.5f, 0.5f));
    // Taken back so that tear-down destroys this terrain as an ordinary scene object.
    stored.SetIsPersistent(false);
}

TEST_F(TerrainManagerTest, TerrainGameObjectAndReconnection)
{
    TerrainData* data = MakeFlatData();
    // The second pass gives no data: the object is still made with its terrain, whose data pointer
    // then has instance ID 0.
    for (TerrainData* given : {data, (TerrainData*)nullptr})
    {
        Korva::GameObject* gameObject = m_Manager->CreateTerrainGameObject(given);
        ASSERT_NE(gameObject, nullptr);
        // Handed over at once, so tear-down destroys the object even if an assertion below ends
        // the test.
        m_Objects.push_back(gameObject);
        EXPECT_STREQ(gameObject->GetName(), "Terrain");
        EXPECT_NE(gameObject->QueryComponentTransform(), nullptr);
        Terrain* terrain = gameObject->QueryComponent<Terrain>();
        ASSERT_NE(terrain, nullptr);
        EXPECT_EQ(terrain->GetTerrainData().GetInstanceID(), given != nullptr ? given->GetInstanceID() : 0);
    }

    // A terrain that lost its place among its data's users goes to the end of the list, registered again.
    Terrain& first = AddTerrainObject(data);
    Terrain& second = AddTerrainObject(data);
    // At least two, not exactly two, because the objects created above may be listed as well.
    ASSERT_GE(m_Manager->GetActiveTerrains().size(), 2u);
    // Breaks the link on the data's side only; the terrain still points at its data and stays in
    // the active list.
    data->RemoveUser(first.GetGameObjectPtr());
    m_Manager->ReconnectTerrainData();
    EXPECT_EQ(m_Manager->GetActiveTerrains().back(), &first);
    EXPECT_TRUE(data->HasUser(first.GetGameObjectPtr()));
    // The second terrain kept its place among the users, so it is not moved, and the first ends up
    // behind it.
    EXPECT_TRUE(data->HasUser(second.GetGameObjectPtr()));
    EXPECT_NE(first.GetSplatMaterials(), nullptr);
}

TEST_F(TerrainManagerTest, NeighboursGoToTheRenderersInLeftTopRightBottomOrder)
{
    TerrainData* data = MakeFlatData();
    Terrain& centre = AddTerrainObject(data);
    Terrain* around[4];
    for (int i = 0; i < 4; ++i)
    {
        around[i] = &AddTerrainObject(data);
        centre.SetNeighbor(i, PPtr<Terrain>(around[i]));
    }
    Camera& camera = MakeCamera();
    Cull(camera, 1);
    // The renderers belong to a camera's set and the lookup creates none, so the camera of the
    // cull has to be current again.
    GetRenderManager().SetCurrentCamera(&camera);
    TerrainRenderer* renderer = centre.GetTerrainRendererDontCreate();
    TerrainRenderer* renderers[4];
    for (int i = 0; i < 4; ++i)
        renderers[i] = around[i]->GetTerrainRendererDontCreate();
    GetRenderManager().SetCurrentCamera(nullptr);
    ASSERT_NE(renderer, nullptr);
    // Neighbour 0 is the left one, 3 the top, 1 the right and 2 the bottom.
    EXPECT_EQ(renderer->GetNeighbor(TerrainRenderer::kNeighborLeft), renderers[0]);
    EXPECT_EQ(renderer->GetNeighbor(TerrainRenderer::kNeighborTop), renderers[3]);
    EXPECT_EQ(renderer->GetNeighbor(TerrainRenderer::kNeighborRight), renderers[1]);
    EXPECT_EQ(renderer->GetNeighbor(TerrainRenderer::kNeighborBottom), renderers[2]);
    // Without this, the comparison of the left neighbour would also hold for two null pointers.
    EXPECT_NE(renderers[0], nullptr);
}

TEST_F(TerrainManagerTest, AdditiveLoadsShiftBakedLightmapIndices)
{
    TerrainData* data = MakeFlatData();
    // Two settings objects play the two sides: this one sits in the manager slot as the open
    // scene's, the other arrives in the load queue with the new level.
    LightmapSettings* current = Keep(static_cast<LightmapSettings*>(
        Object::Produce(ClassID(LightmapSettings), 0, kMemBaseObject, kCreateObjectDefault)));
    LightmapSettings* loaded = Keep(static_cast<LightmapSettings*>(
        Object::Produce(ClassID(LightmapSettings), 0, kMemBaseObject, kCreateObjectDefault)));
    SetManagerPtrInContext(ManagerContext::kLightmapSettings, current);
    // Modes 1 and 5 add the number of maps already present to the baked index: 2 + 3 = 5. Modes 0
    // and 2 leave it at 2, and so does a load where either side has no maps.
    struct Case
    {
        const char* what;
        int mode;
        size_t currentMaps, loadedMaps;
        int expected;
    } cases[] = {{"additive", 1, 3, 2, 5},        {"additive async", 5, 3, 2, 5},
                 {"single scene", 0, 3, 2, 2},    {"other mode", 2, 3, 2, 2},
                 {"none loaded yet", 1, 0, 2, 2}, {"the scene has none", 1, 3, 0, 2}};
    for (const Case& c : cases)
    {
        SCOPED_TRACE(c.what);
        current->SetLightmaps(std::vector<LightmapData>(c.currentMaps));
        loaded->SetLightmaps(std::vector<LightmapData>(c.loadedMaps));
        // A new terrain for each case, because a shift changes the stored index and would add up
        // from case to case.
        Terrain& terrain = AddTerrainObject(data);
        terrain.SetLightmapIndex(2, Terrain::kLightmapBaked);
        AwakeFromLoadQueue queue(kMemTempAlloc);
        // The queue carries both things the callback needs: the loaded settings with their map
        // count and the terrain whose index may shift.
        queue.Add(*loaded);
        queue.Add(terrain);
        PostLoadLevelAdditiveStatic(KorvaStr("Level"), queue, c.mode);
        EXPECT_EQ(terrain.GetLightmapIndex(Terrain::kLightmapBaked), c.expected);
    }
    // The slot must not go on pointing at an object this test made.
    SetManagerPtrInContext(ManagerContext::kLightmapSettings, nullptr);
}
