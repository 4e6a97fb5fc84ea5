/*
 * Registers the horizontal line group by passing its name and direction to DefineLine, which needs
 * the parent class registered first.
 */
#include "KorvaEngine.UI/HorizontalLayoutGroup.h"

#include "KorvaEngine.UI/UIRegistration.h"

namespace KorvaEngine
{
namespace UI
{
BrannocClass* HorizontalLayoutGroup::s_Class = nullptr;

void RegisterHorizontalLayoutGroup(BrannocImage* image)
{
    HorizontalLayoutGroup::s_Class =
        HorizontalOrVerticalLayoutGroup::DefineLine(image, "HorizontalLayoutGroup", HorizontalLayoutGroup::kIsVertical);
}
}
}
