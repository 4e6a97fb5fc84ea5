/*
 * Checks how a renderer joins and leaves the scene, and how it keeps its materials, property
 * block, sorting key, draw transform and stored form. A stub renderer with a settable box is
 * attached to game objects held by the fixture. It first waits in a global dirty list, and
 * UpdateAllRenderersInternal walks that list and puts it into the scene, so tests run that walk
 * before they use a scene handle. The dirty list, the scene and the tag manager slot are shared by
 * the whole process, and the fixture's teardown checks or clears them so that one test cannot leak
 * into the next.
 */
#include <gtest/gtest.h>

#include <algorithm>
#include <cstring>
#include <string>
#include <vector>

#include "Runtime/BaseClasses/GameObjectTestSupport.h"
#include "Runtime/BaseClasses/ManagerContext.h"
#include "Runtime/BaseClasses/ObjectDefines.h"
#include "Runtime/BaseClasses/TagManager.h"
#include "Runtime/Camera/Scene.h"
#include "Runtime/Graphics/Renderer.h"
#include "Runtime/Serialize/TransferFunctions/RemapPPtrTransfer.h"
#include "Runtime/Serialize/TransferUtility.h"
#include "Runtime/Serialize/TypeTreeTestSupport.h"
#include "Runtime/Shaders/MaterialPropertyBlock.h"
#include "Runtime/Shaders/Shader.h"

// StoredForm also passes this number to Object::Produce to make an unattached instance, so it has
// to match the registered class.
const int kBoxRendererClassID = 290;

// A renderer whose local bounds are a box it is given; it counts bound refreshes and renderer updates.
class BoxRenderer : public Renderer
{
    REGISTER_DERIVED_CLASS_WITH_ID(BoxRenderer, Renderer, kBoxRendererClassID)
public:
    BoxRenderer(MemLabelId label, ObjectCreationMode mode) : Renderer(label, mode) {}
    void Render(int, const ChannelAssigns&) override {}
    void UpdateLocalAABB() override
    {
        // The box is copied on a bounds refresh, so a test that changes it sees no effect until
        // the next refresh.
        m_TransformInfo.localAABB = box;
        ++localUpdates;
    }
    void UpdateRenderer() override
    {
        ++rendererUpdates;
        Renderer::UpdateRenderer();
        // Puts this renderer back into the dirty list while the walk that is updating it is still
        // running.
        if (relinkOnUpdate)
            UpdateManagerState(true);
        // Takes another renderer out of the list in the middle of the walk, which may be the very
        // one that would be visited next.
        if (unlinkOnUpdate != nullptr)
            unlinkOnUpdate->Deactivate(Korva::kNormalDeactivate);
    }

    // Centred on the origin, so the centre of the world box equals the position of the transform
    // it is drawn with. The tests compare against that.
    AABB box = AABB(Vector3f::zero, Vector3f(0.5f, 0.5f, 0.5f));
    int localUpdates = 0;
    int rendererUpdates = 0;
    bool relinkOnUpdate = false;
    Renderer* unlinkOnUpdate = nullptr;
};
IMPLEMENT_CLASS_FULL(BoxRenderer, BoxRenderer, false, nullptr, nullptr, nullptr)

namespace
{
// The references a remap transfer shows, unchanged.
class RecordingIDs : public GenerateIDFunctor
{
public:
    int GenerateInstanceID(int instanceID, TransferMetaFlags) override
    {
        // Returning the same ID means the remap leaves the renderer's references as they were, and
        // the pass serves purely to observe them.
        seen.push_back(instanceID);
        return instanceID;
    }
    // Kept in visiting order, with zero IDs and repeats included. StoredForm compares the whole
    // sequence.
    std::vector<int> seen;
};

// The user data has to be a std::vector<int> that outlives the registration, because the event
// writes through the raw pointer.
void RecordEvent(void* userData, void* sender, int kind)
{
    static_cast<std::vector<int>*>(userData)->push_back(kind);
}

// The stored fields of a tag manager, enough to give it sorting layers.
struct TagData
{
    // TagManager's own transfer reads these bytes back, so the order and types of the fields here
    // have to match what it reads.
    std::vector<KorvaStr> tags;
    // Starts as 32 empty names, so the stored list has that length although no test fills it.
    std::vector<KorvaStr> layers = std::vector<KorvaStr>(32);
    std::vector<SortingLayerEntry> sortingLayers;

    template<class TransferFunction>
    void Transfer(TransferFunction& transfer)
    {
        transfer.Transfer(tags, "tags");
        transfer.Transfer(layers, "layers");
        transfer.Transfer(sortingLayers, "m_SortingLayers");
    }
};

class RendererTest : public ::testing::Test
{
protected:
    static void SetUpTestSuite()
    {
        // Suite setup can run more than once in a process, for instance with --gtest_repeat. The
        // static flag keeps the class from being registered a second time.
        static bool registered = false;
        if (!registered)
            RegisterClass_BoxRenderer();
        registered = true;
        InitializeGameObjectTestClasses();
    }
    // Game objects go first, so that their renderers leave the list and the scene before both are
    // checked. The scene is cleaned up last because the node count is still read from it.
    void TearDown() override
    {
        for (Korva::GameObject* gameObject : m_GameObjects)
            DestroyHierarchy(gameObject);
        // Handles whatever is still queued. After this walk, a renderer that stayed linked or kept
        // its node makes the test fail here and not in a later one.
        Renderer::UpdateAllRenderersInternal();
        EXPECT_TRUE(Renderer::GetRenderersToUpdate().empty());
        EXPECT_EQ(Korva::GetScene().GetNodeCount(), 0);
        if (m_Tags != nullptr)
        {
            // The context slot is emptied before the manager is destroyed, so it never holds a
            // pointer to a dead object.
            SetManagerPtrInContext(ManagerContext::kTagManager, nullptr);
            DestroySingleObject(m_Tags);
        }
        Korva::Scene::CleanupClass();
    }

    Korva::GameObject& NewObject(const char* name, bool active = true)
    {
        Korva::GameObject* gameObject = NewGameObjectWithTransform(name);
        // From here TearDown destroys the object. A test that destroys one itself has to erase it
        // from this list first.
        m_GameObjects.push_back(gameObject);
        // Activation comes before any component is added, so a renderer made by name is attached
        // to an object that is already active and is queued right away.
        if (active)
            gameObject->Activate();
        return *gameObject;
    }
    BoxRenderer& NewRenderer(Korva::GameObject& gameObject)
    {
        BoxRenderer* renderer = AddTestComponent<BoxRenderer>(gameObject);
        // The reset leaves one empty material slot, which the material tests take as their
        // starting point.
        renderer->SmartReset();
        return *renderer;
    }
    BoxRenderer& NewRenderer(const char* name, bool active = true) { return NewRenderer(NewObject(name, active)); }
    // A renderer already in the scene.
    BoxRenderer& Joined(const char* name)
    {
        BoxRenderer& renderer = NewRenderer(name);
        // Walks the whole dirty list, so any other renderer that was waiting joins the scene here
        // as well.
        Renderer::UpdateAllRenderersInternal();
        EXPECT_TRUE(renderer.IsInScene());
        return renderer;
    }
    // One camera's culling output: the renderers it saw.
    static void See(const std::vector<Renderer*>& renderers)
    {
        // The index list keeps a raw pointer into this vector, so it has to live until the scene
        // call returns.
        std::vector<int> indices;
        // Handles are used as node indices, so the renderers passed in must already be in the
        // scene. One outside it has the handle -1.
        for (Renderer* renderer : renderers)
            indices.push_back(renderer->GetSceneHandle());
        IndexList lists[2];
        // Only the second of the two lists is filled; the first stays as constructed.
        lists[1].indices = indices.data();
        lists[1].size = (int)indices.size();
        Korva::GetScene().SceneAfterCullingOutputReady(lists, nullptr);
    }
    void UseSortingLayers(const std::vector<SortingLayerEntry>& layers)
    {
        // Fills a real manager through its own read path: TagData is streamed to bytes, and the
        // manager reads them. The pointer is stored in m_Tags before the read is checked, so
        // TearDown destroys the manager even if the assertion fails. Meant to be called once per
        // test, since a second call would overwrite the pointer.
        m_Tags = static_cast<TagManager*>(Object::Produce(ClassID(TagManager), 0, kMemBaseObject, kCreateObjectDefault));
        m_Tags->Reset();
        TagData data;
        data.sortingLayers = layers;
        const std::vector<uint8_t> bytes =
            WriteStreamed([&](StreamedBinaryWrite<false>& writer) { data.Transfer(writer); });
        ReadResult result = ReadStreamed<false>(
            bytes, [&](StreamedBinaryRead<false>& reader) { m_Tags->VirtualRedirectTransfer(reader); },
            kNoTransferInstructionFlags, m_Tags->GetMemoryLabel());
        ASSERT_FALSE(result.outOfBounds);
        // Published after a successful read, so the sorting code does not see a half-filled
        // manager.
        SetManagerPtrInContext(ManagerContext::kTagManager, m_Tags);
    }

    std::vector<Korva::GameObject*> m_GameObjects;
    TagManager* m_Tags = nullptr;
};

TEST_F(RendererTest, ClassAndStartValues)
{
    const Object::RTTI* rtti = Object::ClassIDToRTTI(ClassID(Renderer));
    ASSERT_NE(rtti, nullptr);
    EXPECT_TRUE(rtti->isAbstract);
    EXPECT_EQ(Object::GetSuperClassID(ClassID(Renderer)), ClassID(Component));
    // An abstract class cannot be produced, so the call gives null and not an object.
    EXPECT_EQ(Object::Produce(ClassID(Renderer), 0, kMemBaseObject, kCreateObjectDefault), nullptr);

    BoxRenderer& renderer = NewRenderer("Fresh", false);
    // -1 is the handle of a renderer that has no node in the scene.
    EXPECT_EQ(renderer.GetSceneHandle(), -1);
    EXPECT_EQ(renderer.GetReflectionProbeUsage(), 1);
    EXPECT_EQ(renderer.GetLightProbeUsage(), 1);
    EXPECT_EQ(renderer.GetLightProbeHint(), -1);
    EXPECT_TRUE(renderer.GetEnabled());
    EXPECT_TRUE(renderer.GetVisible());
    // The upper half holds the layer value and the lower half the order, each shifted up by
    // 0x8000. Layer 0 and order 0 therefore give 0x8000 twice, and negative values still compare
    // lower as unsigned numbers.
    EXPECT_EQ(renderer.GetSortingKey(), 0x80008000u);
    EXPECT_EQ(renderer.GetMaterialCount(), 1) << "one empty slot after SmartReset";
    EXPECT_TRUE(renderer.GetMaterial(0).GetInstanceID() == 0);
    EXPECT_EQ(renderer.GetCustomProperties(), nullptr);
}

TEST_F(RendererTest, ObjectsOnInactiveGameObjectsJoinAtTheFirstUpdateAfterActivation)
{
    Korva::GameObject& gameObject = NewObject("Later", false);
    BoxRenderer& renderer = NewRenderer(gameObject);
    // While its game object is inactive the renderer is not queued, so this walk has nothing to
    // add.
    Renderer::UpdateAllRenderersInternal();
    EXPECT_FALSE(renderer.IsInScene());
    EXPECT_FALSE(renderer.IsInDirtyList());

    gameObject.Activate();
    EXPECT_TRUE(renderer.IsInDirtyList());
    EXPECT_FALSE(renderer.IsInScene()) << "not before the renderer update";
    Renderer::UpdateAllRenderersInternal();
    ASSERT_TRUE(renderer.IsInScene());
    EXPECT_FALSE(renderer.IsInDirtyList());
    Korva::Scene& scene = Korva::GetScene();
    EXPECT_EQ(scene.GetRendererNode(renderer.GetSceneHandle()).renderer, &renderer);
    EXPECT_EQ(scene.GetRendererAABB(renderer.GetSceneHandle()).GetCenter(), Vector3f::zero);

    // A moved transform queues the bounds once; the box follows at the next recalculation.
    const int updates = renderer.localUpdates;
    // Two moves before a recalculation share one queue entry. The box stays at 0 until then, goes
    // straight to 4 without stopping at 3, and the local bounds are refreshed once.
    gameObject.QueryComponentTransform()->SetPosition(Vector3f(3, 0, 0));
    gameObject.QueryComponentTransform()->SetPosition(Vector3f(4, 0, 0));
    EXPECT_EQ(scene.GetDirtyAABBList().size(), 1u);
    EXPECT_EQ(scene.GetRendererAABB(renderer.GetSceneHandle()).GetCenter(), Vector3f::zero);
    scene.RecalculateDirtyBounds();
    EXPECT_EQ(scene.GetRendererAABB(renderer.GetSceneHandle()).GetCenter(), Vector3f(4, 0, 0));
    EXPECT_FALSE(scene.GetRendererNode(renderer.GetSceneHandle()).dirtyAABB);
    EXPECT_EQ(renderer.localUpdates, updates + 1);

    // Deactivation leaves the scene and the list.
    gameObject.Deactivate(Korva::kNormalDeactivate);
    EXPECT_FALSE(renderer.IsInScene());
    EXPECT_EQ(scene.GetNodeCount(), 0);
}

TEST_F(RendererTest, NodeFollowsLayerAndWillRenderMessages)
{
    Korva::GameObject& gameObject = NewObject("Node");
    TestRecorder* recorder = AddTestComponent<TestRecorder>(gameObject);
    BoxRenderer& renderer = NewRenderer(gameObject);
    // Set before the renderer joins, so the node has to pick up the layer when it is created. The
    // second SetLayer below checks that an existing node is updated too.
    gameObject.SetLayer(4);
    Renderer::UpdateAllRenderersInternal();
    Korva::Scene& scene = Korva::GetScene();
    // The checks below read through this reference. It stays valid because no renderer joins or
    // leaves in the meantime.
    const SceneNode& node = scene.GetRendererNode(renderer.GetSceneHandle());
    EXPECT_EQ(node.layer, 4);
    EXPECT_FALSE(node.needsCullCallback);

    gameObject.SetLayer(9);
    EXPECT_EQ(node.layer, 9);

    // Changing the mask alone does not reach the node. SetSupportedMessagesDirty passes it on at
    // once, without a renderer walk.
    recorder->m_Mask = Korva::kSupportsOnWillRenderObject;
    gameObject.SetSupportedMessagesDirty();
    EXPECT_TRUE(node.needsCullCallback);
    // A mask that is not empty but lacks the will-render bit, which shows that the flag follows
    // that one message and not any message at all.
    recorder->m_Mask = Korva::kSupportsTransformChanged;
    gameObject.SetSupportedMessagesDirty();
    EXPECT_FALSE(node.needsCullCallback);
}

TEST_F(RendererTest, DisablingSendsTheInvisibleEventAndLeavesTheScene)
{
    struct Case
    {
        const char* what;
        bool seen;
        std::vector<int> events;
    };
    // Both cases end with an invisible event when the renderer is disabled. One that a camera has
    // seen gets a visible event first and a second invisible one at the end.
    const Case cases[] = {
        { "visible", true, { kRendererEventBecameVisible, kRendererEventBecameInvisible, kRendererEventBecameInvisible } },
        { "never seen", false, { kRendererEventBecameInvisible } },
    };
    for (const Case& c : cases)
    {
        SCOPED_TRACE(c.what);
        BoxRenderer& renderer = Joined(c.what);
        std::vector<int> events;
        renderer.AddEvent(&RecordEvent, &events);
        if (c.seen)
            See({ &renderer });
        EXPECT_EQ(renderer.IsVisibleInScene(), c.seen);
        renderer.SetEnabled(false);
        EXPECT_FALSE(renderer.IsInScene());
        EXPECT_FALSE(renderer.IsVisibleInScene());
        EXPECT_EQ(events, c.events);
        // Disabled again: nothing more.
        renderer.SetEnabled(false);
        EXPECT_EQ(events, c.events);
        // The renderer lives until TearDown but the vector ends with this loop pass, so a later
        // event would write into dead memory if the pair stayed registered. It is removed with the
        // same function and pointer it was added with.
        renderer.RemoveEvent(&RecordEvent, &events);
    }
}

TEST_F(RendererTest, HiddenOrDisabledRenderersStayOutUntilBothFlagsAllow)
{
    BoxRenderer& renderer = Joined("Flags");
    // Hiding takes the renderer out at once. Coming back is slower, as it needs both flags and
    // then a walk of the dirty list.
    renderer.SetVisible(false);
    EXPECT_FALSE(renderer.IsInScene());
    renderer.SetEnabled(false);
    // Visible again but still disabled, so the next walk leaves it out.
    renderer.SetVisible(true);
    Renderer::UpdateAllRenderersInternal();
    EXPECT_FALSE(renderer.IsInScene());
    renderer.SetEnabled(true);
    EXPECT_TRUE(renderer.IsInDirtyList());
    Renderer::UpdateAllRenderersInternal();
    EXPECT_TRUE(renderer.IsInScene());
}

TEST_F(RendererTest, DirtyListWalk)
{
    BoxRenderer& again = NewRenderer("Again");
    again.relinkOnUpdate = true;
    BoxRenderer& plain = NewRenderer("Plain");
    Renderer::UpdateAllRenderersInternal();
    EXPECT_EQ(again.rendererUpdates, 1) << "linked again during the walk: not visited twice";
    EXPECT_EQ(plain.rendererUpdates, 1);
    EXPECT_TRUE(again.IsInDirtyList());
    Renderer::UpdateAllRenderersInternal();
    EXPECT_EQ(again.rendererUpdates, 2) << "it waits for the next walk";
    EXPECT_EQ(plain.rendererUpdates, 1) << "an unchanged renderer costs nothing";
    // With relinking off, one more walk empties the list, so the next part starts with only its
    // own renderers queued.
    again.relinkOnUpdate = false;
    Renderer::UpdateAllRenderersInternal();

    // One renderer deactivating another that still waits in the same walk: the other is skipped.
    BoxRenderer& first = NewRenderer("First");
    BoxRenderer& second = NewRenderer("Second");
    ASSERT_EQ(Renderer::GetRenderersToUpdate().front().GetData(), &second) << "linked last, walked first";
    // Linked last, this one is updated first and deactivates the other before its turn. The counts
    // then read 1 and 0, and the list ends up empty.
    second.unlinkOnUpdate = &first;
    Renderer::UpdateAllRenderersInternal();
    EXPECT_EQ(second.rendererUpdates, 1);
    EXPECT_EQ(first.rendererUpdates, 0);
    EXPECT_TRUE(Renderer::GetRenderersToUpdate().empty());
    second.unlinkOnUpdate = nullptr;

    // Deactivation and destruction unlink.
    BoxRenderer& waiting = NewRenderer("Waiting");
    waiting.Deactivate(Korva::kNormalDeactivate);
    EXPECT_FALSE(waiting.IsInDirtyList());
    BoxRenderer& destroyed = NewRenderer("Destroyed");
    EXPECT_TRUE(destroyed.IsInDirtyList());
    // Runs the cleanup step by itself, with no deactivation before it, so the unlinking has to
    // come from the cleanup.
    destroyed.MainThreadCleanup();
    EXPECT_FALSE(destroyed.IsInDirtyList());
}

TEST_F(RendererTest, DestroyedRendererLeavesTheScene)
{
    BoxRenderer& kept = Joined("Kept");
    Korva::GameObject& gameObject = NewObject("Gone");
    NewRenderer(gameObject);
    Renderer::UpdateAllRenderersInternal();
    // One node for each renderer; the check after the teardown expects exactly the other one to
    // remain.
    ASSERT_EQ(Korva::GetScene().GetNodeCount(), 2);
    // Torn down without a deactivation first.
    m_GameObjects.erase(std::find(m_GameObjects.begin(), m_GameObjects.end(), &gameObject));
    DestroyHierarchy(&gameObject);
    EXPECT_EQ(Korva::GetScene().GetNodeCount(), 1);
    EXPECT_EQ(Korva::GetScene().GetRendererNode(kept.GetSceneHandle()).renderer, &kept);
}

// A removal put off during OnWillRenderObject, then one allowed in OnPostRender that moves the pending node.
TEST_F(RendererTest, RemovalsAcrossOneCameraKeepEveryNodeRight)
{
    // Each call joins one renderer, so the nodes are B at 0, Middle at 1 and A at 2.
    BoxRenderer& b = Joined("B");
    BoxRenderer& middle = Joined("Middle");
    BoxRenderer& a = Joined("A");
    Korva::Scene& scene = Korva::GetScene();
    ASSERT_EQ(a.GetSceneHandle(), 2) << "A is the last node";

    LogRecorder log;
    // While the flag is set, disabling A clears its handle, but the node stays in the array until
    // the camera ends.
    scene.SetPreventAddRemoveRenderer(true);
    a.SetEnabled(false);
    scene.SetPreventAddRemoveRenderer(false);
    EXPECT_EQ(a.GetSceneHandle(), -1);
    // This removal is allowed, so the last node, A's pending one, moves into slot 0 and leaves A,
    // Middle. EndCameraRender then has to remove A at 0, not at its old index 2, and Middle moves
    // down to 0.
    b.SetEnabled(false);
    scene.EndCameraRender();
    // Using the stale index 2 would fall outside the two nodes left after B's removal.
    EXPECT_FALSE(log.Contains("Invalid SceneHandle", kError));
    ASSERT_EQ(scene.GetNodeCount(), 1);
    EXPECT_EQ(scene.GetRendererNode(0).renderer, &middle);
    EXPECT_EQ(middle.GetSceneHandle(), 0);
    EXPECT_EQ(a.GetSceneHandle(), -1);

    a.SetEnabled(true);
    Renderer::UpdateAllRenderersInternal();
    ASSERT_TRUE(a.IsInScene());
    // Resets visibility first, so that the check below depends on this camera's output. It passes
    // only if A's new handle leads to A's own node.
    scene.NotifyInvisible();
    See({ &a });
    EXPECT_TRUE(a.IsVisibleInScene());
}

TEST_F(RendererTest, Materials)
{
    BoxRenderer& renderer = Joined("Materials");
    Korva::Scene& scene = Korva::GetScene();
    // Empties the bounds queue, so the size of 1 checked below comes from the change of material
    // count alone.
    scene.RecalculateDirtyBounds();
    renderer.SetMaterialCount(3);
    EXPECT_EQ(renderer.GetMaterialCount(), 3);
    EXPECT_EQ(scene.GetDirtyAABBList().size(), 1u);
    scene.RecalculateDirtyBounds();

    // Index 5 is outside the three slots, so the value 2 is dropped. The call still creates the
    // list, with each slot mapped to itself: 0, 1, 2.
    renderer.SetSubsetIndex(5, 2);
    ASSERT_EQ(renderer.GetSubsetIndexCount(), 3u);
    for (int i = 0; i < 3; ++i)
        EXPECT_EQ(renderer.GetSubsetIndex(i), i);
    EXPECT_EQ(scene.GetDirtyAABBList().size(), 1u) << "ignored index, bounds still queued";

    // The list is 0, 7, 2 before the count grows. Growing to 5 keeps those entries and fills the
    // new ones with their own index, giving 0, 7, 2, 3, 4.
    renderer.SetSubsetIndex(1, 7);
    renderer.SetMaterialCount(5);
    ASSERT_EQ(renderer.GetSubsetIndexCount(), 5u) << "healed to the count";
    EXPECT_EQ(renderer.GetSubsetIndex(1), 7);
    EXPECT_EQ(renderer.GetSubsetIndex(3), 3);
    EXPECT_EQ(renderer.GetSubsetIndex(4), 4);
    renderer.SetMaterialCount(2);
    EXPECT_EQ(renderer.GetSubsetIndexCount(), 2u);
    // Without a list, a subset index reads as the slot number itself, so slot 1 gives 1 again and
    // not the stored 7.
    renderer.ClearSubsetIndices();
    EXPECT_EQ(renderer.GetSubsetIndex(1), 1);

    // Indices outside the list are logged and change nothing; they read as no material.
    Korva::Material* material = CreateObjectFromCode<Korva::Material>();
    const PPtr<Korva::Material> reference(material);
    // With two materials these are a negative index and the first one past the end.
    for (int index : { -2, 2 })
    {
        SCOPED_TRACE(index);
        LogRecorder log;
        renderer.SetMaterial(reference, index);
        EXPECT_TRUE(log.Contains("out of range", kError));
        EXPECT_EQ(renderer.GetMaterialCount(), 2);
        EXPECT_TRUE(renderer.GetMaterial(index).GetInstanceID() == 0);
    }
    renderer.SetMaterial(reference, 1);
    EXPECT_EQ(renderer.GetMaterial(1), reference);
    EXPECT_TRUE(renderer.GetMaterial(0).GetInstanceID() == 0);
    DestroySingleObject(material);
}

TEST_F(RendererTest, InstantiatedMaterialBeyondTheListGrowsIt)
{
    Shader* shader = CreateObjectFromCode<Shader>();
    // Set before the default material is requested, and reset to null at the end before the shader
    // is destroyed, so the global default does not outlive it.
    Shader::SetDefault(shader);
    Korva::Material* defaultMaterial = Korva::Material::GetDefaultDiffuseMaterial();
    ASSERT_NE(defaultMaterial, nullptr);
    BoxRenderer& renderer = NewRenderer("Instanced");
    ASSERT_EQ(renderer.GetMaterialCount(), 1);

    // Slot 3 of a one-slot list needs four slots, so 0 to 2 are left empty and slot 3 gets the new
    // material. It has to be a copy, as changes to the shared default would show on other users of
    // it.
    Korva::Material* instance = renderer.GetAndAssignInstantiatedMaterial(3, true);
    ASSERT_NE(instance, nullptr);
    EXPECT_NE(instance, defaultMaterial);
    ASSERT_EQ(renderer.GetMaterialCount(), 4);
    for (int i = 0; i < 3; ++i)
        EXPECT_EQ(renderer.GetMaterial(i).GetInstanceID(), 0) << i;
    EXPECT_EQ(renderer.GetMaterial(3), PPtr<Korva::Material>(instance));
    // The slot already holds this renderer's own material, so the same pointer comes back and no
    // further copy is made.
    EXPECT_EQ(renderer.GetAndAssignInstantiatedMaterial(3, true), instance) << "already its own copy";
    EXPECT_EQ(renderer.GetMaterialCount(), 4);

    DestroySingleObject(instance);
    DestroySingleObject(defaultMaterial);
    Shader::SetDefault(nullptr);
    DestroySingleObject(shader);
}

TEST_F(RendererTest, PropertyBlockIsCopiedAndRehashed)
{
    BoxRenderer& renderer = NewRenderer("Block");
    MaterialPropertyBlock block;
    Vireshold::FastPropertyName name;
    name.Init("_Amount");
    block.AddPropertyFloat(name, 2.5f);
    renderer.SetPropertyBlock(block);
    MaterialPropertyBlock* own = renderer.GetCustomProperties();
    ASSERT_NE(own, nullptr);
    EXPECT_NE(own, &block);
    ASSERT_NE(own->FindFloat(name), nullptr);
    EXPECT_EQ(*own->FindFloat(name), 2.5f);
    // The hash kept in the renderer's copy is compared with one computed afresh from the source,
    // so storing a block has to bring the hash up to date.
    EXPECT_EQ(own->GetHash(), block.ComputeHash());

    block.ReplacePropertyFloat(name, 4.0f);
    EXPECT_EQ(*own->FindFloat(name), 2.5f) << "a copy, not a view";
    renderer.ClearPropertyBlock();
    EXPECT_EQ(renderer.GetCustomProperties(), nullptr);
    // After clearing, the plain getter gives null, while this one still returns a block, an empty
    // one.
    EXPECT_TRUE(renderer.GetPropertyBlockRememberToUpdateHash().IsEmpty());
}

TEST_F(RendererTest, SortingKey)
{
    // Layer "Back" sits before "Default", "Front" after it.
    UseSortingLayers({ { "Back", 11 }, { "Default", 0 }, { "Front", 22 } });
    struct Case
    {
        const char* what;
        const char* layer;
        int16_t order;
        uint32_t key;
    };
    // The layer part is the position relative to Default, not the ID: Back is -1 and gives 0x7FFF,
    // Front is +1 and gives 0x8001. The order is shifted the same way, so -32768 gives 0x0000 and
    // 3 gives 0x8003. A name that is not in the list falls back to Default.
    const Case cases[] = {
        { "default", "Default", 0, 0x80008000u },
        { "lowest order", "Default", -32768, 0x80000000u },
        { "highest order", "Default", 32767, 0x8000FFFFu },
        { "before default", "Back", 0, 0x7FFF8000u },
        { "after default", "Front", 3, 0x80018003u },
        { "unknown name", "Nowhere", 0, 0x80008000u },
        { "empty name", "", 0, 0x80008000u },
    };
    for (const Case& c : cases)
    {
        SCOPED_TRACE(c.what);
        BoxRenderer& renderer = NewRenderer(c.what);
        renderer.SetSortingLayerName(c.layer);
        renderer.SetSortingOrder(c.order);
        EXPECT_EQ(renderer.GetSortingKey(), c.key);
    }

    // The same order again leaves the key alone (even one written behind the setter's back).
    BoxRenderer& renderer = NewRenderer("Same");
    renderer.SetSortingOrder(5);
    const uint32_t key = renderer.GetSortingKey();
    renderer.SetSortingOrder(5);
    EXPECT_EQ(renderer.GetSortingKey(), key);
    // The layer value then falls back to 0, the same as Default.
    renderer.SetSortingLayerID(99);
    EXPECT_EQ(renderer.GetSortingLayerValue(), 0) << "an ID not in the list";
}

TEST_F(RendererTest, StaticallyBatchedRenderersDrawWithTheirRootOrTheIdentityTransform)
{
    // This transform sits on a game object of its own, which is not in the fixture's list and so
    // is not destroyed by TearDown.
    Transform* identity = Renderer::GetIdentityTransform();
    ASSERT_NE(identity, nullptr);
    ASSERT_NE(identity->GetGameObjectPtr(), nullptr);
    EXPECT_EQ(identity->GetGameObjectPtr()->GetHideFlags(), 61);
    EXPECT_EQ(identity->GetGameObjectPtr()->QueryComponentTransform(), identity);

    Korva::GameObject& gameObject = NewObject("Batched");
    gameObject.QueryComponentTransform()->SetPosition(Vector3f(5, 0, 0));
    BoxRenderer& renderer = NewRenderer(gameObject);
    EXPECT_EQ(renderer.GetTransform(), gameObject.QueryComponentTransform());
    // Setting a subset index creates the subset list, and having one is what makes the renderer
    // count as batched. The value 0 for slot 0 changes no mapping, yet the renderer stops using
    // its own transform.
    renderer.SetSubsetIndex(0, 0);
    EXPECT_EQ(renderer.GetTransform(), identity) << "batched without a root";
    Korva::GameObject& root = NewObject("Root");
    root.QueryComponentTransform()->SetPosition(Vector3f(0, 2, 0));
    renderer.SetStaticBatchRoot(PPtr<Transform>(root.QueryComponentTransform()));
    EXPECT_EQ(renderer.GetTransform(), root.QueryComponentTransform());
    // Needed after the root changes, so that the bounds are worked out again. The box centre is
    // then (0, 2, 0) from the root and not (5, 0, 0) from the renderer's own object.
    renderer.SetTransformDirty();
    AABB bounds;
    renderer.GetWorldAABB(bounds);
    EXPECT_EQ(bounds.GetCenter(), Vector3f(0, 2, 0));
}

// The stored form: field order, aligns, meta flags and the light-probe usage kept as a bool.
TEST_F(RendererTest, StoredForm)
{
    BoxRenderer& renderer = NewRenderer("Stored");
    Korva::GameObject& anchor = NewObject("Anchor");
    Korva::Material* material = CreateObjectFromCode<Korva::Material>();
    renderer.SetEnabled(false);
    renderer.SetCastShadows(0);
    renderer.SetReceiveShadows(false);
    renderer.SetLightmapIndexInt(3, kLightmapBaked);
    renderer.SetLightmapSTNoDirty(Vector4f(2, 3, 4, 5), kLightmapRealtime);
    renderer.SetMaterialCount(2);
    renderer.SetMaterial(PPtr<Korva::Material>(material), 1);
    renderer.SetSubsetIndex(1, 6);
    renderer.SetStaticBatchRoot(PPtr<Transform>(anchor.QueryComponentTransform()));
    renderer.SetReflectionProbeUsage(3);
    renderer.SetProbeAnchor(PPtr<Transform>(anchor.QueryComponentTransform()));
    renderer.SetSortingLayerID(77);
    renderer.SetSortingOrder(-2);

    const std::vector<uint8_t> bytes = WriteObject(renderer);
    // A reference is a file index and a 64-bit local identifier.
    const size_t kRef = 12;
    // Offsets in bytes: enabled at 12, the two shadow flags sharing the word at 16, the two 16-bit
    // lightmap indices sharing the word at 20, and the tiling at 24.
    const size_t enabled = kRef, castShadows = enabled + 4, indices = castShadows + 4, tiling = indices + 4;
    // The tiling takes two vectors of 16 bytes, and a list is a 4-byte count followed by its
    // elements. That puts materials at 56, subsets at 56 + 4 + 24 = 84 and the batch root at 84 +
    // 4 + 8 = 96.
    const size_t materials = tiling + 32, subsets = materials + 4 + 2 * kRef, root = subsets + 4 + 2 * 4;
    const size_t probes = root + kRef, reflection = probes + 4, anchorAt = reflection + 4, layer = anchorAt + kRef;
    // The last word holds the 16-bit sorting order and two bytes of padding. With the layer at 128
    // the whole object takes 136 bytes.
    const size_t end = layer + 4 + 4;
    auto Int = [&](size_t at) {
        int32_t value;
        // Copied out because a byte buffer cannot be read through an int pointer without breaking
        // the aliasing rules.
        std::memcpy(&value, &bytes[at], 4);
        return value;
    };
    ASSERT_EQ(bytes.size(), end);
    EXPECT_EQ(bytes[enabled], 0);
    EXPECT_EQ(bytes[castShadows], 0);
    EXPECT_EQ(bytes[castShadows + 1], 0) << "m_ReceiveShadows";
    // The first index is in the low half and the second in the high half, where none is 0xFFFF.
    EXPECT_EQ(Int(indices), 0xFFFF0003) << "baked 3, realtime none";
    float realtime[4];
    std::memcpy(realtime, &bytes[tiling + 16], 16);
    EXPECT_EQ(Vector4f(realtime[0], realtime[1], realtime[2], realtime[3]), Vector4f(2, 3, 4, 5));
    EXPECT_EQ(Int(materials), 2);
    EXPECT_EQ(Int(subsets), 2);
    // Skips the count and the first element, 4 bytes each, to reach slot 1.
    EXPECT_EQ(Int(subsets + 8), 6);
    EXPECT_EQ(bytes[probes], 1) << "usage 1 stored as true";
    EXPECT_EQ(Int(reflection), 3);
    EXPECT_EQ(Int(layer), 77);
    // The order is in the low half, where -2 is stored as 0xFFFE; the cast to 16 bits restores the
    // sign.
    EXPECT_EQ((int16_t)(Int(layer + 4) & 0xFFFF), -2);
    EXPECT_EQ(Int(layer + 4) >> 16, 0) << "padded";

    // Read back into a fresh renderer (attached to nothing: the read names the other game object): the same bytes.
    BoxRenderer& copy = *static_cast<BoxRenderer*>(
        Object::Produce(kBoxRendererClassID, 0, kMemBaseObject, kCreateObjectDefault));
    copy.Reset();
    ASSERT_TRUE(ReadObject(copy, bytes));
    // Writing the copy again gives identical bytes, so a field that was read but not kept, or
    // written differently, would show up here.
    EXPECT_EQ(WriteObject(copy), bytes);
    EXPECT_FALSE(copy.GetEnabled());
    EXPECT_EQ(copy.GetMaterial(1), PPtr<Korva::Material>(material));
    EXPECT_EQ(copy.GetSubsetIndex(1), 6);
    EXPECT_EQ(copy.GetLightProbeUsage(), 1);

    // Usage 2 is written as false and drops to 0; a stored false reads as 0.
    renderer.SetLightProbeUsage(2);
    // The write itself changes the renderer: its usage reads 0 afterwards, although nothing was
    // read back into it.
    const std::vector<uint8_t> off = WriteObject(renderer);
    EXPECT_EQ(off[probes], 0);
    EXPECT_EQ(renderer.GetLightProbeUsage(), 0);
    ASSERT_TRUE(ReadObject(copy, off));
    EXPECT_EQ(copy.GetLightProbeUsage(), 0);

    // Type tree: names in order, meta flags, compact vectors.
    TypeTree tree;
    GenerateTypeTree(renderer, &tree);
    std::vector<std::string> names;
    std::vector<uint32_t> flags;
    // Follows the siblings under the root, so just the renderer's own top-level fields are listed
    // and not the parts inside them.
    for (TypeTreeIterator field = tree.Root().Children(); !field.IsNull(); field = field.Next())
    {
        names.push_back(field.Name());
        // The bits in 0xC000 are masked out, so the comparison below does not depend on them.
        flags.push_back(field.GetNode().m_MetaFlag & ~0xC000u);
    }
    const std::vector<std::string> expectedNames = {
        "m_GameObject",          "m_Enabled",         "m_CastShadows",       "m_ReceiveShadows",
        "m_LightmapIndex",       "m_LightmapIndexDynamic", "m_LightmapTilingOffset", "m_LightmapTilingOffsetDynamic",
        "m_Materials",           "m_SubsetIndices",   "m_StaticBatchRoot",   "m_UseLightProbes",
        "m_ReflectionProbeUsage", "m_ProbeAnchor",    "m_SortingLayerID",    "m_SortingOrder"
    };
    ASSERT_EQ(names, expectedNames);
    // The first entry is taken from the result itself, so the flags of m_GameObject are left open
    // while the other fifteen are fixed.
    const std::vector<uint32_t> expectedFlags = { flags[0], 0, 0, 0, 0x800001, 0x800001, 0xA00001, 0xA00001,
                                                  0, 1, 1, 0, 0, 0, 1, 1 };
    EXPECT_EQ(flags, expectedFlags);

    // Remapping visits the materials, the batch root and the probe anchor.
    RecordingIDs ids;
    RemapPPtrTransfer remap(kNoTransferInstructionFlags, false);
    remap.SetGenerateIDFunctor(&ids);
    renderer.VirtualRedirectTransfer(remap);
    const int anchorID = anchor.QueryComponentTransform()->GetInstanceID();
    // The order is that of the stored fields: the game object, material slot 0 (empty, so 0),
    // material slot 1, the batch root and the probe anchor. The last two are the same transform,
    // so its ID appears twice.
    EXPECT_EQ(ids.seen, (std::vector<int>{ renderer.GetGameObject().GetInstanceID(), 0, material->GetInstanceID(),
                                            anchorID, anchorID }));
    // The copy belongs to no game object, so TearDown would not reach it.
    DestroySingleObject(&copy);
    DestroySingleObject(material);
}
}
