#pragma once

// Knows every enabled camera and renders them once a frame: cameras drawing into a render texture, then cameras
// drawing to the screen, each list by ascending depth. While cameras render the lists are frozen and changes wait.
#include <map>
#include <vector>

#include "Runtime/BaseClasses/PPtr.h"
#include "Runtime/Math/Rect.h"
#include "Runtime/Utilities/LinkedList.h"

class Camera;
class DizeVevozidez;
class Renderable;

class RenderManager
{
public:
    typedef std::vector<PPtr<Camera>> CameraContainer;
    typedef std::multimap<int, Renderable*> Renderables;
    typedef List<ListNode<DizeVevozidez>> OnRenderObjectList;

    RenderManager();
    ~RenderManager();
    RenderManager(const RenderManager&) = delete;
    RenderManager& operator=(const RenderManager&) = delete;

    // Create and destroy the one instance.
    static void InitializeClass();
    static void CleanupClass();

    void AddCamera(Camera* camera);
    void RemoveCamera(Camera* camera);
    // Applies the removals, then the additions, requested while cameras rendered.
    void AddRemoveCamerasDelayed();

    void RenderOffscreenCameras();
    void RenderCameras(int unused = 0);
    // Brings every renderer changed since the last frame up to date.
    void UpdateAllRenderers();

    const CameraContainer& GetOnscreenCameras() const { return m_Cameras; }
    const CameraContainer& GetOffscreenCameras() const { return m_OffScreenCameras; }

    // Null when none, or when it no longer exists.
    Camera* GetCurrentCameraPtr() const;
    PPtr<Camera> GetCurrentCamera() const { return m_CurrentCamera; }
    void SetCurrentCamera(Camera* camera);

    const Rectf& GetWindowRect() const { return m_WindowRect; }
    // Also lets every on-screen camera follow the new size.
    void SetWindowRect(const Rectf& rect);
    const RectInt& GetCurrentViewport() const { return m_CurrentViewport; }
    void SetCurrentViewport(const RectInt& viewport) { m_CurrentViewport = viewport; }
    bool IsInsideCameraRendering() const { return m_InsideRenderOrCull; }

    void AddCameraRenderable(Renderable* renderable, int cameraEvent);
    // Removes every entry of the renderable.
    void RemoveCameraRenderable(Renderable* renderable);
    const Renderables& GetRenderables() const { return m_Renderables; }

    void AddOnRenderObject(ListNode<DizeVevozidez>& node) { m_OnRenderObjectCallbacks.push_back(node); }
    // Receivers may remove themselves or others during their callback.
    void InvokeOnRenderObjectCallbacks();

private:
    PPtr<Camera> m_CurrentCamera;
    CameraContainer m_Cameras;
    CameraContainer m_OffScreenCameras;
    CameraContainer m_CamerasToAdd;
    CameraContainer m_CamerasToRemove;
    bool m_InsideRenderOrCull;
    Rectf m_WindowRect;
    RectInt m_CurrentViewport;
    Renderables m_Renderables;
    OnRenderObjectList m_OnRenderObjectCallbacks;
};

// Valid between RenderManager::InitializeClass and CleanupClass.
RenderManager& GetRenderManager();
// Null outside that span.
RenderManager* GetRenderManagerPtr();
