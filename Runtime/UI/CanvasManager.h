#pragma once

// The one registry of the canvas system: the canvas renderers whose state changed since their canvas last batched.
#include <map>
#include <set>

namespace UI
{
class Canvas;
class CanvasRenderer;

class CanvasManager
{
public:
    typedef std::set<CanvasRenderer*> RendererSet;
    typedef std::map<Canvas*, RendererSet> DirtyRendererMap;

    // Nothing for a null canvas.
    void AddDirtyRenderer(Canvas* canvas, CanvasRenderer* renderer);
    void RemoveDirtyRenderer(Canvas* canvas, CanvasRenderer* renderer);
    // Synchronises every dirty renderer of the canvas, in set order, then empties its set.
    void UpdateDirtyRenderers(Canvas* canvas);
    // Forgets the canvas's dirty renderers (the canvas list arrives with the canvas component).
    void RemoveCanvas(Canvas* canvas);

    const DirtyRendererMap& GetDirtyRenderers() const { return m_DirtyRenderers; }

private:
    DirtyRendererMap m_DirtyRenderers;
};

// Created with the canvas class and freed with it.
void InitializeCanvasManager();
void CleanupCanvasManager();
// Null outside the canvas class's lifetime.
CanvasManager* GetCanvasManager();
}
