/*
 * Defines the vertical group through the shared line-group definition, where kIsVertical selects
 * the direction of the line.
 */
#include "KorvaEngine.UI/VerticalLayoutGroup.h"

#include "KorvaEngine.UI/UIRegistration.h"

namespace KorvaEngine
{
namespace UI
{
BrannocClass* VerticalLayoutGroup::s_Class = nullptr;

void RegisterVerticalLayoutGroup(BrannocImage* image)
{
    VerticalLayoutGroup::s_Class =
        HorizontalOrVerticalLayoutGroup::DefineLine(image, "VerticalLayoutGroup", VerticalLayoutGroup::kIsVertical);
}
}
}
