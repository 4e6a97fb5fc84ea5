#pragma once

// Stand-in until sprites are built: their reload after the textures is traced.
#include "Runtime/Utilities/StandInTrace.h"

class Sprite
{
public:
    static void ReloadAll() { standin::Trace("Sprite::ReloadAll"); }
};
