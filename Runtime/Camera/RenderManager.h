#pragma once

#include <vector>

#include "Runtime/Math/Rect.h"

class Camera;

// Stand-in until cameras and the render manager are built: the window rectangle, an on-screen camera list that
// stays empty, and camera rendering that draws nothing (tests may put a pass of their own in its place).
class RenderManager
{
public:
    typedef void (*RenderCamerasFunction)();

    const Rectf& GetWindowRect() const { return m_WindowRect; }
    void SetWindowRect(const Rectf& rect) { m_WindowRect = rect; }

    std::vector<Camera*>& GetOnscreenCameras() { return m_OnscreenCameras; }

    void RenderCameras()
    {
        if (m_RenderCameras != nullptr)
            m_RenderCameras();
    }
    void SetRenderCamerasStandIn(RenderCamerasFunction function) { m_RenderCameras = function; }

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
