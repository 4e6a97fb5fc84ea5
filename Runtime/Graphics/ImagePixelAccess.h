#pragma once

#include <cstdint>

#include "Runtime/Graphics/TextureFormat.h"
#include "Runtime/Math/Color.h"

class ImageReference;

extern const char* const kUnsupportedGetPixelOpFormatMessage;
extern const char* const kUnsupportedSetPixelOpFormatMessage;

// Pixel reads and writes of one mip level in its stored format (row 0 is the bottom row). Compressed levels are
// read by decoding the blocks under the request; they cannot be written.
template<class T>
T GetImagePixel(const uint8_t* data, int width, int height, TextureFormat format, int wrapMode, int x, int y);
template<class T>
T ConvertImagePixelToColor(const ImageReference& image, int x, int y);
template<class T>
bool GetImagePixelBlock(const uint8_t* data, int width, int height, TextureFormat format, int x, int y,
                        int blockWidth, int blockHeight, T* out);
bool SetImagePixelBlock(uint8_t* data, int width, int height, TextureFormat format, int x, int y, int blockWidth,
                        int blockHeight, int pixelCount, const ColorRGBAf* colors);
ColorRGBAf GetImagePixelBilinear(const uint8_t* data, int width, int height, TextureFormat format, int wrapMode,
                                 float u, float v);

// A decoded area of a compressed level: RGBA32 pixels from kMemTempAlloc (the caller frees them), the level
// pixel at the area's first byte, and the area's row width in pixels. Formats the decoders cannot handle read as
// zeros.
struct DecompressedArea
{
    uint8_t* pixels = nullptr;
    int originX = 0;
    int originY = 0;
    int rowWidth = 0;
};
DecompressedArea HandleDecompression(const uint8_t* data, int width, int height, TextureFormat format, int x, int y,
                                     int blockWidth, int blockHeight);

// Half to float by the texture rules (signed zeros, subnormals, infinities and NaNs kept).
float HalfToFloat(uint16_t half);
