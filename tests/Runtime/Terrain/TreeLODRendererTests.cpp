// LOD trees of the tree renderer over prefabs made in code: one per-tree renderer per listed mesh renderer and
// level, the billboard level, LOD groups, light probes, tree wind once per culling pass, and clearing.
#include <gtest/gtest.h>

#include <map>
#include <memory>
#include <string>
#include <vector>

#include "Runtime/Camera/Culling/IndexList.h"
#include "Runtime/Graphics/BillboardBatchManager.h"
#include "Runtime/Graphics/BillboardTestSupport.h"
#include "Runtime/Graphics/Mesh/Mesh.h"
#include "Runtime/Graphics/MeshRenderer.h"
#include "Runtime/Shaders/GraphicsCaps.h"
#include "Runtime/Shaders/Material.h"
#include "Runtime/Terrain/TerrainData.h"
#include "Runtime/Terrain/Tree.h"
#include "Runtime/Terrain/TreeIntermediateRenderer.h"
#include "Runtime/Terrain/TreeRenderer.h"
#include "Runtime/Utilities/RegisterRuntimeInitializeAndCleanup.h"
#include "fakes/RecordingGfxDevice.h"
#include "TreeLODTestSupport.h"
#include "TreeWindTestSupport.h"

namespace
{
// Builds the id for a shader property name, used both to store material floats and to look up
// values in wind blocks.
Vireshold::FastPropertyName LODPropertyID(const char* text)
{
    Vireshold::FastPropertyName id;
    id.Init(text);
    return id;
}

// A prefab's levels: letters name mesh renderers (the same letter in two levels is one renderer), 'W' a
// billboard renderer with an asset, 'w' one without.
typedef std::vector<std::string> Levels;

// Builds LOD trees from short level descriptions. A test adds prototypes, then trees, then calls
// Make, which constructs the tree renderer over the finished database. The wind zone, clock and
// asset helpers come from the base fixture.
class LODTreeRendererTest : public TreeWindTest
{
protected:
    static void SetUpTestSuite()
    {
        // A function-local static keeps the class registration to one run, even if the suite is
        // set up more than once in the same process.
        static bool registered = false;
        if (!registered)
        {
            RegisterClass_TreeLODGroupHolder_ForTests();
            registered = true;
        }
        TreeWindTest::SetUpTestSuite();
        // The billboard batch manager and its shared block.
        RegisterRuntimeInitializeAndCleanup::ExecuteInitializations();
    }
    void SetUp() override
    {
        TreeWindTest::SetUp();
        m_SavedCaps = gGraphicsCaps;
        gGraphicsCaps.hasRenderTextureMipmaps = true;
        gGraphicsCaps.supportsRenderTextureFormat[0] = true;
        // The device is a member here, so nothing deletes it; TearDown just has to clear the two
        // global pointers before the fixture goes away.
        SetGfxDevice(&m_Device);
        SetRealGfxDevice(&m_Device);
        m_Data = static_cast<TerrainData*>(
            Object::Produce(ClassID(TerrainData), 0, kMemBaseObject, kCreateObjectDefault));
        std::vector<int16_t> heights(17 * 17, 0);
        std::vector<float> errors(1, 0.0f), minMax(2, 0.0f);
        // 17 samples a side make 16 cells of 10 units, so the terrain is 160 units wide. AddTree
        // divides by that same 160. The heights are zero, which puts trees at y 0.
        m_Data->GetHeightmap().SetData(17, 17, 0, Vector3f(10, 1, 10), heights.data(), errors.data(), minMax.data());
        m_Mesh = CreateObjectFromCode<Mesh>();
        m_Assets.push_back(m_Mesh);
        // One mesh is shared by all mesh parts. Its box has centre (0, 1, 0) and extent 1, the
        // starting values for the expected world boxes.
        m_Mesh->SetBounds(AABB(Vector3f(0, 1, 0), Vector3f(1, 1, 1)));
    }
    void TearDown() override
    {
        // The tree renderer goes first, since it was built on the database that the following
        // lines empty and destroy.
        m_Renderer.reset();
        // A prototype holds a raw pointer to the LOD group inside its prefab, so the prototypes
        // are dropped before the base class tears down.
        m_Data->GetTreeDatabase().GetPrototypes().clear();
        DestroySingleObject(m_Data);
        TreeWindTest::TearDown();
        SetRealGfxDevice(nullptr);
        SetGfxDevice(nullptr);
        gGraphicsCaps = m_SavedCaps;
    }

    Korva::Material* WindMaterial()
    {
        Korva::Material* material = CreateObjectFromCode<Korva::Material>();
        m_Assets.push_back(material);
        // A non-zero quality, so a renderer with this material does not ignore the wind.
        material->GetSavedProperties().m_Floats[LODPropertyID("_WindQuality")] = 1.0f;
        return material;
    }
    // Makes a unit quad: the low bit of i gives x and the next bit y, so the corners are (0,0),
    // (1,0), (0,1), (1,1), joined by two triangles. The asset is not registered with the batch
    // manager here.
    BillboardAsset* MakeBillboardAsset()
    {
        BillboardAsset_ForTests* asset = CreateObjectFromCode<BillboardAsset_ForTests>();
        m_Assets.push_back(asset);
        Billboard& b = asset->GetBillboard();
        b.width = 2.0f;
        b.height = 3.0f;
        b.imageTexCoords.push_back(Vector4f(0, 0, 1, 1));
        b.rotated.push_back(0);
        for (int i = 0; i < 4; ++i)
            b.vertices.push_back(Vector2f((float)(i & 1), (float)(i >> 1)));
        b.indices = {0, 1, 2, 2, 1, 3};
        asset->SetMaterial(PPtr<Korva::Material>(WindMaterial()));
        return asset;
    }
    // A LOD-tree prototype of the levels; the first mesh renderer carries a Tree with the wind asset when given.
    int AddPrototype(const Levels& levels, SpeedTreeWindAsset* wind, int lightProbes = 0)
    {
        Korva::GameObject* prefab = MakeObject("Tree prefab", Vector3f::zero);
        TreeLODGroupHolder_ForTests* holder = AddTestComponent<TreeLODGroupHolder_ForTests>(*prefab);
        LODGroup& group = holder->GetLODGroup();
        group.SetGameObject(prefab);
        group.SetSize(4.0f);
        std::vector<TreeDatabase::Prototype>& prototypes = m_Data->GetTreeDatabase().GetPrototypes();
        prototypes.emplace_back();
        TreeDatabase::Prototype& prototype = prototypes.back();
        prototype.m_Type = kTreeLOD;
        // Points into the holder component on the prefab, so the prefab has to outlive this
        // prototype entry.
        prototype.m_LODGroup = &group;
        prototype.m_Prefab = PPtr<Korva::GameObject>(prefab);
        prototype.m_Bounds = AABB(Vector3f(0, 2, 0), Vector3f(1, 2, 1));
        // Remembers the renderer made for each letter. A letter met again in a later level finds
        // its renderer here, and the same one is listed in both levels.
        std::map<char, Renderer*> byLetter;
        float x = 0.0f;
        for (const std::string& level : levels)
        {
            group.AddLOD(0.5f);
            for (char letter : level)
            {
                // A reference to the map's slot, so assigning to it below stores the new renderer.
                // Looking up a new letter already inserts an empty slot, which the size test
                // further down relies on.
                Renderer*& renderer = byLetter[letter];
                if (renderer == nullptr)
                {
                    Korva::GameObject* part = NewGameObjectWithTransform("Part", prefab);
                    part->QueryComponentTransform()->SetLocalPosition(Vector3f(x, 0, 0));
                    // Parts stand two units apart in order of first appearance: the first at x 0,
                    // the next at 2, then 4. The first part thus adds no offset to its tree's
                    // position.
                    x += 2.0f;
                    if (letter == 'W' || letter == 'w')
                    {
                        BillboardRenderer_ForTests* billboard = AddTestComponent<BillboardRenderer_ForTests>(*part);
                        if (letter == 'W')
                            billboard->SetBillboard(PPtr<BillboardAsset>(MakeBillboardAsset()));
                        // Set for 'w' as well, so a prototype can have a billboard renderer that
                        // lacks an asset.
                        prototype.m_BillboardRenderer = billboard;
                        renderer = billboard;
                    }
                    else
                    {
                        MeshRenderer* meshRenderer = AddTestComponent<MeshRenderer>(*part);
                        meshRenderer->SetSharedMesh(PPtr<Mesh>(m_Mesh));
                        meshRenderer->SetMaterialCount(1);
                        meshRenderer->SetMaterial(PPtr<Korva::Material>(WindMaterial()), 0);
                        meshRenderer->SetLightProbeUsage(lightProbes);
                        // The current letter is already in the map, so a size of one means this is
                        // the first part made. If the first letter is a billboard, no part gets
                        // the Tree.
                        if (wind != nullptr && byLetter.size() == 1)
                            AddTestComponent<Tree>(*part)->SetSpeedTreeWindAsset(PPtr<SpeedTreeWindAsset>(wind));
                        renderer = meshRenderer;
                    }
                }
                // Runs for repeated letters too; this is what puts one renderer into several
                // levels.
                group.GetLOD(group.GetLODCount() - 1).renderers.push_back(PPtr<Renderer>(renderer));
            }
        }
        // Activated after the parts and their components are in place.
        prefab->Activate();
        // The index is what AddTree stores in an instance; it stays valid until the prototypes are
        // cleared.
        return (int)prototypes.size() - 1;
    }
    // Takes world units and stores the terrain-relative position: x 40 becomes 40 / 160 = 0.25.
    void AddTree(float x, float z, int prototype, float widthScale = 1.0f, float heightScale = 1.0f)
    {
        TreeInstance instance;
        instance.position = Vector3f(x / 160.0f, 0.0f, z / 160.0f);
        instance.index = prototype;
        instance.widthScale = widthScale;
        instance.heightScale = heightScale;
        m_Data->GetTreeDatabase().GetInstances().push_back(instance);
    }
    // Constructs the renderer from the database as it is now, so prototypes and trees must be
    // added before. A second call replaces the first renderer and invalidates references to it.
    TreeRenderer& Make()
    {
        m_Renderer = std::make_unique<TreeRenderer>(&m_Data->GetTreeDatabase(), Vector3f::zero);
        return *m_Renderer;
    }
    // The node holds a base pointer; the cast is valid because the tree renderer's LOD nodes refer
    // to per-tree renderers.
    static const TreeIntermediateRenderer& At(const TreeRenderer& renderer, size_t node)
    {
        return *static_cast<const TreeIntermediateRenderer*>(renderer.GetLODNodes()[node].renderer);
    }

    RecordingGfxDevice m_Device;
    GraphicsCaps m_SavedCaps;
    TerrainData* m_Data = nullptr;
    Mesh* m_Mesh = nullptr;
    std::unique_ptr<TreeRenderer> m_Renderer;
};
}

TEST_F(LODTreeRendererTest, RenderersPerLevelAndListing)
{
    struct Case
    {
        const char* what;
        Levels levels;
        // Bit n stands for level n. In {"AB", "C", "A", "W"} A is in levels 0 and 2, giving 1 + 4
        // = 5, and is listed once for each of them. B has 1, C has 2 and W in level 3 has 8.
        std::vector<uint32_t> masks; // of one instance's nodes, in order
        std::vector<int> kinds;
    } cases[] = {
        {"A in levels 0 and 2 gets mask 5 twice; the billboard the last level", {"AB", "C", "A", "W"},
         {5, 1, 2, 5, 8}, {1, 1, 1, 1, 2}},
        {"a billboard level without asset: no billboard, no mesh level either", {"A", "B", "w"}, {1, 2}, {1, 1}},
        {"no billboard renderer: every level is a mesh level", {"A", "B"}, {1, 2}, {1, 1}},
    };
    for (const Case& c : cases)
    {
        SCOPED_TRACE(c.what);
        // The previous case's renderer is dropped before the database under it is cleared.
        m_Renderer.reset();
        m_Data->GetTreeDatabase().GetPrototypes().clear();
        m_Data->GetTreeDatabase().GetInstances().clear();
        const int prototype = AddPrototype(c.levels, nullptr);
        AddTree(40, 40, prototype, 2.0f, 0.5f);
        // The second tree has height scale 0. It still gets its full set of nodes, so node indices
        // stay regular, but all of them are disabled.
        AddTree(60, 40, prototype, 1.0f, 0.0f);
        TreeRenderer& renderer = Make();
        const size_t per = c.masks.size();
        ASSERT_EQ(renderer.GetLODNodes().size(), 2 * per);
        ASSERT_EQ(renderer.GetLODBounds().size(), 2 * per);
        EXPECT_EQ(renderer.GetInstanceRenderer()[0], 0);
        // Each entry is the index of the tree's first node, so the second tree starts right after
        // the first one's nodes.
        EXPECT_EQ(renderer.GetInstanceRenderer()[1], (int)per);
        EXPECT_TRUE(renderer.GetMeshTreeNodes().empty());
        EXPECT_TRUE(renderer.GetLODTreeData().empty()) << "no wind settings";
        for (size_t i = 0; i < 2 * per; ++i)
        {
            const SceneNode& node = renderer.GetLODNodes()[i];
            EXPECT_EQ(node.lodIndexMask, c.masks[i % per]) << i;
            EXPECT_EQ(At(renderer, i).GetKind(), c.kinds[i % per]) << i;
            EXPECT_EQ(node.lodIndexDataIndex, (uint16_t)renderer.GetLODGroupManager().GetManagerID());
            // Groups count from 1 because entry 0 is reserved; the first tree has group 1 and the
            // second group 2.
            EXPECT_EQ(node.lodGroup, i < per ? 1 : 2);
            if (i < per)
                EXPECT_FALSE(node.disable) << i;
            else
                EXPECT_TRUE(node.disable) << "height scale 0 disables every node of the tree";
            if (c.kinds[i % per] == TreeIntermediateRenderer::kLODRenderer)
                EXPECT_EQ(static_cast<const LODTreeInstanceRenderer&>(At(renderer, i)).GetWindIndex(), -1);
        }
        // One group a tree, at its world position, after the reserved entry.
        ASSERT_EQ(renderer.GetLODGroupManager().GetLODGroupCount(), 3);
        EXPECT_EQ(renderer.GetLODGroupManager().GetLODSelectionData(2).worldReferencePoint, Vector3f(60, 0, 40));
        // A mesh renderer's box: the mesh bounds through instance × local matrix (part of A at x 0).
        const AABB& box = renderer.GetLODBounds()[0];
        // The tree at x 40 has width scale 2 and height scale 0.5. The mesh box therefore gets
        // centre y 1 * 0.5 = 0.5 and extent x 1 * 2 = 2.
        EXPECT_FLOAT_EQ(box.GetCenter().x, 40.0f);
        EXPECT_FLOAT_EQ(box.GetCenter().y, 0.5f);
        EXPECT_FLOAT_EQ(box.GetExtent().x, 2.0f);
    }
}

TEST_F(LODTreeRendererTest, ProbesByTheTerrainsProbeRange)
{
    // Offset 10, size 5: instances 0-4 use probes 10-14; instance 5 blends (the stored form's rule would drop the
    // last ten instead).
    const int prototype = AddPrototype({"A"}, nullptr, 1);
    // Six trees against a range of five probes, so the last one falls just outside.
    for (int i = 0; i < 6; ++i)
        AddTree(20.0f + 10.0f * (float)i, 40, prototype);
    TreeRenderer& renderer = Make();
    EXPECT_EQ(renderer.GetProbeOffset(), -1);
    EXPECT_EQ(renderer.GetProbeCount(), 0);
    ASSERT_EQ(renderer.GetLODNodes().size(), 6u);
    EXPECT_EQ(At(renderer, 0).GetLightProbeUsage(), 1) << "no range yet: blend";
    EXPECT_EQ(At(renderer, 0).GetLightProbeHint(), -1);
    renderer.UpdateProbeIndex(10, 5);
    for (int i = 0; i < 6; ++i)
    {
        SCOPED_TRACE(i);
        // Within the range, usage changes from 1 to 2 and the hint is offset plus instance index:
        // instance 3 gets 13. Instance 5 keeps usage 1 and hint -1.
        EXPECT_EQ(At(renderer, (size_t)i).GetLightProbeUsage(), i < 5 ? 2 : 1);
        EXPECT_EQ(At(renderer, (size_t)i).GetLightProbeHint(), i < 5 ? 10 + i : -1);
    }
    // Back to no range: all blend.
    renderer.UpdateProbeIndex(-1, 0);
    // Withdrawing the range must also undo the change on renderers that were already switched to
    // usage 2.
    for (int i = 0; i < 6; ++i)
        EXPECT_EQ(At(renderer, (size_t)i).GetLightProbeUsage(), 1);
}

TEST_F(LODTreeRendererTest, WindIsTickedOncePerPassForVisibleTreesOnly)
{
    MakeZone(WindZone::kWindDirectional, Vector3f::zero, 1.0f);
    SpeedTreeWindAsset* wind = MakeAsset();
    // Each tree has three nodes, A, B and the billboard. Nodes 0 to 2 belong to the first tree and
    // 3 to 5 to the second.
    const int prototype = AddPrototype({"AB", "W"}, wind);
    AddTree(40, 40, prototype);
    AddTree(80, 40, prototype);
    TreeRenderer& renderer = Make();
    ASSERT_EQ(renderer.GetLODTreeData().size(), 2u);
    ASSERT_EQ(renderer.GetLODNodes().size(), 6u);
    EXPECT_EQ(static_cast<const LODTreeInstanceRenderer&>(At(renderer, 0)).GetWindIndex(), 0);
    EXPECT_EQ(static_cast<const LODTreeInstanceRenderer&>(At(renderer, 3)).GetWindIndex(), 1);
    // Both trees use the same billboard asset, so there is one entry listing two nodes.
    ASSERT_EQ(renderer.GetBillboardAssetRenderers().size(), 1u);
    EXPECT_EQ(renderer.GetBillboardAssetRenderers().front().nodes.size(), 2u);
    // The zone manager is updated and the clock set before the passes, and neither changes between
    // them. The second pass thus shows the flags being cleared and set again, independent of time.
    Manager().Update(0.25f);
    SetClock(0.25);

    // Culling: collect, then only the first tree's second mesh renderer and billboard are visible.
    for (int pass = 0; pass < 2; ++pass)
    {
        SCOPED_TRACE(pass);
        dynamic_array<SceneNode> nodes(kMemTempAlloc);
        dynamic_array<AABB> bounds(kMemTempAlloc);
        // Starts a pass: it copies the nodes out and clears the wind flags, without which a tree
        // ticked in the last pass would count as done in this one.
        renderer.CollectTreeRenderers(nodes, bounds);
        ASSERT_EQ(nodes.size(), 6u);
        for (const TreeRenderer::LODTreeInstanceData& data : renderer.GetLODTreeData())
            EXPECT_EQ(data.flags, 0) << "flags cleared by collection";
        dynamic_array<bool> flags(kMemTempAlloc);
        flags.resize_initialized(nodes.size(), false);
        // Node 1 is listed twice on purpose: a repeated node, or a second node of the same tree,
        // must do no harm. Nodes 1 and 2 both lead to the first tree's wind data.
        int visible[3] = {1, 2, 1};
        IndexList list;
        list.indices = visible;
        list.size = 3;
        // Gets no tree renderer, just the collected nodes and the visible indices, so it must find
        // each tree's wind data through the nodes.
        TreeRenderer::WillRenderTrees(list, nodes.data(), flags);
        EXPECT_TRUE(flags[1]);
        EXPECT_TRUE(flags[2]);
        EXPECT_FALSE(flags[0]);
        EXPECT_EQ(renderer.GetLODTreeData()[0].flags, 3) << "computed, wind found";
        EXPECT_EQ(renderer.GetLODTreeData()[1].flags, 0) << "not visible: not ticked";
    }
    const TreeIntermediateRenderer& mesh = At(renderer, 1);
    ASSERT_NE(mesh.GetCustomProperties(), nullptr);
    // Mesh parts and billboard of one tree use two separate blocks in the same wind data, so the
    // addresses are compared.
    EXPECT_EQ(mesh.GetCustomProperties(), &renderer.GetLODTreeData()[0].meshWindProperties);
    const float* enabled = mesh.GetCustomProperties()->FindFloat(LODPropertyID("_WindEnabled"));
    ASSERT_NE(enabled, nullptr);
    EXPECT_EQ(*enabled, 1.0f);
    EXPECT_TRUE(static_cast<const LODTreeInstanceRenderer&>(mesh).HasWind());
    const TreeIntermediateRenderer& billboard = At(renderer, 2);
    ASSERT_NE(billboard.GetCustomProperties(), nullptr);
    EXPECT_EQ(billboard.GetCustomProperties(), &renderer.GetLODTreeData()[0].billboardWindProperties);
    // The whole list is compared, order included, so an extra property in the billboard block
    // would fail here as well as a missing one.
    EXPECT_EQ(PropertyNames(*billboard.GetCustomProperties()),
              (std::vector<std::string>{"_WindEnabled", "_ST_WindVector", "_ST_WindGlobal",
                                        "_ST_WindBranchAdherences"}));
    EXPECT_EQ(At(renderer, 3).GetCustomProperties(), nullptr) << "the second tree was never visible";
}

TEST_F(LODTreeRendererTest, ClearingUnregistersTheBillboardAssets)
{
    const int prototype = AddPrototype({"A", "W"}, nullptr);
    AddTree(40, 40, prototype);
    TreeRenderer& renderer = Make();
    ASSERT_EQ(renderer.GetBillboardAssetRenderers().size(), 1u);
    // Copied, not referenced, because the list it comes from disappears with the renderer below.
    const PPtr<BillboardAsset> asset = renderer.GetBillboardAssetRenderers().front().asset;
    BillboardBatchManager& manager = *GetBillboardBatchManager();
    EXPECT_NE(manager.FindEntry(asset.GetInstanceID()), nullptr);
    EXPECT_FALSE(renderer.GetLODNodes()[1].disable) << "material and mesh of the batch manager";
    // Destroys the tree renderer, after which the `renderer` reference must not be used. The
    // manager outlives it, so the lookup that follows can show that the entry is gone.
    m_Renderer.reset();
    EXPECT_EQ(manager.FindEntry(asset.GetInstanceID()), nullptr);
}
