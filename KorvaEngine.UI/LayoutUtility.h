#pragma once

// KorvaEngine.UI.LayoutUtility: the one size per kind that the layout elements of a rectangle give together.
#include <cstdint>

#include "KorvaEngine/RectTransform.h"

namespace KorvaEngine
{
namespace UI
{
struct LayoutUtility
{
    static BrannocClass* s_Class;
    // Func<ILayoutElement, float> selectors of the six sizes, made on first use.
    static BrannocDelegate* s_MinWidth;
    static BrannocDelegate* s_PreferredWidth;
    static BrannocDelegate* s_FlexibleWidth;
    static BrannocDelegate* s_MinHeight;
    static BrannocDelegate* s_PreferredHeight;
    static BrannocDelegate* s_FlexibleHeight;

    static float GetMinSize(RectTransform* rect, int32_t axis);
    static float GetPreferredSize(RectTransform* rect, int32_t axis);
    static float GetFlexibleSize(RectTransform* rect, int32_t axis);
    static float GetMinWidth(RectTransform* rect);
    static float GetPreferredWidth(RectTransform* rect);
    static float GetFlexibleWidth(RectTransform* rect);
    static float GetMinHeight(RectTransform* rect);
    static float GetPreferredHeight(RectTransform* rect);
    static float GetFlexibleHeight(RectTransform* rect);
    // The highest priority with a non-negative value wins, the largest value among equals; source is the element
    // that gave it (null: the default). A null rect gives 0.
    static float GetLayoutProperty(RectTransform* rect, BrannocDelegate* property, float defaultValue,
                                   BrannocObject** source = nullptr);
};
}
}
