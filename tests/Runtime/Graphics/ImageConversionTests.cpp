// PNG and JPEG bytes made at test time with libpng and libjpeg-turbo, loaded into textures on the headless
// OpenGL ES device and drawn; textures encoded back and read with libpng; the question-mark image for bytes that
// do not decode. Frames stay in the test's output folder.
#include <gtest/gtest.h>

#include <cmath>
#include <cstring>
#include <random>
#include <string>
#include <vector>

#include <png.h>

#include "Runtime/Graphics/ImageConversion.h"
#include "Runtime/Graphics/Texture2D.h"
#include "Runtime/Shaders/GraphicsCaps.h"

#include "PngJpegTestSupport.h"

namespace
{
using pngjpegtest::LoggedMessages;
using pngjpegtest::PngFixture;

// The question-mark image, bottom row first.
const char* const kQuestionMark[8] = {"...RR...", "...RR...", "........", "...RR...",
                                      "....RR..", ".RR..RR.", ".RR..RR.", "..RRRR.."};

// Has no state of its own, just static helpers; the device and the frame helpers are inherited.
class ImageConversionTest : public pngjpegtest::PngJpegDeviceTest
{
protected:
    // ARGB32 bytes of texture row y (bottom first), pixel x.
    static const uint8_t* Pixel(Texture2D& texture, int x, int y)
    {
        // The pixel size follows the texture's present format, so this also serves RGB24: pixel
        // (1, 2) of an 8-wide RGB24 texture starts at byte (2 * 8 + 1) * 3 = 51. Coordinates are
        // not checked.
        const int bytes = GetBytesFromTextureFormat(texture.GetTextureFormat());
        return texture.GetRawImageData() + ((size_t)y * (size_t)texture.GetDataWidth() + (size_t)x) * (size_t)bytes;
    }

    static void ExpectQuestionMark(Texture2D& texture)
    {
        // Format and size are asserted first because the loop below indexes an 8 x 8 image of
        // three-byte pixels. A failed ASSERT leaves this helper, not the test that called it.
        ASSERT_EQ(texture.GetTextureFormat(), kTexFormatRGB24);
        ASSERT_EQ(texture.GetDataWidth(), 8);
        ASSERT_EQ(texture.GetDataHeight(), 8);
        for (int y = 0; y < 8; ++y)
            for (int x = 0; x < 8; ++x)
            {
                const uint8_t* p = Pixel(texture, x, y);
                // Red is 255, 0, 0 and the background 255, 255, 255, so the first channel is the
                // same in both and the other two tell them apart.
                const bool red = kQuestionMark[y][x] == 'R';
                ASSERT_EQ(p[0], 255) << x << "," << y;
                ASSERT_EQ(p[1], red ? 0 : 255) << x << "," << y;
                ASSERT_EQ(p[2], red ? 0 : 255) << x << "," << y;
            }
    }

    // An RGBA gradient, rows top first: red across, green down, blue and alpha from both.
    static std::vector<uint8_t> GradientRGBA(int width, int height)
    {
        // Width and height must be at least 2, or the divisions are by zero. At width 64 the last
        // column has red 255 and alpha 255 - 126 = 129; larger sums wrap in the cast to a byte.
        std::vector<uint8_t> rows;
        for (int y = 0; y < height; ++y)
            for (int x = 0; x < width; ++x)
                rows.insert(rows.end(), {(uint8_t)(x * 255 / (width - 1)), (uint8_t)(y * 255 / (height - 1)),
                                         (uint8_t)((x + y) * 2), (uint8_t)(255 - x * 2)});
        return rows;
    }
};

// ---------------------------------------------------------------------------------------------------------------
// Decoding

TEST_F(ImageConversionTest, PngDecodingTable)
{
    // Grey, 4 bits: two pixels a byte, values 0..15 widened to 0..255; the file's top row becomes texture row 1.
    PngFixture grey;
    grey.width = 4;
    grey.height = 2;
    grey.bitDepth = 4;
    grey.colorType = PNG_COLOR_TYPE_GRAY;
    // Two bytes a row: the top row is 0, 1, 2, 3 and the bottom row 4, 5, 6, 15. Widening
    // multiplies by 17, so 6 becomes 0x66 and 15 becomes 0xFF.
    grey.rows = {0x01, 0x23, 0x45, 0x6F};
    const std::vector<uint8_t> greyBytes = pngjpegtest::WritePng(grey);

    // Palette of three colours with per-entry alpha for the first two.
    PngFixture palette;
    palette.width = 3;
    palette.height = 1;
    palette.colorType = PNG_COLOR_TYPE_PALETTE;
    palette.palette = {255, 0, 0, 0, 255, 0, 0, 0, 255};
    // The third colour has no entry here, and PNG then makes it opaque. The first is fully
    // transparent, yet its red is expected to survive: colours are not multiplied by alpha.
    palette.transparency = {0, 128};
    palette.rows = {0, 1, 2};

    // 16 bits a channel, little-endian rows here: the high bytes are kept.
    PngFixture deep;
    deep.width = 2;
    deep.height = 1;
    deep.bitDepth = 16;
    deep.colorType = PNG_COLOR_TYPE_RGB_ALPHA;
    // The first red sample is 0x12FF. Keeping the high byte gives 0x12, while rounding to 8 bits
    // would give 0x13, so this value tells the two apart.
    deep.rows = {0xFF, 0x12, 0x01, 0x34, 0xAA, 0x56, 0x00, 0x78, 0x00, 0x9A, 0x00, 0xBC, 0x00, 0xDE, 0x00, 0xF0};

    struct Row
    {
        const char* name;
        std::vector<uint8_t> bytes;
        int width, height;
        // ARGB per texture pixel, bottom row first.
        std::vector<uint8_t> expected;
    } rows[] = {
        {"grey 4-bit", greyBytes, 4, 2,
         {255, 0x44, 0x44, 0x44, 255, 0x55, 0x55, 0x55, 255, 0x66, 0x66, 0x66, 255, 0xFF, 0xFF, 0xFF,
          255, 0x00, 0x00, 0x00, 255, 0x11, 0x11, 0x11, 255, 0x22, 0x22, 0x22, 255, 0x33, 0x33, 0x33}},
        {"palette with transparency", pngjpegtest::WritePng(palette), 3, 1,
         {0, 255, 0, 0, 128, 0, 255, 0, 255, 0, 0, 255}},
        {"16-bit RGBA", pngjpegtest::WritePng(deep), 2, 1, {0x78, 0x12, 0x34, 0x56, 0xF0, 0x9A, 0xBC, 0xDE}},
    };
    for (const Row& row : rows)
    {
        SCOPED_TRACE(row.name);
        // Starts with another size and format than any row expects, so the load has to replace
        // both.
        Texture2D* texture = MakeTexture(2, 2, kTexFormatRGBA32);
        ASSERT_TRUE(LoadMemoryBufferIntoTexture(*texture, row.bytes.data(), row.bytes.size(), 0, false));
        ASSERT_EQ(texture->GetTextureFormat(), kTexFormatARGB32);
        ASSERT_EQ(texture->GetDataWidth(), row.width);
        ASSERT_EQ(texture->GetDataHeight(), row.height);
        // Copies just as many bytes as the row expects; the asserts on format and size before it
        // make that length fit.
        const std::vector<uint8_t> actual(texture->GetRawImageData(),
                                          texture->GetRawImageData() + row.expected.size());
        EXPECT_EQ(actual, row.expected);
    }
}

TEST_F(ImageConversionTest, InterlacingAndGamma)
{
    // 13 x 11 is no multiple of 8, so the interlacing passes also meet incomplete 8 x 8 tiles at
    // the right and bottom edges.
    PngFixture plain;
    plain.width = 13;
    plain.height = 11;
    plain.colorType = PNG_COLOR_TYPE_RGB_ALPHA;
    std::mt19937 random(7);
    for (int i = 0; i < plain.width * plain.height * 4; ++i)
        plain.rows.push_back((uint8_t)random());
    // The variants are copied once the pixels are filled in, so each differs from the plain file
    // in a single setting.
    PngFixture interlaced = plain;
    interlaced.interlaced = true;
    PngFixture halfGamma = plain;
    halfGamma.gamma = 0.5;
    PngFixture unitGamma = plain;
    unitGamma.gamma = 1.0;

    // Returns a copy of the texture's ARGB bytes, so results stay comparable after further loads.
    // The size of the plain fixture fits the variants too.
    auto load = [&](const PngFixture& fixture) {
        const std::vector<uint8_t> bytes = pngjpegtest::WritePng(fixture);
        Texture2D* texture = MakeTexture(2, 2, kTexFormatRGBA32);
        EXPECT_TRUE(LoadMemoryBufferIntoTexture(*texture, bytes.data(), bytes.size(), 0, false));
        EXPECT_EQ(texture->GetTextureFormat(), kTexFormatARGB32);
        return std::vector<uint8_t>(texture->GetRawImageData(),
                                    texture->GetRawImageData() + (size_t)plain.width * plain.height * 4);
    };
    const std::vector<uint8_t> reference = load(plain);
    // Row 0 of the texture is the file's last row; its first pixel the bottom-left one.
    const uint8_t* bottomLeft = plain.rows.data() + (size_t)(plain.height - 1) * plain.width * 4;
    // The file stores RGBA and the texture ARGB: alpha moves to byte 0 and the colours shift up by
    // one.
    EXPECT_EQ(reference[0], bottomLeft[3]);
    EXPECT_EQ(reference[1], bottomLeft[0]);
    EXPECT_EQ(reference[2], bottomLeft[1]);
    EXPECT_EQ(reference[3], bottomLeft[2]);

    EXPECT_EQ(load(interlaced), reference) << "Adam7 decodes to the same pixels";
    EXPECT_EQ(load(halfGamma), reference) << "file gamma 0.5 against screen gamma 2.0 is no correction";
    // The correction exponent is 1 / (1.0 * 2.0) = 0.5, so a value of 64 becomes about 128, while
    // 0 and 255 stay as they are.
    const std::vector<uint8_t> corrected = load(unitGamma);
    int brighter = 0;
    // Byte 0 of a pixel is alpha, which gamma leaves alone. Of the 572 bytes 429 are colours, and
    // more than 286 of them have to rise.
    for (size_t i = 0; i < corrected.size(); ++i)
        if (i % 4 != 0 && corrected[i] > reference[i])
            ++brighter;
    EXPECT_GT(brighter, (int)corrected.size() / 2) << "file gamma 1.0 raises the colours";
}

TEST_F(ImageConversionTest, JpegDecoding)
{
    // The size keeps the gradients inside a byte: red ends at 23 * 10 = 230 and green at 15 * 15 =
    // 225. A wrap would make a sharp edge, which JPEG reproduces badly.
    const int width = 24, height = 16;
    std::vector<uint8_t> rgb;
    for (int y = 0; y < height; ++y)
        for (int x = 0; x < width; ++x)
            rgb.insert(rgb.end(), {(uint8_t)(x * 10), (uint8_t)(y * 15), 128});
    const std::vector<uint8_t> jpeg = pngjpegtest::WriteJpeg(width, height, rgb, 95);
    Texture2D* texture = MakeTexture(4, 4, kTexFormatARGB32);
    ASSERT_TRUE(LoadMemoryBufferIntoTexture(*texture, jpeg.data(), jpeg.size(), 0, false));
    ASSERT_EQ(texture->GetTextureFormat(), kTexFormatRGB24);
    ASSERT_EQ(texture->GetDataWidth(), width);
    ASSERT_EQ(texture->GetDataHeight(), height);
    // The largest difference over all pixels and channels. File row y is texture row height - 1 -
    // y, and the casts to int keep the subtraction signed.
    int worst = 0;
    for (int y = 0; y < height; ++y)
        for (int x = 0; x < width; ++x)
            for (int c = 0; c < 3; ++c)
                worst = std::max(worst, std::abs((int)Pixel(*texture, x, height - 1 - y)[c] -
                                                 (int)rgb[((size_t)y * width + x) * 3 + c]));
    // JPEG is lossy even at quality 95, so the pixels need only come close.
    EXPECT_LE(worst, 8);

    // Cut in the middle of the scan: what is there decodes, the rest ends as if the image ended; full size, true.
    size_t scan = 2;
    // Searches for the start-of-scan marker, 0xFF 0xDA, from just behind the two-byte start of the
    // image. The bound keeps the read of the second byte inside the data.
    while (scan + 1 < jpeg.size() && !(jpeg[scan] == 0xFF && jpeg[scan + 1] == 0xDA))
        ++scan;
    // Without this a marker that was not found would go unnoticed, and the cut would fall at the
    // end of the file.
    ASSERT_LT(scan + 1, jpeg.size());
    Texture2D* cut = MakeTexture(4, 4, kTexFormatARGB32);
    // Keeps the headers and half of what follows the marker: with the scan at 600 of 1000 bytes,
    // 800 are passed.
    EXPECT_TRUE(LoadMemoryBufferIntoTexture(*cut, jpeg.data(), scan + (jpeg.size() - scan) / 2, 0, false));
    EXPECT_EQ(cut->GetTextureFormat(), kTexFormatRGB24);
    EXPECT_EQ(cut->GetDataWidth(), width);
    EXPECT_EQ(cut->GetDataHeight(), height);
    // The file's top row arrived intact.
    EXPECT_NEAR(Pixel(*cut, 1, height - 1)[0], rgb[3], 8);
}

TEST_F(ImageConversionTest, BytesThatDoNotDecodeGiveTheQuestionMark)
{
    PngFixture small;
    small.width = 16;
    small.height = 16;
    small.colorType = PNG_COLOR_TYPE_RGB_ALPHA;
    // Random pixels hardly compress, so the image data is far longer than the 40 bytes kept of it
    // below.
    std::mt19937 random(3);
    for (int i = 0; i < 16 * 16 * 4; ++i)
        small.rows.push_back((uint8_t)random());
    const std::vector<uint8_t> png = pngjpegtest::WritePng(small);
    // Find the IDAT chunk and cut inside its data.
    size_t idat = 8;
    // A chunk is a four-byte big-endian length, a four-byte type, the data and a four-byte
    // checksum, so the next one lies 12 plus the length further on. The header chunk holds 13
    // bytes and takes the walk from 8 to 33.
    while (idat + 8 < png.size() && std::memcmp(png.data() + idat + 4, "IDAT", 4) != 0)
        idat += 12 + ((size_t)png[idat] << 24 | (size_t)png[idat + 1] << 16 | (size_t)png[idat + 2] << 8 | png[idat + 3]);
    ASSERT_LT(idat + 8, png.size());
    // idat + 8 is where the chunk's data begins. The copy ends 40 bytes into it, with no checksum
    // and no end chunk.
    const std::vector<uint8_t> insideIdat(png.begin(), png.begin() + (long)(idat + 8 + 40));

    const uint8_t text[] = {'G', 'I', 'F', '8', '9', 'a'};
    // One byte short of the full eight-byte signature, though the first byte already says PNG.
    const uint8_t shortPng[] = {0x89, 'P', 'N', 'G', '\r', '\n', 0x1A};
    // A start-of-image marker and an application segment whose length field is cut after one byte.
    const uint8_t jpegStart[] = {0xFF, 0xD8, 0xFF, 0xE0, 0x00};
    struct Row
    {
        // The empty row passes a valid pointer with size 0 and the null row no pointer at all, so
        // size and pointer are tested separately.
        const char* name;
        const uint8_t* data;
        size_t size;
    } rows[] = {
        {"neither 0xFF nor 0x89", text, sizeof(text)},
        {"7-byte PNG", shortPng, sizeof(shortPng)},
        {"empty", text, 0},
        {"null", nullptr, 0},
        {"JPEG without an image", jpegStart, sizeof(jpegStart)},
        {"PNG cut inside IDAT", insideIdat.data(), insideIdat.size()},
    };
    for (const Row& row : rows)
    {
        SCOPED_TRACE(row.name);
        // Has the size of the cut PNG and mip maps, so the checks below show that the size, the
        // format and the mip chain are all replaced.
        Texture2D* texture = MakeTexture(16, 16, kTexFormatARGB32, true);
        // The call reports success although nothing decoded. Unlike the cut JPEG above, a cut PNG
        // keeps none of its picture.
        EXPECT_TRUE(LoadMemoryBufferIntoTexture(*texture, row.data, row.size, 0, false));
        ExpectQuestionMark(*texture);
        EXPECT_FALSE(texture->HasMipMap());
        EXPECT_TRUE(texture->IsUploaded());
    }
}

// ---------------------------------------------------------------------------------------------------------------
// The texture loaded into

TEST_F(ImageConversionTest, TargetTextureReuseAndReinitialisation)
{
    PngFixture fixture;
    fixture.width = 8;
    fixture.height = 4;
    fixture.colorType = PNG_COLOR_TYPE_RGB;
    // Red climbs by 8 a pixel up to 31 * 8 = 248. Green and blue are constant, so averaging into a
    // smaller mip level cannot change them.
    for (int i = 0; i < 8 * 4; ++i)
        fixture.rows.insert(fixture.rows.end(), {(uint8_t)(i * 8), 40, 200});
    const std::vector<uint8_t> png = pngjpegtest::WritePng(fixture);

    // Same size and format: the same pixel buffer is written.
    Texture2D* same = MakeTexture(8, 4, kTexFormatARGB32);
    // Taken before the load; the same address afterwards shows that the storage was not allocated
    // again.
    const uint8_t* before = same->GetRawImageData();
    ASSERT_TRUE(LoadMemoryBufferIntoTexture(*same, png.data(), png.size(), 0, false));
    EXPECT_EQ(same->GetRawImageData(), before);
    // Texture row 3 is the file's top row, so this is pixel 1 with red 8, which stands behind
    // alpha at byte 1.
    EXPECT_EQ(Pixel(*same, 1, 3)[1], 8);

    // Another size with mip maps: initialised again with the mip flag and uninitialised memory, levels rebuilt.
    Texture2D* mipped = MakeTexture(32, 32, kTexFormatARGB32, true);
    ASSERT_TRUE(LoadMemoryBufferIntoTexture(*mipped, png.data(), png.size(), 0, false));
    // Compared as a whole, so an extra flag fails as well as a lacking one.
    EXPECT_EQ(mipped->GetInitFlags(), Texture2D::kMipmapMask | Texture2D::kNoInitializeMask);
    EXPECT_EQ(mipped->GetDataWidth(), 8);
    EXPECT_TRUE(mipped->HasMipMap());
    // Byte 3 of the first pixel in level 1 is its blue in ARGB order. The image is smaller than
    // the texture was, so old contents cannot pass for the new level.
    const uint8_t* level1 = mipped->GetTextureData()->GetImageData(0, 1);
    EXPECT_EQ(level1[3], 200) << "the rebuilt level holds the image's blue";
    EXPECT_TRUE(mipped->IsUploaded());

    // Not readable afterwards: the CPU copy goes with the upload, and unloading keeps the device texture.
    Texture2D* locked = MakeTexture(2, 2, kTexFormatARGB32);
    // The last argument is the one that gives up the readable copy; the two loads above pass false
    // and keep theirs.
    ASSERT_TRUE(LoadMemoryBufferIntoTexture(*locked, png.data(), png.size(), 0, true));
    EXPECT_FALSE(locked->GetIsReadable());
    EXPECT_EQ(locked->GetTextureData(), nullptr);
    EXPECT_TRUE(locked->IsUploaded());
    locked->UnloadFromGfxDevice(false);
    EXPECT_TRUE(locked->IsUploaded()) << "unreloadable";
}

TEST_F(ImageConversionTest, CompressedLoadsStopWithZeroedDXTData)
{
    PngFixture fixture;
    fixture.width = 8;
    fixture.height = 8;
    fixture.colorType = PNG_COLOR_TYPE_RGB_ALPHA;
    fixture.rows.assign(8 * 8 * 4, 0x5A);
    const std::vector<uint8_t> png = pngjpegtest::WritePng(fixture);
    // Twice as wide as the PNG, so the width checked below also tells which image set the size.
    std::vector<uint8_t> rgb(16 * 8 * 3, 90);
    const std::vector<uint8_t> jpeg = pngjpegtest::WriteJpeg(16, 8, rgb, 90);

    struct Row
    {
        const char* name;
        // What the device claims about DXT support, and further down the call's result and the
        // format the texture ends in. A PNG with alpha goes to DXT5, a JPEG to DXT1 even when the
        // texture started as DXT5.
        bool capability;
        const std::vector<uint8_t>* bytes;
        TextureFormat start;
        bool result;
        TextureFormat format;
        int width;
    } rows[] = {
        {"PNG, DXT on", true, &png, kTexFormatDXT5, false, kTexFormatDXT5, 8},
        {"JPEG, DXT on", true, &jpeg, kTexFormatDXT5, false, kTexFormatDXT1, 16},
        {"PNG, DXT off", false, &png, kTexFormatDXT5, true, kTexFormatARGB32, 8},
        {"JPEG, DXT off", false, &jpeg, kTexFormatDXT1, true, kTexFormatRGB24, 16},
    };
    for (const Row& row : rows)
    {
        SCOPED_TRACE(row.name);
        // This is global state, so it is set before the texture is made and loaded; both steps
        // then run under the row's setting.
        gGraphicsCaps.hasS3TC = row.capability;
        Texture2D* texture = MakeTexture(4, 4, row.start);
        // The 2 asks for compression, where the other tests pass 0. With DXT on the call returns
        // false but has already changed format and size; with DXT off it loads uncompressed and
        // returns true.
        EXPECT_EQ(LoadMemoryBufferIntoTexture(*texture, row.bytes->data(), row.bytes->size(), 2, false), row.result);
        EXPECT_EQ(texture->GetTextureFormat(), row.format);
        EXPECT_EQ(texture->GetDataWidth(), row.width);
        EXPECT_EQ(texture->GetDataHeight(), 8);
        if (!row.result)
        {
            const SharedTextureData* data = texture->GetTextureData();
            // An ASSERT, because the loop below reads through the pointer.
            ASSERT_NE(data, nullptr);
            bool zero = true;
            // Covers the whole allocation, not just the first block.
            for (uint32_t i = 0; i < data->GetDataSize(); ++i)
                zero = zero && data->GetData()[i] == 0;
            EXPECT_TRUE(zero) << "no uninitialised blocks are left for a later upload";
        }
    }
}

// ---------------------------------------------------------------------------------------------------------------
// Encoding

TEST_F(ImageConversionTest, PngEncodingTable)
{
    // The colour type the file should have for a texture format: Alpha8 is written with all four
    // channels, RGB565 as plain RGB.
    struct Row
    {
        TextureFormat format;
        int colorType;
    } rows[] = {
        {kTexFormatRGBA32, PNG_COLOR_TYPE_RGB_ALPHA}, {kTexFormatARGB32, PNG_COLOR_TYPE_RGB_ALPHA},
        {kTexFormatRGB24, PNG_COLOR_TYPE_RGB},         {kTexFormatAlpha8, PNG_COLOR_TYPE_RGB_ALPHA},
        {kTexFormatRGB565, PNG_COLOR_TYPE_RGB},
    };
    // Small odd sizes, so the row lengths are not multiples of four in the three-byte format.
    const int width = 5, height = 3;
    for (const Row& row : rows)
    {
        SCOPED_TRACE(row.format);
        Image image(width, height, row.format);
        Image rgba(width, height, kTexFormatRGBA32);
        for (int y = 0; y < height; ++y)
            for (int x = 0; x < width; ++x)
            {
                // The largest values are 4 * 60 = 240 and 2 * 120 = 240, so nothing wraps and
                // pixels differ by column and row.
                uint8_t* p = rgba.GetRowPtr(y) + x * 4;
                p[0] = (uint8_t)(x * 60);
                p[1] = (uint8_t)(y * 120);
                p[2] = 200;
                p[3] = (uint8_t)(100 + x);
            }
        image.BlitImage(rgba);
        // What the image holds, as RGBA.
        Image expected(width, height, kTexFormatRGBA32);
        // Converting back from the tested format puts its losses, such as the low bits RGB565
        // drops, into the expected pixels too. What is compared is then the encoder, not the
        // conversion.
        expected.BlitImage(image);

        dynamic_array<uint8_t> bytes;
        ASSERT_TRUE(ConvertImageToPNGBuffer(image, bytes));
        const pngjpegtest::DecodedPng decoded = pngjpegtest::ReadPng(bytes.data(), bytes.size());
        ASSERT_TRUE(decoded.ok);
        EXPECT_EQ(decoded.colorType, row.colorType);
        EXPECT_EQ(decoded.bitDepth, 8);
        ASSERT_EQ(decoded.width, width);
        ASSERT_EQ(decoded.height, height);
        // File row 0 is the image's top row.
        for (int y = 0; y < height; ++y)
            for (int x = 0; x < width; ++x)
            {
                // The decoded file runs from the top and the image from the bottom, so file row 0
                // is compared with image row 2.
                const uint8_t* want = expected.GetRowPtr(height - 1 - y) + x * 4;
                const uint8_t* got = decoded.rgba.data() + ((size_t)y * width + x) * 4;
                // An RGB file stores no alpha, so the fourth channel is left out there.
                const int channels = row.colorType == PNG_COLOR_TYPE_RGB ? 3 : 4;
                for (int c = 0; c < channels; ++c)
                    ASSERT_EQ(got[c], want[c]) << x << "," << y << " channel " << c;
            }
    }
}

TEST_F(ImageConversionTest, BufferGrowth)
{
    // A small PNG fits in the first reservation.
    Image tiny(2, 2, kTexFormatRGB24);
    // 2 x 2 pixels of three bytes make the 12 bytes set here.
    std::memset(tiny.GetImageData(), 7, 12);
    dynamic_array<uint8_t> bytes;
    ASSERT_TRUE(ConvertImageToPNGBuffer(tiny, bytes));
    EXPECT_EQ(bytes.capacity(), 4096u);

    // Growth: at least half again, or all that is needed.
    dynamic_array<uint8_t> buffer;
    buffer.reserve(4096);
    std::vector<uint8_t> chunk(4000, 1);
    AppendToBufferWithSpaceReservation(buffer, chunk.data(), chunk.size());
    EXPECT_EQ(buffer.capacity(), 4096u);
    // 4000 + 200 = 4200 no longer fits 4096. Half again is 6144, which is enough, so that becomes
    // the capacity.
    AppendToBufferWithSpaceReservation(buffer, chunk.data(), 200);
    EXPECT_EQ(buffer.capacity(), 6144u);
    std::vector<uint8_t> large(20000, 2);
    // 4200 + 20000 = 24200 exceeds half again of 6144, which is 9216, so the capacity becomes
    // exactly what is needed.
    AppendToBufferWithSpaceReservation(buffer, large.data(), large.size());
    EXPECT_EQ(buffer.capacity(), 24200u);
    EXPECT_EQ(buffer.size(), 24200u);
    // The last byte of the small appends and the first of the large one: the old contents survived
    // the move and the new ones follow without a gap.
    EXPECT_EQ(buffer[4199], 1);
    EXPECT_EQ(buffer[4200], 2);
}

TEST_F(ImageConversionTest, JpegEncodingMatchesOneBufferEncode)
{
    // 589824 bytes of noise compress badly, which keeps the encoded file large enough to fill more
    // than one output buffer.
    const int width = 512, height = 384;
    std::mt19937 random(11);
    Image image(width, height, kTexFormatRGB24);
    // The same picture with its top row first, the order in which WriteJpeg is given it. Image row
    // 0 goes to row 383 here.
    std::vector<uint8_t> topFirst((size_t)width * height * 3);
    for (int y = 0; y < height; ++y)
        for (int x = 0; x < width * 3; ++x)
        {
            const uint8_t value = (uint8_t)random();
            image.GetRowPtr(y)[x] = value;
            topFirst[(size_t)(height - 1 - y) * width * 3 + x] = value;
        }
    dynamic_array<uint8_t> bytes;
    ASSERT_TRUE(ConvertImageToJPGBuffer(image, bytes, 90));
    ASSERT_GT(bytes.size(), 65535u) << "noise needs more than one output buffer";
    // Size, quality and pixels equal those of the call above, so any difference comes from how the
    // output was gathered.
    const std::vector<uint8_t> reference = pngjpegtest::WriteJpeg(width, height, topFirst, 90);
    // Has to stop the test on a difference, or the memcmp below could read past the shorter
    // buffer.
    ASSERT_EQ(bytes.size(), reference.size());
    EXPECT_EQ(0, std::memcmp(bytes.data(), reference.data(), reference.size()));
}

TEST_F(ImageConversionTest, EncodedTexturesLoadBackToTheirPixels)
{
    const TextureFormat formats[] = {kTexFormatARGB32, kTexFormatRGBA32, kTexFormatRGB24};
    for (TextureFormat format : formats)
    {
        SCOPED_TRACE(format);
        Texture2D* texture = MakeTexture(9, 7, format);
        std::vector<ColorRGBA32> colors(9 * 7);
        // i runs to 62, so red, green and alpha stay within a byte, while blue wraps: 37 * 7 = 259
        // becomes 3.
        for (size_t i = 0; i < colors.size(); ++i)
            colors[i] = ColorRGBA32((uint8_t)(i * 3), (uint8_t)(255 - i), (uint8_t)(i * 7), (uint8_t)(i * 4 + 1));
        texture->SetPixels32(0, colors.data(), (int)colors.size());
        dynamic_array<uint8_t> png;
        ASSERT_TRUE(texture->EncodeToPNG(png));
        Texture2D* loaded = MakeTexture(2, 2, kTexFormatRGBA32);
        ASSERT_TRUE(LoadMemoryBufferIntoTexture(*loaded, png.data(), png.size(), 0, false));
        // A file without alpha, as RGB24 gives, loads as ARGB32 too.
        EXPECT_EQ(loaded->GetTextureFormat(), kTexFormatARGB32);
        // The colours are read back from the source texture, so the comparison starts from what
        // its format really holds.
        const std::vector<ColorRGBA32> original = Colors(*texture), back = Colors(*loaded);
        ASSERT_EQ(back.size(), original.size());
        for (size_t i = 0; i < back.size(); ++i)
        {
            EXPECT_EQ(back[i].r, original[i].r);
            EXPECT_EQ(back[i].g, original[i].g);
            EXPECT_EQ(back[i].b, original[i].b);
            // RGB24 drops the alpha given to SetPixels32, and the loaded pixels are then opaque.
            EXPECT_EQ(back[i].a, format == kTexFormatRGB24 ? 255 : colors[i].a);
        }
    }

    // Garbage bytes: the question mark, and true.
    Texture2D* garbage = MakeTexture(4, 4, kTexFormatARGB32);
    const uint8_t bytes[] = {1, 2, 3, 4, 5};
    // The first byte matches neither image type, so this takes the same path as the unrecognised
    // bytes in the table above.
    EXPECT_TRUE(LoadMemoryBufferIntoTexture(*garbage, bytes, sizeof(bytes), 0, false));
    ExpectQuestionMark(*garbage);
}

TEST_F(ImageConversionTest, EncodeFailures)
{
    Texture2D* compressed = MakeTexture(8, 8, kTexFormatDXT5);
    dynamic_array<uint8_t> out;
    {
        // The log lives for this block alone, so the second case below starts with a fresh one.
        LoggedMessages log;
        EXPECT_FALSE(Texture2D_EncodeTo(compressed, out, 0, 0));
        const LoggedMessages::Entry* entry = log.Find("Unsupported texture format - needs to be ARGB32");
        ASSERT_NE(entry, nullptr);
        // The message names the texture it is about, so the log entry leads back to the object.
        EXPECT_EQ(entry->instanceID, compressed->GetInstanceID());
    }
    Texture2D* plain = MakeTexture(4, 4, kTexFormatRGBA32);
    {
        LoggedMessages log;
        // 0 was refused above because of the texture's format; here the format is fine and the
        // third argument, 2, is what fails. The message still speaks of JPG.
        EXPECT_FALSE(Texture2D_EncodeTo(plain, out, 2, 75));
        const LoggedMessages::Entry* entry = log.Find("Failed to encode to JPG");
        ASSERT_NE(entry, nullptr);
        EXPECT_TRUE(pngjpegtest::IsErrorMode(entry->mode));
        EXPECT_EQ(entry->instanceID, plain->GetInstanceID());
    }
    dynamic_array<uint8_t> jpeg;
    // The same texture with 1 succeeds, which ties the failure above to the argument and not to
    // the texture.
    EXPECT_TRUE(Texture2D_EncodeTo(plain, jpeg, 1, 75));
    ASSERT_GE(jpeg.size(), 2u);
    // 0xFF 0xD8 is the marker every JPEG file starts with.
    EXPECT_EQ(jpeg[0], 0xFF);
    EXPECT_EQ(jpeg[1], 0xD8);
}

// ---------------------------------------------------------------------------------------------------------------
// Drawn

TEST_F(ImageConversionTest, LoadedImagesDrawAsTheirSource)
{
    // The image has the size of the frame, so pixels can be compared one to one.
    const int size = kFrameSize;
    const std::vector<uint8_t> rgba = GradientRGBA(size, size);
    PngFixture fixture;
    fixture.width = size;
    fixture.height = size;
    fixture.colorType = PNG_COLOR_TYPE_RGB_ALPHA;
    fixture.rows = rgba;
    const std::vector<uint8_t> png = pngjpegtest::WritePng(fixture);
    std::vector<uint8_t> rgb;
    // Drops every fourth byte, since JPEG carries no alpha.
    for (size_t i = 0; i < rgba.size(); i += 4)
        rgb.insert(rgb.end(), {rgba[i], rgba[i + 1], rgba[i + 2]});
    const std::vector<uint8_t> jpeg = pngjpegtest::WriteJpeg(size, size, rgb, 95);

    struct Row
    {
        const char* name;
        const std::vector<uint8_t>* bytes;
        // PNG is lossless and must match exactly; JPEG may be off by up to 10 in a channel, and
        // its alpha is checked separately.
        int tolerance;
        bool alpha;
    } rows[] = {{"png_gradient", &png, 0, true}, {"jpeg_gradient", &jpeg, 10, false}};
    for (const Row& row : rows)
    {
        SCOPED_TRACE(row.name);
        Texture2D* texture = MakeTexture(2, 2, kTexFormatRGBA32);
        ASSERT_TRUE(LoadMemoryBufferIntoTexture(*texture, row.bytes->data(), row.bytes->size(), 0, false));
        m_Device->BeginFrame();
        Image frame;
        DrawTexture(*texture, frame);
        m_Device->EndFrame();
        // Kept before the comparison, so the picture is there to look at when the test fails.
        KeepFrame(frame, row.name);
        int worst = 0;
        for (int y = 0; y < size; ++y)
            for (int x = 0; x < size; ++x)
            {
                const uint8_t* got = frame.GetRowPtr(y) + x * 4;
                // The frame runs from the bottom and the source from the top, hence the flipped
                // row.
                const uint8_t* want = rgba.data() + ((size_t)(size - 1 - y) * size + x) * 4;
                for (int c = 0; c < (row.alpha ? 4 : 3); ++c)
                    worst = std::max(worst, std::abs((int)got[c] - (int)want[c]));
                // An image without alpha has to draw fully opaque.
                if (!row.alpha)
                    EXPECT_EQ(got[3], 255);
            }
        EXPECT_LE(worst, row.tolerance);
    }
}
}
