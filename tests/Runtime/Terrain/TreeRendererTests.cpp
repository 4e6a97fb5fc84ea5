// The tree renderer's mesh trees on the recording device: the partition, the distance bands of one render, the
// per-tree properties, the billboard meshes of far leaves and single trees, sector sorting and rebuilding.
#include <gtest/gtest.h>

#include <algorithm>
#include <cmath>
#include <memory>
#include <set>
#include <vector>

#include "Runtime/BaseClasses/GameObjectUtility.h"
#include "Runtime/Camera/Camera.h"
#include "Runtime/Camera/CameraTestSupport.h"
#include "Runtime/Camera/Culling/CullResults.h"
#include "Runtime/Camera/Light.h"
#include "Runtime/Graphics/Mesh/Mesh.h"
#include "Runtime/Graphics/Transform.h"
#include "Runtime/Shaders/GraphicsCaps.h"
#include "Runtime/Shaders/Material.h"
#include "Runtime/Shaders/ShaderImpl/PropertySheet.h"
#include "Runtime/Shaders/ShaderPassContext.h"
#include "Runtime/Terrain/ImposterRenderTexture.h"
#include "Runtime/Terrain/TerrainData.h"
#include "Runtime/Terrain/TreeDatabase.h"
#include "Runtime/Terrain/TreeIntermediateRenderer.h"
#include "Runtime/Terrain/TreeRenderer.h"
#include "fakes/RecordingGfxDevice.h"
#include "TreeRendererTestSupport.h"

namespace
{
// The terrain is 160 × 160 (a flat 17 × 17 map of scale 10): instance positions are world / 160.
const float kTerrainSize = 160.0f;

Vireshold::FastPropertyName PropertyID(const char* name)
{
    Vireshold::FastPropertyName n;
    n.Init(name);
    return n;
}

// A name that was never set gives -1 in every component, so a missing global cannot pass for one
// that was set to zero.
Vector4f Global(const Vireshold::PropertySheet& globals, const char* name)
{
    const auto found = globals.GetVectorsMap().find(PropertyID(name));
    return found != globals.GetVectorsMap().end() ? found->second : Vector4f(-1, -1, -1, -1);
}

// A test fills the tree database with AddPrototype and AddTree, builds the renderer with Make,
// then calls Render and reads the renderer's lists. Make comes after the filling, because trees
// added later are taken up only after ReloadTrees and another render.
class TreeRendererTest : public testing::Test
{
protected:
    void SetUp() override
    {
        m_SavedCaps = gGraphicsCaps;
        // These capabilities are switched on by hand, so the tests do not depend on what the caps
        // held before.
        gGraphicsCaps.hasRenderTextureMipmaps = true;
        gGraphicsCaps.supportsRenderTextureFormat[0] = true;
        m_Data = static_cast<TerrainData*>(
            Object::Produce(ClassID(TerrainData), 0, kMemBaseObject, kCreateObjectDefault));
        std::vector<int16_t> heights(17 * 17, 0);
        std::vector<float> errors(1, 0.0f), minMax(2, 0.0f);
        // 17 samples make 16 steps of 10 units, which gives the 160 of kTerrainSize. The height
        // scale is 1, so an instance's y is the same number in terrain and world units.
        m_Data->GetHeightmap().SetData(17, 17, 0, Vector3f(10, 1, 10), heights.data(), errors.data(), minMax.data());
        m_Viewer = &NewCamera("Viewer");
        m_Viewer->SetFar(1000.0f);
        // The middle of the terrain in x, looking along +z: a tree at (80, z) is z - 10 away from
        // the camera on the ground.
        Place(Vector3f(80, 2, 10));
    }
    void TearDown() override
    {
        // The renderer points into the terrain data's tree database, so it goes first. The
        // camera's queue is emptied before the camera itself is destroyed.
        m_Renderer.reset();
        m_Viewer->GetIntermediateRenderers().Clear();
        DestroyCamera(*m_Viewer);
        // The prototypes refer to meshes in m_Objects, so they are dropped before those meshes are
        // destroyed below.
        m_Data->GetTreeDatabase().GetPrototypes().clear();
        DestroySingleObject(m_Data);
        for (Object* object : m_Objects)
            DestroySingleObject(object);
        gGraphicsCaps = m_SavedCaps;
    }

    TreeDatabase& Database() { return m_Data->GetTreeDatabase(); }
    // A mesh-tree prototype of the size standing on its origin, with box bounds of that size.
    int AddPrototype(float width, float height, float top, float boundsHalfWidth = -1.0f)
    {
        std::vector<TreeDatabase::Prototype>& prototypes = Database().GetPrototypes();
        prototypes.emplace_back();
        // Taken after emplace_back, since growing the vector can move its elements.
        TreeDatabase::Prototype& p = prototypes.back();
        p.m_Type = kTreeMesh;
        Mesh* mesh = CreateObjectFromCode<Mesh>();
        m_Objects.push_back(mesh);
        p.m_Mesh = PPtr<Mesh>(mesh);
        p.m_TreeWidth = width;
        p.m_TreeHeight = height;
        p.m_TreeTop = top;
        p.m_TreeAspect = width / height;
        // A negative value means half the tree's width. A larger one widens only the bounds, which
        // lets a leaf reach into a nearer distance band than its trees do.
        const float half = boundsHalfWidth >= 0.0f ? boundsHalfWidth : width / 2.0f;
        p.m_Bounds = AABB(Vector3f(0, height / 2.0f, 0), Vector3f(half, height / 2.0f, half));
        return (int)prototypes.size() - 1;
    }
    // Takes x and z in world units and divides them by the terrain size, so 80 becomes 0.5. The y
    // is stored as given.
    void AddTree(float x, float z, int prototype = 0, float widthScale = 1.0f, float heightScale = 1.0f,
                 float y = 0.0f)
    {
        TreeInstance instance;
        instance.position = Vector3f(x / kTerrainSize, y, z / kTerrainSize);
        instance.index = prototype;
        instance.widthScale = widthScale;
        instance.heightScale = heightScale;
        Database().GetInstances().push_back(instance);
    }
    // Builds over the database as it stands now. A second call in the same test would replace the
    // first renderer and leave references to it dangling.
    TreeRenderer& Make()
    {
        m_Renderer = std::make_unique<TreeRenderer>(&Database(), Vector3f::zero);
        return *m_Renderer;
    }
    // Yaw 0 looks along +z, and 180 turns the camera to look along -z.
    void Place(const Vector3f& position, float yawDegrees = 0.0f)
    {
        Transform& transform = *m_Viewer->GetGameObject().QueryComponentTransform();
        transform.SetPosition(position);
        transform.SetLocalEulerAngles(Vector3f(0, yawDegrees, 0));
    }
    void Render(float treeDistance, float billboardDistance, float crossFade, int layer = 0)
    {
        // The queue is emptied first; otherwise the billboards of earlier renders would add to the
        // counts that tests take from it.
        m_Viewer->GetIntermediateRenderers().Clear();
        m_Renderer->Render(*m_Viewer, m_Lights, treeDistance, billboardDistance, crossFade, 50, layer);
    }
    // Drops the order, for checks that care only about which trees are listed.
    static std::set<unsigned long> AsSet(const dynamic_array<unsigned long>& list)
    {
        return std::set<unsigned long>(list.begin(), list.end());
    }
    // Walks the tree with its own stack. A node with just one child counts as an inner node, and a
    // null root gives an empty list.
    static std::vector<TreeBinaryTree*> Leaves(TreeBinaryTree* node)
    {
        std::vector<TreeBinaryTree*> leaves;
        std::vector<TreeBinaryTree*> stack;
        if (node != nullptr)
            stack.push_back(node);
        while (!stack.empty())
        {
            TreeBinaryTree* n = stack.back();
            stack.pop_back();
            if (n->left == nullptr && n->right == nullptr)
                leaves.push_back(n);
            else
            {
                if (n->left != nullptr)
                    stack.push_back(n->left);
                if (n->right != nullptr)
                    stack.push_back(n->right);
            }
        }
        return leaves;
    }
    // Every index below the mesh's vertex count, six per quad; the number of quads.
    static size_t CheckQuads(const Mesh& mesh)
    {
        const uint32_t vertices = mesh.GetVertexCount();
        // Each quad has its own four vertices. The 16-bit limit therefore allows 16383 quads,
        // which is 65532 vertices.
        EXPECT_EQ(vertices % 4, 0u);
        EXPECT_LE(vertices, 65535u);
        const Mesh::IndexContainer& buffer = mesh.GetIndexBuffer();
        // The container's size is in bytes, so it is divided by the index size to get the number
        // of indices.
        const size_t count = buffer.size() / sizeof(uint16_t);
        EXPECT_EQ(count, (size_t)vertices / 4 * 6);
        const uint16_t* indices = reinterpret_cast<const uint16_t*>(buffer.data());
        for (size_t i = 0; i < count; ++i)
            if (indices[i] >= vertices)
            {
                // Stops at the first bad index, so one broken mesh does not report thousands of
                // failures.
                ADD_FAILURE() << "index " << indices[i] << " past " << vertices << " vertices";
                break;
            }
        return vertices / 4;
    }

    CameraFixture m_Fixture;
    GraphicsCaps m_SavedCaps;
    TerrainData* m_Data = nullptr;
    Camera* m_Viewer = nullptr;
    std::vector<Light*> m_Lights;
    std::vector<Object*> m_Objects;
    std::unique_ptr<TreeRenderer> m_Renderer;
};
}

TEST_F(TreeRendererTest, NothingToDrawWithoutATypedPrototype)
{
    // The added prototype has no type set, and no other prototype exists. The renderer then
    // behaves as if it had no database, although a tree is present.
    Database().GetPrototypes().resize(1);
    AddTree(80, 40);
    TreeRenderer& renderer = Make();
    EXPECT_EQ(renderer.GetDatabase(), nullptr);
    EXPECT_EQ(renderer.GetImposterTexture(), nullptr);
    EXPECT_EQ(renderer.GetLayer(), -1);
    Render(80, 30, 10);
    EXPECT_TRUE(renderer.GetMeshTrees().empty());
    EXPECT_EQ(renderer.GetRootNode(), nullptr);
    // No database at all: the same, and its position is kept.
    TreeRenderer none(nullptr, Vector3f(1, 2, 3));
    EXPECT_EQ(none.GetDatabase(), nullptr);
    EXPECT_EQ(none.GetPosition(), Vector3f(1, 2, 3));
    // Rendering, reloading and collecting must each accept the missing database and produce
    // nothing.
    none.Render(*m_Viewer, m_Lights, 80, 30, 10, 50, 0);
    none.ReloadTrees();
    dynamic_array<SceneNode> nodes(kMemTempAlloc);
    dynamic_array<AABB> bounds(kMemTempAlloc);
    none.CollectTreeRenderers(nodes, bounds);
    EXPECT_TRUE(nodes.empty());
}

TEST_F(TreeRendererTest, PartitionLeavesAndSplits)
{
    // The leaf size asked for is 500. Equal positions cannot be parted by a plane, so such a leaf
    // may grow past 500, but only up to the 16383 quads one 16-bit mesh can index.
    struct Case
    {
        const char* what;
        int count;
        bool coincident;
        size_t maxLeaf;
    } cases[] = {{"1,200 spread trees", 1200, false, 500},
                 {"all positions equal: one leaf", 1200, true, 1200},
                 {"coincident past one mesh's quads: cut by count", 20000, true, 16383}};
    for (const Case& c : cases)
    {
        SCOPED_TRACE(c.what);
        // The database is shared by the cases, so the trees and prototypes of the previous one are
        // removed first.
        Database().GetInstances().clear();
        Database().GetPrototypes().clear();
        AddPrototype(2, 4, 4);
        for (int i = 0; i < c.count; ++i)
        {
            // A strip wider in x than in z.
            const float x = c.coincident ? 50.0f : 10.0f + (float)(i % 60) * 2.0f;
            // Sixty trees to a row: tree 61 stands at x 12, z 41. The 1200 trees fill 20 rows,
            // from z 40 to 59, against x from 10 to 128.
            const float z = c.coincident ? 50.0f : 40.0f + (float)(i / 60) * 1.0f;
            AddTree(x, z);
        }
        // The caller owns the returned root and deletes it at the end of each case.
        TreeBinaryTree* root =
            TreeBinaryTreeBuilder::Build(Database(), Vector3f::zero, Vector3f(kTerrainSize, 1, kTerrainSize), 500);
        ASSERT_NE(root, nullptr);
        size_t total = 0, largest = 0;
        const std::vector<TreeBinaryTree*> leaves = Leaves(root);
        for (TreeBinaryTree* leaf : leaves)
        {
            total += leaf->instances.size();
            largest = std::max(largest, leaf->instances.size());
            EXPECT_FALSE(leaf->instances.empty());
        }
        EXPECT_EQ(total, (size_t)c.count) << "every instance in exactly one leaf";
        EXPECT_LE(largest, c.maxLeaf);
        // The 1200 equal positions stay together in one leaf although that is more than the 500
        // asked for. The 20000 do not fit one mesh and are left out of this check.
        if (c.coincident && c.count <= 16383)
            EXPECT_EQ(leaves.size(), 1u);
        if (!c.coincident)
        {
            // The root splits on x (the wider axis) through the positions' centre: x from 10 to 128.
            EXPECT_EQ(root->splittingPlaneNormal, Vector3f(1, 0, 0));
            // The centre is (10 + 128) / 2 = 69. The plane stores the negated distance along its
            // normal, hence -69.
            EXPECT_FLOAT_EQ(root->splittingPlaneDistance, -69.0f);
            for (unsigned long i : root->left->instances)
                EXPECT_GT(Database().GetInstances()[i].position.x * kTerrainSize, 69.0f);
        }
        // The root's bounds hold every tree's box (prototype bounds at the instance).
        EXPECT_FLOAT_EQ(root->bounds.GetMax().y, 4.0f);
        delete root;
    }
}

TEST_F(TreeRendererTest, DistanceBands)
{
    AddPrototype(2, 4, 4);
    // Camera at (80, 2, 10) looking +z; trees straight ahead at the distances, at heights that must not matter.
    const float distances[] = {20, 40, 49.5f, 50, 60, 79.5f, 80, 85};
    // Tree i stands at distances[i], so indices rise with distance and the expected sets below can
    // be read as distances. Every second tree is raised by 0.3.
    for (size_t i = 0; i < sizeof(distances) / sizeof(distances[0]); ++i)
        AddTree(80, 10 + distances[i], 0, 1, 1, i % 2 == 0 ? 0.0f : 0.3f);
    TreeRenderer& renderer = Make();
    struct Case
    {
        const char* what;
        // Passed to Render in this order: tree distance, billboard distance, cross-fade length. In
        // the second case meshes end at 30 + 20 = 50, so 49.5 is a mesh and 50 to 79.5 are
        // billboards. The trees at 80 and 85 are not drawn, as the far limit is exclusive.
        float D, B, F;
        std::set<unsigned long> meshes, singles;
    } cases[] = {
        // B 100 > D: B = 80, F = min(30, 0) = 0: meshes up to 80, nothing beyond.
        {"B above D", 80, 100, 30, {0, 1, 2, 3, 4, 5}, {}},
        // N = 50²: a tree at exactly 50 is a billboard.
        {"cross-fade band", 80, 30, 20, {0, 1, 2}, {3, 4, 5}},
        {"negative cross-fade is none", 80, 30, -5, {0}, {1, 2, 3, 4, 5}},
    };
    for (const Case& c : cases)
    {
        SCOPED_TRACE(c.what);
        Render(c.D, c.B, c.F);
        EXPECT_EQ(AsSet(renderer.GetMeshTrees()), c.meshes);
        EXPECT_EQ(AsSet(renderer.GetSingleBillboards()), c.singles);
        // Eight trees share one leaf that reaches into the mesh band, so its trees are sorted one
        // by one and no leaf is drawn as a whole.
        EXPECT_TRUE(renderer.GetRenderedBatches().empty()) << "one leaf, partly near";
        // Single billboards farthest first.
        const dynamic_array<unsigned long>& singles = renderer.GetSingleBillboards();
        // The trees were added nearest first, so descending indices mean descending distance.
        for (size_t i = 1; i < singles.size(); ++i)
            EXPECT_GT(singles[i - 1], singles[i]);
    }
    // The camera's height changes nothing.
    Place(Vector3f(80, 40, 10));
    // With the camera 38 units higher the straight-line distances grow, yet the sets stay the
    // same: only the distance on the ground counts.
    Render(80, 30, 20);
    EXPECT_EQ(AsSet(renderer.GetMeshTrees()), (std::set<unsigned long>{0, 1, 2}));
}

TEST_F(TreeRendererTest, MeshTreePropertiesWorkedByHand)
{
    AddPrototype(2, 4, 4);
    AddTree(80, 50, 0, 1.5f, 2.0f); // 40 from the camera
    AddTree(80, 30, 0, 0.0f, 1.0f); // width scale 0
    AddTree(80, 25);                // 15 from the camera: fully faded in
    // Taken after the last AddTree, because another push_back could move the instances and leave
    // this reference dangling.
    TreeInstance& tree = Database().GetInstances()[0];
    tree.color = ColorRGBA32(200, 100, 50, 255);
    tree.lightmapColor = ColorRGBA32(255, 128, 0, 255);
    TreeRenderer& renderer = Make();
    ASSERT_EQ(renderer.GetMeshTreeNodes().size(), 3u);
    EXPECT_TRUE(renderer.GetMeshTreeNodes()[1].disable) << "width scale 0";
    EXPECT_FALSE(renderer.GetMeshTreeNodes()[0].disable);
    // The box of a mesh tree: prototype bounds scaled by (ws, hs, ws) at the world position.
    const AABB& box = renderer.GetMeshTreeBounds()[0];
    // The prototype's box has centre height 2 and half-sizes (1, 2, 1). Scales 1.5 and 2 turn them
    // into centre height 4 and half-sizes (1.5, 4, 1.5).
    EXPECT_EQ(box.GetCenter(), Vector3f(80, 4, 50));
    EXPECT_EQ(box.GetExtent(), Vector3f(1.5f, 4, 1.5f));

    Render(80, 30, 20, 7);
    const TreeIntermediateRenderer& faded =
        *static_cast<TreeIntermediateRenderer*>(renderer.GetMeshTreeNodes()[0].renderer);
    MaterialPropertyBlock& block = const_cast<TreeIntermediateRenderer&>(faded).GetPropertyBlock();
    // x = (B + F − d) / F = (50 − 40) / 20 = 0.5, f = x²(3 − 2x) = 0.5.
    const float f = 0.5f;
    ASSERT_NE(block.FindFloat(PropertyID("_SquashAmount")), nullptr);
    // With f = 0.5 this is 0.5 + 0.04 × 0.5 = 0.52. The 0.04 term keeps the amount from reaching 0
    // when f does.
    EXPECT_FLOAT_EQ(*block.FindFloat(PropertyID("_SquashAmount")), f + 0.04f * (1 - f));
    const float* scale = block.FindVector(PropertyID("_TreeInstanceScale"));
    ASSERT_NE(scale, nullptr);
    EXPECT_EQ(Vector4f(scale[0], scale[1], scale[2], scale[3]), Vector4f(1.5f, 2.0f, 1.5f, 1.0f));
    // Forward (0, 0, 1); w = 0.5 × width × ws × b with b = 0.1 for a level view.
    const float* plane = block.FindVector(PropertyID("_SquashPlaneNormal"));
    ASSERT_NE(plane, nullptr);
    EXPECT_NEAR(plane[0], 0.0f, 1e-6f);
    EXPECT_NEAR(plane[2], 1.0f, 1e-6f);
    // 0.5 × 2 × 1.5 × 0.1 = 0.15: the plane's offset follows the tree's scaled width.
    EXPECT_FLOAT_EQ(plane[3], 0.5f * 2.0f * 1.5f * 0.1f);
    // (c × (l + 1)) >> 8: 200 × 256 >> 8 = 200, 100 × 129 >> 8 = 50, 50 × 1 >> 8 = 0.
    ColorRGBAf color;
    ASSERT_TRUE(block.GetColor(PropertyID("_TreeInstanceColor"), color));
    EXPECT_NEAR(color.r, 200.0f / 255.0f, 1e-5f);
    EXPECT_NEAR(color.g, 50.0f / 255.0f, 1e-5f);
    EXPECT_NEAR(color.b, 0.0f, 1e-5f);
    EXPECT_NEAR(color.a, 1.0f, 1e-5f);
    // Without wind zones: no bend, no sway.
    const float* bend = block.Find(PropertyID("_TerrainEngineBendTree"), 4, 4, 1);
    ASSERT_NE(bend, nullptr);
    // The bend matrix must be the identity, element by element, which leaves the tree upright.
    for (int i = 0; i < 16; ++i)
        EXPECT_NEAR(bend[i], Matrix4x4f::identity.GetPtr()[i], 1e-6f) << i;
    EXPECT_NE(block.FindVector(PropertyID("_Wind")), nullptr);
    // Shadows only once fully faded in; the node takes the render's layer.
    EXPECT_EQ(faded.GetCastShadows(), 0);
    EXPECT_FALSE(faded.GetReceiveShadows());
    const TreeIntermediateRenderer& near = *static_cast<TreeIntermediateRenderer*>(renderer.GetMeshTreeNodes()[2].renderer);
    EXPECT_EQ(near.GetCastShadows(), 1);
    EXPECT_TRUE(near.GetReceiveShadows());
    EXPECT_EQ(renderer.GetMeshTreeNodes()[0].layer, 7);
    EXPECT_EQ(renderer.GetLayer(), 7);

    // Collected for culling: this frame's mesh trees, the disabled one among them.
    dynamic_array<SceneNode> nodes(kMemTempAlloc);
    dynamic_array<AABB> bounds(kMemTempAlloc);
    // One entry is put into both lists beforehand, to show that collecting appends and does not
    // overwrite.
    nodes.resize_initialized(1, SceneNode());
    bounds.resize_initialized(1, AABB());
    renderer.CollectTreeRenderers(nodes, bounds);
    ASSERT_EQ(nodes.size(), 4u) << "appended after what was there";
    std::set<BaseRenderer*> collected;
    int disabled = 0;
    for (size_t i = 1; i < nodes.size(); ++i)
    {
        collected.insert(nodes[i].renderer);
        disabled += nodes[i].disable ? 1 : 0;
        EXPECT_EQ(nodes[i].layer, 7);
    }
    // Three different renderer pointers prove that no tree was collected twice.
    EXPECT_EQ(collected.size(), 3u);
    EXPECT_EQ(disabled, 1) << "the tree of width scale 0 is culled as disabled";
}

TEST_F(TreeRendererTest, BillboardMeshOfOneTree)
{
    // The top, 3, differs from the height, 4, so a mix-up of the two would show in the expected
    // coordinates.
    AddPrototype(2, 4, 3);
    AddTree(80, 100, 0, 1.5f, 2.0f, 0.25f);
    Database().GetInstances()[0].color = ColorRGBA32(255, 128, 0, 255);
    Database().GetInstances()[0].lightmapColor = ColorRGBA32(255, 255, 255, 128);
    TreeRenderer& renderer = Make();
    Mesh* mesh = CreateObjectFromCode<Mesh>();
    m_Objects.push_back(mesh);
    const unsigned long list[1] = {0};
    renderer.GenerateBillboardMesh(*mesh, list, 1, true);
    ASSERT_EQ(mesh->GetVertexCount(), 4u);
    std::vector<Vector3f> positions(4);
    mesh->ExtractVertexArray(positions.data());
    // Two floats for each of the four vertices.
    std::vector<float> uv0(8), uv1(8);
    mesh->ExtractUvArray(0, uv0.data(), 2);
    mesh->ExtractUvArray(1, uv1.data(), 2);
    std::vector<ColorRGBA32> colors(4);
    mesh->ExtractColorArray(colors.data());
    const Rectf r = renderer.GetImposterTexture()->GetAreas()[0];
    // h 4, top 3, width 2, ws 1.5, hs 2, S = 4.
    const float expected0[4][2] = {{r.x, -3}, {r.x + r.width, -3}, {r.x, 3}, {r.x + r.width, 3}};
    // Offsets from the tree's position: x is ±0.5 × 2 × 1.5 = ±1.5. y runs from (3 - 4) × 2 = -2
    // to 3 × 2 = 6, which is the scaled height of 8.
    const float expected1[4][2] = {{-1.5f, -2}, {1.5f, -2}, {-1.5f, 6}, {1.5f, 6}};
    for (int v = 0; v < 4; ++v)
    {
        SCOPED_TRACE(v);
        // All four vertices lie on the tree's position; the corners differ only in the second
        // texture coordinates, which carry the offsets.
        EXPECT_EQ(positions[(size_t)v], Vector3f(80, 0.25f, 100));
        EXPECT_FLOAT_EQ(uv0[(size_t)(2 * v)], expected0[v][0]);
        EXPECT_FLOAT_EQ(uv0[(size_t)(2 * v + 1)], expected0[v][1]);
        EXPECT_FLOAT_EQ(uv1[(size_t)(2 * v)], expected1[v][0]);
        EXPECT_FLOAT_EQ(uv1[(size_t)(2 * v + 1)], expected1[v][1]);
        // A white lightmap colour leaves red, green and blue as they were: 128 × 256 >> 8 = 128.
        // The alpha of 128 is the lightmap colour's, as the tree's own is 255.
        EXPECT_EQ(colors[(size_t)v], ColorRGBA32(255, 128, 0, 128));
    }
    // Centre (w.x, w.y + hs × (top − h/2), w.z), half-sizes (0.5 × width × ws, 0.5 × h × hs, ...).
    EXPECT_EQ(mesh->GetLocalAABB().GetCenter(), Vector3f(80, 0.25f + 2.0f, 100));
    // The vertices coincide, so bounds taken from them would have no size. The box has to come
    // from the tree's dimensions: half the scaled height is 0.5 × 4 × 2 = 4.
    EXPECT_EQ(mesh->GetLocalAABB().GetExtent(), Vector3f(1.5f, 4.0f, 1.5f));
    EXPECT_EQ(CheckQuads(*mesh), 1u);
    const uint16_t* indices = reinterpret_cast<const uint16_t*>(mesh->GetIndexBuffer().data());
    // The two triangles share the edge between vertices 1 and 2.
    EXPECT_EQ(std::vector<uint16_t>(indices, indices + 6), (std::vector<uint16_t>{0, 1, 2, 2, 1, 3}));
}

TEST_F(TreeRendererTest, FarLeafSortsBySectorAndLosesItsMeshWhenNotDrawn)
{
    AddPrototype(1, 2, 2);
    // A cluster of five far trees around (80, 100).
    const float offsets[5][2] = {{0, 0}, {3, 1}, {-2, 4}, {5, -3}, {-4, -2}};
    for (const auto& o : offsets)
        AddTree(80 + o[0], 100 + o[1]);
    TreeRenderer& renderer = Make();
    // Meshes end at 20 + 5 = 25 and trees at 150. The cluster is about 87 to 94 away, so the whole
    // leaf is far and is drawn as one mesh.
    Render(150, 20, 5);
    ASSERT_EQ(renderer.GetRenderedBatches().size(), 1u);
    // The reference holds for the whole test, because the partition is not rebuilt between the
    // renders.
    TreeBinaryTree& leaf = *renderer.GetRenderedBatches()[0];
    ASSERT_NE(leaf.mesh, nullptr);
    EXPECT_STREQ(leaf.mesh->GetName(), "tree billboard");
    EXPECT_EQ(leaf.mesh->GetHideFlags(), 61);
    EXPECT_EQ(leaf.sortIndex, 7) << "camera south of the box, within its x range";
    EXPECT_TRUE(renderer.GetMeshTrees().empty());

    // A stamp in the indices shows whether they were rebuilt.
    auto stamp = [&] {
        // Five trees with six indices each. A built quad has four different corners, so a rebuilt
        // buffer is never all zeros.
        std::vector<uint16_t> zeros(30, 0);
        leaf.mesh->SetIndicesComplex(zeros.data(), 30, 0, kPrimitiveTriangles, 17);
    };
    auto stamped = [&] {
        // The buffer is fetched again on each call, since a rebuild may replace its storage.
        const uint16_t* indices = reinterpret_cast<const uint16_t*>(leaf.mesh->GetIndexBuffer().data());
        return std::all_of(indices, indices + 30, [](uint16_t i) { return i == 0; });
    };
    stamp();
    // The camera moves, but x 81 is still within the cluster's box, which spans about 75.5 to
    // 85.5. The sector stays 7.
    Place(Vector3f(81, 2, 12));
    Render(150, 20, 5);
    EXPECT_TRUE(stamped()) << "same sector: no rebuild";
    // x 120 lies beyond the box's largest x while z is still in front of it, so the camera is now
    // off a corner, in sector 8.
    Place(Vector3f(120, 2, 12));
    Render(150, 20, 5);
    EXPECT_EQ(leaf.sortIndex, 8);
    EXPECT_FALSE(stamped()) << "another sector: rebuilt";
    EXPECT_EQ(CheckQuads(*leaf.mesh), 5u);
    // Quads in ascending dot((1, 0, −1), normalised position).
    const uint16_t* indices = reinterpret_cast<const uint16_t*>(leaf.mesh->GetIndexBuffer().data());
    // The direction (1, 0, -1) points from the cluster towards the camera's sector. Ascending
    // products therefore put the farther trees first, and the nearer ones are drawn over them.
    float last = -1e9f;
    std::set<int> seen;
    for (int k = 0; k < 5; ++k)
    {
        // A quad's first index is four times its number. That number also finds the tree in
        // leaf.instances: sorting reorders the indices, not the vertices.
        const int quad = indices[6 * k] / 4;
        seen.insert(quad);
        const Vector3f p = Database().GetInstances()[leaf.instances[(size_t)quad]].position;
        const float dot = (p.x - p.z) / Magnitude(p);
        EXPECT_GE(dot, last);
        last = dot;
        EXPECT_EQ(std::vector<uint16_t>(indices + 6 * k, indices + 6 * k + 6),
                  (std::vector<uint16_t>{(uint16_t)(4 * quad), (uint16_t)(4 * quad + 1), (uint16_t)(4 * quad + 2),
                                         (uint16_t)(4 * quad + 2), (uint16_t)(4 * quad + 1),
                                         (uint16_t)(4 * quad + 3)}));
    }
    // With five different quads in five places, none is missing or drawn twice.
    EXPECT_EQ(seen.size(), 5u);
    // Stamped again, because the rebuild has just overwritten the first stamp.
    stamp();
    Render(150, 20, 5);
    EXPECT_TRUE(stamped()) << "still: no rebuild";

    // Turned away: the leaf is outside the frustum and loses its mesh.
    Place(Vector3f(120, 2, 12), 180.0f);
    // The leaf is still within the tree distance, so its mesh goes because of the view direction
    // alone. The node itself remains in the partition.
    Render(150, 20, 5);
    EXPECT_TRUE(renderer.GetRenderedBatches().empty());
    EXPECT_EQ(leaf.mesh, nullptr);
    EXPECT_EQ(leaf.visible, 0);
}

TEST_F(TreeRendererTest, MeshesNeverHoldMoreQuadsThanSixteenBitIndicesReach)
{
    // 20,000 coincident trees 60 away whose wide bounds reach into the mesh band (single billboards) and 20,000
    // coincident ones 75 away (far leaves).
    AddPrototype(1, 2, 2, 15.0f);
    // Its bounds reach only half a unit from the trees, so at 75 they stay well outside the mesh
    // band that ends at 50.
    AddPrototype(1, 2, 2);
    for (int i = 0; i < 20000; ++i)
        AddTree(80, 70, 0);
    for (int i = 0; i < 20000; ++i)
        AddTree(80, 85, 1);
    TreeRenderer& renderer = Make();
    // The first group's bounds start at 60 - 15 = 45, inside the mesh band, so its trees are
    // sorted one by one. At 60 each of them is past 50 and becomes a single billboard.
    Render(150, 50, 0);
    EXPECT_TRUE(renderer.GetMeshTrees().empty());
    EXPECT_EQ(renderer.GetSingleBillboards().size(), 20000u);
    size_t singles = 0;
    ASSERT_NE(renderer.GetSingleBillboardMesh(), nullptr);
    singles += CheckQuads(*renderer.GetSingleBillboardMesh());
    for (Mesh* mesh : renderer.GetMoreSingleBillboardMeshes())
        singles += CheckQuads(*mesh);
    EXPECT_EQ(singles, 20000u);
    // The first mesh takes 16383 quads and the remaining 3617 go into one more.
    EXPECT_EQ(renderer.GetMoreSingleBillboardMeshes().size(), 1u);
    size_t far = 0;
    for (TreeBinaryTree* leaf : renderer.GetRenderedBatches())
    {
        ASSERT_NE(leaf->mesh, nullptr);
        // A leaf's mesh holds one quad for each of its trees, so an oversized leaf would fail the
        // vertex limit in CheckQuads.
        EXPECT_EQ(CheckQuads(*leaf->mesh), leaf->instances.size());
        far += leaf->instances.size();
    }
    EXPECT_EQ(far, 20000u);
    // Each billboard mesh is queued for the camera once.
    EXPECT_EQ(m_Viewer->GetIntermediateRenderers().size(), renderer.GetRenderedBatches().size() + 2);
}

TEST_F(TreeRendererTest, LightSlotsAndBillboardProperties)
{
    AddPrototype(2, 4, 4);
    AddTree(80, 100);
    TreeRenderer& renderer = Make();
    std::vector<Light*> lights;
    for (int i = 0; i < 2; ++i)
    {
        Light* light = CreateObjectFromCode<Light>();
        m_Objects.push_back(light);
        light->SetType(1);
        // The lights differ only in green, 0.25 and 0.5, which shows that they fill the slots in
        // list order.
        light->SetColor(ColorRGBAf(0.5f, 0.25f * (float)(i + 1), 1.0f, 1.0f));
        light->SetIntensity(1.0f);
        m_Lights.push_back(light);
    }
    Vireshold::PropertySheet& globals = Vireshold::g_SharedPassContext->m_Properties;
    // Fills a slot that no light will use. The render must overwrite it with zeros, or a light of
    // an earlier frame would go on shining.
    globals.SetVector(PropertyID("_TerrainTreeLightColors3"), Vector4f(9, 9, 9, 9));
    Render(150, 20, 5);
    // The stored vector points towards the light, opposite to the +z along which an unrotated
    // light shines.
    EXPECT_EQ(Global(globals, ("_TerrainTreeLightDirections0")), Vector4f(0, 0, -1, 0));
    EXPECT_EQ(Global(globals, ("_TerrainTreeLightColors0")), Vector4f(0.5f, 0.25f, 1.0f, 1.0f));
    EXPECT_EQ(Global(globals, ("_TerrainTreeLightColors1")), Vector4f(0.5f, 0.5f, 1.0f, 1.0f));
    EXPECT_EQ(Global(globals, ("_TerrainTreeLightColors2")), Vector4f(0, 0, 0, 0));
    EXPECT_EQ(Global(globals, ("_TerrainTreeLightColors3")), Vector4f(0, 0, 0, 0));

    const MaterialPropertyBlock& block = renderer.GetBillboardProperties();
    const float* distances = block.FindVector(PropertyID("_TreeBillboardDistances"));
    ASSERT_NE(distances, nullptr);
    // The first component is the billboard distance that was passed to Render.
    EXPECT_EQ(distances[0], 20.0f);
    const float* position = block.FindVector(PropertyID("_TreeBillboardCameraPos"));
    ASSERT_NE(position, nullptr);
    EXPECT_EQ(Vector3f(position[0], position[1], position[2]), Vector3f(80, 2, 10));
    const float* up = block.FindVector(PropertyID("_TreeBillboardCameraUp"));
    ASSERT_NE(up, nullptr);
    EXPECT_FLOAT_EQ(up[3], 0.1f) << "b of a level view";
    EXPECT_NE(block.FindVector(PropertyID("_TreeBillboardCameraRight")), nullptr);
    EXPECT_NE(block.FindVector(PropertyID("_TreeBillboardCameraFront")), nullptr);
}

TEST_F(TreeRendererTest, ReloadRebuildsOnceAtTheNextRender)
{
    AddPrototype(2, 4, 4);
    AddTree(80, 30);
    AddTree(80, 40);
    TreeRenderer& renderer = Make();
    Render(80, 30, 10);
    // The trees are 20 and 30 away, within the mesh limit of 30 + 10 = 40. The one added next, at
    // 25, is too.
    EXPECT_EQ(renderer.GetMeshTrees().size(), 2u);
    AddTree(80, 35);
    // Reloading empties the list of drawn trees at once but only flags the renderers. The old
    // nodes stay until the next render rebuilds them and clears the flag.
    renderer.ReloadTrees();
    EXPECT_TRUE(renderer.GetReloadRenderers());
    EXPECT_TRUE(renderer.GetMeshTrees().empty());
    EXPECT_EQ(renderer.GetMeshTreeNodes().size(), 2u) << "renderers rebuilt only at the render";
    Render(80, 30, 10);
    EXPECT_FALSE(renderer.GetReloadRenderers());
    EXPECT_EQ(renderer.GetMeshTreeNodes().size(), 3u);
    EXPECT_EQ(renderer.GetMeshTrees().size(), 3u);
    // Two trees and then three were built from it. A second block would mean that the first
    // build's memory was not reused.
    EXPECT_EQ(renderer.GetAllocator().GetBlockCount(), 1u) << "the allocator was reset, not grown";
}

TEST_F(TreeRendererTest, ACameraCullDrawsTheTreesThroughTheTerrainSlot)
{
    AddPrototype(2, 4, 4);
    // Mesh trees end at B + F = 25 from the camera at (80, 2, 10).
    AddTree(80, 30);
    AddTree(80, 32);
    // World z is -10, which is 20 from the camera and so within the mesh limit of 25. The distance
    // bands ignore the view direction; the frustum test in the cull removes the tree.
    AddTree(80, 10 - 20); // behind the camera: a mesh tree the cull drops
    // These stand about 110 away. All six trees share one leaf that is partly near, so the far
    // ones become single billboards in one mesh.
    for (int i = 0; i < 3; ++i)
        AddTree(78 + 2 * (float)i, 120);
    TreeRenderer& renderer = Make();
    OneTreeRendererManager manager(renderer, *m_Viewer, 150, 20, 5);
    // The slot is global and keeps a plain pointer to this local manager, so it must be cleared
    // before the test ends.
    SetITerrainManager(&manager);
    m_Viewer->GetIntermediateRenderers().Clear();
    m_Viewer->SetCullingMask(0xFFFFFFFFu);
    {
        CullResults results;
        m_Viewer->Cull(results);
        // The mask with all 32 bits set arrives as a signed int, which reads as -1. The single
        // entry shows that the cull asked once.
        EXPECT_EQ(manager.masks, std::vector<int>{-1});
        // The three near trees are the tree list; culling keeps the two in view.
        EXPECT_EQ(results.treeSceneNodes.size(), 3u);
        // Of the trees at z 30, 32 and -10, the last is behind the camera.
        EXPECT_EQ(results.sceneCullingOutput.visible[kTreeRenderers].size, 2);
        // The far trees' single-billboard mesh is queued for this camera.
        EXPECT_EQ(m_Viewer->GetIntermediateRenderers().size(), 1u);
        EXPECT_EQ(results.sceneCullingOutput.visible[kCameraIntermediate].size, 1);
    }
    // A camera that sees no layer asks for no terrain.
    m_Viewer->SetCullingMask(0);
    {
        CullResults results;
        m_Viewer->Cull(results);
        // The one entry is from the first cull; the empty mask added none.
        EXPECT_EQ(manager.masks.size(), 1u);
    }
    // Later tests would otherwise cull through a manager that no longer exists.
    SetITerrainManager(nullptr);
}
