/*
 * Holds the script class of layout elements and one method handle per slot, through which callers
 * ask an element for its sizes.
 */
#pragma once

// KorvaEngine.UI.ILayoutElement: a size opinion per axis (a negative size means none).
#include <cstdint>

#include "Platform/ScriptRuntime/ScriptRuntime.h"

namespace KorvaEngine
{
namespace UI
{
struct ILayoutElement
{
    // Each value is an index into s_Slots, so new entries belong before kSlotCount, which sizes
    // that array.
    enum Slot
    {
        kCalculateLayoutInputHorizontal,
        kCalculateLayoutInputVertical,
        kMinWidth,
        kPreferredWidth,
        kFlexibleWidth,
        kMinHeight,
        kPreferredHeight,
        kFlexibleHeight,
        kLayoutPriority,
        kSlotCount
    };
    static BrannocClass* s_Class;
    static BrannocMethod* s_Slots[kSlotCount];

    // Calls through the element's class.
    static void CalculateLayoutInputHorizontal(BrannocObject* element);
    static void CalculateLayoutInputVertical(BrannocObject* element);
    static float Size(BrannocObject* element, Slot size);
    static int32_t layoutPriority(BrannocObject* element);
};
}
}
