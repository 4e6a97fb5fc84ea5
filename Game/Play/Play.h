#pragma once

// The play scene's scripts: the controller, the advertisement schedule, the ball, the tile-dropping trigger and
// the sound player.
#include "Platform/ScriptRuntime/ScriptRuntime.h"

namespace Game
{
void RegisterPlayClasses(BrannocImage* image);
}
