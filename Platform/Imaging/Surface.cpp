/*
 * Converts, resizes, flips and fills pixels in memory the caller owns. In the general path each
 * pixel is decoded to four floats by ReadChannels and encoded again by WriteChannels; two
 * shortcuts skip that step: whole rows are moved when the formats are equal, and a BytePlan maps
 * bytes directly when both formats hold whole-byte channels. The shortcuts have to give what the
 * float path would give, so a change to defaults or rounding in one belongs in the other too.
 * Blits, flips and clears do nothing on an unusable surface, while single-pixel access checks
 * nothing.
 */
#include "Platform/Imaging/Surface.h"

#include <Imath/half.h>

#include <algorithm>
#include <bit>
#include <cmath>
#include <cstring>
#include <vector>

namespace prcore
{
namespace
{
// Builds the value lowest byte first whatever the host's byte order: bytes 34 12 (hex) give
// 0x1234. At most four bytes fit, as a shift by 32 would be undefined.
uint32_t LoadInteger(const uint8_t* p, int bytes)
{
    uint32_t v = 0;
    for (int i = 0; i < bytes; ++i)
        v |= uint32_t(p[i]) << (8 * i);
    return v;
}

// The inverse of LoadInteger: only the given number of bytes is written, so a 3-byte pixel leaves
// its neighbour alone.
void StoreInteger(uint8_t* p, int bytes, uint32_t v)
{
    for (int i = 0; i < bytes; ++i)
        p[i] = uint8_t(v >> (8 * i));
}

float Clamp01(float v)
{
    // Written as a negated comparison so that NaN also ends up as 0; converting NaN to an integer
    // later would be undefined.
    if (!(v > 0.0f))
        return 0.0f;
    return v > 1.0f ? 1.0f : v;
}

// Channels to write: bit c for channel c.
void WriteChannels(const PixelFormat& format, uint8_t* p, const float rgba[4], unsigned channels)
{
    switch (format.GetType())
    {
    case PixelFormat::kInteger:
    {
        const int bytes = format.GetBytes();
        // The old pixel is the starting point, so channels not chosen and bits outside every mask
        // keep their values.
        uint32_t v = LoadInteger(p, bytes);
        for (int c = 0; c < 4; ++c)
        {
            const uint32_t mask = format.GetChannel(c);
            if (mask == 0 || (channels & (1u << c)) == 0)
                continue;
            // The mask is not zero here, so the shift stays below 32. For mask 0x07E0 the shift is
            // 5 and the largest value 63.
            const int shift = std::countr_zero(mask);
            const uint32_t max = mask >> shift;
            // Adding 0.5 rounds to the nearest step: 0.5 with a maximum of 63 gives 32. A mask of
            // 25 bits has a maximum that float rounds up by one, which the min below takes back.
            const uint32_t value = uint32_t(Clamp01(rgba[c]) * float(max) + 0.5f);
            v = (v & ~mask) | ((std::min(value, max) << shift) & mask);
        }
        StoreInteger(p, bytes, v);
        break;
    }
    case PixelFormat::kHalf:
        for (int c = 0; c < 4; ++c)
        {
            const uint32_t position = format.GetChannel(c);
            if (position == 0 || (channels & (1u << c)) == 0)
                continue;
            // Half and float channels are stored without clamping, so values outside 0..1 survive.
            // The copy goes through memcpy because the pixel address need not be aligned.
            const uint16_t bits = Imath::half(rgba[c]).bits();
            std::memcpy(p + (position - 1) * 2, &bits, 2);
        }
        break;
    case PixelFormat::kFloat:
        for (int c = 0; c < 4; ++c)
        {
            const uint32_t position = format.GetChannel(c);
            if (position == 0 || (channels & (1u << c)) == 0)
                continue;
            std::memcpy(p + (position - 1) * 4, &rgba[c], 4);
        }
        break;
    default:
        break;
    }
}

// Where each channel of an integer format whose channels are all whole bytes sits in a pixel (-1: not held); false
// for other formats.
bool GetByteChannels(const PixelFormat& format, int offsets[4])
{
    // An empty format is refused too, which leaves it to the float path. After a false return the
    // offsets may be only partly filled.
    if (format.GetType() != PixelFormat::kInteger || format.IsEmpty())
        return false;
    for (int c = 0; c < 4; ++c)
    {
        const uint32_t mask = format.GetChannel(c);
        offsets[c] = -1;
        if (mask == 0)
            continue;
        const int shift = std::countr_zero(mask);
        // Mask 0xFF00 passes with offset 1; 0xF800 fails, since its shift of 11 is no byte
        // boundary. The last test refuses a mask above the pixel's own bytes, such as 0xFF000000
        // in a 24-bit format, which would reach into the next pixel.
        if (shift % 8 != 0 || (mask >> shift) != 0xFF || shift / 8 >= format.GetBytes())
            return false;
        offsets[c] = shift / 8;
    }
    return true;
}

// A blit between two formats of whole-byte channels, done byte by byte rather than through float pixels: the
// destination channels taken from source bytes, and those the source lacks, with the value ReadChannels gives them.
struct BytePlan
{
    // The arrays are filled from the front: only the first `taken` and `filled` entries hold
    // values, and together they never exceed four. The two byte counts are the steps from pixel to
    // pixel.
    int sourceBytes = 0;
    int bytes = 0;
    int taken = 0;
    int takenFrom[4];
    int takenTo[4];
    int filled = 0;
    int filledTo[4];
    uint8_t fill[4];
};

// Appends to the plan's counts, so it needs a fresh plan. On false the plan must not be used.
bool MakeBytePlan(const PixelFormat& source, const PixelFormat& destination, BytePlan& plan)
{
    int from[4], to[4];
    if (!GetByteChannels(source, from) || !GetByteChannels(destination, to))
        return false;
    plan.sourceBytes = source.GetBytes();
    plan.bytes = destination.GetBytes();
    for (int c = 0; c < 4; ++c)
    {
        // A channel the destination does not hold is dropped.
        if (to[c] < 0)
            continue;
        if (from[c] >= 0)
        {
            plan.takenFrom[plan.taken] = from[c];
            plan.takenTo[plan.taken++] = to[c];
        }
        else
        {
            // From a source with red, green and blue only, alpha is filled with 255; from an
            // alpha-only source, the colours are 255 as well. Other missing colours become 0.
            plan.fill[plan.filled] = c == 3 || source.IsAlphaOnly() ? 255 : 0;
            plan.filledTo[plan.filled++] = to[c];
        }
    }
    return true;
}

void ReadChannels(const PixelFormat& format, const uint8_t* p, float rgba[4])
{
    // A missing colour channel reads as 0 (as white in an alpha-only format), a missing alpha as opaque.
    const float missingColor = format.IsAlphaOnly() ? 1.0f : 0.0f;
    // Set before the switch, so a channel skipped below, or an empty format, keeps these values.
    rgba[0] = rgba[1] = rgba[2] = missingColor;
    rgba[3] = 1.0f;
    switch (format.GetType())
    {
    case PixelFormat::kInteger:
    {
        const uint32_t v = LoadInteger(p, format.GetBytes());
        for (int c = 0; c < 4; ++c)
        {
            const uint32_t mask = format.GetChannel(c);
            if (mask == 0)
                continue;
            const int shift = std::countr_zero(mask);
            // Dividing by the channel's own maximum makes full scale exactly 1: in five bits, 31
            // reads as 1.0 and 16 as about 0.516.
            rgba[c] = float((v & mask) >> shift) / float(mask >> shift);
        }
        break;
    }
    case PixelFormat::kHalf:
        for (int c = 0; c < 4; ++c)
        {
            const uint32_t position = format.GetChannel(c);
            if (position == 0)
                continue;
            uint16_t bits;
            std::memcpy(&bits, p + (position - 1) * 2, 2);
            Imath::half h;
            h.setBits(bits);
            rgba[c] = float(h);
        }
        break;
    case PixelFormat::kFloat:
        for (int c = 0; c < 4; ++c)
        {
            const uint32_t position = format.GetChannel(c);
            if (position != 0)
                std::memcpy(&rgba[c], p + (position - 1) * 4, 4);
        }
        break;
    default:
        break;
    }
}
}

// The caller keeps x and y inside the surface. The offset is worked out in size_t, so large images
// do not overflow an int.
void Surface::ReadPixel(int x, int y, float rgba[4]) const
{
    ReadChannels(m_Format, m_Image + (size_t)y * m_Pitch + (size_t)x * m_Format.GetBytes(), rgba);
}

void Surface::WritePixel(int x, int y, const float rgba[4])
{
    WriteChannels(m_Format, m_Image + (size_t)y * m_Pitch + (size_t)x * m_Format.GetBytes(), rgba, 0xF);
}

// Picks the cheapest path that fits: row moves, mapped bytes, or floats pixel by pixel.
void Surface::BlitImage(const Surface& source, BlitMode mode)
{
    if (!IsUsable() || !source.IsUsable())
        return;
    float c[4];
    BytePlan plan;
    const bool byteWise = MakeBytePlan(source.m_Format, m_Format, plan);
    // With equal sizes the scaling modes come here too: at scale 1 both sample exactly the pixel
    // itself, so the result is the same.
    if (mode == kBlitCopy || (source.m_Width == m_Width && source.m_Height == m_Height))
    {
        const int w = std::min(m_Width, source.m_Width);
        const int h = std::min(m_Height, source.m_Height);
        const size_t rowBytes = (size_t)w * m_Format.GetBytes();
        for (int y = 0; y < h; ++y)
        {
            if (m_Format == source.m_Format)
            {
                // Rows may overlap when both surfaces view the same memory, hence memmove. Only
                // the pixels of the overlap are moved, so padding up to the pitch stays untouched.
                std::memmove(m_Image + (size_t)y * m_Pitch, source.m_Image + (size_t)y * source.m_Pitch, rowBytes);
                continue;
            }
            if (byteWise)
            {
                const uint8_t* in = source.m_Image + (size_t)y * source.m_Pitch;
                uint8_t* out = m_Image + (size_t)y * m_Pitch;
                for (int x = 0; x < w; ++x, in += plan.sourceBytes, out += plan.bytes)
                {
                    // The whole pixel is read before any byte is written: the two may share memory.
                    uint8_t value[4];
                    for (int i = 0; i < plan.taken; ++i)
                        value[i] = in[plan.takenFrom[i]];
                    for (int i = 0; i < plan.taken; ++i)
                        out[plan.takenTo[i]] = value[i];
                    for (int i = 0; i < plan.filled; ++i)
                        out[plan.filledTo[i]] = plan.fill[i];
                }
                continue;
            }
            for (int x = 0; x < w; ++x)
            {
                source.ReadPixel(x, y, c);
                WritePixel(x, y, c);
            }
        }
        return;
    }
    if (mode == kBlitScale)
    {
        for (int y = 0; y < m_Height; ++y)
        {
            // Nearest sample, rounded down: from 4 rows to 2, rows 0 and 2 are taken. The 64-bit
            // product cannot overflow.
            const int sy = int((int64_t)y * source.m_Height / m_Height);
            for (int x = 0; x < m_Width; ++x)
            {
                source.ReadPixel(int((int64_t)x * source.m_Width / m_Width), sy, c);
                WritePixel(x, y, c);
            }
        }
        return;
    }
    // Bilinear: sample at the destination pixel's centre mapped into the source, edges clamped.
    const float scaleX = float(source.m_Width) / float(m_Width);
    // From 2 columns to 4 the scale is 0.5: column 0 maps to -0.25, clamped to 0, column 1 to
    // 0.25, and column 3 to 1.25, clamped to 1.
    const float scaleY = float(source.m_Height) / float(m_Height);
    if (byteWise)
    {
        // The samples, weights and rounding of the float path below, with the columns worked out once. Values and
        // weights within 0..1 keep each sum within rounding of 0..1, which the conversion's + 0.5 absorbs: no clamp.
        struct Column
        {
            // Byte offsets of the left and right samples within a row, and the weight of the right
            // one.
            size_t x0, x1;
            float tx;
        };
        std::vector<Column> columns((size_t)m_Width);
        for (int x = 0; x < m_Width; ++x)
        {
            const float fx = std::clamp((x + 0.5f) * scaleX - 0.5f, 0.0f, float(source.m_Width - 1));
            const int x0 = int(fx);
            // At the last column both samples are the same pixel, so nothing is read past the row.
            const int x1 = std::min(x0 + 1, source.m_Width - 1);
            columns[(size_t)x] = { (size_t)x0 * plan.sourceBytes, (size_t)x1 * plan.sourceBytes, fx - float(x0) };
        }
        // The same division ReadChannels does for an 8-bit channel, done once per possible byte
        // value.
        float unit[256];
        for (int i = 0; i < 256; ++i)
            unit[i] = float(i) / 255.0f;
        for (int y = 0; y < m_Height; ++y)
        {
            const float fy = std::clamp((y + 0.5f) * scaleY - 0.5f, 0.0f, float(source.m_Height - 1));
            const int y0 = int(fy);
            const int y1 = std::min(y0 + 1, source.m_Height - 1);
            const float ty = fy - float(y0);
            const uint8_t* row0 = source.m_Image + (size_t)y0 * source.m_Pitch;
            const uint8_t* row1 = source.m_Image + (size_t)y1 * source.m_Pitch;
            uint8_t* out = m_Image + (size_t)y * m_Pitch;
            for (const Column& column : columns)
            {
                const float tx = column.tx;
                const uint8_t* p00 = row0 + column.x0;
                const uint8_t* p10 = row0 + column.x1;
                const uint8_t* p01 = row1 + column.x0;
                const uint8_t* p11 = row1 + column.x1;
                for (int i = 0; i < plan.taken; ++i)
                {
                    const int o = plan.takenFrom[i];
                    // Blends along x in each of the two rows, then between the rows by ty.
                    const float v = (unit[p00[o]] * (1 - tx) + unit[p10[o]] * tx) * (1 - ty) +
                                    (unit[p01[o]] * (1 - tx) + unit[p11[o]] * tx) * ty;
                    out[plan.takenTo[i]] = uint8_t(v * 255.0f + 0.5f);
                }
                for (int i = 0; i < plan.filled; ++i)
                    out[plan.filledTo[i]] = plan.fill[i];
                out += plan.bytes;
            }
        }
        return;
    }
    for (int y = 0; y < m_Height; ++y)
    {
        // The general bilinear path, for pairs of formats where at least one has channels that are
        // not whole bytes.
        const float fy = std::clamp((y + 0.5f) * scaleY - 0.5f, 0.0f, float(source.m_Height - 1));
        const int y0 = int(fy);
        const int y1 = std::min(y0 + 1, source.m_Height - 1);
        const float ty = fy - float(y0);
        for (int x = 0; x < m_Width; ++x)
        {
            const float fx = std::clamp((x + 0.5f) * scaleX - 0.5f, 0.0f, float(source.m_Width - 1));
            const int x0 = int(fx);
            const int x1 = std::min(x0 + 1, source.m_Width - 1);
            const float tx = fx - float(x0);
            float c00[4], c10[4], c01[4], c11[4];
            source.ReadPixel(x0, y0, c00);
            source.ReadPixel(x1, y0, c10);
            source.ReadPixel(x0, y1, c01);
            source.ReadPixel(x1, y1, c11);
            for (int i = 0; i < 4; ++i)
                c[i] = (c00[i] * (1 - tx) + c10[i] * tx) * (1 - ty) + (c01[i] * (1 - tx) + c11[i] * tx) * ty;
            WritePixel(x, y, c);
        }
    }
}

void Surface::BlitImage(int x, int y, const Surface& source)
{
    if (!IsUsable() || !source.IsUsable())
        return;
    float c[4];
    // Clips in source coordinates. With x = -3 the first three source columns are skipped; with x
    // = 5, a source 8 wide and a surface 10 wide, columns 0 to 4 are copied. Without overlap the
    // end is not above the start and the loops do not run.
    const int x0 = std::max(0, -x);
    const int y0 = std::max(0, -y);
    const int x1 = std::min(source.m_Width, m_Width - x);
    const int y1 = std::min(source.m_Height, m_Height - y);
    for (int sy = y0; sy < y1; ++sy)
        for (int sx = x0; sx < x1; ++sx)
        {
            source.ReadPixel(sx, sy, c);
            WritePixel(sx + x, sy + y, c);
        }
}

void Surface::FlipImageY()
{
    if (!IsUsable())
        return;
    const size_t rowBytes = (size_t)m_Width * m_Format.GetBytes();
    std::vector<uint8_t> row(rowBytes);
    // Swaps rows from the outside in through one spare row. Of five rows, 0 and 4 then 1 and 3
    // change places, and the middle one stays.
    for (int top = 0, bottom = m_Height - 1; top < bottom; ++top, --bottom)
    {
        uint8_t* a = m_Image + (size_t)top * m_Pitch;
        uint8_t* b = m_Image + (size_t)bottom * m_Pitch;
        std::memcpy(row.data(), a, rowBytes);
        std::memcpy(a, b, rowBytes);
        std::memcpy(b, row.data(), rowBytes);
    }
}

void Surface::ClearImage(uint32_t rgba, int mode)
{
    if (!IsUsable())
        return;
    // Red is the lowest byte, so 0xFF0000FF is opaque red whatever the surface's own channel
    // order.
    const float c[4] = { float(rgba & 0xFF) / 255.0f, float((rgba >> 8) & 0xFF) / 255.0f,
                         float((rgba >> 16) & 0xFF) / 255.0f, float(rgba >> 24) / 255.0f };
    // Bits 0 to 2 stand for the colours and bit 3 for alpha, as WriteChannels expects. A clear of
    // alpha alone leaves the colours as they were.
    const unsigned channels = ((mode & kClearColor) ? 0x7u : 0u) | ((mode & kClearAlpha) ? 0x8u : 0u);
    if (channels == 0)
        return;
    const int bytes = m_Format.GetBytes();
    for (int y = 0; y < m_Height; ++y)
        for (int x = 0; x < m_Width; ++x)
            WriteChannels(m_Format, m_Image + (size_t)y * m_Pitch + (size_t)x * bytes, c, channels);
}
}
