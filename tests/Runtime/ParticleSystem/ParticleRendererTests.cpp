// The particle renderer on the recording device: settings, scene membership and bounds, the tree of systems one
// renderer draws, sorting, chunks and batches of quads, the mesh cache and mesh particles.
#include <gtest/gtest.h>

#include <cmath>
#include <cstring>
#include <string>
#include <vector>

#include "../BaseClasses/GameObjectTestSupport.h"
#include "Runtime/BaseClasses/ClassIDs.h"
#include "Runtime/BaseClasses/ObjectDefines.h"
#include "Runtime/Camera/Camera.h"
#include "Runtime/Camera/RenderManager.h"
#include "Runtime/GfxDevice/ChannelAssigns.h"
#include "Runtime/Graphics/Mesh/Mesh.h"
#include "Runtime/Graphics/Transform.h"
#include "Runtime/ParticleSystem/ParticleSystem.h"
#include "Runtime/ParticleSystem/ParticleSystemRenderer.h"
#include "Runtime/Serialize/TransferUtility.h"
#include "Runtime/Serialize/TypeTree.h"
#include "Runtime/Shaders/GraphicsCaps.h"
#include "Runtime/Shaders/MaterialPropertyBlock.h"
#include "fakes/RecordingGfxDevice.h"

namespace
{
// Bytes of one quad vertex. DrawnVertices divides recorded bytes by it, so it applies to quad
// draws; mesh particles use strides that depend on the channels read, such as 16 or 44 bytes.
const uint32_t kStride = sizeof(ParticleSystemVertex);

// Tests build systems, call Render or RenderBatch directly and read the outcome back from the
// recording device as draws, ranges and raw vertex bytes. SetUp and TearDown bracket each test
// with a fresh device and the saved graphics caps, and the two lists below decide what TearDown
// destroys.
class ParticleRendererTest : public testing::Test
{
protected:
    static void SetUpTestSuite() { InitializeGameObjectTestClasses(); }
    void SetUp() override
    {
        // The device is installed first because the matrices are set on it. With an identity view,
        // view space equals world space, so recorded vertex positions can be compared with
        // particle positions directly.
        m_Device = &recordinggfx::Install();
        m_Device->SetViewMatrix(Matrix4x4f::identity);
        m_Device->SetWorldMatrix(Matrix4x4f::identity);
        // The caps are a global that a test may change, as the one for native quads does; the copy
        // is put back in TearDown so that the change does not reach the next test.
        m_SavedCaps = gGraphicsCaps;
    }
    void TearDown() override
    {
        // Game objects go before the free-standing objects, so renderers are gone by the time the
        // meshes they refer to are destroyed. The device stays installed until both lists are
        // done.
        for (Korva::GameObject* gameObject : m_GameObjects)
            DestroyHierarchy(gameObject);
        for (Object* object : m_Objects)
            DestroySingleObject(object);
        gGraphicsCaps = m_SavedCaps;
        recordinggfx::Uninstall();
    }

    // An active, not playing system with count particles at the origin, of size 1, with or without a renderer.
    ParticleSystem* MakeSystem(size_t count, bool withRenderer = true, Korva::GameObject* parent = nullptr)
    {
        Korva::GameObject* gameObject = NewGameObjectWithTransform("Particles", parent);
        // A child is left out of the list because DestroyHierarchy on its root takes it along;
        // listing it too would destroy it twice.
        if (parent == nullptr)
            m_GameObjects.push_back(gameObject);
        ParticleSystem* system = AddTestComponent<ParticleSystem>(*gameObject);
        if (withRenderer)
            AddTestComponent<ParticleSystemRenderer>(*gameObject);
        ParticleSystemReadOnlyState& ro = system->GetReadOnlyState();
        // Set before Activate, so that activation does not start the system playing. The particles
        // a test sees are then exactly those it asked for.
        ro.playOnAwake = false;
        ro.randomSeed = 1234;
        // A long life, no start speed and, below, no shape module leave the particles at the
        // system's origin. The maximum of 100000 is well above the largest count used here, 6000,
        // so it does not cut a request short.
        system->GetInitialModule().startLifetime.scalar = 100.0f;
        system->GetInitialModule().startSpeed.scalar = 0.0f;
        system->GetInitialModule().maxNumParticles = 100000;
        system->GetShapeModule().enabled = false;
        gameObject->Activate();
        // The fixed seed is applied before the first particles are started, so what they draw from
        // the generator is the same on every run.
        system->GetInitialModule().ResetSeed(ro);
        AddParticles(*system, count);
        return system;
    }

    // Starts count particles in one call, without the player loop or an emission rate. It can also
    // be called later on a finished system, as the mesh cache test does after building its system
    // empty.
    static void AddParticles(ParticleSystem& system, size_t count)
    {
        ParticleSystem::StartParticles(system, system.GetParticles(), 0.0f, 0.0f, 0.0f, 0, count, 0.0f);
    }

    // The system must have been made with a renderer: the result of the query is dereferenced
    // without a check, so a child made with withRenderer false must not be passed.
    static ParticleSystemRenderer& RendererOf(ParticleSystem& system)
    {
        return *system.GetGameObject().QueryComponent<ParticleSystemRenderer>();
    }

    // The vertex count of every draw, in order.
    std::vector<uint32_t> DrawnVertexCounts() const
    {
        std::vector<uint32_t> counts;
        // Ranges are flattened across draws, so an expected list such as {12000, 9600} does not
        // say whether the two came from one draw or two. Tests that care check Draws().size() as
        // well.
        for (const RecordingGfxDevice::Draw& draw : m_Device->Draws())
            for (const DrawBuffersRange& range : draw.ranges)
                counts.push_back(range.vertexCount);
        return counts;
    }

    // The vertices of draw d.
    std::vector<ParticleSystemVertex> DrawnVertices(size_t d) const
    {
        // d is not checked, so the caller must know that a draw with this index was recorded, and
        // that it was a draw of quads. An empty draw gives an empty vector and skips the copy.
        const std::vector<uint8_t>& bytes = m_Device->Draws()[d].vertexBytes;
        std::vector<ParticleSystemVertex> vertices(bytes.size() / kStride);
        if (!vertices.empty())
            std::memcpy(vertices.data(), bytes.data(), vertices.size() * kStride);
        return vertices;
    }

    template<class T>
    T* Make()
    {
        // The object is handed to TearDown for destruction. A test that destroys it earlier has to
        // take it out of m_Objects first, or it would be destroyed a second time.
        T* object = CreateObjectFromCode<T>();
        m_Objects.push_back(object);
        return object;
    }

    // Valid between SetUp and TearDown; the fixture does not delete it but ends its use through
    // Uninstall.
    RecordingGfxDevice* m_Device = nullptr;
    GraphicsCaps m_SavedCaps;
    // Root game objects only; their children are destroyed with them.
    std::vector<Korva::GameObject*> m_GameObjects;
    std::vector<Object*> m_Objects;
    // Nothing is bound here. Quads are drawn in their fixed layout regardless, while mesh
    // particles drawn with it carry just position and colour.
    ChannelAssigns m_Channels;
};

// ---------------------------------------------------------------------------------------------------------------
// Settings, scene membership and bounds

TEST_F(ParticleRendererTest, ResetAndConsistencyCheckGiveTheSettings)
{
    // No renderer setting has been written yet, so the values compared below are the ones a newly
    // added renderer starts with.
    ParticleSystemRenderer& renderer = RendererOf(*MakeSystem(0));
    const ParticleSystemRendererData& data = renderer.GetData();
    EXPECT_EQ(data.m_RenderMode, kPSRMBillboard);
    EXPECT_EQ(data.m_SortMode, kPSSMNone);
    EXPECT_FLOAT_EQ(data.m_MaxParticleSize, 0.5f);
    EXPECT_FLOAT_EQ(data.m_CameraVelocityScale, 0.0f);
    EXPECT_FLOAT_EQ(data.m_VelocityScale, 0.0f);
    EXPECT_FLOAT_EQ(data.m_LengthScale, 2.0f);
    EXPECT_FLOAT_EQ(data.m_SortingFudge, 0.0f);
    EXPECT_FLOAT_EQ(data.m_NormalDirection, 1.0f);
    EXPECT_EQ(renderer.GetRendererType(), (RendererType)8);

    struct Case
    {
        float maxSize, normalDirection, expectedMaxSize, expectedNormalDirection;
    };
    // The size has a lower bound of 0 and the normal direction is held to 0..1: -1 becomes 0, 1.5
    // becomes 1 and -0.25 becomes 0, while 0.75 and 0.5 are inside their ranges and stay.
    const Case cases[] = {
        {-1.0f, 1.5f, 0.0f, 1.0f},
        {0.0f, -0.25f, 0.0f, 0.0f},
        {0.75f, 0.5f, 0.75f, 0.5f},
    };
    for (const Case& c : cases)
    {
        // Writing m_Data directly bypasses the limits; they take effect when CheckConsistency
        // corrects the data in place.
        renderer.m_Data.m_MaxParticleSize = c.maxSize;
        renderer.m_Data.m_NormalDirection = c.normalDirection;
        renderer.CheckConsistency();
        EXPECT_FLOAT_EQ(renderer.GetData().m_MaxParticleSize, c.expectedMaxSize) << c.maxSize;
        EXPECT_FLOAT_EQ(renderer.GetData().m_NormalDirection, c.expectedNormalDirection) << c.normalDirection;
    }

    renderer.m_Data.m_SortingFudge = 3.0f;
    EXPECT_FLOAT_EQ(renderer.GetSortingFudge(), 3.0f);
    EXPECT_TRUE(renderer.AllowsBatching());
    // Batching depends on the render mode at the moment of the call: the same renderer allowed it
    // as a billboard just above.
    renderer.m_Data.m_RenderMode = kPSRMMesh;
    EXPECT_FALSE(renderer.AllowsBatching());
}

TEST_F(ParticleRendererTest, TheStoredFormFollowsTheRendererBase)
{
    ParticleSystemRenderer& renderer = RendererOf(*MakeSystem(0));
    TypeTree tree;
    GenerateTypeTree(renderer, &tree);
    std::vector<std::string> names, types;
    // The walk covers the top-level fields, base class first, so a mesh reference counts as one
    // entry whatever it holds inside. The renderer's own 12 fields are then taken from the end,
    // which keeps the comparison independent of how many fields the base has.
    for (TypeTreeIterator field = tree.Root().Children(); !field.IsNull(); field = field.Next())
    {
        names.push_back(field.Name());
        types.push_back(field.Type());
    }
    // The iterators below step 12 back from the end, which is undefined on a shorter list; the
    // assertion ends the test before that.
    ASSERT_GE(names.size(), 12u);
    const std::vector<std::string> ownNames(names.end() - 12, names.end());
    const std::vector<std::string> ownTypes(types.end() - 12, types.end());
    EXPECT_EQ(ownNames, std::vector<std::string>({"m_RenderMode", "m_MaxParticleSize", "m_CameraVelocityScale",
                                                  "m_VelocityScale", "m_LengthScale", "m_SortingFudge",
                                                  "m_NormalDirection", "m_SortMode", "m_Mesh", "m_Mesh1", "m_Mesh2",
                                                  "m_Mesh3"}));
    EXPECT_EQ(ownTypes, std::vector<std::string>({"int", "float", "float", "float", "float", "float", "float", "int",
                                                  "PPtr<Mesh>", "PPtr<Mesh>", "PPtr<Mesh>", "PPtr<Mesh>"}));
    EXPECT_EQ(names[names.size() - 13], "m_SortingOrder");

    // The settings and mesh references come back from their bytes.
    Mesh* mesh = Make<Mesh>();
    // Each value differs from the starting value checked in the test above, so a setting lost on
    // the way would show. The mesh goes into slot 2 with slot 0 left empty, which would also
    // reveal a shift between slots.
    renderer.m_Data.m_RenderMode = kPSRMStretch3D;
    renderer.m_Data.m_SortMode = kPSSMYoungestInFront;
    renderer.m_Data.m_MaxParticleSize = 0.25f;
    renderer.m_Data.m_LengthScale = 3.0f;
    renderer.m_Data.m_NormalDirection = 0.5f;
    renderer.SetMesh(2, PPtr<Mesh>(mesh));
    dynamic_array<uint8_t> bytes;
    WriteObjectToVector(renderer, &bytes);
    ParticleSystemRenderer* copy = Make<ParticleSystemRenderer>();
    ReadObjectFromVector(copy, bytes);
    EXPECT_EQ(copy->GetData().m_RenderMode, kPSRMStretch3D);
    EXPECT_EQ(copy->GetData().m_SortMode, kPSSMYoungestInFront);
    EXPECT_FLOAT_EQ(copy->GetData().m_MaxParticleSize, 0.25f);
    EXPECT_FLOAT_EQ(copy->GetData().m_LengthScale, 3.0f);
    EXPECT_FLOAT_EQ(copy->GetData().m_NormalDirection, 0.5f);
    EXPECT_EQ(copy->GetMesh(2), PPtr<Mesh>(mesh));
    EXPECT_EQ(copy->GetMesh(0), PPtr<Mesh>());
}

TEST_F(ParticleRendererTest, InvisibleUntilTheRendererUpdateFindsASystem)
{
    Korva::GameObject* lone = NewGameObjectWithTransform("Lone");
    m_GameObjects.push_back(lone);
    // A renderer without a ParticleSystem beside it: the update must leave it invisible and out of
    // the scene, yet also off the dirty list, and Render must return without drawing.
    ParticleSystemRenderer* alone = AddTestComponent<ParticleSystemRenderer>(*lone);
    EXPECT_FALSE(alone->GetVisible());
    lone->Activate();
    Renderer::UpdateAllRenderersInternal();
    EXPECT_FALSE(alone->GetVisible());
    EXPECT_FALSE(alone->IsInScene());
    EXPECT_FALSE(alone->IsInDirtyList());
    alone->Render(0, m_Channels);
    EXPECT_TRUE(m_Device->Draws().empty());

    ParticleSystem* system = MakeSystem(3);
    ParticleSystemRenderer& renderer = RendererOf(*system);
    // Having a system is not enough; visibility changes in the renderer update, so the renderer is
    // still invisible between activation and that pass.
    EXPECT_FALSE(renderer.GetVisible());
    Renderer::UpdateAllRenderersInternal();
    EXPECT_TRUE(renderer.GetVisible());
    EXPECT_TRUE(renderer.IsInScene());
}

TEST_F(ParticleRendererTest, BoundsArePublishedWithoutTheTransformScale)
{
    ParticleSystem* system = MakeSystem(0);
    ParticleSystemRenderer& renderer = RendererOf(*system);
    Transform& transform = *system->GetGameObject().QueryComponentTransform();
    transform.SetPosition(Vector3f(10.0f, 0.0f, 0.0f));
    // The scale of 5 must not enter the result. The world centre is 10 + 1 = 11 and the extents
    // stay (1, 2, 3); with the scale applied they would be 15 and (5, 10, 15).
    transform.SetLocalScale(Vector3f(5.0f, 5.0f, 5.0f));
    // This pass takes in the transform changes first, so the dirty state checked after Update
    // belongs to the new box.
    Renderer::UpdateAllRenderersInternal();

    renderer.Update(AABB(Vector3f(1.0f, 0.0f, 0.0f), Vector3f(1.0f, 2.0f, 3.0f)));
    EXPECT_TRUE(renderer.IsInDirtyList());
    Renderer::UpdateAllRenderersInternal();
    AABB local;
    renderer.GetLocalAABB(local);
    EXPECT_EQ(local.GetCenter(), Vector3f(1.0f, 0.0f, 0.0f));
    AABB world;
    renderer.GetWorldAABB(world);
    EXPECT_EQ(world.GetCenter(), Vector3f(11.0f, 0.0f, 0.0f));
    EXPECT_EQ(world.GetExtent(), Vector3f(1.0f, 2.0f, 3.0f));
}

TEST_F(ParticleRendererTest, AWorldSpaceSystemsBoxIsTakenIntoTheRootRenderersFrame)
{
    ParticleSystem* root = MakeSystem(0);
    Transform& rootTransform = *root->GetGameObject().QueryComponentTransform();
    rootTransform.SetPosition(Vector3f(5.0f, 0.0f, 0.0f));
    root->GetState().bounds = MinMaxAABB(Vector3f(-1, -1, -1), Vector3f(1, 1, 1));

    // A world-space child without a renderer: its world box lands in the root's frame.
    ParticleSystem* child = MakeSystem(0, false, &root->GetGameObject());
    // With moveWithTransform off the child's box is already in world space. The root stands at x =
    // 5, so 7..9 becomes 2..4, and joined with the root's own -1..1 the result reaches from -1 to
    // 4 along x.
    child->GetReadOnlyState().moveWithTransform = false;
    child->GetState().bounds = MinMaxAABB(Vector3f(7, 0, 0), Vector3f(9, 1, 1));
    // A child with its own renderer is its own renderer's business.
    ParticleSystem* drawnElsewhere = MakeSystem(0, true, &root->GetGameObject());
    drawnElsewhere->GetState().bounds = MinMaxAABB(Vector3f(100, 100, 100), Vector3f(101, 101, 101));

    MinMaxAABB bounds;
    // The walk starts with true at a system that has a renderer itself and still counts it; a
    // renderer on a child, in contrast, leaves that child out, so the box around 100 does not
    // appear.
    ParticleSystemRenderer::CombineBoundsRec(*root, bounds, true);
    EXPECT_EQ(bounds.m_Min, Vector3f(-1, -1, -1));
    EXPECT_EQ(bounds.m_Max, Vector3f(4, 1, 1));
}

// ---------------------------------------------------------------------------------------------------------------
// The tree of systems

TEST_F(ParticleRendererTest, ChildSystemsWithoutARendererAreDrawnByTheParentInWorldSpace)
{
    ParticleSystem* root = MakeSystem(2);
    root->GetGameObject().QueryComponentTransform()->SetPosition(Vector3f(0, 0, 0));
    ParticleSystem* child = MakeSystem(3, false, &root->GetGameObject());
    child->GetGameObject().QueryComponentTransform()->SetPosition(Vector3f(10.0f, 0.0f, 0.0f));
    // The grandchild has its own renderer: the root leaves it and its own child to that renderer.
    ParticleSystem* middle = MakeSystem(4, true, &child->GetGameObject());
    ParticleSystem* leaf = MakeSystem(5, false, &middle->GetGameObject());

    unsigned int count = 0;
    // The count is added to the variable passed in, which is why it is set to 0 again before the
    // second call. From the root it is 2 + 3 = 5; from the middle system 4 + 5 = 9.
    ParticleSystemRenderer::CalculateTotalParticleCount(count, *root, true);
    EXPECT_EQ(count, 5u);
    count = 0;
    ParticleSystemRenderer::CalculateTotalParticleCount(count, *middle, true);
    EXPECT_EQ(count, 9u);
    (void)leaf;

    RendererOf(*root).Render(0, m_Channels);
    ASSERT_EQ(DrawnVertexCounts(), std::vector<uint32_t>({20}));
    // The view is the identity: the child's particles sit around its world position.
    const std::vector<ParticleSystemVertex> vertices = DrawnVertices(0);
    for (size_t p = 0; p < 5; ++p)
    {
        // The mean of a quad's four corners is its centre whatever its rotation and size. Vertices
        // 4p to 4p + 3 belong to particle p, and the root's two particles come before the child's
        // three.
        Vector3f center = Vector3f::zero;
        for (size_t k = 0; k < 4; ++k)
            center += vertices[4 * p + k].vert * 0.25f;
        EXPECT_NEAR(center.x, p < 2 ? 0.0f : 10.0f, 1e-4f) << p;
    }

    // Recorded draws add up until cleared; without this the root's 20 vertices would be in the
    // list too.
    m_Device->ClearDraws();
    RendererOf(*middle).Render(0, m_Channels);
    EXPECT_EQ(DrawnVertexCounts(), std::vector<uint32_t>({36}));
}

// ---------------------------------------------------------------------------------------------------------------
// Sorting

ParticleSystemParticles MakeBuffer(const std::vector<float>& depths, const std::vector<float>& ages)
{
    ParticleSystemParticles particles;
    // The longer list sets the particle count and the shorter is filled up with depth 0 or age 0,
    // so a test can pass {} for the property it does not sort by.
    const size_t n = std::max(depths.size(), ages.size());
    particles.array_resize(n);
    for (size_t i = 0; i < n; ++i)
    {
        particles.position[i] = Vector3f(0.0f, 0.0f, i < depths.size() ? depths[i] : 0.0f);
        particles.velocity[i] = Vector3f::zero;
        particles.animatedVelocity[i] = Vector3f::zero;
        particles.rotation[i] = 0.0f;
        particles.size[i] = (float)i; // tags the particle
        particles.color[i] = ColorRGBA32(0, 0, 0, 255);
        particles.randomSeed[i] = (uint32_t)i;
        particles.startLifetime[i] = 5.0f;
        // lifetime holds the time left, so an age is stored as the difference to startLifetime:
        // age 2 gives 5 - 2 = 3.
        particles.lifetime[i] = 5.0f - (i < ages.size() ? ages[i] : 0.0f);
    }
    return particles;
}

std::vector<int> Order(const ParticleSystemParticles& particles)
{
    // Reads the tags MakeBuffer put into the sizes. A result of {1, 3, 0, 2} means that the
    // particle first stored at index 1 now comes first.
    std::vector<int> tags;
    for (size_t i = 0; i < particles.array_size(); ++i)
        tags.push_back((int)particles.size[i]);
    return tags;
}

TEST(ParticleSortTest, ModesOrderTheBufferInPlace)
{
    // The view looks down -z from the origin: more negative z is farther.
    struct Case
    {
        const char* name;
        ParticleSystemSortMode mode;
        std::vector<float> depths;
        std::vector<float> ages;
        std::vector<int> expected;
    };
    // Whatever is to appear in front has to come last in the buffer, as it is drawn last. With
    // ages 2, 0.1 and 1, oldest in front gives 1, 2, 0: the youngest first and the oldest at the
    // end.
    const Case cases[] = {
        {"far to near", kPSSMByDistance, {-5.0f, -20.0f, -1.0f, -10.0f}, {}, {1, 3, 0, 2}},
        {"oldest in front", kPSSMOldestInFront, {}, {2.0f, 0.1f, 1.0f}, {1, 2, 0}},
        {"youngest in front", kPSSMYoungestInFront, {}, {2.0f, 0.1f, 1.0f}, {0, 2, 1}},
        {"none", kPSSMNone, {-5.0f, -20.0f, -1.0f}, {}, {0, 1, 2}},
    };
    for (const Case& c : cases)
    {
        ParticleSystemParticles particles = MakeBuffer(c.depths, c.ages);
        Sort(Matrix4x4f::identity, particles, c.mode, nullptr, false);
        EXPECT_EQ(Order(particles), c.expected) << c.name;
    }
}

TEST(ParticleSortTest, KeysAreScaledTruncatedAndSaturated)
{
    // Keys are the distance along the axis times 40000, cut to an integer. 0.00001 and 0.00002
    // give 0.4 and 0.8, both 0 after truncation where rounding would separate them; 0.5 gives
    // 20000; ±1e9 gives ±4e13, beyond 32 bits, and is held at the integer limits.
    ParticleSystemParticles particles = MakeBuffer({0.00001f, 0.00002f, 1e9f, -1e9f, 0.5f}, {});
    std::vector<ParticleSort> records(particles.array_size());
    GenerateSortIndices(records.data(), Vector3f(0, 0, 1), particles, kPSSMByDistance);
    // Closer than 1/40000 along the axis: the same key.
    EXPECT_EQ(records[0].key, records[1].key);
    EXPECT_EQ(records[2].key, INT32_MAX);
    EXPECT_EQ(records[3].key, INT32_MIN);
    EXPECT_EQ(records[4].key, 20000);
    for (size_t i = 0; i < records.size(); ++i)
        EXPECT_EQ(records[i].index, (int)i);
    // The second member is the key. Equal keys compare as not less, whatever their indices, which
    // is the strict ordering a sort needs.
    EXPECT_TRUE(ParticleSort::CompareValue({0, 1}, {1, 2}));
    EXPECT_FALSE(ParticleSort::CompareValue({0, 2}, {1, 2}));
}

TEST(ParticleSortTest, LargeBuffersAndTemporaryArraysFollowThePermutation)
{
    for (size_t n : {(size_t)248, (size_t)249, (size_t)1000})
    {
        std::vector<float> depths(n);
        for (size_t i = 0; i < n; ++i)
            depths[i] = -(float)((i * 7919) % n); // a permutation of 0 .. n-1
        // 7919 shares no factor with 248, 249 or 1000, so the products modulo n take each value
        // from 0 to n - 1 once. For n = 1000 the sequence starts 0, 919, 838. The depths are
        // therefore distinct and no order depends on ties.
        ParticleSystemParticles particles = MakeBuffer(depths, {});
        std::vector<ColorRGBA32> colors(n);
        std::vector<float> sizes(n), frames(n);
        for (size_t i = 0; i < n; ++i)
        {
            // The red channel holds the low byte of the index, so for 1000 particles tags 1 and
            // 257 look alike in it; sizes and frames carry the whole index.
            colors[i] = ColorRGBA32((uint8_t)i, (uint8_t)(i >> 8), 0, 255);
            sizes[i] = (float)i;
            frames[i] = (float)i;
        }
        ParticleSystemParticlesTempData temp;
        temp.color = colors.data();
        temp.size = sizes.data();
        temp.sheetIndex = frames.data();
        temp.particleCount = (uint32_t)n;
        Sort(Matrix4x4f::identity, particles, kPSSMByDistance, &temp, true);
        // The view looks down -z, so far to near means z rising through the buffer.
        for (size_t i = 1; i < n; ++i)
            ASSERT_LE(particles.position[i - 1].z, particles.position[i].z) << n << " at " << i;
        for (size_t i = 0; i < n; ++i)
        {
            // The particle's own size moved with it and names its old index. The separate arrays
            // must have gone through the same permutation, or a particle would be drawn with
            // another one's colour, size or sheet frame.
            const size_t tag = (size_t)particles.size[i];
            ASSERT_EQ(sizes[i], (float)tag) << n;
            ASSERT_EQ(frames[i], (float)tag) << n;
            ASSERT_EQ(colors[i].r, (uint8_t)tag) << n;
        }
    }
}

TEST_F(ParticleRendererTest, RenderSortsTheSystemsOwnBufferFromTheView)
{
    ParticleSystem* system = MakeSystem(3);
    // A reference into the system, not a copy: a system drawn on its own is sorted in its own
    // buffer, so the new order can be read here after Render.
    ParticleSystemParticles& particles = system->GetParticles();
    particles.position[0] = Vector3f(0, 0, -2);
    particles.position[1] = Vector3f(0, 0, -9);
    particles.position[2] = Vector3f(0, 0, -5);
    RendererOf(*system).m_Data.m_SortMode = kPSSMByDistance;
    RendererOf(*system).Render(0, m_Channels);
    EXPECT_FLOAT_EQ(particles.position[0].z, -9.0f);
    EXPECT_FLOAT_EQ(particles.position[1].z, -5.0f);
    EXPECT_FLOAT_EQ(particles.position[2].z, -2.0f);
    // Drawn in that order.
    const std::vector<ParticleSystemVertex> vertices = DrawnVertices(0);
    ASSERT_EQ(vertices.size(), 12u);
    EXPECT_FLOAT_EQ(vertices[0].vert.z, -9.0f);
    EXPECT_FLOAT_EQ(vertices[8].vert.z, -2.0f);
}

TEST_F(ParticleRendererTest, ACombinedTreeSortsItsColoursWithItsParticles)
{
    ParticleSystem* root = MakeSystem(1);
    root->GetParticles().position[0] = Vector3f(0, 0, -2);
    root->GetParticles().color[0] = ColorRGBA32(255, 0, 0, 255);
    ParticleSystem* child = MakeSystem(2, false, &root->GetGameObject());
    child->GetParticles().position[0] = Vector3f(0, 0, -8);
    child->GetParticles().color[0] = ColorRGBA32(0, 255, 0, 255);
    child->GetParticles().position[1] = Vector3f(0, 0, -5);
    child->GetParticles().color[1] = ColorRGBA32(0, 0, 255, 255);
    // Collected root first, the depths are -2, -8, -5, so the sort has to move entries. The
    // colours are kept apart from the particles while drawing, and each expected colour proves
    // that they moved along.
    RendererOf(*root).m_Data.m_SortMode = kPSSMByDistance;
    RendererOf(*root).Render(0, m_Channels);

    const std::vector<ParticleSystemVertex> vertices = DrawnVertices(0);
    ASSERT_EQ(vertices.size(), 12u);
    const float depths[] = {-8.0f, -5.0f, -2.0f};
    const ColorRGBA32 colors[] = {ColorRGBA32(0, 255, 0, 255), ColorRGBA32(0, 0, 255, 255),
                                  ColorRGBA32(255, 0, 0, 255)};
    for (int p = 0; p < 3; ++p)
    {
        EXPECT_FLOAT_EQ(vertices[4 * p].vert.z, depths[p]) << p;
        EXPECT_EQ(vertices[4 * p].color, colors[p]) << p;
    }
    // The systems' own buffers keep their order: only the combined copy was sorted.
    EXPECT_FLOAT_EQ(child->GetParticles().position[0].z, -8.0f);
    EXPECT_FLOAT_EQ(child->GetParticles().position[1].z, -5.0f);
}

// ---------------------------------------------------------------------------------------------------------------
// Chunks and batches

TEST_F(ParticleRendererTest, ASystemDrawsInChunksOfAtMost5333Quads)
{
    ParticleSystem* system = MakeSystem(6000);
    RendererOf(*system).Render(0, m_Channels);
    // The first chunk is filled to 5333 quads and the second takes the remaining 6000 - 5333 =
    // 667; at four vertices a quad that is 21332 and 2668.
    EXPECT_EQ(DrawnVertexCounts(), std::vector<uint32_t>({4 * 5333, 4 * 667}));
    for (const RecordingGfxDevice::Draw& draw : m_Device->Draws())
    {
        ASSERT_EQ(draw.streams.size(), 1u);
        EXPECT_EQ(draw.streams[0].stride, 52u);
    }
    // The view matrix is back after drawing.
    EXPECT_TRUE(CompareApproximately(m_Device->GetViewMatrix(), Matrix4x4f::identity, 0.0f));
}

TEST_F(ParticleRendererTest, ChunksAreQuadsWithoutIndicesOnADeviceWithQuads)
{
    // Changes the global caps, which TearDown restores. It is set before Render, which chooses
    // between indexed triangles and plain quads.
    gGraphicsCaps.hasNativeQuads = true;
    ParticleSystem* system = MakeSystem(10);
    Matrix4x4f view;
    view.SetTranslate(Vector3f(0.0f, 0.0f, -10.0f));
    m_Device->SetViewMatrix(view);
    // Cleared after the test's own SetViewMatrix, so the two calls counted later come from Render:
    // one to set the identity and one to put the view back.
    m_Device->ClearCalls();
    RendererOf(*system).Render(0, m_Channels);
    ASSERT_EQ(m_Device->Draws().size(), 1u);
    const RecordingGfxDevice::Draw& draw = m_Device->Draws()[0];
    EXPECT_EQ(draw.indexBuffer, nullptr);
    ASSERT_EQ(draw.ranges.size(), 1u);
    EXPECT_EQ(draw.ranges[0].topology, kPrimitiveQuads);
    EXPECT_EQ(draw.ranges[0].vertexCount, 40u);
    // In view space, drawn with identity view and world matrices, the view restored afterwards.
    EXPECT_FLOAT_EQ(DrawnVertices(0)[0].vert.z, -10.0f);
    EXPECT_EQ(m_Device->CountOf("SetViewMatrix"), 2u);
    EXPECT_TRUE(CompareApproximately(m_Device->GetViewMatrix(), view, 0.0f));
}

TEST_F(ParticleRendererTest, TheCurrentCameraLimitsTheSizeOnScreen)
{
    // Noted before InitializeClass, because afterwards the pointer no longer tells whether this
    // test brought the manager up and has to clean it up at the end.
    const bool ownManager = GetRenderManagerPtr() == nullptr;
    RenderManager::InitializeClass();
    GetRenderManager().SetWindowRect(Rectf(0.0f, 0.0f, 100.0f, 100.0f));
    Korva::GameObject* cameraObject = NewGameObjectWithTransform("Camera");
    Camera* camera = AddTestComponent<Camera>(*cameraObject);
    cameraObject->Activate();
    camera->SetAspect(1.0f);
    camera->SetFar(100.0f);
    GetRenderManager().SetCurrentCamera(camera);

    // Half the view's width: 5 units across an orthographic view 10 wide; 10 units at depth 10 of a 90-degree
    // view. Particles of size 20 are cut down to that.
    struct Case
    {
        const char* name;
        bool orthographic;
        float expectedHalf;
    };
    // The limit is the starting m_MaxParticleSize of 0.5 times the view's width at the particle.
    // Orthographic: width 10, quad 5, half 2.5. Perspective: width 20 at depth 10, quad 10, half
    // 5. Without a limit the half size would be 10 in both.
    const Case cases[] = {{"orthographic", true, 2.5f}, {"perspective", false, 5.0f}};
    ParticleSystem* system = MakeSystem(1);
    system->GetParticles().position[0] = Vector3f(0.0f, 0.0f, -10.0f);
    system->GetParticles().size[0] = 20.0f;
    // Without rotation, vertex 1 is the upper right corner, so its x and y are both the half size
    // being tested.
    system->GetParticles().rotation[0] = 0.0f;
    for (const Case& c : cases)
    {
        camera->SetOrthographic(c.orthographic);
        camera->SetOrthographicSize(5.0f);
        camera->SetFov(90.0f);
        m_Device->ClearDraws();
        RendererOf(*system).Render(0, m_Channels);
        const std::vector<ParticleSystemVertex> vertices = DrawnVertices(0);
        ASSERT_EQ(vertices.size(), 4u) << c.name;
        EXPECT_NEAR(vertices[1].vert.x, c.expectedHalf, 1e-3f) << c.name;
        EXPECT_NEAR(vertices[1].vert.y, c.expectedHalf, 1e-3f) << c.name;
    }

    // The manager must let go of the camera before the camera's game object is destroyed, or it
    // would keep a pointer to a dead object.
    GetRenderManager().SetCurrentCamera(nullptr);
    DestroyHierarchy(cameraObject);
    if (ownManager)
        RenderManager::CleanupClass();
}

TEST_F(ParticleRendererTest, ARefusedChunkEndsTheDrawingWithOneError)
{
    ParticleSystem* system = MakeSystem(100);
    m_Device->SetBufferLockFails(true);
    LogRecorder log;
    RendererOf(*system).Render(0, m_Channels);
    // The second Render is refused as well but must not log again: a failure repeated in every
    // frame is reported once.
    RendererOf(*system).Render(0, m_Channels);
    EXPECT_TRUE(m_Device->Draws().empty());
    size_t errors = 0;
    for (const LogRecorder::Entry& entry : log.Entries())
        errors += entry.text.find("refused a chunk of particle quads") != std::string::npos ? 1 : 0;
    EXPECT_EQ(errors, 1u);
}

TEST_F(ParticleRendererTest, BatchRunsStayBelow5334Particles)
{
    struct Case
    {
        const char* name;
        std::vector<size_t> counts;
        std::vector<uint32_t> expectedVertices;
        int expectedBatchedObjects;
    };
    // 3000 + 2400 passes 5333, so the run is split and each part, being a single system, counts as
    // not batched. 1000 + 2000 + 2333 is exactly 5333 and still fits one draw. The system of 6000
    // ends the run before it and draws in its own chunks, and an empty system counts as batched
    // without adding vertices.
    const Case cases[] = {
        {"3000 then 2400", {3000, 2400}, {12000, 9600}, 0},
        {"a run of three", {1000, 2000, 2333}, {4 * 5333}, 3},
        {"one of 6000 draws itself", {100, 6000, 200}, {400, 4 * 5333, 4 * 667, 800}, 0},
        {"an empty system adds nothing", {0, 10}, {40}, 2},
    };
    for (const Case& c : cases)
    {
        std::vector<BatchInstanceData> instances;
        for (size_t count : c.counts)
        {
            BatchInstanceData instance;
            instance.renderer = &RendererOf(*MakeSystem(count));
            instances.push_back(instance);
        }
        m_Device->ClearDraws();
        // The statistic is separate from the recorded draws, so it is set back for each case or
        // the counts would add up.
        m_Device->GetFrameStats().GetDrawStats().dynamicBatchedObjects = 0;
        RenderMultipleMeshData data;
        data.instances = instances.data();
        data.count = (uint32_t)instances.size();
        // The renderer called on belongs to an empty system that is not among the instances: what
        // is drawn comes from the instance list, not from the object receiving the call.
        RendererOf(*MakeSystem(0)).RenderMultiple(data, m_Channels);
        EXPECT_EQ(DrawnVertexCounts(), c.expectedVertices) << c.name;
        EXPECT_EQ(m_Device->GetFrameStats().GetDrawStats().dynamicBatchedObjects, c.expectedBatchedObjects) << c.name;
    }
}

TEST_F(ParticleRendererTest, BatchInstancesShareOneChunkInViewSpace)
{
    ParticleSystem* a = MakeSystem(1);
    ParticleSystem* b = MakeSystem(1);
    // Both systems end up in one draw, so their transforms must already be in the vertices. The
    // second quad then sits around x = 3 while the first stays around 0.
    b->GetGameObject().QueryComponentTransform()->SetPosition(Vector3f(3.0f, 0.0f, 0.0f));
    BatchInstanceData instances[2];
    instances[0].renderer = &RendererOf(*a);
    instances[1].renderer = &RendererOf(*b);
    // The run draws with its first renderer's property block.
    MaterialPropertyBlock& properties = RendererOf(*a).GetPropertyBlockRememberToUpdateHash();
    Vireshold::FastPropertyName tint;
    tint.Init("_Tint");
    properties.AddPropertyFloat(tint, 0.5f);
    m_Device->ClearCalls();
    ParticleSystemRenderer::RenderBatch(instances, 2, 2, m_Channels);
    EXPECT_EQ(m_Device->CountOf("SetMaterialProperties"), 1u);
    ASSERT_EQ(DrawnVertexCounts(), std::vector<uint32_t>({8}));
    const std::vector<ParticleSystemVertex> vertices = DrawnVertices(0);
    // Vertices 0 and 2 are opposite corners of a quad, so their mean is its centre; 4 and 6 are
    // the same corners of the second one.
    EXPECT_NEAR((vertices[0].vert.x + vertices[2].vert.x) * 0.5f, 0.0f, 1e-5f);
    EXPECT_NEAR((vertices[4].vert.x + vertices[6].vert.x) * 0.5f, 3.0f, 1e-5f);

    // A refused chunk draws nothing.
    m_Device->ClearDraws();
    m_Device->SetBufferLockFails(true);
    ParticleSystemRenderer::RenderBatch(instances, 2, 2, m_Channels);
    EXPECT_TRUE(m_Device->Draws().empty());
}

// ---------------------------------------------------------------------------------------------------------------
// Mesh cache and mesh particles

class ParticleMeshTest : public ParticleRendererTest
{
protected:
    // A mesh of vertexCount vertices along x with one triangle (or the given indices) in one or two sub-meshes.
    Mesh* MakeMesh(uint32_t vertexCount, const std::vector<uint16_t>& indices, int subMeshes = 1,
                   GfxPrimitiveType topology = kPrimitiveTriangles)
    {
        Mesh* mesh = Make<Mesh>();
        // Positions are the one channel created. A test that needs more adds it itself, as the
        // channel test does with SetUv.
        mesh->ResizeVertices(vertexCount, 1u << kShaderChannelVertex);
        StrideIterator<Vector3f> positions = mesh->GetChannelBegin<Vector3f>(kShaderChannelVertex, kChannelFormatFloat, 3);
        for (uint32_t i = 0; i < vertexCount; ++i)
            positions[i] = Vector3f((float)i, 0.0f, 0.0f);
        mesh->SetSubMeshCount((uint32_t)subMeshes);
        // Every sub-mesh gets the same index list, since the tests look at how many there are, not
        // at their contents.
        for (int s = 0; s < subMeshes; ++s)
            mesh->SetIndices(indices.data(), (uint32_t)indices.size(), (uint32_t)s, topology);
        return mesh;
    }

    ParticleSystem* MakeMeshSystem(size_t count, std::initializer_list<Mesh*> meshes)
    {
        ParticleSystem* system = MakeSystem(count);
        ParticleSystemRenderer& renderer = RendererOf(*system);
        renderer.m_Data.m_RenderMode = kPSRMMesh;
        int slot = 0;
        // Meshes go into the slots in the order given, and a null leaves its slot empty, which is
        // how the cache test makes a gap. The renderer has four slots.
        for (Mesh* mesh : meshes)
            renderer.SetMesh(slot++, PPtr<Mesh>(mesh));
        // Drawing uses the cached meshes, so the cache is rebuilt after the slots are set; tests
        // that change a slot later make the same call.
        renderer.UpdateCachedMesh();
        return system;
    }
};

TEST_F(ParticleMeshTest, TheCachePacksSingleSubMeshMeshesAsTriangleLists)
{
    Mesh* triangles = MakeMesh(4, {0, 1, 2, 2, 1, 3});
    Mesh* twoParts = MakeMesh(3, {0, 1, 2}, 2);
    Mesh* strip = MakeMesh(4, {0, 1, 2, 3}, 1, kPrimitiveTriangleStrip);
    ParticleSystem* system = MakeMeshSystem(0, {triangles, twoParts, nullptr, strip});
    ParticleSystemRenderer& renderer = RendererOf(*system);

    // Four slots shrink to two entries: the mesh with two sub-meshes and the empty slot are passed
    // over and the strip moves up to index 1. Its 4 strip indices become two triangles, hence 6
    // indices.
    EXPECT_EQ(renderer.GetCachedMesh(0), triangles);
    EXPECT_EQ(renderer.GetCachedMesh(1), strip);
    EXPECT_EQ(renderer.GetCachedMesh(2), nullptr);
    EXPECT_EQ(renderer.GetCachedMeshIndices(0).size(), 6u);
    EXPECT_EQ(renderer.GetCachedMeshIndices(1).size(), 6u);
    EXPECT_TRUE(renderer.GetCachedMeshIndices(2).empty());
    EXPECT_TRUE(renderer.IsMeshUserNodeLinked(0));
    EXPECT_TRUE(renderer.IsMeshUserNodeLinked(1));
    EXPECT_FALSE(renderer.IsMeshUserNodeLinked(2));

    // The same mesh twice links the renderer once.
    renderer.SetMesh(1, PPtr<Mesh>(triangles));
    renderer.UpdateCachedMesh();
    EXPECT_EQ(renderer.GetCachedMesh(0), triangles);
    EXPECT_EQ(renderer.GetCachedMesh(1), triangles);
    EXPECT_EQ(renderer.GetCachedMesh(2), strip);
    EXPECT_TRUE(renderer.IsMeshUserNodeLinked(0));
    // Index 1 holds the same mesh as index 0 but stays unlinked, since one link per mesh is enough
    // to hear of its deletion.
    EXPECT_FALSE(renderer.IsMeshUserNodeLinked(1));
    EXPECT_TRUE(renderer.IsMeshUserNodeLinked(2));
    EXPECT_EQ(triangles->GetObjectUsers().size(), 1u);

    // Deleting a cached mesh clears every slot that held it.
    m_Objects.erase(std::find(m_Objects.begin(), m_Objects.end(), triangles));
    // Taken out of m_Objects just before, as TearDown would otherwise destroy it again. The link
    // at index 0 brings the news, yet both entries holding the mesh have to be cleared.
    DestroySingleObject(triangles);
    EXPECT_EQ(renderer.GetCachedMesh(0), nullptr);
    EXPECT_EQ(renderer.GetCachedMesh(1), nullptr);
    EXPECT_FALSE(renderer.IsMeshUserNodeLinked(0));
    // Clearing leaves the gap as it is: the strip keeps index 2, and only a rebuild of the cache,
    // here through AwakeFromLoad, moves it to the front.
    EXPECT_EQ(renderer.GetCachedMesh(2), strip);
    EXPECT_TRUE(renderer.IsMeshUserNodeLinked(2));

    // The usable meshes end at the first empty slot: with slot 0 gone nothing is drawn until a reload.
    AddParticles(*system, 5);
    renderer.Render(0, m_Channels);
    EXPECT_TRUE(m_Device->Draws().empty());
    renderer.AwakeFromLoad(kDidLoadFromDisk);
    EXPECT_EQ(renderer.GetCachedMesh(0), strip);
    renderer.Render(0, m_Channels);
    EXPECT_EQ(m_Device->Draws().size(), 1u);
}

TEST_F(ParticleMeshTest, ChunksNeverPassWhatSixteenBitIndicesAddress)
{
    // 40000 vertices: no two particles fit one chunk.
    Mesh* large = MakeMesh(40000, {0, 20000, 39999});
    // Two particles would need 80000 vertices, more than the 65536 that 16-bit indices can reach,
    // so three particles give three draws. Each draw's indices start again from the mesh's own
    // values.
    ParticleSystem* system = MakeMeshSystem(3, {large});
    ChannelAssigns channels;
    channels.Bind(kShaderChannelVertex, kVertexCompVertex);
    channels.Bind(kShaderChannelColor, kVertexCompColor);
    RendererOf(*system).Render(0, channels);
    ASSERT_EQ(m_Device->Draws().size(), 3u);
    for (const RecordingGfxDevice::Draw& draw : m_Device->Draws())
    {
        ASSERT_EQ(draw.ranges.size(), 1u);
        EXPECT_EQ(draw.ranges[0].vertexCount, 40000u);
        ASSERT_EQ(draw.indices.size(), 1u);
        EXPECT_EQ(draw.indices[0], std::vector<uint16_t>({0, 20000, 39999}));
    }
    // The column is missing until a mesh particle is drawn; Render has switched it on.
    EXPECT_FALSE(system->GetParticles().axisOfRotation.empty());

    // Small meshes share chunks; indices count from each particle's first vertex.
    m_Device->ClearDraws();
    Mesh* small = MakeMesh(3, {0, 1, 2});
    // Four particles of 3 vertices share a chunk, and particle k has 3k added to its indices: the
    // last one turns {0, 1, 2} into {9, 10, 11}.
    ParticleSystem* many = MakeMeshSystem(4, {small});
    RendererOf(*many).Render(0, channels);
    ASSERT_EQ(m_Device->Draws().size(), 1u);
    EXPECT_EQ(m_Device->Draws()[0].indices[0], std::vector<uint16_t>({0, 1, 2, 3, 4, 5, 6, 7, 8, 9, 10, 11}));
}

TEST_F(ParticleMeshTest, AMeshTooLargeForAnyChunkIsSkippedWithOneError)
{
    // The vertex count decides, not the indices used: the triangle needs just the first three
    // vertices, but 70000 do not fit into a chunk even for a single particle.
    Mesh* huge = MakeMesh(70000, {0, 1, 2});
    ParticleSystem* system = MakeMeshSystem(3, {huge});
    LogRecorder log;
    RendererOf(*system).Render(0, m_Channels);
    RendererOf(*system).Render(0, m_Channels);
    EXPECT_TRUE(m_Device->Draws().empty());
    size_t errors = 0;
    for (const LogRecorder::Entry& entry : log.Entries())
        errors += entry.text.find("more than a particle mesh chunk can address") != std::string::npos ? 1 : 0;
    EXPECT_EQ(errors, 1u);
}

TEST_F(ParticleMeshTest, MeshVerticesCarryTheChannelsTheShaderReads)
{
    Mesh* mesh = MakeMesh(3, {0, 1, 2});
    const Vector2f uvs[3] = {Vector2f(0, 0), Vector2f(1, 0), Vector2f(0, 1)};
    mesh->SetUv(0, uvs, 3);
    ParticleSystem* system = MakeMeshSystem(1, {mesh});
    struct Case
    {
        const char* name;
        std::vector<int> channels;
        uint32_t stride;
    };
    // Position and colour always; normals when normals or tangents are read; texture coordinates the mesh has.
    const Case cases[] = {
        {"position only", {kShaderChannelVertex}, 16},
        {"normals", {kShaderChannelVertex, kShaderChannelNormal}, 28},
        {"texture coordinates", {kShaderChannelVertex, kShaderChannelTexCoord0}, 24},
        {"a set the mesh lacks", {kShaderChannelVertex, kShaderChannelTexCoord1}, 16},
        {"tangents", {kShaderChannelVertex, kShaderChannelTangent}, 44},
        {"everything", {kShaderChannelVertex, kShaderChannelNormal, kShaderChannelTexCoord0, kShaderChannelTangent}, 52},
    };
    // Indexed by shader channel, so the entries must stay in the order of the channel constants;
    // the last one serves the tangent.
    const int components[kShaderChannelCount] = {kVertexCompVertex, kVertexCompNormal, kVertexCompColor,
                                                 kVertexCompTexCoord0, kVertexCompTexCoord1, kVertexCompTexCoord2,
                                                 kVertexCompTexCoord3, kVertexCompAttrib0};
    for (const Case& c : cases)
    {
        ChannelAssigns channels;
        for (int channel : c.channels)
            channels.Bind(channel, components[channel]);
        m_Device->ClearDraws();
        RendererOf(*system).Render(0, channels);
        ASSERT_EQ(m_Device->Draws().size(), 1u) << c.name;
        EXPECT_EQ(m_Device->Draws()[0].streams[0].stride, c.stride) << c.name;
        EXPECT_EQ(m_Device->Draws()[0].vertexBytes.size(), 3u * c.stride) << c.name;
    }
}

TEST_F(ParticleMeshTest, AParticleWithoutAnAxisTurnsItsMeshAboutY)
{
    // Two vertices are enough to see the turn; repeating index 1 completes the three indices of a
    // triangle.
    Mesh* mesh = MakeMesh(2, {0, 1, 1});
    ParticleSystem* system = MakeMeshSystem(1, {mesh});
    ParticleSystemParticles& particles = system->GetParticles();
    // Must come before the axis is written below: until a mesh particle has been drawn the column
    // is empty and has no element 0.
    RendererOf(*system).Render(0, m_Channels); // switches the axis column on
    particles.axisOfRotation[0] = Vector3f::zero;
    particles.rotation[0] = 1.5707964f;
    // Vertex 1 starts at (1, 0, 0), is doubled to 2, turned to (0, 0, -2) and moved up by 5, which
    // gives (0, 5, -2).
    particles.size[0] = 2.0f;
    particles.position[0] = Vector3f(0.0f, 5.0f, 0.0f);
    m_Device->ClearDraws();
    RendererOf(*system).Render(0, m_Channels);
    ASSERT_EQ(m_Device->Draws().size(), 1u);
    // Position and colour only: 16 bytes a vertex. Vertex 1 at x = 1 turns a quarter about y onto -z.
    const std::vector<uint8_t>& bytes = m_Device->Draws()[0].vertexBytes;
    ASSERT_EQ(bytes.size(), 32u);
    Vector3f turned;
    // Skips vertex 0, which sits on the axis and would look the same without any turn.
    std::memcpy(&turned, bytes.data() + 16, sizeof(turned));
    EXPECT_NEAR(turned.x, 0.0f, 1e-5f);
    EXPECT_NEAR(turned.y, 5.0f, 1e-5f);
    EXPECT_NEAR(turned.z, -2.0f, 1e-5f);
}
}
