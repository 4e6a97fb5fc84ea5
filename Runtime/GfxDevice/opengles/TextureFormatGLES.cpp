/*
 * Translates between the engine's texture, render-texture and depth formats and OpenGL ES format
 * tokens, choosing by what the capability block reports. An uploader first passes a texture format
 * through UploadFormat, which picks the layout the data is sent in, then asks FullInternalFormat
 * for the internal format. That token is the key to the rest: one switch turns it into data type,
 * pixel format and unsized format, and others tell whether it is compressed, can use immutable
 * storage or how small its mips get. The two reverse lookups are lossy, since different tokens can
 * share an engine format.
 */
#include "Runtime/GfxDevice/opengles/TextureFormatGLES.h"
#include "Runtime/GfxDevice/opengles/DeviceAccessGLES.h"

#include <GLES2/gl2ext.h>
#include <GLES3/gl3.h>

#include "Runtime/GfxDevice/opengles/GraphicsCapsGLES.h"
#include "Runtime/Shaders/GraphicsCaps.h"
#include "Runtime/Utilities/LogAssert.h"

namespace
{
// Indexed by render-texture format.
const GLenum kRTColorFullInternalFormat[kRTFormatCount - 1] = {
    GL_RGBA8, 0, GL_RGBA16F, 0, GL_RGB565, GL_RGBA4, GL_RGB5_A1, 0, GL_RGB10_A2, GL_R11F_G11F_B10F, GL_RGBA8,
    GL_RGBA32F, GL_RG32F, GL_RG16F, GL_R32F, GL_R16F, GL_R8, GL_RGBA32I, GL_RG32I, GL_R32I, GL_BGRA8_EXT
};

// sRGB or linear form of a compressed format.
GLenum CompressedSRGB(bool sRGB, bool hasSRGBForm, GLenum sRGBFormat, GLenum linearFormat)
{
    // Without the sRGB extension the linear token is returned, so the texture still loads but the
    // sampler does not convert its colours to linear.
    return sRGB && hasSRGBForm ? sRGBFormat : linearFormat;
}

// What glTexImage2D and glTexSubImage2D need to know besides the internal format; all three fields
// are 0 for a token the switch below does not list.
struct InternalFormatInfo
{
    GLenum dataType;
    GLenum pixelFormat;
    // The unsized format, passed as internal format where sized ones are not accepted.
    GLenum baseFormat;
};

// One table serves all three public lookups, so a new uncompressed format needs a single row here
// to get a matching type, pixel format and base format.
InternalFormatInfo InfoFromFullInternal(GLenum internalFormat)
{
    const GraphicsCapsGLES& caps = CapsGLES();
    switch (internalFormat)
    {
        case GL_ALPHA:
        case GL_ALPHA8_EXT: return { GL_UNSIGNED_BYTE, GL_ALPHA, GL_ALPHA };
        case GL_LUMINANCE_ALPHA:
        case GL_LUMINANCE8_ALPHA8_EXT: return { GL_UNSIGNED_BYTE, GL_LUMINANCE_ALPHA, GL_LUMINANCE_ALPHA };
        case GL_RGB8: return { GL_UNSIGNED_BYTE, GL_RGB, GL_RGB };
        case GL_RGBA4: return { GL_UNSIGNED_SHORT_4_4_4_4, GL_RGBA, GL_RGBA };
        case GL_RGB5_A1: return { GL_UNSIGNED_SHORT_5_5_5_1, GL_RGBA, GL_RGBA };
        case GL_RGBA8: return { GL_UNSIGNED_BYTE, GL_RGBA, GL_RGBA };
        case GL_RGB10_A2: return { GL_UNSIGNED_INT_2_10_10_10_REV, GL_RGBA, GL_RGBA };
        case GL_RGB565: return { GL_UNSIGNED_SHORT_5_6_5, GL_RGB, GL_RGB };
        case GL_DEPTH_COMPONENT16:
        case GL_DEPTH_COMPONENT16_NONLINEAR_NV: return { GL_UNSIGNED_SHORT, GL_DEPTH_COMPONENT, GL_DEPTH_COMPONENT };
        case GL_DEPTH_COMPONENT24: return { GL_UNSIGNED_INT, GL_DEPTH_COMPONENT, GL_DEPTH_COMPONENT };
        case GL_DEPTH_STENCIL:
        case GL_DEPTH24_STENCIL8: return { GL_UNSIGNED_INT_24_8, GL_DEPTH_STENCIL, GL_DEPTH_STENCIL };
        case GL_R8: return { GL_UNSIGNED_BYTE, GL_RED, GL_RED };
        // The half-float type is read from the capabilities because the OpenGL ES 3.0 token and
        // the one of the OES half-float extension have different values.
        case GL_R16F: return { caps.halfFloatType, GL_RED, GL_RED };
        case GL_R32F: return { GL_FLOAT, GL_RED, GL_RED };
        case GL_RG16F: return { caps.halfFloatType, GL_RG, GL_RG };
        case GL_RG32F: return { GL_FLOAT, GL_RG, GL_RG };
        case GL_RGBA16F: return { caps.halfFloatType, GL_RGBA, GL_RGBA };
        case GL_RGBA32F: return { GL_FLOAT, GL_RGBA, GL_RGBA };
        case GL_R11F_G11F_B10F: return { GL_UNSIGNED_INT_10F_11F_11F_REV, GL_RGB, GL_RGB };
        case GL_R32I: return { GL_INT, GL_RED_INTEGER, GL_RED_INTEGER };
        case GL_RG32I: return { GL_INT, GL_RG_INTEGER, GL_RG_INTEGER };
        case GL_RGBA32I: return { GL_INT, GL_RGBA_INTEGER, GL_RGBA_INTEGER };
        case GL_SRGB_ALPHA_EXT:
        case GL_SRGB8_ALPHA8: return { GL_UNSIGNED_BYTE, GL_RGBA, GL_RGBA };
        case GL_SRGB_EXT:
        case GL_SRGB8: return { GL_UNSIGNED_BYTE, GL_RGB, GL_RGB };
        // The pixel format is BGRA in both cases; only the unsized internal format depends on
        // texture storage support.
        case GL_BGRA8_EXT: return { GL_UNSIGNED_BYTE, GL_BGRA_EXT, caps.hasTexStorage ? (GLenum)GL_BGRA_EXT : (GLenum)GL_RGBA };
        // Compressed tokens end here too. They have no pixel format or data type, so uploads must
        // test IsCompressedFormat before asking for one.
        default: return { 0, 0, 0 };
    }
}

bool IsDXTFormat(TextureFormat format)
{
    // A range test: it holds only while the DXT values stay next to each other in TextureFormat.
    // The PVRTC test below depends on the enum order in the same way.
    return format >= kTexFormatDXT1 && format <= kTexFormatDXT5;
}

bool IsPVRTCFormat(TextureFormat format)
{
    return format >= kTexFormatPVRTC_RGB2 && format <= kTexFormatPVRTC_RGBA4;
}

bool IsFormatSupported(TextureFormat format)
{
    // The bounds come first because the format is then used as an index into the support table; a
    // value outside it counts as unsupported.
    return format >= 0 && (int)format < (int)kTextureFormatCount && gGraphicsCaps.supportsTextureFormat[format];
}
}

namespace gles
{
// Expects a format that has already been through UploadFormat. The sRGB request is honoured only
// where the capabilities offer a matching format, and otherwise the linear token is returned
// without notice.
GLenum FullInternalFormat(TextureFormat format, bool sRGB)
{
    const GraphicsCapsGLES& caps = CapsGLES();
    switch (format)
    {
        // Immutable storage accepts only sized formats, so the sized alpha token goes with the
        // capability that allows it; otherwise the unsized one is used with glTexImage2D. R16
        // below chooses the same way.
        case kTexFormatAlpha8: return caps.hasTexStorageAlphaLuminance ? GL_ALPHA8_EXT : GL_ALPHA;
        case kTexFormatARGB4444:
        case kTexFormatRGBA4444: return GL_RGBA4;
        case kTexFormatRGB24: return sRGB && caps.hasSRGB ? caps.sRGBFormat : GL_RGB8;
        case kTexFormatRGBA32: return sRGB && caps.hasSRGB ? caps.sRGBAlphaFormat : GL_RGBA8;
        case kTexFormatARGBFloat:
        case kTexFormatRGBAFloat: return GL_RGBA32F;
        case kTexFormatRGB565: return GL_RGB565;
        // The 16-bit value is stored as two 8-bit channels, one byte in luminance and the other in
        // alpha.
        case kTexFormatR16: return caps.hasTexStorageAlphaLuminance ? GL_LUMINANCE8_ALPHA8_EXT : GL_LUMINANCE_ALPHA;
        case kTexFormatDXT1: return CompressedSRGB(sRGB, caps.hasNVsRGBFormats, 0x8C4C, 0x83F0);
        case kTexFormatDXT3: return CompressedSRGB(sRGB, caps.hasNVsRGBFormats, 0x8C4E, 0x83F2);
        case kTexFormatDXT5: return CompressedSRGB(sRGB, caps.hasNVsRGBFormats, 0x8C4F, 0x83F3);
        case kTexFormatBGRA32: return GL_BGRA8_EXT;
        case kTexFormatRHalf: return GL_R16F;
        case kTexFormatRGHalf: return GL_RG16F;
        case kTexFormatRGBAHalf: return GL_RGBA16F;
        case kTexFormatRFloat: return GL_R32F;
        case kTexFormatRGFloat: return GL_RG32F;
        case kTexFormatPVRTC_RGB2: return CompressedSRGB(sRGB, caps.hasPVRTCsRGB, 0x8A54, 0x8C01);
        case kTexFormatPVRTC_RGBA2: return CompressedSRGB(sRGB, caps.hasPVRTCsRGB, 0x8A55, 0x8C03);
        case kTexFormatPVRTC_RGB4: return CompressedSRGB(sRGB, caps.hasPVRTCsRGB, 0x8A56, 0x8C00);
        case kTexFormatPVRTC_RGBA4: return CompressedSRGB(sRGB, caps.hasPVRTCsRGB, 0x8A57, 0x8C02);
        // The ETC token comes from the capabilities. From here down the sRGB argument has no
        // effect.
        case kTexFormatETC_RGB4: return caps.etcRGBFormat;
        case kTexFormatATC_RGB4: return 0x8C92;
        case kTexFormatATC_RGBA8: return 0x87EE;
        case kTexFormatEAC_R: return 0x9270;
        case kTexFormatEAC_R_SIGNED: return 0x9271;
        case kTexFormatEAC_RG: return 0x9272;
        case kTexFormatEAC_RG_SIGNED: return 0x9273;
        case kTexFormatETC2_RGB: return 0x9274;
        case kTexFormatETC2_RGBA1: return 0x9276;
        case kTexFormatETC2_RGBA8: return 0x9278;
        // The RGB and RGBA variants of a block size share one token, so the way back through
        // KorvaTextureFormatFromInternal gives the RGB variant for both.
        case kTexFormatASTC_RGB_4x4:
        case kTexFormatASTC_RGBA_4x4: return 0x93B0;
        case kTexFormatASTC_RGB_5x5:
        case kTexFormatASTC_RGBA_5x5: return 0x93B2;
        case kTexFormatASTC_RGB_6x6:
        case kTexFormatASTC_RGBA_6x6: return 0x93B4;
        case kTexFormatASTC_RGB_8x8:
        case kTexFormatASTC_RGBA_8x8: return 0x93B7;
        case kTexFormatASTC_RGB_10x10:
        case kTexFormatASTC_RGBA_10x10: return 0x93BB;
        case kTexFormatASTC_RGB_12x12:
        case kTexFormatASTC_RGBA_12x12: return 0x93BD;
        // ARGB32 and BGR24, for instance, end here: UploadFormat turns them into RGBA32 and RGB24
        // before a token is needed.
        default: return 0;
    }
}

GLenum FullInternalFormat(RenderTextureFormat format)
{
    // The limit is the table's own length, which is one less than kRTFormatCount, so the last enum
    // value cannot read past the end. Entries inside the table can be 0 as well, as at indices 1,
    // 3 and 7, so callers have to handle 0 either way.
    if (format < 0 || format >= (int)(sizeof(kRTColorFullInternalFormat) / sizeof(kRTColorFullInternalFormat[0])))
        return 0;
    return kRTColorFullInternalFormat[format];
}

GLenum FullInternalFormat(DepthBufferFormat format)
{
    const GraphicsCapsGLES& caps = CapsGLES();
    if (format == kDepthFormatNone)
        return 0;
    // A 24-bit request prefers the packed depth and stencil format, then plain 24-bit depth. With
    // neither available it drops out of this block and gets 16 bits, so the result can be less
    // precise than what was asked for.
    if (format == kDepthFormat24)
    {
        if (gGraphicsCaps.hasStencilInDepthBuffer)
            return GL_DEPTH24_STENCIL8;
        if (caps.hasDepth24)
            return GL_DEPTH_COMPONENT24;
    }
    return caps.hasNVDepthNonlinear ? GL_DEPTH_COMPONENT16_NONLINEAR_NV : GL_DEPTH_COMPONENT16;
}

GLenum DataTypeFromFullInternal(GLenum internalFormat)
{
    return InfoFromFullInternal(internalFormat).dataType;
}

GLenum TextureFormatFromFullInternal(GLenum internalFormat)
{
    return InfoFromFullInternal(internalFormat).pixelFormat;
}

// OpenGL ES 2.0 wants glTexImage2D's internal format to equal its pixel format, so GL_RGBA8
// becomes GL_RGBA there; with sized formats enabled the token passes through unchanged.
GLenum BaseInternalFormatForTexImage(GLenum internalFormat)
{
    if (CapsGLES().useSizedInternalFormats)
        return internalFormat;
    return InfoFromFullInternal(internalFormat).baseFormat;
}

// Must list each compressed token FullInternalFormat can return. One left out would be uploaded
// through glTexImage2D with a pixel format and type of 0, which OpenGL rejects.
bool IsCompressedFormat(GLenum internalFormat)
{
    switch (internalFormat)
    {
        case 0x83F0: case 0x83F2: case 0x83F3:
        case 0x8C4C: case 0x8C4E: case 0x8C4F:
        case 0x8C00: case 0x8C01: case 0x8C02: case 0x8C03:
        case 0x8A54: case 0x8A55: case 0x8A56: case 0x8A57:
        case 0x8C92: case 0x87EE:
        // Not among the literals in FullInternalFormat; KorvaTextureFormatFromInternal maps it to
        // kTexFormatETC_RGB4.
        case 0x8D64:
        case 0x9270: case 0x9271: case 0x9272: case 0x9273: case 0x9274: case 0x9276: case 0x9278:
        case 0x93B0: case 0x93B2: case 0x93B4: case 0x93B7: case 0x93BB: case 0x93BD:
            return true;
        default:
            return false;
    }
}

bool IsTextureStorageSupported(GLenum internalFormat)
{
    // Only the alpha and luminance formats depend on this capability, so with it no format is
    // excluded.
    if (CapsGLES().hasTexStorageAlphaLuminance)
        return true;
    switch (internalFormat)
    {
        case GL_ALPHA:
        case GL_LUMINANCE_ALPHA:
        case GL_ALPHA8_EXT:
        case GL_LUMINANCE8_ALPHA8_EXT: return false;
        default: return true;
    }
}

// Not a full inverse of the render-texture table: a token not listed, GL_RGBA8 and 0 among them,
// comes back as ARGB32.
RenderTextureFormat KorvaRTFormatFromInternal(GLenum internalFormat)
{
    switch (internalFormat)
    {
        case GL_RGBA4: return kRTFormatARGB4444;
        case GL_RGB5_A1: return kRTFormatARGB1555;
        case GL_RGB10_A2: return kRTFormatARGB2101010;
        case GL_R8: return kRTFormatR8;
        case GL_R16F: return kRTFormatRHalf;
        case GL_R32F: return kRTFormatRFloat;
        case GL_RG16F: return kRTFormatRGHalf;
        case GL_RG32F: return kRTFormatRGFloat;
        case GL_R32I: return kRTFormatRInt;
        case GL_RG32I: return kRTFormatRGInt;
        case GL_RGBA32F: return kRTFormatARGBFloat;
        case GL_RGBA16F: return kRTFormatARGBHalf;
        case GL_RGB565: return kRTFormatRGB565;
        case GL_RGBA32I: return kRTFormatARGBInt;
        case GL_BGRA8_EXT: return kRTFormatBGRA32;
        default: return kRTFormatARGB32;
    }
}

// The upload code uses this to work out the byte size of compressed data. sRGB and linear tokens
// may share a result because their blocks are equally large: 0x83F3 and 0x8C4F both give DXT5.
TextureFormat KorvaTextureFormatFromInternal(GLenum internalFormat)
{
    switch (internalFormat)
    {
        case GL_ALPHA:
        case GL_ALPHA8_EXT: return kTexFormatAlpha8;
        case GL_LUMINANCE_ALPHA:
        case GL_LUMINANCE8_ALPHA8_EXT: return kTexFormatR16;
        case GL_RGB8: return kTexFormatRGB24;
        case GL_RGBA4: return kTexFormatARGB4444;
        case GL_R16F: return kTexFormatRHalf;
        case GL_R32F: return kTexFormatRFloat;
        case GL_RG16F: return kTexFormatRGHalf;
        case GL_RG32F: return kTexFormatRGFloat;
        case 0x83F0: case 0x8C4C: return kTexFormatDXT1;
        case 0x83F2: case 0x8C4E: return kTexFormatDXT3;
        case 0x83F3: case 0x8C4F: return kTexFormatDXT5;
        case GL_RGBA32F: return kTexFormatRGBAFloat;
        case GL_RGBA16F: return kTexFormatRGBAHalf;
        case 0x8C00: case 0x8A56: return kTexFormatPVRTC_RGB4;
        case 0x8C01: case 0x8A54: return kTexFormatPVRTC_RGB2;
        case 0x8C02: case 0x8A57: return kTexFormatPVRTC_RGBA4;
        case 0x8C03: case 0x8A55: return kTexFormatPVRTC_RGBA2;
        case 0x8C92: return kTexFormatATC_RGB4;
        case 0x87EE: return kTexFormatATC_RGBA8;
        case GL_RGB565: return kTexFormatRGB565;
        case 0x8D64: return kTexFormatETC_RGB4;
        case 0x9270: return kTexFormatEAC_R;
        case 0x9271: return kTexFormatEAC_R_SIGNED;
        case 0x9272: return kTexFormatEAC_RG;
        case 0x9273: return kTexFormatEAC_RG_SIGNED;
        case 0x9274: return kTexFormatETC2_RGB;
        case 0x9276: return kTexFormatETC2_RGBA1;
        case 0x9278: return kTexFormatETC2_RGBA8;
        case 0x93B0: return kTexFormatASTC_RGB_4x4;
        case 0x93B2: return kTexFormatASTC_RGB_5x5;
        case 0x93B4: return kTexFormatASTC_RGB_6x6;
        case 0x93B7: return kTexFormatASTC_RGB_8x8;
        case 0x93BB: return kTexFormatASTC_RGB_10x10;
        case 0x93BD: return kTexFormatASTC_RGB_12x12;
        case GL_BGRA8_EXT: return kTexFormatBGRA32;
        default: return kTexFormatRGBA32;
    }
}

// The smallest level edge worth uploading. InitTextureStorage derives from it how many levels at
// the end of a mip chain are left out.
int MinTextureMipSize(TextureDimension dimension, GLenum internalFormat)
{
    switch (internalFormat)
    {
        // These four tokens are the RGB4 and RGBA4 PVRTC formats, linear and sRGB; a cube face
        // needs a larger minimum than a 2D texture.
        case 0x8C00: case 0x8C02: case 0x8A56: case 0x8A57: return dimension == kTexDim2D ? 8 : 16;
        case 0x8C01: case 0x8C03: case 0x8A54: case 0x8A55: return 16;
        default: return IsCompressedFormat(internalFormat) ? 4 : 2;
    }
}

bool ShouldDecompressOnUpload(TextureFormat format)
{
    // The last two tests cover whole stretches of the enum, so a format inserted between their
    // ends is treated as compressed.
    const bool compressed = IsDXTFormat(format) || IsPVRTCFormat(format) ||
                            (format >= kTexFormatETC_RGB4 && format <= kTexFormatATC_RGBA8) ||
                            (format >= kTexFormatEAC_R && format <= kTexFormatASTC_RGBA_12x12);
    // Uncompressed formats leave here even when unsupported; UploadFormat decides about those.
    if (!compressed || IsFormatSupported(format))
        return false;
    // Printed on each call, not once per format, so callers should avoid asking twice for the same
    // upload.
    if (IsPVRTCFormat(format))
        printf_console("WARNING: PVRTC texture format is not supported, decompressing texture\n");
    else if (IsDXTFormat(format))
        printf_console("WARNING: DXT texture format is not supported, decompressing texture\n");
    else if (format == kTexFormatETC_RGB4)
        printf_console("WARNING: ETC texture format is not supported, decompressing texture\n");
    else if (format == kTexFormatATC_RGB4 || format == kTexFormatATC_RGBA8)
        printf_console("WARNING: ATC texture format is not supported, decompressing texture\n");
    return true;
}

// Calls ShouldDecompressOnUpload and so can print its warning. A result that differs from the
// argument means the caller has to rewrite the pixels before uploading.
TextureFormat UploadFormat(TextureFormat format)
{
    if (ShouldDecompressOnUpload(format))
        return kTexFormatRGBA32;
    switch (format)
    {
        // GL_UNSIGNED_SHORT_4_4_4_4 reads red from the highest four bits, so alpha has to move
        // from the top to the bottom.
        case kTexFormatARGB4444: return kTexFormatRGBA4444;
        case kTexFormatARGB32: return kTexFormatRGBA32;
        // The fallback has 8 bits per channel, so values outside 0 to 1 and fine steps are lost.
        case kTexFormatARGBFloat: return IsFormatSupported(format) ? format : kTexFormatRGBA32;
        // OpenGL ES has no three-channel BGR pixel format, so red and blue are swapped on the CPU.
        case kTexFormatBGR24: return kTexFormatRGB24;
        case kTexFormatBGRA32: return IsFormatSupported(format) ? format : kTexFormatRGBA32;
        default: return format;
    }
}
}
