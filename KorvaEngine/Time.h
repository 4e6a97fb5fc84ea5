#pragma once

// KorvaEngine.Time: the engine's time manager as scripts read it.
#include "Platform/ScriptRuntime/ScriptRuntime.h"

namespace KorvaEngine
{
struct Time
{
    static BrannocClass* s_Class;

    // The frame time of the active time record.
    static float deltaTime();
};
}
