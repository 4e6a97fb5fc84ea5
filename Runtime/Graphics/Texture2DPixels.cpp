// Pixel operations of Texture2D: pixel blocks, whole levels, bilinear samples, read-back, encoding, resizing and
// applying to the device.
#include <algorithm>
#include <climits>
#include <cstdint>

#include "Runtime/Allocator/MemoryMacros.h"
#include "Runtime/Camera/RenderManager.h"
#include "Runtime/GfxDevice/GfxDevice.h"
#include "Runtime/Graphics/Image.h"
#include "Runtime/Graphics/ImageConversion.h"
#include "Runtime/Graphics/ImagePixelAccess.h"
#include "Runtime/Graphics/Texture2D.h"
#include "Runtime/Graphics/TextureDecompression.h"
#include "Runtime/Utilities/LogAssert.h"
#include "Runtime/Utilities/TextUtilities.h"

// Each pixel operation runs on the calling thread against the pixel data in memory: it checks that
// data, the image index and the mip level, finds the level's size by shifting the full size, and
// hands the block to shared image helpers. The device takes part in two places, where ReadPixels
// copies from the active target and where Apply passes changed pixels on. A caller therefore
// writes first, through SetPixels, SetPixels32 or ReadPixels, and calls Apply once afterwards.
// Refused calls return before any pixel is written, some with a logged error and some silently.
bool Texture2D::s_ScreenReadAllowed = true;

namespace texturepixels
{
// The instance ID ties the log entry to the texture concerned. The file and line logged are those
// of this helper, so the message text has to identify the failing operation.
void TextureError(const char* message, const Texture2D& texture)
{
    DebugStringToFile(message, 0, __FILE__, __LINE__, kError, texture.GetInstanceID());
}

void TextureError(const KorvaStr& message, const Texture2D& texture)
{
    TextureError(message.c_str(), texture);
}

// Levels the pixel data holds.
int DataLevelCount(const SharedTextureData& data)
{
    return data.HasMipMaps() ? data.CountMipmaps() : 1;
}

// Takes no texture, so unlike TextureError the entry carries no instance ID. The width and height
// passed are the dimensions the count was tested against, which for compressed levels can be the
// block-rounded ones.
void BufferSizeError(int count, int width, int height)
{
    ErrorString(Format("GetPixels32 failed: insufficent pixel buffer size (%d), must be at least %d x %d", count, width,
                       height)
                    .c_str());
}
}

// Pixel data alone decides the result: a texture marked not readable still passes while its data
// exists. The readable flag only picks which of the two messages explains the absence.
bool Texture2D::CheckHasPixelData() const
{
    if (m_TexData != nullptr)
        return true;
    if (m_IsReadable)
        texturepixels::TextureError(Format("Texture '%s' has no data", GetName()), *this);
    else
        texturepixels::TextureError(
            Format("Texture '%s' is not readable, the texture memory can not be accessed from scripts. You can make "
                   "the texture readable in the Texture Import Settings.",
                   GetName()),
            *this);
    return false;
}

// The mip bound is the data's level count: a level past it would address memory beyond the pixels.
void Texture2D::SetPixels(int x, int y, int width, int height, int pixelCount, const ColorRGBAf* colors,
                          int mipLevel, int image)
{
    // The empty-block test comes first, so a zero-sized write returns without logging even when
    // there is no pixel data.
    if (width == 0 || height == 0 || !CheckHasPixelData())
        return;
    if (mipLevel < 0 || mipLevel >= CountDataMipmaps())
    {
        texturepixels::TextureError("Invalid mip level", *this);
        return;
    }
    if (image < 0 || image >= GetImageCount())
    {
        texturepixels::TextureError(
            Format("SetPixels called on an undefined image (valid values are 0 - %d", GetImageCount() - 1), *this);
        return;
    }
    // Pixel data is copy-on-write, so it must be unshared before the write, and the image pointer
    // is fetched only afterwards. A pointer taken earlier could address data that other holders
    // still use.
    UnshareTextureData();
    // Each level halves the size, and the floor of 1 keeps the short side of a long texture from
    // vanishing: 256 x 4 at level 3 gives 32 x 1, since 4 >> 3 is 0.
    const int levelWidth = std::max(1, m_DataWidth >> mipLevel);
    const int levelHeight = std::max(1, m_DataHeight >> mipLevel);
    SetImagePixelBlock(m_TexData->GetImageData(image, mipLevel), levelWidth, levelHeight, GetTextureFormat(), x, y,
                       width, height, pixelCount, colors);
}

bool Texture2D::GetPixels(int x, int y, int width, int height, int mipLevel, ColorRGBA32* out, int image)
{
    // An empty block succeeds before any other check, so it returns true even without pixel data
    // or with an invalid level.
    if (width == 0 || height == 0)
        return true;
    if (!CheckHasPixelData())
        return false;
    if (mipLevel < 0 || mipLevel >= CountDataMipmaps())
    {
        texturepixels::TextureError("Invalid mip level", *this);
        return false;
    }
    if (image < 0 || image >= GetImageCount())
    {
        texturepixels::TextureError(
            Format("GetPixels called on an undefined image (valid values are 0 - %d", GetImageCount() - 1), *this);
        return false;
    }
    const int levelWidth = std::max(1, m_DataWidth >> mipLevel);
    const int levelHeight = std::max(1, m_DataHeight >> mipLevel);
    return GetImagePixelBlock<ColorRGBA32>(m_TexData->GetImageData(image, mipLevel), levelWidth, levelHeight,
                                           GetTextureFormat(), x, y, width, height, out);
}

// Samples level 0 of the image only, under the texture's own wrap mode. White is also a possible
// sample, so a caller cannot tell failure from the returned colour.
ColorRGBAf Texture2D::GetPixelBilinear(int image, float u, float v)
{
    const ColorRGBAf white(1.0f, 1.0f, 1.0f, 1.0f);
    if (!CheckHasPixelData())
        return white;
    if (image < 0 || image >= GetImageCount())
    {
        texturepixels::TextureError(
            Format("GetPixelBilinear called on an undefined image (valid values are 0 - %d", GetImageCount() - 1),
            *this);
        return white;
    }
    return GetImagePixelBilinear(m_TexData->GetImageData(image, 0), m_DataWidth, m_DataHeight, GetTextureFormat(),
                                 GetWrapMode(), u, v);
}

// Three routes fill the caller's colours: direct decoding when the compressed level is a whole
// number of blocks, decoding through a temporary buffer when it is not, and a converting blit for
// uncompressed formats. A bad level, missing data or an unsupported format returns false without a
// log entry; only a short buffer is reported.
bool Texture2D::GetPixels32(int mipLevel, ColorRGBA32* colors, int count) const
{
    if (m_TexData == nullptr || mipLevel < 0 || mipLevel >= texturepixels::DataLevelCount(*m_TexData))
        return false;
    const TextureFormat format = m_TexData->GetFormat();
    const uint8_t* level = m_TexData->GetImageData(0, mipLevel);
    if (IsAnyCompressedTextureFormat(format))
    {
        const int smallest = GetMinimumTextureMipSizeForFormat(format);
        // Small levels are raised to the format's smallest size. With a smallest size of 4, a 32 x
        // 32 texture at level 4 would be 2 x 2 but is decoded as 4 x 4, so the caller needs room
        // for 16 colours.
        const int width = std::max(m_TexData->GetWidth() >> mipLevel, smallest);
        const int height = std::max(m_TexData->GetHeight() >> mipLevel, smallest);
        if (width % smallest == 0 && height % smallest == 0)
        {
            // The product is formed in 64 bits because two large sides can overflow an int: 65536
            // x 65536 is 2^32.
            if ((int64_t)count < (int64_t)width * height)
            {
                texturepixels::BufferSizeError(count, width, height);
                return false;
            }
            return DecompressNativeTextureFormatWithMipLevel(format, width, height, mipLevel, level, width, height,
                                                             reinterpret_cast<uint8_t*>(colors));
        }
        // Rounds up to whole blocks. With a smallest size of 4, a 10 x 6 level becomes 12 x 8, so
        // count must reach 96 and the temporary buffer takes 384 bytes at four bytes a pixel.
        const int roundedWidth = (width + smallest - 1) / smallest * smallest;
        const int roundedHeight = (height + smallest - 1) / smallest * smallest;
        if ((int64_t)count < (int64_t)roundedWidth * roundedHeight)
        {
            texturepixels::BufferSizeError(count, roundedWidth, roundedHeight);
            return false;
        }
        // Decoded whole blocks, then the level's own pixels out of them; a format the decoders do not know
        // leaves the output as it was.
        const size_t bytes = (size_t)roundedWidth * (size_t)roundedHeight * 4;
        uint8_t* decoded = static_cast<uint8_t*>(KORVA_MALLOC(kMemTempAlloc, bytes));
        if (decoded == nullptr)
            return false;
        const bool ok = DecompressNativeTextureFormatWithMipLevel(format, roundedWidth, roundedHeight, mipLevel, level,
                                                                  roundedWidth, roundedHeight, decoded);
        if (ok)
        {
            // Both references wrap existing memory. The row strides differ, 12 pixels against 10
            // in the example above, so the clipped blit has to copy row by row instead of as one
            // block.
            const ImageReference whole(roundedWidth, roundedHeight, roundedWidth * 4, kTexFormatRGBA32, decoded);
            ImageReference destination(width, height, width * 4, kTexFormatRGBA32, colors);
            destination.BlitImage(whole.ClipImage(0, 0, width, height));
        }
        // Reached whether or not decoding succeeded, so the temporary buffer is released on both
        // paths.
        KORVA_FREE(kMemTempAlloc, decoded);
        return ok;
    }
    if (!IsImageFormat(format))
        return false;
    const int width = std::max(1, m_TexData->GetWidth() >> mipLevel);
    const int height = std::max(1, m_TexData->GetHeight() >> mipLevel);
    if ((int64_t)count < (int64_t)width * height)
    {
        texturepixels::BufferSizeError(count, width, height);
        return false;
    }
    // The cast only satisfies the constructor; the reference is const and serves purely as the
    // source of the blit.
    const ImageReference source(width, height, GetRowBytesFromWidthAndFormat(width, format), format,
                                const_cast<uint8_t*>(level));
    ImageReference destination(width, height, width * 4, kTexFormatRGBA32, colors);
    destination.BlitImage(source);
    return true;
}

// The count must match exactly: level 1 of an 8 x 8 texture is 4 x 4, so 16 colours are written
// while 15 or 17 change nothing. No refusal here is logged.
void Texture2D::SetPixels32(int mipLevel, const ColorRGBA32* colors, int count)
{
    if (m_TexData == nullptr || mipLevel < 0 || mipLevel >= texturepixels::DataLevelCount(*m_TexData))
        return;
    ImageReference level;
    if (!GetWriteImageReference(&level, 0, mipLevel) || !level.IsValid())
        return;
    if ((int64_t)count != (int64_t)level.GetWidth() * level.GetHeight())
        return;
    const ImageReference source(level.GetWidth(), level.GetHeight(), level.GetWidth() * 4, kTexFormatRGBA32,
                                const_cast<ColorRGBA32*>(colors));
    level.BlitImage(source);
}

// Arguments, image index and format are all checked before the level is opened for writing. The
// source rectangle is then clipped, read back, optionally flipped, and only then used for new mip
// maps.
void Texture2D::ReadPixels(int image, int x, int y, int width, int height, int destX, int destY, bool flip,
                           bool recalculateMipMaps)
{
    if (destX < 0 || destY < 0 || destX >= m_DataWidth || destY >= m_DataHeight)
    {
        texturepixels::TextureError("Trying to read pixels out of bounds", *this);
        return;
    }
    if (width < 0 || height < 0)
    {
        texturepixels::TextureError("Negative read pixels rectangle width|height", *this);
        return;
    }
    GfxDevice& device = GetGfxDevice();
    if (!device.GetInsideFrame() && device.GetActiveRenderTexture() == nullptr)
        texturepixels::TextureError(
            "ReadPixels was called to read pixels from system frame buffer, while not inside drawing frame.", *this);
    if (image < 0 || image >= GetImageCount())
    {
        texturepixels::TextureError(Format("ReadPixels called on undefined image %d (valid values are 0 - %d", image,
                                           GetImageCount() - 1),
                                    *this);
        return;
    }
    const TextureFormat format = GetTextureFormat();
    const GfxDeviceRenderer renderer = device.GetRenderer();
    // Alpha8 is accepted as a destination only on these three renderers; elsewhere it is refused
    // like any other unlisted format.
    const bool alpha8Allowed = renderer == kGfxRendererOpenGLES20 || renderer == kGfxRendererOpenGLES30 ||
                               renderer == kGfxRendererMetal;
    if (format != kTexFormatRGB24 && format != kTexFormatARGB32 && format != kTexFormatARGBFloat &&
        format != kTexFormatRGBAHalf && format != kTexFormatRGBAFloat && !(format == kTexFormatAlpha8 && alpha8Allowed))
    {
        texturepixels::TextureError(
            "Unsupported texture format for ReadPixels - needs to be ARGB32, RGB24, RGBAFloat or RGBAHalf", *this);
        return;
    }
    ImageReference level;
    if (!GetWriteImageReference(&level, image, 0))
    {
        texturepixels::TextureError("Unable to retrieve image reference", *this);
        return;
    }
    // Clipped in 64 bits: the rectangle may hold any int32 values.
    int64_t left = x, bottom = y, readWidth = width, readHeight = height;
    // With no render texture active, the position is relative to the window, so its origin is
    // added: x = 10 in a window starting at 100 reads from 110. Without a render manager the
    // position stays as given.
    if (device.GetActiveRenderTexture() == nullptr)
    {
        if (RenderManager* manager = GetRenderManagerPtr())
        {
            left += (int64_t)manager->GetWindowRect().x;
            bottom += (int64_t)manager->GetWindowRect().y;
        }
    }
    // A negative origin shortens the rectangle by the part lying outside: bottom = -5 with a
    // height of 20 becomes bottom 0 with a height of 15.
    if (bottom < 0)
    {
        readHeight += bottom;
        bottom = 0;
    }
    if (left < 0)
    {
        readWidth += left;
        left = 0;
    }
    // Limits the size to the room right of and above the destination point: at destX = 60 in a
    // 64-pixel-wide texture, at most 4 columns are read. This bound also makes the later narrowing
    // of the sizes to int lossless.
    readWidth = std::min<int64_t>(readWidth, m_DataWidth - destX);
    readHeight = std::min<int64_t>(readHeight, m_DataHeight - destY);
    // A rectangle clipped away reads nothing.
    if (readWidth <= 0 || readHeight <= 0 || left > INT_MAX || bottom > INT_MAX)
        return;
    x = (int)left;
    y = (int)bottom;
    width = (int)readWidth;
    height = (int)readHeight;
    device.ReadbackImage(level, x, y, width, height, destX, destY);
    // Flips just the rectangle that was read, leaving the order of the surrounding rows alone.
    if (flip)
        level.ClipImage(destX, destY, width, height).FlipImageY();
    // Has to follow the flip, because the smaller levels are derived from the final level 0.
    if (recalculateMipMaps && HasMipMap())
        RebuildMipMap();
}

// Compressed formats are refused before the level is requested. The quality matters for kind 1
// only, and a kind other than 0 or 1 encodes nothing and ends in the failure message. A null
// texture returns silently, as there is no instance to log against.
bool Texture2D_EncodeTo(Texture2D* texture, dynamic_array<uint8_t>& output, int kind, int quality)
{
    if (texture == nullptr)
        return false;
    if (IsAnyCompressedTextureFormat(texture->GetTextureFormat()))
    {
        texturepixels::TextureError(kUnsupportedSetPixelOpFormatMessage, *texture);
        return false;
    }
    ImageReference level;
    if (!texture->GetWriteImageReference(&level, 0, 0))
    {
        texturepixels::TextureError("Unable to retrieve image reference", *texture);
        return false;
    }
    bool encoded = false;
    if (kind == 0)
        encoded = ConvertImageToPNGBuffer(level, output);
    else if (kind == 1)
        encoded = ConvertImageToJPGBuffer(level, output, quality);
    if (!encoded)
    {
        texturepixels::TextureError(Format("Failed to encode to %s", kind != 0 ? "JPG" : "PNG"), *texture);
        return false;
    }
    return true;
}

bool Texture2D::EncodeToPNG(dynamic_array<uint8_t>& output)
{
    return Texture2D_EncodeTo(this, output, 0, 0);
}

// Tests the readable flag, not the presence of pixels, so a readable texture without data can
// still be resized. Both refusals come before InitTexture and leave the old pixels in place. The
// result has one image and no native texture.
bool Texture2D::ResizeWithFormat(int width, int height, TextureFormat format, int flags)
{
    if (!m_IsReadable)
    {
        texturepixels::TextureError("Texture is not readable.", *this);
        return false;
    }
    if (IsAnyCompressedTextureFormat(format))
    {
        texturepixels::TextureError("Can't resize to a compressed texture format", *this);
        return false;
    }
    return InitTexture(width, height, format, flags, 1, 0);
}

void Texture2D::Apply(bool updateMipMaps, bool makeNoLongerReadable)
{
    // The flags change before the update below, so the update already sees the texture as not
    // readable. From then on ResizeWithFormat refuses the texture.
    if (makeNoLongerReadable)
    {
        SetIsReadable(false);
        SetIsUnreloadable(true);
    }
    // Without pixel data the texture counts as ARGB32.
    const TextureFormat format = m_TexData != nullptr ? GetTextureFormat() : kTexFormatARGB32;
    // A compressed texture takes this branch even when mip maps were requested, keeping the levels
    // it already holds.
    if (IsAnyCompressedTextureFormat(format) || !updateMipMaps)
        UpdateImageDataDontTouchMipmap();
    else
        UpdateImageData();
}
