#pragma once

// Pixels back from the OpenGL ES device's active target: into images, into render textures, multisample
// resolves and depth copies.
#include <GLES2/gl2.h>

#include "Runtime/GfxDevice/opengles/RenderSurfaceGLES.h"

class ImageReference;

namespace gles
{
// Reads the rectangle of the bound target into the image at (destX, destY); false for image formats that cannot
// be read and when OpenGL reports an error for the read.
bool ReadbackImage(ImageReference& image, int x, int y, int width, int height, int destX, int destY);
// Copies the rectangle of the active target into level 0 of the destination's texture.
void GrabIntoRenderTexture(RenderSurfaceBase* destination, RenderSurfaceBase* source, int x, int y, int width,
                           int height);
// Resolves the bound frame buffer into the destination's frame buffer.
void ReadbackResolveMSAA(RenderSurfaceBase* destination, RenderSurfaceBase* source);
void ReadbackDepthIntoRenderTexture(RenderSurfaceBase* depthSurface);

namespace internal
{
bool NeedMSAAResolve(RenderSurfaceBase* source, RenderSurfaceBase* destination);
// A single-sampled copy of the active colour surface, bound for reading; null when no resolve is needed or none
// can be done.
RenderSurfaceGLES* PrepareReadback_ResolveMSAA(RenderSurfaceBase* destination);
void TeardownReadback_ResolveMSAA(GLuint savedFramebuffer, RenderSurfaceGLES* temporary);
}
}
