#pragma once

// Stand-in until cameras and the render loops are built: no renderers and no cameras. The window rectangle is
// the back buffer's (the engine interface sets it with the default frame buffer); the on-screen camera list stays
// empty unless a test fills it, and a test may put a camera pass of its own in place of RenderCameras.
#include <vector>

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
            m_RenderCameras();
    }

    typedef void (*RenderCamerasFunction)();
    void SetRenderCamerasStandIn(RenderCamerasFunction function) { m_RenderCameras = function; }
    const Rectf& GetWindowRect() const { return m_WindowRect; }
    void SetWindowRect(const Rectf& rect) { m_WindowRect = rect; }
    std::vector<Camera*>& GetOnscreenCameras() { return m_OnscreenCameras; }

private:
    Rectf m_WindowRect;
    std::vector<Camera*> m_OnscreenCameras;
    RenderCamerasFunction m_RenderCameras = nullptr;
};

inline RenderManager& GetRenderManager()
{
    static RenderManager manager;
    return manager;
}
