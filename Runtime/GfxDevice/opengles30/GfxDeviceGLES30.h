#pragma once

// The OpenGL ES 3.0 device (renderer 11).
#include "Runtime/GfxDevice/opengles/GfxDeviceGLES.h"

class GfxDeviceGLES30 : public GfxDeviceGLES
{
public:
    GfxDeviceGLES30();
    ~GfxDeviceGLES30() override;
};

// Null when the shell's context for the interface cannot be made.
GfxDevice* CreateGLES30GfxDevice();
