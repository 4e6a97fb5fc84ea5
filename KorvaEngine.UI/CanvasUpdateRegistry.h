#pragma once

// KorvaEngine.UI.CanvasUpdateRegistry: the once-a-frame rebuild of queued UI elements, subscribed to the canvases'
// will-render event: the layout queue's three stages (parents first), then the graphic queue's two.
#include "KorvaEngine.UI/CanvasUpdate.h"
#include "KorvaEngine.UI/IndexedSet.h"

namespace KorvaEngine
{
namespace UI
{
struct CanvasUpdateRegistry : BrannocObject
{
    bool m_PerformingLayoutUpdate;
    bool m_PerformingGraphicUpdate;
    Collections::IndexedSet* m_LayoutRebuildQueue;
    Collections::IndexedSet* m_GraphicRebuildQueue;

    static BrannocClass* s_Class;
    static CanvasUpdateRegistry* s_Instance;
    static BrannocDelegate* s_SortLayoutFunction; // Comparison<ICanvasElement>
    // The null-or-destroyed predicates of the two queues, made by the first update.
    static BrannocDelegate* s_LayoutQueueCleanup;
    static BrannocDelegate* s_GraphicQueueCleanup;

    // The single registry; the first call makes it and subscribes PerformUpdate to Canvas.willRenderCanvases.
    static CanvasUpdateRegistry* instance();
    static void RegisterCanvasElementForLayoutRebuild(BrannocObject* element);
    static void RegisterCanvasElementForGraphicRebuild(BrannocObject* element);
    static void UnRegisterCanvasElementForRebuild(BrannocObject* element);
    static bool IsRebuildingLayout();
    static bool IsRebuildingGraphics();

    void PerformUpdate();

    static bool ObjectValidForUpdate(BrannocObject* element);
    static int32_t ParentCount(Transform* child);
    static int32_t SortLayoutList(BrannocObject* x, BrannocObject* y);
};
}
}
