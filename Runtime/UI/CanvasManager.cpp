/*
 * Holds the list of canvases and, per canvas, the renderers waiting to be synchronised, and runs
 * the frame's canvas steps over that list. InitializeCanvasManager creates the single manager and
 * installs free functions as player loop callbacks, which forward to it. Each drawing step first
 * sets the depth test mode and then visits the canvases of the render modes it handles, in list
 * order. That order therefore decides the order of drawing calls, and AddCanvas and SortList
 * maintain it. Renderers enter the dirty sets as they change and leave them when
 * UpdateDirtyRenderers is called for their canvas.
 */
#include "Runtime/UI/CanvasManager.h"

#include <algorithm>

#include "Runtime/Allocator/MemoryMacros.h"
#include "Runtime/BaseClasses/ManagerContext.h"
#include "Runtime/Camera/CameraUtil.h"
#include "Runtime/Camera/RenderManager.h"
#include "Runtime/Misc/PlayerLoop.h"
#include "Runtime/Scripting/ScriptingInvocation.h"
#include "Runtime/Shaders/ShaderPassContext.h"
#include "Runtime/Utilities/GlobalCallbacks.h"
#include "Runtime/UI/Canvas.h"
#include "Runtime/UI/CanvasRenderer.h"

namespace UI
{
namespace
{
CanvasManager* gCanvasManager = nullptr;

// Depth test of the canvas shaders: always for overlays, less-equal among the cameras' geometry.
const float kCanvasZTestOverlay = 8.0f;
const float kCanvasZTestCameras = 4.0f;

// The mode goes into the property sheet of the shared pass context, so it stays in force until
// another step sets it. This is why each drawing step sets it before visiting canvases.
void CanvasManagerSetZTestMode(float mode)
{
    if (Vireshold::g_SharedPassContext == nullptr)
        return;
    Vireshold::FastPropertyName name;
    name.Init("korva_GUIZTestMode");
    Vireshold::g_SharedPassContext->m_Properties.SetFloat(name, mode);
}

// These hooks read the global pointer at call time, so a callback that runs while there is no
// manager does nothing.
void CanvasHookUpdateRectTransforms()
{
    if (gCanvasManager != nullptr)
        gCanvasManager->UpdateCanvasRectTransform();
}
void CanvasHookAlignWithCameras()
{
    if (gCanvasManager != nullptr)
        gCanvasManager->AlignCanvasRectTransformWithCamera();
}
void CanvasHookWillRender()
{
    if (gCanvasManager != nullptr)
        gCanvasManager->WillRenderCanvases();
}
void CanvasHookEmitWorld()
{
    if (gCanvasManager != nullptr)
        gCanvasManager->EmitWorldGeometry();
}
void CanvasHookEmitScreenSpaceCameras()
{
    if (gCanvasManager != nullptr)
        gCanvasManager->EmitScreenSpaceCamerasGeometry();
}
void CanvasHookRenderOverlays()
{
    if (gCanvasManager != nullptr)
        gCanvasManager->RenderOverlays();
}
}

template<class Visit> void CanvasManager::ForEachCanvas(Visit visit)
{
    // The outer walk is still iterating m_CanvasesWalked, and assigning to it here would
    // invalidate its iterators. A nested walk therefore pays for a local copy.
    if (m_WalkingCanvases)
    {
        const CanvasList canvases = m_Canvases;
        for (Canvas* canvas : canvases)
            visit(canvas);
        return;
    }
    m_WalkingCanvases = true;
    // Visiting a copy keeps the iteration valid when a visit changes m_Canvases. A canvas added
    // during the walk is first visited by the next one.
    m_CanvasesWalked.assign(m_Canvases.begin(), m_Canvases.end());
    for (Canvas* canvas : m_CanvasesWalked)
        visit(canvas);
    m_WalkingCanvases = false;
}

void CanvasManager::UpdateCanvasRectTransform()
{
    ForEachCanvas([](Canvas* canvas) { canvas->UpdateCanvasRectTransform(false); });
}

void CanvasManager::AlignCanvasRectTransformWithCamera()
{
    ForEachCanvas([](Canvas* canvas) {
        if (canvas->GetRenderMode() == Canvas::kRenderModeScreenSpaceCamera)
            canvas->AlignCanvasRectTransformWithCamera();
    });
}

void CanvasManager::WillRenderCanvases()
{
    if (GetManagerPtrFromContext(ManagerContext::kBrannocManager) == nullptr)
        return;
    const void* manager = GetManagerPtrFromContext(ManagerContext::kBrannocManager);
    // The cached method belongs to one manager, so a different manager pointer forces a new
    // lookup. A failed lookup stores a null manager and leaves the method null, so the next call
    // tries again.
    if (manager != m_WillRenderManager || m_WillRenderMethod.IsNull())
    {
        ScriptingInvocation lookup("KorvaEngine.dll", "KorvaEngine", "Canvas", "SendWillRenderCanvases");
        m_WillRenderMethod = lookup.method;
        m_WillRenderManager = m_WillRenderMethod.IsNull() ? nullptr : manager;
    }
    if (m_WillRenderMethod.IsNull())
        return;
    ScriptingInvocation invocation(m_WillRenderMethod);
    invocation.Invoke();
}

void CanvasManager::RenderOverlays()
{
    // The viewport is set to the window rectangle once, before the first overlay is drawn.
    SetGLViewport(GetRenderManager().GetWindowRect());
    CanvasManagerSetZTestMode(kCanvasZTestOverlay);
    ForEachCanvas([](Canvas* canvas) {
        if (canvas->GetRenderMode() == Canvas::kRenderModeScreenSpaceOverlay)
            canvas->RenderOverlays();
    });
}

void CanvasManager::EmitWorldGeometry()
{
    // The counter lives outside the lambda, so one variable, starting at 0, is passed along to
    // each canvas emitted in this pass.
    uint16_t counter = 0;
    CanvasManagerSetZTestMode(kCanvasZTestCameras);
    ForEachCanvas([&](Canvas* canvas) {
        if (canvas->GetRenderMode() == Canvas::kRenderModeWorldSpace)
            canvas->EmitWorldGeometry(nullptr, counter, false, false);
    });
}

void CanvasManager::EmitScreenSpaceCamerasGeometry()
{
    uint16_t counter = 0;
    CanvasManagerSetZTestMode(kCanvasZTestCameras);
    ForEachCanvas([&](Canvas* canvas) {
        // The camera is taken from the root canvas, since a listed canvas may be a nested one that
        // overrides sorting.
        if (canvas->GetRenderMode() == Canvas::kRenderModeScreenSpaceCamera)
            canvas->EmitWorldGeometry(canvas->GetRootCanvas()->GetCamera(), counter, false, false);
    });
}

void CanvasManager::EmitGeometryForCamera(Camera* camera)
{
    uint16_t counter = 0;
    CanvasManagerSetZTestMode(kCanvasZTestCameras);
    ForEachCanvas([&](Canvas* canvas) {
        const int mode = canvas->GetRenderMode();
        // World canvases are emitted for whichever camera is given, while camera canvases are
        // emitted only when their root canvas uses that same camera.
        if (mode == Canvas::kRenderModeWorldSpace ||
            (mode == Canvas::kRenderModeScreenSpaceCamera && canvas->GetRootCanvas()->GetCamera() == camera))
            canvas->EmitWorldGeometry(camera, counter, false, false);
    });
}

void CanvasManager::EmitDataForCamera(Camera& camera)
{
    if (gCanvasManager != nullptr)
        gCanvasManager->EmitGeometryForCamera(&camera);
}

// Equal keys give false both ways, so the stable sort in SortList leaves such canvases in their
// present order.
bool CompareFunc(Canvas* a, Canvas* b)
{
    const int mode = a->GetRenderMode();
    if (mode != b->GetRenderMode())
        return false;
    if (mode == Canvas::kRenderModeScreenSpaceCamera)
        return a->GetPlaneDistance() > b->GetPlaneDistance();
    if (mode == Canvas::kRenderModeScreenSpaceOverlay)
        return a->GetSortingOrder() < b->GetSortingOrder();
    return false;
}

void CanvasManager::AddCanvas(Canvas* canvas)
{
    if (canvas->GetRenderMode() != Canvas::kRenderModeScreenSpaceOverlay)
    {
        m_Canvases.push_back(canvas);
        return;
    }
    CanvasList::iterator it = m_Canvases.begin();
    // Passing over equal orders keeps the order of arrival: among overlays with orders 0, 1 and 3,
    // a new canvas of order 1 goes between 1 and 3.
    while (it != m_Canvases.end() && (*it)->GetSortingOrder() <= canvas->GetSortingOrder())
        ++it;
    m_Canvases.insert(it, canvas);
}

void CanvasManager::RemoveCanvas(Canvas* canvas)
{
    CanvasList::iterator it = std::find(m_Canvases.begin(), m_Canvases.end(), canvas);
    if (it != m_Canvases.end())
        m_Canvases.erase(it);
    // This runs even when the canvas was not listed, because nested canvases can have dirty
    // renderers too. A key left behind would point to a canvas that is gone.
    m_DirtyRenderers.erase(canvas);
}

int CanvasManager::GetRenderOrder(const Canvas* canvas) const
{
    for (size_t i = 0; i < m_Canvases.size(); ++i)
        if (m_Canvases[i] == canvas)
            return (int)i;
    return (int)m_Canvases.size();
}

void CanvasManager::SortList()
{
    // The comparison orders canvases of one mode only, so each mode is sorted among its own positions: a sort over
    // the mixed list would not be given a strict weak ordering.
    for (int mode : {Canvas::kRenderModeScreenSpaceOverlay, Canvas::kRenderModeScreenSpaceCamera})
    {
        // For an overlay of order 5, a world canvas and an overlay of order 2, the overlay pass
        // collects positions 0 and 2. It writes order 2 to position 0 and order 5 to position 2,
        // and the world canvas stays at 1.
        std::vector<size_t> positions;
        CanvasList canvases;
        for (size_t i = 0; i < m_Canvases.size(); ++i)
            if (m_Canvases[i]->GetRenderMode() == mode)
            {
                positions.push_back(i);
                canvases.push_back(m_Canvases[i]);
            }
        std::stable_sort(canvases.begin(), canvases.end(), CompareFunc);
        for (size_t k = 0; k < positions.size(); ++k)
            m_Canvases[positions[k]] = canvases[k];
    }
}

void CanvasManager::AddDirtyRenderer(Canvas* canvas, CanvasRenderer* renderer)
{
    // The first dirty renderer of a canvas creates its set. Adding the same renderer again changes
    // nothing.
    if (canvas != nullptr)
        m_DirtyRenderers[canvas].insert(renderer);
}

void CanvasManager::RemoveDirtyRenderer(Canvas* canvas, CanvasRenderer* renderer)
{
    if (canvas != nullptr)
        m_DirtyRenderers[canvas].erase(renderer);
}

void CanvasManager::UpdateDirtyRenderers(Canvas* canvas)
{
    if (canvas == nullptr)
        return;
    RendererSet& renderers = m_DirtyRenderers[canvas];
    // Synchronising registers nothing, so the set stays as it is while walked.
    for (CanvasRenderer* renderer : renderers)
        renderer->SyncDirtyElements();
    // A renderer that returned early, being inactive or detached, leaves the set as well but keeps
    // its flags. It has to register again before they are applied.
    renderers.clear();
}

void InitializeCanvasManager()
{
    // A second call keeps the existing manager and its registrations.
    if (gCanvasManager != nullptr)
        return;
    gCanvasManager = KORVA_NEW(CanvasManager, kMemRenderer)();
    gPlayerLoopCallbacks.CanvasManagerEmitWorldGeometry = &CanvasHookEmitWorld;
    gPlayerLoopCallbacks.CanvasmanagerEmitScreenSpaceCameraGeometry = &CanvasHookEmitScreenSpaceCameras;
    gPlayerLoopCallbacks.CanvasManagerRenderOverlays = &CanvasHookRenderOverlays;
    gPlayerLoopCallbacks.UpdateCanvasRectTransform = &CanvasHookUpdateRectTransforms;
    gPlayerLoopCallbacks.AlignCanvasRectTransformWithCamera = &CanvasHookAlignWithCameras;
    gPlayerLoopCallbacks.WillRenderCanvases = &CanvasHookWillRender;
    // A full list leaves the camera hook out.
    GlobalCallbacks::Get().beforeStandaloneCameraRender.Register(&CanvasManager::EmitDataForCamera);
}

void CleanupCanvasManager()
{
    if (gCanvasManager != nullptr)
        KORVA_DELETE(gCanvasManager, kMemRenderer);
    // The callbacks are cleared even when no manager existed, so the player loop holds no hook
    // after cleanup.
    gPlayerLoopCallbacks.CanvasManagerEmitWorldGeometry = nullptr;
    gPlayerLoopCallbacks.CanvasmanagerEmitScreenSpaceCameraGeometry = nullptr;
    gPlayerLoopCallbacks.CanvasManagerRenderOverlays = nullptr;
    gPlayerLoopCallbacks.UpdateCanvasRectTransform = nullptr;
    gPlayerLoopCallbacks.AlignCanvasRectTransformWithCamera = nullptr;
    gPlayerLoopCallbacks.WillRenderCanvases = nullptr;
    GlobalCallbacks::Get().beforeStandaloneCameraRender.Unregister(&CanvasManager::EmitDataForCamera);
}

CanvasManager* GetCanvasManager()
{
    return gCanvasManager;
}
}
