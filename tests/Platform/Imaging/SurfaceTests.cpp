/*
 * Checks that surfaces convert between pixel formats, resize, clip, flip and clear as expected, by
 * reading the raw bytes afterwards. A surface only points at pixels held in a vector, so the
 * vector must outlive it and must not be resized while the surface is in use. The format table
 * drives the round trip and is looked up by name for the scaling test, which compares the direct
 * result with one worked out through float pixels. Packed values are written as a little-endian
 * machine stores them, lowest byte first.
 */
#include <gtest/gtest.h>

#include <cmath>
#include <cstdint>
#include <cstring>
#include <string>
#include <vector>

#include "Platform/Imaging/Surface.h"

using prcore::PixelFormat;
using prcore::Surface;

namespace
{
// Defined before the table, which copies it into one of its rows while the file's globals are set
// up in order.
const PixelFormat kRGBA32(32, 0x000000FF, 0x0000FF00, 0x00FF0000, 0xFF000000);

// A pixel format with the precision a round trip through it may be expected to keep.
struct Described
{
    const char* name;
    PixelFormat format;
    // Bits kept per channel (r, g, b, a); 0 = not held, 16 = half, 32 = float.
    int bits[4];
};

// For half and float formats the four numbers are channel positions counted from 1, with 0 for a
// channel not held, so ARGBFloat has alpha first and red second. For the others they are bit
// masks. YUY2 is treated as two plain byte channels, red in the high byte and green in the low
// one.
const Described kFormats[] = {
    { "Alpha8", PixelFormat(8, 0, 0, 0, 0xFF), { 0, 0, 0, 8 } },
    { "ARGB4444", PixelFormat(16, 0x0F00, 0x00F0, 0x000F, 0xF000), { 4, 4, 4, 4 } },
    { "RGB24", PixelFormat(24, 0x0000FF, 0x00FF00, 0xFF0000, 0), { 8, 8, 8, 0 } },
    { "RGBA32", kRGBA32, { 8, 8, 8, 8 } },
    { "ARGB32", PixelFormat(32, 0x0000FF00, 0x00FF0000, 0xFF000000, 0x000000FF), { 8, 8, 8, 8 } },
    { "ARGBFloat", PixelFormat(128, PixelFormat::kFloat, 2, 3, 4, 1), { 32, 32, 32, 32 } },
    { "RGB565", PixelFormat(16, 0xF800, 0x07E0, 0x001F, 0), { 5, 6, 5, 0 } },
    { "BGR24", PixelFormat(24, 0xFF0000, 0x00FF00, 0x0000FF, 0), { 8, 8, 8, 0 } },
    { "RGBA4444", PixelFormat(16, 0xF000, 0x0F00, 0x00F0, 0x000F), { 4, 4, 4, 4 } },
    { "BGRA32", PixelFormat(32, 0x00FF0000, 0x0000FF00, 0x000000FF, 0xFF000000), { 8, 8, 8, 8 } },
    { "RHalf", PixelFormat(16, PixelFormat::kHalf, 1, 0, 0, 0), { 16, 0, 0, 0 } },
    { "RGHalf", PixelFormat(32, PixelFormat::kHalf, 1, 2, 0, 0), { 16, 16, 0, 0 } },
    { "RGBAHalf", PixelFormat(64, PixelFormat::kHalf, 1, 2, 3, 4), { 16, 16, 16, 16 } },
    { "RFloat", PixelFormat(32, PixelFormat::kFloat, 1, 0, 0, 0), { 32, 0, 0, 0 } },
    { "RGFloat", PixelFormat(64, PixelFormat::kFloat, 1, 2, 0, 0), { 32, 32, 0, 0 } },
    { "RGBAFloat", PixelFormat(128, PixelFormat::kFloat, 1, 2, 3, 4), { 32, 32, 32, 32 } },
    { "YUY2", PixelFormat(16, 0xFF00, 0x00FF, 0, 0), { 8, 8, 0, 0 } },
};

// Sets storage to zeroed pixels without padding between rows and returns a surface over them.
// Calling it again with the same vector can move the memory, so a surface made from it earlier
// must no longer be used.
Surface Make(std::vector<uint8_t>& storage, int w, int h, const PixelFormat& format)
{
    // Widened before multiplying, so the product is not worked out in int.
    storage.assign((size_t)w * h * format.GetBytes(), 0);
    return Surface(w, h, w * format.GetBytes(), format, storage.data());
}

const PixelFormat& Named(const std::string& name)
{
    for (const Described& d : kFormats)
        if (name == d.name)
            return d.format;
    // Fails the test but still returns a format, since a reference has to refer to something.
    ADD_FAILURE() << "no format " << name;
    return kFormats[0].format;
}

// Takes the index of a pixel, not of a byte. Red ends up in the lowest byte of the result, so
// opaque black is 0xFF000000.
uint32_t Pixel(const std::vector<uint8_t>& rgba, int i)
{
    uint32_t v;
    std::memcpy(&v, rgba.data() + i * 4, 4);
    return v;
}
}

TEST(ImagingSurfaceTest, EveryFormatRoundTripsThroughRGBA32ToItsPrecision)
{
    // A ramp of values in every channel.
    const int w = 16;
    std::vector<uint8_t> src;
    Surface source = Make(src, w, 1, kRGBA32);
    for (int i = 0; i < w; ++i)
    {
        // The factors keep all channels within 0 to 255 for the sixteen pixels: red runs from 0 to
        // 255, green down to 60, blue from 30 to 135 and alpha from 200 down to 35. Nothing wraps,
        // and no two channels follow the same ramp.
        src[i * 4 + 0] = uint8_t(i * 17);
        src[i * 4 + 1] = uint8_t(255 - i * 13);
        src[i * 4 + 2] = uint8_t(i * 7 + 30);
        src[i * 4 + 3] = uint8_t(200 - i * 11);
    }
    for (const Described& d : kFormats)
    {
        std::vector<uint8_t> mid, back;
        Surface middle = Make(mid, w, 1, d.format);
        Surface result = Make(back, w, 1, kRGBA32);
        middle.BlitImage(source, Surface::kBlitCopy);
        result.BlitImage(middle, Surface::kBlitCopy);
        for (int i = 0; i < w; ++i)
            for (int c = 0; c < 4; ++c)
            {
                const int original = src[i * 4 + c];
                const int got = back[i * 4 + c];
                if (d.bits[c] == 0)
                {
                    // Not held: alpha reads opaque, colour black (white for alpha-only formats).
                    const int expected = c == 3 ? 255 : (d.format.IsAlphaOnly() ? 255 : 0);
                    EXPECT_EQ(got, expected) << d.name << " pixel " << i << " channel " << c;
                    continue;
                }
                // Quantised to the channel's bits, then widened back; half and float keep 8-bit values.
                int tolerance = 0;
                // Half a quantisation step, rounded in integers. Four bits give 255 / 15 = 17 and
                // a tolerance of 9, five bits 8 and 4, six bits 4 and 2. Channels of eight bits or
                // more must come back exactly.
                if (d.bits[c] < 8)
                    tolerance = (255 / ((1 << d.bits[c]) - 1) + 1) / 2;
                EXPECT_NEAR(got, original, tolerance) << d.name << " pixel " << i << " channel " << c;
            }
    }
}

TEST(ImagingSurfaceTest, KnownPackedValues)
{
    // Opaque red into RGB565 and ARGB4444, as the bits the formats define.
    std::vector<uint8_t> src, dst;
    Surface source = Make(src, 1, 1, kRGBA32);
    src = { 255, 0, 0, 255 };
    // Made again because assigning to src may have replaced the memory the first surface pointed
    // at.
    source = Surface(1, 1, 4, kRGBA32, src.data());
    Surface rgb565 = Make(dst, 1, 1, PixelFormat(16, 0xF800, 0x07E0, 0x001F, 0));
    rgb565.BlitImage(source, Surface::kBlitCopy);
    // Joins the two bytes low one first. Full red fills the top five bits and nothing else.
    EXPECT_EQ(dst[0] | (dst[1] << 8), 0xF800);
    Surface argb4444 = Make(dst, 1, 1, PixelFormat(16, 0x0F00, 0x00F0, 0x000F, 0xF000));
    argb4444.BlitImage(source, Surface::kBlitCopy);
    // Alpha holds the top four bits and red the next four, both full.
    EXPECT_EQ(dst[0] | (dst[1] << 8), 0xFF00);
}

TEST(ImagingSurfaceTest, EmptyDescriptionConvertsNothing)
{
    std::vector<uint8_t> src(4, 0x55), dst(4, 0xAA);
    Surface source(1, 1, 4, kRGBA32, src.data());
    // A default format describes no channels. Blitting into it or out of it must leave the
    // target's bytes as they were, in the copy and the scaling mode alike.
    Surface empty(1, 1, 4, PixelFormat(), dst.data());
    empty.BlitImage(source, Surface::kBlitCopy);
    EXPECT_EQ(dst, std::vector<uint8_t>(4, 0xAA));
    // Shares its pixels with source, so the check below covers a blit from the empty surface
    // writing anything at all.
    Surface target(1, 1, 4, kRGBA32, src.data());
    target.BlitImage(empty, Surface::kBlitBilinearScale);
    EXPECT_EQ(src, std::vector<uint8_t>(4, 0x55));
}

TEST(ImagingSurfaceTest, NearestAndBilinearResizeOfAChecker)
{
    const uint32_t black = 0xFF000000, white = 0xFFFFFFFF;
    std::vector<uint8_t> src(16);
    const uint32_t checker[4] = { black, white, white, black };
    std::memcpy(src.data(), checker, 16);
    Surface source(2, 2, 8, kRGBA32, src.data());

    std::vector<uint8_t> big;
    Surface nearest = Make(big, 4, 4, kRGBA32);
    // Doubling the size makes each source pixel cover a block of 2 by 2, hence the halved
    // coordinates in the check.
    nearest.BlitImage(source, Surface::kBlitScale);
    for (int y = 0; y < 4; ++y)
        for (int x = 0; x < 4; ++x)
            EXPECT_EQ(Pixel(big, y * 4 + x), checker[(y / 2) * 2 + x / 2]) << x << "," << y;

    // Reuses the vector, so the surface called nearest is finished with from here on.
    Surface bilinear = Make(big, 4, 4, kRGBA32);
    bilinear.BlitImage(source, Surface::kBlitBilinearScale);
    // Corners keep the source pixels; the inner pixels mix all four.
    EXPECT_EQ(Pixel(big, 0), black);
    EXPECT_EQ(Pixel(big, 3), white);
    EXPECT_EQ(Pixel(big, 15), black);
    // Pixel centres are mapped: target 1 lies at 1.5 * 2 / 4 - 0.5 = 0.25 in the source, which
    // gives the weights 0.75 and 0.25. Target 0 would lie at -0.25 and is held to the edge, so
    // corners stay unmixed.
    EXPECT_EQ(big[(1 * 4 + 1) * 4], 96);  // 0.75*0.75*0 + 2*0.75*0.25*255 + 0.25*0.25*0 = 95.6
    EXPECT_EQ(big[(1 * 4 + 2) * 4], 159); // the mirror: 255 - 95.6
    EXPECT_EQ(big[(1 * 4 + 1) * 4 + 3], 255);

    std::vector<uint8_t> one;
    Surface tiny = Make(one, 1, 1, kRGBA32);
    tiny.BlitImage(source, Surface::kBlitScale);
    // Nearest takes one source pixel without mixing.
    EXPECT_EQ(Pixel(one, 0), black);
    tiny.BlitImage(source, Surface::kBlitBilinearScale);
    // The single target pixel lies midway between all four: two whites at a quarter each give
    // 127.5, rounded up.
    EXPECT_EQ(one[0], 128);
    EXPECT_EQ(one[3], 255);
}

TEST(ImagingSurfaceTest, ByteFormatsConvertAndScaleExactlyAsThroughFloatPixels)
{
    // Formats of whole-byte channels are blitted byte by byte; the result is the one the float pixels give.
    const PixelFormat floats(128, PixelFormat::kFloat, 1, 2, 3, 4);
    // Covers equal formats, reordered channels, alpha gained and lost, and alpha-only on either
    // side.
    const char* const pairs[][2] = { { "RGB24", "RGB24" },   { "ARGB32", "ARGB32" }, { "RGB24", "ARGB32" },
                                     { "ARGB32", "RGBA32" }, { "BGRA32", "RGB24" },  { "Alpha8", "RGBA32" },
                                     { "RGBA32", "Alpha8" }, { "YUY2", "BGR24" },    { "Alpha8", "Alpha8" } };
    // Against the 7 by 5 source these enlarge, shrink, keep the size, change only the width, and
    // reduce to a single pixel.
    const int sizes[][2] = { { 16, 8 }, { 3, 2 }, { 7, 5 }, { 13, 5 }, { 1, 1 } };
    const int sourceWidth = 7, sourceHeight = 5;
    for (const auto& pair : pairs)
        for (const auto& size : sizes)
            for (Surface::BlitMode mode : { Surface::kBlitCopy, Surface::kBlitBilinearScale })
            {
                SCOPED_TRACE(testing::Message() << pair[0] << " to " << pair[1] << ", " << size[0] << " x "
                                                << size[1] << ", mode " << mode);
                std::vector<uint8_t> src, direct, viaFloats, floatSource, floatTarget;
                Surface source = Make(src, sourceWidth, sourceHeight, Named(pair[0]));
                // Multiplying by an odd number modulo 256 repeats only after 256 bytes, and the
                // largest source has 7 * 5 * 4 = 140, so all its bytes differ and a swapped
                // channel or pixel shows.
                for (size_t i = 0; i < src.size(); ++i)
                    src[i] = uint8_t(i * 73 + 19);
                Surface target = Make(direct, size[0], size[1], Named(pair[1]));
                target.BlitImage(source, mode);

                Surface wide = Make(floatSource, sourceWidth, sourceHeight, floats);
                // The reference path widens first, applies the mode between two float surfaces and
                // narrows last, so rounding to bytes happens once, at the end.
                wide.BlitImage(source, Surface::kBlitCopy);
                Surface wideTarget = Make(floatTarget, size[0], size[1], floats);
                wideTarget.BlitImage(wide, mode);
                Surface expected = Make(viaFloats, size[0], size[1], Named(pair[1]));
                expected.BlitImage(wideTarget, Surface::kBlitCopy);
                // Must match exactly. Where a copy does not reach the whole target, the direct
                // side keeps its zeros and the float side narrows zeros to zeros.
                EXPECT_EQ(direct, viaFloats);
            }
}

TEST(ImagingSurfaceTest, CopyOfUnequalSizesTakesTheTopLeftOverlap)
{
    std::vector<uint8_t> src(3 * 2 * 4), dst(2 * 3 * 4, 0);
    // Starts at 1, so no source byte is zero and a copied pixel cannot be taken for an untouched
    // one.
    for (size_t i = 0; i < src.size(); ++i)
        src[i] = uint8_t(i + 1);
    Surface source(3, 2, 12, kRGBA32, src.data());
    Surface target(2, 3, 8, kRGBA32, dst.data());
    target.BlitImage(source, Surface::kBlitCopy);
    // Source rows are 3 pixels long and target rows 2, so the indexes differ. The overlap is 2 by
    // 2, and the target's third row stays zero.
    for (int y = 0; y < 3; ++y)
        for (int x = 0; x < 2; ++x)
            EXPECT_EQ(Pixel(dst, y * 2 + x), y < 2 ? Pixel(src, y * 3 + x) : 0u) << x << "," << y;
}

TEST(ImagingSurfaceTest, OffsetBlitIsClipped)
{
    std::vector<uint8_t> src(2 * 2 * 4, 9), dst(3 * 3 * 4, 0);
    Surface source(2, 2, 8, kRGBA32, src.data());
    Surface target(3, 3, 12, kRGBA32, dst.data());
    // Source pixel (x, y) lands at (x + 2, y - 1). Only (0, 1) falls inside the target, at (2, 0);
    // the others are above it or to its right and must be dropped, not wrapped onto another row.
    target.BlitImage(2, -1, source);
    for (int y = 0; y < 3; ++y)
        for (int x = 0; x < 3; ++x)
            EXPECT_EQ(dst[(y * 3 + x) * 4], (x == 2 && y == 0) ? 9 : 0) << x << "," << y;
}

TEST(ImagingSurfaceTest, FlipAndMaskedClears)
{
    std::vector<uint8_t> data(3 * 4);
    for (int i = 0; i < 12; ++i)
        data[i] = uint8_t(i);
    Surface column(1, 3, 4, kRGBA32, data.data());
    // Swaps whole rows in place. The middle one of the three stays, and the bytes within a row
    // keep their order.
    column.FlipImageY();
    EXPECT_EQ(data, (std::vector<uint8_t>{ 8, 9, 10, 11, 4, 5, 6, 7, 0, 1, 2, 3 }));

    // The mode is a set of bits: 1 clears colour, 2 clears alpha, 3 both, and 0 changes nothing.
    struct Case
    {
        int mode;
        std::vector<uint8_t> expected;
    } cases[] = {
        { 1, { 10, 20, 30, 4 } },
        { 2, { 1, 2, 3, 40 } },
        { 3, { 10, 20, 30, 40 } },
        { 0, { 1, 2, 3, 4 } },
    };
    for (const Case& c : cases)
    {
        std::vector<uint8_t> px = { 1, 2, 3, 4 };
        Surface s(1, 1, 4, kRGBA32, px.data());
        // The clear colour carries red in its lowest byte and alpha in its highest, giving 10, 20,
        // 30, 40.
        s.ClearImage(10u | (20u << 8) | (30u << 16) | (40u << 24), c.mode);
        EXPECT_EQ(px, c.expected) << c.mode;
    }
    // A masked clear keeps the other channels' bits of a packed format.
    std::vector<uint8_t> packed = { 0x34, 0x12 };
    Surface argb4444(1, 1, 2, PixelFormat(16, 0x0F00, 0x00F0, 0x000F, 0xF000), packed.data());
    // The bytes start as 0x1234, with alpha in the top four bits. Only those become F, although
    // the colour part of the given value is zero.
    argb4444.ClearImage(0xFF000000u, Surface::kClearAlpha);
    EXPECT_EQ(packed[0] | (packed[1] << 8), 0xF234);
}
