#pragma once

#include <cstddef>
#include <cstdint>
#include <memory>
#include <vector>

#include "Platform/AVFoundation/CoreMedia.h"

class NSDictionary;
class EAGLContext;
class EAGLSharegroup;
class MTLDevice;

typedef int32_t CVReturn;
enum : int32_t
{
    kCVReturnSuccess = 0,
    kCVReturnError = -6660,
    kCVReturnInvalidArgument = -6661,
    kCVReturnAllocationFailed = -6662,
    kCVReturnInvalidPixelFormat = -6680,
    kCVReturnInvalidSize = -6681,
    kCVReturnPixelBufferNotOpenGLCompatible = -6683,
    kCVReturnPixelBufferNotMetalCompatible = -6684
};

typedef uint32_t OSType;
// 32-bit BGRA, the four characters "BGRA".
const OSType kCVPixelFormatType_32BGRA = 0x42475241;

// Attribute keys of a new pixel buffer.
extern const char* const kCVPixelBufferPixelFormatTypeKey;
extern const char* const kCVPixelBufferWidthKey;
extern const char* const kCVPixelBufferHeightKey;
extern const char* const kCVPixelBufferOpenGLESCompatibilityKey;
extern const char* const kCVPixelBufferMetalCompatibilityKey;
extern const char* const kCVPixelBufferIOSurfacePropertiesKey;

enum : uint64_t
{
    kCVPixelBufferLock_ReadOnly = 1
};

class CVOpenGLESTexture;

// A BGRA frame in memory, top row first, each row padded to a multiple of 64 bytes.
class CVPixelBuffer : public CFObjectBase
{
public:
    CVPixelBuffer(size_t width, size_t height, OSType format, std::shared_ptr<NSDictionary> attributes);
    ~CVPixelBuffer() override;

    size_t width() const { return m_Width; }
    size_t height() const { return m_Height; }
    size_t bytesPerRow() const { return m_BytesPerRow; }
    OSType pixelFormat() const { return m_Format; }
    // The attributes it was made with (null when none).
    const std::shared_ptr<NSDictionary>& attributes() const { return m_Attributes; }
    uint8_t* data() { return m_Bytes.data(); }
    int lockCount() const { return m_Locks; }

    // Textures render into their own storage here, not into the buffer's: a locked buffer that backs a texture
    // takes the texture's pixels first, so readers see what was rendered.
    void attachTexture(CVOpenGLESTexture* texture) { m_Texture = texture; }
    void detachTexture(const CVOpenGLESTexture* texture);
    CVReturn lock(uint64_t flags);
    CVReturn unlock(uint64_t flags);

private:
    size_t m_Width;
    size_t m_Height;
    size_t m_BytesPerRow;
    OSType m_Format;
    std::shared_ptr<NSDictionary> m_Attributes;
    std::vector<uint8_t> m_Bytes;
    CVOpenGLESTexture* m_Texture = nullptr;
    int m_Locks = 0;
};
typedef CVPixelBuffer* CVPixelBufferRef;
typedef CVPixelBufferRef CVImageBufferRef;

// Only 32-bit BGRA buffers are made; sizes of 0 or past 16384 fail with kCVReturnInvalidSize.
CVReturn CVPixelBufferCreate(const void* allocator, size_t width, size_t height, OSType format,
                             const NSDictionary* attributes, CVPixelBufferRef* out);
size_t CVPixelBufferGetWidth(CVPixelBufferRef buffer);
size_t CVPixelBufferGetHeight(CVPixelBufferRef buffer);
size_t CVPixelBufferGetBytesPerRow(CVPixelBufferRef buffer);
OSType CVPixelBufferGetPixelFormatType(CVPixelBufferRef buffer);
// The base address is meaningful only while the buffer is locked.
void* CVPixelBufferGetBaseAddress(CVPixelBufferRef buffer);
CVReturn CVPixelBufferLockBaseAddress(CVPixelBufferRef buffer, uint64_t flags);
CVReturn CVPixelBufferUnlockBaseAddress(CVPixelBufferRef buffer, uint64_t flags);
CVPixelBufferRef CVPixelBufferRetain(CVPixelBufferRef buffer);
void CVPixelBufferRelease(CVPixelBufferRef buffer);

class CVOpenGLESTextureCache;

// A GLES texture made from a pixel buffer. Textures cannot share memory with pixel buffers here: making one
// uploads the buffer (one copy); releasing it hands the texture name to its cache, which deletes it at the next
// flush.
class CVOpenGLESTexture : public CFObjectBase
{
public:
    CVOpenGLESTexture(CVOpenGLESTextureCache* cache, CVPixelBufferRef buffer, unsigned target, unsigned name);
    ~CVOpenGLESTexture() override;

    unsigned target() const { return m_Target; }
    unsigned name() const { return m_Name; }
    CVPixelBufferRef buffer() const { return m_Buffer; }
    CVOpenGLESTextureCache* cache() const { return m_Cache; }

private:
    CVOpenGLESTextureCache* m_Cache;
    CVPixelBufferRef m_Buffer;
    unsigned m_Target;
    unsigned m_Name;
};
typedef CVOpenGLESTexture* CVOpenGLESTextureRef;

class CVOpenGLESTextureCache : public CFObjectBase
{
public:
    CVOpenGLESTextureCache(EAGLContext* context, std::shared_ptr<EAGLSharegroup> sharegroup, int api);
    ~CVOpenGLESTextureCache() override;

    // The context it was made on (identity only: GL work runs in any context of its share group).
    EAGLContext* context() const { return m_Context; }
    // Texture names released and not yet deleted.
    size_t pendingDeletes() const { return m_Released.size(); }

    void released(unsigned name) { m_Released.push_back(name); }
    void flush();

    // Runs GL work in a context of the cache's share group: the current one when it belongs to it, else a context
    // of the cache's own, made current for the call. False when no context of the group can be made current.
    template<class Work> bool withContext(Work work);

private:
    bool enter(EAGLContext*& previous);
    void leave(EAGLContext* previous);

    EAGLContext* m_Context;
    std::shared_ptr<EAGLSharegroup> m_Sharegroup;
    std::shared_ptr<EAGLContext> m_Own;
    int m_API;
    std::vector<unsigned> m_Released;
};
typedef CVOpenGLESTextureCache* CVOpenGLESTextureCacheRef;

template<class Work> bool CVOpenGLESTextureCache::withContext(Work work)
{
    EAGLContext* previous = nullptr;
    if (!enter(previous))
        return false;
    work();
    leave(previous);
    return true;
}

// Fails with kCVReturnInvalidArgument without a context.
CVReturn CVOpenGLESTextureCacheCreate(const void* allocator, const NSDictionary* cacheAttributes, EAGLContext* context,
                                      const NSDictionary* textureAttributes, CVOpenGLESTextureCacheRef* out);
// Uploads the plane (0 only) into a new texture of the target with the formats given. Fails with
// kCVReturnInvalidArgument on a null cache or image, a plane other than 0 or a size that is not the buffer's;
// kCVReturnPixelBufferNotOpenGLCompatible when no context of the cache's group can be made current;
// kCVReturnAllocationFailed when OpenGL ES refuses the upload.
CVReturn CVOpenGLESTextureCacheCreateTextureFromImage(const void* allocator, CVOpenGLESTextureCacheRef cache,
                                                      CVImageBufferRef image, const NSDictionary* textureAttributes,
                                                      unsigned target, int internalFormat, int width, int height,
                                                      unsigned format, unsigned type, size_t planeIndex,
                                                      CVOpenGLESTextureRef* out);
void CVOpenGLESTextureCacheFlush(CVOpenGLESTextureCacheRef cache, uint64_t options);
unsigned CVOpenGLESTextureGetName(CVOpenGLESTextureRef texture);
unsigned CVOpenGLESTextureGetTarget(CVOpenGLESTextureRef texture);
// The buffer's top row is the texture's row 0, which OpenGL ES samples at t = 0: rows run bottom-up.
bool CVOpenGLESTextureIsFlipped(CVOpenGLESTextureRef texture);

// Metal does not exist here: a Metal cache is never made.
class CVMetalTextureCache;
class CVMetalTexture;
typedef CVMetalTextureCache* CVMetalTextureCacheRef;
typedef CVMetalTexture* CVMetalTextureRef;
// Fails with kCVReturnInvalidArgument (no device can be given one here).
CVReturn CVMetalTextureCacheCreate(const void* allocator, const NSDictionary* cacheAttributes, MTLDevice* device,
                                   const NSDictionary* textureAttributes, CVMetalTextureCacheRef* out);
CVReturn CVMetalTextureCacheCreateTextureFromImage(const void* allocator, CVMetalTextureCacheRef cache,
                                                   CVImageBufferRef image, const NSDictionary* textureAttributes,
                                                   int pixelFormat, size_t width, size_t height, size_t planeIndex,
                                                   CVMetalTextureRef* out);
void CVMetalTextureCacheFlush(CVMetalTextureCacheRef cache, uint64_t options);
void* CVMetalTextureGetTexture(CVMetalTextureRef texture);
bool CVMetalTextureIsFlipped(CVMetalTextureRef texture);
