#pragma once

// Stand-in until cameras and the render loops are built: no renderers and no cameras. The window rectangle is
// the back buffer's (the engine interface sets it with the default frame buffer); the on-screen camera list stays
// empty unless a test fills it, and a test may put a camera pass of its own in place of RenderCameras. Without
// one, RenderCameras clears the window to the fixed clear colour.
#include <cmath>
#include <vector>

#include "Runtime/GfxDevice/GfxDevice.h"
#include "Runtime/Math/Rect.h"
#include "Runtime/Utilities/StandInTrace.h"

class Camera;

class RenderManager
{
public:
    void UpdateAllRenderers() { standin::Trace("RenderManager::UpdateAllRenderers"); }
    void RenderOffscreenCameras() { standin::Trace("RenderManager::RenderOffscreenCameras"); }
    void RenderCameras()
    {
        standin::Trace("RenderManager::RenderCameras");
        if (m_RenderCameras != nullptr)
        {
            m_RenderCameras();
            return;
        }
        // Without cameras the frame is the clear colour over the window.
        if (!IsGfxDevice())
            return;
        GfxDevice& device = GetGfxDevice();
        if (!device.GetInsideFrame())
            device.BeginFrame();
        device.SetViewport(m_WindowRectInt);
        const float color[4] = { 0.19f, 0.55f, 0.71f, 1.0f };
        device.Clear(kGfxClearAll, color, 1.0f, 0);
    }

    typedef void (*RenderCamerasFunction)();
    void SetRenderCamerasStandIn(RenderCamerasFunction function) { m_RenderCameras = function; }
    // The window rectangle and its integer copy.
    const Rectf& GetWindowRect() const { return m_WindowRect; }
    const RectInt& GetWindowRectInt() const { return m_WindowRectInt; }
    void SetWindowRect(const Rectf& rect)
    {
        m_WindowRect = rect;
        m_WindowRectInt = RectInt((int)std::lround(rect.x), (int)std::lround(rect.y), (int)std::lround(rect.width),
                                  (int)std::lround(rect.height));
    }
    std::vector<Camera*>& GetOnscreenCameras() { return m_OnscreenCameras; }
    // The camera rendering now; null outside camera rendering (and unless a test sets one).
    Camera* GetCurrentCameraPtr() const { return m_CurrentCamera; }
    void SetCurrentCamera(Camera* camera) { m_CurrentCamera = camera; }

private:
    Rectf m_WindowRect;
    RectInt m_WindowRectInt;
    std::vector<Camera*> m_OnscreenCameras;
    RenderCamerasFunction m_RenderCameras = nullptr;
    Camera* m_CurrentCamera = nullptr;
};

inline RenderManager& GetRenderManager()
{
    static RenderManager manager;
    return manager;
}

inline RenderManager* GetRenderManagerPtr()
{
    return &GetRenderManager();
}
