#pragma once

// Pixel data into OpenGL ES textures: storage, per-level upload with conversion or software decoding, deletion
// and sampler parameters. Textures are named by TextureID; the OpenGL name is made on first upload.
#include <GLES2/gl2.h>

#include "Runtime/GfxDevice/GfxDeviceTypes.h"
#include "Runtime/Graphics/TextureFormat.h"

namespace gles
{
// Upload target table: 2D, 3D, then the six cube faces.
extern const GLenum kUploadTargets[8];
// Target by TextureDimension for sampler parameters (2D, 3D and cube only).
GLenum TextureDimensionTarget(TextureDimension dim);
extern const GLenum kWrapModeES[2];
extern const GLenum kMinFilterES[3];

void UploadTexture(TextureID texture, TextureDimension dim, TextureFormat format, const uint8_t* data,
                   int faceDataSize, int width, int height, int depth, int mipCount, uint32_t flags, int colorSpace);
void UploadTexture2DSubData(TextureID texture, TextureFormat format, const uint8_t* data, int mip, int x, int y,
                            int width, int height, int colorSpace);

// The number of levels to upload; makes immutable storage when the device and the format allow it.
int InitTextureStorage(TextureDimension dim, GLenum internalFormat, int width, int height, int depth, int mipCount);
void InitRenderTextureStorage(TextureDimension dim, GLenum internalFormat, int width, int height, bool hasMipmaps);
void InitRenderBufferStorage(TextureDimension dim, GLenum internalFormat, int width, int height, int samples);
void UploadBytesToGLTexture(TextureDimension dim, GLenum target, GLenum internalFormat, int level, int width,
                            int height, int depth, const void* data);

// The device's DeleteTexture and SetTextureParams.
void DeleteTexture(TextureID texture);
void SetTextureParams(TextureID texture, TextureDimension dim, int filter, int wrap, int anisoLevel, bool hasMipmaps,
                      int colorSpace);

// The OpenGL name of a texture id, made (and mapped) when it has none.
GLuint CreateTextureName(TextureID texture);

namespace internal
{
void UploadSubImageToTexture(TextureDimension dim, GLenum target, GLenum internalFormat, int level, int x, int y,
                             int width, int height, int depth, const void* data);
void ConvertUncompressedMipLevel(TextureFormat srcFormat, TextureFormat dstFormat, int width, int height, int depth,
                                 const uint8_t* source, uint8_t* destination);
}
}

// Drivers that stall or corrupt when a texture in use is re-specified: one glFinish a frame before a re-upload.
struct AdrenoTextureUploadWorkaround
{
    static bool s_FinishCalledThisFrame;
    static void PrepareTextureUpload(TextureID texture);
    // The device's EndFrame.
    static void ResetFrame() { s_FinishCalledThisFrame = false; }
};
