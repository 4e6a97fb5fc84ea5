#pragma once

#include <cstdint>

#include "Runtime/GfxDevice/GfxDeviceTypes.h"

// A render surface as the engine names it: colour or depth, its size, samples and how its contents are loaded and
// stored. Each graphics interface's record extends it.
enum RenderSurfaceFlags
{
    kSurfaceCreateMipmap = 0x02,
    kSurfaceCreateSRGB = 0x04,
    kSurfaceCreateShadowmap = 0x08,
    kSurfaceCreateDummy = 0x40, // carries a size only, no storage of its own
    kSurfaceCreateAutoGenMips = 0x80
};

enum RenderSurfaceLoadAction
{
    kLoadActionLoad = 0,
    kLoadActionDontCare = 2
};

struct RenderSurfaceBase
{
    TextureID textureID = 0; // 0 for a render-buffer surface
    int width = 0;
    int height = 0;
    int samples = 1;
    uint32_t flags = 0;
    uint8_t loadAction = kLoadActionLoad;
    uint8_t storeAction = 0;
    bool colorSurface = false;
    bool backBuffer = false;
};

// What the creator describes of a surface: size, samples and whether it belongs to the back buffer.
struct RenderSurfaceDesc
{
    int width;
    int height;
    int samples;
    int backBuffer;
};
