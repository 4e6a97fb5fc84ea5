#pragma once

// The engine's pixel layouts as OpenGL ES formats, and the texture formats converted or decompressed on upload.
// Read the OpenGL ES capability block.
#include <GLES2/gl2.h>

#include "Runtime/GfxDevice/GfxDeviceTypes.h"
#include "Runtime/Graphics/TextureFormat.h"

namespace gles
{
// Sized internal formats; 0 when the format has no OpenGL ES form (it is converted before upload).
GLenum FullInternalFormat(TextureFormat format, bool sRGB);
GLenum FullInternalFormat(RenderTextureFormat format);
GLenum FullInternalFormat(DepthBufferFormat format);

// Pixel data type, pixel format and the internal format glTexImage2D takes; 0 for an unknown internal format.
GLenum DataTypeFromFullInternal(GLenum internalFormat);
GLenum TextureFormatFromFullInternal(GLenum internalFormat);
GLenum BaseInternalFormatForTexImage(GLenum internalFormat);

bool IsCompressedFormat(GLenum internalFormat);
bool IsTextureStorageSupported(GLenum internalFormat);
RenderTextureFormat KorvaRTFormatFromInternal(GLenum internalFormat);
TextureFormat KorvaTextureFormatFromInternal(GLenum internalFormat);
int MinTextureMipSize(TextureDimension dimension, GLenum internalFormat);

// True, with a console warning for DXT, PVRTC, ETC and ATC, when a compressed format cannot be sampled here.
bool ShouldDecompressOnUpload(TextureFormat format);
// The format the data is given to OpenGL in.
TextureFormat UploadFormat(TextureFormat format);
}
