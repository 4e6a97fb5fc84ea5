/*
 * Answers questions of size, alignment and kind about pixel layouts, using constant tables and
 * ranges of the enum numbers. The size lookups check the value before they index a table and give
 * 0 for one outside it. The kind tests compare ranges, so the numeric order of the enum is part of
 * their logic: a format numbered inside a range joins that group, and a number past 59 needs a
 * longer byte table.
 */
#include "Runtime/Graphics/TextureFormat.h"

#include "Runtime/Utilities/LogAssert.h"

// Index 23 holds 12 but is not a valid format: nothing reaches it through IsValidTextureFormat.
const uint8_t kTextureByteTable[60] = {
    0, 1, 2, 3, 4, 4, 16, 2, 3, 2,      // 0-9
    0, 0, 0, 2, 4, 2, 4, 8, 4, 8,       // 10-19
    16, 2, 0, 12, 0, 0, 0, 0, 0, 0,     // 20-29
    0, 0, 0, 0, 0, 0, 0, 0, 0, 0,       // 30-39
    0, 0, 0, 0, 0, 0, 0, 0, 0, 0,       // 40-49
    0, 0, 0, 0, 0, 0, 0, 0, 0, 0 };     // 50-59

// Indexed by the RenderTextureFormat value: entry 11, kRTFormatARGBFloat, is 16 bytes. The table
// and kRTFormatCount must grow together, since the count is also the bound of the lookup.
const int kRenderTextureFormatBPP[kRTFormatCount] = { 4, 4, 8, 4, 2, 2, 2, 4, 4, 8, 8,
                                                      16, 8, 4, 4, 2, 1, 16, 8, 4, 4, 4 };
const int kDepthFormatBPP[3] = { 0, 2, 4 };

int GetBytesFromTextureFormat(TextureFormat format)
{
    if (format == kTexFormatBGRA32)
        return 4;
    // Both bounds are needed: the enum's underlying type is a signed int, so a converted number
    // can be negative.
    if (format < 0 || format >= 60)
        return 0;
    return kTextureByteTable[format];
}

bool IsAnyCompressedTextureFormat(TextureFormat format)
{
    return (format >= kTexFormatDXT1 && format <= kTexFormatDXT5) ||
           (format >= kTexFormatPVRTC_RGB2 && format <= kTexFormatATC_RGBA8) ||
           (format >= kTexFormatEAC_R && format <= kTexFormatASTC_RGBA_12x12);
}

int GetBytesForOnePixel(TextureFormat format)
{
    // A block-compressed format has no byte size for a single pixel, hence the 0.
    return IsAnyCompressedTextureFormat(format) ? 0 : GetBytesFromTextureFormat(format);
}

int GetRowBytesFromWidthAndFormat(int width, TextureFormat format)
{
    // Rows carry no padding: 100 pixels of RGB24 take 300 bytes. Compressed formats give 0, as
    // their table entries are 0.
    return width * GetBytesFromTextureFormat(format);
}

bool IsValidTextureFormat(TextureFormat format)
{
    // Numbers in the gaps between the ranges, 23 to 29 and 37 to 40, are refused.
    return (format >= 1 && format <= 22) || (format >= kTexFormatPVRTC_RGB2 && format <= kTexFormatATC_RGBA8) ||
           (format >= kTexFormatEAC_R && format <= kTexFormatASTC_RGBA_12x12);
}

int GetTextureSizeAllowedMultiple(TextureFormat format)
{
    // These formats store blocks of 4x4 pixels, so their sides go in steps of 4. PVRTC and ASTC
    // fall through to 1.
    if ((format >= kTexFormatDXT1 && format <= kTexFormatDXT5) ||
        (format >= kTexFormatETC_RGB4 && format <= kTexFormatATC_RGBA8) ||
        (format >= kTexFormatEAC_R && format <= kTexFormatETC2_RGBA8))
        return 4;
    return 1;
}

int GetMinimumTextureMipSizeForFormat(TextureFormat format)
{
    // PVRTC has to be tested before the fallback, which would give 1 for it.
    if (format == kTexFormatPVRTC_RGB2 || format == kTexFormatPVRTC_RGBA2)
        return 16;
    if (format == kTexFormatPVRTC_RGB4 || format == kTexFormatPVRTC_RGBA4)
        return 8;
    return GetTextureSizeAllowedMultiple(format);
}

bool HasAlphaTextureFormat(TextureFormat format)
{
    switch (format)
    {
    case kTexFormatAlpha8:
    case kTexFormatARGB4444:
    case kTexFormatRGBA32:
    case kTexFormatARGB32:
    case kTexFormatARGBFloat:
    case kTexFormatR16:
    case kTexFormatDXT3:
    case kTexFormatDXT5:
    case kTexFormatRGBA4444:
    case kTexFormatBGRA32:
    case kTexFormatRGBAHalf:
    case kTexFormatRGBAFloat:
    case kTexFormatPVRTC_RGBA2:
    case kTexFormatPVRTC_RGBA4:
    case kTexFormatATC_RGBA8:
    case kTexFormatETC2_RGBA1:
    case kTexFormatETC2_RGBA8:
        return true;
    default:
        // The ASTC numbers 54 to 59 carry alpha; the RGB variants 48 to 53 give false.
        return format >= kTexFormatASTC_RGBA_4x4 && format <= kTexFormatASTC_RGBA_12x12;
    }
}

bool IsFloatTextureFormat(TextureFormat format)
{
    return format == kTexFormatARGBFloat || format == kTexFormatRFloat || format == kTexFormatRGFloat ||
           format == kTexFormatRGBAFloat;
}

bool IsDepthRTFormat(RenderTextureFormat format)
{
    return format == kRTFormatDepth || format == kRTFormatShadowMap;
}

bool IsHalfRTFormat(RenderTextureFormat format)
{
    return format == kRTFormatARGBHalf || format == kRTFormatRGHalf || format == kRTFormatRHalf ||
           IsDepthRTFormat(format);
}

int GetRenderTextureFormatBytes(RenderTextureFormat format)
{
    if (format < 0 || format >= kRTFormatCount)
        return 0;
    return kRenderTextureFormatBPP[format];
}

int GetDepthBufferFormatBytes(DepthBufferFormat format)
{
    if (format < 0 || format >= 3)
    {
        ErrorString("Invalid DepthBufferFormat!");
        return 0;
    }
    return kDepthFormatBPP[format];
}
