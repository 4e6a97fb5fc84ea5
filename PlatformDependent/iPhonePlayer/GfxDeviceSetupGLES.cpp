// The graphics device's creation over the shell's OpenGL ES contexts. Until the device is built, its stand-in
// clears the bound frame buffer to one colour at the start of each frame and presents through the shell.
#include <GLES2/gl2.h>

#include "Classes/Korva/KorvaShellInterface.h"
#include "PlatformDependent/iPhonePlayer/ContextGLES.h"
#include "Runtime/GfxDevice/GfxDevice.h"
#include "Runtime/GfxDevice/GfxDeviceSetup.h"

namespace
{
void ClearFrame()
{
    glClearColor(0.19f, 0.55f, 0.71f, 1.0f);
    glClear(GL_COLOR_BUFFER_BIT | GL_DEPTH_BUFFER_BIT | GL_STENCIL_BUFFER_BIT);
}

void PresentFrame()
{
    ContextGLES::Present();
}
}

bool InitializeGfxDevice(int api)
{
    // No Metal device on this platform.
    if (api != apiOpenGLES2 && api != apiOpenGLES3)
        return false;
    if (!ContextGLES::Create(api))
        return false;
    GfxDevice::WindowFunctions functions;
    functions.beginFrame = ClearFrame;
    functions.present = PresentFrame;
    GetGfxDevice().SetWindowFunctions(functions);
    GfxDeviceStandIn::DeviceExists() = true;
    return true;
}
