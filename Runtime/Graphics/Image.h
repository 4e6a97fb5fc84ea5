#pragma once

#include <cstddef>
#include <cstdint>

#include "Runtime/Graphics/TextureFormat.h"
#include "Runtime/Math/Color.h"

namespace prcore
{
class PixelFormat;
}

// Image and mip-chain sizes, 64-bit so that large float images do not wrap.
int64_t CalculateImageSize(int width, int height, TextureFormat format);
int CalculateMipMapCount3D(int width, int height, int depth);
int64_t CalculateMipMapOffset(int width, int height, TextureFormat format, int level);
int64_t CalculateImageMipMapSize(int width, int height, TextureFormat format);

// The uncompressed formats the imaging kit can handle.
bool IsImageFormat(TextureFormat format);
// The kit's description of a format; empty for formats it does not handle.
prcore::PixelFormat GetProphecyPixelFormat(TextureFormat format);

// A view of pixels in memory, rows bottom first. A reference of a format that is not an image format has no data,
// and every operation on it does nothing.
class ImageReference
{
public:
    enum BlitMode
    {
        BLIT_COPY = 0,
        BLIT_SCALE = 1,
        BLIT_BILINEAR_SCALE = 2
    };
    enum ClearMode
    {
        CLEAR_COLOR = 1,
        CLEAR_ALPHA = 2,
        CLEAR_COLOR_ALPHA = 3
    };

    ImageReference() = default;
    ImageReference(int width, int height, int rowBytes, TextureFormat format, void* image);

    void BlitImage(const ImageReference& source, BlitMode mode = BLIT_COPY);
    void BlitImage(int x, int y, const ImageReference& source);
    void FlipImageY();
    void ClearImage(const ColorRGBA32& color, ClearMode mode = CLEAR_COLOR_ALPHA);
    ImageReference ClipImage(int x, int y, int width, int height) const;

    bool IsValid() const { return m_Image != nullptr; }
    TextureFormat GetFormat() const { return m_Format; }
    int GetWidth() const { return m_Width; }
    int GetHeight() const { return m_Height; }
    int GetRowBytes() const { return m_RowBytes; }
    uint8_t* GetImageData() const { return m_Image; }
    uint8_t* GetRowPtr(int y) const { return m_Image + (size_t)y * (size_t)m_RowBytes; }

protected:
    TextureFormat m_Format = (TextureFormat)0;
    int m_Width = 0;
    int m_Height = 0;
    int m_RowBytes = 0;
    uint8_t* m_Image = nullptr;
};

// An image reference that owns its pixels: 16-byte aligned, with GetMaxBytesPerPixel spare bytes.
class Image : public ImageReference
{
public:
    Image() = default;
    Image(int width, int height, TextureFormat format);
    ~Image();
    Image(const Image&) = delete;
    Image& operator=(const Image&) = delete;

    void SetImage(int width, int height, TextureFormat format, bool shrinkAllowed);
    void SetImage(const ImageReference& source, bool shrinkAllowed = true);
    // False, with the image unchanged, when memory runs out.
    bool ReformatImage(const ImageReference& source, int width, int height, TextureFormat format,
                       BlitMode mode = BLIT_COPY);
    bool ReformatImage(int width, int height, TextureFormat format, BlitMode mode = BLIT_COPY);

private:
    static uint8_t* Allocate(int width, int height, TextureFormat format);
    void Adopt(uint8_t* image, int width, int height, TextureFormat format);
};

// Fills levels 1.. of a mip chain from level 0 (volume levels average slice pairs).
void CreateMipMap(uint8_t* data, int width, int height, int depth, TextureFormat format);
// Replicates edge pixels outside the used bottom-left rectangle.
void PadImageBorder(ImageReference& image, int usedWidth, int usedHeight);
// Places a block-compressed image into a larger one, block rows aligned; zeroFill clears the rest.
void BlitCopyCompressedImage(TextureFormat format, const uint8_t* source, int sourceWidth, int sourceHeight,
                             uint8_t* destination, int destinationWidth, int destinationHeight, bool zeroFill);
// Each DXT1 block becomes a DXT5 block with an opaque alpha block.
void BlitCopyCompressedDXT1ToDXT5(const uint8_t* source, int width, int height, uint8_t* destination,
                                  int destinationWidth, int destinationHeight);
