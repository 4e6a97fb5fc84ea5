#pragma once

// Stand-in until the video texture cache is built: there is no CoreVideo here, so a cache cannot be made and
// callers take their path without one.
void* CreateCVTextureCache();
void* CreateReadableRTFromCVTextureCache(void* cache, unsigned width, unsigned height, void** pixelBuffer);
unsigned GetGLTextureFromCVTextureCache(void* texture);
void CFRelease(void* object);
