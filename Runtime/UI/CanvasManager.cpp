#include "Runtime/UI/CanvasManager.h"

#include <algorithm>

#include "Runtime/Allocator/MemoryMacros.h"
#include "Runtime/UI/Canvas.h"
#include "Runtime/UI/CanvasRenderer.h"

namespace UI
{
namespace
{
CanvasManager* gCanvasManager = nullptr;
}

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
    while (it != m_Canvases.end() && (*it)->GetSortingOrder() <= canvas->GetSortingOrder())
        ++it;
    m_Canvases.insert(it, canvas);
}

void CanvasManager::RemoveCanvas(Canvas* canvas)
{
    CanvasList::iterator it = std::find(m_Canvases.begin(), m_Canvases.end(), canvas);
    if (it != m_Canvases.end())
        m_Canvases.erase(it);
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
    renderers.clear();
}

void InitializeCanvasManager()
{
    if (gCanvasManager == nullptr)
        gCanvasManager = KORVA_NEW(CanvasManager, kMemRenderer)();
}

void CleanupCanvasManager()
{
    if (gCanvasManager != nullptr)
        KORVA_DELETE(gCanvasManager, kMemRenderer);
}

CanvasManager* GetCanvasManager()
{
    return gCanvasManager;
}
}
