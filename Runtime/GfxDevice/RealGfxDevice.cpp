/*
 * Turns a renderer choice into a device by calling the matching backend's creation function. A
 * renderer outside the three handled cases gives null, so callers must check the result.
 */
#include "Runtime/GfxDevice/GfxDevice.h"
#include "Runtime/GfxDevice/metal/GfxDeviceMetal.h"
#include "Runtime/GfxDevice/opengles20/GfxDeviceGLES20.h"
#include "Runtime/GfxDevice/opengles30/GfxDeviceGLES30.h"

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
