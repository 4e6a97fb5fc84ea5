#include "Runtime/GfxDevice/GfxDevice.h"
#include "Runtime/GfxDevice/metal/GfxDeviceMetal.h"
#include "Runtime/GfxDevice/opengles/GfxDeviceGLES.h"

GfxDevice* CreateRealGfxDevice(GfxDeviceRenderer renderer, bool forceRef)
{
    switch (renderer)
    {
    case kGfxRendererOpenGLES20:
        return CreateGLES20GfxDevice();
    case kGfxRendererOpenGLES30:
        return CreateGLES30GfxDevice();
    case kGfxRendererMetal:
        return CreateMetalGfxDevice();
    default:
        return nullptr;
    }
}
