#pragma once

// The game's scripts use the script-list view of the engine API under their own namespace.
#include "KorvaEngine/ScriptList.h"

namespace Game
{
using KorvaEngine::ArrayElement;
using KorvaEngine::ArrayLength;
using KorvaEngine::ArrayRef;
using KorvaEngine::ArrayValue;
using KorvaEngine::RaiseIndexOutOfRange;
using KorvaEngine::ScriptList;
}
