// The per-tree renderers on a recording device that keeps the property blocks it is given: their queries, their
// blocks and draws, and billboard runs batched within the 16-bit limits of a dynamic batch.
#include <gtest/gtest.h>

#include <algorithm>
#include <vector>

#include "Runtime/Camera/BaseRenderer.h"
#include "Runtime/GfxDevice/ChannelAssigns.h"
#include "Runtime/Graphics/BillboardBatchManager.h"
#include "Runtime/Graphics/Mesh/Mesh.h"
#include "Runtime/Graphics/MeshRenderer.h"
#include "Runtime/Shaders/GraphicsCaps.h"
#include "Runtime/Shaders/Material.h"
#include "Runtime/Shaders/ShaderImpl/FastPropertyName.h"
#include "Runtime/Terrain/TerrainData.h"
#include "Runtime/Terrain/TreeDatabase.h"
#include "Runtime/Terrain/TreeIntermediateRenderer.h"
#include "Runtime/Terrain/TreeRenderer.h"
#include "Runtime/Utilities/RegisterRuntimeInitializeAndCleanup.h"
#include "Runtime/BaseClasses/GameObjectTestSupport.h"
#include "Runtime/Graphics/BillboardTestSupport.h"
#include "LogCapture.h"
#include "fakes/RecordingGfxDevice.h"

namespace
{
// Turns a property name into the id by which blocks and saved properties are searched; the id has
// to go through Init before it can be used as a key.
Vireshold::FastPropertyName Name(const char* text)
{
    Vireshold::FastPropertyName id;
    id.Init(text);
    return id;
}

// Adds to the recording device a log of the property blocks in the order they are set. A test can
// then check which block came first and what instance data it carried when it was set.
class BlockRecordingDevice : public RecordingGfxDevice
{
public:
    // The pointer serves to compare a block's identity. The vector is copied out at the time of
    // the call, so reusing or changing the block afterwards does not alter what was recorded.
    struct Given
    {
        const MaterialPropertyBlock* block;
        bool hasInstanceData;
        Vector4f instanceData;
    };
    void SetMaterialProperties(const MaterialPropertyBlock& block) override
    {
        // FindVector gives null when the block lacks the property. That case is kept as a separate
        // flag, because the zero vector stored in its place could also be a real value.
        const float* data = block.FindVector(Name("_InstanceData"));
        given.push_back({&block, data != nullptr, data != nullptr ? Vector4f(data) : Vector4f(0, 0, 0, 0)});
        // The base class still gets the block, so its own recording goes on as it does without
        // this override.
        RecordingGfxDevice::SetMaterialProperties(block);
    }
    std::vector<Given> given;
};

// Gives each test a fresh device, eight tree instances and a tree renderer, and keeps lists of
// what the test makes. TearDown empties those lists in dependency order: per-tree renderers, tree
// renderer, registered billboards, objects, device.
class TreeRendererKindsTest : public testing::Test
{
protected:
    static void SetUpTestSuite()
    {
        // The test classes are registered before any test produces an object of them.
        RegisterBillboardTestClasses();
        InitializeGameObjectTestClasses();
        // The billboard batch manager and its shared block.
        RegisterRuntimeInitializeAndCleanup::ExecuteInitializations();
    }
    void SetUp() override
    {
        // The caps are global, so the whole structure is saved here and put back at the end of
        // TearDown; otherwise changes would leak into other tests.
        m_SavedCaps = gGraphicsCaps;
        gGraphicsCaps.defaultStreamChannels = 0;
        // Owned by the fixture through a plain pointer. Both global device pointers refer to it
        // until TearDown clears them and deletes it.
        m_Device = new BlockRecordingDevice();
        SetGfxDevice(m_Device);
        SetRealGfxDevice(m_Device);
        m_Channels.Bind(kShaderChannelVertex, kVertexCompVertex);
        m_Data = Keep(static_cast<TerrainData*>(
            Object::Produce(ClassID(TerrainData), 0, kMemBaseObject, kCreateObjectDefault)));
        TreeDatabase& database = m_Data->GetTreeDatabase();
        // Each instance gets its own scales and rotation, so a value read back shows which
        // instance it came from. Instance 3 has width 1 + 3 = 4, height 2 + 3 = 5 and rotation 0.5
        // * 3 = 1.5.
        database.GetInstances().resize(8);
        for (size_t i = 0; i < 8; ++i)
        {
            TreeInstance& instance = database.GetInstances()[i];
            instance.widthScale = 1.0f + (float)i;
            instance.heightScale = 2.0f + (float)i;
            instance.rotation = 0.5f * (float)i;
        }
        // One typed prototype without a mesh: the tree renderer keeps the database and makes no renderer itself.
        database.GetPrototypes().resize(1);
        database.GetPrototypes()[0].m_Type = kTreeMesh;
        m_TreeRenderer = std::make_unique<TreeRenderer>(&database, Vector3f::zero);
        m_TreeRenderer->SetLayer(5);
    }
    void TearDown() override
    {
        // The deletes run inside the same allocator window as the allocations in Make. They come
        // before the tree renderer is reset, because the allocator belongs to it.
        TreeIntermediateRenderer::s_Allocator = &m_TreeRenderer->GetAllocator();
        for (TreeIntermediateRenderer* renderer : m_Renderers)
            delete renderer;
        TreeIntermediateRenderer::s_Allocator = nullptr;
        // The tree renderer was built on the database inside m_Data, so it goes before the loop
        // below destroys that object.
        m_TreeRenderer.reset();
        // The batch manager outlives the test: its meshes go while this device is still there.
        for (BillboardAsset* asset : m_Registered)
            GetBillboardBatchManager()->Unregister(PPtr<BillboardAsset>(asset));
        for (Object* object : m_Objects)
            DestroySingleObject(object);
        // Both globals are cleared before the delete, so neither is left pointing at a freed
        // device.
        SetRealGfxDevice(nullptr);
        SetGfxDevice(nullptr);
        delete m_Device;
        gGraphicsCaps = m_SavedCaps;
    }

    // Hands the object to TearDown for destruction and returns it unchanged, so that a creation
    // call can be wrapped in place. Objects are destroyed in the order they were kept.
    template<class T>
    T* Keep(T* object)
    {
        m_Objects.push_back(object);
        return object;
    }
    // Two sub-meshes of `vertices` vertices, each `indices` indices.
    Mesh* NewMesh(uint32_t vertices = 4, uint32_t indices = 6)
    {
        Mesh* mesh = Keep(CreateObjectFromCode<Mesh>());
        // All vertices share one position, which suffices because the tests look at counts and
        // ranges. The bounds are therefore set by hand below and do not follow from the positions.
        std::vector<Vector3f> positions(vertices, Vector3f(1, 2, 3));
        mesh->SetVertices(positions.data(), positions.size());
        std::vector<uint16_t> list(indices);
        // Indices wrap around the vertex count to stay in range: six indices over four vertices
        // become 0, 1, 2, 3, 0, 1.
        for (uint32_t i = 0; i < indices; ++i)
            list[i] = (uint16_t)(i % vertices);
        mesh->SetSubMeshCount(2);
        EXPECT_TRUE(mesh->SetIndices(list.data(), indices, 0, kPrimitiveTriangles));
        // Sub-mesh 1 gets three indices where sub-mesh 0 gets six by default, so the index count
        // of a recorded draw tells which sub-mesh was drawn.
        EXPECT_TRUE(mesh->SetIndices(list.data(), 3, 1, kPrimitiveTriangles));
        mesh->SetBounds(AABB(Vector3f(0, 1, 0), Vector3f(1, 1, 1)));
        return mesh;
    }
    // Takes a pointer so that a material without the property (null) can be told apart from one
    // that has it set to 0.
    Korva::Material* NewMaterial(const float* windQuality)
    {
        Korva::Material* material = Keep(CreateObjectFromCode<Korva::Material>());
        if (windQuality != nullptr)
            material->GetSavedProperties().m_Floats[Name("_WindQuality")] = *windQuality;
        return material;
    }
    // Made the way the tree renderer makes them: inside its allocator's window.
    template<class T, class... Args>
    T* Make(Args&&... args)
    {
        // The static allocator is set just around the new expression and cleared again, so a
        // renderer created outside this helper still meets a null allocator.
        TreeIntermediateRenderer::s_Allocator = &m_TreeRenderer->GetAllocator();
        T* renderer = new T(std::forward<Args>(args)...);
        TreeIntermediateRenderer::s_Allocator = nullptr;
        // Recorded so that TearDown can delete it while the tree renderer's allocator still
        // exists.
        m_Renderers.push_back(renderer);
        return renderer;
    }
    // Counts recorded calls by name, so a test that wants the draws of one step must call
    // ClearCalls before it.
    size_t Draws() const { return m_Device->CountOf("DrawBuffers"); }

    GraphicsCaps m_SavedCaps;
    BlockRecordingDevice* m_Device = nullptr;
    ChannelAssigns m_Channels;
    TerrainData* m_Data = nullptr;
    std::unique_ptr<TreeRenderer> m_TreeRenderer;
    std::vector<TreeIntermediateRenderer*> m_Renderers;
    std::vector<Object*> m_Objects;
    // Assets to unregister from the batch manager in TearDown; the objects themselves are also in
    // m_Objects, which is destroyed later.
    std::vector<BillboardAsset*> m_Registered;
};
}

TEST_F(TreeRendererKindsTest, MadeOnlyInTheTreeRenderersAllocator)
{
    {
        // The capture is confined to this scope, so the single expected line is the one logged by
        // the refused allocation.
        LogCapture log;
        EXPECT_EQ(new LegacyTreeInstanceRenderer(m_TreeRenderer.get(), 0, nullptr, nullptr, Matrix4x4f::identity,
                                                 AABB(Vector3f::zero, Vector3f::one)),
                  nullptr);
        EXPECT_EQ(log.Lines().size(), 1u);
    }
    EXPECT_EQ(TreeIntermediateRenderer::s_Allocator, nullptr);
    Mesh* mesh = NewMesh();
    LegacyTreeInstanceRenderer* a = Make<LegacyTreeInstanceRenderer>(m_TreeRenderer.get(), 0, mesh, nullptr,
                                                                      Matrix4x4f::identity, mesh->GetLocalAABB());
    BillboardTreeInstanceRenderer* b = Make<BillboardTreeInstanceRenderer>(m_TreeRenderer.get(), 1, -1, nullptr, false);
    EXPECT_EQ(TreeIntermediateRenderer::s_Allocator, nullptr);
    // Two small renderers share one block. The used size is checked as a lower bound, which leaves
    // room for alignment padding between them.
    EXPECT_EQ(m_TreeRenderer->GetAllocator().GetBlockCount(), 1u);
    EXPECT_GE(m_TreeRenderer->GetAllocator().GetUsedInCurrentBlock(),
              sizeof(LegacyTreeInstanceRenderer) + sizeof(BillboardTreeInstanceRenderer));
    // The second renderer lies at least one full object above the first, so the two do not overlap
    // and the block is filled upwards.
    EXPECT_EQ((char*)b - (char*)a >= (ptrdiff_t)sizeof(LegacyTreeInstanceRenderer), true);
    EXPECT_EQ(m_TreeRenderer->GetAllocator().GetBlockSize(), 8192u);
}

TEST_F(TreeRendererKindsTest, MeshTreeQueriesAndDraw)
{
    Mesh* mesh = NewMesh();
    Korva::Material* copy = NewMaterial(nullptr);
    // The list has one real and one null entry. The null still counts as a material, so the
    // sub-mesh count stays two and its id reads as 0.
    LegacyTreeInstanceRenderer::MaterialList materials(kMemTerrain);
    materials.push_back(copy);
    materials.push_back(nullptr);
    Matrix4x4f matrix;
    matrix.SetTranslate(Vector3f(4, 0, 9));
    LegacyTreeInstanceRenderer& r = *Make<LegacyTreeInstanceRenderer>(m_TreeRenderer.get(), 3, mesh, &materials,
                                                                       matrix, mesh->GetLocalAABB());
    EXPECT_EQ(r.GetKind(), TreeIntermediateRenderer::kMeshTree);
    EXPECT_EQ(r.GetInstanceIndex(), 3);
    EXPECT_EQ(r.GetMaterialCount(), 2);
    EXPECT_EQ(r.GetMaterial(0).GetInstanceID(), copy->GetInstanceID());
    EXPECT_EQ(r.GetMaterial(1).GetInstanceID(), 0) << "a null copy";
    EXPECT_EQ(r.GetSubsetIndex(1), 1);
    EXPECT_FALSE(r.AllowsBatching()) << "its shader places it by its own block: never pre-transformed in a batch";
    EXPECT_EQ(r.GetMesh(), mesh);
    EXPECT_EQ(r.GetCastShadows(), 1);
    EXPECT_TRUE(r.GetReceiveShadows());
    EXPECT_EQ(r.GetTransformInfo().worldMatrix.GetPosition(), Vector3f(4, 0, 9));
    EXPECT_EQ(r.GetCustomProperties(), &r.GetPropertyBlock());
    // Passing false switches off both shadow flags, which the checks above saw switched on after
    // construction.
    r.Update(false);
    EXPECT_EQ(r.GetCastShadows(), 0);
    EXPECT_FALSE(r.GetReceiveShadows());

    m_Device->ClearCalls();
    m_Device->ClearDraws();
    r.Render(1, m_Channels);
    // The record of blocks was not cleared above, so a count of one also shows that construction
    // and the queries set no block.
    ASSERT_EQ(m_Device->given.size(), 1u);
    EXPECT_EQ(m_Device->given[0].block, &r.GetPropertyBlock());
    ASSERT_EQ(m_Device->Draws().size(), 1u);
    EXPECT_EQ(m_Device->Draws()[0].ranges[0].indexCount, 3u) << "sub-mesh 1";

    LegacyTreeInstanceRenderer& noMesh =
        *Make<LegacyTreeInstanceRenderer>(m_TreeRenderer.get(), 4, nullptr, &materials, matrix, AABB());
    EXPECT_FALSE(noMesh.AllowsBatching());
}

TEST_F(TreeRendererKindsTest, LayerMasks)
{
    // One renderer serves all cases while the layer changes on the tree renderer, which shows that
    // the layer is looked up there on each query and not copied at construction.
    LegacyTreeInstanceRenderer& r = *Make<LegacyTreeInstanceRenderer>(m_TreeRenderer.get(), 0, nullptr, nullptr,
                                                                       Matrix4x4f::identity, AABB());
    const struct
    {
        int layer;
        // Layers outside 0 to 31 must give an empty mask, since a 32-bit shift by 32 or by -1 is
        // undefined. The one is unsigned so that layer 31 can reach the top bit.
        unsigned mask;
    } cases[] = {{5, 1u << 5}, {31, 1u << 31}, {32, 0u}, {-1, 0u}, {0, 1u}};
    for (const auto& c : cases)
    {
        m_TreeRenderer->SetLayer(c.layer);
        EXPECT_EQ(r.GetLayer(), c.layer);
        EXPECT_EQ(r.GetLayerMask(), c.mask) << c.layer;
    }
}

TEST_F(TreeRendererKindsTest, LodRenderersAndWind)
{
    // Named variables because the table stores their addresses; a null pointer there stands for a
    // missing property.
    const float zero = 0.0f, one = 1.0f;
    const struct
    {
        const char* what;
        const float* windQuality; // of the first material
        int materials;
        bool ignoresWind;
    } cases[] = {{"no _WindQuality", nullptr, 2, true},
                 {"_WindQuality 0", &zero, 2, true},
                 {"_WindQuality 1", &one, 2, false},
                 {"no materials", nullptr, 0, true}};
    for (const auto& c : cases)
    {
        SCOPED_TRACE(c.what);
        Mesh* mesh = NewMesh();
        MeshRenderer* meshRenderer = Keep(CreateObjectFromCode<MeshRenderer>());
        meshRenderer->SetSharedMesh(PPtr<Mesh>(mesh));
        meshRenderer->SetMaterialCount(c.materials);
        for (int i = 0; i < c.materials; ++i)
            meshRenderer->SetMaterial(PPtr<Korva::Material>(NewMaterial(i == 0 ? c.windQuality : nullptr)), i);
        // These settings are then expected back from the per-tree renderer, which shows that they
        // are taken from the mesh renderer. Shadow mode 2, for example, differs from the 1 a mesh
        // tree starts with.
        meshRenderer->SetCastShadows(2);
        meshRenderer->SetReceiveShadows(false);
        meshRenderer->SetLightProbeUsage(1);
        meshRenderer->SetReflectionProbeUsage(3);
        // The last argument is the wind index, read back below as 7. A valid-looking index alone
        // brings no wind: the block stays null after UpdateWind.
        LODTreeInstanceRenderer& r =
            *Make<LODTreeInstanceRenderer>(m_TreeRenderer.get(), 2, *meshRenderer, Matrix4x4f::identity, 7);
        EXPECT_EQ(r.GetKind(), TreeIntermediateRenderer::kLODRenderer);
        EXPECT_EQ(r.IgnoresWind(), c.ignoresWind);
        EXPECT_EQ(r.GetMesh(), mesh);
        EXPECT_EQ(r.GetMaterialCount(), c.materials);
        if (c.materials > 1)
            EXPECT_EQ(r.GetMaterial(1), meshRenderer->GetMaterial(1));
        EXPECT_EQ(r.GetSubsetIndex(1), 1);
        EXPECT_EQ(r.GetCastShadows(), 2);
        EXPECT_FALSE(r.GetReceiveShadows());
        EXPECT_EQ(r.GetLightProbeUsage(), 1);
        EXPECT_EQ(r.GetReflectionProbeUsage(), 3);
        EXPECT_EQ(r.GetTransformInfo().localAABB.GetCenter(), Vector3f(0, 1, 0));
        EXPECT_EQ(r.GetWindIndex(), 7);
        // The tree renderer has no wind to give yet: no block, no wind, batching on.
        r.UpdateWind();
        EXPECT_EQ(r.GetCustomProperties(), nullptr);
        EXPECT_FALSE(r.HasWind());
        EXPECT_TRUE(r.AllowsBatching());
        // The cases share one device, so the blocks and calls of the previous case are dropped
        // before this one draws.
        m_Device->given.clear();
        m_Device->ClearCalls();
        r.Render(0, m_Channels);
        EXPECT_TRUE(m_Device->given.empty()) << "no block, nothing set";
        EXPECT_EQ(Draws(), 1u);
    }
}

TEST_F(TreeRendererKindsTest, BillboardRenderersDrawWithTheSharedBlockAndInstanceData)
{
    // The address is what matters: a renderer without wind of its own must return this very block
    // and not a copy.
    const MaterialPropertyBlock* shared = &GetBillboardBatchManager()->GetCameraProperties();
    Mesh* mesh = NewMesh();
    const float two = 2.0f;
    BillboardTreeInstanceRenderer& r =
        *Make<BillboardTreeInstanceRenderer>(m_TreeRenderer.get(), 3, 4, nullptr, true);
    EXPECT_EQ(r.GetKind(), TreeIntermediateRenderer::kBillboard);
    EXPECT_EQ(r.GetCustomProperties(), shared);
    EXPECT_TRUE(r.IgnoresWind());
    EXPECT_EQ(r.GetTime(), 0.0f);
    EXPECT_EQ(r.GetLightProbeUsage(), 1);
    // A quality of 2 turns wind on. The next update passes a null material, and the flag must fall
    // back, so it is worked out again on each update.
    r.UpdateMaterialAndMesh(NewMaterial(&two), mesh);
    EXPECT_FALSE(r.IgnoresWind());
    EXPECT_EQ(r.GetMesh(), mesh);
    r.UpdateMaterialAndMesh(nullptr, mesh);
    EXPECT_TRUE(r.IgnoresWind()) << "no material";
    r.UpdateWind();
    EXPECT_EQ(r.GetCustomProperties(), shared) << "no wind came back: the shared block";

    m_Device->ClearDraws();
    r.Render(0, m_Channels);
    // The count also covers everything since SetUp, because the record is not cleared in this
    // test: the updates before Render set no block.
    ASSERT_EQ(m_Device->given.size(), 2u) << "the shared block, then the instance's";
    EXPECT_EQ(m_Device->given[0].block, shared);
    ASSERT_TRUE(m_Device->given[1].hasInstanceData);
    // Width, height and rotation of instance 3 as filled in SetUp: 1 + 3, 2 + 3 and 0.5 * 3, with
    // zero in the last place.
    EXPECT_EQ(m_Device->given[1].instanceData, Vector4f(4.0f, 5.0f, 1.5f, 0.0f));
    ASSERT_EQ(m_Device->Draws().size(), 1u);
    EXPECT_EQ(m_Device->Draws()[0].ranges[0].indexCount, 6u) << "sub-mesh 0";
}

namespace
{
// A billboard asset of `vertices` vertices (a fan) and the batch manager's material and mesh for it.
struct BatchedAsset
{
    // The asset is destroyed by the fixture; the material and mesh are pointers obtained from the
    // batch manager and are not deleted by the test.
    BillboardAsset* asset = nullptr;
    Korva::Material* material = nullptr;
    Mesh* mesh = nullptr;
};
}

TEST_F(TreeRendererKindsTest, BillboardRunsBatchWithinTheLimits)
{
    BillboardBatchManager& manager = *GetBillboardBatchManager();
    // Fills the asset completely, material included, before registering it, and only then asks the
    // manager for the material and mesh.
    auto makeAsset = [&](uint32_t vertices) {
        BatchedAsset made;
        BillboardAsset_ForTests* asset = Keep(CreateObjectFromCode<BillboardAsset_ForTests>());
        Billboard& b = asset->GetBillboard();
        b.width = 2.0f;
        b.height = 3.0f;
        b.imageTexCoords.push_back(Vector4f(0, 0, 1, 1));
        b.rotated.push_back(0);
        for (uint32_t i = 0; i < vertices; ++i)
            b.vertices.push_back(Vector2f((float)(i % 7) / 7.0f, (float)(i % 5) / 5.0f));
        // Three indices keep the index count tiny while the last vertex is still referenced. For
        // 20000 vertices that is index 19999, which fits in 16 bits.
        b.indices = {0, 1, (uint16_t)(vertices - 1)};
        asset->SetMaterial(PPtr<Korva::Material>(NewMaterial(nullptr)));
        manager.Register(PPtr<BillboardAsset>(asset));
        m_Registered.push_back(asset);
        made.asset = asset;
        made.material = manager.GetMaterialIntermediate(PPtr<BillboardAsset>(asset));
        made.mesh = manager.GetMesh(PPtr<BillboardAsset>(asset));
        return made;
    };
    // Builds `count` renderers that share one material and mesh, the condition for joining them in
    // a batch. Each stands at its own x. The count must stay within the eight instances of SetUp.
    auto makeRun = [&](const BatchedAsset& asset, int count, std::vector<BatchInstanceData>& run) {
        run.clear();
        for (int i = 0; i < count; ++i)
        {
            BillboardTreeInstanceRenderer* r =
                Make<BillboardTreeInstanceRenderer>(m_TreeRenderer.get(), i, -1, asset.asset, false);
            r->UpdateMaterialAndMesh(asset.material, asset.mesh);
            BatchInstanceData item;
            item.xform.SetTranslate(Vector3f((float)i, 0, 10));
            item.renderer = r;
            run.push_back(item);
        }
    };
    const BatchedAsset small = makeAsset(4);
    ASSERT_NE(small.material, nullptr);
    ASSERT_NE(small.mesh, nullptr);
    ASSERT_EQ(small.mesh->GetSubMesh(0).vertexCount, 4u);
    std::vector<BatchInstanceData> run;
    makeRun(small, 3, run);
    ChannelAssigns channels;
    channels.Bind(kShaderChannelVertex, kVertexCompVertex);

    const struct
    {
        const char* what;
        size_t count;
        bool dynamic;
        size_t draws;
    } cases[] = {{"no dynamic batching: one draw each", 3, false, 3},
                 {"one renderer: its own draw", 1, true, 1},
                 {"three: one batch", 3, true, 1}};
    for (const auto& c : cases)
    {
        SCOPED_TRACE(c.what);
        RenderMultipleMeshData data;
        data.instances = run.data();
        // The count may be smaller than the run: the single-renderer case passes the same array
        // and uses its first entry.
        data.count = (uint32_t)c.count;
        data.allowDynamicBatching = c.dynamic;
        m_Device->ClearDraws();
        m_Device->given.clear();
        // Called on the first renderer, but it draws the whole run described by the data.
        run[0].renderer->RenderMultiple(data, channels);
        EXPECT_EQ(m_Device->Draws().size(), c.draws);
        ASSERT_FALSE(m_Device->given.empty());
        EXPECT_EQ(m_Device->given[0].block, &manager.GetCameraProperties());
        if (c.count == 1)
            EXPECT_EQ(m_Device->GetWorldMatrix().GetPosition(), Vector3f(0, 0, 10)) << "its matrix first";
        if (c.draws == 1 && c.count == 3)
            EXPECT_EQ(m_Device->Draws()[0].vertexBytes.size() / kBillboardVertexStride, 12u) << "every instance";
    }

    // Many vertices and few indices: 20000 a renderer crosses 65535 at the fourth, which starts the next batch.
    const BatchedAsset big = makeAsset(20000);
    // Three renderers make 60000 vertices and fit; a fourth would make 80000. Seven therefore
    // split into 3, 3 and 1.
    makeRun(big, 7, run);
    RenderMultipleMeshData data;
    data.instances = run.data();
    data.count = (uint32_t)run.size();
    m_Device->ClearDraws();
    run[0].renderer->RenderMultiple(data, channels);
    size_t drawn = 0;
    for (const RecordingGfxDevice::Draw& draw : m_Device->Draws())
    {
        const size_t vertices = draw.vertexBytes.size() / kBillboardVertexStride;
        EXPECT_LE(vertices, 65535u);
        size_t indices = 0;
        for (const std::vector<uint16_t>& range : draw.indices)
        {
            indices += range.size();
            // Indices must be relative to their own batch: one that kept counting from an earlier
            // batch would point past this draw's vertices.
            for (uint16_t index : range)
                ASSERT_LT(index, vertices);
        }
        EXPECT_LE(indices, 32000u);
        // Turns vertices back into trees: 60000 / 20000 = 3 for a full batch and 1 for the single
        // draw, so the sum is 3 + 3 + 1 = 7.
        drawn += vertices / 20000;
    }
    EXPECT_EQ(m_Device->Draws().size(), 3u) << "3 + 3 batched, the last one alone";
    EXPECT_EQ(drawn, 7u) << "every instance once";
}
