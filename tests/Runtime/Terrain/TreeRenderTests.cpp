// Trees in a scene built in code, culled and drawn by a camera on the recording device: the camera's pre-draw call
// reaches the tree component, which feeds its renderer with wind.
#include <gtest/gtest.h>

#include <optional>

#include "Runtime/BaseClasses/GameObjectUtility.h"
#include "Runtime/BaseClasses/ManagerContext.h"
#include "Runtime/Camera/Culling/CullResults.h"
#include "Runtime/GameCode/DestroyObjectHighLevel.h"
#include "Runtime/GfxDevice/RenderSurface.h"
#include "Runtime/Graphics/Mesh/Mesh.h"
#include "Runtime/Graphics/MeshRenderer.h"
#include "Runtime/Graphics/RenderBufferManager.h"
#include "Runtime/Graphics/Transform.h"
#include "Runtime/Input/TimeManager.h"
#include "Runtime/Shaders/GraphicsCaps.h"
#include "Runtime/Shaders/Material.h"
#include "Runtime/Shaders/ShaderPassContext.h"
#include "Runtime/Terrain/SpeedTreeWindAsset.h"
#include "Runtime/Terrain/SpeedTreeWindManager.h"
#include "Runtime/Terrain/Tree.h"
#include "Runtime/Terrain/WindManager.h"
#include "Runtime/Terrain/WindZone.h"
#include "Runtime/Camera/CameraTestSupport.h"
#include "WindTestWorld.h"
#include "fakes/RecordingGfxDevice.h"

namespace
{
// Property lookups take an id instead of text, and Init has to run on the id before it is used as
// a key.
Vireshold::FastPropertyName Name(const char* text)
{
    Vireshold::FastPropertyName id;
    id.Init(text);
    return id;
}

// Each test gets its own back buffer, wind world and managers. Game objects go into m_Objects and
// assets into m_Assets, and TearDown destroys both lists.
class TreeRenderTest : public testing::Test
{
protected:
    void SetUp() override
    {
        // The caps are global, so they are copied before anything else runs and written back as
        // the last step of TearDown.
        m_SavedCaps = gGraphicsCaps;
        m_Device = &recordinggfx::Current();
        BindBackBuffer(*m_Device, m_BackColor, m_BackDepth, 1000, 800);
        RenderBufferManager::InitRenderBufferManager();
        m_World.emplace();
        m_Time = &m_World->Time();
    }
    void TearDown() override
    {
        // Game objects go before the assets because their renderers and trees refer to the meshes,
        // materials and wind assets. Both go before the world and the render buffer manager,
        // undoing SetUp in reverse.
        for (Korva::GameObject* gameObject : m_Objects)
            DestroyObjectHighLevel(gameObject);
        for (Object* object : m_Assets)
            DestroySingleObject(object);
        m_World.reset();
        GetRenderBufferManager().Cleanup();
        RenderBufferManager::CleanupRenderBufferManager();
        // The bound surfaces are members of this fixture, while the device outlives it. They are
        // unbound so that the device keeps no pointer to them.
        m_Device->SetBackBufferColorSurface(nullptr);
        m_Device->SetBackBufferDepthSurface(nullptr);
        gGraphicsCaps = m_SavedCaps;
    }

    // Hands the object back unchanged, so a creation call can be wrapped in place while TearDown
    // takes over the destruction.
    template<class T>
    T* Keep(T* object)
    {
        m_Assets.push_back(object);
        return object;
    }

    // A tree 5 units in front of the camera, a unit box mesh, a material asking for wind.
    Tree& MakeTree(const char* name, float x, SpeedTreeWindAsset* asset)
    {
        // The component names are a variadic list, and the closing nullptr ends it.
        Korva::GameObject& gameObject =
            CreateGameObjectWithHideFlags(name, false, 0, "Transform", "MeshRenderer", "Tree", nullptr);
        m_Objects.push_back(&gameObject);
        gameObject.QueryComponentTransform()->SetPosition(Vector3f(x, 0, 5));
        Mesh* mesh = Keep(CreateObjectFromCode<Mesh>());
        // The mesh gets no vertices, so its box is set by hand: half-sizes of 0.5 make the unit
        // box that culling and the wind force work with.
        mesh->SetBounds(AABB(Vector3f(0, 0, 0), Vector3f(0.5f, 0.5f, 0.5f)));
        Korva::Material* material = Keep(CreateObjectFromCode<Korva::Material>());
        material->GetSavedProperties().m_Floats[Name("_WindQuality")] = 1.0f;
        MeshRenderer& renderer = *gameObject.QueryComponent<MeshRenderer>();
        renderer.SetSharedMesh(mesh);
        renderer.SetMaterialCount(1);
        renderer.SetMaterial(material, 0);
        Tree& tree = *gameObject.QueryComponent<Tree>();
        tree.SetSpeedTreeWindAsset(asset);
        // Activated last, when mesh, material and wind asset are in place, so that the components
        // never become active half set up.
        gameObject.Activate();
        return tree;
    }

    // Declared first and therefore destroyed last, after the other members of the fixture.
    CameraFixture m_Fixture;
    RecordingGfxDevice* m_Device = nullptr;
    RenderSurfaceBase m_BackColor;
    RenderSurfaceBase m_BackDepth;
    GraphicsCaps m_SavedCaps;
    // Optional so that SetUp can build the world after the render buffer manager and TearDown can
    // end it before that manager goes.
    std::optional<WindTestWorld> m_World;
    TimeManager* m_Time = nullptr;
    std::vector<Korva::GameObject*> m_Objects;
    std::vector<Object*> m_Assets;
};
}

TEST_F(TreeRenderTest, ACameraFrameFeedsTreesWithWind)
{
    Korva::GameObject& windObject = CreateGameObjectWithHideFlags("Wind", false, 0, "Transform", "WindZone", nullptr);
    m_Objects.push_back(&windObject);
    windObject.Activate();
    // Checked up front: without a registered zone, the force expected of the plain tree further
    // down would have no source.
    ASSERT_FALSE(WindManager::GetInstance()->GetList().empty());

    SpeedTreeWindAsset* asset = Keep(static_cast<SpeedTreeWindAsset*>(
        Object::Produce(ClassID(SpeedTreeWindAsset), 0, kMemBaseObject, kCreateObjectDefault)));
    // At x -1.5 and 1.5 the unit boxes span -2 to -1 and 1 to 2, so the trees do not overlap. They
    // differ only in the wind asset, which decides the path each one takes.
    Tree& animated = MakeTree("Animated", -1.5f, asset);
    Tree& plain = MakeTree("Plain", 1.5f, nullptr);
    MeshRenderer& animatedRenderer = *animated.GetGameObject().QueryComponent<MeshRenderer>();
    MeshRenderer& plainRenderer = *plain.GetGameObject().QueryComponent<MeshRenderer>();

    Camera& camera = NewCamera("Main");
    m_Objects.push_back(&camera.GetGameObject());
    // The wind manager and the frame clock are both set to 0.5, the value the animated tree must
    // report as its last wind time.
    SpeedTreeWindManager::GetInstance()->Update(0.5f);
    m_Time->SetFrameClockTime(0.5);
    // The player loop's renderer update puts the new renderers into the scene.
    Renderer::UpdateAllRenderersInternal();
    {
        // The same results serve the cull and the draw, and they are gone before the renderers'
        // properties are examined.
        CullResults results;
        camera.Cull(results);
        camera.Render(results, *Vireshold::g_SharedPassContext, Camera::kRenderFlagSetRenderTarget);
    }

    // The animated tree: "_WindEnabled" 1 and the fifteen vectors of the shared wind, not batched.
    ASSERT_NE(animatedRenderer.GetCustomProperties(), nullptr);
    const MaterialPropertyBlock& block = *animatedRenderer.GetCustomProperties();
    ASSERT_EQ(block.GetProperties().size(), 16u);
    EXPECT_EQ(*block.FindFloat(GetSpeedTreeWindNames().windEnabled), 1.0f);
    // There must be exactly one shared wind, because the next line takes the first entry without
    // looking up a key.
    ASSERT_EQ(SpeedTreeWindManager::GetInstance()->GetGlobalWinds().size(), 1u);
    const Vector4f* table = SpeedTreeWindManager::GetInstance()->GetGlobalWinds().c[0].second->m_Wind.GetShaderTable();
    // Entries 0 and 7 are compared as samples of the table; the property count above already
    // covers the number of vectors.
    EXPECT_EQ(Vector4f(block.FindVector(GetSpeedTreeWindNames().shaderValues[0])), table[0]);
    EXPECT_EQ(Vector4f(block.FindVector(GetSpeedTreeWindNames().shaderValues[7])), table[7]);
    EXPECT_FALSE(animatedRenderer.AllowsBatching());
    EXPECT_EQ(animated.GetLastWindTime(), 0.5f);

    // The plain tree: the zone's force in its own space, batchable.
    ASSERT_NE(plainRenderer.GetCustomProperties(), nullptr);
    const float* wind = plainRenderer.GetCustomProperties()->FindVector(Name("_Wind"));
    ASSERT_NE(wind, nullptr);
    AABB bounds;
    // The expected force is computed from the renderer's own world box, so it belongs to the place
    // where the tree stands.
    plainRenderer.GetWorldAABB(bounds);
    const Vector4f force = WindManager::GetInstance()->ComputeWindForce(bounds);
    // Rules out a pass in which both the expected and the stored wind are zero.
    EXPECT_GT(force.z, 0.0f);
    EXPECT_EQ(Vector4f(wind), force) << "an unrotated tree: world and local agree";
    EXPECT_TRUE(plainRenderer.AllowsBatching());
}
