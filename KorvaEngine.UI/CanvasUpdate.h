#pragma once

// KorvaEngine.UI.CanvasUpdate, the rebuild stages, and ICanvasElement, the contract of every element queued in
// the canvas update registry.
#include <cstdint>

#include "KorvaEngine/Transform.h"

namespace KorvaEngine
{
namespace UI
{
enum class CanvasUpdate : int32_t
{
    Prelayout = 0,
    Layout = 1,
    PostLayout = 2,
    PreRender = 3,
    LatePreRender = 4,
    MaxUpdateValue = 5
};

struct ICanvasElement
{
    static BrannocClass* s_Class;
    static BrannocClass* s_CanvasUpdateClass;
    // Rebuild(CanvasUpdate), get_transform, IsDestroyed, in that order.
    static BrannocMethod* s_Rebuild;
    static BrannocMethod* s_get_transform;
    static BrannocMethod* s_IsDestroyed;

    // Calls through the element's class.
    static void Rebuild(BrannocObject* element, CanvasUpdate executing);
    static Ref<Transform> transform(BrannocObject* element);
    static bool IsDestroyed(BrannocObject* element);
};
}
}
