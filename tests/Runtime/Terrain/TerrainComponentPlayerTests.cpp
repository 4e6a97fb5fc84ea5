// A builder-written scene holding an enabled terrain on its data, loaded by a whole player on the recording device
// with a recording terrain manager: registration on load, the data's change notices reaching the component, and
// the per-camera renderer sets over many frames.
#include <gtest/gtest.h>

#include <functional>
#include <string>
#include <vector>

#include "RecordingTerrainManager.h"
#include "Runtime/BaseClasses/ClassRegistration.h"
#include "Runtime/BaseClasses/MessageIdentifiers.h"
#include "Runtime/BaseClasses/ObjectDefines.h"
#include "Runtime/Camera/Camera.h"
#include "Runtime/Camera/RenderManager.h"
#include "Runtime/Input/TimeManager.h"
#include "Runtime/Misc/Player.h"
#include "Runtime/Misc/PlayerLoop.h"
#include "Runtime/Misc/PlayerTestSupport.h"
#include "Runtime/Terrain/SplatMaterials.h"
#include "Runtime/Terrain/Terrain.h"
#include "Runtime/Utilities/ModuleInterfaces.h"
#include "Tools/DataBuilder/DataBuilder.h"
#include "Tools/DataBuilder/GameData.h"
#include "Tools/DataBuilder/TerrainWriter.h"
#include "fakes/RecordingGfxDevice.h"
#include "../../Tools/DataBuilder/PlayerFrameSupport.h"

// Hears the data's change notices on the terrain's game object.
class TerrainChangeProbe : public Korva::Component
{
    REGISTER_DERIVED_CLASS_WITH_ID(TerrainChangeProbe, Korva::Component, 298)
public:
    TerrainChangeProbe(MemLabelId label, ObjectCreationMode mode) : Korva::Component(label, mode) {}
    static void InitializeClass();

    // Run for each notice with its flags.
    static std::function<void(int)> s_OnChanged;
};

IMPLEMENT_CLASS_FULL(TerrainChangeProbe, TerrainChangeProbe, false, &TerrainChangeProbe::InitializeClass, nullptr,
                     nullptr)

std::function<void(int)> TerrainChangeProbe::s_OnChanged;

namespace
{
void HearTerrainChanged(void*, int, MessageData& data)
{
    if (TerrainChangeProbe::s_OnChanged)
        TerrainChangeProbe::s_OnChanged((int)data.data);
}

using playerframe::FindNamed;

class TerrainComponentPlayer : public PlayerFixture
{
protected:
    void SetUp() override
    {
        s_RegisterTestClasses = &RegisterClass_TerrainChangeProbe;
        PlayerFixture::SetUp();
    }
    void TearDown() override
    {
        TerrainChangeProbe::s_OnChanged = nullptr;
        PlayerFixture::TearDown();
        s_RegisterTestClasses = nullptr;
    }

    // The data folder: a scene with a terrain (material type 2) on a 65 × 65 fixture asset, its probe, and two
    // cameras.
    void PrepareTerrainScene()
    {
        PrepareBuiltRuntimeWithFiles([](DataBuilder&, BuiltFile& scene) {
            BuildLevelManagers(scene, 0);
            TerrainData* data =
                BuildTerrainData(scene, "Fixture", 2, Vector3f(1.0f, 10.0f, 1.0f), std::vector<int16_t>(65 * 65, 0));
            ASSERT_NE(data, nullptr);
            Korva::GameObject& owner = BuildGameObject(scene, "Terrain", nullptr, Vector3f(0, 0, 0));
            Terrain& terrain = BuildTerrain(scene, owner, data);
            terrain.SetMaterialType(2);
            Korva::GameObject::AddComponentInternal(owner, *scene.Produce<TerrainChangeProbe>());
            for (const char* name : {"Camera A", "Camera B"})
            {
                Korva::GameObject& cameraObject = BuildGameObject(scene, name, nullptr, Vector3f(32, 40, -20));
                Korva::GameObject::AddComponentInternal(cameraObject, *scene.Produce<Camera>());
            }
        });
        // The recording manager takes the slot from whatever the module put there.
        SetITerrainManager(&m_Manager);
    }
    // One camera's cull, in the terrain manager's order.
    static void Cull(Terrain& terrain, Camera& camera)
    {
        GetRenderManager().SetCurrentCamera(&camera);
        terrain.GarbageCollectRenderers();
        terrain.FlushDirty();
        terrain.GetRenderer();
        GetRenderManager().SetCurrentCamera(nullptr);
    }
    static bool HasSetFor(Terrain& terrain, Camera& camera)
    {
        for (const Terrain::Renderer& entry : terrain.GetRenderers())
            if (entry.camera.GetInstanceID() == camera.GetInstanceID())
                return true;
        return false;
    }
    // Clean-up with the recording manager still in place; its records go while the memory manager runs.
    void CleanUp()
    {
        PlayerCleanup(true);
        EXPECT_TRUE(m_Manager.active.empty());
        m_Manager.calls = std::vector<std::string>();
        // The module deleted its own manager at clean-up; the slot is left empty, as after a player's clean-up.
        SetITerrainManager(nullptr);
        recordinggfx::Uninstall();
        RuntimeCleanup();
        m_CleanedUp = true;
    }

    RecordingTerrainManager m_Manager;
};
}

void TerrainChangeProbe::InitializeClass()
{
    Korva::GameObject::RegisterMessageHandler(GetClassIDStatic(), kTerrainChanged, HearTerrainChanged, kMessageInt);
}

TEST_F(TerrainComponentPlayer, ALoadedTerrainRegistersAndHearsItsDataAwake)
{
    PrepareTerrainScene();
    ASSERT_FALSE(HasFatalFailure());
    // At each notice: the flags and how many renderer sets the terrain held when the message came, after its own
    // call. The first notice makes a set, which the second notice's flush must have dropped.
    std::vector<std::pair<int, size_t> > notices;
    TerrainChangeProbe::s_OnChanged = [&](int flags) {
        Terrain* terrain = FindNamed<Terrain>(ClassID(Terrain), "Terrain");
        Camera* camera = FindNamed<Camera>(ClassID(Camera), "Camera A");
        ASSERT_NE(terrain, nullptr);
        ASSERT_NE(camera, nullptr);
        notices.push_back({flags, terrain->GetRenderers().size()});
        if (notices.size() == 1)
            Cull(*terrain, *camera);
    };
    ASSERT_TRUE(StartPlayer());
    TerrainChangeProbe::s_OnChanged = nullptr;
    EXPECT_EQ(notices, (std::vector<std::pair<int, size_t> >{{8, 0}, {8, 0}}));

    Terrain* terrain = FindNamed<Terrain>(ClassID(Terrain), "Terrain");
    ASSERT_NE(terrain, nullptr);
    TerrainData* data = terrain->GetTerrainData();
    ASSERT_NE(data, nullptr);
    EXPECT_EQ(m_Manager.calls, (std::vector<std::string>{"add " + std::to_string(terrain->GetInstanceID())}));
    EXPECT_TRUE(data->HasUser(&terrain->GetGameObject()));
    const SplatMaterials* splats = terrain->GetSplatMaterials();
    ASSERT_NE(splats, nullptr);
    EXPECT_EQ(splats->GetShaderName(0), "Nature/Terrain/Specular");
    EXPECT_EQ(splats->GetShaderName(2), "Hidden/TerrainEngine/Splatmap/Specular-Base");
    EXPECT_EQ(splats->GetTerrainData().GetInstanceID(), data->GetInstanceID());
    CleanUp();
}

TEST_F(TerrainComponentPlayer, TwoCamerasGetOneSetEachUntilOneStopsLooking)
{
    PrepareTerrainScene();
    ASSERT_FALSE(HasFatalFailure());
    ASSERT_TRUE(StartPlayer());
    Terrain* terrain = FindNamed<Terrain>(ClassID(Terrain), "Terrain");
    Camera* a = FindNamed<Camera>(ClassID(Camera), "Camera A");
    Camera* b = FindNamed<Camera>(ClassID(Camera), "Camera B");
    ASSERT_NE(terrain, nullptr);
    ASSERT_NE(a, nullptr);
    ASSERT_NE(b, nullptr);

    for (int frame = 0; frame < 3; ++frame)
    {
        PlayerLoop(false, true, nullptr);
        Cull(*terrain, *a);
        Cull(*terrain, *b);
    }
    ASSERT_EQ(terrain->GetRenderers().size(), 2u);
    EXPECT_EQ(terrain->GetRenderers()[0].camera.GetInstanceID(), a->GetInstanceID());
    EXPECT_EQ(terrain->GetRenderers()[1].camera.GetInstanceID(), b->GetInstanceID());
    TerrainRenderer* kept = terrain->GetRenderers()[0].terrain;

    // Only camera A from now on: B's set lasts 100 frames and goes on the 101st.
    const int lastB = GetTimeManager().GetFrameCount();
    for (int frame = 1; frame <= 101; ++frame)
    {
        PlayerLoop(false, true, nullptr);
        Cull(*terrain, *a);
        ASSERT_EQ(GetTimeManager().GetFrameCount(), lastB + frame);
        ASSERT_EQ(HasSetFor(*terrain, *b), frame <= 100) << "frame " << frame;
    }
    ASSERT_EQ(terrain->GetRenderers().size(), 1u);
    EXPECT_EQ(terrain->GetRenderers()[0].terrain, kept);
    CleanUp();
}
