// Cameras, screens, displays and system information through the script API, over the engine's bindings.
#include <gtest/gtest.h>

#include <cmath>
#include <cstring>
#include <functional>
#include <limits>
#include <string>
#include <vector>

#include "Classes/Korva/KorvaInterface.h"
#include "KorvaEngine/Camera.h"
#include "KorvaEngine/Screen.h"
#include "LogCapture.h"
#include "ObjectModelTestSupport.h"
#include "Platform/UIKit/UIScreen.h"
#include "PlatformDependent/iPhonePlayer/iPhoneMisc.h"
#include "Runtime/BaseClasses/GameObject.h"
#include "Runtime/BaseClasses/GameObjectUtility.h"
#include "Runtime/BaseClasses/TagManager.h"
#include "Runtime/Camera/Camera.h"
#include "Runtime/Camera/Light.h"
#include "Runtime/Camera/RenderManager.h"
#include "Runtime/GameCode/DestroyObjectHighLevel.h"
#include "Runtime/Geometry/IRaycast.h"
#include "Runtime/Graphics/RenderTexture.h"
#include "Runtime/Graphics/ScreenManager.h"
#include "Runtime/Graphics/TextureFormat.h"
#include "Runtime/Misc/SystemInfo.h"
#include "Runtime/Scripting/Scripting.h"
#include "Runtime/Shaders/GraphicsCaps.h"
#include "Runtime/Utilities/ModuleInterfaces.h"
#include "fakes/RecordingGfxDevice.h"

// Writes m_Tag directly, so nothing else reacts to the change. MakeScene sets the tag on an object
// that is already active and therefore calls UpdateActiveGONode right afterwards.
struct GameObjectTestAccess
{
    static void SetTag(Korva::GameObject& gameObject, uint16_t tag) { gameObject.m_Tag = tag; }
};

// The shell's display manager as the display bindings see it: screens with their sizes and buffers (the graphics
// double counts every screen as available).
namespace
{
// One entry per screen, found by comparing the screen pointer. A null pointer is a usable key too:
// the placeholder display has a native pointer of zero and is answered from an entry registered
// under nullptr.
struct FakeScreen
{
    void* screen;
    int width, height;
    KorvaRenderBuffer color, depth;
};
// The list is shared by the C functions below and the tests. It outlives a single test, so
// TearDown empties it.
std::vector<FakeScreen>& FakeScreens()
{
    static std::vector<FakeScreen> screens;
    return screens;
}
// Returns the first entry whose pointer matches, or null for a screen nobody registered. The
// result points into the vector, so it must not be kept across a push_back or clear of
// FakeScreens.
const FakeScreen* FindScreen(void* screen)
{
    for (const FakeScreen& each : FakeScreens())
        if (each.screen == screen)
            return &each;
    return nullptr;
}

// What the display flat functions were passed.
std::vector<std::string>& DisplayCalls()
{
    // Both the pure doubles and the wrapped functions append here, so one list shows the order of
    // calls across all of them. SetUp empties it before each test.
    static std::vector<std::string> calls;
    return calls;
}
}

// For an unregistered screen the outputs are left untouched. The zero sizes that the display test
// expects for an unknown pointer are therefore the values the caller put there beforehand.
extern "C" void KorvaDisplayManager_DisplaySystemResolution(void* screen, int* width, int* height)
{
    if (const FakeScreen* found = FindScreen(screen))
    {
        *width = found->width;
        *height = found->height;
    }
}

// Follows the same rule as the size query: an unknown screen leaves both buffers as the caller
// initialised them. A registered screen may hold null buffers, and these are written like any
// others.
extern "C" void KorvaDisplayManager_DisplayRenderingBuffers(void* screen, KorvaRenderBuffer* color,
                                                            KorvaRenderBuffer* depth)
{
    if (const FakeScreen* found = FindScreen(screen))
    {
        *color = found->color;
        *depth = found->depth;
    }
}

// Only records the request. The sizes in FakeScreens stay as they are, so a later size query still
// answers with the registered numbers.
extern "C" void KorvaDisplayManager_SetRenderingResolution(void* screen, int width, int height)
{
    DisplayCalls().push_back("SetRenderingResolution " + std::to_string(width) + "x" + std::to_string(height));
}

extern "C" int __real_KorvaDisplayManager_RelativeMouseAt(int x, int y, int* relativeX, int* relativeY);
// Relies on the linker's wrap option for this symbol: calls to the plain name arrive here, and the
// __real_ name reaches the engine's own function. The arguments are noted first, then the real
// result is passed back unchanged.
extern "C" int __wrap_KorvaDisplayManager_RelativeMouseAt(int x, int y, int* relativeX, int* relativeY)
{
    DisplayCalls().push_back("RelativeMouseAt " + std::to_string(x) + "," + std::to_string(y));
    return __real_KorvaDisplayManager_RelativeMouseAt(x, y, relativeX, relativeY);
}

extern "C" int __real_KorvaDisplayManager_ActivateDisplay(int display, int width, int height, int refreshRate);
// Wrapped in the same way as RelativeMouseAt. The record holds width, height and refresh rate but
// not the display index, so a test can't tell from it which display was activated.
extern "C" int __wrap_KorvaDisplayManager_ActivateDisplay(int display, int width, int height, int refreshRate)
{
    DisplayCalls().push_back("ActivateDisplay " + std::to_string(width) + "," + std::to_string(height) + "," +
                             std::to_string(refreshRate));
    return __real_KorvaDisplayManager_ActivateDisplay(display, width, height, refreshRate);
}

namespace
{
using KorvaEngine::Ref;

// Static script methods whose delegates record the camera they were given.
std::vector<std::string>& HookCalls()
{
    // Shared by all the hooks below, so the entries show the order in which different handlers
    // ran. SetUp empties it before each test.
    static std::vector<std::string> calls;
    return calls;
}

std::string CameraName(BrannocObject* cam)
{
    Camera* camera = static_cast<Camera*>(static_cast<Object*>(Scripting::GetCachedPtrFromScriptingWrapper(reinterpret_cast<ScriptingObject*>(cam))));
    return camera != nullptr ? camera->GetGameObject().GetName() : "<none>";
}

// Has the signature of a method thunk. The first parameter would be the instance and is ignored
// because the method is static; args[0] is the camera object itself. The null return stands for a
// void result.
BrannocObject* FirstHook(BrannocObject*, void** args)
{
    HookCalls().push_back("first " + CameraName(static_cast<BrannocObject*>(args[0])));
    return nullptr;
}

BrannocObject* SecondHook(BrannocObject*, void** args)
{
    HookCalls().push_back("second " + CameraName(static_cast<BrannocObject*>(args[0])));
    return nullptr;
}

// Reads the display list at the moment of the call, not at registration. The recorded length thus
// proves that the new list is already in place when the handlers run.
BrannocObject* DisplaysHook(BrannocObject*, void**)
{
    HookCalls().push_back("displays " + std::to_string(brannoc_array_length(KorvaEngine::Display::get_displays())));
    return nullptr;
}

// Takes no reading of its own. It is there so that a second handler on the same event makes the
// delivery order visible.
BrannocObject* LaterDisplaysHook(BrannocObject*, void**)
{
    HookCalls().push_back("displays later");
    return nullptr;
}

// Filled in by RegisterHooks. Hook looks methods up in it, so no delegate can be made before the
// class registration has run.
BrannocClass* gHooks = nullptr;

// A ray as scripts may hold it, its direction not normalised.
KorvaEngine::Ray RawRay(KorvaEngine::Vector3 origin, KorvaEngine::Vector3 direction)
{
    // The fields are assigned one by one so that the direction keeps its length. A direction of
    // (0, 0, 2) stays at length 2, which lets the ray-cast test see whether the camera normalises
    // it, and NaN or tiny directions get through as well.
    KorvaEngine::Ray ray;
    ray.m_Origin = origin;
    ray.m_Direction = direction;
    return ray;
}

// Called through gRegisterMoreGameClasses during the suite's set-up. It reads Camera::s_Class for
// the parameter type, so the engine's camera class has to be registered before this runs.
void RegisterHooks(BrannocImage* image)
{
    gHooks = brannoc::DefineClass(image, {.nameSpace = "Game", .name = "CameraHooks"});
    BrannocType* cameraType = brannoc_class_get_type(KorvaEngine::Camera::s_Class);
    const uint32_t kStatic = brannoc::kMethodStatic;
    brannoc::AddMethod(gHooks, {.name = "First", .thunk = &FirstHook, .parameters = {cameraType}, .flags = kStatic});
    brannoc::AddMethod(gHooks, {.name = "Second", .thunk = &SecondHook, .parameters = {cameraType}, .flags = kStatic});
    brannoc::AddMethod(gHooks, {.name = "Displays", .thunk = &DisplaysHook, .flags = kStatic});
    brannoc::AddMethod(gHooks, {.name = "DisplaysLater", .thunk = &LaterDisplaysHook, .flags = kStatic});
}

// Methods are looked up by name and parameter count, so the count must agree with RegisterHooks: 1
// for First and Second, 0 for Displays and DisplaysLater.
BrannocDelegate* Hook(BrannocClass* delegateClass, const char* name, int parameters)
{
    return brannoc::NewDelegate(delegateClass, brannoc_class_get_method_from_name(gHooks, name, parameters));
}

// Records what the camera asks of the ray-cast interface and answers with a hit on the game object set here.
class RecordingRaycast : public IRaycast
{
public:
    // A copy of the arguments of one Raycast call, taken after the camera has normalised the
    // direction and combined the masks.
    struct Cast
    {
        Ray ray;
        float distance;
        int mask;
    };
    std::vector<Cast> casts;
    // Decides the answer of both Raycast and GetGameObjectForRaycastHit: null means a miss,
    // anything else is the object hit. The object is not owned here.
    Korva::GameObject* target = nullptr;

    // Batches are not recorded and report no hits; the tests look only at single casts.
    int BatchIntersect(const dynamic_array<BatchedRaycast>&, dynamic_array<BatchedRaycastResult>&, int,
                       bool) const override
    {
        return 0;
    }
    // The hit structure is left unfilled. That is enough here because GetGameObjectForRaycastHit
    // ignores its argument and returns the target.
    bool Raycast(const Ray& ray, float maxDistance, int layerMask, RaycastHit& hit) override
    {
        casts.push_back(Cast{ray, maxDistance, layerMask});
        return target != nullptr;
    }
    void RaycastAll(const Ray&, float, int, dynamic_array<RaycastHit>&) override {}
    Korva::GameObject* GetGameObjectForRaycastHit(const RaycastHit&) override { return target; }
};

// Gives each test a recording graphics device, a 640 by 960 screen and empty call records. The
// helpers create native cameras and hand out their script wrappers, so a test can change one side
// and check the other.
class CameraScreenApiTest : public ObjectScriptTest
{
protected:
    static void SetUpTestSuite()
    {
        // Has to be set before the object model is initialised, since that is when the extra game
        // classes, and with them gHooks, are registered.
        gRegisterMoreGameClasses = &RegisterHooks;
        InitializeObjectModelTests();
    }

    // The graphics device is installed before the screen manager is created, and the screen
    // manager exists before its size is set. TearDown releases the two in the opposite order.
    void SetUp() override
    {
        ObjectScriptTest::SetUp();
        recordinggfx::Install();
        InitScreenManager();
        // Many expected numbers in the tests come from this size and rate: the aspect of 640/960,
        // the pixel rectangles and the current resolution. The render manager's window rectangle
        // has to be kept at the same size.
        GetScreenManager().SetScreen(640, 960, 60);
        GetRenderManager().SetWindowRect(Rectf(0.0f, 0.0f, 640.0f, 960.0f));
        HookCalls().clear();
        DisplayCalls().clear();
        // The callbacks are static fields, so a delegate left by one test would still be called in
        // the next one.
        KorvaEngine::Camera::onPreCull = nullptr;
        KorvaEngine::Camera::onPreRender = nullptr;
        KorvaEngine::Camera::onPostRender = nullptr;
    }

    void TearDown() override
    {
        KorvaEngine::Camera::onPreCull = nullptr;
        KorvaEngine::Camera::onPreRender = nullptr;
        KorvaEngine::Camera::onPostRender = nullptr;
        ObjectScriptTest::TearDown();
        // The textures are destroyed while the graphics device is still installed, and only after
        // the base class has torn down. The list needs no clearing because the test framework
        // builds a new fixture object for each test.
        for (RenderTexture* texture : m_Textures)
            DestroySingleObject(texture);
        ReleaseScreenManager();
        recordinggfx::Uninstall();
        FakeScreens().clear();
    }

    // The object is created inactive and activated only once the depth is set, so the camera
    // already has its final depth when it becomes active. The component names end with a null
    // pointer, and the query for the camera can be dereferenced because "Camera" is among them.
    Camera& NewCamera(const char* name, float depth)
    {
        Korva::GameObject& gameObject =
            CreateGameObjectWithHideFlags(name, false, 0, "Transform", "Camera", nullptr);
        Camera& camera = *gameObject.QueryComponent<Camera>();
        camera.SetDepth(depth);
        gameObject.Activate();
        return camera;
    }

    // Depth 5 places this camera after the screen cameras at -1 and 0 in the sorted list. The 64
    // by 64 texture is noted in m_Textures because the camera doesn't take over its destruction;
    // TearDown does that.
    Camera& NewTextureCamera(const char* name)
    {
        Camera& camera = NewCamera(name, 5.0f);
        RenderTexture* texture = static_cast<RenderTexture*>(
            Object::Produce(ClassID(RenderTexture), 0, kMemBaseObject, kCreateObjectDefault));
        texture->Reset();
        texture->SetWidth(64);
        texture->SetHeight(64);
        m_Textures.push_back(texture);
        camera.SetTargetTexture(texture);
        return camera;
    }

    // The tests compare these pointers directly, which works because asking twice for the same
    // camera's wrapper gives the same object.
    static KorvaEngine::Camera* Script(Camera& camera)
    {
        return reinterpret_cast<KorvaEngine::Camera*>(Scripting::ScriptingWrapperFor(&camera));
    }

    static BrannocArray* CameraArray(size_t length)
    {
        return brannoc_array_new(brannoc_domain_get(), KorvaEngine::Camera::s_Class, length);
    }

    // Reads the slot as an object reference, hence the element size of one pointer. The index
    // isn't checked here, so it must lie within the array.
    static BrannocObject* Element(BrannocArray* array, size_t index)
    {
        return *reinterpret_cast<BrannocObject**>(brannoc_array_addr_with_size(array, sizeof(void*), index));
    }

    // The scene of the game's start: the main camera at depth 0, a background camera at -1, a texture camera.
    struct Scene
    {
        Camera* main;
        Camera* background;
        Camera* texture;
    };
    // The cameras are created in the order main, background, texture, while their depths are 0, -1
    // and 5. Creation order and depth order differ, so a listing of background, main, texture can
    // only come from sorting by depth.
    Scene MakeScene()
    {
        Scene scene;
        scene.main = &NewCamera("main", 0.0f);
        GameObjectTestAccess::SetTag(scene.main->GetGameObject(), kMainCameraTag);
        // The tag was written behind the object's back while it was already active, so its active
        // node is refreshed here. The lookup behind Camera::main goes by this tag.
        scene.main->GetGameObject().UpdateActiveGONode();
        scene.background = &NewCamera("background", -1.0f);
        scene.texture = &NewTextureCamera("texture");
        return scene;
    }

    // Textures made by NewTextureCamera, owned by the fixture until TearDown destroys them.
    std::vector<RenderTexture*> m_Textures;
};

TEST_F(CameraScreenApiTest, MainCameraConvertsScreenCornersAndListsEveryCamera)
{
    Scene scene = MakeScene();
    Ref<KorvaEngine::Camera> main = KorvaEngine::Camera::main();
    ASSERT_TRUE(main);
    EXPECT_EQ(Script(*scene.main), main.Get());

    main->set_orthographic(true);
    main->set_orthographicSize(6.5f);
    EXPECT_FLOAT_EQ(6.5f, scene.main->GetOrthographicSize());
    // The orthographic size is half the visible height; the half width follows from the aspect:
    // 6.5 * 640 / 960 is about 4.333.
    const float halfWidth = 6.5f * 640.0f / 960.0f;
    // Screen coordinates start at the lower left. Pixel (0, 0) maps to about (-4.333, -6.5) and
    // pixel (640, 960) to about (4.333, 6.5), with the camera at the world origin.
    const struct
    {
        float x, y, worldX, worldY;
    } corners[] = {{0, 0, -halfWidth, -6.5f}, {640, 0, halfWidth, -6.5f}, {0, 960, -halfWidth, 6.5f},
                   {640, 960, halfWidth, 6.5f}};
    for (const auto& corner : corners)
    {
        const KorvaEngine::Vector3 world = main->ScreenToWorldPoint(KorvaEngine::Vector3{corner.x, corner.y, 1.0f});
        EXPECT_NEAR(corner.worldX, world.x, 1e-4f) << corner.x << "," << corner.y;
        EXPECT_NEAR(corner.worldY, world.y, 1e-4f) << corner.x << "," << corner.y;
        EXPECT_NEAR(1.0f, world.z, 1e-4f) << "one unit in front of the camera";
    }

    // The camera that renders into a texture counts as well, so the scene gives 3 and not 2.
    ASSERT_EQ(3, KorvaEngine::Camera::allCamerasCount());
    BrannocArray* cameras = CameraArray(3);
    EXPECT_EQ(3, KorvaEngine::Camera::GetAllCameras(cameras));
    EXPECT_EQ(Script(*scene.background), Element(cameras, 0));
    EXPECT_EQ(Script(*scene.main), Element(cameras, 1));
    EXPECT_EQ(Script(*scene.texture), Element(cameras, 2));

    // The other two cameras are still enabled, but without the tag neither is taken as a
    // substitute.
    scene.main->SetEnabled(false);
    EXPECT_TRUE(KorvaEngine::Camera::main().IsNull()) << "no enabled camera carries the tag";
}

TEST_F(CameraScreenApiTest, AFrameCallsTheScriptCallbacksOncePerScreenCamera)
{
    Scene scene = MakeScene();
    // Leaves only the two screen cameras, so each recorded call belongs to either "background" or
    // "main".
    scene.texture->SetEnabled(false);
    BrannocClass* callback = KorvaEngine::Camera::s_CameraCallbackClass;
    // Pre-cull records "first", pre-render records "second", and post-render records both. A full
    // frame of one camera therefore reads first, second, first, second, which is the sequence
    // expected below.
    KorvaEngine::Camera::onPreCull = Hook(callback, "First", 1);
    KorvaEngine::Camera::onPreRender = Hook(callback, "Second", 1);
    KorvaEngine::Camera::onPostRender =
        brannoc::CombineDelegates(Hook(callback, "First", 1), Hook(callback, "Second", 1));

    GetRenderManager().RenderOffscreenCameras();
    GetRenderManager().RenderCameras(0);

    std::vector<std::string> calls = HookCalls();
    // Culling may run for every camera before rendering: compare per camera, in order.
    std::vector<std::string> background, main;
    // Splits the calls by camera name and keeps their relative order. The check then holds whether
    // the engine finishes one camera before the next or culls both of them first.
    for (const std::string& call : calls)
        (call.find("background") != std::string::npos ? background : main).push_back(call);
    EXPECT_EQ(std::vector<std::string>({"first background", "second background", "first background",
                                        "second background"}),
              background);
    EXPECT_EQ(std::vector<std::string>({"first main", "second main", "first main", "second main"}), main);
    EXPECT_EQ(8u, calls.size());
}

TEST_F(CameraScreenApiTest, FireCallbacksRunTheirHandlersInCombineOrder)
{
    Camera& camera = NewCamera("cam", 0.0f);
    KorvaEngine::Camera* cam = Script(camera);
    // SetUp has set the three fields to null, so these first calls must pass without a handler and
    // without an exception.
    KorvaEngine::Camera::FireOnPreCull(cam);
    KorvaEngine::Camera::FireOnPreRender(cam);
    KorvaEngine::Camera::FireOnPostRender(cam);
    EXPECT_TRUE(HookCalls().empty()) << "null fields do nothing";

    BrannocClass* callback = KorvaEngine::Camera::s_CameraCallbackClass;
    // Second is combined ahead of First, the reverse of the order in which the methods were
    // defined, so only the combine order can explain the expected result.
    BrannocDelegate* both = brannoc::CombineDelegates(Hook(callback, "Second", 1), Hook(callback, "First", 1));
    KorvaEngine::Camera::onPreCull = both;
    KorvaEngine::Camera::onPreRender = both;
    KorvaEngine::Camera::onPostRender = both;
    KorvaEngine::Camera::FireOnPreCull(cam);
    KorvaEngine::Camera::FireOnPreRender(cam);
    KorvaEngine::Camera::FireOnPostRender(cam);
    // Three events with two handlers each give six entries, second before first every time.
    EXPECT_EQ(std::vector<std::string>({"second cam", "first cam", "second cam", "first cam", "second cam",
                                        "first cam"}),
              HookCalls());
}

TEST_F(CameraScreenApiTest, PropertiesReadAndWriteTheCamera)
{
    Camera& camera = NewCamera("cam", 2.5f);
    // The values are set on the native camera and read through the script wrapper. The field of
    // view and the rectangle further down go the other way, so both directions are covered.
    camera.SetCullingMask(0x00FF00FFu);
    camera.SetEventMask(0x0000F00Fu);
    camera.SetClearFlags(Camera::kDepthOnly);
    camera.SetNear(0.5f);
    camera.SetFar(250.0f);
    KorvaEngine::Camera* cam = Script(camera);

    EXPECT_FLOAT_EQ(camera.GetFov(), cam->fieldOfView());
    EXPECT_FLOAT_EQ(0.5f, cam->nearClipPlane());
    EXPECT_FLOAT_EQ(250.0f, cam->farClipPlane());
    EXPECT_FLOAT_EQ(2.5f, cam->depth());
    EXPECT_FLOAT_EQ(camera.GetAspect(), cam->aspect());
    EXPECT_EQ(0x00FF00FF, cam->cullingMask());
    EXPECT_EQ(0x0000F00F, cam->eventMask());
    EXPECT_EQ(KorvaEngine::CameraClearFlags::Depth, cam->clearFlags());
    EXPECT_FALSE(cam->orthographic());
    cam->set_fieldOfView(40.0f);
    EXPECT_FLOAT_EQ(40.0f, camera.GetFov());

    // The rectangle round trip; pixel sizes are the rounded viewport.
    cam->set_rect(KorvaEngine::Rect{0.1f, 0.2f, 0.5f, 0.25f});
    const KorvaEngine::Rect rect = cam->rect();
    EXPECT_FLOAT_EQ(0.1f, rect.m_XMin);
    EXPECT_FLOAT_EQ(0.25f, rect.m_Height);
    const KorvaEngine::Rect pixels = cam->pixelRect();
    // The normalised rectangle scaled by the 640 by 960 window: 0.1 * 640 = 64 for the left edge,
    // 0.5 * 640 = 320 for the width and 0.25 * 960 = 240 for the height.
    EXPECT_FLOAT_EQ(64.0f, pixels.m_XMin);
    EXPECT_FLOAT_EQ(320.0f, pixels.m_Width);
    EXPECT_EQ(camera.GetScreenViewportRectInt().width, cam->pixelWidth());
    EXPECT_EQ(240, cam->pixelHeight());
    EXPECT_TRUE(cam->targetTexture().IsNull());

    // The sort mode is stored and nothing else moves.
    const Matrix4x4f before = camera.GetProjectionMatrix();
    cam->set_transparencySortMode(KorvaEngine::TransparencySortMode::Orthographic);
    // The native side holds the mode as a plain number, and the script value Orthographic has to
    // arrive there as 2.
    EXPECT_EQ(2, camera.GetTransparencySortMode());
    EXPECT_TRUE(camera.IsImplicitProjectionMatrix());
    // Compared byte for byte against the copy taken before the change, so even a recomputation
    // with slightly different rounding would fail.
    EXPECT_EQ(0, std::memcmp(&before, &camera.GetProjectionMatrix(), sizeof(Matrix4x4f)));
}

TEST_F(CameraScreenApiTest, ALightsColourRoundTripsAndRebuildsItsFinalColour)
{
    Korva::GameObject& sun = CreateGameObjectWithHideFlags("sun", true, 0, "Transform", "Light", nullptr);
    ::Light& light = *sun.QueryComponent<::Light>();
    light.SetIntensity(2.0f);
    KorvaEngine::Light* script = reinterpret_cast<KorvaEngine::Light*>(Scripting::ScriptingWrapperFor(&light));
    ASSERT_NE(script, nullptr);

    const KorvaEngine::Color white = script->color();
    EXPECT_EQ(1.0f, white.r);
    EXPECT_EQ(1.0f, white.a);
    script->set_color(KorvaEngine::Color(0.5f, 0.25f, 0.125f, 1.0f));
    EXPECT_EQ(light.GetColor(), ColorRGBAf(0.5f, 0.25f, 0.125f, 1.0f));
    // The intensity of 2 multiplies every channel: 0.5, 0.25, 0.125 and 1 become 1, 0.5, 0.25 and
    // 2. Alpha is scaled too and nothing is clamped to 1. These fractions are exact in binary, so
    // plain equality is fine.
    EXPECT_EQ(light.GetFinalColor(), ColorRGBAf(1.0f, 0.5f, 0.25f, 2.0f)) << "colour times intensity";
    const KorvaEngine::Color back = script->color();
    EXPECT_EQ(0.25f, back.g);
    EXPECT_EQ(0.125f, back.b);
    DestroyObjectHighLevel(&sun);
}

TEST_F(CameraScreenApiTest, ACustomProjectionStaysUntilReset)
{
    // Runs once for a perspective and once for an orthographic camera, because each takes its
    // vertical scale from a different setting.
    for (bool orthographic : {false, true})
    {
        Camera& camera = NewCamera("cam", 0.0f);
        KorvaEngine::Camera* cam = Script(camera);
        cam->set_orthographic(orthographic);
        const KorvaEngine::Matrix4x4 computed = cam->projectionMatrix();
        KorvaEngine::Matrix4x4 custom = KorvaEngine::Matrix4x4::identity();
        custom.m00 = 3.0f;
        cam->set_projectionMatrix(custom);
        // Both settings are changed while the custom matrix is active. They must be stored without
        // touching the matrix, and come into effect only after the reset.
        cam->set_fieldOfView(90.0f);
        cam->set_orthographicSize(2.0f);
        EXPECT_FLOAT_EQ(3.0f, cam->projectionMatrix().m00) << "the custom matrix stays";
        EXPECT_FALSE(camera.IsImplicitProjectionMatrix());

        cam->ResetProjectionMatrix();
        EXPECT_TRUE(camera.IsImplicitProjectionMatrix());
        Matrix4x4f expected;
        // The expected matrix comes from the native camera's own computation with the current near
        // and far planes. The byte comparison also requires the script matrix to have the same
        // memory layout as the native one.
        camera.GetImplicitProjectionMatrix(camera.GetNear(), camera.GetFar(), expected);
        const KorvaEngine::Matrix4x4 reset = cam->projectionMatrix();
        EXPECT_EQ(0, std::memcmp(&expected, &reset, sizeof(Matrix4x4f))) << orthographic;
        // m11 is the vertical scale. It depends on the field of view in the perspective pass and
        // on the orthographic size in the other, and both were changed above, so an old cached
        // matrix would show up here.
        EXPECT_NE(computed.m11, reset.m11) << "recomputed from the new settings";
        // Removes this pass's camera so that the next one starts without it.
        DestroyAllGameObjects();
    }
}

TEST_F(CameraScreenApiTest, ADestroyedCameraRaisesAnEmptyNullReference)
{
    Camera& camera = NewCamera("cam", 0.0f);
    // The wrapper has to be fetched before the object is destroyed, since the native reference is
    // invalid afterwards. The script object itself lives on without a native camera behind it.
    KorvaEngine::Camera* cam = Script(camera);
    DestroyObjectHighLevel(camera.GetGameObjectPtr());
    // A mix of getters, setters, conversions and ray casts, since each has to check for the
    // missing native camera by itself. The expected message is empty, unlike the "(null)" raised
    // for a null array in GetAllCameras.
    const std::function<void()> calls[] = {
        [&] { cam->fieldOfView(); },
        [&] { cam->set_fieldOfView(10.0f); },
        [&] { cam->rect(); },
        [&] { cam->projectionMatrix(); },
        [&] { cam->ResetProjectionMatrix(); },
        [&] { cam->ScreenToWorldPoint(KorvaEngine::Vector3{0, 0, 1}); },
        [&] { cam->RaycastTry(RawRay({0, 0, 0}, {0, 0, 1}), 10.0f, -1); },
        [&] { cam->RaycastTry2D(RawRay({0, 0, 0}, {0, 0, 1}), 10.0f, -1); },
    };
    for (const auto& call : calls)
        ExpectRaises(call, "System.NullReferenceException", "");
}

TEST_F(CameraScreenApiTest, GetAllCamerasChecksTheArrayAndFillsIt)
{
    Scene scene = MakeScene();
    ExpectRaises([] { KorvaEngine::Camera::GetAllCameras(nullptr); }, "System.NullReferenceException", "(null)");
    // Three cameras don't fit into two slots, which must raise an exception instead of filling
    // part of the array.
    ExpectRaises([] { KorvaEngine::Camera::GetAllCameras(CameraArray(2)); }, "System.ArgumentException",
                 "Passed in array to fill with cameras is to small to hold the number of cameras. Use "
                 "Camera.allCamerasCount to get the needed size.");

    // Cameras of equal depth stay in add order.
    Camera& second = NewCamera("second at 0", 0.0f);
    BrannocArray* cameras = CameraArray(6);
    // Every slot starts with a real camera, so the nulls expected in slots 4 and 5 prove that the
    // unused tail gets cleared and isn't merely left alone.
    for (size_t i = 0; i < 6; ++i)
        *reinterpret_cast<BrannocObject**>(brannoc_array_addr_with_size(cameras, sizeof(void*), i)) =
            Script(*scene.main);
    // The result is the number of cameras written, 4, and not the array length of 6. The new
    // camera shares depth 0 with main and was added later, so it comes right after it.
    EXPECT_EQ(4, KorvaEngine::Camera::GetAllCameras(cameras));
    const BrannocObject* expected[] = {Script(*scene.background), Script(*scene.main), Script(second),
                                       Script(*scene.texture), nullptr, nullptr};
    for (size_t i = 0; i < 6; ++i)
        EXPECT_EQ(expected[i], Element(cameras, i)) << i;
}

TEST_F(CameraScreenApiTest, RaycastTryCastsWithinTheCameraMasks)
{
    Camera& camera = NewCamera("cam", 0.0f);
    KorvaEngine::Camera* cam = Script(camera);
    Korva::GameObject& box = CreateGameObjectWithHideFlags("box", true, 0, "Transform", nullptr);
    // Has length 2 on purpose: the recorded ray must have length 1, which shows that the camera
    // normalises the direction before casting.
    const KorvaEngine::Ray forward = RawRay({0, 0, 0}, {0, 0, 2});

    EXPECT_TRUE(cam->RaycastTry(forward, 10.0f, -1).IsNull()) << "no interface";

    RecordingRaycast raycast;
    SetRaycastInterface(&raycast);
    // The field casts says whether the interface is to be reached at all; mask is the layer mask
    // it should then receive. For rows that stop earlier the mask is not looked at.
    struct Case
    {
        const char* what;
        KorvaEngine::Ray ray;
        float distance;
        unsigned culling, event;
        bool casts;
        int mask;
    };
    const float nan = std::numeric_limits<float>::quiet_NaN();
    // The mask is the argument combined with the culling and event masks, with bit 2 removed: 0xFF
    // and 0x0F leave 0x0F, and without the bit of value 4 that is 0x0B. A combined mask of 0 is
    // still cast. Distances below 1.1920929e-7, the float epsilon, and directions too short or not
    // a number return before the interface is called.
    const Case cases[] = {
        {"distance 0", forward, 0.0f, 0xFFFFFFFFu, 0xFFFFFFFFu, false, 0},
        {"distance 1e-7", forward, 1e-7f, 0xFFFFFFFFu, 0xFFFFFFFFu, false, 0},
        {"the smallest distance", forward, 1.1920929e-7f, 0xFFu, 0xFFu, true, 0xFB},
        {"direction of length 1e-5", RawRay({0, 0, 0}, {0, 0, 1e-5f}), 10.0f, 0xFFu, 0xFFu, false, 0},
        {"NaN direction", RawRay({0, 0, 0}, {nan, 0, 0}), 10.0f, 0xFFu, 0xFFu, false, 0},
        {"both masks, bit 2 cleared", forward, 10.0f, 0xFFu, 0x0Fu, true, 0x0B},
        {"event mask 0", forward, 10.0f, 0xFFu, 0u, true, 0},
    };
    raycast.target = &box;
    for (const Case& c : cases)
    {
        // Emptied for each row, so the count is exactly 1 or 0 for the case at hand.
        raycast.casts.clear();
        camera.SetCullingMask(c.culling);
        camera.SetEventMask(c.event);
        Ref<KorvaEngine::GameObject> hit = cam->RaycastTry(c.ray, c.distance, 0x7FFFFFFF);
        ASSERT_EQ(c.casts ? 1u : 0u, raycast.casts.size()) << c.what;
        if (!c.casts)
        {
            EXPECT_TRUE(hit.IsNull()) << c.what;
            continue;
        }
        EXPECT_EQ(c.mask, raycast.casts[0].mask) << c.what;
        EXPECT_FLOAT_EQ(c.distance, raycast.casts[0].distance) << c.what;
        EXPECT_FLOAT_EQ(1.0f, Magnitude(raycast.casts[0].ray.m_Direction)) << c.what;
        EXPECT_EQ(reinterpret_cast<BrannocObject*>(Scripting::ScriptingWrapperFor(&box)), hit.Get()) << c.what;
    }
    // Now the interface is called but reports no hit, a different path to null than the early
    // returns above.
    raycast.target = nullptr;
    EXPECT_TRUE(cam->RaycastTry(forward, 10.0f, -1).IsNull()) << "a miss";
    EXPECT_TRUE(cam->RaycastTry2D(forward, 10.0f, -1).IsNull()) << "no 2D physics";
    // The double is a local object, so the global interface pointer must be reset before it goes
    // out of scope.
    SetRaycastInterface(nullptr);
}

TEST_F(CameraScreenApiTest, ScreenAnswersFromTheScreenManager)
{
    ScreenManager& screen = GetScreenManager();
    EXPECT_EQ(screen.GetWidth(), KorvaEngine::Screen::width());
    EXPECT_EQ(960, KorvaEngine::Screen::height());
    EXPECT_FLOAT_EQ(screen.GetDPI(), KorvaEngine::Screen::dpi());
    screen.SetScreenOrientation(kLandscapeLeft);
    EXPECT_EQ(KorvaEngine::ScreenOrientation::LandscapeLeft, KorvaEngine::Screen::orientation());
    const KorvaEngine::Resolution resolution = KorvaEngine::Screen::currentResolution();
    // These are the numbers passed to SetScreen in SetUp. The switch to landscape just above
    // doesn't swap the width and height.
    EXPECT_EQ(640, resolution.width());
    EXPECT_EQ(960, resolution.height());
    EXPECT_EQ(60, resolution.refreshRate());
}

TEST_F(CameraScreenApiTest, DisplaysBeforeAndAfterTheEngineListsThem)
{
    using KorvaEngine::Display;
    // Puts the static display state back to a single placeholder, so the first half of the test
    // doesn't depend on what ran before it.
    Display::StaticConstructor();
    UIScreen* mainScreen = UIScreen::mainScreen();
    // The addresses of two local variables serve as distinct, recognisable buffer handles. They
    // are only compared, never read through.
    int colorTag = 0, depthTag = 0;
    KorvaRenderBuffer color = reinterpret_cast<KorvaRenderBuffer>(&colorTag);
    KorvaRenderBuffer depth = reinterpret_cast<KorvaRenderBuffer>(&depthTag);
    // Registered under nullptr because that is what the placeholder's native pointer of zero turns
    // into when it is passed to the display manager.
    FakeScreens().push_back(FakeScreen{nullptr, 320, 480, color, depth});

    // The placeholder: a zero pointer, asked of the display manager like any display.
    Display* placeholder = Display::main();
    ASSERT_NE(nullptr, placeholder);
    EXPECT_EQ(0, placeholder->nativeDisplay);
    EXPECT_EQ(1u, brannoc_array_length(Display::get_displays()));
    EXPECT_EQ(320, placeholder->systemWidth());
    EXPECT_EQ(480, placeholder->renderingHeight());
    EXPECT_EQ(reinterpret_cast<intptr_t>(color), placeholder->colorBuffer().m_BufferPtr);
    EXPECT_EQ(0, placeholder->colorBuffer().m_RenderTextureInstanceID);
    EXPECT_EQ(reinterpret_cast<intptr_t>(depth), placeholder->depthBuffer().m_BufferPtr);

    // Any pointer makes a display; one the manager does not know reads zero sizes.
    Display* unknown = Display::New(reinterpret_cast<intptr_t>(&colorTag));
    EXPECT_EQ(0, unknown->systemWidth());
    EXPECT_EQ(0, unknown->renderingWidth());
    EXPECT_EQ(0, unknown->colorBuffer().m_BufferPtr);

    // The calls that do nothing here still pass their arguments on.
    const KorvaEngine::Vector3 relative = Display::RelativeMouseAt(KorvaEngine::Vector3{10.9f, 3.7f, 0.0f});
    EXPECT_EQ(0.0f, relative.x);
    EXPECT_EQ(0.0f, relative.y);
    EXPECT_EQ(0.0f, relative.z);
    placeholder->Activate();
    placeholder->Activate(800, 600, 30);
    placeholder->SetRenderingResolution(160, 240);
    // Neither value fits a 32-bit integer: one is not a number and 3e9 exceeds 2147483647. Both
    // are expected to arrive as -2147483648.
    Display::RelativeMouseAt(KorvaEngine::Vector3{std::numeric_limits<float>::quiet_NaN(), 3e9f, 0.0f});
    // Activate without arguments passes 0, 0 and 60. The list also fixes the order, because all
    // the recording functions share it.
    EXPECT_EQ(std::vector<std::string>({"RelativeMouseAt 10,3", "ActivateDisplay 0,0,60", "ActivateDisplay 800,600,30",
                                        "SetRenderingResolution 160x240",
                                        "RelativeMouseAt -2147483648,-2147483648"}),
              DisplayCalls());

    // The engine's list: the main screen and an external one.
    FakeScreens().clear();
    FakeScreens().push_back(FakeScreen{mainScreen, 750, 1334, color, depth});
    UIScreen* external = UIScreen::ConnectExternalScreen(CGSizeMake(40, 30), 1);
    FakeScreens().push_back(FakeScreen{external, 40, 30, nullptr, nullptr});
    // The handlers are added one at a time, in contrast to the camera tests, which combine
    // delegates beforehand.
    Display::add_onDisplaysUpdated(Hook(Display::s_DisplaysUpdatedDelegateClass, "Displays", 0));
    Display::add_onDisplaysUpdated(Hook(Display::s_DisplaysUpdatedDelegateClass, "DisplaysLater", 0));
    // The display list is rebuilt at once, but the scripts are not told yet: HookCalls is still
    // empty until the platform events are delivered.
    KorvaUpdateDisplayList();
    ASSERT_EQ(2u, brannoc_array_length(Display::get_displays()));
    Display* main = Display::main();
    EXPECT_EQ(reinterpret_cast<intptr_t>(mainScreen), main->nativeDisplay);
    EXPECT_EQ(750, main->systemWidth());
    EXPECT_EQ(750, main->renderingWidth());
    Display* second =
        *reinterpret_cast<Display**>(brannoc_array_addr_with_size(Display::get_displays(), sizeof(void*), 1));
    EXPECT_EQ(reinterpret_cast<intptr_t>(external), second->nativeDisplay);
    EXPECT_EQ(30, second->systemHeight());

    // The next frame's platform events tell the scripts, in the order the handlers were added.
    EXPECT_TRUE(HookCalls().empty());
    // The first handler records a length of 2, so it already sees the new list. The second
    // delivery below adds nothing, because the pending notice was used up here.
    iphone::DeliverPlatformEvents();
    EXPECT_EQ(std::vector<std::string>({"displays 2", "displays later"}), HookCalls());
    iphone::DeliverPlatformEvents();
    EXPECT_EQ(2u, HookCalls().size()) << "delivered once";

    // An empty list keeps the displays and the main display together, with an error.
    {
        // The capture lives only for this block, so it covers just the error expected from the
        // empty list.
        LogCapture log;
        Display::RecreateDisplayList(brannoc_array_new(brannoc_domain_get(), brannoc::Core().IntPtr, 0));
        EXPECT_TRUE(log.HasError("without any display"));
    }
    EXPECT_EQ(2u, brannoc_array_length(Display::get_displays()));
    // Compares object identity: the main display must be the very same object as before the
    // rejected update, not an equal new one.
    EXPECT_EQ(main, Display::main());

    // The screen list and the static display state are shared by the whole process, so the
    // external screen is removed and the displays go back to the placeholder for later tests.
    UIScreen::DisconnectExternalScreen(external);
    Display::StaticConstructor();
}

TEST_F(CameraScreenApiTest, SystemInfoAnswersFromTheQueriesAndTheCapabilities)
{
    using KorvaEngine::SystemInfo;
    // The capabilities are one global structure that this test overwrites freely. The copy is
    // written back at the end.
    const GraphicsCaps saved = gGraphicsCaps;
    gGraphicsCaps.deviceName = "llvmpipe";
    gGraphicsCaps.vendorName = "Mesa";
    // Differs from the device version on the next line, so a binding that returned the wrong one
    // of the two texts would be noticed.
    gGraphicsCaps.driverVersion = "driver 1";
    gGraphicsCaps.deviceVersion = "OpenGL ES 3.0";
    gGraphicsCaps.vendorID = 0x1234;
    gGraphicsCaps.deviceID = 77;
    gGraphicsCaps.shaderLevel = 30;
    gGraphicsCaps.videoMemoryMB = 255.9f;

    // What the machine reports varies, so the script results are compared with the native queries
    // themselves and not with fixed texts.
    EXPECT_EQ(std::string(systeminfo::GetOperatingSystem().c_str()), Utf8(SystemInfo::operatingSystem()));
    EXPECT_EQ(std::string(systeminfo::GetProcessorType().c_str()), Utf8(SystemInfo::processorType()));
    EXPECT_EQ(systeminfo::GetProcessorCount(), SystemInfo::processorCount());
    EXPECT_EQ(systeminfo::GetPhysicalMemoryMB(), SystemInfo::systemMemorySize());
    EXPECT_EQ(std::string(systeminfo::GetDeviceUniqueIdentifier().c_str()),
              Utf8(SystemInfo::deviceUniqueIdentifier()));
    EXPECT_EQ(std::string(systeminfo::GetDeviceName().c_str()), Utf8(SystemInfo::deviceName()));
    EXPECT_EQ(std::string(systeminfo::GetDeviceModel().c_str()), Utf8(SystemInfo::deviceModel()));
    EXPECT_EQ(systeminfo::SupportsVibration(), SystemInfo::supportsVibration());
    EXPECT_TRUE(SystemInfo::supportsAccelerometer());
    EXPECT_TRUE(SystemInfo::supportsLocationService());
    EXPECT_EQ(KorvaEngine::DeviceType::Handheld, SystemInfo::deviceType());
    EXPECT_EQ(1, int32_t(SystemInfo::deviceType()));

    EXPECT_EQ("llvmpipe", Utf8(SystemInfo::graphicsDeviceName()));
    EXPECT_EQ("Mesa", Utf8(SystemInfo::graphicsDeviceVendor()));
    EXPECT_EQ("OpenGL ES 3.0", Utf8(SystemInfo::graphicsDeviceVersion())) << "the fourth text, not the driver's";
    EXPECT_EQ(0x1234, SystemInfo::graphicsDeviceVendorID());
    EXPECT_EQ(77, SystemInfo::graphicsDeviceID());
    EXPECT_EQ(30, SystemInfo::graphicsShaderLevel());

    // The float is cut off towards zero: 255.9 gives 255 and 0.5 gives 0. Values outside the
    // 32-bit range, such as 3e9 and -3e9, and NaN all give INT32_MIN.
    const struct
    {
        float megabytes;
        int32_t expected;
    } memory[] = {{255.9f, 255}, {0.5f, 0}, {std::numeric_limits<float>::quiet_NaN(), INT32_MIN}, {3e9f, INT32_MIN},
                  {-3e9f, INT32_MIN}};
    for (const auto& each : memory)
    {
        gGraphicsCaps.videoMemoryMB = each.megabytes;
        EXPECT_EQ(each.expected, SystemInfo::graphicsMemorySize()) << each.megabytes;
    }

    // Render textures follow the first flag alone. Image effects also need a non-zero level for
    // non-power-of-two targets, so {true, 0} has render textures without effects, and {false, 2}
    // has neither.
    const struct
    {
        bool renderToTexture;
        int npotRenderTextures;
        bool renderTextures, imageEffects;
    } features[] = {{false, 0, false, false}, {false, 2, false, false}, {true, 0, true, false}, {true, 1, true, true}};
    for (const auto& each : features)
    {
        gGraphicsCaps.hasRenderToTexture = each.renderToTexture;
        gGraphicsCaps.npotRenderTextures = each.npotRenderTextures;
        EXPECT_EQ(each.renderTextures, SystemInfo::supportsRenderTextures()) << each.npotRenderTextures;
        EXPECT_EQ(each.imageEffects, SystemInfo::supportsImageEffects()) << each.npotRenderTextures;
    }

    // Shadows need render textures with a depth format, comparison samplers and non-power-of-two targets.
    const struct
    {
        // The first row meets every condition, and each of the next four switches off exactly one
        // of them, so each is shown to be necessary by itself. The last row shows that level 2 is
        // accepted as well as level 1.
        bool renderToTexture, depthFormat, nativeShadowMap;
        int npotRenderTextures;
        bool shadows;
    } shadows[] = {{true, true, true, 1, true},   {false, true, true, 1, false}, {true, false, true, 1, false},
                   {true, true, false, 1, false}, {true, true, true, 0, false},  {true, true, true, 2, true}};
    for (const auto& each : shadows)
    {
        gGraphicsCaps.hasRenderToTexture = each.renderToTexture;
        gGraphicsCaps.supportsRenderTextureFormat[kRTFormatDepth] = each.depthFormat;
        gGraphicsCaps.hasNativeShadowMap = each.nativeShadowMap;
        gGraphicsCaps.npotRenderTextures = each.npotRenderTextures;
        EXPECT_EQ(each.shadows, SystemInfo::supportsShadows())
            << each.renderToTexture << each.depthFormat << each.nativeShadowMap << each.npotRenderTextures;
    }
    // Puts back the whole structure, including the one depth-format entry changed in the loop
    // above.
    gGraphicsCaps = saved;
}
}
