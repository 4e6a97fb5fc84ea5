#include "Classes/Korva/CVTextureCache.h"

void* CreateCVTextureCache()
{
    return nullptr;
}

void* CreateReadableRTFromCVTextureCache(void* cache, unsigned width, unsigned height, void** pixelBuffer)
{
    if (pixelBuffer != nullptr)
        *pixelBuffer = nullptr;
    return nullptr;
}

unsigned GetGLTextureFromCVTextureCache(void* texture)
{
    return 0;
}

void CFRelease(void* object)
{
}
