#include "Runtime/GfxDevice/GfxDevice.h"

#include <GLES2/gl2.h>

void GfxDevice::FinishRendering()
{
    standin::Trace("GfxDevice::FinishRendering");
    glFinish();
}

bool GfxDevice::CaptureScreenshot(int left, int bottom, int width, int height, uint8_t* rgba32)
{
    standin::Trace("GfxDevice::CaptureScreenshot");
    if (m_CaptureFails || width <= 0 || height <= 0 || rgba32 == nullptr)
        return false;
    while (glGetError() != GL_NO_ERROR)
    {
    }
    GLint previousPack = 4;
    glGetIntegerv(GL_PACK_ALIGNMENT, &previousPack);
    glPixelStorei(GL_PACK_ALIGNMENT, 1);
    glReadPixels(left, bottom, width, height, GL_RGBA, GL_UNSIGNED_BYTE, rgba32);
    const bool read = glGetError() == GL_NO_ERROR;
    glPixelStorei(GL_PACK_ALIGNMENT, previousPack);
    return read;
}
