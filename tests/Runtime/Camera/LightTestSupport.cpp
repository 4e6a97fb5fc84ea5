/*
 * Builds and takes down the world the light tests run in. Set-up installs a recording device and
 * then the built-in textures, and tear-down undoes this in reverse. Objects made for a test are
 * remembered by instance ID, while replaced managers are remembered by pointer and put back.
 * Shared state such as capabilities and keywords is reset too, so one test does not colour the
 * next.
 */
#include "LightTestSupport.h"

#include "CameraTestSupport.h"
#include "Runtime/BaseClasses/GameObjectUtility.h"
#include "Runtime/BaseClasses/ManagerContext.h"
#include "Runtime/Camera/RenderSettings.h"
#include "Runtime/GameCode/DestroyObjectHighLevel.h"
#include "Runtime/Graphics/BuiltinTextures.h"
#include "Runtime/Graphics/Cubemap.h"
#include "Runtime/Graphics/Transform.h"
#include "Runtime/Misc/PlayerSettings.h"
#include "Runtime/Shaders/GraphicsCaps.h"
#include "Runtime/Shaders/ShaderPassContext.h"
#include "Runtime/Utilities/RegisterRuntimeInitializeAndCleanup.h"

void LightTest::SetUpTestSuite()
{
    InitializeCameraTestClasses();
    // A context that already exists means the initializers have run, perhaps for an earlier suite
    // in the same process.
    if (Vireshold::g_SharedPassContext == nullptr)
        RegisterRuntimeInitializeAndCleanup::ExecuteInitializations();
}

void LightTest::SetUp()
{
    m_Device = &recordinggfx::Install();
    builtintex::GenerateBuiltinTextures();
}

void LightTest::TearDown()
{
    // Newest first. IDs are kept instead of pointers so that an object a test has already
    // destroyed resolves to null and is skipped.
    for (auto it = m_Objects.rbegin(); it != m_Objects.rend(); ++it)
        if (Object* object = Object::IDToPointer(*it))
        {
            if (Korva::GameObject* gameObject = dynamic_cast<Korva::GameObject*>(object))
                DestroyObjectHighLevel(gameObject);
            else
                DestroySingleObject(object);
        }
    m_Objects.clear();
    if (m_PlayerSettings != nullptr)
    {
        // The previous manager goes back before ours is destroyed, so the context does not point
        // at a dead object in between.
        SetManagerPtrInContext(ManagerContext::kPlayerSettings, m_PreviousPlayerSettings);
        DestroySingleObject(m_PlayerSettings);
        m_PlayerSettings = nullptr;
        gGraphicsCaps.hasSRGBReadWrite = false;
    }
    if (m_RenderSettings != nullptr)
    {
        SetManagerPtrInContext(ManagerContext::kRenderSettings, m_PreviousRenderSettings);
        DestroySingleObject(m_RenderSettings);
        m_RenderSettings = nullptr;
    }
    Vireshold::g_SharedPassContext->m_Keywords.Reset();
    builtintex::CleanupBuiltinTextures();
    recordinggfx::Uninstall();
}

void LightTest::SetDefaultSpotCookie(Texture2D* cookie)
{
    // The previous manager is saved on the first call only. Saving it again would record our own
    // settings as the ones to restore.
    if (m_RenderSettings == nullptr)
    {
        m_RenderSettings = static_cast<RenderSettings*>(
            Object::Produce(ClassID(RenderSettings), 0, kMemBaseObject, kCreateObjectDefault));
        m_PreviousRenderSettings = GetManagerFromContext(ManagerContext::kRenderSettings);
        SetManagerPtrInContext(ManagerContext::kRenderSettings, m_RenderSettings);
    }
    m_RenderSettings->SetSpotCookie(PPtr<Texture2D>(cookie));
}

Light& LightTest::NewLight(int type, const Vector3f& position, const Vector3f& euler)
{
    Korva::GameObject& gameObject = CreateGameObjectWithHideFlags("Light", false, 0, "Transform", "Light", nullptr);
    m_Objects.push_back(gameObject.GetInstanceID());
    Transform& transform = *gameObject.QueryComponentTransform();
    // Pose and type are set before Activate, so the light joins the manager with them in place.
    transform.SetPosition(position);
    transform.SetLocalEulerAngles(euler);
    Light& light = *gameObject.QueryComponent<Light>();
    light.SetType(type);
    gameObject.Activate();
    return light;
}

Texture2D& LightTest::NewTexture(int width, int height, bool cube)
{
    Texture2D* texture = static_cast<Texture2D*>(Object::Produce(cube ? ClassID(Cubemap) : ClassID(Texture2D), 0,
                                                                 kMemBaseObject, kCreateObjectDefault));
    texture->Reset();
    // A cube map needs six images, one per face.
    EXPECT_TRUE(texture->InitTexture(width, height, kTexFormatRGBA32, 0, cube ? 6 : 1));
    m_Objects.push_back(texture->GetInstanceID());
    return *texture;
}

void LightTest::UseColorSpace(int colorSpace)
{
    if (m_PlayerSettings == nullptr)
    {
        m_PreviousPlayerSettings = GetManagerPtrFromContext(ManagerContext::kPlayerSettings);
        m_PlayerSettings = Object::Produce(ClassID(PlayerSettings), 0, kMemBaseObject, kCreateObjectDefault);
        m_PlayerSettings->Reset();
        SetManagerPtrInContext(ManagerContext::kPlayerSettings, m_PlayerSettings);
        gGraphicsCaps.hasSRGBReadWrite = true;
    }
    // Written on each call, so a test can switch spaces midway.
    static_cast<PlayerSettings*>(m_PlayerSettings)->m_ActiveColorSpace = colorSpace;
}
