/*
 * Implements BGRA pixel buffers in memory and the OpenGL ES textures made from them, with a cache
 * that owns the GL side. Creating a texture uploads the buffer's bytes; the first lock of a buffer
 * with a texture attached reads the pixels back. A texture retains its buffer and its cache, while
 * the buffer points back without retaining. Destroyed textures queue their names in the cache, and
 * a flush deletes them. GL work goes through withContext, which finds a context of the right share
 * group and restores the caller's. The Metal functions only report failure or empty results.
 */
#include "Platform/AVFoundation/CoreVideo.h"

#include <GLES3/gl3.h>

#include <algorithm>
#include <cstring>

#include "Platform/Foundation/NSCollections.h"
#include "Platform/QuartzCore/EAGLContext.h"

const char* const kCVPixelBufferPixelFormatTypeKey = "PixelFormatType";
const char* const kCVPixelBufferWidthKey = "Width";
const char* const kCVPixelBufferHeightKey = "Height";
const char* const kCVPixelBufferOpenGLESCompatibilityKey = "OpenGLESCompatibility";
const char* const kCVPixelBufferMetalCompatibilityKey = "MetalCompatibility";
const char* const kCVPixelBufferIOSurfacePropertiesKey = "IOSurfaceProperties";

namespace
{
const size_t kCVRowAlignment = 64;
// A buffer at this limit in both directions takes 65536 bytes × 16384 rows, 1 GiB.
const size_t kCVMaxExtent = 16384;
const GLenum kCVFormatBGRA = 0x80E1;
}

// Rounds the row up to the alignment: 10 pixels are 40 bytes and take 64, 17 are 68 and take 128.
// The byte vector is sized from m_BytesPerRow, so that member must stay declared before m_Bytes.
CVPixelBuffer::CVPixelBuffer(size_t width, size_t height, OSType format, std::shared_ptr<NSDictionary> attributes)
    : m_Width(width), m_Height(height),
      m_BytesPerRow((width * 4 + kCVRowAlignment - 1) / kCVRowAlignment * kCVRowAlignment), m_Format(format),
      m_Attributes(std::move(attributes)), m_Bytes(m_BytesPerRow * height, 0)
{
}

CVPixelBuffer::~CVPixelBuffer() = default;

void CVPixelBuffer::detachTexture(const CVOpenGLESTexture* texture)
{
    // A newer texture of the same buffer replaces the pointer when it attaches, so the end of an
    // older one must not clear it. The pointer is not retained because the texture already retains
    // the buffer, and the cycle would keep both alive.
    if (m_Texture == texture)
        m_Texture = nullptr;
}

CVReturn CVPixelBuffer::lock(uint64_t)
{
    // The texture's pixels come back into the buffer (rows in the same order as the upload wrote them).
    if (m_Locks++ == 0 && m_Texture != nullptr && m_Texture->cache() != nullptr)
    {
        // Only the outermost lock gets here; nested ones just raise the count, so bytes written
        // under the first lock are not overwritten. If no context can be entered or the
        // framebuffer is incomplete, the bytes stay as they were.
        CVOpenGLESTexture* texture = m_Texture;
        texture->cache()->withContext([&] {
            // The work may run in the caller's own context, so its framebuffer binding is saved
            // here and put back at the end.
            GLint previous = 0;
            glGetIntegerv(GL_FRAMEBUFFER_BINDING, &previous);
            GLuint framebuffer = 0;
            glGenFramebuffers(1, &framebuffer);
            glBindFramebuffer(GL_FRAMEBUFFER, framebuffer);
            // OpenGL ES cannot read a texture's image directly, so the texture is attached to a
            // temporary framebuffer and read from there.
            glFramebufferTexture2D(GL_FRAMEBUFFER, GL_COLOR_ATTACHMENT0, texture->target(), texture->name(), 0);
            if (glCheckFramebufferStatus(GL_FRAMEBUFFER) == GL_FRAMEBUFFER_COMPLETE)
            {
                // The read goes into tightly packed rows, which the alignment of 1 guarantees; the
                // padded rows of m_Bytes need the copy below.
                std::vector<uint8_t> rgba(m_Width * m_Height * 4);
                glPixelStorei(GL_PACK_ALIGNMENT, 1);
                glReadPixels(0, 0, static_cast<GLsizei>(m_Width), static_cast<GLsizei>(m_Height), GL_RGBA,
                             GL_UNSIGNED_BYTE, rgba.data());
                for (size_t y = 0; y < m_Height; ++y)
                    for (size_t x = 0; x < m_Width; ++x)
                    {
                        // The two strides differ: with width 10, pixel (3, 2) is read from byte 23
                        // * 4 = 92 and written to byte 2 * 64 + 12 = 140.
                        const uint8_t* from = &rgba[(y * m_Width + x) * 4];
                        uint8_t* to = &m_Bytes[y * m_BytesPerRow + x * 4];
                        // Swaps red and blue, turning RGBA into BGRA; green and alpha keep their
                        // places.
                        to[0] = from[2];
                        to[1] = from[1];
                        to[2] = from[0];
                        to[3] = from[3];
                    }
            }
            glBindFramebuffer(GL_FRAMEBUFFER, static_cast<GLuint>(previous));
            glDeleteFramebuffers(1, &framebuffer);
        });
    }
    return kCVReturnSuccess;
}

CVReturn CVPixelBuffer::unlock(uint64_t)
{
    // An unlock without a matching lock is refused, which keeps the count from going negative.
    if (m_Locks == 0)
        return kCVReturnError;
    --m_Locks;
    return kCVReturnSuccess;
}

CVReturn CVPixelBufferCreate(const void*, size_t width, size_t height, OSType format, const NSDictionary* attributes,
                             CVPixelBufferRef* out)
{
    if (out == nullptr)
        return kCVReturnInvalidArgument;
    *out = nullptr;
    // The format is checked before the size, so a request wrong in both reports the format. On
    // each of these failures the caller's pointer is already null.
    if (format != kCVPixelFormatType_32BGRA)
        return kCVReturnInvalidPixelFormat;
    if (width == 0 || height == 0 || width > kCVMaxExtent || height > kCVMaxExtent)
        return kCVReturnInvalidSize;
    *out = new CVPixelBuffer(width, height, format, attributes != nullptr ? attributes->copy() : nullptr);
    return kCVReturnSuccess;
}

size_t CVPixelBufferGetWidth(CVPixelBufferRef buffer)
{
    return buffer != nullptr ? buffer->width() : 0;
}

size_t CVPixelBufferGetHeight(CVPixelBufferRef buffer)
{
    return buffer != nullptr ? buffer->height() : 0;
}

size_t CVPixelBufferGetBytesPerRow(CVPixelBufferRef buffer)
{
    return buffer != nullptr ? buffer->bytesPerRow() : 0;
}

OSType CVPixelBufferGetPixelFormatType(CVPixelBufferRef buffer)
{
    return buffer != nullptr ? buffer->pixelFormat() : 0;
}

void* CVPixelBufferGetBaseAddress(CVPixelBufferRef buffer)
{
    // Null while unlocked, so callers must lock first, which also brings in the texture's pixels.
    return buffer != nullptr && buffer->lockCount() > 0 ? buffer->data() : nullptr;
}

CVReturn CVPixelBufferLockBaseAddress(CVPixelBufferRef buffer, uint64_t flags)
{
    return buffer != nullptr ? buffer->lock(flags) : kCVReturnInvalidArgument;
}

CVReturn CVPixelBufferUnlockBaseAddress(CVPixelBufferRef buffer, uint64_t flags)
{
    return buffer != nullptr ? buffer->unlock(flags) : kCVReturnInvalidArgument;
}

CVPixelBufferRef CVPixelBufferRetain(CVPixelBufferRef buffer)
{
    CFRetain(buffer);
    return buffer;
}

void CVPixelBufferRelease(CVPixelBufferRef buffer)
{
    CFRelease(buffer);
}

CVOpenGLESTexture::CVOpenGLESTexture(CVOpenGLESTextureCache* cache, CVPixelBufferRef buffer, unsigned target,
                                     unsigned name)
    : m_Cache(cache), m_Buffer(buffer), m_Target(target), m_Name(name)
{
    // Both references are needed until destruction, when the texture detaches from the buffer and
    // gives its name to the cache.
    CFRetain(m_Cache);
    CFRetain(m_Buffer);
    m_Buffer->attachTexture(this);
}

CVOpenGLESTexture::~CVOpenGLESTexture()
{
    // Detaching and queueing the name come before the releases, since either release may destroy
    // its object. If this was the cache's last reference, the cache's destructor flushes the name
    // just queued. No GL call is made here, so no particular context has to be current.
    m_Buffer->detachTexture(this);
    m_Cache->released(m_Name);
    CFRelease(m_Buffer);
    CFRelease(m_Cache);
}

// Keeps the share group alive itself, so a context of its own can be made later without touching
// the one passed in.
CVOpenGLESTextureCache::CVOpenGLESTextureCache(EAGLContext* context, std::shared_ptr<EAGLSharegroup> sharegroup,
                                               int api)
    : m_Context(context), m_Sharegroup(std::move(sharegroup)), m_API(api)
{
}

CVOpenGLESTextureCache::~CVOpenGLESTextureCache()
{
    // Flushing may need m_Own, so it comes first. m_Own is then taken out of use if current,
    // because the cache is about to drop its reference to it.
    flush();
    if (m_Own != nullptr && EAGLContext::currentContext() == m_Own.get())
        EAGLContext::setCurrentContext(nullptr);
}

bool CVOpenGLESTextureCache::enter(EAGLContext*& previous)
{
    // Filled in on every path, because leave compares it with the current context to tell whether
    // a switch happened.
    previous = EAGLContext::currentContext();
    if (previous != nullptr && previous->sharegroup() == m_Sharegroup)
        return true;
    // No context of the group is current: use one of the cache's own, in the same group.
    if (m_Own == nullptr)
        m_Own = EAGLContext::initWithAPI(static_cast<EAGLRenderingAPI>(m_API), m_Sharegroup);
    // On failure withContext neither runs the work nor calls leave. The cache's own context is
    // made once and reused by later calls.
    if (m_Own == nullptr || !EAGLContext::setCurrentContext(m_Own.get()))
        return false;
    return true;
}

void CVOpenGLESTextureCache::leave(EAGLContext* previous)
{
    // Equal means enter found a usable context and switched nothing, so there is nothing to flush
    // or restore.
    if (EAGLContext::currentContext() == previous)
        return;
    // Work done in our own context must reach the others of the group before they use it.
    glFlush();
    EAGLContext::setCurrentContext(previous);
}

void CVOpenGLESTextureCache::flush()
{
    // Returns early so that an empty list never causes a context to be made or switched.
    if (m_Released.empty())
        return;
    std::vector<unsigned> names;
    // Taking the names out of the list ensures a later flush cannot delete them again, when GL may
    // have given the same numbers to new textures.
    names.swap(m_Released);
    withContext([&] { glDeleteTextures(static_cast<GLsizei>(names.size()), names.data()); });
}

CVReturn CVOpenGLESTextureCacheCreate(const void*, const NSDictionary*, EAGLContext* context, const NSDictionary*,
                                      CVOpenGLESTextureCacheRef* out)
{
    if (out == nullptr)
        return kCVReturnInvalidArgument;
    *out = nullptr;
    if (context == nullptr)
        return kCVReturnInvalidArgument;
    *out = new CVOpenGLESTextureCache(context, context->sharegroup(), context->API());
    return kCVReturnSuccess;
}

CVReturn CVOpenGLESTextureCacheCreateTextureFromImage(const void*, CVOpenGLESTextureCacheRef cache,
                                                      CVImageBufferRef image, const NSDictionary*, unsigned target,
                                                      int internalFormat, int width, int height, unsigned format,
                                                      unsigned type, size_t planeIndex, CVOpenGLESTextureRef* out)
{
    if (out == nullptr)
        return kCVReturnInvalidArgument;
    *out = nullptr;
    // The size must match exactly because the upload reads width * 4 bytes from each of height
    // rows of the buffer.
    if (cache == nullptr || image == nullptr || planeIndex != 0 || width <= 0 || height <= 0 ||
        static_cast<size_t>(width) != image->width() || static_cast<size_t>(height) != image->height())
        return kCVReturnInvalidArgument;

    GLuint name = 0;
    GLenum error = GL_NO_ERROR;
    const bool entered = cache->withContext([&] {
        // Clears errors left by earlier GL calls, so that the check after the upload sees only its
        // own.
        while (glGetError() != GL_NO_ERROR)
        {
        }
        GLint previous = 0;
        glGetIntegerv(GL_TEXTURE_BINDING_2D, &previous);
        glGenTextures(1, &name);
        glBindTexture(target, name);
        // Rows are padded: upload them one by one when the padding is not whole pixels of the row length.
        glPixelStorei(GL_UNPACK_ALIGNMENT, 4);
        const uint8_t* bytes = image->data();
        // Rows without padding go up in one call. This holds for widths that are multiples of 16,
        // such as 64 with 256 bytes; width 10 has 40 bytes in a row of 64 and takes the other
        // branch.
        if (image->bytesPerRow() == static_cast<size_t>(width) * 4)
        {
            glTexImage2D(target, 0, internalFormat, width, height, 0, format, type, bytes);
        }
        else
        {
            // The null pointer only allocates storage, which the loop then fills. For width 10,
            // row 3 starts at byte 3 * 64 = 192.
            glTexImage2D(target, 0, internalFormat, width, height, 0, format, type, nullptr);
            for (int y = 0; y < height; ++y)
                glTexSubImage2D(target, 0, 0, y, width, 1, format, type, bytes + image->bytesPerRow() * y);
        }
        error = glGetError();
        glBindTexture(GL_TEXTURE_2D, static_cast<GLuint>(previous));
        if (error != GL_NO_ERROR)
        {
            // A name reset to 0 tells the code after the lambda that the upload failed.
            glDeleteTextures(1, &name);
            name = 0;
        }
    });
    // Tested before the name, which is 0 in this case as well and would give the wrong error code.
    if (!entered)
        return kCVReturnPixelBufferNotOpenGLCompatible;
    if (name == 0)
        return kCVReturnAllocationFailed;
    *out = new CVOpenGLESTexture(cache, image, target, name);
    return kCVReturnSuccess;
}

void CVOpenGLESTextureCacheFlush(CVOpenGLESTextureCacheRef cache, uint64_t)
{
    if (cache != nullptr)
        cache->flush();
}

unsigned CVOpenGLESTextureGetName(CVOpenGLESTextureRef texture)
{
    return texture != nullptr ? texture->name() : 0;
}

unsigned CVOpenGLESTextureGetTarget(CVOpenGLESTextureRef texture)
{
    return texture != nullptr ? texture->target() : 0;
}

bool CVOpenGLESTextureIsFlipped(CVOpenGLESTextureRef texture)
{
    return texture != nullptr;
}

CVReturn CVMetalTextureCacheCreate(const void*, const NSDictionary*, MTLDevice*, const NSDictionary*,
                                   CVMetalTextureCacheRef* out)
{
    // The caller's pointer is cleared even though the call fails, so it never keeps a stale value.
    if (out != nullptr)
        *out = nullptr;
    return kCVReturnInvalidArgument;
}

CVReturn CVMetalTextureCacheCreateTextureFromImage(const void*, CVMetalTextureCacheRef, CVImageBufferRef,
                                                   const NSDictionary*, int, size_t, size_t, size_t,
                                                   CVMetalTextureRef* out)
{
    if (out != nullptr)
        *out = nullptr;
    return kCVReturnInvalidArgument;
}

void CVMetalTextureCacheFlush(CVMetalTextureCacheRef, uint64_t)
{
}

void* CVMetalTextureGetTexture(CVMetalTextureRef)
{
    return nullptr;
}

bool CVMetalTextureIsFlipped(CVMetalTextureRef)
{
    return false;
}
