#pragma once

#include <cstddef>
#include <cstdint>

#include "Runtime/Graphics/TextureFormat.h"

// Stand-in until images and textures are built: an owned 8-bit pixel buffer, RGBA32 (4) or RGB24 (3), rows
// bottom first, and its conversion between those two formats.
class Image
{
public:
    Image() = default;
    // An image without pixels when the size is refused or memory runs out (IsValid is false then).
    Image(int width, int height, TextureFormat format);
    ~Image();
    Image(const Image&) = delete;
    Image& operator=(const Image&) = delete;

    // Converts the pixels to the given format; width and height must stay as they are.
    bool ReformatImage(int width, int height, TextureFormat format, int flags = 0);

    bool IsValid() const { return m_Image != nullptr; }
    int GetWidth() const { return m_Width; }
    int GetHeight() const { return m_Height; }
    TextureFormat GetFormat() const { return m_Format; }
    int GetRowBytes() const { return m_Width * BytesPerPixel(m_Format); }
    uint8_t* GetImageData() { return m_Image; }
    const uint8_t* GetImageData() const { return m_Image; }

    static int BytesPerPixel(TextureFormat format) { return format == kTexFormatRGB24 ? 3 : 4; }

private:
    uint8_t* m_Image = nullptr;
    int m_Width = 0;
    int m_Height = 0;
    TextureFormat m_Format = kTexFormatRGBA32;
};
