#pragma once

// The OpenGL ES device's render surfaces: colour and depth surfaces over textures or render buffers, dummies that
// only carry a size, and the records of surfaces the app shell owns.
#include <GLES2/gl2.h>

#include "Runtime/GfxDevice/RenderSurface.h"
#include "Runtime/Graphics/TextureFormat.h"

struct RenderSurfaceGLES : RenderSurfaceBase
{
    GLuint buffer = 0; // render buffer, 0 none
    GLenum format = 0; // internal format
    TextureDimension dim = kTexDimNone;
};

namespace gles
{
RenderSurfaceGLES* CreateColorRenderSurfaceFull(RenderTextureFormat format, TextureID texture, GLuint renderbuffer,
                                                TextureDimension dim, uint32_t flags, const RenderSurfaceDesc& desc);
RenderSurfaceGLES* CreateDepthRenderSurfaceFull(DepthBufferFormat format, TextureID texture, GLuint renderbuffer,
                                                TextureDimension dim, uint32_t flags, const RenderSurfaceDesc& desc);
// Fills the given record (or a new one): a dummy with flag 0x40, else a surface of the given objects.
RenderSurfaceGLES* CreateUpdateRenderSurface(RenderSurfaceBase* surface, bool isColor, TextureDimension dim,
                                             TextureID texture, GLuint renderbuffer, GLenum format, uint32_t flags,
                                             const RenderSurfaceDesc& desc);
RenderSurfaceGLES* CreateDummySurface(bool isColor, const RenderSurfaceDesc& desc);
// Deletes the surface's texture and render buffer, then the record.
void DestroyRenderSurface(RenderSurfaceBase* surface);
// Frees only the record (its objects belong to the app shell); frame buffers keyed by it are forgotten.
void DeallocRenderSurface(RenderSurfaceBase* surface);
// The surface's texture id, made for a native texture when it has none, and mapped to the native name.
TextureID TextureIDFromSurface(RenderSurfaceBase* surface, GLuint nativeTexture);

namespace internal
{
void InitRenderSurfaceGLES(RenderSurfaceGLES& surface);
}
}

// The render-texture format of the active colour surface 0.
RenderTextureFormat GetCurrentFBColorFormatGLES();
