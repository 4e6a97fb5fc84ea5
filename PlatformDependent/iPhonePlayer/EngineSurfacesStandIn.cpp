// Stand-in for the engine interface's render-surface, frame-buffer and screenshot functions until that interface
// is built: the surfaces are the graphics device stand-in's records, and the screenshot is the engine's own.
#include "Classes/Korva/KorvaInterface.h"
#include "Classes/Korva/KorvaShellInterface.h"
#include "Runtime/Camera/RenderManager.h"
#include "Runtime/GfxDevice/GfxDevice.h"
#include "Runtime/GfxDevice/opengles/RenderSurfaceGLES.h"
#include "Runtime/Misc/CaptureScreenshot.h"

extern "C" KorvaRenderBuffer KorvaCreateExternalSurfaceGLES(KorvaRenderBuffer surface, int isColor, unsigned texture,
                                                            unsigned renderbuffer, unsigned format,
                                                            const RenderSurfaceDesc* desc)
{
    return gles::CreateExternalSurface(surface, isColor != 0, texture, renderbuffer, format, desc);
}

extern "C" KorvaRenderBuffer KorvaCreateDummySurface(int api, KorvaRenderBuffer surface, int isColor,
                                                     const RenderSurfaceDesc* desc)
{
    return gles::CreateDummySurface(api, surface, isColor != 0, desc);
}

extern "C" void KorvaDestroyExternalSurface(int api, KorvaRenderBuffer surface)
{
    if (api == apiOpenGLES2 || api == apiOpenGLES3)
        gles::DestroySurface(surface);
}

extern "C" void KorvaDisableRenderBuffers(KorvaRenderBuffer color, KorvaRenderBuffer depth)
{
    // No camera renders into a display's buffers yet: only wait for the work in flight.
    GetGfxDevice().FinishRendering();
}

extern "C" void KorvaRegisterFBO(KorvaRenderBuffer color, KorvaRenderBuffer depth, unsigned framebuffer)
{
    gles::RegisterFBO(color, depth, framebuffer);
}

extern "C" void KorvaSetAsDefaultFBO(KorvaRenderBuffer color, KorvaRenderBuffer depth)
{
    gles::SetAsDefaultFBO(color, depth);
    // The back buffer's size is the window the engine renders and captures.
    if (color != nullptr)
        GetRenderManager().SetWindowRect(Rectf(0, 0, static_cast<float>(color->width), static_cast<float>(color->height)));
}

extern "C" void KorvaSetFBO(KorvaRenderBuffer color, KorvaRenderBuffer depth)
{
    gles::SetFBO(color, depth);
}

extern "C" void KorvaBlitToSystemFB(unsigned texture, int targetWidth, int targetHeight, unsigned systemWidth,
                                    unsigned systemHeight)
{
    gles::BlitToSystemFB(texture, targetWidth, targetHeight, systemWidth, systemHeight);
}

extern "C" int KorvaHasRenderingAPIExtension(const char* extension)
{
    return gles::HasExtension(extension) ? 1 : 0;
}

extern "C" void KorvaFinishRendering()
{
    GetGfxDevice().FinishRendering();
}

extern "C" int KorvaIsCaptureScreenshotRequested()
{
    return IsScreenshotQueued() ? 1 : 0;
}

extern "C" void KorvaCaptureScreenshot()
{
    UpdateCaptureScreenshot();
}
