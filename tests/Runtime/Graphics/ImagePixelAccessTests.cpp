/*
 * Checks reading, writing and sampling of pixels in raw image buffers. Most tests build a small
 * byte buffer by hand, pass it to GetImagePixel, GetImagePixelBlock, SetImagePixelBlock or
 * GetImagePixelBilinear, and compare the result with values worked out from the byte layout of the
 * format. Failure cases run under a LogRecorder, so that the returned value and the logged message
 * are checked together. Compressed levels are built from copies of one flat ETC2 block, which
 * keeps the decoded colours computable by hand. The tests share no mutable state of their own and
 * can run in any order.
 */
#include <gtest/gtest.h>

#include <bit>
#include <cmath>
#include <cstdlib>
#include <cstring>
#include <limits>
#include <vector>

#include "Runtime/Graphics/Image.h"
#include "Runtime/Graphics/ImagePixelAccess.h"
#include "Runtime/Math/FloatToHalf.h"
#include "Runtime/Utilities/LogAssert.h"
#include "Runtime/BaseClasses/ObjectTestSupport.h"

namespace
{
typedef std::vector<uint8_t> Bytes;

// The tolerance of 1e-6 is far below one 8-bit step (1/255, about 0.0039), so a channel that is
// off by one fails.
void ExpectColor(const ColorRGBAf& c, float r, float g, float b, float a, const char* what = "")
{
    EXPECT_NEAR(c.r, r, 1e-6f) << what;
    EXPECT_NEAR(c.g, g, 1e-6f) << what;
    EXPECT_NEAR(c.b, b, 1e-6f) << what;
    EXPECT_NEAR(c.a, a, 1e-6f) << what;
}

Bytes Ramp4x4()
{
    // The largest value is 63 * 3 = 189, so nothing wraps at 256 and each byte is unique. A read
    // from a wrong offset therefore shows up as a wrong colour.
    Bytes data(4 * 4 * 4);
    for (size_t i = 0; i < data.size(); ++i)
        data[i] = uint8_t(i * 3);
    return data;
}

TEST(PixelAccessTest, WrapModes)
{
    const Bytes data = Ramp4x4();
    // With repeat, x = -1 lands on column 3, which starts at byte 3 * 4 = 12. With clamp it stays
    // at column 0, byte 0.
    const ColorRGBAf repeat = GetImagePixel<ColorRGBAf>(data.data(), 4, 4, kTexFormatRGBA32, kTexWrapRepeat, -1, 0);
    const ColorRGBAf clamp = GetImagePixel<ColorRGBAf>(data.data(), 4, 4, kTexFormatRGBA32, kTexWrapClamp, -1, 0);
    ExpectColor(repeat, data[12] / 255.0f, data[13] / 255.0f, data[14] / 255.0f, data[15] / 255.0f, "repeat");
    ExpectColor(clamp, data[0] / 255.0f, data[1] / 255.0f, data[2] / 255.0f, data[3] / 255.0f, "clamp");
    // Several periods away and negative: 9 mod 4 is 1, and -6 becomes 2 after adding 8, so this
    // must equal the direct read at (1, 2). A plain C++ remainder would give -2 for y.
    const ColorRGBAf far = GetImagePixel<ColorRGBAf>(data.data(), 4, 4, kTexFormatRGBA32, kTexWrapRepeat, 9, -6);
    const ColorRGBAf direct = GetImagePixel<ColorRGBAf>(data.data(), 4, 4, kTexFormatRGBA32, kTexWrapRepeat, 1, 2);
    ExpectColor(far, direct.r, direct.g, direct.b, direct.a, "repeat far");
}

TEST(PixelAccessTest, DecodingTable)
{
    // The 16-bit formats are stored low byte first. For RGBA4444, bytes 12 34 form 0x3412, so R =
    // 3, G = 4, B = 1, A = 2. The nibble in the high half of a byte is just masked (3 gives 0x30 =
    // 48), while the one in the low half is doubled (4 gives 0x44 = 68). That is why full ARGB4444
    // yields 240 for alpha and green but 255 for red and blue.
    struct Case
    {
        TextureFormat format;
        Bytes pixel;
        float r, g, b, a;
    } cases[] = {
        { kTexFormatARGB4444, { 0xFF, 0xFF }, 1.0f, 240 / 255.0f, 1.0f, 240 / 255.0f },
        { kTexFormatRGBA4444, { 0x12, 0x34 }, 48 / 255.0f, 68 / 255.0f, 16 / 255.0f, 34 / 255.0f },
        { kTexFormatRGB565, { 0xFF, 0xFF }, 1, 1, 1, 1 },
        { kTexFormatRGB565, { 0x00, 0xF8 }, 1, 0, 0, 1 },
        { kTexFormatAlpha8, { 51 }, 1, 1, 1, 0.2f },
        { kTexFormatARGB32, { 10, 20, 30, 40 }, 20 / 255.0f, 30 / 255.0f, 40 / 255.0f, 10 / 255.0f },
        { kTexFormatBGRA32, { 10, 20, 30, 40 }, 30 / 255.0f, 20 / 255.0f, 10 / 255.0f, 40 / 255.0f },
        { kTexFormatRGB24, { 10, 20, 30 }, 10 / 255.0f, 20 / 255.0f, 30 / 255.0f, 1 },
        { kTexFormatRGBAHalf, { 0x00, 0x3C, 0x00, 0xB8, 0x00, 0x00, 0x00, 0x38 }, 1.0f, -0.5f, 0.0f, 0.5f },
    };
    for (const Case& c : cases)
        ExpectColor(GetImagePixel<ColorRGBAf>(c.pixel.data(), 1, 1, c.format, 0, 0, 0), c.r, c.g, c.b, c.a);

    LogRecorder log;
    // Formats the single-pixel read does not support return opaque white and log an error, in
    // contrast to the undecodable compressed format in CompressedReads, which gives zeros.
    Bytes r16 = { 1, 2 };
    ExpectColor(GetImagePixel<ColorRGBAf>(r16.data(), 1, 1, kTexFormatR16, 0, 0, 0), 1, 1, 1, 1);
    ExpectColor(GetImagePixel<ColorRGBAf>(r16.data(), 1, 1, kTexFormatRHalf, 0, 0, 0), 1, 1, 1, 1);
    EXPECT_TRUE(log.Contains(kUnsupportedGetPixelOpFormatMessage, kError));
}

TEST(PixelAccessTest, BlockReadsAndTheirErrors)
{
    const Bytes data = Ramp4x4();
    std::vector<ColorRGBA32> out(4);
    ASSERT_TRUE(GetImagePixelBlock<ColorRGBA32>(data.data(), 4, 4, kTexFormatRGBA32, 1, 2, 2, 2, out.data()));
    // The rectangle starts at (1, 2), pixel 2 * 4 + 1 = 9, byte 36. Its last entry is (2, 3),
    // pixel 14, byte 56, which shows that output rows are packed to the rectangle's width and not
    // the image's.
    EXPECT_EQ(out[0], ColorRGBA32(data[36], data[37], data[38], data[39]));
    EXPECT_EQ(out[3], ColorRGBA32(data[56], data[57], data[58], data[59]));

    // The first case breaks two rules at once, x below 0 and y past the end, and expects the
    // message about y. This pins the order of the checks as well as their texts.
    struct Case
    {
        int x, y, w, h;
        const char* message;
    } cases[] = {
        { -1, 5, 1, 1, "Texture rectangle is out of bounds (5 + 1 > 4)" },
        { -2, 0, 1, 1, "Texture rectangle is out of bounds (-2 < 0)" },
        { 0, -3, 1, 1, "Texture rectangle is out of bounds (-3 < 0)" },
        { 3, 0, 2, 1, "Texture rectangle is out of bounds (3 + 2 > 4)" },
        { 0, 0, 0, 1, "Width and height must be positive" },
    };
    for (const Case& c : cases)
    {
        LogRecorder log;
        std::vector<ColorRGBAf> f(4);
        EXPECT_FALSE(GetImagePixelBlock<ColorRGBAf>(data.data(), 4, 4, kTexFormatRGBA32, c.x, c.y, c.w, c.h, f.data()));
        // Exactly one entry is required, so a bad rectangle must stop at the first failed check
        // and not report several.
        ASSERT_EQ(log.Entries().size(), 1u) << c.message;
        EXPECT_EQ(log.Entries()[0].text, c.message);
    }
    LogRecorder log;
    std::vector<ColorRGBAf> f(1);
    // ARGB4444 decodes through GetImagePixel in the table above, yet the block read rejects it, so
    // the two functions support different sets of formats.
    EXPECT_FALSE(GetImagePixelBlock<ColorRGBAf>(data.data(), 4, 4, kTexFormatARGB4444, 0, 0, 1, 1, f.data()));
    EXPECT_TRUE(log.Contains(kUnsupportedGetPixelOpFormatMessage, kError));
}

TEST(PixelAccessTest, BlockWrites)
{
    // The first colour lies outside 0..1 on purpose: byte and packed formats must clamp it, while
    // the float format must keep it.
    const ColorRGBAf colors[4] = { ColorRGBAf(1.5f, -0.2f, 0.5f, 1.0f), ColorRGBAf(0, 0, 0, 0), ColorRGBAf(1, 1, 1, 1),
                                   ColorRGBAf(0.25f, 0.75f, 1, 0.5f) };
    Bytes rgb(2 * 2 * 3, 7);
    ASSERT_TRUE(SetImagePixelBlock(rgb.data(), 2, 2, kTexFormatRGB24, 0, 0, 2, 2, 4, colors));
    EXPECT_EQ(rgb[0], 255);
    EXPECT_EQ(rgb[1], 0);
    // 0.5 * 255 = 127.5 rounds up to 128; truncation would give 127.
    EXPECT_EQ(rgb[2], 128);

    Bytes argb(4, 0);
    ASSERT_TRUE(SetImagePixelBlock(argb.data(), 1, 1, kTexFormatARGB32, 0, 0, 1, 1, 1, &colors[3]));
    // Alpha comes first in memory: 0.5 gives 128, 0.25 gives 63.75 and so 64, 0.75 gives 191.25
    // and so 191, and 1 gives 255.
    EXPECT_EQ(argb, (Bytes{ 128, 64, 191, 255 }));
    Bytes a8(1, 9);
    ASSERT_TRUE(SetImagePixelBlock(a8.data(), 1, 1, kTexFormatAlpha8, 0, 0, 1, 1, 1, &colors[3]));
    EXPECT_EQ(a8[0], 128);
    Bytes rgb565(2, 0);
    ASSERT_TRUE(SetImagePixelBlock(rgb565.data(), 1, 1, kTexFormatRGB565, 0, 0, 1, 1, 1, &colors[0]));
    // Red 1.5 clamps to 31, green -0.2 clamps to 0, and blue is 0.5 * 31 = 15.5, rounded to 16.
    EXPECT_EQ(rgb565[0] | (rgb565[1] << 8), (31 << 11) | (0 << 5) | 16);
    Bytes rgHalf(4, 0);
    ASSERT_TRUE(SetImagePixelBlock(rgHalf.data(), 1, 1, kTexFormatRGHalf, 0, 0, 1, 1, 1, &colors[3]));
    // 0.25 is 0x3400 and 0.75 is 0x3A00 as half floats, each stored low byte first.
    EXPECT_EQ(rgHalf, (Bytes{ 0x00, 0x34, 0x00, 0x3A }));
    Bytes rgbaFloat(16, 0);
    ASSERT_TRUE(SetImagePixelBlock(rgbaFloat.data(), 1, 1, kTexFormatRGBAFloat, 0, 0, 1, 1, 1, &colors[0]));
    float f[4];
    std::memcpy(f, rgbaFloat.data(), 16);
    EXPECT_EQ(f[0], 1.5f);
    EXPECT_EQ(f[1], -0.2f);

    // The ETC2 case also has an empty rectangle and no colours, but expects the format message, so
    // the format is judged before the size. BGRA32 can be read but is refused here.
    struct Case
    {
        TextureFormat format;
        int x, y, w, h, count;
        const char* message;
    } cases[] = {
        { kTexFormatRGB24, 0, 0, 2, 2, 3, "Array size must be at least width*height" },
        { kTexFormatRGB24, 0, 0, 0, 2, 4, "Width and height must be positive" },
        { kTexFormatRGB24, 1, 0, 2, 1, 4, "Texture rectangle is out of bounds" },
        { kTexFormatBGRA32, 0, 0, 1, 1, 4, kUnsupportedSetPixelOpFormatMessage },
        { kTexFormatARGB4444, 0, 0, 1, 1, 4, kUnsupportedSetPixelOpFormatMessage },
        { kTexFormatETC2_RGB, 0, 0, 0, 0, 0, kUnsupportedSetPixelOpFormatMessage },
    };
    for (const Case& c : cases)
    {
        Bytes data(2 * 2 * 4, 7);
        LogRecorder log;
        EXPECT_FALSE(SetImagePixelBlock(data.data(), 2, 2, c.format, c.x, c.y, c.w, c.h, c.count, colors));
        EXPECT_TRUE(log.Contains(c.message, kError)) << c.message;
        // A rejected write must leave the target bytes as they were, with no partly written rows.
        EXPECT_EQ(data, Bytes(16, 7)) << c.message;
    }
}

TEST(PixelAccessTest, BilinearSampling)
{
    // 2x2: (0,0) black, (1,0) white, row 1 grey.
    const Bytes data = { 0, 0, 0, 255, 255, 255, 255, 255, 128, 128, 128, 255, 128, 128, 128, 255 };
    const ColorRGBAf exact = GetImagePixelBilinear(data.data(), 2, 2, kTexFormatRGBA32, kTexWrapRepeat, 0, 0);
    ExpectColor(exact, 0, 0, 0, 1);
    // u = 0.25 is 0.25 * 2 = 0.5 pixels, halfway between black and white. Together with u = 0
    // returning pure black, this fixes that coordinates are scaled by the size with no half-pixel
    // shift.
    const ColorRGBAf half = GetImagePixelBilinear(data.data(), 2, 2, kTexFormatRGBA32, kTexWrapRepeat, 0.25f, 0);
    ExpectColor(half, 0.5f, 0.5f, 0.5f, 1);
}

TEST(PixelAccessTest, HalfConversions)
{
    EXPECT_TRUE(std::signbit(HalfToFloat(0x8000)));
    EXPECT_EQ(HalfToFloat(0x8000), 0.0f);
    EXPECT_FALSE(std::signbit(HalfToFloat(0x0000)));
    // 0x0001 is the smallest subnormal half, and 0x83FF is the negative subnormal of largest
    // magnitude. Both lack the implicit leading one, so they need a different path from normal
    // values.
    EXPECT_EQ(HalfToFloat(0x0001), std::ldexp(1.0f, -24));
    EXPECT_EQ(HalfToFloat(0x83FF), -std::ldexp(1023.0f, -24));
    EXPECT_EQ(HalfToFloat(0x7C00), std::numeric_limits<float>::infinity());
    EXPECT_EQ(HalfToFloat(0xFC00), -std::numeric_limits<float>::infinity());
    EXPECT_TRUE(std::isnan(HalfToFloat(0x7E00)));
    EXPECT_EQ(HalfToFloat(0x3C00), 1.0f);
    EXPECT_EQ(HalfToFloat(0xC000), -2.0f);
    // Float to half truncates: just below 1 + 1/1024 stays 1.
    uint16_t h = 0;
    // The input is the largest float below the half value 0x3C01. Rounding to nearest would give
    // 0x3C01.
    g_FloatToHalf.Convert(std::nextafter(1.0f + 1.0f / 1024.0f, 0.0f), h);
    EXPECT_EQ(h, 0x3C00);
}

// An ETC2 block of one flat colour: individual mode with both halves (R 15, G 8, B 0) and index 0 (+2).
const uint8_t kFlatBlock[8] = { 0xFF, 0x88, 0x00, 0x00, 0, 0, 0, 0 };

TEST(PixelAccessTest, CompressedReads)
{
    // 8x8 ETC2: blocks differ per position so that the strip offsets show.
    Bytes level(4 * 8);
    for (int b = 0; b < 4; ++b)
    {
        std::memcpy(level.data() + b * 8, kFlatBlock, 8);
        level[b * 8 + 2] = uint8_t(0x11 * b); // B = 17 * b (+2)
    }
    for (int b = 0; b < 4; ++b)
    {
        // Picks a pixel inside block b, with blocks numbered row by row: b = 3 gives (5, 6), in
        // the lower right block.
        const int x = (b % 2) * 4 + 1, y = (b / 2) * 4 + 2;
        const ColorRGBAf c = GetImagePixel<ColorRGBAf>(level.data(), 8, 8, kTexFormatETC2_RGB, 0, x, y);
        EXPECT_NEAR(c.b, (17 * b + 2) / 255.0f, 1e-6f) << b;
    }
    std::vector<ColorRGBA32> block(4 * 3);
    // The rectangle covers x 2 to 5 and y 3 to 5, so it crosses both block borders and needs all
    // four blocks.
    ASSERT_TRUE(GetImagePixelBlock<ColorRGBA32>(level.data(), 8, 8, kTexFormatETC2_RGB, 2, 3, 4, 3, block.data()));
    EXPECT_EQ(block[0].b, 2);       // (2, 3) in block 0
    EXPECT_EQ(block[3].b, 17 + 2);  // (5, 3) in block 1
    EXPECT_EQ(block[4].b, 34 + 2);  // (2, 4) in block 2
    EXPECT_EQ(block[11].b, 51 + 2); // (5, 5) in block 3

    // A format the decoders cannot handle reads as zeros, never as left-over memory.
    Bytes dxt(8, 0xFF);
    ExpectColor(GetImagePixel<ColorRGBAf>(dxt.data(), 4, 4, kTexFormatDXT1, 0, 1, 1), 0, 0, 0, 0);
}

TEST(PixelAccessTest, LevelsShorterThanTheirBlocksAreReadFromAPaddedCopy)
{
    // 6x6 ETC2_RGB stores 18 bytes; the four blocks would be 32. The exact-size buffer from the C heap (which the
    // address sanitizer guards) shows any overread.
    uint8_t* level = static_cast<uint8_t*>(std::calloc(18, 1));
    std::memcpy(level, kFlatBlock, 8);
    std::memcpy(level + 8, kFlatBlock, 8);
    // Pixel (5, 1) is in block 1, bytes 8 to 15, which is stored in full. Red 255 + 2 is clamped
    // to 255.
    const ColorRGBAf inside = GetImagePixel<ColorRGBAf>(level, 6, 6, kTexFormatETC2_RGB, 0, 5, 1);
    EXPECT_NEAR(inside.r, 1.0f, 1e-6f);
    // Block 2 holds the two stored bytes and zeros: individual mode black, +2 from the first table.
    const ColorRGBAf padded = GetImagePixel<ColorRGBAf>(level, 6, 6, kTexFormatETC2_RGB, 0, 1, 5);
    EXPECT_NEAR(padded.g, 2 / 255.0f, 1e-6f);
    std::vector<ColorRGBAf> all(36);
    // Reads the entire level, so the missing part of blocks 2 and 3 is needed too. The colours are
    // not compared, just success and the absence of an overread.
    EXPECT_TRUE(GetImagePixelBlock<ColorRGBAf>(level, 6, 6, kTexFormatETC2_RGBA1, 0, 0, 6, 6, all.data()));
    std::free(level);

    // A PVRTC level whose sides are not powers of two decodes to nothing (zeros).
    Bytes pvrtc(72, 0xFF);
    ExpectColor(GetImagePixel<ColorRGBAf>(pvrtc.data(), 12, 12, kTexFormatPVRTC_RGB4, 0, 11, 11), 0, 0, 0, 0);
}

TEST(PixelAccessTest, BilinearOnCompressedLevels)
{
    Bytes level(8);
    std::memcpy(level.data(), kFlatBlock, 8);
    const ColorRGBAf inside = GetImagePixelBilinear(level.data(), 4, 4, kTexFormatETC2_RGB, 0, 0.1f, 0.3f);
    // 0.9 * 4 = 3.6 lies between column 3 and the column past the edge, so the neighbour lookup
    // has to stay inside the level. The block is flat, so any correct blend gives the same colour.
    const ColorRGBAf border = GetImagePixelBilinear(level.data(), 4, 4, kTexFormatETC2_RGB, 0, 0.9f, 0.9f);
    ExpectColor(inside, 1.0f, 138 / 255.0f, 2 / 255.0f, 1.0f);
    ExpectColor(border, 1.0f, 138 / 255.0f, 2 / 255.0f, 1.0f);
}
}
