/*
 * Keeps the images of a texture, each with its mip levels, in one byte array and hands levels out
 * as pointers, image references, decoded pixels or raw blocks. GetImageData does the address
 * arithmetic that the extraction methods build on. ExtractImage picks a level from the
 * destination's size, decodes it when the format is compressed, then blits it. ExtractMipLevel
 * first tries a plain block copy and otherwise goes through ExtractImage.
 */
#include "Runtime/Graphics/SharedTextureData.h"

#include <algorithm>
#include <cstring>
#include <vector>

#include "Runtime/Graphics/Image.h"
#include "Runtime/Graphics/TextureDecompression.h"

namespace
{
// Index of the top set bit: 1 gives 0, 256 and 300 both give 8. Zero and negative values give -1,
// since the loop never runs.
int HighestBit(int value)
{
    int bit = -1;
    for (unsigned v = (unsigned)std::max(value, 0); v != 0; v >>= 1)
        ++bit;
    return bit;
}
}

int SourceMipLevelForBlit(int sourceWidth, int sourceHeight, int destinationWidth, int destinationHeight)
{
    // The side that shrinks more decides: 256x64 into 64x64 gives max(8 - 6, 6 - 6) = 2. A
    // destination side of 0 counts as bit -1 and so asks for one level more than a side of 1;
    // ExtractImage caps the result at the last stored level.
    const int levels = std::max(HighestBit(sourceWidth) - HighestBit(destinationWidth),
                                HighestBit(sourceHeight) - HighestBit(destinationHeight));
    return std::max(levels, 0);
}

SharedTextureData::SharedTextureData(MemLabelId label, int width, int height, TextureFormat format, int imageSize,
                                     int imageCount, bool hasMipMaps, bool initialize)
    : m_Data(label), m_Width(width), m_Height(height), m_Format(format), m_ImageSize(imageSize),
      m_ImageCount(imageCount), m_HasMipMaps(hasMipMaps)
{
    // Both factors are widened before the multiplication, so the product is not formed in int.
    const size_t size = (size_t)imageSize * (size_t)imageCount + (size_t)GetBytesForOnePixel(format);
    // Uninitialised memory is not asked for by the callers that matter; 0 keeps sanitizers quiet.
    m_Data.resize_initialized(size, initialize ? (uint8_t)0xCD : (uint8_t)0);
}

SharedTextureData* SharedTextureData::Clone() const
{
    // Passing false makes the constructor zero the new buffer, which the copy below then
    // overwrites, slack pixel included.
    SharedTextureData* copy =
        Create(GetMemoryLabel(), m_Width, m_Height, m_Format, m_ImageSize, m_ImageCount, m_HasMipMaps, false);
    if (!m_Data.empty())
        std::memcpy(copy->m_Data.data(), m_Data.data(), std::min(m_Data.size(), copy->m_Data.size()));
    return copy;
}

int SharedTextureData::CountMipmaps() const
{
    return m_HasMipMaps ? CalculateMipMapCount3D(m_Width, m_Height, 1) : 1;
}

// Images lie m_ImageSize bytes apart, and the level's offset is counted from the start of its
// image. Neither index is checked here, so callers must pass ones that exist.
uint8_t* SharedTextureData::GetImageData(int image, int level)
{
    return m_Data.data() + (size_t)image * (size_t)m_ImageSize +
           (size_t)CalculateMipMapOffset(m_Width, m_Height, m_Format, level);
}

const uint8_t* SharedTextureData::GetImageData(int image, int level) const
{
    // Casting const away is only for sharing the arithmetic; the other overload writes nothing.
    return const_cast<SharedTextureData*>(this)->GetImageData(image, level);
}

bool SharedTextureData::GetImageReference(ImageReference* image, int imageIndex, int mipLevel) const
{
    if (m_Data.empty() || IsAnyCompressedTextureFormat(m_Format) || imageIndex < 0 || imageIndex >= m_ImageCount)
        return false;
    // Sides halve per level but stop at 1: level 2 of an 8x2 texture is 2x1.
    const int width = std::max(1, m_Width >> mipLevel);
    const int height = std::max(1, m_Height >> mipLevel);
    *image = ImageReference(width, height, GetRowBytesFromWidthAndFormat(width, m_Format), m_Format,
                            const_cast<uint8_t*>(GetImageData(imageIndex, mipLevel)));
    return true;
}

bool SharedTextureData::ExtractImage(ImageReference* destination, bool scale, int imageIndex) const
{
    // A texture with a side of 0 stores images of no bytes: there are no pixels to read.
    if (m_Data.empty() || m_Width <= 0 || m_Height <= 0 || imageIndex < 0 || imageIndex >= m_ImageCount)
        return false;
    const int lastLevel = m_HasMipMaps ? CountMipmaps() - 1 : 0;
    // The cap matters when the destination is smaller than the last level, and for a texture
    // without mips, where it forces level 0.
    const int level = std::min(
        SourceMipLevelForBlit(m_Width, m_Height, destination->GetWidth(), destination->GetHeight()), lastLevel);
    const int width = std::max(1, m_Width >> level);
    const int height = std::max(1, m_Height >> level);

    // Declared outside the branch because source may refer to its pixels, which have to live until
    // the blit below.
    Image decoded;
    ImageReference source;
    if (!IsAnyCompressedTextureFormat(m_Format))
        source = ImageReference(width, height, GetRowBytesFromWidthAndFormat(width, m_Format), m_Format,
                                const_cast<uint8_t*>(GetImageData(imageIndex, level)));
    else
    {
        // Rounds up to a multiple of 4: 1 becomes 4, 5 becomes 8, and 8 stays 8.
        const int paddedWidth = (width + 3) & ~3;
        const int paddedHeight = (height + 3) & ~3;
        decoded.SetImage(paddedWidth, paddedHeight, kTexFormatRGBA32, true);
        // Decoders walk whole blocks, which some stored levels (ETC sides below 4) do not hold: they read a
        // zero-padded copy.
        const int64_t stored = CalculateImageSize(width, height, m_Format);
        // At least one byte per padded pixel: a 2x2 level pads to 4x4 and gets 16 bytes, even if
        // fewer are stored. Bytes past the stored ones stay zero.
        std::vector<uint8_t> blocks((size_t)std::max<int64_t>(stored, (int64_t)paddedWidth * paddedHeight), 0);
        std::memcpy(blocks.data(), GetImageData(imageIndex, level), (size_t)stored);
        // A failed decode returns before any blit, so the destination is left as it was.
        if (!DecompressNativeTextureFormat(m_Format, width, height, blocks.data(), paddedWidth, paddedHeight,
                                           decoded.GetImageData()))
            return false;
        // Cuts the padding off again, so that the blit sees only the level's own pixels.
        source = decoded.ClipImage(0, 0, width, height);
    }

    if (scale)
        destination->BlitImage(source, ImageReference::BLIT_BILINEAR_SCALE);
    else
    {
        destination->BlitImage(source, ImageReference::BLIT_COPY);
        PadImageBorder(*destination, width, height);
    }
    return true;
}

// Hands the stored blocks straight to the decoder, without the padded copy ExtractImage makes.
bool SharedTextureData::ExtractCompressedImage(uint8_t* destination, int width, int height, int imageIndex) const
{
    if (m_Data.empty() || imageIndex < 0 || imageIndex >= m_ImageCount)
        return false;
    return DecompressNativeTextureFormat(m_Format, m_Width, m_Height, GetImageData(imageIndex, 0), width, height,
                                         destination);
}

bool SharedTextureData::ExtractMipLevel(SharedTextureData* destination, int imageIndex, int mipLevel,
                                        bool copyCompressed, bool scale) const
{
    if (m_Data.empty() || destination == nullptr || imageIndex < 0 || imageIndex >= m_ImageCount)
        return false;
    const int width = std::max(1, m_Width >> mipLevel);
    const int height = std::max(1, m_Height >> mipLevel);
    // Raw blocks can be copied only if the destination is exactly as large as the level: level 2
    // of a 256x128 texture needs a 64x32 destination of the same format.
    if (copyCompressed && IsAnyCompressedTextureFormat(m_Format) && destination->m_Format == m_Format &&
        destination->m_Width == width && destination->m_Height == height)
    {
        const int64_t size = CalculateImageSize(width, height, m_Format);
        for (int image = 0; image < destination->m_ImageCount; ++image)
            std::memcpy(destination->GetImageData(image, 0), GetImageData(imageIndex, mipLevel), (size_t)size);
        return true;
    }
    ImageReference target;
    // A compressed destination that did not qualify for the block copy ends here, because
    // GetImageReference refuses compressed formats.
    if (!destination->GetImageReference(&target, 0, 0))
        return false;
    return ExtractImage(&target, scale, imageIndex);
}
