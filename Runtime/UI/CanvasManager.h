#pragma once

// The one registry of the canvas system: the canvases drawn and sorted on their own (roots and canvases that
// override sorting), and the canvas renderers whose state changed since their canvas last batched.
#include <algorithm>
#include <map>
#include <vector>

#include "Runtime/Scripting/Backend/ScriptingTypes.h"

class Camera;

namespace UI
{
class Canvas;
class CanvasRenderer;

// A set of renderers kept as a sorted array: inserting into a set that was emptied reuses its room.
class CanvasRendererSet
{
public:
    typedef std::vector<CanvasRenderer*>::const_iterator const_iterator;

    void insert(CanvasRenderer* renderer)
    {
        auto it = std::lower_bound(m_Renderers.begin(), m_Renderers.end(), renderer);
        if (it == m_Renderers.end() || *it != renderer)
            m_Renderers.insert(it, renderer);
    }
    void erase(CanvasRenderer* renderer)
    {
        auto it = std::lower_bound(m_Renderers.begin(), m_Renderers.end(), renderer);
        if (it != m_Renderers.end() && *it == renderer)
            m_Renderers.erase(it);
    }
    size_t count(CanvasRenderer* renderer) const
    {
        return std::binary_search(m_Renderers.begin(), m_Renderers.end(), renderer) ? 1 : 0;
    }
    bool empty() const { return m_Renderers.empty(); }
    size_t size() const { return m_Renderers.size(); }
    void clear() { m_Renderers.clear(); }
    const_iterator begin() const { return m_Renderers.begin(); }
    const_iterator end() const { return m_Renderers.end(); }

private:
    std::vector<CanvasRenderer*> m_Renderers;
};

class CanvasManager
{
public:
    typedef std::vector<Canvas*> CanvasList;
    typedef CanvasRendererSet RendererSet;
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
    // The list as a hook starts (canvases may come and go while it runs), in a buffer kept between frames; a hook
    // called from inside another copies into its own.
    template<class Visit> void ForEachCanvas(Visit visit);

    CanvasList m_Canvases;
    CanvasList m_CanvasesWalked;
    bool m_WalkingCanvases = false;
    DirtyRendererMap m_DirtyRenderers;
    // The script side's event method, looked up once per script manager.
    const void* m_WillRenderManager = nullptr;
    ScriptingMethod m_WillRenderMethod;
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
