#pragma once

// Stand-in until the game-service backend is built: no callbacks are ever queued.
#include "Runtime/Utilities/StandInTrace.h"

namespace GameCenter
{
inline void ExecuteGameCenterCallbacks()
{
    standin::Trace("GameCenter::ExecuteGameCenterCallbacks");
}
}
