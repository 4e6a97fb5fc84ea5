#pragma once

#include <cstdint>

#include "Runtime/Allocator/MemoryMacros.h"
#include "Runtime/Graphics/TextureFormat.h"
#include "Runtime/Utilities/ThreadSharedObject.h"
#include "Runtime/Utilities/dynamic_array.h"

class ImageReference;

// The pixels of a texture: every image one after another, each image a mip chain. Shared copy-on-write between
// a texture and its uploads; the count is atomic, so either side may drop the last reference.
class SharedTextureData : public ThreadSharedObject
{
public:
    // Holds imageSize x imageCount + one pixel of bytes; initialize fills them with 0xCD. The caller has checked
    // that the size fits in 32 bits.
    SharedTextureData(MemLabelId label, int width, int height, TextureFormat format, int imageSize, int imageCount,
                      bool hasMipMaps, bool initialize);

    static SharedTextureData* Create(MemLabelId label, int width, int height, TextureFormat format, int imageSize,
                                     int imageCount, bool hasMipMaps, bool initialize)
    {
        return KORVA_NEW(SharedTextureData, label)(label, width, height, format, imageSize, imageCount, hasMipMaps,
                                                   initialize);
    }
    // Drops one reference; the last frees the object under the label it was made with.
    void Release() const { ThreadSharedObject::Release(m_Data.get_memory_label()); }
    // A private copy: same fields, copied bytes, same label.
    SharedTextureData* Clone() const;

    MemLabelId GetMemoryLabel() const { return m_Data.get_memory_label(); }
    uint8_t* GetData() { return m_Data.data(); }
    const uint8_t* GetData() const { return m_Data.data(); }
    // Bytes of every image, without the slack pixel.
    uint32_t GetDataSize() const { return (uint32_t)m_ImageSize * (uint32_t)m_ImageCount; }
    int GetWidth() const { return m_Width; }
    int GetHeight() const { return m_Height; }
    TextureFormat GetFormat() const { return m_Format; }
    int GetImageSize() const { return m_ImageSize; }
    int GetImageCount() const { return m_ImageCount; }
    bool HasMipMaps() const { return m_HasMipMaps; }
    int CountMipmaps() const;
    uint8_t* GetImageData(int image, int level);
    const uint8_t* GetImageData(int image, int level) const;

    // A reference to one level; false when there is no data or the format is compressed.
    bool GetImageReference(ImageReference* image, int imageIndex, int mipLevel) const;
    // Fills the destination from the nearest larger level of the image, resampled (scale) or copied and padded.
    // False only when a compressed level cannot be decoded.
    bool ExtractImage(ImageReference* destination, bool scale, int imageIndex) const;
    // Decodes level 0 of a compressed image into RGBA32 pixels of the given size.
    bool ExtractCompressedImage(uint8_t* destination, int width, int height, int imageIndex) const;
    // Puts one level into level 0 of each destination image: the raw blocks of a compressed level when asked
    // and the formats agree, otherwise the pixels through ExtractImage.
    bool ExtractMipLevel(SharedTextureData* destination, int imageIndex, int mipLevel, bool copyCompressed,
                         bool scale) const;

private:
    dynamic_array<uint8_t> m_Data;
    int m_Width;
    int m_Height;
    TextureFormat m_Format;
    int m_ImageSize;
    int m_ImageCount;
    bool m_HasMipMaps;
};

// log2(source) - log2(destination) of the highest set bits, the larger of width and height, at least 0.
int SourceMipLevelForBlit(int sourceWidth, int sourceHeight, int destinationWidth, int destinationHeight);
