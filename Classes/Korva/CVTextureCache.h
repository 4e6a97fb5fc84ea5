#pragma once

#include <cstdint>

#include "Platform/AVFoundation/CoreVideo.h"

// The video texture cache: caches, textures and pixel buffers of the selected rendering interface (OpenGL ES or
// Metal). Objects are released with CFRelease.

// A cache on the shell's Metal device or the main screen's OpenGL ES context; null, with the error printed, when
// none can be made.
void* CreateCVTextureCache();
void FlushCVTextureCache(void* cache);
// A texture of the pixel buffer's frame; null, with the error printed, when none can be made.
void* CreateTextureFromCVTextureCache(void* cache, void* image, unsigned width, unsigned height);
unsigned GetGLTextureFromCVTextureCache(void* texture);
void* GetMetalTextureFromCVTextureCache(void* texture);
// The texture of the selected interface: an OpenGL ES name or a Metal texture.
uintptr_t GetTextureFromCVTextureCache(void* texture);
void* CreatePixelBufferForCVTextureCache(unsigned width, unsigned height);
// A pixel buffer of the size (stored in *pixelBuffer) and a texture made from it.
void* CreateReadableRTFromCVTextureCache(void* cache, unsigned width, unsigned height, void** pixelBuffer);
int IsCVTextureFlipped(void* texture);
