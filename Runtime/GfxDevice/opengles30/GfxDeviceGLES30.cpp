#include "Runtime/GfxDevice/opengles30/GfxDeviceGLES30.h"

#include "PlatformDependent/iPhonePlayer/ContextGLES.h"
#include "Runtime/Allocator/MemoryMacros.h"
#include "Runtime/GfxDevice/opengles/ApiGLES.h"
#include "Runtime/Shaders/GraphicsCaps.h"
#include "Runtime/Utilities/LogAssert.h"

GfxDeviceGLES30::GfxDeviceGLES30() : GfxDeviceGLES(kGfxRendererOpenGLES30)
{
    printf_console("Creating OpenGL ES 3.0 graphics device\n");
}

GfxDeviceGLES30::~GfxDeviceGLES30()
{
}

GfxDevice* CreateGLES30GfxDevice()
{
    if (!ContextGLES::Create(3))
        return nullptr;
    gles::InitApi(kGfxRendererOpenGLES30, gGraphicsCaps);
    gGraphicsCaps.InitGLES30();
    return KORVA_NEW_ALIGNED(GfxDeviceGLES30, kMemGfxDevice, 16)();
}
