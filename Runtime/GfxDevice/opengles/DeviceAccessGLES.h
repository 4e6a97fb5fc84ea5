#pragma once

#include "Runtime/GfxDevice/opengles/ApiGLES.h"
#include "Runtime/GfxDevice/opengles/GraphicsCapsGLES.h"
#include "Runtime/Shaders/GraphicsCaps.h"

// The device's GLES capabilities (the live device's, else the global caps') and its core entry points, as every
// GLES source reaches them.
inline const GraphicsCapsGLES& CapsGLES()
{
    return g_GraphicsCapsGLES != nullptr ? *g_GraphicsCapsGLES : gGraphicsCaps.gles;
}

inline CoreFuncGLES& GL()
{
    return *gCoreFuncGLES;
}
