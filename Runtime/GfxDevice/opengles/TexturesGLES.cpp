/*
 * Creates, fills, configures and deletes OpenGL ES textures for engine texture ids, and allocates
 * storage for render textures and render buffers. An upload finds or makes the native name in
 * TextureIdMap, binds it on unit 0, reserves immutable storage where the format allows it, then
 * walks faces and levels, sending each one as it is or rewritten in a temporary buffer. Allocation
 * and upload both ask UsesTextureStorage, so they agree on how a level comes into being. The
 * storage functions act on whatever is bound, so their callers bind first.
 */
#include "Runtime/GfxDevice/opengles/TexturesGLES.h"
#include "Runtime/GfxDevice/opengles/DeviceAccessGLES.h"

#include <GLES2/gl2ext.h>
#include <GLES3/gl3.h>

#include <algorithm>
#include <cstring>
#include <limits>

#include "Runtime/Allocator/MemoryMacros.h"
#include "Runtime/GfxDevice/GfxDevice.h"
#include "Runtime/GfxDevice/TextureIdMap.h"
#include "Runtime/GfxDevice/opengles/ApiGLES.h"
#include "Runtime/GfxDevice/opengles/DeviceStateGLES.h"
#include "Runtime/GfxDevice/opengles/GraphicsCapsGLES.h"
#include "Runtime/GfxDevice/opengles/TextureFormatGLES.h"
#include "Runtime/Graphics/Image.h"
#include "Runtime/Graphics/TextureDecompression.h"
#include "Runtime/Shaders/GraphicsCaps.h"
#include "Runtime/Utilities/LogAssert.h"
#include "Runtime/Utilities/TextUtilities.h"

// Shared by all textures: one glFinish covers each upload that follows until the flag is cleared.
bool AdrenoTextureUploadWorkaround::s_FinishCalledThisFrame = false;

namespace
{
// A run of consecutive entries in kUploadTargets.
struct TargetRange
{
    int start;
    int count;
};

// A cube map gives { 2, 6 }, the entries from positive X to negative Z. An unknown dimension gives
// a count of 0, so the face loop in UploadTexture does nothing.
TargetRange UploadTargets(TextureDimension dim)
{
    switch (dim)
    {
        case kTexDim2D: return { 0, 1 };
        case kTexDim3D: return { 1, 1 };
        case kTexDimCUBE: return { 2, 6 };
        default: return { 0, 0 };
    }
}

// Allocation and upload must get the same answer here: glTexImage2D fails on immutable storage,
// and a sub-image call fails on a level that was never allocated.
bool UsesTextureStorage(GLenum internalFormat)
{
    return CapsGLES().hasTexStorage && gles::IsTextureStorageSupported(internalFormat);
}

// Treats each dimension other than 3D and cube as 2D, whereas TextureDimensionTarget returns 0 for
// an unknown one.
GLenum BoundTarget(TextureDimension dim)
{
    return dim == kTexDim3D ? GL_TEXTURE_3D : dim == kTexDimCUBE ? GL_TEXTURE_CUBE_MAP : GL_TEXTURE_2D;
}

// Binds on unit 0 through the state shadow (the device's texture unit records stay right).
void BindOnUnit0(TextureID texture, TextureDimension dim)
{
    if (g_DeviceStateGLES != nullptr)
        gles::SetTexture(*g_DeviceStateGLES, texture, dim, 0);
    else
        GL().glBindTexture(BoundTarget(dim), (GLuint)TextureIdMap::QueryNativeTexture(texture));
}

size_t LevelSize(int width, int height, int depth, TextureFormat format)
{
    // The cast comes before the multiplication, so a large volume is computed in size_t and does
    // not overflow int.
    return (size_t)CalculateImageSize(width, height, format) * (size_t)depth;
}

// Opaque magenta in RGBA32: what a level shows when it cannot be decoded.
void FillMagenta(uint8_t* pixels, size_t count)
{
    // The count is in pixels, so the buffer must hold four times as many bytes.
    for (size_t i = 0; i < count; ++i)
    {
        pixels[i * 4 + 0] = 255;
        pixels[i * 4 + 1] = 0;
        pixels[i * 4 + 2] = 255;
        pixels[i * 4 + 3] = 255;
    }
}
}

namespace gles
{
// Indexed through UploadTargets, so the order matters: 2D, 3D, then the six faces in the order
// their data follows one another in memory.
const GLenum kUploadTargets[8] = { GL_TEXTURE_2D,
                                   GL_TEXTURE_3D,
                                   GL_TEXTURE_CUBE_MAP_POSITIVE_X,
                                   GL_TEXTURE_CUBE_MAP_NEGATIVE_X,
                                   GL_TEXTURE_CUBE_MAP_POSITIVE_Y,
                                   GL_TEXTURE_CUBE_MAP_NEGATIVE_Y,
                                   GL_TEXTURE_CUBE_MAP_POSITIVE_Z,
                                   GL_TEXTURE_CUBE_MAP_NEGATIVE_Z };
const GLenum kWrapModeES[2] = { GL_REPEAT, GL_CLAMP_TO_EDGE };
// Indexed by the filter setting from 0 to 2; SetTextureParams clamps to that range first.
const GLenum kMinFilterES[3] = { GL_NEAREST_MIPMAP_NEAREST, GL_LINEAR_MIPMAP_NEAREST, GL_LINEAR_MIPMAP_LINEAR };

GLenum TextureDimensionTarget(TextureDimension dim)
{
    switch (dim)
    {
        case kTexDim2D: return GL_TEXTURE_2D;
        case kTexDim3D: return GL_TEXTURE_3D;
        case kTexDimCUBE: return GL_TEXTURE_CUBE_MAP;
        default: return 0;
    }
}

// Returns the existing name or generates and registers one, so calling it again for the same id is
// harmless. The texture object itself comes into being when the name is first bound.
GLuint CreateTextureName(TextureID texture)
{
    GLuint name = (GLuint)TextureIdMap::QueryNativeTexture(texture);
    if (name == 0)
    {
        GL().glGenTextures(1, &name);
        TextureIdMap::UpdateTexture(texture, (intptr_t)name);
    }
    return name;
}

// Reserves immutable storage for the bound texture and returns how many levels the caller should
// upload. Where storage is not used it allocates nothing and returns mipCount, leaving allocation
// to the upload calls.
int InitTextureStorage(TextureDimension dim, GLenum internalFormat, int width, int height, int depth, int mipCount)
{
    if (!UsesTextureStorage(internalFormat))
        return mipCount;
    const GLenum target = BoundTarget(dim);
    GLint immutable = 0;
    // Immutable storage can be specified only once, so a repeated upload to the same texture must
    // keep what it has.
    GL().glGetTexParameteriv(target, GL_TEXTURE_IMMUTABLE_FORMAT, &immutable);
    if (immutable == 1)
        return mipCount;

    int levels = mipCount;
    if (mipCount >= 2)
    {
        // Levels smaller than the format's smallest block are not uploaded.
        const int minSize = MinTextureMipSize(dim, internalFormat);
        // With a minimum size of 4 and depth 1, the chain 4, 2, 1 has 3 levels. A 256 x 256
        // texture with 9 levels then uploads 9 - 3 + 1 = 7, from 256 down to 4. A chain shorter
        // than that tail still uploads its first level.
        const int smallest = CalculateMipMapCount3D(minSize, minSize, depth);
        levels = smallest <= mipCount ? mipCount - smallest + 1 : 1;
    }
    if (dim == kTexDim3D)
        GL().glTexStorage3D(GL_TEXTURE_3D, mipCount, internalFormat, width, height, depth);
    else
        GL().glTexStorage2D(target, mipCount, internalFormat, width, height);
    // Storage was reserved for all mipCount levels, but the last ones are never filled; the limit
    // keeps the sampler from reading their undefined contents.
    if (gGraphicsCaps.hasMipMaxLevel)
        GL().glTexParameteri(target, GL_TEXTURE_MAX_LEVEL, levels - 1);
    return levels;
}

// The render texture must already be bound. InitTextureStorage does the whole job when immutable
// storage is in use; otherwise the base level is allocated here with undefined contents.
void InitRenderTextureStorage(TextureDimension dim, GLenum internalFormat, int width, int height, bool hasMipmaps)
{
    const int levels = hasMipmaps ? CalculateMipMapCount3D(width, height, 1) : 1;
    InitTextureStorage(dim, internalFormat, width, height, 1, levels);
    if (UsesTextureStorage(internalFormat))
        return;
    const GLenum base = BaseInternalFormatForTexImage(internalFormat);
    const GLenum format = TextureFormatFromFullInternal(internalFormat);
    const GLenum type = DataTypeFromFullInternal(internalFormat);
    if (dim == kTexDimCUBE)
    {
        // A cube map is complete only when all six faces have the same size and format. The face
        // tokens are consecutive, so adding the index reaches each one.
        for (int face = 0; face < 6; ++face)
            GL().glTexImage2D(GL_TEXTURE_CUBE_MAP_POSITIVE_X + face, 0, base, width, height, 0, format, type, nullptr);
    }
    else
    {
        GL().glTexImage2D(GL_TEXTURE_2D, 0, base, width, height, 0, format, type, nullptr);
    }
    // Called for its allocation: it creates the smaller levels that glTexImage2D did not.
    if (hasMipmaps)
        GL().glGenerateMipmap(BoundTarget(dim));
}

void InitRenderBufferStorage(TextureDimension dim, GLenum internalFormat, int width, int height, int samples)
{
    // Sample counts of 0 and 1 both mean ordinary storage, as does a device without multisampled
    // render textures. The call applies to the currently bound render buffer.
    if (samples < 2 || !gGraphicsCaps.hasMultisampleRenderTextures)
        GL().glRenderbufferStorage(GL_RENDERBUFFER, internalFormat, width, height);
    else
        GL().glRenderbufferStorageMultisample(GL_RENDERBUFFER, samples, internalFormat, width, height);
}

namespace internal
{
// Overwrites part of a level that must already be allocated; it never creates one.
void UploadSubImageToTexture(TextureDimension dim, GLenum target, GLenum internalFormat, int level, int x, int y,
                             int width, int height, int depth, const void* data)
{
    if (IsCompressedFormat(internalFormat))
    {
        // OpenGL checks this byte count against the format and size, so it is computed from the
        // engine format that the token maps back to.
        const GLsizei size = (GLsizei)CalculateImageSize(width, height, KorvaTextureFormatFromInternal(internalFormat));
        GL().glCompressedTexSubImage2D(target, level, x, y, width, height, internalFormat, size, data);
        return;
    }
    const GLenum format = TextureFormatFromFullInternal(internalFormat);
    const GLenum type = DataTypeFromFullInternal(internalFormat);
    if (dim == kTexDim3D)
        GL().glTexSubImage3D(target, level, x, y, 0, width, height, depth, format, type, data);
    else
        GL().glTexSubImage2D(target, level, x, y, width, height, format, type, data);
}

// Both buffers hold tightly packed slices. The two pointers advance by different amounts because
// source and destination pixels can differ in size.
void ConvertUncompressedMipLevel(TextureFormat srcFormat, TextureFormat dstFormat, int width, int height, int depth,
                                 const uint8_t* source, uint8_t* destination)
{
    const size_t srcSlice = (size_t)CalculateImageSize(width, height, srcFormat);
    const size_t dstSlice = (size_t)CalculateImageSize(width, height, dstFormat);
    for (int slice = 0; slice < depth; ++slice)
    {
        ImageReference src(width, height, GetRowBytesFromWidthAndFormat(width, srcFormat), srcFormat,
                           const_cast<uint8_t*>(source));
        ImageReference dst(width, height, GetRowBytesFromWidthAndFormat(width, dstFormat), dstFormat, destination);
        dst.BlitImage(src, ImageReference::BLIT_COPY);
        source += srcSlice;
        destination += dstSlice;
    }
}
}

// Writes one whole level of one face. With immutable storage it fills the reserved level,
// otherwise the same call allocates and fills it, so the caller need not know which applies.
void UploadBytesToGLTexture(TextureDimension dim, GLenum target, GLenum internalFormat, int level, int width,
                            int height, int depth, const void* data)
{
    if (UsesTextureStorage(internalFormat))
    {
        internal::UploadSubImageToTexture(dim, target, internalFormat, level, 0, 0, width, height, depth, data);
        return;
    }
    if (IsCompressedFormat(internalFormat))
    {
        const GLsizei size = (GLsizei)CalculateImageSize(width, height, KorvaTextureFormatFromInternal(internalFormat));
        GL().glCompressedTexImage2D(target, level, internalFormat, width, height, 0, size, data);
        return;
    }
    // Only this path needs the base format, since sub-image calls take no uncompressed internal
    // format.
    const GLenum base = BaseInternalFormatForTexImage(internalFormat);
    const GLenum format = TextureFormatFromFullInternal(internalFormat);
    const GLenum type = DataTypeFromFullInternal(internalFormat);
    if (dim == kTexDim3D)
        GL().glTexImage3D(target, level, base, width, height, depth, 0, format, type, data);
    else
        GL().glTexImage2D(target, level, base, width, height, 0, format, type, data);
}

// The data holds the faces one after another, faceDataSize bytes apart, each with its levels from
// largest to smallest. Each level is sent directly, converted to another uncompressed layout or
// decompressed to RGBA32.
void UploadTexture(TextureID texture, TextureDimension dim, TextureFormat format, const uint8_t* data,
                   int faceDataSize, int width, int height, int depth, int mipCount, uint32_t flags, int colorSpace)
{
    CreateTextureName(texture);
    BindOnUnit0(texture, dim);
    // Rows are packed without padding. With OpenGL's default alignment of 4, a row of three RGB24
    // pixels would be read as 12 bytes instead of 9 and the image would skew.
    GL().glPixelStorei(GL_UNPACK_ALIGNMENT, 1);

    // UploadFormat is not called when decompressing, because it would repeat this test and print
    // the console warning a second time.
    const bool decompress = ShouldDecompressOnUpload(format);
    const TextureFormat uploadFormat = decompress ? kTexFormatRGBA32 : UploadFormat(format);
    const bool sRGB = colorSpace == 1 || colorSpace == 2;
    const GLenum uploadInternal = FullInternalFormat(uploadFormat, sRGB);
    const int levels = InitTextureStorage(dim, uploadInternal, width, height, depth, mipCount);
    const TargetRange targets = UploadTargets(dim);
    // Without data, the texture still gets its name and, where supported, its immutable storage,
    // ready for UploadTexture2DSubData to fill.
    if (data == nullptr)
        return;

    const int minBlock = std::max(1, GetMinimumTextureMipSizeForFormat(format));
    const bool convert = !decompress && uploadFormat != format;
    bool decodeFailureLogged = false;
    for (int face = 0; face < targets.count; ++face)
    {
        const GLenum target = kUploadTargets[targets.start + face];
        const uint8_t* levelData = data + (size_t)face * (size_t)faceDataSize;
        uint8_t* buffer = nullptr;
        if (decompress || convert)
        {
            // One buffer a face, large enough for level 0 in the upload format.
            const TextureFormat bufferFormat = decompress ? kTexFormatRGBA32 : uploadFormat;
            // The later levels of the face are no larger than level 0, so they reuse this buffer.
            const size_t size = LevelSize(std::max(width, minBlock), std::max(height, minBlock), depth, bufferFormat);
            buffer = (uint8_t*)KORVA_MALLOC(kMemTempAlloc, size);
        }
        for (int level = 0; level < levels; ++level)
        {
            // Clamped to 1 because the shorter side of a non-square texture runs out first: 8 x 2
            // goes to 4 x 1, then 2 x 1.
            const int w = std::max(1, width >> level);
            const int h = std::max(1, height >> level);
            const int d = std::max(1, depth >> level);
            if (decompress)
            {
                // Decoded to exactly w x h: the upload reads the level packed.
                const size_t sourceSlice = (size_t)CalculateImageSize(w, h, format);
                const size_t pixels = (size_t)w * (size_t)h;
                bool decoded = true;
                // The first slice that fails stops the decoding of the rest, and the whole level
                // is then filled with magenta, including slices that had succeeded.
                for (int slice = 0; slice < d; ++slice)
                    decoded = decoded && DecompressNativeTextureFormat(format, w, h, levelData + slice * sourceSlice,
                                                                       w, h, buffer + slice * pixels * 4);
                if (!decoded)
                {
                    // The flag lives outside the face loop, so a texture with many undecodable
                    // levels logs a single error per upload.
                    if (!decodeFailureLogged)
                        ErrorString(Format("Texture format %d cannot be decoded here; its levels show magenta",
                                           (int)format).c_str());
                    decodeFailureLogged = true;
                    FillMagenta(buffer, pixels * (size_t)d);
                }
                else if (format == kTexFormatDXT3 || format == kTexFormatDXT5)
                {
                    // Reverses the four bytes of each pixel for these two formats: 1, 2, 3, 4
                    // becomes 4, 3, 2, 1, the order the RGBA upload expects.
                    for (size_t i = 0; i < pixels * (size_t)d; ++i)
                    {
                        std::swap(buffer[i * 4 + 0], buffer[i * 4 + 3]);
                        std::swap(buffer[i * 4 + 1], buffer[i * 4 + 2]);
                    }
                }
                UploadBytesToGLTexture(dim, target, uploadInternal, level, w, h, d, buffer);
            }
            else if (convert)
            {
                internal::ConvertUncompressedMipLevel(format, uploadFormat, w, h, d, levelData, buffer);
                UploadBytesToGLTexture(dim, target, uploadInternal, level, w, h, d, buffer);
            }
            else
            {
                // The upload format equals the source format in this branch, so this is the token
                // the storage was reserved with.
                UploadBytesToGLTexture(dim, target, FullInternalFormat(format, sRGB), level, w, h, d, levelData);
            }
            // Advances by the size in the source format, not the upload format. For RGBA32, an 8 x
            // 8 level is 256 bytes and the next one 64.
            levelData += LevelSize(w, h, d, format);
        }
        if (buffer != nullptr)
            KORVA_FREE(kMemTempAlloc, buffer);
    }
}

// Replaces a rectangle of one mip level. The level must already exist, and the data covers just
// the rectangle, packed without row padding.
void UploadTexture2DSubData(TextureID texture, TextureFormat format, const uint8_t* data, int mip, int x, int y,
                            int width, int height, int colorSpace)
{
    const TextureFormat uploadFormat = UploadFormat(format);
    const bool sRGB = colorSpace == 1 || colorSpace == 2;
    CreateTextureName(texture);
    BindOnUnit0(texture, kTexDim2D);
    GL().glPixelStorei(GL_UNPACK_ALIGNMENT, 1);
    const GLenum internalFormat = FullInternalFormat(uploadFormat, sRGB);
    if (uploadFormat == format)
    {
        internal::UploadSubImageToTexture(kTexDim2D, GL_TEXTURE_2D, internalFormat, mip, x, y, width, height, 1, data);
        return;
    }
    // Sized for the rectangle alone in the upload format, and freed once OpenGL has copied the
    // pixels during the call.
    uint8_t* buffer = (uint8_t*)KORVA_MALLOC(kMemTempAlloc, LevelSize(width, height, 1, uploadFormat));
    internal::ConvertUncompressedMipLevel(format, uploadFormat, width, height, 1, data, buffer);
    internal::UploadSubImageToTexture(kTexDim2D, GL_TEXTURE_2D, internalFormat, mip, x, y, width, height, 1, buffer);
    KORVA_FREE(kMemTempAlloc, buffer);
}

void DeleteTexture(TextureID texture)
{
    GLuint name = (GLuint)TextureIdMap::QueryNativeTexture(texture);
    if (name == 0)
        return;
    // Deleting a bound texture resets that binding to 0 in the current context, which leaves the
    // unit records naming it out of date.
    GL().glDeleteTextures(1, &name);
    if (CapsGLES().disableTexStorage)
    {
        // Keeps the driver from handing the name out again at once.
        GLuint unused = 0;
        GL().glGenTextures(1, &unused);
    }
    // Every unit's record, not only the fixed-function ones: a recycled name must bind again.
    if (g_DeviceStateGLES != nullptr)
    {
        for (TextureUnitStateGLES& unit : g_DeviceStateGLES->textures)
        {
            if (unit.texture == name)
                Invalidate(unit);
        }
    }
    // Done last, so that a later CreateTextureName for this id generates a new name instead of
    // returning the deleted one.
    TextureIdMap::RemoveTexture(texture);
}

// Sampling state belongs to the texture object, so the texture is bound first and the settings
// stay with it after it is unbound.
void SetTextureParams(TextureID texture, TextureDimension dim, int filter, int wrap, int anisoLevel, bool hasMipmaps,
                      int colorSpace)
{
    CreateTextureName(texture);
    // Goes through the device when there is one, so that its own record of the binding stays
    // correct.
    if (IsGfxDevice())
        GetRealGfxDevice().SetTexture(kShaderFragment, 0, 0, texture, dim, std::numeric_limits<float>::infinity());
    else
        BindOnUnit0(texture, dim);
    const GLenum target = TextureDimensionTarget(dim);
    if (target == 0)
        return;
    if (gGraphicsCaps.hasAnisoFilter)
        GL().glTexParameteri(target, GL_TEXTURE_MAX_ANISOTROPY_EXT, std::min(gGraphicsCaps.maxAnisoLevel, anisoLevel));
    const GLenum wrapMode = kWrapModeES[wrap == kTexWrapClamp ? 1 : 0];
    GL().glTexParameteri(target, GL_TEXTURE_WRAP_S, wrapMode);
    GL().glTexParameteri(target, GL_TEXTURE_WRAP_T, wrapMode);
    // Trilinear filtering blends between two mip levels, so without mipmaps it comes down to
    // bilinear.
    if (filter == kTexFilterTrilinear && !hasMipmaps)
        filter = kTexFilterBilinear;
    filter = std::clamp(filter, 0, 2);
    const GLenum mag = filter == kTexFilterNearest ? GL_NEAREST : GL_LINEAR;
    GL().glTexParameteri(target, GL_TEXTURE_MAG_FILTER, mag);
    // A mipmap filter on a texture with only one level would make it incomplete, and it would
    // sample as black; the plain filter avoids that.
    GL().glTexParameteri(target, GL_TEXTURE_MIN_FILTER, hasMipmaps ? kMinFilterES[filter] : mag);
}
}

// Waits for the GPU to finish before a texture that may still be in use is overwritten, on devices
// that ask for it. At most one wait happens while the flag stays set, since glFinish stalls the
// CPU.
void AdrenoTextureUploadWorkaround::PrepareTextureUpload(TextureID texture)
{
    if (!CapsGLES().finishBeforeTextureUpload || s_FinishCalledThisFrame)
        return;
    // A texture without a native name cannot be in use by earlier commands, so there is nothing to
    // wait for, and the flag stays clear for the next texture.
    if (TextureIdMap::QueryNativeTexture(texture) == 0)
        return;
    glFinish();
    s_FinishCalledThisFrame = true;
}
