#pragma once

// KorvaEngine.UI.VerticalLayoutGroup: a line group whose line runs from top to bottom.
#include "KorvaEngine.UI/HorizontalOrVerticalLayoutGroup.h"

namespace KorvaEngine
{
namespace UI
{
struct VerticalLayoutGroup : HorizontalOrVerticalLayoutGroup
{
    static BrannocClass* s_Class;
    static constexpr const char* kMenuPath = "Layout/Vertical Layout Group";
    static constexpr bool kIsVertical = true;
};

void RegisterVerticalLayoutGroup(BrannocImage* image);
}
}
