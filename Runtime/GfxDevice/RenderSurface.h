#pragma once

#include <cstdint>

// A render surface as the engine names it: colour or depth, its size and samples. Its graphics-interface
// form extends it.
enum RenderSurfaceFlags
{
    kSurfaceCreateDummy = 0x40 // a placeholder with no storage of its own
};

struct RenderSurfaceBase
{
    int width = 0;
    int height = 0;
    int samples = 1;
    int colorSurface = 0;
    uint32_t flags = 0;
    int api = 0;
};

// What the app shell describes of a surface it owns: size, samples and a fourth value that is always 1 here.
struct RenderSurfaceDesc
{
    int width;
    int height;
    int samples;
    int flags;
};
