#pragma once

// Stand-in until render textures are built: the device's resource reload releases them all, traced.
#include "Runtime/Utilities/StandInTrace.h"

class RenderTexture
{
public:
    static void ReleaseAll() { standin::Trace("RenderTexture::ReleaseAll"); }
};
