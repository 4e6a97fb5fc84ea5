/*
 * Keeps two depth-sorted camera lists, off-screen and on-screen, and walks them to cull and
 * render. While a walk runs, a flag turns additions and removals into pending requests, because
 * changing a vector under iteration would invalidate the loop; both passes clear the flag at their
 * end and then apply the requests. The same object holds the current camera, the window rectangle
 * and viewport, renderables keyed by camera event, and a callback list. One instance lives between
 * InitializeClass and CleanupClass.
 */
#include "Runtime/Camera/RenderManager.h"

#include <algorithm>

#include "Runtime/Allocator/MemoryMacros.h"
#include "Runtime/Brannoc/DizeVevozidez.h"
#include "Runtime/Camera/Camera.h"
#include "Runtime/Camera/Culling/CullResults.h"
#include "Runtime/Camera/ReflectionProbes.h"
#include "Runtime/Camera/Scene.h"
#include "Runtime/GfxDevice/GfxDevice.h"
#include "Runtime/Graphics/Renderer.h"
#include "Runtime/ParticleSystem/ParticlesModule.h"
#include "Runtime/Shaders/ShaderPassContext.h"
#include "Runtime/Utilities/ModuleInterfaces.h"
#include "Classes/Korva/KorvaInterface.h"
#include "Runtime/Utilities/TestProbe.h"

namespace
{
RenderManager* gRenderManager = nullptr;

const int kFrameRenderFlags = Camera::kRenderFlagSetRenderTarget;

void Erase(RenderManager::CameraContainer& cameras, const PPtr<Camera>& camera)
{
    // Duplicates go as well, and a camera that is not listed leaves the list as it was.
    cameras.erase(std::remove(cameras.begin(), cameras.end(), camera), cameras.end());
}

// Cull, then render when the camera is still enabled.
void CullAndRender(Camera& camera)
{
    CullResults results;
    if (!camera.GetEnabled())
        return;
    camera.Cull(results);
    // The second read catches a camera that became disabled during Cull. The shared pass context
    // is dereferenced, so it must exist before cameras render.
    if (camera.GetEnabled())
        camera.Render(results, *Vireshold::g_SharedPassContext, kFrameRenderFlags);
}
}

RenderManager& GetRenderManager()
{
    return *gRenderManager;
}

RenderManager* GetRenderManagerPtr()
{
    return gRenderManager;
}

void RenderManager::InitializeClass()
{
    if (gRenderManager == nullptr)
        gRenderManager = KORVA_NEW(RenderManager, kMemRenderer)();
}

void RenderManager::CleanupClass()
{
    KORVA_DELETE(gRenderManager, kMemRenderer);
    // Nulling the pointer lets InitializeClass create a new instance later.
    gRenderManager = nullptr;
}

RenderManager::RenderManager()
    : m_InsideRenderOrCull(false), m_WindowRect(0.0f, 0.0f, 128.0f, 128.0f), m_CurrentViewport(0, 0, 128, 128)
{
}

RenderManager::~RenderManager()
{
    m_OnRenderObjectCallbacks.clear();
    m_Renderables.clear();
    m_Cameras.clear();
    m_OffScreenCameras.clear();
    m_CamerasToAdd.clear();
    m_CamerasToRemove.clear();
}

void RenderManager::AddCamera(Camera* camera)
{
    const PPtr<Camera> entry(camera);
    if (m_InsideRenderOrCull)
    {
        // An addition cancels a removal queued earlier in the same pass. The camera may still be
        // listed, which AddCamera sorts out when it runs again after the pass.
        Erase(m_CamerasToRemove, entry);
        m_CamerasToAdd.push_back(entry);
        return;
    }
    // Leaving every list first turns a repeated call into a move: the camera is sorted again by
    // its present depth and changes list if its target texture was set or cleared.
    Erase(m_CamerasToAdd, entry);
    Erase(m_CamerasToRemove, entry);
    Erase(m_Cameras, entry);
    Erase(m_OffScreenCameras, entry);

    CameraContainer& cameras = camera->GetTargetTexture() != nullptr ? m_OffScreenCameras : m_Cameras;
    const float depth = camera->GetDepth();
    CameraContainer::iterator it = cameras.begin();
    for (; it != cameras.end(); ++it)
    {
        Camera* listed = *it;
        // Stops at the first greater depth, so equal depths keep their order of arrival: adding
        // depth 0 to -1, 0, 2 puts the new camera third. Entries whose camera is gone are stepped
        // over.
        if (listed != nullptr && listed->GetDepth() > depth)
            break;
    }
    cameras.insert(it, entry);
}

void RenderManager::RemoveCamera(Camera* camera)
{
    const PPtr<Camera> entry(camera);
    Erase(m_CamerasToAdd, entry);
    Erase(m_CamerasToRemove, entry);
    if (m_InsideRenderOrCull)
        m_CamerasToRemove.push_back(entry);
    else
    {
        Erase(m_Cameras, entry);
        Erase(m_OffScreenCameras, entry);
    }
    if (m_CurrentCamera == entry)
        m_CurrentCamera = m_Cameras.empty() ? PPtr<Camera>() : m_Cameras.front();
}

void RenderManager::AddRemoveCamerasDelayed()
{
    // Entries match by instance ID: a camera destroyed meanwhile still leaves the lists.
    CameraContainer removals;
    removals.swap(m_CamerasToRemove);
    for (const PPtr<Camera>& entry : removals)
    {
        Erase(m_Cameras, entry);
        Erase(m_OffScreenCameras, entry);
        if (m_CurrentCamera == entry)
            m_CurrentCamera = m_Cameras.empty() ? PPtr<Camera>() : m_Cameras.front();
    }
    CameraContainer additions;
    // AddCamera erases from m_CamerasToAdd, so the loop must walk a local list. The rendering flag
    // has to be false by now, or the additions would just be queued again.
    additions.swap(m_CamerasToAdd);
    for (const PPtr<Camera>& entry : additions)
        if (Camera* camera = entry)
            AddCamera(camera);
}

void RenderManager::RenderOffscreenCameras()
{
    testprobe::Trace("RenderManager::RenderOffscreenCameras");
    m_InsideRenderOrCull = true;
    const RectInt savedViewport = m_CurrentViewport;
    for (const PPtr<Camera>& entry : m_OffScreenCameras)
    {
        m_CurrentCamera = entry;
        if (Camera* camera = entry)
            CullAndRender(*camera);
    }
    // Runs while the flag is still set, so camera changes made during the probe update wait too.
    if (ReflectionProbes* probes = GetReflectionProbesPtr())
        probes->Update();
    m_CurrentViewport = savedViewport;
    m_InsideRenderOrCull = false;
    AddRemoveCamerasDelayed();
}

void RenderManager::RenderCameras(int)
{
    testprobe::Trace("RenderManager::RenderCameras");
    m_InsideRenderOrCull = true;
    for (const PPtr<Camera>& entry : m_Cameras)
    {
        Camera* camera = entry;
        if (camera == nullptr)
            continue;
        // Display 0 is drawn without asking; other displays are skipped while inactive. Both skips
        // come before BeginCameraRender, which keeps Begin and End paired.
        const unsigned display = camera->GetTargetDisplay();
        if (display != 0 && !KorvaDisplayManager_DisplayActive((int)display))
            continue;
        Korva::GetScene().BeginCameraRender();
        m_CurrentCamera = entry;
        if (camera->GetEnabled() && camera->GetStereoEnabled())
            camera->RenderStereo(kFrameRenderFlags);
        else
            CullAndRender(*camera);
        Korva::GetScene().EndCameraRender();
    }
    m_InsideRenderOrCull = false;
    AddRemoveCamerasDelayed();
}

void RenderManager::UpdateAllRenderers()
{
    testprobe::Trace("RenderManager::UpdateAllRenderers");
    // The particle jobs write the bounds the renderers publish.
    if (IParticleSystem* particles = GetIParticleSystem())
        particles->SyncJobs();
    Renderer::UpdateAllRenderersInternal();
}

Camera* RenderManager::GetCurrentCameraPtr() const
{
    return m_CurrentCamera;
}

void RenderManager::SetCurrentCamera(Camera* camera)
{
    m_CurrentCamera = camera;
}

void RenderManager::SetWindowRect(const Rectf& rect)
{
    m_WindowRect = rect;
    for (const PPtr<Camera>& entry : m_Cameras)
        if (Camera* camera = entry)
            camera->WindowSizeHasChanged();
}

void RenderManager::AddCameraRenderable(Renderable* renderable, int cameraEvent)
{
    m_Renderables.insert(std::make_pair(cameraEvent, renderable));
}

void RenderManager::RemoveCameraRenderable(Renderable* renderable)
{
    // The map is keyed by event, so finding a renderable takes a walk over the whole map; erase
    // returns the next valid iterator.
    for (Renderables::iterator it = m_Renderables.begin(); it != m_Renderables.end();)
    {
        if (it->second == renderable)
            it = m_Renderables.erase(it);
        else
            ++it;
    }
}

void RenderManager::InvokeOnRenderObjectCallbacks()
{
    SafeIterator<OnRenderObjectList> it(m_OnRenderObjectCallbacks);
    while (ListNode<DizeVevozidez>* node = it.Next())
        node->GetData()->InvokeOnRenderObject();
}
