#include "Runtime/GfxDevice/opengles20/GfxDeviceGLES20.h"

#include "PlatformDependent/iPhonePlayer/ContextGLES.h"
#include "Runtime/Allocator/MemoryMacros.h"
#include "Runtime/GfxDevice/opengles/ApiGLES.h"
#include "Runtime/Shaders/GraphicsCaps.h"
#include "Runtime/Utilities/LogAssert.h"

GfxDeviceGLES20::GfxDeviceGLES20() : GfxDeviceGLES(kGfxRendererOpenGLES20)
{
    printf_console("Creating OpenGLES2.0 graphics device\n");
}

GfxDeviceGLES20::~GfxDeviceGLES20()
{
}

GfxDevice* CreateGLES20GfxDevice()
{
    if (!ContextGLES::Create(2))
        return nullptr;
    gles::InitApi(kGfxRendererOpenGLES20, gGraphicsCaps);
    gGraphicsCaps.InitGLES20();
    return KORVA_NEW_ALIGNED(GfxDeviceGLES20, kMemGfxDevice, 16)();
}
