#pragma once

#include <cstdint>

#include "Platform/Imaging/PixelFormat.h"

namespace prcore
{
// A view of pixels in a described format; rows are `pitch` bytes apart. Nothing is owned.
class Surface
{
public:
    enum BlitMode
    {
        kBlitCopy = 0,
        kBlitScale = 1,
        kBlitBilinearScale = 2
    };
    enum ClearMode
    {
        kClearColor = 1,
        kClearAlpha = 2,
        kClearColorAlpha = 3
    };

    Surface() = default;
    Surface(int width, int height, int pitch, const PixelFormat& format, void* image)
        : m_Width(width), m_Height(height), m_Pitch(pitch), m_Format(format), m_Image(static_cast<uint8_t*>(image))
    {
    }

    int GetWidth() const { return m_Width; }
    int GetHeight() const { return m_Height; }
    int GetPitch() const { return m_Pitch; }
    const PixelFormat& GetPixelFormat() const { return m_Format; }
    uint8_t* GetImage() const { return m_Image; }
    bool IsUsable() const { return m_Image != nullptr && m_Width > 0 && m_Height > 0 && !m_Format.IsEmpty(); }

    // Converts the source into this surface's format: copy takes the top-left overlap, the scales resize.
    void BlitImage(const Surface& source, BlitMode mode);
    // Copies the source with its first pixel at (x, y), clipped to this surface.
    void BlitImage(int x, int y, const Surface& source);
    void FlipImageY();
    // Fills the channels the mode chooses with the colour (r, g, b, a bytes in memory order of the word).
    void ClearImage(uint32_t rgba, int mode);

    // Single pixels through float RGBA (0..1 for integer channels); used by the blits.
    void ReadPixel(int x, int y, float rgba[4]) const;
    void WritePixel(int x, int y, const float rgba[4]);

private:
    int m_Width = 0;
    int m_Height = 0;
    int m_Pitch = 0;
    PixelFormat m_Format;
    uint8_t* m_Image = nullptr;
};
}
