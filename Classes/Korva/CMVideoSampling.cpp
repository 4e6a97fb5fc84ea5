/*
 * Turns camera sample buffers into textures for the renderer and keeps the latest frame.
 * CMVideoSampling_Initialize has to run first, because it makes the cache that each frame's
 * texture comes from. CMVideoSampling_SampleBuffer then swaps the held image and texture for those
 * of the new frame, and CMVideoSampling_Uninitialize releases whatever is still held. Between two
 * samples the record owns one reference to the image, so its pixels can still be read after the
 * callback that delivered them.
 */
#include "Classes/Korva/CMVideoSampling.h"

#include <GLES3/gl3.h>

#include "Classes/Korva/CVTextureCache.h"
#include "Classes/Korva/KorvaRenderingSurfaces.h"
#include "Classes/Korva/KorvaShellInterface.h"

void CMVideoSampling_Initialize(CMVideoSampling* sampling)
{
    sampling->cvTextureCache = nullptr;
    sampling->cvTextureCacheTexture = nullptr;
    sampling->cvImageBuffer = nullptr;
    sampling->cvTextureCache = CreateCVTextureCache();
}

void CMVideoSampling_Uninitialize(CMVideoSampling* sampling)
{
    // Each field is nulled after its release, so a second call finds nothing left to release.
    if (sampling->cvImageBuffer != nullptr)
        CFRelease(sampling->cvImageBuffer);
    sampling->cvImageBuffer = nullptr;
    if (sampling->cvTextureCacheTexture != nullptr)
        CFRelease(sampling->cvTextureCacheTexture);
    sampling->cvTextureCacheTexture = nullptr;
    if (sampling->cvTextureCache != nullptr)
        CFRelease(sampling->cvTextureCache);
    sampling->cvTextureCache = nullptr;
}

uintptr_t CMVideoSampling_SampleBuffer(CMVideoSampling* sampling, void* buffer, size_t* w, size_t* h)
{
    if (sampling->cvImageBuffer != nullptr)
        CFRelease(sampling->cvImageBuffer);
    CVImageBufferRef image = CMSampleBufferGetImageBuffer(static_cast<CMSampleBufferRef>(buffer));
    // The sample buffer owns the image it returns, so the record takes its own reference; the next
    // sample or CMVideoSampling_Uninitialize gives it back.
    sampling->cvImageBuffer = const_cast<void*>(CFRetain(image));

    *w = CVPixelBufferGetWidth(image);
    *h = CVPixelBufferGetHeight(image);

    if (sampling->cvTextureCacheTexture != nullptr)
    {
        // The texture is released before the flush, since the cache can recycle only what is no
        // longer in use.
        CFRelease(sampling->cvTextureCacheTexture);
        FlushCVTextureCache(sampling->cvTextureCache);
    }
    sampling->cvTextureCacheTexture = CreateTextureFromCVTextureCache(sampling->cvTextureCache, image,
                                                                      static_cast<unsigned>(*w),
                                                                      static_cast<unsigned>(*h));

    uintptr_t texture = 0;
    if (sampling->cvTextureCacheTexture != nullptr)
        texture = GetTextureFromCVTextureCache(sampling->cvTextureCacheTexture);

    const int api = KorvaSelectedRenderingAPI();
    if (api == apiOpenGLES2 || api == apiOpenGLES3)
    {
        const GLuint name = static_cast<GLuint>(texture);
        glBindTexture(GL_TEXTURE_2D, name);
        CheckGLESError(__FILE__, __LINE__);
        glTexParameteri(GL_TEXTURE_2D, GL_TEXTURE_MAG_FILTER, GL_LINEAR);
        CheckGLESError(__FILE__, __LINE__);
        glTexParameteri(GL_TEXTURE_2D, GL_TEXTURE_MIN_FILTER, GL_LINEAR);
        CheckGLESError(__FILE__, __LINE__);
        // OpenGL ES 2 samples textures whose sides are not powers of two, such as 640x480 frames,
        // only with clamped edges and a filter without mipmaps.
        glTexParameteri(GL_TEXTURE_2D, GL_TEXTURE_WRAP_S, GL_CLAMP_TO_EDGE);
        CheckGLESError(__FILE__, __LINE__);
        glTexParameteri(GL_TEXTURE_2D, GL_TEXTURE_WRAP_T, GL_CLAMP_TO_EDGE);
        CheckGLESError(__FILE__, __LINE__);
        glBindTexture(GL_TEXTURE_2D, 0);
    }
    return texture;
}

uintptr_t CMVideoSampling_LastSampledTexture(CMVideoSampling* sampling)
{
    return sampling->cvTextureCacheTexture != nullptr ? GetTextureFromCVTextureCache(sampling->cvTextureCacheTexture)
                                                      : 0;
}
