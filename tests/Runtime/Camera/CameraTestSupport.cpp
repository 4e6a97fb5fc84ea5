/*
 * Builds the cameras the tests draw with and records which script events reach them. A camera's
 * game object also carries a CameraProbe, whose handlers for pre-cull, pre-render and post-render
 * pass through Record into one event list shared by the whole process. CameraFixture has to exist
 * before a test makes cameras, since it initialises the classes, installs the recording device,
 * sets the window and empties that list. Its destructor empties the list again, resets the window
 * and removes the device, so cameras should be destroyed before it ends.
 */
#include "CameraTestSupport.h"

#include "Runtime/BaseClasses/ClassRegistration.h"
#include "Runtime/BaseClasses/GameObjectUtility.h"
#include "Runtime/BaseClasses/ManagerContext.h"
#include "Runtime/BaseClasses/MessageIdentifiers.h"
#include "Runtime/Camera/RenderManager.h"
#include "Runtime/GameCode/DestroyObjectHighLevel.h"
#include "fakes/RecordingGfxDevice.h"

IMPLEMENT_CLASS_FULL(CameraProbe, CameraProbe, false, &CameraProbe::InitializeClass, nullptr, nullptr)

namespace
{
// The event is stored before the hook runs, so events caused by the hook itself come later in the
// list. hookMember selects which of the probe's three hooks belongs to this event, and an empty
// hook is skipped.
void Record(const char* what, void* receiver, std::function<void()> CameraProbe::*hookMember)
{
    CameraProbe* probe = static_cast<CameraProbe*>(static_cast<Object*>(receiver));
    CameraEvents().push_back(CameraEvent{ what, probe->GetGameObject().GetName() });
    if (probe->*hookMember)
    {
        // The hook may destroy the probe; it runs from a copy.
        const std::function<void()> hook = probe->*hookMember;
        hook();
    }
}

void OnPreCull(void* receiver, int, MessageData&)
{
    Record("pre cull", receiver, &CameraProbe::onPreCull);
}

void OnPreRender(void* receiver, int, MessageData&)
{
    Record("pre render", receiver, &CameraProbe::onPreRender);
}

void OnPostRender(void* receiver, int, MessageData&)
{
    Record("post render", receiver, &CameraProbe::onPostRender);
}
}

void CameraProbe::InitializeClass()
{
    Korva::GameObject::RegisterMessageHandler(kCameraProbeClassID, kPreCull, &OnPreCull, 0);
    Korva::GameObject::RegisterMessageHandler(kCameraProbeClassID, kPreRender, &OnPreRender, 0);
    Korva::GameObject::RegisterMessageHandler(kCameraProbeClassID, kPostRender, &OnPostRender, 0);
}

// The list is created on first use and outlives each test, which is why the fixture clears it at
// both ends.
std::vector<CameraEvent>& CameraEvents()
{
    static std::vector<CameraEvent> events;
    return events;
}

std::vector<std::string> PreRenderNames()
{
    std::vector<std::string> names;
    for (const CameraEvent& event : CameraEvents())
        if (event.what == "pre render")
            names.push_back(event.name);
    return names;
}

void InitializeCameraTestClasses()
{
    static bool initialized = false;
    if (initialized)
        return;
    initialized = true;
    // The order matters: the probe is registered together with the engine's classes before they
    // are initialised, and the class initialisers come before the message handlers are set up, so
    // that the probe's handlers are included.
    RegisterAllClasses();
    RegisterClass_CameraProbe();
    Object::InitializeAllClasses();
    Korva::GameObject::InitializeMessageIdentifiers();
    Object::CallInitializeClass();
    Object::CallPostInitializeClass();
    Korva::GameObject::InitializeMessageHandlers();
    ManagerContextInitializeClasses();
}

Camera& NewCamera(const char* name, float depth)
{
    // The component names are a variable argument list, and the closing nullptr marks its end.
    Korva::GameObject& gameObject = CreateGameObjectWithHideFlags(name, false, 0, "Transform", "Camera",
                                                                  "CameraProbe", nullptr);
    Camera& camera = *gameObject.QueryComponent<Camera>();
    camera.SetDepth(depth);
    // Activation comes last, so the camera already has its depth when it becomes active.
    gameObject.Activate();
    return camera;
}

CameraProbe& ProbeOf(Camera& camera)
{
    return *camera.GetGameObject().QueryComponent<CameraProbe>();
}

RenderTexture& NewRenderTexture(int width, int height)
{
    RenderTexture* texture = static_cast<RenderTexture*>(
        Object::Produce(ClassID(RenderTexture), 0, kMemBaseObject, kCreateObjectDefault));
    texture->Reset();
    texture->SetWidth(width);
    texture->SetHeight(height);
    return *texture;
}

void DestroyCamera(Camera& camera)
{
    DestroyObjectHighLevel(camera.GetGameObjectPtr());
}

CameraFixture::CameraFixture()
{
    InitializeCameraTestClasses();
    recordinggfx::Install();
    GetRenderManager().SetWindowRect(Rectf(0.0f, 0.0f, 1000.0f, 800.0f));
    CameraEvents().clear();
}

CameraFixture::~CameraFixture()
{
    CameraEvents().clear();
    GetRenderManager().SetWindowRect(Rectf(0.0f, 0.0f, 128.0f, 128.0f));
    recordinggfx::Uninstall();
}
