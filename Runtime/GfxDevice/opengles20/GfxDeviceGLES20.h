#pragma once

// The OpenGL ES 2.0 device (renderer 8).
#include "Runtime/GfxDevice/opengles/GfxDeviceGLES.h"

class GfxDeviceGLES20 : public GfxDeviceGLES
{
public:
    GfxDeviceGLES20();
    ~GfxDeviceGLES20() override;
};

// Null when the shell's context for the interface cannot be made.
GfxDevice* CreateGLES20GfxDevice();
