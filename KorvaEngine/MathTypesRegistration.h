#pragma once

// Registers the math value types and the static classes Mathf, MathfInternal, Time and KorvaString with the
// engine assembly being built.
#include "Platform/ScriptRuntime/ScriptRuntime.h"

namespace KorvaEngine
{
void RegisterMathTypes(BrannocImage* image);
}
