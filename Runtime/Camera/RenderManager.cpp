// Stand-in: see RenderManager.h.
#include "Runtime/Camera/RenderManager.h"

#include <cmath>

namespace
{
RenderManager* gRenderManager = nullptr;
}

void RenderManager::SetWindowRect(const Rectf& rect)
{
    m_WindowRect = rect;
    m_WindowRectInt = RectInt((int)std::lround(rect.x), (int)std::lround(rect.y), (int)std::lround(rect.width),
                              (int)std::lround(rect.height));
}

void RenderManager::InitializeClass()
{
    if (gRenderManager == nullptr)
        gRenderManager = new RenderManager();
}

void RenderManager::CleanupClass()
{
    delete gRenderManager;
    gRenderManager = nullptr;
}

RenderManager* GetRenderManagerPtr()
{
    return gRenderManager;
}

RenderManager& GetRenderManager()
{
    return *gRenderManager;
}
