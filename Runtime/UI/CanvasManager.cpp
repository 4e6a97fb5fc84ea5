#include "Runtime/UI/CanvasManager.h"

#include "Runtime/Allocator/MemoryMacros.h"
#include "Runtime/UI/CanvasRenderer.h"

namespace UI
{
namespace
{
CanvasManager* gCanvasManager = nullptr;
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

void CanvasManager::RemoveCanvas(Canvas* canvas)
{
    m_DirtyRenderers.erase(canvas);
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
