/*
 * The tests drive Korva::Scene with fake renderers that write each notification into one shared
 * event list, so a test can check who was told what and in which order. A handle is an index into
 * the scene's node array; a removal can move another node into the freed index, and the fake
 * stores the new handle it is told. Cull plays a camera by invoking the global after-culling
 * callback, which the scene hears while it is alive. The calls follow frame order: NotifyInvisible
 * opens a frame, culls mark what is seen, and EndCameraRender carries out removals that were put
 * off. TearDown destroys the scene, so handles start at 0 again in the next test.
 */
#include <gtest/gtest.h>

#include <memory>
#include <string>
#include <vector>

#include "LogCapture.h"
#include "Runtime/Camera/BaseRenderer.h"
#include "Runtime/Camera/Scene.h"
#include "Runtime/Utilities/GlobalCallbacks.h"

namespace
{
// A renderer that records what the scene tells it and keeps its handle as a component would.
class FakeRenderer : public BaseRenderer
{
public:
    // The event list is borrowed and must outlive the renderer, since the overrides below push
    // into it.
    explicit FakeRenderer(std::vector<std::string>* events, const char* name = "")
        : BaseRenderer(kRendererUnknown), m_Events(events), m_Name(name)
    {
    }
    void Render(int, const ChannelAssigns&) override {}
    int GetLayer() const override { return layer; }
    int GetMaterialCount() const override { return 0; }
    PPtr<Korva::Material> GetMaterial(int) const override { return PPtr<Korva::Material>(); }
    // The box is built from center at the moment of the call, so a changed center reaches the
    // scene's copy of the bounds only when the scene asks again.
    void UpdateTransformInfo() override
    {
        m_TransformInfo.worldAABB = AABB(center, Vector3f(1, 1, 1));
        ++updates;
    }
    // The base handler must still run: IsVisibleInScene, which VisibilityOverFrames checks,
    // belongs to the base class.
    void RendererBecameVisible() override
    {
        BaseRenderer::RendererBecameVisible();
        m_Events->push_back(m_Name + " visible");
    }
    void RendererBecameInvisible() override
    {
        BaseRenderer::RendererBecameInvisible();
        m_Events->push_back(m_Name + " invisible");
    }
    // Called when a removal moves this renderer's node to another index. Without storing the new
    // handle, a later Remove would pass an index that now belongs to another node or to none. The
    // first handle does not come this way; Add stores what AddRenderer returns.
    void NotifySceneHandleChange(int newHandle) override
    {
        handle = newHandle;
        m_Events->push_back(m_Name + " moved");
    }
    // Marks the renderer itself dirty; the tests queue its handle in the scene with SetDirtyAABB
    // as a separate step.
    void Move(const Vector3f& to)
    {
        center = to;
        SetTransformDirty();
    }

    int layer = 0;
    // -1 stands for not being in the scene.
    int handle = -1;
    int updates = 0;
    Vector3f center = Vector3f(0, 0, 0);

private:
    std::vector<std::string>* m_Events;
    std::string m_Name;
};

class SceneTest : public ::testing::Test
{
protected:
    // Runs before the fixture's members are destroyed, so the scene is gone before the renderers
    // its nodes point at.
    void TearDown() override { Korva::Scene::CleanupClass(); }

    Korva::Scene& GetScene() { return Korva::GetScene(); }

    // Creates a renderer without adding it to the scene. The vector holds owning pointers, so the
    // returned address stays valid when the vector grows.
    FakeRenderer* Make(const char* name)
    {
        m_Renderers.push_back(std::make_unique<FakeRenderer>(&m_Events, name));
        return m_Renderers.back().get();
    }
    FakeRenderer* Add(const char* name)
    {
        FakeRenderer* renderer = Make(name);
        renderer->handle = GetScene().AddRenderer(renderer);
        return renderer;
    }
    // Disables a renderer the way the component does: leave the scene, forget the handle.
    void Remove(FakeRenderer* renderer)
    {
        // While removal is prevented the node stays behind, marked disabled, although the renderer
        // has already forgotten its handle.
        GetScene().RemoveRenderer(renderer->handle);
        renderer->handle = -1;
    }
    // One camera's cull seeing the given handles (all dynamic).
    void Cull(const std::vector<int>& handles)
    {
        // IndexList takes a pointer to non-const ints, hence the copy, which has to live until
        // Invoke returns.
        std::vector<int> indices(handles);
        IndexList lists[2];
        lists[1].indices = indices.data();
        lists[1].size = (int)indices.size();
        // Going through the callback instead of calling the scene directly also exercises the
        // scene's registration.
        GlobalCallbacks::Get().afterCullingOutputReady.Invoke(lists, nullptr);
    }
    std::vector<std::string> TakeEvents()
    {
        std::vector<std::string> events;
        // The swap empties the log, so each check sees just the events since the previous take.
        events.swap(m_Events);
        return events;
    }

    // Declared before the renderers and therefore destroyed after them, as they hold a pointer to
    // it.
    std::vector<std::string> m_Events;
    std::vector<std::unique_ptr<FakeRenderer> > m_Renderers;
};

TEST_F(SceneTest, AddAppendsNodeWithLayerBoundsAndHandle)
{
    FakeRenderer* a = Make("a");
    a->layer = 5;
    a->center = Vector3f(3, 0, 0);
    // Layer and centre are set first because the node takes its copies while being added. The
    // handle is the node count before the call: 0, then 1.
    EXPECT_EQ(0, GetScene().AddRenderer(a));
    EXPECT_EQ(1, GetScene().AddRenderer(Make("b")));

    const SceneNode& node = GetScene().GetRendererNode(0);
    EXPECT_EQ(a, node.renderer);
    EXPECT_EQ(5, node.layer);
    EXPECT_EQ(-1, node.umbraIndex);
    EXPECT_FALSE(node.disable || node.dirtyAABB || node.needsCullCallback);
    EXPECT_EQ(Vector3f(3, 0, 0), GetScene().GetRendererAABB(0).GetCenter());
    EXPECT_EQ(2, GetScene().GetDynamicObjectCount());
    EXPECT_EQ(0, GetScene().GetStaticObjectCount());
}

TEST_F(SceneTest, RemoveSwapsLastNodeIntoFreedSlot)
{
    std::vector<FakeRenderer*> renderers;
    for (int i = 0; i < 10; ++i)
        renderers.push_back(Add(("r" + std::to_string(i)).c_str()));
    // Gives the last node state worth carrying: a stale box, a place in the dirty queue and a
    // visibility byte. The removal below has to move all of it along.
    renderers[9]->Move(Vector3f(9, 0, 0));
    GetScene().SetDirtyAABB(9);
    Cull({9});
    TakeEvents();

    EXPECT_EQ(renderers[3], GetScene().RemoveRenderer(3));

    ASSERT_EQ(9, GetScene().GetNodeCount());
    EXPECT_EQ(renderers[9], GetScene().GetRendererNode(3).renderer);
    EXPECT_EQ(3, renderers[9]->handle);
    EXPECT_EQ(std::vector<std::string>{"r9 moved"}, TakeEvents());
    EXPECT_EQ(Korva::Scene::kVisibleCurrentFrame | Korva::Scene::kBecameVisibleCalled,
              GetScene().GetVisibilityByte(3));
    // Still bounds-dirty: queued again under its new handle and refreshed there.
    EXPECT_EQ(3, GetScene().GetDirtyAABBList().back());
    // Handle 9 was queued before the swap and now lies past the nine nodes, so the refresh has to
    // reach this node through handle 3.
    GetScene().RecalculateDirtyBounds();
    EXPECT_EQ(Vector3f(9, 0, 0), GetScene().GetRendererAABB(3).GetCenter());
    EXPECT_TRUE(GetScene().GetDirtyAABBList().empty());

    // Removing the last node moves nothing.
    EXPECT_EQ(renderers[8], GetScene().RemoveRenderer(8));
    // Slot 8 was the last of nine, so no other node needs a new handle.
    EXPECT_EQ(8, GetScene().GetNodeCount());
    EXPECT_TRUE(TakeEvents().empty());
}

TEST_F(SceneTest, InvalidHandlesAreLoggedAndIgnored)
{
    Add("a");
    // With one node the valid range is just 0, so 1 tests the first index past the end. The log
    // capture is made anew for each handle so that one error cannot satisfy the next check.
    for (int handle : {-1, 1, 100})
    {
        LogCapture log;
        EXPECT_EQ(nullptr, GetScene().RemoveRenderer(handle)) << handle;
        EXPECT_TRUE(log.HasError("Invalid SceneHandle")) << handle;
    }
    EXPECT_EQ(1, GetScene().GetNodeCount());
}

TEST_F(SceneTest, PreventedRemovalsWaitForEndCameraRenderHighestFirst)
{
    std::vector<FakeRenderer*> renderers;
    for (int i = 0; i < 5; ++i)
        renderers.push_back(Add(("r" + std::to_string(i)).c_str()));
    // While prevention is on, an add is refused with -1 and a removal just marks its node, so the
    // indices of all five nodes stay put.
    GetScene().SetPreventAddRemoveRenderer(true);
    EXPECT_EQ(-1, GetScene().AddRenderer(Make("late")));
    Remove(renderers[1]);
    Remove(renderers[3]);
    EXPECT_EQ(5, GetScene().GetNodeCount());
    EXPECT_TRUE(GetScene().GetRendererNode(1).disable);
    EXPECT_TRUE(GetScene().GetRendererNode(3).disable);
    GetScene().SetPreventAddRemoveRenderer(false);

    LogCapture log;
    // Removing 3 first moves r4 from 4 to 3; removing 1 then moves r4 on to 1. What remains is r0,
    // r4, r2.
    GetScene().EndCameraRender();
    EXPECT_TRUE(log.Lines().empty());
    ASSERT_EQ(3, GetScene().GetNodeCount());
    EXPECT_TRUE(GetScene().GetPendingRemoval().empty());
    for (int handle = 0; handle < 3; ++handle)
    {
        const FakeRenderer* renderer = static_cast<const FakeRenderer*>(GetScene().GetRendererNode(handle).renderer);
        EXPECT_EQ(handle, renderer->handle);
        EXPECT_FALSE(GetScene().GetRendererNode(handle).disable);
    }
    EXPECT_EQ(renderers[4], GetScene().GetRendererNode(1).renderer);
}

// A removal put off while prevented (A, the last node, disabled in OnWillRenderObject) followed by an allowed one in
// the same camera (B, disabled in OnPostRender) that swaps A's node into B's slot: A's pending handle follows its node
// and A is not told a handle.
TEST_F(SceneTest, AllowedRemovalMovingPendingNodeKeepsPendingHandle)
{
    FakeRenderer* b = Add("b");
    FakeRenderer* c = Add("c");
    FakeRenderer* a = Add("a");
    GetScene().SetPreventAddRemoveRenderer(true);
    Remove(a);
    GetScene().SetPreventAddRemoveRenderer(false);
    // The nodes are b, c, a and handle 2 is pending. Freeing slot 0 moves a's node there, so the
    // pending entry has to change from 2 to 0; left at 2 it would lie past the two remaining nodes
    // and be logged as invalid.
    Remove(b);
    EXPECT_EQ(std::vector<int>{0}, std::vector<int>(GetScene().GetPendingRemoval().begin(),
                                                    GetScene().GetPendingRemoval().end()));
    EXPECT_EQ(-1, a->handle);
    TakeEvents();

    LogCapture log;
    // Removing slot 0 moves c from 1 to 0, which is the one handle change reported.
    GetScene().EndCameraRender();
    EXPECT_FALSE(log.HasError("Invalid SceneHandle"));
    ASSERT_EQ(1, GetScene().GetNodeCount());
    EXPECT_EQ(c, GetScene().GetRendererNode(0).renderer);
    EXPECT_EQ(0, c->handle);

    // Re-enabled, A is seen again next frame.
    a->handle = GetScene().AddRenderer(a);
    GetScene().NotifyInvisible();
    Cull({a->handle});
    EXPECT_EQ((std::vector<std::string>{"c moved", "a visible"}), TakeEvents());
}

TEST_F(SceneTest, VisibilityOverFrames)
{
    FakeRenderer* a = Add("a");
    FakeRenderer* b = Add("b");

    // Frame 1: seen by two cameras, reported once.
    GetScene().NotifyInvisible();
    Cull({a->handle});
    // The second sighting of a in the same frame adds no event, because the first already recorded
    // that the call was made.
    Cull({a->handle, b->handle});
    EXPECT_EQ((std::vector<std::string>{"a visible", "b visible"}), TakeEvents());
    EXPECT_TRUE(a->IsVisibleInScene());

    // Frame 2: only b is seen; nothing reported yet.
    GetScene().NotifyInvisible();
    Cull({b->handle});
    EXPECT_TRUE(TakeEvents().empty());

    // Frame 3 start: a was seen in frame 1, not in frame 2.
    GetScene().NotifyInvisible();
    EXPECT_EQ(std::vector<std::string>{"a invisible"}, TakeEvents());
    EXPECT_FALSE(a->IsVisibleInScene());
    Cull({});

    // Frame 4 start: b was seen in frame 2 only.
    GetScene().NotifyInvisible();
    EXPECT_EQ(std::vector<std::string>{"b invisible"}, TakeEvents());
    // Both renderers have been reported by now, and invisibility is reported once for each visible
    // period.
    GetScene().NotifyInvisible();
    EXPECT_TRUE(TakeEvents().empty());
}

TEST_F(SceneTest, CullIgnoresOutOfRangeIndicesAndEndsPrevention)
{
    FakeRenderer* a = Add("a");
    Add("b");
    Cull({0, 1});
    EXPECT_FALSE(GetScene().IsPreventAddRemoveRenderer());
    // Out-of-range indices from a cull are ignored.
    Cull({-1, 7});
    EXPECT_EQ(2, GetScene().GetNodeCount());
    EXPECT_EQ(0, a->handle);
}

TEST_F(SceneTest, DirtyBoundsQueuedOnceAndRefreshedOnRecalculate)
{
    FakeRenderer* a = Add("a");
    a->Move(Vector3f(5, 0, 0));
    // The second call finds the node already marked and adds nothing, and 42 is past the one node,
    // so a single entry remains. The stored box keeps its old centre until the recalculation.
    GetScene().SetDirtyAABB(a->handle);
    GetScene().SetDirtyAABB(a->handle);
    GetScene().SetDirtyAABB(42);
    EXPECT_EQ(1u, GetScene().GetDirtyAABBList().size());
    EXPECT_EQ(Vector3f(0, 0, 0), GetScene().GetRendererAABB(0).GetCenter());

    GetScene().RecalculateDirtyBounds();
    EXPECT_EQ(Vector3f(5, 0, 0), GetScene().GetRendererAABB(0).GetCenter());
    EXPECT_FALSE(GetScene().GetRendererNode(0).dirtyAABB);
    EXPECT_TRUE(GetScene().GetDirtyAABBList().empty());

    // A queued handle whose node has gone is skipped.
    GetScene().SetDirtyAABB(a->handle);
    Remove(a);
    GetScene().RecalculateDirtyBounds();
    EXPECT_TRUE(GetScene().GetDirtyAABBList().empty());
}

TEST_F(SceneTest, SceneRegistersAfterCullingCallbackWhileAlive)
{
    GetScene();
    // Other code may hold slots too, so the test compares the number of used slots before and
    // after instead of expecting an exact count.
    auto& callbacks = GlobalCallbacks::Get().afterCullingOutputReady;
    int registered = 0;
    for (int i = 0; i < 22; ++i)
        registered += callbacks.Get(i) != nullptr;
    EXPECT_GE(registered, 1);
    // TearDown calls this again, so a second cleanup without a scene has to be harmless.
    Korva::Scene::CleanupClass();
    int after = 0;
    for (int i = 0; i < 22; ++i)
        after += callbacks.Get(i) != nullptr;
    EXPECT_EQ(registered - 1, after);
}

TEST(BaseRendererTest, StartValues)
{
    std::vector<std::string> events;
    FakeRenderer renderer(&events);
    EXPECT_EQ(0x80008000u, renderer.GetSortingKey());
    EXPECT_EQ(1, renderer.GetCastShadows());
    EXPECT_TRUE(renderer.GetReceiveShadows());
    EXPECT_FALSE(renderer.IsVisibleInScene());
    EXPECT_TRUE(renderer.IsTransformDirty() && renderer.IsBoundsDirty());
    for (LightmapType type : {kLightmapBaked, kLightmapRealtime})
    {
        EXPECT_EQ(-1, renderer.GetLightmapIndexInt(type));
        EXPECT_EQ(Vector4f(1, 1, 0, 0), renderer.GetLightmapST(type));
    }
}

TEST(BaseRendererTest, LightmapIndexRange)
{
    struct Case
    {
        int index;
        uint16_t stored;
        int readBack;
        bool error;
    };
    // The index is kept in 16 bits, with 0xFFFF meaning none, so 65534 is the largest usable one.
    // Plain truncation would turn 65536 into index 0 and -2 into 65534; both must be logged and
    // stored as none instead. 65535 equals the stored form of none and passes without an error.
    const Case cases[] = {
        {-1, 0xFFFF, -1, false}, {0, 0, 0, false},          {65534, 0xFFFE, 65534, false},
        {65535, 0xFFFF, -1, false}, {65536, 0xFFFF, -1, true}, {-2, 0xFFFF, -1, true},
    };
    std::vector<std::string> events;
    for (const Case& c : cases)
    {
        FakeRenderer renderer(&events);
        AABB bounds;
        // Reading the bounds clears the dirty flags a new renderer starts with, so the last check
        // can show that the setter left them alone.
        renderer.GetWorldAABB(bounds);
        // A valid index goes in first, so a rejected one is seen to replace it with none and not
        // merely to leave it.
        renderer.SetLightmapIndexIntNoDirty(7, kLightmapRealtime);
        LogCapture log;
        renderer.SetLightmapIndexIntNoDirty(c.index, kLightmapRealtime);
        EXPECT_EQ(c.stored, renderer.GetLightmapIndexRaw(kLightmapRealtime)) << c.index;
        EXPECT_EQ(c.readBack, renderer.GetLightmapIndexInt(kLightmapRealtime)) << c.index;
        EXPECT_EQ(0xFFFF, renderer.GetLightmapIndexRaw(kLightmapBaked)) << c.index;
        EXPECT_EQ(c.error, log.HasError("Lightmap index must be less than 65535")) << c.index;
        EXPECT_FALSE(renderer.IsTransformDirty() || renderer.IsBoundsDirty()) << c.index;
    }
}
}
