#include "KorvaEngine/GUILayoutUtility.h"

#include "KorvaEngine/GUILayout.h"
#include "KorvaEngine/GUILayoutEntry.h"
#include "KorvaEngine/GUIStyle.h"

namespace KorvaEngine
{
BrannocObject** GUILayoutUtility::s_SpaceStyle = nullptr;

GUIStyle* GUILayoutUtility::spaceStyle()
{
    if (s_SpaceStyle == nullptr)
        s_SpaceStyle = brannoc::AllocateStaticSlot();
    if (*s_SpaceStyle == nullptr)
        *s_SpaceStyle = GUIStyle::New();
    GUIStyle* style = static_cast<GUIStyle*>(*s_SpaceStyle);
    style->set_stretchWidth(false);
    return style;
}

GUIStyle* GUILayoutUtility::PeekSpaceStyle()
{
    return s_SpaceStyle != nullptr ? static_cast<GUIStyle*>(*s_SpaceStyle) : nullptr;
}

void GUILayoutUtility::SelectIDList(int32_t, bool)
{
}

void GUILayoutUtility::Begin(int32_t)
{
}

void GUILayoutUtility::BeginWindow(int32_t, GUIStyle*, BrannocArray*)
{
}

void GUILayoutUtility::Layout()
{
}

void GUILayoutUtility::LayoutFromEditorWindow()
{
}

GUILayoutOption* GUILayout::Width(float width)
{
    return GUILayoutOption::New(GUILayoutOption::fixedWidth, brannoc::BoxSingle(width));
}

GUILayoutOption* GUILayout::Height(float height)
{
    return GUILayoutOption::New(GUILayoutOption::fixedHeight, brannoc::BoxSingle(height));
}
}
