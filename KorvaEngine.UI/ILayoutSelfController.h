#pragma once

// KorvaEngine.UI.ILayoutSelfController: a layout controller that sizes its own rectangle.
#include "KorvaEngine.UI/ILayoutController.h"

namespace KorvaEngine
{
namespace UI
{
struct ILayoutSelfController
{
    static BrannocClass* s_Class;
};
}
}
