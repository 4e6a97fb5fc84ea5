/*
 * Checks the size arithmetic for texture formats, the ImageReference view over borrowed memory,
 * the Image class with its own buffer, and the free functions that build mip levels, pad borders
 * and copy compressed blocks. Buffers are filled with distinct or marker values, so a byte written
 * in the wrong place, or one left unwritten, becomes visible. Expected sizes and offsets are
 * written out as numbers or short sums, independent of the functions under test.
 */
#include <gtest/gtest.h>

#include <cstring>
#include <vector>

#include "Runtime/Graphics/Image.h"

namespace
{
TEST(ImageSizeTest, SizesOffsetsAndCounts)
{
    // Rounding differs by family. DXT1 at 5x5 rounds up to 2x2 blocks of 8 bytes, 32 in all, but
    // ETC at 6x6 is 36 pixels at 4 bits, 18 bytes, with a minimum of one block. PVRTC has a
    // minimum area: 8x8 at 4 bits or 16x8 at 2 bits, both 32 bytes. ASTC rounds up to its own
    // block size, so 13x13 with 12x12 blocks takes 4 blocks of 16 bytes. The last case is 2^32
    // bytes and needs 64-bit arithmetic.
    struct Case
    {
        int w, h;
        TextureFormat format;
        int64_t expected;
    } cases[] = {
        { 1, 1, kTexFormatPVRTC_RGB4, 32 },   { 5, 5, kTexFormatDXT1, 32 },
        { 3, 3, kTexFormatETC_RGB4, 8 },      { 6, 6, kTexFormatETC_RGB4, 18 },
        { 16, 16, kTexFormatASTC_RGB_5x5, 256 }, { 1, 1, kTexFormatPVRTC_RGBA2, 32 },
        { 6, 6, kTexFormatETC2_RGBA8, 36 },   { 5, 3, kTexFormatYUY2, 30 },
        { 3, 2, kTexFormatRGB24, 18 },        { 4, 4, kTexFormatDXT5, 16 },
        { 13, 13, kTexFormatASTC_RGBA_12x12, 64 },
        { 16384, 16384, kTexFormatRGBAFloat, int64_t(16384) * 16384 * 16 },
    };
    for (const Case& c : cases)
        EXPECT_EQ(CalculateImageSize(c.w, c.h, c.format), c.expected) << c.format << " " << c.w << "x" << c.h;
    // The whole chain down to 1x1: 64 + 16 + 4 bytes.
    EXPECT_EQ(CalculateImageMipMapSize(4, 4, kTexFormatRGBA32), 84);
    EXPECT_EQ(CalculateMipMapOffset(8, 8, kTexFormatRGB24, 0), 0);
    EXPECT_EQ(CalculateMipMapOffset(0, 8, kTexFormatRGB24, 2), 0);
    // The offset of level 2 is the sum of the levels before it, 8x4 and 4x2. A zero side, as in
    // the line above, gives offset 0.
    EXPECT_EQ(CalculateMipMapOffset(8, 4, kTexFormatAlpha8, 2), 32 + 8);
    EXPECT_EQ(CalculateMipMapCount3D(1, 1, 1), 1);
    // The largest side decides: 17, 8, 4, 2, 1 makes five levels.
    EXPECT_EQ(CalculateMipMapCount3D(8, 3, 17), 5);
}

TEST(ImageReferenceTest, NonImageFormatsHaveNoDataAndBlitsDoNothing)
{
    uint8_t bytes[64] = {};
    for (TextureFormat f : { kTexFormatDXT5, kTexFormatR16, (TextureFormat)0, kTexFormatETC2_RGB })
        EXPECT_FALSE(ImageReference(4, 4, 16, f, bytes).IsValid()) << f;
    EXPECT_FALSE(ImageReference(0, 4, 16, kTexFormatRGBA32, bytes).IsValid());
    // The two buffers hold different values, 7 and 0, so a blit in either direction that copied
    // anything would be noticed.
    uint8_t rgba[64];
    std::memset(rgba, 7, sizeof(rgba));
    ImageReference good(4, 4, 16, kTexFormatRGBA32, rgba);
    ImageReference dxt(4, 4, 16, kTexFormatDXT5, bytes);
    good.BlitImage(dxt);
    dxt.BlitImage(good);
    good.BlitImage(0, 0, dxt);
    for (uint8_t b : rgba)
        EXPECT_EQ(b, 7);
    for (uint8_t b : bytes)
        EXPECT_EQ(b, 0);
}

TEST(ImageReferenceTest, ClipImage)
{
    std::vector<uint8_t> data(10 * 10 * 4);
    ImageReference ref(10, 10, 40, kTexFormatRGBA32, data.data());
    // The rectangle is cut to the image: x goes from -5 to 0, the width to 10, and the height to
    // the 8 rows below y = 2.
    ImageReference clip = ref.ClipImage(-5, 2, 100, 100);
    EXPECT_EQ(clip.GetWidth(), 10);
    EXPECT_EQ(clip.GetHeight(), 8);
    EXPECT_EQ(clip.GetRowBytes(), 40);
    EXPECT_EQ(clip.GetImageData(), data.data() + 2 * 40);
    ImageReference inner = ref.ClipImage(3, 4, 2, 2);
    // A clip shares the parent's memory. It starts 4 rows of 40 bytes plus 3 pixels of 4 bytes in,
    // at byte 172.
    EXPECT_EQ(inner.GetImageData(), data.data() + 4 * 40 + 3 * 4);
    EXPECT_FALSE(ref.ClipImage(12, 0, 3, 3).IsValid());
    ImageReference none = ImageReference().ClipImage(0, 0, 5, 5);
    EXPECT_EQ(none.GetWidth(), 0);
    EXPECT_EQ(none.GetRowBytes(), 0);
    EXPECT_FALSE(none.IsValid());
}

TEST(ImageTest, SetImageAndReformat)
{
    Image image(8, 8, kTexFormatRGBA32);
    ASSERT_TRUE(image.IsValid());
    EXPECT_EQ(reinterpret_cast<uintptr_t>(image.GetImageData()) % 16, 0u);
    uint8_t* buffer = image.GetImageData();
    image.SetImage(4, 4, kTexFormatRGBA32, false);
    // Going from 8x8 to 4x4 with the last argument false must reuse the larger buffer, while the
    // row length follows the new width.
    EXPECT_EQ(image.GetImageData(), buffer);
    EXPECT_EQ(image.GetRowBytes(), 16);
    image.SetImage(4, 4, kTexFormatRGBA32, true);
    image.SetImage(2, 2, kTexFormatRGB24, false);
    // Rows are packed: 2 pixels of 3 bytes give 6, with no rounding up.
    EXPECT_EQ(image.GetRowBytes(), 6);
    EXPECT_FALSE(Image(4, 4, kTexFormatDXT1).IsValid());

    Image a(2, 1, kTexFormatRGBA32);
    const uint8_t px[8] = { 10, 20, 30, 40, 50, 60, 70, 80 };
    std::memcpy(a.GetImageData(), px, 8);
    ASSERT_TRUE(a.ReformatImage(2, 1, kTexFormatRGB24));
    EXPECT_EQ(a.GetFormat(), kTexFormatRGB24);
    EXPECT_EQ(std::vector<uint8_t>(a.GetImageData(), a.GetImageData() + 6),
              (std::vector<uint8_t>{ 10, 20, 30, 50, 60, 70 }));
    Image b;
    b.SetImage(a);
    EXPECT_EQ(std::memcmp(b.GetImageData(), a.GetImageData(), 6), 0);
    // Setting an image from itself must keep the pixels; freeing or resizing the buffer before
    // copying would lose them.
    b.SetImage(b);
    EXPECT_EQ(std::memcmp(b.GetImageData(), a.GetImageData(), 6), 0);
    ASSERT_TRUE(a.ReformatImage(4, 2, kTexFormatRGBA32, ImageReference::BLIT_SCALE));
    // Byte 28 is the red of pixel (3, 1), which comes from the right-hand source pixel. The alpha
    // below is 255 and not the 40 of the start, because the step through RGB24 dropped it.
    EXPECT_EQ(a.GetImageData()[4 * 4 * 1 + 4 * 3], 50);
    EXPECT_EQ(a.GetImageData()[3], 255);
}

TEST(ImageTest, MipChainOfAVolumeAveragesSlicePairs)
{
    // 8x8x3: level 1 is 4x4x1 from slices 0 and 1 only; slice 2 is ignored.
    const int bpp = 1;
    // The levels take 192 + 16 + 4 + 1 bytes, with 16 more behind them.
    std::vector<uint8_t> data(CalculateImageSize(8, 8, kTexFormatAlpha8) * 3 + 16 + 4 + 1 + 16, 0xEE);
    const uint8_t slices[3] = { 11, 100, 250 };
    for (int s = 0; s < 3; ++s)
        std::memset(data.data() + s * 64 * bpp, slices[s], 64);
    CreateMipMap(data.data(), 8, 8, 3, kTexFormatAlpha8);
    // (11 + 100) / 2 = 55.5 is cut to 55. Slice 2 holds 250, so any share of it would raise the
    // result.
    for (int i = 0; i < 16; ++i)
        EXPECT_EQ(data[192 + i], (11 + 100) >> 1) << i;
    EXPECT_EQ(data[192 + 16], (11 + 100) >> 1); // 2x2x1 from the single level-1 slice
    EXPECT_EQ(data[192 + 16 + 4], (11 + 100) >> 1);

    // A 2D chain: the 1x1 level of a 2x1 image averages its two pixels.
    std::vector<uint8_t> flat = { 0, 200, 0xEE };
    CreateMipMap(flat.data(), 2, 1, 1, kTexFormatAlpha8);
    EXPECT_EQ(flat[2], 100);
}

TEST(ImageTest, PadImageBorder)
{
    std::vector<uint8_t> data(4 * 3, 0);
    ImageReference image(4, 3, 4, kTexFormatAlpha8, data.data());
    // Used area 2x2: rows 0, 1 hold 1 2 / 3 4.
    data[0] = 1;
    data[1] = 2;
    data[4] = 3;
    data[5] = 4;
    PadImageBorder(image, 2, 2);
    // Each used row repeats its last pixel to the right, then the last used row, already widened,
    // is copied down. The corner thus becomes 4.
    EXPECT_EQ(data, (std::vector<uint8_t>{ 1, 2, 2, 2, 3, 4, 4, 4, 3, 4, 4, 4 }));
}

TEST(ImageTest, CompressedCopies)
{
    std::vector<uint8_t> src(8), dst(32, 0xCC);
    for (int i = 0; i < 8; ++i)
        src[i] = uint8_t(i + 1);
    // A 4x4 source fills one of the four blocks of an 8x8 target. With the last argument true the
    // other 24 bytes are cleared; with false they keep their old content.
    BlitCopyCompressedImage(kTexFormatDXT1, src.data(), 4, 4, dst.data(), 8, 8, true);
    EXPECT_EQ(std::vector<uint8_t>(dst.begin(), dst.begin() + 8), src);
    EXPECT_EQ(std::vector<uint8_t>(dst.begin() + 8, dst.end()), std::vector<uint8_t>(24, 0));
    std::fill(dst.begin(), dst.end(), 0xCC);
    BlitCopyCompressedImage(kTexFormatDXT1, src.data(), 4, 4, dst.data(), 8, 8, false);
    EXPECT_EQ(dst[8], 0xCC);

    // Two DXT1 blocks side by side, into a destination row of three blocks.
    std::vector<uint8_t> dxt1(16), dxt5(48, 0);
    for (int i = 0; i < 16; ++i)
        dxt1[i] = uint8_t(0x10 + i);
    BlitCopyCompressedDXT1ToDXT5(dxt1.data(), 8, 4, dxt5.data(), 12, 4);
    for (int b = 0; b < 2; ++b)
    {
        // A DXT5 block is 8 bytes of alpha followed by a colour block laid out as in DXT1. Eight
        // 0xFF bytes decode to alpha 255 for all pixels, so the result is opaque.
        EXPECT_EQ(std::vector<uint8_t>(dxt5.begin() + b * 16, dxt5.begin() + b * 16 + 8), std::vector<uint8_t>(8, 0xFF));
        EXPECT_EQ(std::vector<uint8_t>(dxt5.begin() + b * 16 + 8, dxt5.begin() + b * 16 + 16),
                  std::vector<uint8_t>(dxt1.begin() + b * 8, dxt1.begin() + b * 8 + 8));
    }
    // The third block of the wider destination row, from byte 32 on, is not touched.
    EXPECT_EQ(dxt5[32], 0);
}
}
