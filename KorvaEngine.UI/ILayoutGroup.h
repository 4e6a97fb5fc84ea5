#pragma once

// KorvaEngine.UI.ILayoutGroup: a layout controller that places its children.
#include "KorvaEngine.UI/ILayoutController.h"

namespace KorvaEngine
{
namespace UI
{
struct ILayoutGroup
{
    static BrannocClass* s_Class;
};
}
}
