// The tree component over the wind managers: animated wind for materials that ask for it, the plain zone force
// otherwise, one evaluation per frame shared across a LOD group, batching, clean-up and the stored form.
#include <gtest/gtest.h>

#include <cmath>
#include <string>
#include <vector>

#include "Runtime/Camera/Culling/SceneCulling.h"
#include "Runtime/Graphics/BillboardTestSupport.h"
#include "Runtime/Graphics/LOD/LODGroup.h"
#include "Runtime/Graphics/MeshRenderer.h"
#include "Runtime/Serialize/TypeTreeTestSupport.h"
#include "Runtime/Shaders/Material.h"
#include "Runtime/Terrain/Tree.h"
#include "TreeWindTestSupport.h"

namespace
{
Vireshold::FastPropertyName Name(const char* text)
{
    Vireshold::FastPropertyName id;
    id.Init(text);
    return id;
}

// Adds materials to the base fixture's bookkeeping. Trees come from MakeTree, are drawn through
// WillRender and are then inspected by way of their renderer's property block and their last wind
// time.
class TreeTest : public TreeWindTest
{
protected:
    void TearDown() override
    {
        // The base goes first so that the renderers are destroyed before the materials they refer
        // to.
        TreeWindTest::TearDown();
        for (Object* material : m_Materials)
            DestroySingleObject(material);
        // Emptying the list lets a test call TearDown halfway through; the framework's final call
        // then does not destroy the same materials twice.
        m_Materials.clear();
    }

    Korva::Material* MakeMaterial(bool withQuality, float quality)
    {
        Korva::Material* material = CreateObjectFromCode<Korva::Material>();
        m_Materials.push_back(material);
        // Leaving the entry out is different from storing 0: the material then has no _WindQuality
        // at all, and the tests cover both states.
        if (withQuality)
            material->GetSavedProperties().m_Floats[Name("_WindQuality")] = quality;
        return material;
    }

    // An active object with a renderer of the class (none for 0), a material and a tree with the asset.
    template<class RendererClass>
    Tree* MakeTree(const char* name, const Vector3f& position, Korva::Material* material, SpeedTreeWindAsset* asset)
    {
        Korva::GameObject* gameObject = MakeObject(name, position);
        // With void the whole branch is discarded at compile time, so AddTestComponent is never
        // instantiated for void and the object stays without a renderer.
        if constexpr (!std::is_same_v<RendererClass, void>)
        {
            RendererClass* renderer = AddTestComponent<RendererClass>(*gameObject);
            if (material != nullptr)
            {
                renderer->SetMaterialCount(1);
                renderer->SetMaterial(material, 0);
            }
        }
        // The tree is added after the renderer and gets its asset before activation, so the object
        // is complete by the time it becomes active.
        Tree* tree = AddTestComponent<Tree>(*gameObject);
        tree->SetSpeedTreeWindAsset(asset);
        gameObject->Activate();
        return tree;
    }

    // The engine's pre-draw call for the renderer, as culling makes it.
    static void WillRender(Renderer& renderer)
    {
        // Going through the culling entry point with a one-element list also exercises the
        // delivery of the message to the Tree beside the renderer, which a direct call to the tree
        // would skip.
        dynamic_array<BaseRenderer*> renderers;
        renderers.push_back(&renderer);
        InvokeOnWillRenderObject(renderers);
    }

    // The query result is dereferenced unchecked, so both helpers are only for trees built with a
    // matching renderer class, not for MakeTree<void>.
    static Renderer& RendererOf(Tree& tree) { return *tree.GetGameObject().QueryComponent<Renderer>(); }
    static MeshRenderer& MeshRendererOf(Tree& tree) { return *tree.GetGameObject().QueryComponent<MeshRenderer>(); }

    std::vector<Object*> m_Materials;
};
}

TEST_F(TreeTest, ClassRecordAndStoredForm)
{
    const Object::RTTI* rtti = Object::ClassIDToRTTI(193);
    ASSERT_NE(rtti, nullptr);
    EXPECT_STREQ(rtti->className.c_str(), "Tree");
    EXPECT_EQ(rtti->base->classID, 2);
    Tree* tree = MakeTree<void>("Bare", Vector3f(), nullptr, nullptr);
    EXPECT_EQ(tree->CalculateSupportedMessages(), 16);
    // -1 is the value before any evaluation. The other tests rely on it to show that a tree has
    // not computed wind itself.
    EXPECT_EQ(tree->GetLastWindTime(), -1.0f);

    // Serialized: the component part and the asset reference, no version.
    TypeTree typeTree;
    {
        ProxyTransfer proxy(typeTree, kNoTransferInstructionFlags, tree, (int)sizeof(Tree));
        tree->VirtualRedirectTransfer(proxy);
    }
    EXPECT_STREQ(typeTree.Root().Type(), "Tree");
    EXPECT_EQ(typeTree.Root().GetNode().m_Version, 1);
    std::vector<std::string> fields;
    // Index 0 is the root, so the walk starts at 1. Keeping depth 1 only leaves the direct fields
    // and drops the nodes nested inside each PPtr.
    for (size_t i = 1; i < typeTree.GetNodes().size(); ++i)
    {
        TypeTreeIterator it(&typeTree, i);
        if (it.GetNode().m_Depth == 1)
            fields.push_back(std::string(it.Name()) + ":" + it.Type());
    }
    EXPECT_EQ(fields, (std::vector<std::string>{"m_GameObject:PPtr<GameObject>",
                                                "m_SpeedTreeWindAsset:PPtr<SpeedTreeWindAsset>"}));

    // The asset survives a write and a read.
    SpeedTreeWindAsset* asset = MakeAsset();
    tree->SetSpeedTreeWindAsset(asset);
    const std::vector<uint8_t> bytes = WriteObject(*tree);
    // Read back into the same component: the stored form names its own game object.
    tree->SetSpeedTreeWindAsset(nullptr);
    // The reference was set to null after writing, so a matching instance ID below can only have
    // come from the bytes.
    ASSERT_TRUE(ReadObject(*tree, bytes));
    EXPECT_EQ(tree->GetSpeedTreeWindAsset().GetInstanceID(), asset->GetInstanceID());
}

TEST_F(TreeTest, WindForRenderersWithoutAnimatedWind)
{
    struct Case
    {
        const char* what;
        bool withQuality;
        float quality;
        bool withAsset;
        bool withZone;
        bool expectWindVector; // else an empty block
    };
    // The first two rows have no asset and end with a _Wind vector, even though the quality is 1.
    // The last two have an asset but a zero or absent quality, and end with no block even under a
    // zone.
    const Case cases[] = {
        {"no asset, no zones: _Wind zero", true, 1.0f, false, false, true},
        {"no asset under a zone: _Wind = the zone force, local", true, 1.0f, false, true, true},
        {"_WindQuality 0: block cleared", true, 0.0f, true, true, false},
        {"no _WindQuality: block cleared", false, 0.0f, true, true, false},
    };
    for (const Case& c : cases)
    {
        SCOPED_TRACE(c.what);
        // Each row gets a new world, otherwise the zones of earlier rows would add to the force.
        // The framework's own SetUp and TearDown pair with these two calls, so the sequence stays
        // balanced.
        TearDown();
        SetUp();
        // Any evaluation in this loop would record 1, which is distinguishable from the initial -1
        // checked below.
        SetClock(1.0);
        if (c.withZone)
            MakeZone(WindZone::kWindDirectional, Vector3f(0, 0, 0), 0.8f);
        Tree* tree = MakeTree<MeshRenderer>("Tree", Vector3f(3, 0, 0), MakeMaterial(c.withQuality, c.quality),
                                            c.withAsset ? MakeAsset() : nullptr);
        // Turned a quarter round y: world +z is local -x.
        tree->GetGameObject().QueryComponentTransform()->SetRotation(EulerToQuaternion(Vector3f(0, 1.5707964f, 0)));
        MeshRenderer& renderer = MeshRendererOf(*tree);
        // Start from the opposite of the expected result: batching off and a stale _Old value. The
        // draw has to turn batching back on and remove _Old, not merely leave a new renderer as it
        // was.
        renderer.SetBatchingDisabled(true);
        renderer.GetPropertyBlockRememberToUpdateHash().AddPropertyFloat(Name("_Old"), 5.0f);
        WillRender(renderer);
        EXPECT_TRUE(renderer.AllowsBatching());
        if (!c.expectWindVector)
        {
            // A cleared block shows up as null here, not as a block with no records.
            EXPECT_EQ(renderer.GetCustomProperties(), nullptr);
            EXPECT_EQ(tree->GetLastWindTime(), -1.0f);
            continue;
        }
        ASSERT_NE(renderer.GetCustomProperties(), nullptr);
        const MaterialPropertyBlock& block = *renderer.GetCustomProperties();
        // Checking the names matters most in the row without a zone: BlockVector returns zeros for
        // a missing record too, so the value alone would not prove that _Wind was written. It also
        // shows that _Old is gone.
        EXPECT_EQ(PropertyNames(block), std::vector<std::string>{"_Wind"});
        AABB bounds;
        renderer.GetWorldAABB(bounds);
        // The expected force is computed from the same world box, so the comparison covers only
        // what the tree adds, the turn into local space.
        const Vector4f force = WindManager::GetInstance()->ComputeWindForce(bounds);
        const Vector4f wind = BlockVector(block, "_Wind");
        if (!c.withZone)
            EXPECT_EQ(wind, Vector4f(0, 0, 0, 0));
        else
        {
            // A zero force would satisfy the comparisons below without any rotation. With a world
            // force of (0, 0, f, w) the local result is (-f, 0, 0, w); w is not a direction
            // component and is carried over unchanged.
            ASSERT_GT(force.z, 0.0f);
            EXPECT_NEAR(wind.x, -force.z, 1e-5f);
            EXPECT_NEAR(wind.y, 0.0f, 1e-5f);
            EXPECT_NEAR(wind.z, force.x, 1e-5f);
            EXPECT_EQ(wind.w, force.w);
        }
        // The hash is recomputed on a copy, which leaves the renderer's block alone. A stored hash
        // that differs would mean the contents changed without the hash being updated.
        EXPECT_EQ(block.GetHash(), MaterialPropertyBlock(block).ComputeHash());
    }
}

TEST_F(TreeTest, AnimatedWindFillsTheBlockOncePerFrame)
{
    MakeZone(WindZone::kWindDirectional, Vector3f(0, 0, 0), 0.8f);
    SpeedTreeWindAsset* asset = MakeAsset();
    Tree* tree = MakeTree<MeshRenderer>("Tree", Vector3f(0, 0, 0), MakeMaterial(true, 1.0f), asset);
    MeshRenderer& renderer = MeshRendererOf(*tree);
    // The wind manager and the frame clock are advanced separately, so both are set to the same
    // time before the draw. 0.5 is exact in binary, which permits the exact comparison of the wind
    // time.
    Manager().Update(0.5f);
    SetClock(0.5);
    WillRender(renderer);
    EXPECT_FALSE(renderer.AllowsBatching()) << "animated by wind";
    EXPECT_EQ(tree->GetLastWindTime(), 0.5f);
    ASSERT_NE(renderer.GetCustomProperties(), nullptr);
    MaterialPropertyBlock& block = *renderer.GetCustomProperties();
    ASSERT_EQ(PropertyNames(block).size(), 16u);
    EXPECT_EQ(*block.FindFloat(GetSpeedTreeWindNames().windEnabled), 1.0f);
    ASSERT_EQ(Manager().GetGlobalWinds().size(), 1u);
    // The directional zone yields a single global wind for the asset. Its shader table is the
    // source that the block's vectors are compared with.
    const SpeedTreeWindManager::WindData* wind = Manager().GetGlobalWinds().c[0].second;
    EXPECT_EQ(BlockVector(block, "_ST_WindVector"), wind->m_Wind.GetShaderTable()[0]);
    EXPECT_EQ(BlockVector(block, "_ST_WindBranchTwitch"), wind->m_Wind.GetShaderTable()[3]);
    // Unlike the rows above, this phase is read from the tree's own wind instance and not from the
    // manager's shared data.
    EXPECT_EQ(BlockVector(block, "_ST_WindGlobal").x, tree->GetWindInstance().m_OscillationTimes[0]);

    // A second camera in the same frame does not evaluate again; the next frame does.
    const float marker = 42.0f;
    // The marker is a value the evaluation would not write. It survives the second draw at 0.5
    // because nothing is recomputed, and is replaced by 1 once the clock reads 0.6.
    block.ReplacePropertyFloat(GetSpeedTreeWindNames().windEnabled, marker);
    WillRender(renderer);
    EXPECT_EQ(*block.FindFloat(GetSpeedTreeWindNames().windEnabled), marker);
    Manager().Update(0.6f);
    SetClock(0.6);
    WillRender(renderer);
    EXPECT_EQ(*block.FindFloat(GetSpeedTreeWindNames().windEnabled), 1.0f);
    EXPECT_FLOAT_EQ(tree->GetLastWindTime(), 0.6f);

    // Without zones the asset's wind is off: zeros, and the renderer batches again.
    TearDown();
    // The renderer, block and asset variables above now refer to destroyed objects. Only tree is
    // assigned again, so the lines below reach everything through it.
    SetUp();
    tree = MakeTree<MeshRenderer>("Calm", Vector3f(0, 0, 0), MakeMaterial(true, 2.0f), MakeAsset());
    WillRender(MeshRendererOf(*tree));
    EXPECT_TRUE(MeshRendererOf(*tree).AllowsBatching());
    ASSERT_NE(MeshRendererOf(*tree).GetCustomProperties(), nullptr);
    // A calm tree still has a filled block with the wind switched off, unlike a tree with quality
    // 0, whose block is removed.
    EXPECT_EQ(*MeshRendererOf(*tree).GetCustomProperties()->FindFloat(GetSpeedTreeWindNames().windEnabled), 0.0f);
}

TEST_F(TreeTest, NoRendererNothingHappens)
{
    Tree* tree = MakeTree<void>("Bare", Vector3f(), nullptr, MakeAsset());
    // Called directly because there is no renderer to hand to WillRender.
    tree->OnWillRenderObject();
    EXPECT_EQ(tree->GetLastWindTime(), -1.0f);
    EXPECT_FALSE(tree->ComputeSpeedTreeWindProperties(*MakeAsset()));
}

TEST_F(TreeTest, TreesOfALODGroupShareTheFirstMeshRenderersWind)
{
    // Spherical wind reaching everything, so each evaluation gets a local wind keyed by its box.
    MakeZone(WindZone::kWindSpherical, Vector3f(0, -50, 0), 0.5f, 500.0f);
    SpeedTreeWindAsset* asset = MakeAsset();
    // Built with a different scale, but it is a separate asset object in any case, which keeps its
    // tree out of the sharing below.
    SpeedTreeWindAsset* other = MakeAsset(3.0f);
    Korva::Material* material = MakeMaterial(true, 1.0f);
    Tree* billboard = MakeTree<BillboardRenderer_ForTests>("Billboard", Vector3f(-4, 0, 0), material, asset);
    Tree* stranger = MakeTree<MeshRenderer>("Other asset", Vector3f(40, 0, 0), material, other);
    Tree* owner = MakeTree<MeshRenderer>("Owner", Vector3f(0, 0, 0), material, asset);
    Tree* follower = MakeTree<MeshRenderer>("Follower", Vector3f(2, 1, 0), material, asset);
    RendererOf(*billboard).SetLocalAABB(AABB(Vector3f(0, 0, 0), Vector3f(1, 3, 1)));

    LODGroup group;
    group.AddLOD(0.5f);
    group.AddLOD(0.1f);
    // Level 0 lists the stranger first (another asset) and then the billboard (not an exact mesh renderer).
    group.GetLOD(0).renderers.push_back(PPtr<Renderer>(&RendererOf(*stranger)));
    group.GetLOD(0).renderers.push_back(PPtr<Renderer>(&RendererOf(*billboard)));
    // The owner comes first among the exact mesh renderers that use the billboard's asset. It sits
    // in level 1, so the search has to go past level 0 to find it.
    group.GetLOD(1).renderers.push_back(PPtr<Renderer>(&RendererOf(*owner)));
    group.GetLOD(1).renderers.push_back(PPtr<Renderer>(&RendererOf(*follower)));
    for (Tree* tree : {billboard, stranger, owner, follower})
        RendererOf(*tree).SetLODGroup(&group);

    Manager().Update(0.25f);
    SetClock(0.25);
    // The billboard draws first: the owner evaluates into its own block.
    WillRender(RendererOf(*billboard));
    EXPECT_EQ(owner->GetLastWindTime(), 0.25f);
    // The billboard triggered the evaluation, yet the time is recorded on the owner. That is how
    // later members of the group can tell that this frame is done.
    EXPECT_EQ(billboard->GetLastWindTime(), -1.0f);
    ASSERT_NE(RendererOf(*owner).GetCustomProperties(), nullptr);
    const MaterialPropertyBlock& ownerBlock = *RendererOf(*owner).GetCustomProperties();
    EXPECT_EQ(PropertyNames(ownerBlock).size(), 16u);
    EXPECT_EQ(ownerBlock.GetBufferBegin()[0], 1.0f);

    // One local wind for the union of the boxes of the asset's trees: billboard (-5..-3, -3..3), owner at the
    // origin, follower at (2, 1, 0); the stranger at x = 40 stays out.
    ASSERT_EQ(Manager().GetLocalWinds().size(), 1u);
    const AABB& box = Manager().GetLocalWinds().c[0].second->m_Bounds;
    // The mesh renderers add only their positions. The lower corner is the billboard's, -4 - 1 =
    // -5 in x; the upper x of 2 is the follower's, while 3 and 1 in y and z are again the
    // billboard's. Including the stranger would push x to 40.
    EXPECT_EQ(box.GetMin(), Vector3f(-5, -3, -1));
    EXPECT_EQ(box.GetMax(), Vector3f(2, 3, 1));

    // The billboard's own block: the global-only copy, and the owner's first phase as its wind time.
    const MaterialPropertyBlock* billboardBlock = RendererOf(*billboard).GetCustomProperties();
    ASSERT_NE(billboardBlock, nullptr);
    EXPECT_EQ(PropertyNames(*billboardBlock),
              (std::vector<std::string>{"_WindEnabled", "_ST_WindVector", "_ST_WindGlobal",
                                        "_ST_WindBranchAdherences"}));
    EXPECT_EQ(BlockVector(*billboardBlock, "_ST_WindVector"), BlockVector(ownerBlock, "_ST_WindVector"));
    // The phase is left out of the copied vector and handed to the billboard as its wind time
    // instead, so both checks belong together.
    EXPECT_EQ(BlockVector(*billboardBlock, "_ST_WindGlobal").x, 0.0f);
    EXPECT_EQ(static_cast<BillboardRenderer&>(RendererOf(*billboard)).GetWindTime(),
              owner->GetWindInstance().m_OscillationTimes[0]);

    // The follower copies the owner's block without evaluating; the stranger owns its own.
    WillRender(RendererOf(*follower));
    // The clock still reads 0.25, so the owner's result is current and the follower has no reason
    // to evaluate.
    EXPECT_EQ(follower->GetLastWindTime(), -1.0f);
    ASSERT_NE(RendererOf(*follower).GetCustomProperties(), nullptr);
    const MaterialPropertyBlock& followerBlock = *RendererOf(*follower).GetCustomProperties();
    // 61 floats cover the whole block: 16 records, one of them a single float and 15 of them
    // vectors, give 1 + 15 * 4.
    EXPECT_EQ(std::vector<float>(followerBlock.GetBufferBegin(), followerBlock.GetBufferBegin() + 61),
              std::vector<float>(ownerBlock.GetBufferBegin(), ownerBlock.GetBufferBegin() + 61));
    EXPECT_EQ(followerBlock.GetHash(), ownerBlock.GetHash());
    EXPECT_FALSE(MeshRendererOf(*follower).AllowsBatching());
    WillRender(RendererOf(*stranger));
    EXPECT_EQ(stranger->GetLastWindTime(), 0.25f);
    // The second local wind belongs to the stranger's asset; the follower's draw added none.
    EXPECT_EQ(Manager().GetLocalWinds().size(), 2u);

    // The group lives on the stack while the renderers last until TearDown, so they must let go of
    // it before this function returns.
    for (Tree* tree : {billboard, stranger, owner, follower})
        RendererOf(*tree).SetLODGroup(nullptr);
}

TEST_F(TreeTest, DestroyingTheComponentMakesTheRendererBatchableAgain)
{
    MakeZone(WindZone::kWindDirectional, Vector3f(0, 0, 0), 0.8f);
    Tree* tree = MakeTree<MeshRenderer>("Tree", Vector3f(0, 0, 0), MakeMaterial(true, 1.0f), MakeAsset());
    MeshRenderer& renderer = MeshRendererOf(*tree);
    WillRender(renderer);
    // These preconditions make sure there is something to undo; without them the checks after the
    // destruction could pass on a renderer that was never animated.
    ASSERT_FALSE(renderer.AllowsBatching());
    ASSERT_NE(renderer.GetCustomProperties(), nullptr);
    // Only the component is destroyed. The game object and renderer live on, so the renderer
    // reference stays valid while tree must not be used again.
    DestroyObjectHighLevel(tree);
    EXPECT_EQ(renderer.GetGameObject().QueryComponent<Tree>(), nullptr);
    EXPECT_EQ(renderer.GetCustomProperties(), nullptr);
    EXPECT_TRUE(renderer.AllowsBatching());
}
