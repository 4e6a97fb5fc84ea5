#pragma once

#include "Runtime/GfxDevice/RenderSurface.h"

// Stand-in of the OpenGL ES device's surface records until the device is built: surfaces over textures and
// render buffers that the app shell owns, the frame buffers registered for colour and depth pairs, the default
// frame buffer, and the copy of a texture onto the system frame buffer. Everything works in the current context.
namespace gles
{
struct RenderSurfaceGLES : RenderSurfaceBase
{
    unsigned textureID = 0;
    unsigned renderbufferID = 0;
    unsigned format = 0;
    unsigned framebuffer = 0; // registered with KorvaRegisterFBO; 0 when none
};

RenderSurfaceBase* CreateExternalSurface(RenderSurfaceBase* surface, bool isColor, unsigned texture,
                                         unsigned renderbuffer, unsigned format, const RenderSurfaceDesc* desc);
RenderSurfaceBase* CreateDummySurface(int api, RenderSurfaceBase* surface, bool isColor, const RenderSurfaceDesc* desc);
void DestroySurface(RenderSurfaceBase* surface);

void RegisterFBO(RenderSurfaceBase* color, RenderSurfaceBase* depth, unsigned framebuffer);
// The pair becomes the frame buffer the engine binds as its back buffer, and is bound with its viewport.
void SetAsDefaultFBO(RenderSurfaceBase* color, RenderSurfaceBase* depth);
// Binds the pair's frame buffer with its viewport.
void SetFBO(RenderSurfaceBase* color, RenderSurfaceBase* depth);
RenderSurfaceBase* DefaultColorSurface();
void ClearDefaultFBO();

// Draws the texture over the whole bound frame buffer of the system size, with depth testing off.
void BlitToSystemFB(unsigned texture, int targetWidth, int targetHeight, unsigned systemWidth, unsigned systemHeight);

// True when the current context lists the extension.
bool HasExtension(const char* name);
}
