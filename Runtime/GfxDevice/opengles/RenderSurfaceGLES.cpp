/*
 * Creates, fills and frees the records that describe render targets, together with the texture or
 * renderbuffer behind them. The colour and depth creators first have CreateUpdateRenderSurface
 * fill in the record, then InitRenderSurfaceGLES allocates storage from its fields, so format
 * changes have to be made between the two. A non-zero texture ID selects texture storage,
 * otherwise a renderbuffer is used; dummy surfaces carry a size but get no storage.
 * DestroyRenderSurface releases the OpenGL objects as well as the record, while
 * DeallocRenderSurface gives up the record alone.
 */
#include "Runtime/GfxDevice/opengles/RenderSurfaceGLES.h"
#include "Runtime/GfxDevice/opengles/DeviceAccessGLES.h"

#include <GLES2/gl2ext.h>
#include <GLES3/gl3.h>

#include <algorithm>
#include <limits>

#include "Runtime/Allocator/MemoryMacros.h"
#include "Runtime/GfxDevice/GfxDevice.h"
#include "Runtime/GfxDevice/TextureIdMap.h"
#include "Runtime/GfxDevice/opengles/ApiGLES.h"
#include "Runtime/GfxDevice/opengles/FrameBufferGLES.h"
#include "Runtime/GfxDevice/opengles/GraphicsCapsGLES.h"
#include "Runtime/GfxDevice/opengles/TextureFormatGLES.h"
#include "Runtime/GfxDevice/opengles/TexturesGLES.h"
#include "Runtime/Shaders/GraphicsCaps.h"

namespace
{
// Does nothing when there is no device; the binding is then whatever the caller left.
void BindThroughDevice(TextureID texture, TextureDimension dim)
{
    if (IsGfxDevice())
        GetRealGfxDevice().SetTexture(kShaderFragment, 0, 0, texture, dim, std::numeric_limits<float>::infinity());
}
}

namespace gles
{
RenderSurfaceGLES* CreateDummySurface(bool isColor, const RenderSurfaceDesc& desc)
{
    RenderSurfaceGLES* surface = KORVA_NEW(RenderSurfaceGLES, kMemGfxDevice)();
    // Passing a non-null surface keeps this from recursing: the dummy branch calls back here just
    // for null.
    return CreateUpdateRenderSurface(surface, isColor, kTexDimNone, 0, 0, 0, kSurfaceCreateDummy, desc);
}

// A null base allocates a new record; otherwise the given one is refilled in place, so pointers to
// it stay valid. OpenGL objects that the old record named are not deleted here.
RenderSurfaceGLES* CreateUpdateRenderSurface(RenderSurfaceBase* base, bool isColor, TextureDimension dim,
                                             TextureID texture, GLuint renderbuffer, GLenum format, uint32_t flags,
                                             const RenderSurfaceDesc& desc)
{
    RenderSurfaceGLES* surface = static_cast<RenderSurfaceGLES*>(base);
    if ((flags & kSurfaceCreateDummy) != 0)
    {
        if (surface == nullptr)
            return CreateDummySurface(isColor, desc);
        *surface = RenderSurfaceGLES();
        surface->samples = 1;
        surface->colorSurface = isColor;
        surface->width = desc.width;
        surface->height = desc.height;
        surface->backBuffer = desc.backBuffer != 0;
        // Other flags passed with the dummy flag are dropped.
        surface->flags = kSurfaceCreateDummy;
        return surface;
    }
    if (surface == nullptr)
        surface = KORVA_NEW(RenderSurfaceGLES, kMemGfxDevice)();
    // Assigning through the base reference resets the base part alone. Members added by
    // RenderSurfaceGLES keep their old values on reuse unless they are set below, as buffer and
    // format are.
    static_cast<RenderSurfaceBase&>(*surface) = RenderSurfaceBase();
    surface->colorSurface = isColor;
    surface->width = desc.width;
    surface->height = desc.height;
    surface->dim = dim;
    surface->flags = flags;
    // Clamped to the device limit: a request for 8 samples with maxSamples at 4 gives 4. Code that
    // tests samples > 1 treats 0 and 1 alike as single-sampled.
    surface->samples = std::min(desc.samples, (int)CapsGLES().maxSamples);
    surface->backBuffer = desc.backBuffer != 0;
    surface->textureID = texture;
    surface->buffer = renderbuffer;
    surface->format = format;
    // A texture ID that arrives together with a renderbuffer gets no texture name here.
    if (texture != 0 && renderbuffer == 0)
        CreateTextureName(texture);
    return surface;
}

namespace internal
{
void InitRenderSurfaceGLES(RenderSurfaceGLES& surface)
{
    // Comes first because glTexParameteri below acts on the bound texture rather than on an ID.
    BindThroughDevice(surface.textureID, surface.dim);
    if (surface.textureID != 0)
    {
        InitRenderTextureStorage(surface.dim, surface.format, surface.width, surface.height,
                                 (surface.flags & kSurfaceCreateMipmap) != 0);
        if (surface.dim == kTexDim2D)
        {
            // OpenGL's default minification filter expects mipmaps, so a texture with a single
            // level would be incomplete without this. Clamping is also what OpenGL ES 2.0 demands
            // of sizes that are not powers of two.
            GL().glTexParameteri(GL_TEXTURE_2D, GL_TEXTURE_MIN_FILTER, GL_LINEAR);
            GL().glTexParameteri(GL_TEXTURE_2D, GL_TEXTURE_MAG_FILTER, GL_LINEAR);
            GL().glTexParameteri(GL_TEXTURE_2D, GL_TEXTURE_WRAP_S, GL_CLAMP_TO_EDGE);
            GL().glTexParameteri(GL_TEXTURE_2D, GL_TEXTURE_WRAP_T, GL_CLAMP_TO_EDGE);
        }
        return;
    }
    // A renderbuffer supplied by the caller keeps its name, but its storage is still set up below.
    if (surface.buffer == 0)
        GL().glGenRenderbuffers(1, &surface.buffer);
    GL().glBindRenderbuffer(GL_RENDERBUFFER, surface.buffer);
    InitRenderBufferStorage(surface.dim, surface.format, surface.width, surface.height, surface.samples);
}
}

RenderSurfaceGLES* CreateColorRenderSurfaceFull(RenderTextureFormat format, TextureID texture, GLuint renderbuffer,
                                                TextureDimension dim, uint32_t flags, const RenderSurfaceDesc& desc)
{
    RenderSurfaceGLES* surface =
        CreateUpdateRenderSurface(nullptr, true, dim, texture, renderbuffer, FullInternalFormat(format), flags, desc);
    // A dummy has no texture or renderbuffer, so it must leave before any storage is allocated.
    if ((surface->flags & kSurfaceCreateDummy) != 0)
        return surface;
    // Replaces the requested format before the next call, which allocates storage from
    // surface->format.
    if ((flags & kSurfaceCreateSRGB) != 0)
        surface->format = CapsGLES().sRGBAlphaFormat;
    internal::InitRenderSurfaceGLES(*surface);
    return surface;
}

RenderSurfaceGLES* CreateDepthRenderSurfaceFull(DepthBufferFormat format, TextureID texture, GLuint renderbuffer,
                                                TextureDimension dim, uint32_t flags, const RenderSurfaceDesc& desc)
{
    RenderSurfaceGLES* surface =
        CreateUpdateRenderSurface(nullptr, false, dim, texture, renderbuffer, FullInternalFormat(format), flags, desc);
    if ((surface->flags & kSurfaceCreateDummy) != 0)
        return surface;
    internal::InitRenderSurfaceGLES(*surface);
    // The parameters reach the right texture because InitRenderSurfaceGLES has just bound it. With
    // GL_LEQUAL a lookup passes when the reference is not greater than the stored depth: against a
    // stored 0.5, a reference of 0.4 gives 1 and 0.6 gives 0.
    if (TextureIdMap::QueryNativeTexture(texture) != 0 && (flags & kSurfaceCreateShadowmap) != 0)
    {
        const GLenum target = TextureDimensionTarget(dim);
        GL().glTexParameteri(target, GL_TEXTURE_COMPARE_MODE, GL_COMPARE_REF_TO_TEXTURE);
        GL().glTexParameteri(target, GL_TEXTURE_COMPARE_FUNC, GL_LEQUAL);
    }
    return surface;
}

// Null is accepted. Pointers to the surface held elsewhere are not cleared here, so they must be
// dropped first, as TeardownReadback_ResolveMSAA does through HandleRenderSurfaceDelete.
void DestroyRenderSurface(RenderSurfaceBase* base)
{
    RenderSurfaceGLES* surface = static_cast<RenderSurfaceGLES*>(base);
    if (surface == nullptr)
        return;
    // With a device present the deletion goes through it, matching the way textures are bound; the
    // direct call serves the case without one.
    if (surface->textureID != 0)
    {
        if (IsGfxDevice())
            GetRealGfxDevice().DeleteTexture(surface->textureID);
        else
            DeleteTexture(surface->textureID);
    }
    if (surface->buffer != 0)
        GL().glDeleteRenderbuffers(1, &surface->buffer);
    KORVA_DELETE(surface, kMemGfxDevice);
}

// The texture and renderbuffer survive this call, so another owner must hold their names.
// ForgetSurface runs while the pointer is still valid.
void DeallocRenderSurface(RenderSurfaceBase* base)
{
    RenderSurfaceGLES* surface = static_cast<RenderSurfaceGLES*>(base);
    if (surface == nullptr)
        return;
    internal::ForgetSurface(surface);
    KORVA_DELETE(surface, kMemGfxDevice);
}

// The surface's own ID wins, and a new one is made just when there is a native texture to attach.
// A new ID is not stored in the surface, so the caller has to keep it.
TextureID TextureIDFromSurface(RenderSurfaceBase* surface, GLuint nativeTexture)
{
    TextureID texture = surface != nullptr ? surface->textureID : 0;
    if (texture == 0 && nativeTexture != 0)
    {
        texture = IsGfxDevice() ? GetGfxDevice().CreateTextureID()
                                : GfxDevice::ms_TextureIDGenerator.fetch_add(1) + 1;
    }
    if (texture == 0)
        return 0;
    // Also runs when an existing ID comes with nativeTexture 0, in which case 0 is passed on for
    // that ID.
    TextureIdMap::UpdateTexture(texture, (intptr_t)nativeTexture);
    return texture;
}
}

// Offscreen surfaces are translated from their stored internal format. For the back buffer the
// format is worked out from the channel depths of the bound framebuffer, and a missing or dummy
// surface reports ARGB32.
RenderTextureFormat GetCurrentFBColorFormatGLES()
{
    const RenderSurfaceGLES* surface = static_cast<const RenderSurfaceGLES*>(gles::g_KorvaFBO.color[0]);
    if (surface == nullptr || (surface->flags & kSurfaceCreateDummy) != 0)
        return kRTFormatARGB32;
    if (!surface->backBuffer)
        return gles::KorvaRTFormatFromInternal(surface->format);
    // Starting from zeros means that a failed query matches no row and ends in the ARGB32 default.
    GLint bits[4] = { 0, 0, 0, 0 };
    GL().glGetIntegerv(GL_RED_BITS, &bits[0]);
    GL().glGetIntegerv(GL_GREEN_BITS, &bits[1]);
    GL().glGetIntegerv(GL_BLUE_BITS, &bits[2]);
    GL().glGetIntegerv(GL_ALPHA_BITS, &bits[3]);
    struct Row
    {
        GLint r, g, b, a;
        RenderTextureFormat format;
    };
    const Row rows[] = { { 8, 8, 8, 8, kRTFormatARGB32 },
                         { 4, 4, 4, 4, kRTFormatARGB4444 },
                         { 5, 5, 5, 1, kRTFormatARGB1555 },
                         { 5, 6, 5, 0, kRTFormatRGB565 } };
    for (const Row& row : rows)
    {
        // All four depths must match exactly. 5, 6, 5, 0 gives RGB565, while 8, 8, 8, 0 matches no
        // row and falls through to ARGB32.
        if (bits[0] == row.r && bits[1] == row.g && bits[2] == row.b && bits[3] == row.a)
            return row.format;
    }
    return kRTFormatARGB32;
}
