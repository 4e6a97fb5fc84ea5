#pragma once

// The one registry of the canvas system: the canvases drawn and sorted on their own (roots and canvases that
// override sorting), and the canvas renderers whose state changed since their canvas last batched.
#include <map>
#include <set>
#include <vector>

class Camera;

namespace UI
{
class Canvas;
class CanvasRenderer;

class CanvasManager
{
public:
    typedef std::vector<Canvas*> CanvasList;
    typedef std::set<CanvasRenderer*> RendererSet;
    typedef std::map<Canvas*, RendererSet> DirtyRendererMap;

    // Overlay canvases go before the first listed canvas with a larger sorting order; others are appended.
    void AddCanvas(Canvas* canvas);
    // Takes the first occurrence out of the list and forgets the canvas's dirty renderers.
    void RemoveCanvas(Canvas* canvas);
    // The canvas's index in the list; the list size when it is not listed.
    int GetRenderOrder(const Canvas* canvas) const;
    // Sorts the canvases of each render mode among the positions that mode holds; world canvases stay.
    void SortList();
    const CanvasList& GetCanvasList() const { return m_Canvases; }

    // Nothing for a null canvas.
    void AddDirtyRenderer(Canvas* canvas, CanvasRenderer* renderer);
    void RemoveDirtyRenderer(Canvas* canvas, CanvasRenderer* renderer);
    // Synchronises every dirty renderer of the canvas, in set order, then empties its set.
    void UpdateDirtyRenderers(Canvas* canvas);

    const DirtyRendererMap& GetDirtyRenderers() const { return m_DirtyRenderers; }

    // The frame's hooks.
    void UpdateCanvasRectTransform();
    void AlignCanvasRectTransformWithCamera();
    // Raises the script side's will-render-canvases event.
    void WillRenderCanvases();
    void RenderOverlays();
    void EmitWorldGeometry();
    void EmitScreenSpaceCamerasGeometry();
    void EmitGeometryForCamera(Camera* camera);
    // The global callback of a camera rendered on demand.
    static void EmitDataForCamera(Camera& camera);

private:
    CanvasList m_Canvases;
    DirtyRendererMap m_DirtyRenderers;
};

// Within one render mode: overlay canvases by ascending sorting order, camera canvases farthest plane first;
// canvases of different modes, and world canvases, are unordered.
bool CompareFunc(Canvas* a, Canvas* b);

// Created with the canvas class and freed with it.
void InitializeCanvasManager();
void CleanupCanvasManager();
// Null outside the canvas class's lifetime.
CanvasManager* GetCanvasManager();
}
