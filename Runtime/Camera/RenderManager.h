#pragma once

// Stand-in until cameras and the render loops are built: no renderers and no cameras.
#include "Runtime/Utilities/StandInTrace.h"

class RenderManager
{
public:
    void UpdateAllRenderers() { standin::Trace("RenderManager::UpdateAllRenderers"); }
    void RenderOffscreenCameras() { standin::Trace("RenderManager::RenderOffscreenCameras"); }
    void RenderCameras() { standin::Trace("RenderManager::RenderCameras"); }
};

inline RenderManager& GetRenderManager()
{
    static RenderManager manager;
    return manager;
}
