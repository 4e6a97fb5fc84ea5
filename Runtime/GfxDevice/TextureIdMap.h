#pragma once

// Stand-in until texture IDs map to native textures: nothing is registered yet.
#include <cstdint>

#include "Runtime/GfxDevice/GfxDeviceTypes.h"

class TextureIdMap
{
public:
    static void Initialize() {}
    static void Uninitialize() {}
};
