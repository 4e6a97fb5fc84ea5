// The camera's ray test over the running physics module, and the system information of a real OpenGL ES context.
#include <gtest/gtest.h>

#include <string>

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

namespace
{
class CameraDeviceApiTest : public ObjectScriptTest
{
};

TEST_F(CameraDeviceApiTest, RaycastTryHitsABoxInFrontUntilItsLayerIsIgnored)
{
    ASSERT_NE(nullptr, GetRaycastInterface()) << "the physics module publishes its ray casts";
    PhysicsManager* physics = static_cast<PhysicsManager*>(
        Object::Produce(ClassID(PhysicsManager), 0, kMemBaseObject, kCreateObjectDefault));
    SetManagerPtrInContext(ManagerContext::kPhysicsManager, physics);
    GetRenderManager().SetWindowRect(Rectf(0.0f, 0.0f, 320.0f, 480.0f));

    Korva::GameObject& cameraObject = CreateGameObjectWithHideFlags("cam", true, 0, "Transform", "Camera", nullptr);
    Camera& camera = *cameraObject.QueryComponent<Camera>();
    Korva::GameObject& box = CreateGameObjectWithHideFlags("box", false, 0, "Transform", "BoxCollider", nullptr);
    box.QueryComponentTransform()->SetPosition(Vector3f(0.0f, 0.0f, 5.0f));
    box.Activate();

    KorvaEngine::Camera* cam = reinterpret_cast<KorvaEngine::Camera*>(Scripting::ScriptingWrapperFor(&camera));
    const KorvaEngine::Ray ray = cam->ScreenPointToRay(KorvaEngine::Vector3{160.0f, 240.0f, 0.0f});
    KorvaEngine::Ref<KorvaEngine::GameObject> hit = cam->RaycastTry(ray, 100.0f, 0);
    ASSERT_FALSE(hit.IsNull());
    EXPECT_EQ(reinterpret_cast<BrannocObject*>(Scripting::ScriptingWrapperFor(&box)), hit.Get());

    box.SetLayer(2);
    EXPECT_TRUE(cam->RaycastTry(ray, 100.0f, -1).IsNull()) << "layer 2 is never hit";

    DestroyAllGameObjects();
    SetManagerPtrInContext(ManagerContext::kPhysicsManager, nullptr);
    DestroySingleObject(physics);
}

TEST_F(CameraDeviceApiTest, SystemInfoReportsTheHeadlessContext)
{
    ASSERT_TRUE(glestest::MakeContext());
    const GraphicsCaps saved = gGraphicsCaps;
    {
        glestest::ConsoleCapture quiet;
        gGraphicsCaps = GraphicsCaps();
        gles::InitApi(glestest::ProcessRenderer(), gGraphicsCaps);
    }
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
}
