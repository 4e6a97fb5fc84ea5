/*
 * Checks the pixel operations used on albedo textures: extrapolating a colour from its neighbours,
 * dilating lit areas with or without a chart mask, halving, and reordering channels. Small images
 * are written as rows of letters and reduced to coverage strings, so expected shapes can be read
 * directly. The last test runs the combined routine and compares it with the same steps done one
 * at a time.
 */
#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "LogCapture.h"
#include "Runtime/GI/AlbedoRenderer.h"
#include "Runtime/GI/GIDataFiles.h"
#include "Runtime/Graphics/Image.h"

namespace
{
typedef std::vector<ColorRGBA32> Pixels;

ColorRGBA32 C(uint8_t r, uint8_t g, uint8_t b, uint8_t a)
{
    return ColorRGBA32(r, g, b, a);
}

// Rows of '.' (empty) and letters: r red, g green, w white, h half-alpha blue.
Pixels Parse(const std::vector<std::string>& rows)
{
    // Rows are simply appended, so they must all have the same length, which is the width to pass
    // on.
    Pixels pixels;
    for (const std::string& row : rows)
        for (char c : row)
            switch (c)
            {
            case 'r': pixels.push_back(C(255, 0, 0, 255)); break;
            case 'g': pixels.push_back(C(0, 255, 0, 255)); break;
            case 'w': pixels.push_back(C(255, 255, 255, 255)); break;
            case 'h': pixels.push_back(C(0, 0, 255, 127)); break;
            default: pixels.push_back(C(0, 0, 0, 0)); break;
            }
    return pixels;
}

// '#' where alpha is set.
std::vector<std::string> Coverage(const Pixels& pixels, int width)
{
    std::vector<std::string> rows;
    // The pixel count must be a multiple of width, or the last row would read past the end.
    for (size_t i = 0; i < pixels.size(); i += width)
    {
        std::string row;
        for (int x = 0; x < width; ++x)
            row += pixels[i + x].a != 0 ? '#' : '.';
        rows.push_back(row);
    }
    return rows;
}

// One pass into a separate target of the same size, so that texels filled in this pass are not
// taken as sources. The rows are tightly packed, hence width is also passed as the stride.
Pixels DilateOnce(const Pixels& source, int width, int height, const ChartMask* mask = nullptr)
{
    Pixels target(source.size());
    Dilate(source.data(), target.data(), width, height, width, mask);
    return target;
}

// The row pitch is given in bytes, four per pixel: a 10-pixel row takes 40.
ImageReference Reference(Pixels& pixels, int width, int height)
{
    return ImageReference(width, height, width * 4, kTexFormatRGBA32, reinterpret_cast<uint8_t*>(pixels.data()));
}
}

TEST(GIAlbedoOpsTest, ExtrapolateWeighsColourByAlpha)
{
    // Red gets 255 × 3/4 = 191.25 and blue 255 × 1/4 = 63.75, both truncated. Alpha is averaged
    // over the two lit pixels, not all four: 255 × 2/3 = 170. The fourth pixel has colour but zero
    // alpha and so adds nothing.
    const Pixels pixels = { C(255, 0, 0, 255), C(0, 0, 255, 85), C(0, 0, 0, 0), C(10, 10, 10, 0) };
    const int all[4] = { 0, 1, 2, 3 };
    ColorRGBA32 out;
    Extrapolate(pixels.data(), out, all, 4);
    // a = 1 and 1/3: red 1 / (4/3), blue (1/3) / (4/3); alpha (4/3) / 2.
    EXPECT_EQ(191, out.r);
    EXPECT_EQ(0, out.g);
    EXPECT_EQ(63, out.b);
    EXPECT_EQ(170, out.a);

    const int empty[2] = { 2, 3 };
    ColorRGBA32 untouched = C(1, 2, 3, 4);
    Extrapolate(pixels.data(), untouched, empty, 2);
    // With no lit pixel among the indices the output is left unwritten, so the caller's earlier
    // value stays.
    EXPECT_EQ(C(1, 2, 3, 4), untouched);

    // Chart 1 leaves out the red pixel. The blue one is then the only lit source, so its colour
    // and its alpha of 85 come through unchanged.
    const int32_t charts[4] = { 0, 1, 1, 1 };
    ColorRGBA32 charted;
    Extrapolate(pixels.data(), charted, all, 4, charts, 1);
    EXPECT_EQ(C(0, 0, 255, 85), charted);
}

TEST(GIAlbedoOpsTest, DilationGrowsOneTexelPerPassAndCountsNeighboursInsideTheImage)
{
    const Pixels start = Parse({ ".....", ".....", "..r..", ".....", "....." });
    const Pixels once = DilateOnce(start, 5, 5);
    EXPECT_EQ(std::vector<std::string>({ ".....", ".###.", ".###.", ".###.", "....." }), Coverage(once, 5));
    // Index 6 is texel (1, 1), diagonal to the red centre: diagonal neighbours count, and empty
    // ones do not dim the result.
    EXPECT_EQ(C(255, 0, 0, 255), once[6]);
    const Pixels twice = DilateOnce(once, 5, 5);
    EXPECT_EQ(std::vector<std::string>(5, "#####"), Coverage(twice, 5));

    // The new alpha is the mean alpha of the lit neighbours: a corner next to a half and a full texel.
    const Pixels corner = Parse({ "h.", ".w" });
    const Pixels cornerOut = DilateOnce(corner, 2, 2);
    // (127 + 255) / 2 = 191; the empty fourth texel is left out of the mean.
    EXPECT_NEAR(191, cornerOut[1].a, 1);
    // Interior texel surrounded by 8 lit ones.
    const Pixels ring = Parse({ "www", "w.w", "www" });
    EXPECT_EQ(C(255, 255, 255, 255), DilateOnce(ring, 3, 3)[4]);
    // Nothing lit: stays zero.
    const Pixels dark = Parse({ "...", "...", "..." });
    EXPECT_EQ(Coverage(dark, 3), Coverage(DilateOnce(dark, 3, 3), 3));
}

TEST(GIAlbedoOpsTest, ChartMaskKeepsColourInsideItsChart)
{
    const Pixels start = Parse({ "r...g", "r...g", "r...g" });
    ChartMask* mask = ChartMask::Create(5, 3);
    // Columns 0 and 1 form chart 0, columns 2 to 4 chart 1.
    const int32_t charts[15] = { 0, 0, 1, 1, 1, 0, 0, 1, 1, 1, 0, 0, 1, 1, 1 };
    std::memcpy(mask->data, charts, sizeof(charts));
    Pixels image = start;
    // Green needs two passes to get from column 4 to column 2. Without the mask, red from column 1
    // would mix into column 2 in the second pass; the third pass shows that the border holds.
    for (int pass = 0; pass < 3; ++pass)
        image = DilateOnce(image, 5, 3, mask);
    for (int y = 0; y < 3; ++y)
    {
        EXPECT_EQ(C(255, 0, 0, 255), image[y * 5 + 1]) << y;
        for (int x = 2; x < 5; ++x)
            EXPECT_EQ(C(0, 255, 0, 255), image[y * 5 + x]) << x << "," << y;
    }
    mask->Release();
}

TEST(GIAlbedoOpsTest, AMaskOfAnotherSizeOrWithoutDataIsIgnoredWithAnError)
{
    Pixels start(64);
    // Index 27 is column 3, row 3, far enough from the edges for a full 3 × 3 square.
    start[27] = C(255, 0, 0, 255);
    const Pixels plain = DilateOnce(start, 8, 8);
    ChartMask* small = ChartMask::Create(4, 4);
    std::memset(small->data, 0, 16 * 4);
    ChartMask* empty = ChartMask::Create(0, 8);
    for (ChartMask* mask : { small, empty })
    {
        LogCapture log;
        const Pixels masked = DilateOnce(start, 8, 8, mask);
        EXPECT_EQ(Coverage(plain, 8), Coverage(masked, 8));
        EXPECT_TRUE(log.HasError("chart mask")) << mask->width;
        // One error per call, not one for each of the 64 texels.
        EXPECT_EQ(1u, log.Lines().size());
    }
    small->Release();
    empty->Release();
}

TEST(GIAlbedoOpsTest, DownsampleSwizzleAndTheStackRule)
{
    // 5 × 2: the last column is dropped; sums truncated.
    Pixels pixels = { C(0, 0, 0, 0), C(1, 1, 1, 1), C(4, 0, 0, 0), C(4, 0, 0, 0), C(99, 99, 99, 99),
                      C(2, 2, 2, 2), C(4, 4, 4, 4), C(4, 0, 0, 0), C(3, 0, 0, 0), C(99, 99, 99, 99) };
    // Works in place and packs the result at the front. The first block gives (0 + 1 + 2 + 4) / 4
    // = 1.75, stored as 1; the second gives 15 / 4 = 3.75 in red, stored as 3.
    Downsample(pixels.data(), 5, 2, 5);
    EXPECT_EQ(C(1, 1, 1, 1), pixels[0]);
    EXPECT_EQ(C(3, 0, 0, 0), pixels[1]);

    uint8_t bytes[8] = { 1, 2, 3, 4, 5, 6, 7, 8 };
    Swizzle(bytes, 2, 1);
    // The first byte of every four moves to the end.
    EXPECT_EQ(std::vector<uint8_t>({ 2, 3, 4, 1, 6, 7, 8, 5 }), std::vector<uint8_t>(bytes, bytes + 8));

    // Below and above the 125-pixel stack limit the same work gives the same pixels.
    for (int size : { 10, 12 })
    {
        // 10 × 10 = 100 pixels stays under the limit, 12 × 12 = 144 exceeds it.
        Pixels image(size * size);
        image[(size / 2) * size + size / 2] = C(200, 100, 50, 255);
        ImageReference reference = Reference(image, size, size);
        Pixels out(size * size);
        DilateAndDownsample(reference, 2, 1, out.data(), nullptr);
        // Dilated twice: a 5 × 5 square; halved: its 2 × 2 blocks.
        Pixels expected = image;
        expected = DilateOnce(DilateOnce(expected, size, size), size, size);
        Downsample(expected.data(), size, size, size);
        // Only the halved image is compared, 25 pixels for size 10; the rest of either buffer is
        // no part of the result.
        for (int i = 0; i < (size / 2) * (size / 2); ++i)
            EXPECT_EQ(expected[i], out[i]) << size << " " << i;
    }
}
