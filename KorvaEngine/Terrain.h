#pragma once

// KorvaEngine.Terrain: the script face of a terrain component, with no members of its own.
#include "KorvaEngine/Behaviour.h"

namespace KorvaEngine
{
struct Terrain : Behaviour
{
    static BrannocClass* s_Class;
};

void RegisterTerrain(BrannocImage* image);
}
