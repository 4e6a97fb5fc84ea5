/*
 * Drives the render manager through whole frames and checks which cameras render, in what order,
 * and what its lists hold afterwards. The fixture makes enabled cameras and target textures and
 * destroys them after the test. Camera callbacks append to a shared event log, which the tests
 * read back as names and clear between frames when a frame must be judged alone. The display count
 * is a variable of the tests, reset to one at teardown, so a test can change it between steps.
 */
#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "CameraTestSupport.h"
#include "Runtime/Camera/Renderable.h"
#include "Runtime/Camera/RenderManager.h"
#include "fakes/RecordingGfxDevice.h"

namespace
{
// The shell's display count, as the cameras of this program see it.
int gDisplayCount = 1;
}

// Stands outside the unnamed namespace: inside it the function would have internal linkage, and
// other translation units could not link to it.
extern "C" int KorvaDisplayManager_DisplayCount()
{
    return gDisplayCount;
}

namespace
{
std::vector<std::string> Names(const RenderManager::CameraContainer& cameras)
{
    std::vector<std::string> names;
    for (const PPtr<Camera>& entry : cameras)
    {
        // The reference is resolved to a pointer at this moment. An entry whose camera no longer
        // resolves becomes "<dead>", so a stale entry shows up as a failed comparison and not as a
        // null dereference.
        Camera* camera = entry;
        names.push_back(camera != nullptr ? camera->GetGameObject().GetName() : "<dead>");
    }
    return names;
}

class RenderManagerTest : public testing::Test
{
protected:
    void TearDown() override
    {
        // Cameras a test destroyed are gone from the ID map.
        for (int id : m_Cameras)
            if (Camera* camera = dynamic_cast<Camera*>(Object::IDToPointer(id)))
                DestroyCamera(*camera);
        // Textures go after the cameras, so that no camera made by the fixture still targets a
        // texture when it is destroyed.
        for (RenderTexture* texture : m_Textures)
            DestroySingleObject(texture);
        // Emptying both lists lets teardown run more than once per test: the table-driven test
        // calls it after each case, and the framework calls it again at the end.
        m_Cameras.clear();
        m_Textures.clear();
        gDisplayCount = 1;
    }

    Camera& Make(const char* name, float depth = 0.0f)
    {
        Camera& camera = NewCamera(name, depth);
        // The ID is kept and not the address, because a test may destroy the camera itself and
        // teardown must be able to find that out.
        m_Cameras.push_back(camera.GetInstanceID());
        return camera;
    }

    RenderTexture& Texture(int width, int height)
    {
        m_Textures.push_back(&NewRenderTexture(width, height));
        return *m_Textures.back();
    }

    // The texture-before-screen order of a frame comes from these two calls; neither depth nor add
    // order can move a camera across them.
    void Frame()
    {
        GetRenderManager().RenderOffscreenCameras();
        GetRenderManager().RenderCameras(0);
    }

    CameraFixture m_Fixture;
    std::vector<int> m_Cameras;
    std::vector<RenderTexture*> m_Textures;
};
}

TEST_F(RenderManagerTest, AFrameRendersTextureCamerasFirstThenScreenCamerasByDepthInAddOrder)
{
    Make("A", 0);
    Make("B", 0);
    Make("C", -1);
    Camera& t = Make("T", 5);
    t.SetTargetTexture(&Texture(64, 32));
    // C leads with depth -1; A and B tie at 0 and keep the order in which they were made.
    EXPECT_EQ(Names(GetRenderManager().GetOnscreenCameras()), (std::vector<std::string>{ "C", "A", "B" }));
    EXPECT_EQ(Names(GetRenderManager().GetOffscreenCameras()), (std::vector<std::string>{ "T" }));

    Frame();
    EXPECT_EQ(PreRenderNames(), (std::vector<std::string>{ "T", "C", "A", "B" }));
    // Each camera is culled, then rendered, its events around its own clear.
    const std::vector<CameraEvent>& events = CameraEvents();
    // Four cameras with three events each: cull, pre render and post render.
    ASSERT_EQ(events.size(), 12u);
    EXPECT_EQ(events[0], (CameraEvent{ "pre cull", "T" }));
    EXPECT_EQ(events[1], (CameraEvent{ "pre render", "T" }));
    EXPECT_EQ(events[2], (CameraEvent{ "post render", "T" }));
    EXPECT_EQ(recordinggfx::Current().CountOf("Clear"), 4u);
    // Index 1 is B, the second camera made and the last in the order C, A, B.
    EXPECT_EQ(GetRenderManager().GetCurrentCamera().GetInstanceID(), m_Cameras[1])
        << "the last camera rendered stays current";
    EXPECT_FALSE(GetRenderManager().IsInsideCameraRendering());
}

TEST_F(RenderManagerTest, ListChangesWhileRendering)
{
    // Each case covers two frames: the one in which the change happens, and the next, which shows
    // the settled list.
    struct Case
    {
        const char* what;
        // Runs from the first camera's OnPreRender; the cameras are "First" (depth 0) and "Second" (depth 1).
        std::function<void(Camera& first, Camera& second)> change;
        std::vector<std::string> sameFrame;
        std::vector<std::string> onscreenAfter;
        std::vector<std::string> nextFrame;
    };
    const Case cases[] = {
        {"disabling and enabling again leaves one entry",
         [](Camera&, Camera& second) {
             second.SetEnabled(false);
             second.SetEnabled(true);
         },
         { "First", "Second" }, { "First", "Second" }, { "First", "Second" }},
        {"a camera enabled from a callback renders from the next frame on",
         [](Camera&, Camera& second) { second.SetEnabled(true); },
         { "First" }, { "First", "Second" }, { "First", "Second" }},
        {"a camera disabled from a callback is still walked but not rendered",
         [](Camera&, Camera& second) { second.SetEnabled(false); },
         { "First" }, { "First" }, { "First" }},
        {"a camera destroyed while cameras render leaves no entry",
         [](Camera&, Camera& second) {
             // Scripts are refused immediate destroys while cameras render; the engine itself may still do it.
             const bool refused = GetDisableImmediateDestruction();
             SetDisableImmediateDestruction(false);
             DestroyCamera(second);
             SetDisableImmediateDestruction(refused);
         },
         { "First" }, { "First" }, { "First" }},
        {"a new depth is applied when the camera is added again",
         [](Camera& first, Camera&) {
             // First goes from depth 0 to 2, past Second's 1. The running frame keeps its order,
             // and the re-added entry sorts behind Second.
             first.SetDepth(2);
             first.SetEnabled(false);
             first.SetEnabled(true);
         },
         { "First", "Second" }, { "Second", "First" }, { "Second", "First" }},
    };
    for (const Case& c : cases)
    {
        SCOPED_TRACE(c.what);
        Camera& first = Make("First", 0);
        Camera& second = Make("Second", 1);
        // The setup is chosen by the wording of the description, so rewording a case can change
        // what it tests. "disabled from" does not contain "enabled from", so only the one case
        // starts with Second off.
        const bool startsDisabled = std::string(c.what).find("enabled from") != std::string::npos;
        if (startsDisabled)
            second.SetEnabled(false);
        Camera* firstPtr = &first;
        Camera* secondPtr = &second;
        // The callback fires again in the second frame; without this flag the destroy case would
        // act on a camera that is already gone.
        bool done = false;
        ProbeOf(first).onPreRender = [&]() {
            if (!done)
            {
                done = true;
                c.change(*firstPtr, *secondPtr);
            }
        };
        CameraEvents().clear();
        GetRenderManager().RenderCameras(0);
        EXPECT_EQ(PreRenderNames(), c.sameFrame);
        EXPECT_EQ(Names(GetRenderManager().GetOnscreenCameras()), c.onscreenAfter);
        CameraEvents().clear();
        GetRenderManager().RenderCameras(0);
        EXPECT_EQ(PreRenderNames(), c.nextFrame);
        // The callback holds references to locals of this iteration, so it is dropped before they
        // go out of scope.
        ProbeOf(first).onPreRender = nullptr;
        // Without this, the cameras of one case would still be listed in the next.
        TearDown();
    }
}

TEST_F(RenderManagerTest, ATargetTextureMovesAnEnabledCameraBetweenTheLists)
{
    Camera& a = Make("A");
    Camera& b = Make("B");
    RenderTexture& texture = Texture(64, 32);
    b.SetTargetTexture(&texture);
    EXPECT_EQ(Names(GetRenderManager().GetOnscreenCameras()), (std::vector<std::string>{ "A" }));
    EXPECT_EQ(Names(GetRenderManager().GetOffscreenCameras()), (std::vector<std::string>{ "B" }));
    // 64 / 32 gives 2.
    EXPECT_FLOAT_EQ(b.GetAspect(), 2.0f) << "the aspect follows the texture";
    b.SetTargetTexture(nullptr);
    EXPECT_EQ(Names(GetRenderManager().GetOnscreenCameras()), (std::vector<std::string>{ "A", "B" }));
    EXPECT_TRUE(GetRenderManager().GetOffscreenCameras().empty());
    EXPECT_FLOAT_EQ(b.GetAspect(), 1.25f);

    // A disabled camera is in no list and joins none.
    a.SetEnabled(false);
    a.SetTargetTexture(&texture);
    EXPECT_EQ(Names(GetRenderManager().GetOnscreenCameras()), (std::vector<std::string>{ "B" }));
    EXPECT_TRUE(GetRenderManager().GetOffscreenCameras().empty());
}

TEST_F(RenderManagerTest, RemovingTheCurrentCameraMakesTheFirstScreenCameraCurrentOrNone)
{
    Camera& a = Make("A", 0);
    Camera& b = Make("B", 1);
    RenderManager& manager = GetRenderManager();
    manager.SetCurrentCamera(&b);
    a.SetEnabled(false);
    EXPECT_EQ(manager.GetCurrentCameraPtr(), &b) << "another camera's removal changes nothing";
    a.SetEnabled(true);
    b.SetEnabled(false);
    EXPECT_EQ(manager.GetCurrentCameraPtr(), &a);
    a.SetEnabled(false);
    EXPECT_EQ(manager.GetCurrentCameraPtr(), nullptr);
    // ID 0 shows that the stored reference itself is empty, not just that it fails to resolve.
    EXPECT_EQ(manager.GetCurrentCamera().GetInstanceID(), 0);
}

TEST_F(RenderManagerTest, DisplaysBeyondTheMainScreen)
{
    // Two displays are connected: a camera on display 1 is listed, but display 1 is never active here.
    gDisplayCount = 2;
    Camera& second = Make("Second display");
    second.SetEnabled(false);
    // The display is set while the camera is disabled, so enabling it is what makes it join with
    // display 1.
    second.SetTargetDisplay(1);
    second.SetEnabled(true);
    Make("Main");
    EXPECT_TRUE(second.GetEnabled());
    EXPECT_EQ(GetRenderManager().GetOnscreenCameras().size(), 2u);
    GetRenderManager().RenderCameras(0);
    EXPECT_EQ(PreRenderNames(), (std::vector<std::string>{ "Main" }));

    // With one display, a camera for display 1 turns itself off when it joins.
    gDisplayCount = 1;
    // The camera joined while two displays were connected, so it has to leave and join again to
    // meet the new count.
    second.SetEnabled(false);
    second.SetEnabled(true);
    EXPECT_FALSE(second.GetEnabled());
    EXPECT_EQ(Names(GetRenderManager().GetOnscreenCameras()), (std::vector<std::string>{ "Main" }));
}

TEST_F(RenderManagerTest, TextureCamerasRunWithTheViewportSavedAndRestored)
{
    Camera& t = Make("T");
    t.SetTargetTexture(&Texture(64, 32));
    t.SetNormalizedViewportRect(Rectf(0.5f, 0.5f, 0.5f, 0.5f));
    RenderManager& manager = GetRenderManager();
    // Four different values, so a swapped or partly restored rectangle would not compare equal.
    manager.SetCurrentViewport(RectInt(1, 2, 3, 4));
    manager.RenderOffscreenCameras();
    EXPECT_EQ(PreRenderNames(), (std::vector<std::string>{ "T" }));
    EXPECT_EQ(manager.GetCurrentViewport(), RectInt(1, 2, 3, 4)) << "the camera's own viewport was undone";
    CameraEvents().clear();
    manager.RenderCameras(0);
    EXPECT_TRUE(PreRenderNames().empty()) << "texture cameras are not screen cameras";
}

TEST_F(RenderManagerTest, CameraRenderablesAreRemovedWithEveryEntry)
{
    struct Nothing : Renderable
    {
        void RenderRenderable(const CullResults&, Vireshold::ShaderPassContext&) override {}
    };
    Nothing halo, other;
    RenderManager& manager = GetRenderManager();
    manager.AddCameraRenderable(&halo, 3000);
    manager.AddCameraRenderable(&other, 1000);
    // The same object is now held under two keys, and key 1000 holds two objects. Removal goes by
    // object and must clear both halo entries, leaving one of three.
    manager.AddCameraRenderable(&halo, 1000);
    ASSERT_EQ(manager.GetRenderables().size(), 3u);
    EXPECT_EQ(manager.GetRenderables().begin()->first, 1000);
    manager.RemoveCameraRenderable(&halo);
    ASSERT_EQ(manager.GetRenderables().size(), 1u);
    EXPECT_EQ(manager.GetRenderables().begin()->second, &other);
    // The renderables are locals, so the manager must not keep their addresses past this test.
    manager.RemoveCameraRenderable(&other);
    EXPECT_TRUE(manager.GetRenderables().empty());
}

TEST_F(RenderManagerTest, TheWindowRectangleStartsAt128AndResizesScreenCameras)
{
    // A fresh manager's rectangles.
    RenderManager fresh;
    EXPECT_EQ(fresh.GetWindowRect(), Rectf(0, 0, 128, 128));
    EXPECT_EQ(fresh.GetCurrentViewport(), RectInt(0, 0, 128, 128));

    Camera& a = Make("A");
    Camera& fixed = Make("Fixed");
    fixed.SetAspect(1.0f);
    GetRenderManager().SetWindowRect(Rectf(0, 0, 1600, 900));
    EXPECT_FLOAT_EQ(a.GetAspect(), 16.0f / 9.0f);
    EXPECT_FLOAT_EQ(fixed.GetAspect(), 1.0f) << "an aspect set by hand stays";
    // A zero height cannot be divided by, so the aspect falls back to 1.
    GetRenderManager().SetWindowRect(Rectf(0, 0, 1600, 0));
    EXPECT_FLOAT_EQ(a.GetAspect(), 1.0f) << "no height: aspect 1";
}
