// The camera's ray test over the running physics module, the system information of a real OpenGL ES context, and
// the script's camera callbacks in a frame drawn on it.
#include <gtest/gtest.h>

#include <array>
#include <string>
#include <vector>

#include "KorvaEngine/Camera.h"
#include "KorvaEngine/Screen.h"
#include "ObjectModelTestSupport.h"
#include "Runtime/BaseClasses/GameObject.h"
#include "Runtime/BaseClasses/GameObjectUtility.h"
#include "Runtime/BaseClasses/ManagerContext.h"
#include "Runtime/Camera/Camera.h"
#include "Runtime/Camera/RenderManager.h"
#include "Runtime/Dynamics/Dynamics3/BoxCollider.h"
#include "Runtime/Dynamics/Dynamics3/PhysicsManager.h"
#include "Runtime/GfxDevice/opengles/ApiGLES.h"
#include "Runtime/GfxDevice/opengles/GLESTestSupport.h"
#include "Runtime/Graphics/Transform.h"
#include "Runtime/Scripting/Scripting.h"
#include "Runtime/Shaders/GraphicsCaps.h"
#include "Runtime/Utilities/ModuleInterfaces.h"
#include "Runtime/Graphics/RenderTexture.h"
#include "Tools/DataBuilder/GLESDrawSupport.h"

namespace
{
// What the script's callbacks saw: the camera's name and, after it rendered, the frame's pixel at the centre of
// each half of the frame.
std::vector<std::string>& Seen()
{
    static std::vector<std::string> seen;
    return seen;
}

// Each half of the frame is 32 pixels wide, so PostRenderHook samples x = 16 and x = 48 at y = 16,
// well away from the edges between the cameras.
const int kFrameWidth = 64;
const int kFrameHeight = 32;

std::string CameraName(void* cam)
{
    Object* object = static_cast<Object*>(
        Scripting::GetCachedPtrFromScriptingWrapper(reinterpret_cast<ScriptingObject*>(cam)));
    Camera* camera = dynamic_cast<Camera*>(object);
    return camera != nullptr ? camera->GetGameObject().GetName() : "<none>";
}

// Reads one pixel of the framebuffer bound at the moment of the call, so it needs a current
// context. Alpha is left out: opaque red reads as "255,0,0".
std::string PixelAt(int x, int y)
{
    std::array<unsigned char, 4> pixel = {};
    glReadPixels(x, y, 1, 1, GL_RGBA, GL_UNSIGNED_BYTE, pixel.data());
    return std::to_string(pixel[0]) + "," + std::to_string(pixel[1]) + "," + std::to_string(pixel[2]);
}

BrannocObject* PreCullHook(BrannocObject*, void** args)
{
    Seen().push_back("cull " + CameraName(args[0]));
    return nullptr;
}

// Runs while the frame is still being drawn, so the two pixels show what has been rendered up to
// and including this camera.
BrannocObject* PostRenderHook(BrannocObject*, void** args)
{
    Seen().push_back("rendered " + CameraName(args[0]) + " " + PixelAt(kFrameWidth / 4, kFrameHeight / 2) + " " +
                     PixelAt(kFrameWidth * 3 / 4, kFrameHeight / 2));
    return nullptr;
}

BrannocClass* gFrameHooks = nullptr;

// Uses the script camera class as the parameter type, so that class must be defined first. Both
// methods are static, which lets the test make delegates from them without a target object.
void RegisterFrameHooks(BrannocImage* image)
{
    gFrameHooks = brannoc::DefineClass(image, {.nameSpace = "Game", .name = "FrameHooks"});
    BrannocType* cameraType = brannoc_class_get_type(KorvaEngine::Camera::s_Class);
    const uint32_t kStatic = brannoc::kMethodStatic;
    brannoc::AddMethod(gFrameHooks,
                       {.name = "PreCull", .thunk = &PreCullHook, .parameters = {cameraType}, .flags = kStatic});
    brannoc::AddMethod(gFrameHooks,
                       {.name = "PostRender", .thunk = &PostRenderHook, .parameters = {cameraType}, .flags = kStatic});
}

class CameraDeviceApiTest : public ObjectScriptTest
{
protected:
    static void SetUpTestSuite()
    {
        // Set before the initialization below, so that the hook is already in place when classes
        // are registered.
        gRegisterMoreGameClasses = &RegisterFrameHooks;
        InitializeObjectModelTests();
    }
};

TEST_F(CameraDeviceApiTest, RaycastTryHitsABoxInFrontUntilItsLayerIsIgnored)
{
    ASSERT_NE(nullptr, GetRaycastInterface()) << "the physics module publishes its ray casts";
    // The test makes the physics manager itself and puts it in the manager context, so it also has
    // to take it out and destroy it at the end.
    PhysicsManager* physics = static_cast<PhysicsManager*>(
        Object::Produce(ClassID(PhysicsManager), 0, kMemBaseObject, kCreateObjectDefault));
    SetManagerPtrInContext(ManagerContext::kPhysicsManager, physics);
    GetRenderManager().SetWindowRect(Rectf(0.0f, 0.0f, 320.0f, 480.0f));

    Korva::GameObject& cameraObject = CreateGameObjectWithHideFlags("cam", true, 0, "Transform", "Camera", nullptr);
    Camera& camera = *cameraObject.QueryComponent<Camera>();
    Korva::GameObject& box = CreateGameObjectWithHideFlags("box", false, 0, "Transform", "BoxCollider", nullptr);
    // The box is placed while inactive and activated afterwards, so its collider starts out at its
    // final position.
    box.QueryComponentTransform()->SetPosition(Vector3f(0.0f, 0.0f, 5.0f));
    box.Activate();

    KorvaEngine::Camera* cam = reinterpret_cast<KorvaEngine::Camera*>(Scripting::ScriptingWrapperFor(&camera));
    // The middle of the 320 by 480 window, so the ray runs along the view axis to the box five
    // units ahead, well within the distance of 100.
    const KorvaEngine::Ray ray = cam->ScreenPointToRay(KorvaEngine::Vector3{160.0f, 240.0f, 0.0f});
    KorvaEngine::Ref<KorvaEngine::GameObject> hit = cam->RaycastTry(ray, 100.0f, 0);
    ASSERT_FALSE(hit.IsNull());
    EXPECT_EQ(reinterpret_cast<BrannocObject*>(Scripting::ScriptingWrapperFor(&box)), hit.Get());

    box.SetLayer(2);
    EXPECT_TRUE(cam->RaycastTry(ray, 100.0f, -1).IsNull()) << "layer 2 is never hit";

    // The order matters: the objects go while the manager still exists, then the context lets go
    // of the manager, and last the manager is destroyed, so that no stale pointer stays in the
    // context.
    DestroyAllGameObjects();
    SetManagerPtrInContext(ManagerContext::kPhysicsManager, nullptr);
    DestroySingleObject(physics);
}

TEST_F(CameraDeviceApiTest, SystemInfoReportsTheHeadlessContext)
{
    ASSERT_TRUE(glestest::MakeContext());
    // The capabilities are global and read by other tests, so they are put back at the end. The
    // checks in between are EXPECTs, which go on after a failure, so the restore is still reached.
    const GraphicsCaps saved = gGraphicsCaps;
    {
        glestest::ConsoleCapture quiet;
        // Starts from blank capabilities, so that the values compared below were filled in by
        // InitApi for this context.
        gGraphicsCaps = GraphicsCaps();
        gles::InitApi(glestest::ProcessRenderer(), gGraphicsCaps);
    }
    // Asked of OpenGL directly, which makes it an independent value to hold the script API's
    // answer against.
    const std::string renderer = reinterpret_cast<const char*>(glGetString(GL_RENDERER));
    const std::string vendor = reinterpret_cast<const char*>(glGetString(GL_VENDOR));
    EXPECT_EQ(renderer, Utf8(KorvaEngine::SystemInfo::graphicsDeviceName()));
    EXPECT_EQ(vendor, Utf8(KorvaEngine::SystemInfo::graphicsDeviceVendor()));
    EXPECT_EQ(std::string(gGraphicsCaps.deviceVersion.c_str()), Utf8(KorvaEngine::SystemInfo::graphicsDeviceVersion()));
    EXPECT_NE(std::string::npos, Utf8(KorvaEngine::SystemInfo::graphicsDeviceVersion()).find("OpenGL ES"));
    EXPECT_EQ(30, KorvaEngine::SystemInfo::graphicsShaderLevel());
    EXPECT_EQ(KorvaEngine::DeviceType::Handheld, KorvaEngine::SystemInfo::deviceType());
    gGraphicsCaps = saved;
}

// Two screen cameras, each clearing its half of the frame, and a disabled render-texture camera: a frame on the real
// device calls the script's callbacks once per screen camera, in depth order, with that camera, and its
// onPostRender sees the frame with that camera's half drawn.
TEST_F(CameraDeviceApiTest, AFrameOnTheDeviceCallsTheScriptCallbacksAfterEachCameraDrew)
{
    GraphicsCaps saved;
    GfxDeviceGLES* device = drawtest::StartDevice(kFrameWidth, kFrameHeight, saved);
    ASSERT_NE(nullptr, device);
    struct Setup
    {
        const char* name;
        float depth;
        Rectf viewport;
        ColorRGBAf color;
    };
    // The right camera is created first but has the higher depth, 0 against -1. The left one must
    // therefore come first in the results, which creation order alone would not give.
    for (const Setup& setup : {Setup{"right", 0.0f, Rectf(0.5f, 0.0f, 0.5f, 1.0f), ColorRGBAf(0.0f, 1.0f, 0.0f, 1.0f)},
                               Setup{"left", -1.0f, Rectf(0.0f, 0.0f, 0.5f, 1.0f), ColorRGBAf(1.0f, 0.0f, 0.0f, 1.0f)}})
    {
        // Set up before it becomes active, as a loaded camera is: the render manager files it by depth.
        Korva::GameObject& gameObject = CreateGameObjectWithHideFlags(setup.name, false, 0, "Transform", "Camera", nullptr);
        Camera& camera = *gameObject.QueryComponent<Camera>();
        camera.SetDepth(setup.depth);
        camera.SetClearFlags(Camera::kSolidColor);
        camera.SetBackgroundColor(setup.color);
        camera.SetNormalizedViewportRect(setup.viewport);
        gameObject.Activate();
    }
    RenderTexture* texture = static_cast<RenderTexture*>(
        Object::Produce(ClassID(RenderTexture), 0, kMemBaseObject, kCreateObjectDefault));
    texture->Reset();
    texture->SetWidth(16);
    texture->SetHeight(16);
    Korva::GameObject& textureObject = CreateGameObjectWithHideFlags("texture", true, 0, "Transform", "Camera", nullptr);
    Camera& textureCamera = *textureObject.QueryComponent<Camera>();
    // This camera draws to the texture and is disabled, so it should add nothing to Seen even
    // though the offscreen cameras are rendered below.
    textureCamera.SetTargetTexture(texture);
    textureCamera.SetEnabled(false);

    BrannocClass* callback = KorvaEngine::Camera::s_CameraCallbackClass;
    KorvaEngine::Camera::onPreCull =
        brannoc::NewDelegate(callback, brannoc_class_get_method_from_name(gFrameHooks, "PreCull", 1));
    KorvaEngine::Camera::onPostRender =
        brannoc::NewDelegate(callback, brannoc_class_get_method_from_name(gFrameHooks, "PostRender", 1));
    Seen().clear();
    device->BeginFrame();
    // The whole frame starts black, so a half that no camera has drawn yet reads as "0,0,0".
    glClearColor(0.0f, 0.0f, 0.0f, 1.0f);
    glClear(GL_COLOR_BUFFER_BIT);
    GetRenderManager().RenderOffscreenCameras();
    GetRenderManager().RenderCameras(0);
    device->EndFrame();
    // The callbacks are static fields and would be called in later frames too, so they are removed
    // as soon as this frame is done.
    KorvaEngine::Camera::onPreCull = nullptr;
    KorvaEngine::Camera::onPostRender = nullptr;

    // Culling may run for every camera before the first renders: the culls and the renders each keep depth order.
    std::vector<std::string> culls, renders;
    // Sorts the events into two lists by their prefix; the order within each list is kept.
    for (const std::string& seen : Seen())
        (seen.rfind("cull ", 0) == 0 ? culls : renders).push_back(seen);
    EXPECT_EQ(std::vector<std::string>({"cull left", "cull right"}), culls);
    // After the left camera x = 16 is red and x = 48 still black. After the right one x = 48 is
    // green, and x = 16 is still red because that camera clears just its own viewport.
    EXPECT_EQ(std::vector<std::string>({"rendered left 255,0,0 0,0,0", "rendered right 255,0,0 0,255,0"}), renders);

    // The cameras go before the texture that one of them targets. The render manager's current
    // camera is then cleared, as it could still point at a destroyed one, before the device is
    // stopped.
    DestroyAllGameObjects();
    DestroySingleObject(texture);
    GetRenderManager().SetCurrentCamera(nullptr);
    drawtest::StopDevice(device, saved);
}
}
