#pragma once

// The menu scripts: the shop of ball skins and the layout helpers of the menus. The controller's own menu
// operations are registered with the controller.
#include "Platform/ScriptRuntime/ScriptRuntime.h"

namespace Game
{
// After the play scene's classes, which the shop names in its fields.
void RegisterMenuClasses(BrannocImage* image);
}
