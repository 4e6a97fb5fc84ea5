#pragma once

// Stand-in until the graphics capabilities are built: the linear colour-space flag, which tests set.
struct GraphicsCaps
{
    bool hasSRGBReadWrite = false; // the linear colour space is supported
};

inline GraphicsCaps& GetGraphicsCaps()
{
    static GraphicsCaps caps;
    return caps;
}
