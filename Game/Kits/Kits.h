#pragma once

// The game's script kits: the object pool, the two tween kits and the script sides of the platform services.
#include "Platform/ScriptRuntime/ScriptRuntime.h"

namespace Game
{
void RegisterKitClasses(BrannocImage* image);
}
