#pragma once

// KorvaEngine.UI.HorizontalOrVerticalLayoutGroup: lays the collected children out in one line with spacing; space
// below the total preferred size moves every child from its minimum towards its preferred size by one fraction,
// space above it goes to the flexible children.
#include "KorvaEngine.UI/LayoutGroup.h"

namespace KorvaEngine
{
namespace UI
{
struct HorizontalOrVerticalLayoutGroup : LayoutGroup
{
    float m_Spacing;
    bool m_ChildForceExpandWidth;
    bool m_ChildForceExpandHeight;

    static BrannocClass* s_Class;

    void Construct();

    float spacing() const { return m_Spacing; }
    void set_spacing(float value) { SetProperty(m_Spacing, value); }
    bool childForceExpandWidth() const { return m_ChildForceExpandWidth; }
    void set_childForceExpandWidth(bool value) { SetProperty(m_ChildForceExpandWidth, value); }
    bool childForceExpandHeight() const { return m_ChildForceExpandHeight; }
    void set_childForceExpandHeight(bool value) { SetProperty(m_ChildForceExpandHeight, value); }

    void CalcAlongAxis(int32_t axis, bool isVertical);
    void SetChildrenAlongAxis(int32_t axis, bool isVertical);

    // Defines a concrete line group (HorizontalLayoutGroup or VerticalLayoutGroup) with its four layout calls.
    static BrannocClass* DefineLine(BrannocImage* image, const char* name, bool isVertical);

private:
    // A child's min, preferred and flexible size on the axis, the flexible one at least 1 when forced to expand.
    void ChildSizes(RectTransform* child, int32_t axis, float& min, float& preferred, float& flexible);
};

void RegisterHorizontalOrVerticalLayoutGroup(BrannocImage* image);
}
}
