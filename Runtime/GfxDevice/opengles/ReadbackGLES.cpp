/*
 * Copies pixels out of the active target with glReadPixels, glCopyTexSubImage2D and framebuffer
 * blits. Multisampled contents cannot be read directly, so the image and texture paths consult
 * NeedMSAAResolve, resolve into a temporary single-sampled surface where that is required and
 * possible, and read from it. The order matters: save the framebuffer binding, prepare, read, then
 * tear down, which rebinds the saved framebuffer and frees the temporary. g_KorvaFBO supplies the
 * active colour surface, while g_GlesFBOSetup is the framebuffer that resolves and depth copies
 * read from.
 */
#include "Runtime/GfxDevice/opengles/ReadbackGLES.h"
#include "Runtime/GfxDevice/opengles/DeviceAccessGLES.h"

#include <GLES2/gl2ext.h>
#include <GLES3/gl3.h>

#include <limits>

#include "Runtime/GfxDevice/GfxDevice.h"
#include "Runtime/GfxDevice/opengles/ApiGLES.h"
#include "Runtime/GfxDevice/opengles/FrameBufferGLES.h"
#include "Runtime/GfxDevice/opengles/GraphicsCapsGLES.h"
#include "Runtime/GfxDevice/opengles/TextureFormatGLES.h"
#include "Runtime/Graphics/Image.h"
#include "Runtime/Shaders/GraphicsCaps.h"

namespace
{
GLuint ReadbackBoundFramebuffer()
{
    GLint bound = 0;
    GL().glGetIntegerv(GL_FRAMEBUFFER_BINDING, &bound);
    return (GLuint)bound;
}

bool HasResolvePath()
{
    return CapsGLES().hasBlitFramebuffer || CapsGLES().hasAppleMSAA;
}

bool IsFloatFormat(GLenum format)
{
    switch (format)
    {
        case GL_R16F: case GL_R32F: case GL_RG16F: case GL_RG32F:
        case GL_RGBA32F: case GL_RGB32F: case GL_RGBA16F: case GL_RGB16F:
            return true;
        default:
            return false;
    }
}

// A null surface yields 0, which IsFloatFormat treats as not float, so NeedMSAAResolve can compare
// formats before it has checked its source.
GLenum SurfaceFormat(const RenderSurfaceBase* surface)
{
    return surface != nullptr ? static_cast<const RenderSurfaceGLES*>(surface)->format : 0;
}

// Bytes per pixel of the formats that can be read back; 0 for the others.
int ReadableBytes(TextureFormat format)
{
    switch (format)
    {
        case kTexFormatAlpha8: return 1;
        case kTexFormatRGB24: return 3;
        case kTexFormatRGBA32:
        case kTexFormatARGB32: return 4;
        case kTexFormatARGBFloat:
        case kTexFormatRGBAFloat: return 16;
        case kTexFormatRGB565: return 2;
        case kTexFormatRGBAHalf: return 8;
        default: return 0;
    }
}

void ClearErrors()
{
    // Bounded: a lost context may report an error on every call.
    for (int i = 0; i < 32 && GL().glGetError() != GL_NO_ERROR; ++i)
    {
    }
}
}

namespace gles
{
namespace internal
{
bool NeedMSAAResolve(RenderSurfaceBase* source, RenderSurfaceBase* destination)
{
    // A float and a non-float surface need the blit even when both are single-sampled. For
    // example, a GL_RGBA16F source with a GL_RGBA8 destination returns true at samples == 1.
    if (destination != nullptr && CapsGLES().hasBlitFramebuffer &&
        IsFloatFormat(SurfaceFormat(source)) != IsFloatFormat(SurfaceFormat(destination)))
        return true;
    if (source == nullptr)
        return false;
    // The back buffer's sample count is asked of OpenGL, which answers for the framebuffer bound
    // now, so the active target must still be bound here.
    if (source->backBuffer)
    {
        GLint sampleBuffers = 0;
        GL().glGetIntegerv(GL_SAMPLE_BUFFERS, &sampleBuffers);
        return sampleBuffers > 0;
    }
    return source->samples > 1;
}

RenderSurfaceGLES* PrepareReadback_ResolveMSAA(RenderSurfaceBase* destination)
{
    RenderSurfaceBase* source = g_KorvaFBO.color[0];
    if (source == nullptr || !NeedMSAAResolve(source, destination) || !HasResolvePath())
        return nullptr;
    const RenderSurfaceDesc desc = { source->width, source->height, 1, 0 };
    // Without a device the ID comes from the shared counter. fetch_add returns the old value,
    // hence the + 1: a counter at 41 gives ID 42 and stays at 42.
    const TextureID texture = IsGfxDevice() ? GetGfxDevice().CreateTextureID()
                                            : GfxDevice::ms_TextureIDGenerator.fetch_add(1) + 1;
    RenderSurfaceGLES* temporary = CreateColorRenderSurfaceFull(KorvaRTFormatFromInternal(SurfaceFormat(source)),
                                                                texture, 0, kTexDim2D, 0, desc);
    ReadbackResolveMSAA(temporary, nullptr);
    // The resolve binds the draw and read framebuffers separately. Binding GL_FRAMEBUFFER sets
    // both, so the caller's next read takes its pixels from the temporary.
    GL().glBindFramebuffer(GL_FRAMEBUFFER, GetFBOFromColorAttachment(temporary));
    return temporary;
}

void TeardownReadback_ResolveMSAA(GLuint savedFramebuffer, RenderSurfaceGLES* temporary)
{
    // Null means that PrepareReadback_ResolveMSAA returned before touching the binding, so there
    // is nothing to restore or free.
    if (temporary == nullptr)
        return;
    GL().glBindFramebuffer(GL_FRAMEBUFFER, savedFramebuffer);
    // Has to come before DestroyRenderSurface, which frees the memory that the pointer refers to.
    HandleRenderSurfaceDelete(temporary);
    DestroyRenderSurface(temporary);
}
}

void ReadbackResolveMSAA(RenderSurfaceBase* destination, RenderSurfaceBase* source)
{
    if (destination == nullptr || !HasResolvePath())
        return;
    // Depth takes no part in a colour resolve. Setting storeAction to 0 afterwards keeps a second
    // resolve of the same target from repeating this step.
    RenderSurfaceBase* depth = g_GlesFBO.depth;
    if (depth != nullptr && depth->storeAction != 0)
    {
        const bool noColors[kMaxSupportedRenderTargets] = {};
        InvalidateCurrentFramebuffer(noColors, true);
        depth->storeAction = 0;
    }
    // Both copy paths below go from the read to the draw framebuffer. The previous bindings are
    // not saved here, so callers rebind what they need afterwards.
    GL().glBindFramebuffer(GL_DRAW_FRAMEBUFFER, GetFBOFromColorAttachment(destination));
    GL().glBindFramebuffer(GL_READ_FRAMEBUFFER, g_GlesFBOSetup);
    if (CapsGLES().hasBlitFramebuffer)
    {
        const GLint w = destination->width;
        const GLint h = destination->height;
        // Source and destination rectangles are identical because OpenGL ES 3.0 rejects a
        // multisample blit whose rectangles differ.
        GL().glBlitFramebuffer(0, 0, w, h, 0, 0, w, h, GL_COLOR_BUFFER_BIT, GL_NEAREST);
    }
    else
    {
        gExtFuncGLES->glResolveMultisampleFramebufferAPPLE();
    }
    InvalidateCurrentFramebuffer();
}

bool ReadbackImage(ImageReference& image, int x, int y, int width, int height, int destX, int destY)
{
    const TextureFormat format = image.GetFormat();
    const int bytes = ReadableBytes(format);
    if (bytes == 0 || image.GetImageData() == nullptr)
        return false;

    // Taken before the prepare step, which may leave the temporary's framebuffer bound.
    const GLuint saved = ReadbackBoundFramebuffer();
    RenderSurfaceGLES* temporary = internal::PrepareReadback_ResolveMSAA(nullptr);
    // Rows are written without padding. A 5-pixel RGB24 row takes 15 bytes, where the default
    // alignment of 4 would advance 16 per row.
    GL().glPixelStorei(GL_PACK_ALIGNMENT, 1);
    // Errors left by earlier calls would otherwise be taken for a failure of this read by the
    // glGetError check at the end.
    ClearErrors();

    GLenum pixelFormat = 0;
    GLenum dataType = 0;
    GLint readFormat = 0;
    GLint readType = 0;
    // ARGB32 leaves all four values at 0, so it fails every direct case below and is converted
    // from an RGBA32 read.
    if (format != kTexFormatARGB32)
    {
        const GLenum internalFormat = FullInternalFormat(format, false);
        pixelFormat = TextureFormatFromFullInternal(internalFormat);
        dataType = DataTypeFromFullInternal(internalFormat);
        // The preferred read format and type depend on the bound framebuffer, so they are queried
        // after the temporary, if there is one, has been bound.
        GL().glGetIntegerv(GL_IMPLEMENTATION_COLOR_READ_FORMAT, &readFormat);
        GL().glGetIntegerv(GL_IMPLEMENTATION_COLOR_READ_TYPE, &readType);
    }
    const GLenum halfType = CapsGLES().halfFloatType;
    // A rectangle that does not fit the image is clipped by the copy through the temporary image.
    const bool fits = destX >= 0 && destY >= 0 && destX + width <= image.GetWidth() &&
                      destY + height <= image.GetHeight();
    // In the first case the format and type must equal what the driver prefers, and the width must
    // be the whole image width, since glReadPixels stores rows back to back. Together with the fit
    // test this implies destX == 0.
    const bool direct = fits && ((format != kTexFormatARGB32 && pixelFormat == (GLenum)readFormat &&
                                  dataType == (GLenum)readType && width == image.GetWidth()) ||
                                 (format == kTexFormatRGBAFloat && halfType != 0 && (GLenum)readType == halfType) ||
                                 ((GLenum)readType == GL_FLOAT && format == kTexFormatRGBAHalf));
    if (direct)
    {
        uint8_t* destination = image.GetImageData() + (size_t)destY * (size_t)image.GetRowBytes() +
                               (size_t)destX * (size_t)bytes;
        GL().glReadPixels(x, y, width, height, pixelFormat, dataType, destination);
    }
    else
    {
        // RGBA with unsigned bytes is the read that OpenGL ES guarantees for normalized colour
        // buffers, so it is the fallback. BlitImage then converts to the image's own format.
        const TextureFormat readAs = halfType != 0 && (GLenum)readType == halfType && format == kTexFormatARGBFloat
                                         ? kTexFormatRGBAFloat
                                         : kTexFormatRGBA32;
        const GLenum readInternal = FullInternalFormat(readAs, false);
        Image read(width, height, readAs);
        GL().glReadPixels(x, y, width, height, TextureFormatFromFullInternal(readInternal),
                          DataTypeFromFullInternal(readInternal), read.GetImageData());
        ImageReference target = image.ClipImage(destX, destY, width, height);
        target.BlitImage(read, ImageReference::BLIT_COPY);
    }
    // An incomplete frame buffer fails the read: the image was not written.
    const bool read = GL().glGetError() == GL_NO_ERROR;
    // The error was fetched first, so OpenGL calls made during teardown cannot change the result.
    internal::TeardownReadback_ResolveMSAA(saved, temporary);
    return read;
}

void GrabIntoRenderTexture(RenderSurfaceBase* destination, RenderSurfaceBase* source, int x, int y, int width,
                           int height)
{
    if (destination == nullptr)
        return;
    if (source == nullptr)
        source = g_KorvaFBO.color[0];
    const GLuint saved = ReadbackBoundFramebuffer();
    RenderSurfaceGLES* temporary = nullptr;
    if (source != nullptr && internal::NeedMSAAResolve(source, destination) && HasResolvePath())
    {
        // A full-surface grab needs no temporary: the resolve writes straight into the
        // destination's framebuffer. For a 1280x720 source that means x = 0, y = 0, 1280x720; a
        // smaller rectangle goes through the temporary.
        if (x == 0 && y == 0 && width == source->width && height == source->height)
        {
            ReadbackResolveMSAA(destination, source);
            GL().glBindFramebuffer(GL_FRAMEBUFFER, saved);
            return;
        }
        temporary = internal::PrepareReadback_ResolveMSAA(destination);
    }
    // glCopyTexSubImage2D writes to the texture bound to the active unit, so the destination is
    // bound through the device first.
    if (IsGfxDevice())
        GetRealGfxDevice().SetTexture(kShaderFragment, 0, 0, destination->textureID, kTexDim2D,
                                  std::numeric_limits<float>::infinity());
    GL().glPixelStorei(GL_UNPACK_ALIGNMENT, 1);
    // Reads from the temporary if one was made, otherwise from the framebuffer that was bound on
    // entry. The rectangle lands at the texture's origin: a grab at x = 32, y = 16 is stored from
    // (0, 0).
    GL().glCopyTexSubImage2D(GL_TEXTURE_2D, 0, 0, 0, x, y, width, height);
    internal::TeardownReadback_ResolveMSAA(saved, temporary);
}

void ReadbackDepthIntoRenderTexture(RenderSurfaceBase* depthSurface)
{
    if (depthSurface == nullptr || !CapsGLES().hasBlitFramebuffer)
        return;
    GL().glBindFramebuffer(GL_READ_FRAMEBUFFER, g_GlesFBOSetup);
    GL().glBindFramebuffer(GL_DRAW_FRAMEBUFFER, GetFBOFromDepthAttachment(depthSurface));
    // glReadBuffer changes the framebuffer bound for reading and glDrawBuffers the one bound for
    // drawing, so both colour selections are switched off for this depth-only copy.
    GL().glReadBuffer(GL_NONE);
    const GLenum none = GL_NONE;
    GL().glDrawBuffers(1, &none);
    const GLint w = depthSurface->width;
    const GLint h = depthSurface->height;
    // Depth blits must use GL_NEAREST; OpenGL ES rejects linear filtering for them.
    GL().glBlitFramebuffer(0, 0, w, h, 0, 0, w, h, GL_DEPTH_BUFFER_BIT, GL_NEAREST);
    // The read buffer belongs to the source frame buffer: later colour reads from it need it back.
    GL().glReadBuffer(g_GlesFBOSetup == 0 ? GL_BACK : GL_COLOR_ATTACHMENT0);
    // Comes after the read buffer is restored, because that call needs the source framebuffer
    // still bound for reading.
    SetGlesFBODirect(g_GlesFBO);
}
}
