#pragma once

// KorvaEngine.UI.HorizontalLayoutGroup: a line group whose line runs from left to right.
#include "KorvaEngine.UI/HorizontalOrVerticalLayoutGroup.h"

namespace KorvaEngine
{
namespace UI
{
struct HorizontalLayoutGroup : HorizontalOrVerticalLayoutGroup
{
    static BrannocClass* s_Class;
    static constexpr const char* kMenuPath = "Layout/Horizontal Layout Group";
    static constexpr bool kIsVertical = false;
};

void RegisterHorizontalLayoutGroup(BrannocImage* image);
}
}
