#pragma once

// Stand-in until cameras and the render loops are built: no renderers and no cameras, and the window rectangle
// that the device layer sets.
#include <cmath>

#include "Runtime/Math/Rect.h"
#include "Runtime/Utilities/StandInTrace.h"

class RenderManager
{
public:
    void UpdateAllRenderers() { standin::Trace("RenderManager::UpdateAllRenderers"); }
    void RenderOffscreenCameras() { standin::Trace("RenderManager::RenderOffscreenCameras"); }
    void RenderCameras() { standin::Trace("RenderManager::RenderCameras"); }

    // The window rectangle and its integer copy.
    void SetWindowRect(const Rectf& rect)
    {
        m_WindowRect = rect;
        m_WindowRectInt = RectInt((int)std::lround(rect.x), (int)std::lround(rect.y), (int)std::lround(rect.width),
                                  (int)std::lround(rect.height));
    }
    const Rectf& GetWindowRect() const { return m_WindowRect; }
    const RectInt& GetWindowRectInt() const { return m_WindowRectInt; }

private:
    Rectf m_WindowRect;
    RectInt m_WindowRectInt;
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
