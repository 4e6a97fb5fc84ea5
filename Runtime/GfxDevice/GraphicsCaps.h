#pragma once

// Stand-in until the graphics capabilities are built: the linear colour-space flag and the reason the GPU is not
// supported (empty: supported), which tests set.
#include "Runtime/Utilities/KorvaStr.h"

struct GraphicsCaps
{
    bool hasSRGBReadWrite = false; // the linear colour space is supported
    KorvaStr unsupportedReason;

    KorvaStr CheckGPUSupported() const { return unsupportedReason; }
};

inline GraphicsCaps& GetGraphicsCaps()
{
    static GraphicsCaps caps;
    return caps;
}
