/*
 * Reads and writes the pixels of one texture level straight in its raw bytes, turning the stored
 * formats into float or 8-bit colours and back. Block reads check the rectangle, then either
 * decode uncompressed bytes in place or have HandleDecompression unpack the blocks under the
 * request into a temporary RGBA32 area, which the reader copies from and frees. Single-pixel and
 * bilinear reads apply the wrap mode to coordinates outside the level, because the decoders below
 * them do no range checks. A failed single-pixel or bilinear read gives white; a failed block call
 * returns false.
 */
#include "Runtime/Graphics/ImagePixelAccess.h"

#include <bit>
#include <cmath>
#include <cstdio>
#include <cstring>

#include "Runtime/Allocator/MemoryMacros.h"
#include "Runtime/Graphics/Image.h"
#include "Runtime/Graphics/TextureDecompression.h"
#include "Runtime/Math/FloatToHalf.h"
#include "Runtime/Utilities/LogAssert.h"

// A const object at namespace scope is private to its source file unless already declared extern,
// so the declaration in the header is what lets other files link to these two messages.
const char* const kUnsupportedGetPixelOpFormatMessage =
    "Unsupported texture format - needs to be ARGB32, RGBA32, BGRA32, RGB24, Alpha8, RGBAFloat, RGBAHalf or one of "
    "supported compressed formats.";
const char* const kUnsupportedSetPixelOpFormatMessage =
    "Unsupported texture format - needs to be ARGB32, RGBA32, RGB24, Alpha8 or one of float formats";

namespace
{
// Fallback colour for reads that cannot be done.
const ColorRGBAf kWhite(1.0f, 1.0f, 1.0f, 1.0f);

// Brings a coordinate into 0..size-1: repeat wraps around, every other mode clamps to the nearest
// edge.
int WrapCoordinate(int v, int size, int wrapMode)
{
    if (v >= 0 && v < size)
        return v;
    // Must come before the modulo below, which would divide by zero for an empty level.
    if (size <= 0)
        return 0;
    if (wrapMode != kTexWrapRepeat)
        return v < 0 ? 0 : size - 1;
    // C++ remainders take the sign of the dividend, so negatives need one more size added: with
    // size 4, v = -5 gives m = -1 and then 3, while v = 6 gives 2.
    const int m = v % size;
    return m < 0 ? m + size : m;
}

inline float Byte(uint8_t v)
{
    return float(v) / 255.0f;
}

uint8_t FloatToByte(float c)
{
    // Written as a negated test so that NaN, which fails every comparison, also becomes 0 instead
    // of reaching the cast.
    if (!(c > 0.0f))
        return 0;
    if (c > 1.0f)
        return 255;
    // Adding 0.5 makes the truncating cast round to nearest: 0.5 becomes 127.5 + 0.5 = 128.
    return uint8_t(c * 255.0f + 0.5f);
}

ColorRGBA32 ToColor32(const ColorRGBAf& c)
{
    return ColorRGBA32(FloatToByte(c.r), FloatToByte(c.g), FloatToByte(c.b), FloatToByte(c.a));
}

// Uncompressed formats that block reads accept. The two 4444 formats are left out, although
// ConvertImagePixelToColor does take them.
bool IsGetPixelFormat(TextureFormat format)
{
    switch (format)
    {
    case kTexFormatAlpha8:
    case kTexFormatRGB24:
    case kTexFormatRGBA32:
    case kTexFormatARGB32:
    case kTexFormatRGB565:
    case kTexFormatBGRA32:
    case kTexFormatRGBAHalf:
    case kTexFormatRGBAFloat:
        return true;
    default:
        return false;
    }
}

// The uncompressed decoding table; p points at the pixel.
ColorRGBAf DecodePixel(const uint8_t* p, TextureFormat format)
{
    switch (format)
    {
    case kTexFormatAlpha8: return ColorRGBAf(1.0f, 1.0f, 1.0f, Byte(p[0]));
    case kTexFormatRGB24: return ColorRGBAf(Byte(p[0]), Byte(p[1]), Byte(p[2]), 1.0f);
    case kTexFormatRGBA32: return ColorRGBAf(Byte(p[0]), Byte(p[1]), Byte(p[2]), Byte(p[3]));
    case kTexFormatARGB32: return ColorRGBAf(Byte(p[1]), Byte(p[2]), Byte(p[3]), Byte(p[0]));
    case kTexFormatBGRA32: return ColorRGBAf(Byte(p[2]), Byte(p[1]), Byte(p[0]), Byte(p[3]));
    case kTexFormatRGB565:
    {
        // The 16 bits are assembled low byte first, whatever the byte order of the machine. Each
        // channel then repeats its top bits in the low bits it lacks, so full intensity reaches
        // 255: v = 0xF800 gives red 0xF8 | 7 = 255, where a plain shift would stop at 248.
        const unsigned v = unsigned(p[0]) | (unsigned(p[1]) << 8);
        return ColorRGBAf(Byte(uint8_t(((v >> 8) & 0xF8) | (v >> 13))), Byte(uint8_t(((v >> 3) & 0xFC) | ((v >> 9) & 3))),
                          Byte(uint8_t(((v << 3) & 0xF8) | ((v >> 2) & 7))), 1.0f);
    }
    case kTexFormatARGB4444:
        return ColorRGBAf(Byte(uint8_t((p[1] & 0xF) * 17)), Byte(uint8_t((p[0] >> 4) * 16)),
                          Byte(uint8_t((p[0] & 0xF) * 17)), Byte(uint8_t((p[1] >> 4) * 16)));
    case kTexFormatRGBA4444:
        return ColorRGBAf(Byte(uint8_t((p[1] >> 4) * 16)), Byte(uint8_t((p[1] & 0xF) * 17)),
                          Byte(uint8_t((p[0] >> 4) * 16)), Byte(uint8_t((p[0] & 0xF) * 17)));
    case kTexFormatRGBAHalf:
    {
        // Copied out rather than read through a cast pointer, since p carries no alignment
        // promise.
        uint16_t h[4];
        std::memcpy(h, p, 8);
        return ColorRGBAf(HalfToFloat(h[0]), HalfToFloat(h[1]), HalfToFloat(h[2]), HalfToFloat(h[3]));
    }
    case kTexFormatRGBAFloat:
    {
        float f[4];
        std::memcpy(f, p, 16);
        return ColorRGBAf(f[0], f[1], f[2], f[3]);
    }
    default:
        return kWhite;
    }
}

// The 8-bit read keeps the byte orders and widenings without going through floats.
ColorRGBA32 DecodePixel32(const uint8_t* p, TextureFormat format)
{
    switch (format)
    {
    case kTexFormatAlpha8: return ColorRGBA32(255, 255, 255, p[0]);
    case kTexFormatRGB24: return ColorRGBA32(p[0], p[1], p[2], 255);
    case kTexFormatRGBA32: return ColorRGBA32(p[0], p[1], p[2], p[3]);
    case kTexFormatARGB32: return ColorRGBA32(p[1], p[2], p[3], p[0]);
    case kTexFormatBGRA32: return ColorRGBA32(p[2], p[1], p[0], p[3]);
    case kTexFormatRGB565:
    {
        const unsigned v = unsigned(p[0]) | (unsigned(p[1]) << 8);
        return ColorRGBA32(uint8_t(((v >> 8) & 0xF8) | (v >> 13)), uint8_t(((v >> 3) & 0xFC) | ((v >> 9) & 3)),
                           uint8_t(((v << 3) & 0xF8) | ((v >> 2) & 7)), 255);
    }
    // Half and float pixels take the float path, so values outside 0..1 are clamped when they are
    // narrowed to bytes.
    default:
        return ToColor32(DecodePixel(p, format));
    }
}

// FromBytes (already decompressed RGBA32 bytes) and Decode (stored format) pick the conversion by
// colour type, which lets ReadBlock be written once for both float and 8-bit output.
template<class T>
T FromBytes(const uint8_t* p);
template<>
ColorRGBAf FromBytes<ColorRGBAf>(const uint8_t* p)
{
    return ColorRGBAf(Byte(p[0]), Byte(p[1]), Byte(p[2]), Byte(p[3]));
}
template<>
ColorRGBA32 FromBytes<ColorRGBA32>(const uint8_t* p)
{
    return ColorRGBA32(p[0], p[1], p[2], p[3]);
}

template<class T>
T Decode(const uint8_t* p, TextureFormat format);
template<>
ColorRGBAf Decode<ColorRGBAf>(const uint8_t* p, TextureFormat format)
{
    return DecodePixel(p, format);
}
template<>
ColorRGBA32 Decode<ColorRGBA32>(const uint8_t* p, TextureFormat format)
{
    return DecodePixel32(p, format);
}

// Shared body of both GetImagePixelBlock versions. It fills out with blockWidth * blockHeight
// pixels, packed row after row from row y upwards, so the caller must supply that much room. All
// checks come before the first write, so out is untouched when it returns false.
template<class T>
bool ReadBlock(const uint8_t* data, int width, int height, TextureFormat format, int x, int y, int blockWidth,
               int blockHeight, T* out)
{
    if (blockWidth <= 0 || blockHeight <= 0)
    {
        ErrorString("Width and height must be positive");
        return false;
    }
    if (x < 0 || y < 0 || x + blockWidth > width || y + blockHeight > height)
    {
        // Each applicable test overwrites the text: the last one wins.
        char message[256];
        if (x < 0)
            std::snprintf(message, 255, "Texture rectangle is out of bounds (%d < 0)", x);
        if (y < 0)
            std::snprintf(message, 255, "Texture rectangle is out of bounds (%d < 0)", y);
        if (x + blockWidth > width)
            std::snprintf(message, 255, "Texture rectangle is out of bounds (%d + %d > %d)", x, blockWidth, width);
        if (y + blockHeight > height)
            std::snprintf(message, 255, "Texture rectangle is out of bounds (%d + %d > %d)", y, blockHeight, height);
        ErrorString(message);
        return false;
    }
    if (IsAnyCompressedTextureFormat(format))
    {
        DecompressedArea area = HandleDecompression(data, width, height, format, x, y, blockWidth, blockHeight);
        // The allocation failed, so there is nothing to free; this path returns false without
        // logging here.
        if (area.pixels == nullptr)
            return false;
        // The decoded area may start before the requested pixel because it is aligned to whole
        // blocks, so its origin is subtracted: with x = 5 and originX = 4, column 0 is read from
        // area column 1. The factor 4 is the bytes per RGBA32 pixel.
        for (int row = 0; row < blockHeight; ++row)
            for (int col = 0; col < blockWidth; ++col)
                out[row * blockWidth + col] = FromBytes<T>(
                    area.pixels + ((size_t)(y + row - area.originY) * area.rowWidth + (x + col - area.originX)) * 4);
        KORVA_FREE(kMemTempAlloc, area.pixels);
        return true;
    }
    if (!IsGetPixelFormat(format))
    {
        ErrorString(kUnsupportedGetPixelOpFormatMessage);
        return false;
    }
    const size_t bpp = (size_t)GetBytesFromTextureFormat(format);
    // Rows are taken as tightly packed, with no padding between them.
    const size_t rowBytes = (size_t)width * bpp;
    for (int row = 0; row < blockHeight; ++row)
    {
        const uint8_t* p = data + (size_t)(y + row) * rowBytes + (size_t)x * bpp;
        T* o = out + (size_t)row * blockWidth;
        for (int col = 0; col < blockWidth; ++col, p += bpp)
            o[col] = Decode<T>(p, format);
    }
    return true;
}

// t is not clamped; the bilinear read passes fractions from floor, which stay within 0..1.
ColorRGBAf Lerp(const ColorRGBAf& a, const ColorRGBAf& b, float t)
{
    return ColorRGBAf(a.r + (b.r - a.r) * t, a.g + (b.g - a.g) * t, a.b + (b.b - a.b) * t, a.a + (b.a - a.a) * t);
}
}

// Rebuilds the float's bit pattern from the half's. The sign is set aside and put back last, so
// the arithmetic in between works on the magnitude alone.
float HalfToFloat(uint16_t h)
{
    if ((h & 0x7FFF) == 0)
        return std::bit_cast<float>(uint32_t(h & 0x8000) << 16);
    // Moves the 10-bit mantissa to the top of the float's 23 bits, which also puts the 5-bit
    // exponent at the bottom of the float's exponent field.
    uint32_t m = uint32_t(h & 0x7FFF) << 13;
    const int exponent = (h >> 10) & 0x1F;
    float magnitude;
    // Exponent 31 marks infinity or NaN and has to become 255, so 224 is added to the exponent
    // field; the mantissa bits stay and keep NaN distinct from infinity.
    if (exponent == 31)
        magnitude = std::bit_cast<float>(m + 0x70000000u);
    else if (exponent != 0)
        magnitude = std::bit_cast<float>(m + 0x38000000u);
    else
        magnitude = std::bit_cast<float>(m + 0x38800000u) - 0.000061035156f;
    return std::bit_cast<float>(std::bit_cast<uint32_t>(magnitude) | (uint32_t(h & 0x8000) << 16));
}

// Returns null pixels only when an allocation fails. It does not check the rectangle, which must
// already lie inside the level and have a positive size.
DecompressedArea HandleDecompression(const uint8_t* data, int width, int height, TextureFormat format, int x, int y,
                                     int blockWidth, int blockHeight)
{
    DecompressedArea area;
    // PVRTC pixels blend data from neighbouring blocks, so a few blocks cannot be decoded alone.
    // The whole level is decoded, and the origin stays at 0, 0.
    if (format >= kTexFormatPVRTC_RGB2 && format <= kTexFormatPVRTC_RGBA4)
    {
        const size_t bytes = (size_t)width * height * 4;
        area.pixels = static_cast<uint8_t*>(KORVA_MALLOC_NULL(kMemTempAlloc, bytes));
        if (area.pixels == nullptr)
            return area;
        // Zeros stay for levels the decoder refuses.
        std::memset(area.pixels, 0, bytes);
        DecompressNativeTextureFormat(format, width, height, data, width, height, area.pixels);
        area.rowWidth = width;
        return area;
    }
    // Widens the request outwards to whole blocks: with g = 4, x = 5 and blockWidth = 2, x0 is 4
    // and x1 is (5 + 2 + 3) / 4 * 4 = 8. The area may reach past the level's edge when its sides
    // are not multiples of g. The strip loop further down divides by 4, so for ETC2 g has to be a
    // multiple of 4.
    const int g = GetTextureSizeAllowedMultiple(format);
    const int x0 = x / g * g, y0 = y / g * g;
    const int x1 = (x + blockWidth + g - 1) / g * g, y1 = (y + blockHeight + g - 1) / g * g;
    const int areaWidth = x1 - x0, areaHeight = y1 - y0;
    const size_t bytes = (size_t)areaWidth * areaHeight * 4;
    area.pixels = static_cast<uint8_t*>(KORVA_MALLOC_NULL(kMemTempAlloc, bytes));
    if (area.pixels == nullptr)
        return area;
    std::memset(area.pixels, 0, bytes);
    area.originX = x0;
    area.originY = y0;
    area.rowWidth = areaWidth;
    if (format < kTexFormatETC2_RGB || format > kTexFormatETC2_RGBA8)
        return area; // not decodable: reads as (0, 0, 0, 0)

    // Levels whose sides are not multiples of 4 store fewer bytes than their whole blocks: decode from a copy
    // padded with zeros so that no read leaves the level.
    const size_t blockBytes = format == kTexFormatETC2_RGBA8 ? 16 : 8;
    // Partial blocks at the right and top edges count as whole ones: a 6 x 5 level has 2 x 2
    // blocks, 32 bytes at 8 bytes each.
    const size_t blocksAcross = (size_t)(width + 3) / 4;
    const size_t wholeBytes = blocksAcross * ((height + 3) / 4) * blockBytes;
    const size_t storedBytes = (size_t)CalculateImageSize(width, height, format);
    const uint8_t* source = data;
    uint8_t* padded = nullptr;
    if (storedBytes < wholeBytes)
    {
        padded = static_cast<uint8_t*>(KORVA_MALLOC_NULL(kMemTempAlloc, wholeBytes));
        if (padded == nullptr)
        {
            // The area is released and nulled here because callers take null pixels as failure and
            // free nothing.
            KORVA_FREE(kMemTempAlloc, area.pixels);
            area.pixels = nullptr;
            return area;
        }
        std::memcpy(padded, data, storedBytes);
        std::memset(padded + storedBytes, 0, wholeBytes - storedBytes);
        source = padded;
    }
    // Each pass decodes one row of blocks as an image of its own, 4 pixels high. The area can be
    // narrower than the level, so its block rows are not adjacent in the source. For a level 16
    // wide with 8-byte blocks, x0 = 4 and blockRow = 1 start at block 1 * 4 + 1 = 5, byte 40.
    for (int blockRow = y0 / 4; blockRow < y1 / 4; ++blockRow)
    {
        const uint8_t* strip = source + ((size_t)blockRow * blocksAcross + (size_t)(x0 / 4)) * blockBytes;
        DecompressNativeTextureFormat(format, areaWidth, 4, strip, areaWidth, 4,
                                      area.pixels + (size_t)(blockRow * 4 - y0) * areaWidth * 4);
    }
    KORVA_FREE(kMemTempAlloc, padded);
    return area;
}

// Does no wrapping or range check, so x and y must already lie inside the image. This
// specialization has to stay above GetImagePixel, as it must be declared before the first use that
// would instantiate it.
template<>
ColorRGBAf ConvertImagePixelToColor<ColorRGBAf>(const ImageReference& image, int x, int y)
{
    const TextureFormat format = image.GetFormat();
    switch (format)
    {
    case kTexFormatAlpha8:
    case kTexFormatARGB4444:
    case kTexFormatRGB24:
    case kTexFormatRGBA32:
    case kTexFormatARGB32:
    case kTexFormatRGB565:
    case kTexFormatRGBA4444:
    case kTexFormatBGRA32:
    case kTexFormatRGBAHalf:
    case kTexFormatRGBAFloat:
        if (image.GetImageData() == nullptr)
            return kWhite;
        return DecodePixel(image.GetRowPtr(y) + (size_t)x * GetBytesFromTextureFormat(format), format);
    default:
        ErrorString(kUnsupportedGetPixelOpFormatMessage);
        return kWhite;
    }
}

template<>
ColorRGBAf GetImagePixel<ColorRGBAf>(const uint8_t* data, int width, int height, TextureFormat format, int wrapMode,
                                     int x, int y)
{
    // Has to happen before either path, since both compute addresses directly from x and y.
    x = WrapCoordinate(x, width, wrapMode);
    y = WrapCoordinate(y, height, wrapMode);
    if (IsAnyCompressedTextureFormat(format))
    {
        DecompressedArea area = HandleDecompression(data, width, height, format, x, y, 1, 1);
        if (area.pixels == nullptr)
            return kWhite;
        const ColorRGBAf c = FromBytes<ColorRGBAf>(
            area.pixels + ((size_t)(y - area.originY) * area.rowWidth + (x - area.originX)) * 4);
        KORVA_FREE(kMemTempAlloc, area.pixels);
        return c;
    }
    if (!IsImageFormat(format))
    {
        ErrorString(kUnsupportedGetPixelOpFormatMessage);
        return kWhite;
    }
    // ImageReference takes a writable pointer, hence the const_cast; the pixels are only read
    // through it.
    ImageReference image(width, height, GetRowBytesFromWidthAndFormat(width, format), format,
                         const_cast<uint8_t*>(data));
    return ConvertImagePixelToColor<ColorRGBAf>(image, x, y);
}

template<>
bool GetImagePixelBlock<ColorRGBAf>(const uint8_t* data, int width, int height, TextureFormat format, int x, int y,
                                    int blockWidth, int blockHeight, ColorRGBAf* out)
{
    return ReadBlock(data, width, height, format, x, y, blockWidth, blockHeight, out);
}

template<>
bool GetImagePixelBlock<ColorRGBA32>(const uint8_t* data, int width, int height, TextureFormat format, int x, int y,
                                     int blockWidth, int blockHeight, ColorRGBA32* out)
{
    return ReadBlock(data, width, height, format, x, y, blockWidth, blockHeight, out);
}

// Writes the block from colors, packed blockWidth per row. Rejected arguments and unsupported
// formats return false before any byte of the level changes.
bool SetImagePixelBlock(uint8_t* data, int width, int height, TextureFormat format, int x, int y, int blockWidth,
                        int blockHeight, int pixelCount, const ColorRGBAf* colors)
{
    if (IsAnyCompressedTextureFormat(format))
    {
        ErrorString(kUnsupportedSetPixelOpFormatMessage);
        return false;
    }
    if (blockWidth < 1 || blockHeight < 1)
    {
        ErrorString("Width and height must be positive");
        return false;
    }
    // A longer array is accepted and its surplus ignored.
    if (pixelCount < blockWidth * blockHeight)
    {
        ErrorString("Array size must be at least width*height");
        return false;
    }
    if (x < 0 || y < 0 || x + blockWidth > width || y + blockHeight > height)
    {
        ErrorString("Texture rectangle is out of bounds");
        return false;
    }
    const size_t bpp = (size_t)GetBytesFromTextureFormat(format);
    const size_t rowBytes = (size_t)width * bpp;
    // Walks the block and hands write the address of each destination pixel with its colour, so
    // each format below supplies only its own byte layout.
    auto rows = [&](auto write) {
        for (int row = 0; row < blockHeight; ++row)
        {
            uint8_t* p = data + (size_t)(y + row) * rowBytes + (size_t)x * bpp;
            const ColorRGBAf* c = colors + (size_t)row * blockWidth;
            for (int col = 0; col < blockWidth; ++col, p += bpp)
                write(p, c[col]);
        }
    };
    // Stores the first count channels in r, g, b, a order as halves, so one- and two-channel
    // formats drop the rest. Neither this nor floats clamps to 0..1.
    auto halves = [&](int count) {
        rows([count](uint8_t* p, const ColorRGBAf& c) {
            const float f[4] = { c.r, c.g, c.b, c.a };
            uint16_t h[4];
            g_FloatToHalf.Convert(count, f, h);
            std::memcpy(p, h, (size_t)count * 2);
        });
    };
    auto floats = [&](int count) {
        rows([count](uint8_t* p, const ColorRGBAf& c) {
            const float f[4] = { c.r, c.g, c.b, c.a };
            std::memcpy(p, f, (size_t)count * 4);
        });
    };
    switch (format)
    {
    case kTexFormatAlpha8:
        // Only alpha is stored; the colour channels are lost, and reading back gives white with
        // that alpha.
        rows([](uint8_t* p, const ColorRGBAf& c) { p[0] = FloatToByte(c.a); });
        return true;
    case kTexFormatRGB24:
        rows([](uint8_t* p, const ColorRGBAf& c) {
            p[0] = FloatToByte(c.r);
            p[1] = FloatToByte(c.g);
            p[2] = FloatToByte(c.b);
        });
        return true;
    case kTexFormatRGBA32:
        rows([](uint8_t* p, const ColorRGBAf& c) {
            p[0] = FloatToByte(c.r);
            p[1] = FloatToByte(c.g);
            p[2] = FloatToByte(c.b);
            p[3] = FloatToByte(c.a);
        });
        return true;
    case kTexFormatARGB32:
        rows([](uint8_t* p, const ColorRGBAf& c) {
            p[0] = FloatToByte(c.a);
            p[1] = FloatToByte(c.r);
            p[2] = FloatToByte(c.g);
            p[3] = FloatToByte(c.b);
        });
        return true;
    case kTexFormatRGB565:
        rows([](uint8_t* p, const ColorRGBAf& c) {
            auto channel = [](float v, unsigned max) -> unsigned {
                if (v < 0.0f)
                    return 0;
                if (v > 1.0f)
                    return max;
                return unsigned(v * float(max) + 0.5f);
            };
            // Packs 5, 6 and 5 bits with red on top and stores the low byte first, matching
            // DecodePixel. Colour (1, 0.5, 0) gives 31 << 11 | 32 << 5 = 0xFC00, written as 0x00,
            // 0xFC.
            const unsigned v = (channel(c.r, 31) << 11) | (channel(c.g, 63) << 5) | channel(c.b, 31);
            p[0] = uint8_t(v);
            p[1] = uint8_t(v >> 8);
        });
        return true;
    case kTexFormatRHalf: halves(1); return true;
    case kTexFormatRGHalf: halves(2); return true;
    case kTexFormatRGBAHalf: halves(4); return true;
    case kTexFormatRFloat: floats(1); return true;
    case kTexFormatRGFloat: floats(2); return true;
    case kTexFormatRGBAFloat: floats(4); return true;
    default:
        ErrorString(kUnsupportedSetPixelOpFormatMessage);
        return false;
    }
}

// Blends four neighbouring pixels by the fractional position. No half-pixel shift is applied, so u
// = 0.5 on a width of 4 lands exactly on pixel 2.
ColorRGBAf GetImagePixelBilinear(const uint8_t* data, int width, int height, TextureFormat format, int wrapMode,
                                 float u, float v)
{
    const float fx = u * float(width), fy = v * float(height);
    // floor rather than a cast, which would round negatives towards zero: u = -0.1 on width 4
    // gives fx = -0.4, x0 = -1 and tx = 0.6, and under repeat that blends pixel 3 with pixel 0.
    const float floorX = std::floor(fx), floorY = std::floor(fy);
    const int x0 = int(floorX), y0 = int(floorY);
    const float tx = fx - floorX, ty = fy - floorY;
    ColorRGBAf c[4]; // (x0, y0), (x0 + 1, y0), (x0, y0 + 1), (x0 + 1, y0 + 1)
    if (IsAnyCompressedTextureFormat(format))
    {
        // When all four pixels lie inside the level, one decode serves them all. Otherwise
        // wrapping may send them to opposite edges, so each is fetched with a decode of its own.
        if (x0 >= 0 && y0 >= 0 && x0 + 2 <= width && y0 + 2 <= height)
        {
            if (!GetImagePixelBlock<ColorRGBAf>(data, width, height, format, x0, y0, 2, 2, c))
                return kWhite;
        }
        else
        {
            for (int i = 0; i < 4; ++i)
                c[i] = GetImagePixel<ColorRGBAf>(data, width, height, format, wrapMode, x0 + (i & 1), y0 + (i >> 1));
        }
    }
    else
    {
        // Tested once up front, so an unsupported format logs one error instead of four.
        if (!IsImageFormat(format))
        {
            ErrorString(kUnsupportedGetPixelOpFormatMessage);
            return kWhite;
        }
        ImageReference image(width, height, GetRowBytesFromWidthAndFormat(width, format), format,
                             const_cast<uint8_t*>(data));
        for (int i = 0; i < 4; ++i)
            c[i] = ConvertImagePixelToColor<ColorRGBAf>(image, WrapCoordinate(x0 + (i & 1), width, wrapMode),
                                                        WrapCoordinate(y0 + (i >> 1), height, wrapMode));
    }
    // Blends along x within each row, then between the two rows along y.
    return Lerp(Lerp(c[0], c[1], tx), Lerp(c[2], c[3], tx), ty);
}
