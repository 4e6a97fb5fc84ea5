#pragma once

// KorvaEngine.UI.GraphicRaycaster: the graphics of one canvas under a pointer, optionally blocked by 2D or 3D
// physics objects in front of the canvas.
#include <cstdint>

#include "KorvaEngine.UI/BaseRaycaster.h"
#include "KorvaEngine/Canvas.h"

namespace KorvaEngine
{
namespace UI
{
struct Graphic;

struct GraphicRaycaster : EventSystems::BaseRaycaster
{
    enum class BlockingObjects : int32_t
    {
        None = 0,
        TwoD = 1,
        ThreeD = 2,
        All = 3,
    };

    bool m_IgnoreReversedGraphics;
    int32_t m_BlockingObjects; // BlockingObjects
    int32_t m_BlockingMask; // LayerMask
    Canvas* m_Canvas;
    ScriptList* m_RaycastResults; // List<Graphic>

    static BrannocClass* s_Class;
    static BrannocClass* s_BlockingObjectsClass;
    static ScriptList* s_SortedGraphics; // List<Graphic>
    static constexpr const char* kMenuPath = "Event/Graphic Raycaster";
    static constexpr float kNoHitDistance = 3.4028235e38f;

    void Construct();
    using EventSystems::BaseRaycaster::Raycast;

    Ref<Canvas> canvas();
    Ref<Camera> eventCameraBase();
    int32_t sortOrderPriorityBase();
    int32_t renderOrderPriorityBase();
    void RaycastBase(EventSystems::PointerEventData* eventData, ScriptList* resultAppendList);
    // Graphics of the canvas under the pointer, topmost (greatest depth) first, appended to results.
    static void Raycast(Canvas* canvas, Camera* eventCamera, const Vector2& pointerPosition, ScriptList* results);
};
}
}
