/*
 * Tests how a MeshRenderer gets its mesh, keeps its bounds and is drawn in batches, against a
 * device that records draws. The fixture installs that device and builds the meshes, game objects
 * and renderers, which TearDown destroys before the device goes. The mesh tests drive MeshFilter
 * and MeshRenderer directly, while the batching tests wrap renderers in BatchInstanceData, pass
 * them through Draw to RenderMultipleMeshes and check the recorded draws against the frame
 * statistics. ClearDraws empties the draws but not the statistics, so those counts build up within
 * a test until ResetFrame.
 */
#include <gtest/gtest.h>

#include <cstring>
#include <string>
#include <vector>

#include "Runtime/BaseClasses/GameObjectTestSupport.h"
#include "Runtime/BaseClasses/ObjectDefines.h"
#include "Runtime/GfxDevice/BatchRendering.h"
#include "Runtime/GfxDevice/ChannelAssigns.h"
#include "Runtime/GfxDevice/GfxDevice.h"
#include "Runtime/Graphics/DrawUtil.h"
#include "Runtime/Graphics/Mesh/Mesh.h"
#include "Runtime/Graphics/MeshFilter.h"
#include "Runtime/Graphics/MeshRenderer.h"
#include "Runtime/Serialize/TypeTreeTestSupport.h"
#include "Runtime/Shaders/GraphicsCaps.h"
#include "Runtime/Shaders/MaterialPropertyBlock.h"
#include "fakes/RecordingGfxDevice.h"

// A mesh renderer of another class: a filter hands meshes only to an exact MeshRenderer.
class DerivedMeshRenderer : public MeshRenderer
{
    REGISTER_DERIVED_CLASS_WITH_ID(DerivedMeshRenderer, MeshRenderer, 289)
public:
    DerivedMeshRenderer(MemLabelId label, ObjectCreationMode mode) : MeshRenderer(label, mode) {}
};
IMPLEMENT_CLASS_FULL(DerivedMeshRenderer, DerivedMeshRenderer, false, nullptr, nullptr, nullptr)

namespace
{
// The stored layout of an old mesh filter, whose mesh was named "m_LodMesh".
struct OldMeshFilterLayout
{
    PPtr<Korva::GameObject> gameObject;
    PPtr<Mesh> mesh;
    // The stored type keeps the filter's own name; only the mesh field differs, so the test
    // isolates the renamed field.
    static const char* GetTypeString() { return "MeshFilter"; }
    template<class TransferFunction>
    void Transfer(TransferFunction& transfer)
    {
        transfer.Transfer(gameObject, "m_GameObject");
        transfer.Transfer(mesh, "m_LodMesh");
    }
};

// Each test gets its own device and changed graphics caps. Both are global state, so TearDown has
// to put them back or later tests would see them.
class MeshRendererTest : public ::testing::Test
{
protected:
    static void SetUpTestSuite()
    {
        // Suite setup can run more than once in a process, for example with --gtest_repeat, and
        // the class is to be registered once.
        static bool registered = false;
        if (!registered)
            RegisterClass_DerivedMeshRenderer();
        registered = true;
        InitializeGameObjectTestClasses();
    }
    void SetUp() override
    {
        // Saved before the two changes below, so that TearDown restores the caps as they were.
        m_SavedCaps = gGraphicsCaps;
        gGraphicsCaps.defaultStreamChannels = 0;
        gGraphicsCaps.hasNativeQuads = false;
        m_Device = new RecordingGfxDevice();
        SetGfxDevice(m_Device);
        SetRealGfxDevice(m_Device);
        // Only positions are bound by default. A test that needs another channel binds it itself.
        m_Channels.Bind(kShaderChannelVertex, kVertexCompVertex);
    }
    void TearDown() override
    {
        // Objects go first, while the device they may have used is still installed. The global
        // pointers are then cleared before the delete, so they do not dangle.
        for (Korva::GameObject* gameObject : m_GameObjects)
            DestroyHierarchy(gameObject);
        // By ID: a test may have destroyed its mesh already.
        for (int meshID : m_Meshes)
            if (Object* mesh = Object::IDToPointer(meshID))
                DestroySingleObject(mesh);
        SetRealGfxDevice(nullptr);
        SetGfxDevice(nullptr);
        delete m_Device;
        gGraphicsCaps = m_SavedCaps;
    }

    // A mesh of vertexCount vertices along x, one sub-mesh per index list.
    Mesh* NewMesh(uint32_t vertexCount, const std::vector<std::vector<uint16_t> >& subMeshes,
                  GfxPrimitiveType topology = kPrimitiveTriangles)
    {
        Mesh* mesh = CreateObjectFromCode<Mesh>();
        std::vector<Vector3f> positions;
        // Vertex i lies at (i, i % 2, 0), so the x range of a sub-mesh can be read straight off
        // its indices: 3, 4, 5 spans x from 3 to 5.
        for (uint32_t i = 0; i < vertexCount; ++i)
            positions.push_back(Vector3f((float)i, (float)(i % 2), 0.0f));
        mesh->SetVertices(positions.data(), positions.size());
        // The sub-meshes must exist before SetIndices can fill them by number.
        mesh->SetSubMeshCount((uint32_t)subMeshes.size());
        for (size_t s = 0; s < subMeshes.size(); ++s)
            EXPECT_TRUE(mesh->SetIndices(subMeshes[s].data(), (uint32_t)subMeshes[s].size(), (uint32_t)s, topology));
        // TearDown looks the mesh up by this ID, so a test may destroy it early.
        m_Meshes.push_back(mesh->GetInstanceID());
        return mesh;
    }
    Korva::GameObject& NewObject(const char* name)
    {
        Korva::GameObject* gameObject = NewGameObjectWithTransform(name);
        m_GameObjects.push_back(gameObject);
        return *gameObject;
    }
    // Sets the mesh on the renderer directly, with no MeshFilter on the object, so nothing pushes
    // another mesh into it later.
    MeshRenderer& NewRenderer(Mesh* mesh)
    {
        Korva::GameObject& gameObject = NewObject("Renderer");
        MeshRenderer* renderer = AddTestComponent<MeshRenderer>(gameObject);
        // One material slot, as a new renderer has.
        renderer->SetMaterialCount(1);
        renderer->SetSharedMesh(PPtr<Mesh>(mesh));
        return *renderer;
    }
    BatchInstanceData Instance(MeshRenderer& renderer, float x, int subset = 0, int type = 0)
    {
        BatchInstanceData instance;
        instance.xform = Matrix4x4f::identity;
        // Element 12 is the x translation of the column-major matrix, so x moves the instance
        // along that axis.
        instance.xform[12] = x;
        instance.renderer = &renderer;
        instance.subsetIndex = subset;
        instance.xformType = type;
        return instance;
    }
    // The data points into the caller's vector, which has to outlive the call to
    // RenderMultipleMeshes.
    void Draw(const std::vector<BatchInstanceData>& instances, bool allowDynamic = true)
    {
        RenderMultipleMeshData data;
        data.instances = instances.data();
        data.count = (uint32_t)instances.size();
        data.allowDynamicBatching = allowDynamic;
        RenderMultipleMeshes(data, m_Channels);
    }
    // Totals since the last reset, not those of the last Draw.
    const GfxDeviceStats::DrawStats& Stats() const { return m_Device->GetFrameStats().GetDrawStats(); }

    GraphicsCaps m_SavedCaps;
    RecordingGfxDevice* m_Device = nullptr;
    ChannelAssigns m_Channels;
    std::vector<Korva::GameObject*> m_GameObjects;
    std::vector<int> m_Meshes;
};

TEST_F(MeshRendererTest, FilterPushesItsMeshIntoAnExactMeshRendererWhicheverComesFirst)
{
    Mesh* mesh = NewMesh(3, { { 0, 1, 2 } });
    Mesh* other = NewMesh(3, { { 0, 1, 2 } });

    // Filter first: adding the renderer (any component, in fact) makes the filter push its mesh.
    Korva::GameObject& first = NewObject("FilterFirst");
    MeshFilter* filter = AddTestComponent<MeshFilter>(first);
    filter->SetSharedMesh(PPtr<Mesh>(mesh));
    MeshRenderer* renderer = AddTestComponent<MeshRenderer>(first);
    EXPECT_EQ(renderer->GetMeshUsedForRendering(), mesh);
    // The renderer registers itself as a user of its mesh. A count above 1 would mean that it was
    // added twice.
    EXPECT_EQ(mesh->GetObjectUsers().size(), 1u);

    // The renderer drawn with another mesh gets the filter's back when any component is added.
    renderer->SetSharedMesh(PPtr<Mesh>(other));
    EXPECT_EQ(mesh->GetObjectUsers().size(), 0u);
    EXPECT_EQ(other->GetObjectUsers().size(), 1u);
    AddTestComponent<TestHandlerA>(first);
    EXPECT_EQ(renderer->GetMeshUsedForRendering(), mesh);

    // Renderer first: the filter's setter reaches it directly.
    Korva::GameObject& second = NewObject("RendererFirst");
    MeshRenderer* late = AddTestComponent<MeshRenderer>(second);
    MeshFilter* lateFilter = AddTestComponent<MeshFilter>(second);
    lateFilter->SetSharedMesh(PPtr<Mesh>(other));
    EXPECT_EQ(late->GetMeshUsedForRendering(), other);

    // Loaded, either may wake last: the renderer ends up drawing the filter's mesh.
    for (bool rendererFirst : { true, false })
    {
        // Cleared before each pass, so that the mesh seen afterwards must come from the two wake
        // calls and not from the previous order.
        renderer->SetSharedMesh(PPtr<Mesh>());
        ASSERT_EQ(renderer->GetMeshUsedForRendering(), nullptr);
        if (rendererFirst)
            renderer->AwakeFromLoad(kDidLoadFromDisk);
        filter->AwakeFromLoad(kDidLoadFromDisk);
        if (!rendererFirst)
            renderer->AwakeFromLoad(kDidLoadFromDisk);
        EXPECT_EQ(renderer->GetMeshUsedForRendering(), mesh) << rendererFirst;
        // Both components wake and the mesh may be pushed more than once, yet the renderer must
        // stay registered a single time.
        EXPECT_EQ(mesh->GetObjectUsers().size(), 1u) << rendererFirst;
    }

    // A renderer of a derived class is not the filter's.
    Korva::GameObject& third = NewObject("Derived");
    DerivedMeshRenderer* derived = AddTestComponent<DerivedMeshRenderer>(third);
    MeshFilter* thirdFilter = AddTestComponent<MeshFilter>(third);
    thirdFilter->SetSharedMesh(PPtr<Mesh>(mesh));
    // Asking for the push explicitly has no effect either, so the exact-class rule holds on this
    // path as well as in the setter.
    thirdFilter->AssignMeshToRenderer();
    EXPECT_EQ(derived->GetMeshUsedForRendering(), nullptr);
    EXPECT_EQ(derived->GetSharedMesh(), PPtr<Mesh>());
}

TEST_F(MeshRendererTest, SettingTheSameMeshAgainChangesNothing)
{
    Mesh* mesh = NewMesh(3, { { 0, 1, 2 } });
    MeshRenderer& renderer = NewRenderer(mesh);
    // Subset 0 is what would be drawn anyway, but setting it makes HasSubsetIndices true, which
    // gives the test something to lose.
    renderer.SetSubsetIndex(0, 0);
    AABB bounds;
    // Computing the world box clears the dirty flags. Without this the checks after the repeated
    // set could not tell old marks from new ones.
    renderer.GetWorldAABB(bounds);
    ASSERT_FALSE(renderer.IsBoundsDirty());
    ASSERT_FALSE(renderer.IsTransformDirty());

    renderer.SetSharedMesh(PPtr<Mesh>(mesh));
    EXPECT_FALSE(renderer.IsBoundsDirty());
    EXPECT_FALSE(renderer.IsTransformDirty());
    EXPECT_TRUE(renderer.HasSubsetIndices());
    EXPECT_EQ(mesh->GetObjectUsers().size(), 1u);

    // A different mesh drops the static-batch subsets and marks both.
    Mesh* other = NewMesh(3, { { 0, 1, 2 } });
    renderer.SetSharedMesh(PPtr<Mesh>(other));
    EXPECT_TRUE(renderer.IsBoundsDirty());
    EXPECT_TRUE(renderer.IsTransformDirty());
    EXPECT_FALSE(renderer.HasSubsetIndices());
}

TEST_F(MeshRendererTest, MeshMessagesMarkBoundsAndADeletedMeshDrawsNothing)
{
    Mesh* mesh = NewMesh(3, { { 0, 1, 2 } });
    MeshRenderer& renderer = NewRenderer(mesh);
    AABB bounds;
    renderer.GetWorldAABB(bounds);
    // The mesh tells its registered users about the new bounds, and the renderer answers by
    // marking its own as dirty.
    mesh->RecalculateBounds();
    EXPECT_TRUE(renderer.IsBoundsDirty());

    const float value = 1.0f;
    // A filled property block makes Render send properties to the device, so the recorded count
    // reveals how far a later Render got.
    renderer.GetPropertyBlockRememberToUpdateHash().AddPropertyFloat(Vireshold::FastPropertyName(), value);
    renderer.Render(0, m_Channels);
    EXPECT_EQ(m_Device->CountOf("SetMaterialProperties"), 1u);
    EXPECT_EQ(m_Device->Draws().size(), 1u);

    DestroySingleObject(mesh);
    EXPECT_EQ(renderer.GetMeshUsedForRendering(), nullptr);
    // Only the cached pointer goes.
    EXPECT_NE(renderer.GetSharedMesh().GetInstanceID(), 0);
    // Both counts stay at 1, so with no mesh Render stops before it touches the device, properties
    // included.
    renderer.Render(0, m_Channels);
    EXPECT_EQ(m_Device->CountOf("SetMaterialProperties"), 1u);
    EXPECT_EQ(m_Device->Draws().size(), 1u);
}

TEST_F(MeshRendererTest, StaticBatchIndexAndBoundsOfTheSubMeshesInUse)
{
    // Three sub-meshes over vertices 0-2, 3-5 and 6-8 (x from 0 to 8).
    Mesh* mesh = NewMesh(9, { { 0, 1, 2 }, { 3, 4, 5 }, { 6, 7, 8 } });
    MeshRenderer& renderer = NewRenderer(mesh);
    // Without subset indices the renderer belongs to no static batch, which is reported as 0.
    EXPECT_EQ(renderer.GetStaticBatchIndex(), 0);
    renderer.UpdateLocalAABB();
    EXPECT_EQ(renderer.GetTransformInfo().localAABB.GetCenter(), mesh->GetLocalAABB().GetCenter());

    renderer.SetMaterialCount(2);
    // Material 0 draws sub-mesh 2 and material 1 draws sub-mesh 0. The order does not matter for
    // the box, which is their union.
    renderer.SetSubsetIndex(0, 2);
    renderer.SetSubsetIndex(1, 0);
    EXPECT_EQ(renderer.GetStaticBatchIndex(), mesh->GetInstanceID());
    EXPECT_EQ(renderer.GetMeshStaticBatchIndex(), mesh->GetInstanceID());
    renderer.UpdateLocalAABB();
    // Sub-meshes 0 and 2: x from 0 to 8 but the union of exactly those two.
    const AABB& local = renderer.GetTransformInfo().localAABB;
    EXPECT_FLOAT_EQ(local.GetCenter().x, 4.0f);
    EXPECT_FLOAT_EQ(local.GetExtent().x, 4.0f);
    // Now sub-meshes 1 and 0 are in use, covering x from 0 to 5, hence centre 2.5 and extent 2.5.
    // Sub-mesh 2 no longer counts.
    renderer.SetSubsetIndex(0, 1);
    renderer.UpdateLocalAABB();
    EXPECT_FLOAT_EQ(renderer.GetTransformInfo().localAABB.GetCenter().x, 2.5f);
    EXPECT_FLOAT_EQ(renderer.GetTransformInfo().localAABB.GetExtent().x, 2.5f);

    // A stored index that is not a sub-mesh adds nothing: alone, the box is zero.
    Mesh* two = NewMesh(6, { { 0, 1, 2 }, { 3, 4, 5 } });
    MeshRenderer& stored = NewRenderer(two);
    // The mesh has sub-meshes 0 and 1, so index 5 must be skipped and not used to look up bounds.
    stored.SetSubsetIndex(0, 5);
    stored.UpdateLocalAABB();
    EXPECT_EQ(stored.GetTransformInfo().localAABB.GetCenter(), Vector3f::zero);
    EXPECT_EQ(stored.GetTransformInfo().localAABB.GetExtent(), Vector3f::zero);
}

TEST_F(MeshRendererTest, AnOldStoredFilterFillsTheMeshFromItsOldName)
{
    Mesh* mesh = NewMesh(3, { { 0, 1, 2 } });
    OldMeshFilterLayout old;
    old.mesh = PPtr<Mesh>(mesh);
    // The tree carries the old field name. It lets the safe reader find m_LodMesh and load it into
    // the filter's present mesh field.
    TypeTree oldTree;
    BuildTypeTree(old, oldTree);
    const std::vector<uint8_t> oldBytes = WriteInByteOrder(old, false);
    MeshFilter* filter = CreateObjectFromCode<MeshFilter>();
    const SafeReadResult result =
        SafeReadWith(oldTree, oldBytes, false, [&](SafeBinaryRead& reader) { filter->VirtualRedirectTransfer(reader); });
    EXPECT_FALSE(result.outOfBounds);
    EXPECT_EQ(filter->GetSharedMesh(), PPtr<Mesh>(mesh));
    // This filter sits on no game object and is not tracked by the fixture, so the test destroys
    // it itself.
    DestroySingleObject(filter);
}

TEST(BatchChannelMaskTest, CopiedChannelsBetweenTheUsedOnesAreAdded)
{
    // Colour and the four texcoords, bits 2 to 6, are the copied channels, and gaps between the
    // lowest and highest one in use are filled. 0x45 uses bits 0, 2 and 6, so bits 3, 4 and 5 are
    // added: 0x45 + 0x38 = 0x7D. In 0x85 the tangent, bit 7, does not count as an end of the
    // range, so nothing is added.
    struct Case
    {
        uint32_t source, expected;
    } cases[] = {
        { 0x01, 0x01 },         // position only
        { 0x03, 0x03 },         // normals are never copied channels
        { 0x29, 0x39 },         // texcoords 0 and 2 (bits 3 and 5) take texcoord 1 (bit 4)
        { 0x85, 0x85 },         // colour alone
        { 0x45, 0x7D },         // colour to texcoord 3
    };
    for (const Case& c : cases)
        EXPECT_EQ(GetDynamicBatchingChannelMask(c.source), c.expected) << c.source;
}

TEST_F(MeshRendererTest, SmallMeshesDrawAsOneDynamicBatchAndAMirroredOneAlone)
{
    Mesh* mesh = NewMesh(3, { { 0, 1, 2 } });
    std::vector<BatchInstanceData> instances;
    std::vector<MeshRenderer*> renderers;
    for (int i = 0; i < 5; ++i)
        renderers.push_back(&NewRenderer(mesh));
    // The third of five instances is mirrored, which reverses its winding, so it cannot share a
    // draw with its neighbours and splits the run.
    for (int i = 0; i < 5; ++i)
        instances.push_back(Instance(*renderers[i], 10.0f * i, 0, i == 2 ? kOddNegativeScaleTransform : 0));
    Draw(instances);

    // Two, one alone, two.
    ASSERT_EQ(m_Device->Draws().size(), 3u);
    EXPECT_EQ(Stats().dynamicBatches, 2);
    EXPECT_EQ(Stats().dynamicBatchedObjects, 4);
    // The second mesh's indices 0, 1, 2 are shifted by the 3 vertices ahead of it in the shared
    // buffer.
    EXPECT_EQ(m_Device->Draws()[0].indices[0], (std::vector<uint16_t>{ 0, 1, 2, 3, 4, 5 }));
    std::vector<float> positions(m_Device->Draws()[0].vertexBytes.size() / 4);
    std::memcpy(positions.data(), m_Device->Draws()[0].vertexBytes.data(), positions.size() * 4);
    // Two meshes of 3 vertices with 3 floats each make 18. Float 9 is the x of vertex 3, the first
    // vertex of the second instance: 0 moved by 10.
    ASSERT_EQ(positions.size(), 18u);
    EXPECT_EQ(positions[9], 10.0f); // the second instance moved by its matrix

    // Without dynamic batching each draws alone.
    m_Device->ClearDraws();
    Draw(instances, false);
    EXPECT_EQ(m_Device->Draws().size(), 5u);
    // Still 2 from the first call, since ClearDraws leaves the statistics alone, so the second
    // call added no batch.
    EXPECT_EQ(Stats().dynamicBatches, 2);
}

TEST_F(MeshRendererTest, WhatBreaksADynamicBatch)
{
    Mesh* triangles = NewMesh(3, { { 0, 1, 2 } });
    Mesh* withNormals = NewMesh(3, { { 0, 1, 2 } });
    const Vector3f normals[3] = { Vector3f(0, 0, 1), Vector3f(0, 0, 1), Vector3f(0, 0, 1) };
    withNormals->SetNormals(normals, 3);
    Mesh* lines = NewMesh(3, { { 0, 1, 2 } }, kPrimitiveLineStrip);
    // It has a single triangle, so the vertex count and not the index count is what keeps it out
    // of a batch.
    Mesh* big = NewMesh(301, { { 0, 1, 300 } });
    Mesh* empty = NewMesh(3, { { 0, 1, 2 } });
    // Drops the sub-meshes but keeps the vertices, so the mesh is not empty in every sense.
    empty->SetSubMeshCount(0);
    // Normals have to be bound, or the difference between the two triangle meshes would not matter
    // for drawing.
    m_Channels.Bind(kShaderChannelNormal, kVertexCompNormal);

    struct Case
    {
        const char* name;
        std::vector<Mesh*> meshes;
        size_t draws;
        int batches;
    } cases[] = {
        { "same channels", { withNormals, withNormals }, 1, 1 },
        { "another channel subset", { withNormals, triangles }, 2, 0 },
        { "line strips never batch", { lines, lines }, 2, 0 },
        { "a mesh of 301 vertices", { big, big }, 2, 0 },
        { "a mesh without sub-meshes is skipped", { empty, withNormals, withNormals }, 1, 1 },
    };
    for (const Case& c : cases)
    {
        m_Device->ClearDraws();
        // Clears the batch counts of the previous case, which ClearDraws would leave in place.
        m_Device->GetFrameStats().ResetFrame();
        std::vector<BatchInstanceData> instances;
        for (Mesh* mesh : c.meshes)
            instances.push_back(Instance(NewRenderer(mesh), 1.0f));
        Draw(instances);
        EXPECT_EQ(m_Device->Draws().size(), c.draws) << c.name;
        EXPECT_EQ(Stats().dynamicBatches, c.batches) << c.name;
    }

    // Drawn raw, a mesh without sub-meshes draws nothing either.
    m_Device->ClearDraws();
    MeshBuffers buffers;
    // Getting the buffers succeeds because the vertices are still there, so the missing draw below
    // is due to the missing sub-meshes.
    ASSERT_TRUE(empty->GetMeshBuffers(buffers, 1));
    DrawUtil::DrawMeshBuffersRaw(buffers, *empty, m_Channels, 0);
    EXPECT_TRUE(m_Device->Draws().empty());
}

TEST_F(MeshRendererTest, StaticBatchGroupsDrawTheirRangesInOneCall)
{
    Mesh* combined = NewMesh(9, { { 0, 1, 2 }, { 3, 4, 5 }, { 6, 7, 8, 6, 7, 8 } });
    std::vector<BatchInstanceData> instances;
    for (int i = 0; i < 3; ++i)
    {
        MeshRenderer& renderer = NewRenderer(combined);
        // A subset index makes the renderer part of its mesh's static batch, so the three
        // renderers of one mesh can be grouped.
        renderer.SetSubsetIndex(0, i);
        instances.push_back(Instance(renderer, 0.0f, i));
    }
    m_Device->SetShaderActive(kShaderDomain, true);
    Draw(instances);
    ASSERT_EQ(m_Device->Draws().size(), 1u);
    EXPECT_EQ(m_Device->Draws()[0].ranges.size(), 3u);
    EXPECT_EQ(Stats().staticBatches, 1);
    EXPECT_EQ(Stats().staticBatchedObjects, 3);
    // One primitive per triangle: the third sub-mesh lists its triangle twice. Its vertices are
    // counted once, so the total is 3 + 3 + 3 = 9.
    EXPECT_EQ(Stats().staticBatchedPrimitives, 1 + 1 + 2);
    EXPECT_EQ(Stats().staticBatchedVertices, 9);

    // A group stops before the instance that would pass 49,152 indices.
    std::vector<uint16_t> large(30000);
    for (size_t i = 0; i < large.size(); ++i)
        large[i] = (uint16_t)(i % 3);
    // Each sub-mesh has 30,000 indices, which fits alone, but the two together make 60,000 and
    // pass the limit.
    Mesh* huge = NewMesh(3, { large, large });
    std::vector<BatchInstanceData> hugeInstances;
    for (int i = 0; i < 2; ++i)
    {
        MeshRenderer& renderer = NewRenderer(huge);
        renderer.SetSubsetIndex(0, i);
        hugeInstances.push_back(Instance(renderer, 0.0f, i));
    }
    m_Device->ClearDraws();
    Draw(hugeInstances);
    EXPECT_EQ(m_Device->Draws().size(), 2u);
    // One batch from the first part plus two new ones, so a group that holds a single instance
    // still counts as a static batch.
    EXPECT_EQ(Stats().staticBatches, 3);
}
}
