/*
 * Works out how many bytes images and mip chains take, and moves pixels between uncompressed
 * images by way of the prcore surface code. The size functions build on one another: a chain's
 * size is the offset just past its last level, and that offset is a sum of single level sizes.
 * ImageReference is a view that builds a temporary Surface for a blit, flip or clear, and a null
 * data pointer marks a view with nothing to work on. Image adds ownership, keeping its storage and
 * the description of it in step. The functions at the end work on raw memory and rely on the
 * caller for large enough buffers.
 */
#include "Runtime/Graphics/Image.h"

#include <algorithm>
#include <cstring>

#include "Platform/Imaging/Surface.h"
#include "Runtime/Allocator/MemoryMacros.h"

// ---------------------------------------------------------------------------------------------------------------
// Sizes

namespace
{
// Rounds each side up to whole blocks: 5 x 5 pixels in 4 x 4 blocks of 8 bytes take 2 * 2 * 8 = 32
// bytes.
int64_t BlockSize(int width, int height, int blockWidth, int blockHeight, int blockBytes)
{
    return int64_t((width + blockWidth - 1) / blockWidth) * int64_t((height + blockHeight - 1) / blockHeight) *
           blockBytes;
}

// Bits per pixel over the image clamped to a minimum size, rounded up to bytes.
int64_t BitsSize(int width, int height, int minWidth, int minHeight, int bitsPerPixel)
{
    // The width is widened first, so the product is formed in 64 bits. A 1 x 1 level with a 4 x 4
    // minimum at 4 bits counts as 16 pixels: (64 + 7) / 8 = 8 bytes.
    return (int64_t(std::max(width, minWidth)) * bitsPerPixel * int64_t(std::max(height, minHeight)) + 7) / 8;
}

const int kASTCBlockEdge[6] = { 4, 5, 6, 8, 10, 12 };
}

// Covers one level of one slice, with no padding between rows. The format decides between whole
// blocks, bits per pixel over a minimum size, and bytes per pixel.
int64_t CalculateImageSize(int width, int height, TextureFormat format)
{
    switch (format)
    {
    case kTexFormatDXT1:
    case kTexFormatATC_RGB4:
        return BlockSize(width, height, 4, 4, 8);
    case kTexFormatDXT3:
    case kTexFormatDXT5:
    case kTexFormatATC_RGBA8:
        return BlockSize(width, height, 4, 4, 16);
    // The minimum size keeps small levels from shrinking further: a 4 x 4 level at 2 bits still
    // takes 16 * 8 * 2 / 8 = 32 bytes.
    case kTexFormatPVRTC_RGB2:
    case kTexFormatPVRTC_RGBA2:
        return BitsSize(width, height, 16, 8, 2);
    case kTexFormatPVRTC_RGB4:
    case kTexFormatPVRTC_RGBA4:
        return BitsSize(width, height, 8, 8, 4);
    case kTexFormatETC_RGB4:
    case kTexFormatEAC_R:
    case kTexFormatEAC_R_SIGNED:
    case kTexFormatETC2_RGB:
    case kTexFormatETC2_RGBA1:
        return BitsSize(width, height, 4, 4, 4);
    case kTexFormatEAC_RG:
    case kTexFormatEAC_RG_SIGNED:
    case kTexFormatETC2_RGBA8:
        return BitsSize(width, height, 4, 4, 8);
    case kTexFormatYUY2:
        return int64_t(width) * height * 2;
    default:
        break;
    }
    if (IsASTCFormat(format))
    {
        // The remainder folds the ASTC formats into runs of six that list the block edges in the
        // same order, so the enum must keep that order. Index 3 means 8 x 8 blocks, and a 10 x 10
        // image then takes 2 * 2 blocks of 16 bytes.
        const int edge = kASTCBlockEdge[(format - kTexFormatASTC_RGB_4x4) % 6];
        return BlockSize(width, height, edge, edge, 16);
    }
    return int64_t(height) * width * GetBytesFromTextureFormat(format);
}

// Halves the largest side until it reaches 1 and counts the base level too: 8 x 2 x 1 passes
// through 8, 4, 2 and 1, which gives 4. Sizes of zero or less give 1.
int CalculateMipMapCount3D(int width, int height, int depth)
{
    int largest = std::max(width, std::max(height, depth));
    int count = 1;
    while (largest > 1)
    {
        largest >>= 1;
        ++count;
    }
    return count;
}

// Adds up the levels before the requested one, holding each side at 1 once it has shrunk that far.
// At 4 bytes per pixel, level 2 of a 4 x 4 image starts at 64 + 16 = 80.
int64_t CalculateMipMapOffset(int width, int height, TextureFormat format, int level)
{
    // The clamp in the loop would raise a zero side to 1 and count pixels that an empty image does
    // not have.
    if (width == 0 || height == 0 || level <= 0)
        return 0;
    int64_t offset = 0;
    for (int i = 0; i < level; ++i)
        offset += CalculateImageSize(std::max(1, width >> i), std::max(1, height >> i), format);
    return offset;
}

// The level count is also the index one past the last level, so the offset there is the whole
// chain: 64 + 16 + 4 = 84 bytes for 4 x 4 at 4 bytes per pixel.
int64_t CalculateImageMipMapSize(int width, int height, TextureFormat format)
{
    return CalculateMipMapOffset(width, height, format, CalculateMipMapCount3D(width, height, 1));
}

// ---------------------------------------------------------------------------------------------------------------
// Formats for the imaging kit

bool IsImageFormat(TextureFormat format)
{
    // Two ranges of the enum are tested, so the result depends on the numeric order of the formats
    // between these ends.
    return (format >= kTexFormatAlpha8 && format <= kTexFormatBGR24) ||
           (format >= kTexFormatRGBA4444 && format <= kTexFormatYUY2);
}

// The first argument is the bits per pixel. Integer formats then give bit masks for red, green,
// blue and alpha; half and float formats give channel positions counted from 1, with 0 for a
// channel that is absent.
prcore::PixelFormat GetProphecyPixelFormat(TextureFormat format)
{
    using prcore::PixelFormat;
    switch (format)
    {
    case kTexFormatAlpha8: return PixelFormat(8, 0, 0, 0, 0xFF);
    case kTexFormatARGB4444: return PixelFormat(16, 0x0F00, 0x00F0, 0x000F, 0xF000);
    case kTexFormatRGB24: return PixelFormat(24, 0x0000FF, 0x00FF00, 0xFF0000, 0);
    case kTexFormatRGBA32: return PixelFormat(32, 0x000000FF, 0x0000FF00, 0x00FF0000, 0xFF000000);
    case kTexFormatARGB32: return PixelFormat(32, 0x0000FF00, 0x00FF0000, 0xFF000000, 0x000000FF);
    // Alpha is stored first here, so it has position 1 and red starts at 2.
    case kTexFormatARGBFloat: return PixelFormat(128, PixelFormat::kFloat, 2, 3, 4, 1);
    case kTexFormatRGB565: return PixelFormat(16, 0xF800, 0x07E0, 0x001F, 0);
    case kTexFormatBGR24: return PixelFormat(24, 0xFF0000, 0x00FF00, 0x0000FF, 0);
    case kTexFormatRGBA4444: return PixelFormat(16, 0xF000, 0x0F00, 0x00F0, 0x000F);
    case kTexFormatBGRA32: return PixelFormat(32, 0x00FF0000, 0x0000FF00, 0x000000FF, 0xFF000000);
    case kTexFormatRHalf: return PixelFormat(16, PixelFormat::kHalf, 1, 0, 0, 0);
    case kTexFormatRGHalf: return PixelFormat(32, PixelFormat::kHalf, 1, 2, 0, 0);
    case kTexFormatRGBAHalf: return PixelFormat(64, PixelFormat::kHalf, 1, 2, 3, 4);
    case kTexFormatRFloat: return PixelFormat(32, PixelFormat::kFloat, 1, 0, 0, 0);
    case kTexFormatRGFloat: return PixelFormat(64, PixelFormat::kFloat, 1, 2, 0, 0);
    case kTexFormatRGBAFloat: return PixelFormat(128, PixelFormat::kFloat, 1, 2, 3, 4);
    case kTexFormatYUY2: return PixelFormat(16, 0xFF00, 0x00FF, 0, 0);
    default: return PixelFormat();
    }
}

// ---------------------------------------------------------------------------------------------------------------
// ImageReference

namespace
{
// The row size is passed apart from the width, which lets a clipped view work although its rows
// lie further apart than its own pixels need.
prcore::Surface MakeSurface(const ImageReference& image)
{
    return prcore::Surface(image.GetWidth(), image.GetHeight(), image.GetRowBytes(),
                           GetProphecyPixelFormat(image.GetFormat()), image.GetImageData());
}
}

// Size, format and row size are recorded even when the arguments are refused; only the pointer
// stays null. The other methods test that pointer before they touch pixels, so it alone tells
// whether the view is usable.
ImageReference::ImageReference(int width, int height, int rowBytes, TextureFormat format, void* image)
    : m_Format(format), m_Width(width), m_Height(height), m_RowBytes(rowBytes)
{
    if (image != nullptr && width > 0 && height > 0 && format > 0 && IsImageFormat(format))
        m_Image = static_cast<uint8_t*>(image);
}

void ImageReference::BlitImage(const ImageReference& source, BlitMode mode)
{
    if (m_Image == nullptr || source.m_Image == nullptr)
        return;
    // The mode is cast by value, so both BlitMode enums must keep the same numbers.
    MakeSurface(*this).BlitImage(MakeSurface(source), static_cast<prcore::Surface::BlitMode>(mode));
}

void ImageReference::BlitImage(int x, int y, const ImageReference& source)
{
    if (m_Image == nullptr || source.m_Image == nullptr)
        return;
    MakeSurface(*this).BlitImage(x, y, MakeSurface(source));
}

void ImageReference::FlipImageY()
{
    if (m_Image != nullptr)
        MakeSurface(*this).FlipImageY();
}

void ImageReference::ClearImage(const ColorRGBA32& color, ClearMode mode)
{
    if (m_Image != nullptr)
        MakeSurface(*this).ClearImage(color.AsUInt32(), mode);
}

// The result points into the same pixels and must not outlive them. The corner is clamped first
// and the size then cut to what remains: in a 10 pixel wide image, x = 8 with width 5 leaves 2. If
// nothing remains, the constructor refuses the zero side and the view has no data.
ImageReference ImageReference::ClipImage(int x, int y, int width, int height) const
{
    if (m_Image == nullptr)
        return ImageReference(0, 0, 0, m_Format, nullptr);
    x = std::clamp(x, 0, m_Width);
    y = std::clamp(y, 0, m_Height);
    width = std::max(0, std::min(width, m_Width - x));
    height = std::max(0, std::min(height, m_Height - y));
    // Rows of the clip are still a full parent row apart, so the parent's row size is kept.
    return ImageReference(width, height, m_RowBytes, m_Format,
                          m_Image + (size_t)y * m_RowBytes + (size_t)x * GetBytesFromTextureFormat(m_Format));
}

// ---------------------------------------------------------------------------------------------------------------
// Image

uint8_t* Image::Allocate(int width, int height, TextureFormat format)
{
    if (width <= 0 || height <= 0 || !IsImageFormat(format))
        return nullptr;
    // The sides are widened before they are multiplied, and room for one widest pixel is added
    // after the last row.
    const size_t bytes = (size_t)width * (size_t)height * GetBytesFromTextureFormat(format) + GetMaxBytesPerPixel();
    return static_cast<uint8_t*>(KORVA_MALLOC_NULL(kMemNewDelete, bytes));
}

// Does not free the previous pointer: callers free it first or hand the same one back. Rows are
// packed without padding.
void Image::Adopt(uint8_t* image, int width, int height, TextureFormat format)
{
    m_Image = image;
    m_Width = width;
    m_Height = height;
    m_Format = format;
    m_RowBytes = width * GetBytesFromTextureFormat(format);
}

Image::Image(int width, int height, TextureFormat format)
{
    // If the allocation fails, size and format are still recorded, and IsValid returns false.
    Adopt(Allocate(width, height, format), width, height, format);
}

Image::~Image()
{
    KORVA_FREE(kMemNewDelete, m_Image);
}

// Makes room for the new description without converting the pixels. Going from 8 x 8 to 4 x 4 in
// RGBA32 compares 260 held bytes with 68 required, so storage is replaced only when shrinking is
// allowed.
void Image::SetImage(int width, int height, TextureFormat format, bool shrinkAllowed)
{
    const int64_t newBytesPerPixel = GetBytesFromTextureFormat(format);
    const int64_t required = newBytesPerPixel + int64_t(width) * height * newBytesPerPixel;
    // Derived from the current description, not from the real allocation: once storage is reused
    // for a smaller image, its extra room no longer counts.
    const int64_t held = m_Image != nullptr ? GetBytesFromTextureFormat(m_Format) + int64_t(m_Height) * m_RowBytes : 0;
    const bool replace = shrinkAllowed ? required != held : required > held;
    if (replace)
    {
        KORVA_FREE(kMemNewDelete, m_Image);
        m_Image = Allocate(width, height, format);
    }
    // Needed on both paths, since reused storage also takes on a new size, format and row size.
    Adopt(m_Image, width, height, format);
}

void Image::SetImage(const ImageReference& source, bool shrinkAllowed)
{
    // Resizing could free the very pixels the blit is about to read.
    if (source.GetImageData() == m_Image && m_Image != nullptr)
        return;
    SetImage(source.GetWidth(), source.GetHeight(), source.GetFormat(), shrinkAllowed);
    BlitImage(source, BLIT_COPY);
}

// Converts into new storage and only then lets go of the old, so the source may be this image
// itself. A size or format that Allocate refuses also returns false and changes nothing.
bool Image::ReformatImage(const ImageReference& source, int width, int height, TextureFormat format, BlitMode mode)
{
    uint8_t* image = Allocate(width, height, format);
    if (image == nullptr)
        return false;
    ImageReference target(width, height, width * GetBytesFromTextureFormat(format), format, image);
    target.BlitImage(source, mode);
    // Must follow the blit, because the source may view these pixels.
    KORVA_FREE(kMemNewDelete, m_Image);
    Adopt(image, width, height, format);
    return true;
}

bool Image::ReformatImage(int width, int height, TextureFormat format, BlitMode mode)
{
    // Already in the requested form, so nothing is copied and the result only tells whether there
    // are pixels.
    if (width == m_Width && height == m_Height && format == m_Format)
        return m_Image != nullptr;
    return ReformatImage(*this, width, height, format, mode);
}

// ---------------------------------------------------------------------------------------------------------------
// Mip maps, padding and compressed copies

void CreateMipMap(uint8_t* data, int width, int height, int depth, TextureFormat format)
{
    // The buffer must have room for the complete chain, as each level is written straight after
    // the one before. The largest side sets the count, and the others stay at 1 while it goes on
    // shrinking.
    const int count = CalculateMipMapCount3D(width, height, depth);
    if (count <= 1)
        return;
    const size_t bpp = (size_t)GetBytesFromTextureFormat(format);
    uint8_t* scratch = nullptr;
    if (depth >= 2)
    {
        // Level 1 has the largest slices written here, so one scratch slice of its size serves
        // every later level.
        const size_t scratchBytes = (size_t)std::max(1, width / 2) * (size_t)std::max(1, height / 2) * bpp + bpp;
        scratch = static_cast<uint8_t*>(KORVA_MALLOC_NULL(kMemTempAlloc, scratchBytes));
        if (scratch == nullptr)
            return;
    }
    int w = width, h = height, d = depth;
    uint8_t* level = data;
    for (int i = 0; i < count - 1; ++i)
    {
        const int nw = std::max(1, w / 2), nh = std::max(1, h / 2), nd = std::max(1, d / 2);
        const size_t sliceBytes = (size_t)w * h * bpp;
        const size_t nextSliceBytes = (size_t)nw * nh * bpp;
        // All d slices of a level lie together: a 4 x 4 x 4 level at 4 bytes per pixel puts the
        // next one 64 * 4 = 256 bytes on.
        uint8_t* next = level + sliceBytes * d;
        // A volume that has shrunk to one slice has no pairs left and goes on as a flat image.
        if (d < 2)
        {
            ImageReference dst(nw, nh, int(nw * bpp), format, next);
            dst.BlitImage(ImageReference(w, h, int(w * bpp), format, level), ImageReference::BLIT_BILINEAR_SCALE);
        }
        else
        {
            // Slices 2s and 2s + 1 are scaled down separately and then merged. With an odd depth
            // the last slice is not read: 5 slices give the pairs 0, 1 and 2, 3.
            for (int s = 0; s < nd; ++s)
            {
                uint8_t* target = next + nextSliceBytes * s;
                ImageReference dst(nw, nh, int(nw * bpp), format, target);
                ImageReference tmp(nw, nh, int(nw * bpp), format, scratch);
                dst.BlitImage(ImageReference(w, h, int(w * bpp), format, level + sliceBytes * (2 * s)),
                              ImageReference::BLIT_BILINEAR_SCALE);
                tmp.BlitImage(ImageReference(w, h, int(w * bpp), format, level + sliceBytes * (2 * s + 1)),
                              ImageReference::BLIT_BILINEAR_SCALE);
                // Each byte is averaged on its own and rounded down. The sum is an int, so 200 and
                // 255 give 455 >> 1 = 227 without wrapping.
                for (size_t b = 0; b < nextSliceBytes; ++b)
                    target[b] = uint8_t((target[b] + scratch[b]) >> 1);
            }
        }
        level = next;
        w = nw;
        h = nh;
        d = nd;
    }
    KORVA_FREE(kMemTempAlloc, scratch);
}

void PadImageBorder(ImageReference& image, int usedWidth, int usedHeight)
{
    uint8_t* data = image.GetImageData();
    if (data == nullptr || usedWidth <= 0 || usedHeight <= 0)
        return;
    const int width = image.GetWidth(), height = image.GetHeight();
    // Used sizes beyond the image are cut back, which leaves nothing to pad in that direction.
    usedWidth = std::min(usedWidth, width);
    usedHeight = std::min(usedHeight, height);
    const size_t bpp = (size_t)GetBytesFromTextureFormat(image.GetFormat());
    // The used rows are extended sideways first: with 2 of 4 columns used, columns 2 and 3 both
    // take the pixel of column 1.
    for (int y = 0; y < usedHeight; ++y)
    {
        uint8_t* row = image.GetRowPtr(y);
        for (int x = usedWidth; x < width; ++x)
            std::memcpy(row + x * bpp, row + (usedWidth - 1) * bpp, bpp);
    }
    // Holds one pixel; the widest format described above has 128 bits, which is exactly 16 bytes.
    uint8_t corner[16];
    std::memcpy(corner, image.GetRowPtr(usedHeight - 1) + (usedWidth - 1) * bpp, bpp);
    for (int y = usedHeight; y < height; ++y)
    {
        uint8_t* row = image.GetRowPtr(y);
        std::memcpy(row, image.GetRowPtr(usedHeight - 1), usedWidth * bpp);
        for (int x = usedWidth; x < width; ++x)
            std::memcpy(row + x * bpp, corner, bpp);
    }
}

void BlitCopyCompressedImage(TextureFormat format, const uint8_t* source, int sourceWidth, int sourceHeight,
                             uint8_t* destination, int destinationWidth, int destinationHeight, bool zeroFill)
{
    // The arithmetic below is for 4 x 4 blocks, which take 16 bytes unless the format is one of
    // those listed.
    int blockBytes = 16;
    switch (format)
    {
    case kTexFormatDXT1:
    case kTexFormatETC_RGB4:
    case kTexFormatATC_RGB4:
    case kTexFormatEAC_R:
    case kTexFormatEAC_R_SIGNED:
    case kTexFormatETC2_RGB:
    case kTexFormatETC2_RGBA1:
        blockBytes = 8;
        break;
    default:
        break;
    }
    // A 10 pixel wide DXT1 image has 3 blocks or 24 bytes per row; in a 16 pixel wide destination
    // a row has 32, so zeroFill clears the last 8.
    const size_t sourceRow = (size_t)blockBytes * ((sourceWidth + 3) / 4);
    const size_t destinationRow = (size_t)blockBytes * ((destinationWidth + 3) / 4);
    const int blockRows = (sourceHeight + 3) / 4;
    for (int row = 0; row < blockRows; ++row)
    {
        // Nothing is clipped, so the destination must be at least as large as the source in both
        // directions.
        std::memcpy(destination + row * destinationRow, source + row * sourceRow, sourceRow);
        if (zeroFill && destinationRow > sourceRow)
            std::memset(destination + row * destinationRow + sourceRow, 0, destinationRow - sourceRow);
    }
    const int destinationRows = (destinationHeight + 3) / 4;
    if (zeroFill && destinationRows > blockRows)
        std::memset(destination + blockRows * destinationRow, 0, (destinationRows - blockRows) * destinationRow);
}

void BlitCopyCompressedDXT1ToDXT5(const uint8_t* source, int width, int height, uint8_t* destination,
                                  int destinationWidth, int destinationHeight)
{
    const int blocksAcross = (width + 3) / 4;
    const int blockRows = (height + 3) / 4;
    const size_t destinationRow = (size_t)((destinationWidth + 3) / 4) * 16;
    // The source is read as one packed run of 8-byte blocks, while the output returns to the
    // destination's own row size for each block row.
    for (int row = 0; row < blockRows; ++row)
    {
        uint8_t* out = destination + row * destinationRow;
        for (int b = 0; b < blocksAcross; ++b, out += 16, source += 8)
        {
            // Both alpha endpoints become 255 and every 3-bit index becomes 7. With equal
            // endpoints DXT5 reads index 7 as 255, so all 16 pixels are opaque.
            std::memset(out, 0xFF, 8);
            // The colour half of a DXT5 block is laid out like a DXT1 block and can be copied
            // unchanged.
            std::memcpy(out + 8, source, 8);
        }
    }
}
