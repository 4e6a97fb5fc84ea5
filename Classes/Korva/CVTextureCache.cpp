/*
 * Wraps the Core Video texture caches of Metal and OpenGL ES behind untyped pointers, so that
 * callers need not know which interface is in use. A cache is made first, textures are then made
 * from it and a pixel buffer, and the native texture is finally read out of the texture object.
 * Each function asks for the selected interface again and casts its pointers accordingly, so an
 * object must be used under the same interface that it was created with.
 */
#include "Classes/Korva/CVTextureCache.h"

#include <GLES3/gl3.h>

#include <cstdio>

#include "Classes/Korva/KorvaShellInterface.h"
#include "Platform/Foundation/NSCollections.h"
#include "Platform/Foundation/NSException.h"
#include "Platform/QuartzCore/EAGLContext.h"

namespace
{
const int kCVMetalPixelFormatBGRA8 = 80;
const unsigned kCVGLFormatBGRA = 32993;

bool CVUsesMetal()
{
    return KorvaSelectedRenderingAPI() == apiMetal;
}
}

void* CreateCVTextureCache()
{
    CVReturn error = kCVReturnSuccess;
    void* cache = nullptr;
    if (CVUsesMetal())
    {
        CVMetalTextureCacheRef metalCache = nullptr;
        error = CVMetalTextureCacheCreate(nullptr, nullptr, static_cast<MTLDevice*>(KorvaGetMetalDevice()), nullptr,
                                          &metalCache);
        cache = metalCache;
    }
    else
    {
        CVOpenGLESTextureCacheRef glCache = nullptr;
        error = CVOpenGLESTextureCacheCreate(
            nullptr, nullptr, static_cast<EAGLContext*>(KorvaGetMainScreenContextGLES()), nullptr, &glCache);
        cache = glCache;
    }
    if (error != kCVReturnSuccess)
    {
        std::printf("Error at CVOpenGLESTextureCacheCreate: %d\n", error);
        return nullptr;
    }
    return cache;
}

void FlushCVTextureCache(void* cache)
{
    if (CVUsesMetal())
        CVMetalTextureCacheFlush(static_cast<CVMetalTextureCacheRef>(cache), 0);
    else
        CVOpenGLESTextureCacheFlush(static_cast<CVOpenGLESTextureCacheRef>(cache), 0);
}

void* CreateTextureFromCVTextureCache(void* cache, void* image, unsigned width, unsigned height)
{
    void* texture = nullptr;
    CVReturn error = kCVReturnSuccess;
    if (CVUsesMetal())
    {
        CVMetalTextureRef metalTexture = nullptr;
        // The pixel buffer is BGRA with a single plane, hence plane index 0; the width and height
        // are in pixels.
        error = CVMetalTextureCacheCreateTextureFromImage(nullptr, static_cast<CVMetalTextureCacheRef>(cache),
                                                          static_cast<CVImageBufferRef>(image), nullptr,
                                                          kCVMetalPixelFormatBGRA8, width, height, 0, &metalTexture);
        texture = metalTexture;
    }
    else
    {
        CVOpenGLESTextureRef glTexture = nullptr;
        // The bytes lie in memory as BGRA while the texture is declared GL_RGBA, so shaders still
        // read red, green and blue in their usual places.
        error = CVOpenGLESTextureCacheCreateTextureFromImage(
            nullptr, static_cast<CVOpenGLESTextureCacheRef>(cache), static_cast<CVImageBufferRef>(image), nullptr,
            GL_TEXTURE_2D, GL_RGBA, static_cast<int>(width), static_cast<int>(height), kCVGLFormatBGRA,
            GL_UNSIGNED_BYTE, 0, &glTexture);
        texture = glTexture;
    }
    if (error != kCVReturnSuccess)
    {
        std::printf("Error at CVOpenGLESTextureCacheCreateTextureFromImage: %d\n", error);
        return nullptr;
    }
    return texture;
}

unsigned GetGLTextureFromCVTextureCache(void* texture)
{
    // A Metal texture object cast to the OpenGL ES type would be misread, so the assertion stops a
    // call made under the wrong interface.
    NSAssert(!CVUsesMetal(), "GetGLTextureFromCVTextureCache called under Metal");
    return CVOpenGLESTextureGetName(static_cast<CVOpenGLESTextureRef>(texture));
}

void* GetMetalTextureFromCVTextureCache(void* texture)
{
    NSAssert(CVUsesMetal(), "GetMetalTextureFromCVTextureCache called under OpenGL ES");
    return CVMetalTextureGetTexture(static_cast<CVMetalTextureRef>(texture));
}

uintptr_t GetTextureFromCVTextureCache(void* texture)
{
    // Both kinds of result fit the integer: a Metal texture travels as its pointer value, an
    // OpenGL ES name is simply widened.
    if (CVUsesMetal())
        return reinterpret_cast<uintptr_t>(GetMetalTextureFromCVTextureCache(texture));
    return GetGLTextureFromCVTextureCache(texture);
}

void* CreatePixelBufferForCVTextureCache(unsigned width, unsigned height)
{
    NSDictionary attributes;
    attributes.setObject(kCVPixelBufferPixelFormatTypeKey, NSNumber::numberWithInt(kCVPixelFormatType_32BGRA));
    attributes.setObject(kCVPixelBufferWidthKey, NSNumber::numberWithInt(static_cast<int>(width)));
    attributes.setObject(kCVPixelBufferHeightKey, NSNumber::numberWithInt(static_cast<int>(height)));
    // The buffer must be declared compatible with the interface that will wrap it, or the texture
    // cache may refuse it.
    attributes.setObject(CVUsesMetal() ? kCVPixelBufferMetalCompatibilityKey : kCVPixelBufferOpenGLESCompatibilityKey,
                         NSNumber::numberWithBool(true));
    // An empty dictionary still counts as a request: it asks for IOSurface backing with default
    // properties, which lets the GPU share the buffer's memory.
    attributes.setObject(kCVPixelBufferIOSurfacePropertiesKey, std::make_shared<NSDictionary>());

    CVPixelBufferRef buffer = nullptr;
    CVPixelBufferCreate(nullptr, width, height, kCVPixelFormatType_32BGRA, &attributes, &buffer);
    return buffer;
}

void* CreateReadableRTFromCVTextureCache(void* cache, unsigned width, unsigned height, void** pixelBuffer)
{
    *pixelBuffer = CreatePixelBufferForCVTextureCache(width, height);
    // The caller receives two separate objects, the texture as the result and the buffer through
    // the pointer, and has to release both.
    return CreateTextureFromCVTextureCache(cache, *pixelBuffer, width, height);
}

int IsCVTextureFlipped(void* texture)
{
    if (CVUsesMetal())
        return CVMetalTextureIsFlipped(static_cast<CVMetalTextureRef>(texture)) ? 1 : 0;
    return CVOpenGLESTextureIsFlipped(static_cast<CVOpenGLESTextureRef>(texture)) ? 1 : 0;
}
