// Texture pixel operations on the headless OpenGL ES device: blocks and whole levels in and out, their messages,
// reading the frame back into textures, applying, resizing.
#include <gtest/gtest.h>

#include <cstring>
#include <string>
#include <vector>

#include "Runtime/Camera/RenderManager.h"
#include "Runtime/Graphics/Texture2D.h"

#include "PngJpegTestSupport.h"

namespace
{
using pngjpegtest::LoggedMessages;

// Fixture for the pixel tests. FillFrame draws a known pattern and leaves the frame open,
// FramePixel says what a given frame position must then read as, and SameColor and ExpectError do
// the comparing. A test that calls FillFrame has to call EndFrame on the device itself.
class TexturePixelOpsTest : public pngjpegtest::PngJpegDeviceTest
{
protected:
    // The frame's pattern: red across, green up, blue 100.
    static ColorRGBA32 FramePixel(int x, int y) { return ColorRGBA32((uint8_t)(x * 4), (uint8_t)(y * 4), 100, 255); }

    // Begins a frame and fills it with the pattern; the caller ends the frame.
    void FillFrame()
    {
        // The pattern is as large as the frame, one texel for one frame pixel, so FramePixel can
        // be compared with what is read back. Its red and green are coordinate times 4 cut to
        // eight bits: 63 gives 252, while 64 would wrap to 0.
        Texture2D* pattern = MakeTexture(kFrameSize, kFrameSize, kTexFormatRGBA32);
        std::vector<ColorRGBA32> colors;
        // Rows are the outer loop, so pixel (x, y) lands at index y * kFrameSize + x, the order in
        // which SetPixels32 takes a level.
        for (int y = 0; y < kFrameSize; ++y)
            for (int x = 0; x < kFrameSize; ++x)
                colors.push_back(FramePixel(x, y));
        pattern->SetPixels32(0, colors.data(), (int)colors.size());
        // Uploads the pixels without touching mip maps and keeps the texture readable. It has to
        // come before the draw, which uses the device's copy.
        pattern->Apply(false, false);
        // The frame stays open on return because a ReadPixels outside a frame logs an error of its
        // own, which would upset the error counts in the tests.
        m_Device->BeginFrame();
        Image frame;
        DrawTexture(*pattern, frame);
        KeepFrame(frame, "read_pixels_source");
    }

    static bool SameColor(const ColorRGBA32& a, const ColorRGBA32& b)
    {
        // An exact match on four channels, with no tolerance; where averaging is involved the
        // tests use EXPECT_NEAR on a channel instead.
        return a.r == b.r && a.g == b.g && a.b == b.b && a.a == b.a;
    }

    // The error logged with the texture's instance ID, or a failure.
    static void ExpectError(const LoggedMessages& log, const std::string& text, const Object& object)
    {
        // The tests pass the beginning or a part of a message, so the text need not be the whole
        // logged line. A failed ASSERT here leaves this helper but not the calling test, which
        // goes on.
        const LoggedMessages::Entry* entry = log.Find(text);
        ASSERT_NE(entry, nullptr) << text;
        EXPECT_TRUE(pngjpegtest::IsErrorMode(entry->mode)) << text;
        EXPECT_EQ(entry->instanceID, object.GetInstanceID()) << text;
    }
};

TEST_F(TexturePixelOpsTest, SetAndGetPixelsChecks)
{
    // Sides 8, 4, 2 and 1 make four levels, so the valid levels are 0 to 3 and the table's level 4
    // is the first one past the end.
    Texture2D* texture = MakeTexture(8, 8, kTexFormatRGBA32, true);
    ASSERT_EQ(texture->CountMipmaps(), 4);
    const std::vector<ColorRGBAf> colors(64, ColorRGBAf(1.0f, 0.0f, 0.0f, 1.0f));
    // A copy of the raw bytes of the whole mip chain, taken before any call, so that a stray write
    // into another level shows up as well.
    const std::vector<uint8_t> before(texture->GetRawImageData(),
                                      texture->GetRawImageData() + texture->GetTextureData()->GetDataSize());
    // Each row spoils one argument of an otherwise valid SetPixels call. An empty block is not an
    // error: it does nothing and logs nothing.
    struct Row
    {
        const char* name;
        int width, level, image;
        const char* message; // null: nothing logged
    } rows[] = {
        {"width 0", 0, 0, 0, nullptr},
        {"level past the last", 2, 4, 0, "Invalid mip level"},
        {"negative level", 2, -1, 0, "Invalid mip level"},
        {"image 1", 2, 0, 1, "SetPixels called on an undefined image (valid values are 0 - 0"},
    };
    for (const Row& row : rows)
    {
        SCOPED_TRACE(row.name);
        LoggedMessages log;
        // The count of 64 is more than the 2 x 2 block needs, so a refusal comes from the level or
        // the image and not from too few colors.
        texture->SetPixels(0, 0, row.width, 2, 64, colors.data(), row.level, row.image);
        if (row.message == nullptr)
            EXPECT_TRUE(log.Entries().empty());
        else
        {
            ExpectError(log, row.message, *texture);
            // Pins the message's exact ending: the range is logged without a closing parenthesis.
            // Rows whose message has no range pass this trivially.
            EXPECT_EQ(log.Entries().front().text.find("0 - 0)"), std::string::npos) << "no closing parenthesis";
        }
        EXPECT_EQ(0, std::memcmp(before.data(), texture->GetRawImageData(), before.size()));
    }
    {
        LoggedMessages log;
        ColorRGBA32 out[4];
        // GetPixels takes the level before the output and the image last, so the final 1 is the
        // image that does not exist. The empty block further down returns true, as there is
        // nothing to read and nothing wrong.
        EXPECT_FALSE(texture->GetPixels(0, 0, 2, 2, 0, out, 1));
        ExpectError(log, "GetPixels called on an undefined image (valid values are 0 - 0", *texture);
        EXPECT_TRUE(texture->GetPixels(0, 0, 0, 2, 0, out, 0));
    }

    // A written block reads back, on level 1 too.
    texture->SetPixels(1, 1, 2, 1, 2, colors.data(), 1, 0);
    // Level 1 is 4 x 4, so the 2 x 1 block at (1, 1) lies inside it. Float 1.0 is stored as 255 in
    // RGBA32 and comes back as exactly that, which allows an exact comparison.
    ColorRGBA32 block[2];
    ASSERT_TRUE(texture->GetPixels(1, 1, 2, 1, 1, block, 0));
    EXPECT_TRUE(SameColor(block[0], ColorRGBA32(255, 0, 0, 255)));
    EXPECT_TRUE(SameColor(block[1], ColorRGBA32(255, 0, 0, 255)));
}

TEST_F(TexturePixelOpsTest, TexturesWithoutPixelData)
{
    // Readable, but made over a native texture: no data.
    Texture2D* readable = MakeTexture(4, 4, kTexFormatRGBA32);
    // A second InitTexture on the fixture's texture. No native texture ID is passed; the flag
    // alone is enough to leave it without pixel data while it stays readable.
    ASSERT_TRUE(readable->InitTexture(4, 4, kTexFormatRGBA32, Texture2D::kOSDrawingCompatible, 1));
    ASSERT_EQ(readable->GetTextureData(), nullptr);
    // Applied as no longer readable: the data went with the upload.
    Texture2D* locked = MakeTexture(4, 4, kTexFormatRGBA32);
    // The second argument gives up the CPU copy after the upload. This texture therefore also has
    // no data, but it is marked unreadable, and that is what selects the other message.
    locked->Apply(false, true);
    ASSERT_EQ(locked->GetTextureData(), nullptr);

    const ColorRGBAf red(1.0f, 0.0f, 0.0f, 1.0f);
    // Both textures lack data, yet the message tells the cases apart: the readable one is said to
    // have no data, the other one to be unreadable.
    struct Row
    {
        Texture2D* texture;
        std::string message;
    } rows[] = {
        {readable, "Texture 'PngJpegFixture' has no data"},
        {locked, "Texture 'PngJpegFixture' is not readable, the texture memory can not be accessed from scripts. You "
                 "can make the texture readable in the Texture Import Settings."},
    };
    for (const Row& row : rows)
    {
        SCOPED_TRACE(row.message);
        {
            LoggedMessages log;
            // One color for a 1 x 1 block at level 0 of image 0 is a valid request, so the missing
            // data is the sole reason for the error.
            row.texture->SetPixels(0, 0, 1, 1, 1, &red, 0, 0);
            ExpectError(log, row.message, *row.texture);
        }
        {
            LoggedMessages log;
            // With no pixels to sample, the result is opaque white, 1 in each channel, and not
            // black or an uninitialised color.
            const ColorRGBAf sample = row.texture->GetPixelBilinear(0, 0.5f, 0.5f);
            EXPECT_EQ(sample.r, 1.0f);
            EXPECT_EQ(sample.g, 1.0f);
            EXPECT_EQ(sample.b, 1.0f);
            EXPECT_EQ(sample.a, 1.0f);
        }
        LoggedMessages log;
        ColorRGBA32 out[16];
        // 16 is exactly the size of a 4 x 4 level, so the false result comes from the missing data
        // and not from a short buffer.
        EXPECT_FALSE(row.texture->GetPixels32(0, out, 16));
        EXPECT_TRUE(log.Entries().empty()) << "GetPixels32 without data says nothing";
    }
}

TEST_F(TexturePixelOpsTest, WholeLevels)
{
    // Uncompressed: a buffer one short logs the sizes (without an instance ID) and writes nothing.
    Texture2D* plain = MakeTexture(4, 2, kTexFormatARGB32, true);
    // The level sizes are 4 x 2, 2 x 1 and 1 x 1, that is 8, 2 and 1 pixels. The output has one
    // element more than level 0 needs, which lets level 3 be asked for with a buffer that is large
    // enough.
    std::vector<ColorRGBA32> colors(8, ColorRGBA32(1, 2, 3, 4));
    std::vector<ColorRGBA32> out(9, ColorRGBA32(9, 9, 9, 9));
    {
        LoggedMessages log;
        // SetPixels32 drops a count that does not fit the level, and a level outside the chain,
        // without a message. The count of 9 has to be turned down before any color is read, since
        // the source holds 8.
        plain->SetPixels32(0, colors.data(), 9);
        plain->SetPixels32(5, colors.data(), 1);
        plain->SetPixels32(-1, colors.data(), 8);
        EXPECT_TRUE(log.Entries().empty());
        EXPECT_FALSE(plain->GetPixels32(3, out.data(), 9)) << "past the data's levels";
        EXPECT_TRUE(log.Entries().empty());
    }
    ASSERT_TRUE(plain->GetPixels32(0, out.data(), 8));
    EXPECT_TRUE(SameColor(out[0], ColorRGBA32(0, 0, 0, 0))) << "the count one too large changed nothing";
    // The counts now match exactly, 8 for level 0 and 2 for level 1, so both writes take effect.
    plain->SetPixels32(0, colors.data(), 8);
    plain->SetPixels32(1, colors.data(), 2);
    {
        LoggedMessages log;
        // Refilled with a marker so that even a partial write before the size check would be seen
        // in the first element.
        std::fill(out.begin(), out.end(), ColorRGBA32(9, 9, 9, 9));
        EXPECT_FALSE(plain->GetPixels32(0, out.data(), 7));
        const LoggedMessages::Entry* entry =
            log.Find("GetPixels32 failed: insufficent pixel buffer size (7), must be at least 4 x 2");
        ASSERT_NE(entry, nullptr);
        // This message carries no object, so its instance ID is 0. ExpectError cannot be used here
        // because it insists on the texture's ID.
        EXPECT_EQ(entry->instanceID, 0);
        EXPECT_TRUE(SameColor(out[0], ColorRGBA32(9, 9, 9, 9)));
    }
    // Two pixels are the whole of level 1, and the second one is its last. Its channels come back
    // in the order they were given although the texture stores ARGB.
    ASSERT_TRUE(plain->GetPixels32(1, out.data(), 2));
    EXPECT_TRUE(SameColor(out[1], ColorRGBA32(1, 2, 3, 4)));

    // A 2 x 2 level of PVRTC decodes at the format's smallest size, 8 x 8.
    Texture2D* pvrtc = MakeTexture(8, 8, kTexFormatPVRTC_RGB4, true);
    // Level 2 of an 8 x 8 texture has 4 pixels, but the buffer must hold 64 because the decoder
    // writes its smallest size. 63 is therefore one too few, and nothing may be written.
    std::vector<ColorRGBA32> decoded(64, ColorRGBA32(9, 9, 9, 9));
    {
        LoggedMessages log;
        EXPECT_FALSE(pvrtc->GetPixels32(2, decoded.data(), 63));
        EXPECT_NE(log.Find("(63), must be at least 8 x 8"), nullptr);
        EXPECT_TRUE(SameColor(decoded[0], ColorRGBA32(9, 9, 9, 9)));
    }
    EXPECT_TRUE(pvrtc->GetPixels32(2, decoded.data(), 64));
    // The last element has lost its marker, so the decoder did fill the full 8 x 8 and not just
    // the 2 x 2 of the level.
    EXPECT_FALSE(SameColor(decoded[63], ColorRGBA32(9, 9, 9, 9)));

    // DXT levels the decoders do not handle: false, the output untouched, whether the size is rounded or not.
    for (int side : {6, 8})
    {
        SCOPED_TRACE(side);
        Texture2D* dxt = MakeTexture(side, side, kTexFormatDXT5);
        std::vector<ColorRGBA32> untouched(64, ColorRGBA32(7, 7, 7, 7));
        EXPECT_FALSE(dxt->GetPixels32(0, untouched.data(), 64));
        for (const ColorRGBA32& color : untouched)
            ASSERT_TRUE(SameColor(color, ColorRGBA32(7, 7, 7, 7)));
        // SetPixels32 on compressed data is silently nothing.
        LoggedMessages log;
        // The count is exactly right for the level, so it is the compressed format that makes the
        // call do nothing.
        dxt->SetPixels32(0, untouched.data(), side * side);
        EXPECT_TRUE(log.Entries().empty());
    }
}

TEST_F(TexturePixelOpsTest, ReadPixelsChecks)
{
    // The frame has to be open for the whole table, or each read would also log the message about
    // reading outside a frame and the count of one error would not hold.
    FillFrame();
    Texture2D* target = MakeTexture(16, 16, kTexFormatRGB24);
    Texture2D* compressed = MakeTexture(16, 16, kTexFormatDXT1);
    // The rows each break one argument of a 4 x 4 read. The target is 16 wide, so destination
    // column 16 is the first outside it, and -1 is the nearest on the other side.
    struct Row
    {
        const char* name;
        Texture2D* texture;
        int image, x, width, destX;
        const char* message;
    } rows[] = {
        {"destination at the width", target, 0, 0, 4, 16, "Trying to read pixels out of bounds"},
        {"negative destination", target, 0, 0, 4, -1, "Trying to read pixels out of bounds"},
        {"negative width", target, 0, 0, -1, 0, "Negative read pixels rectangle width|height"},
        {"image 1", target, 1, 0, 4, 0, "ReadPixels called on undefined image 1 (valid values are 0 - 0"},
        {"DXT1", compressed, 0, 0, 4, 0,
         "Unsupported texture format for ReadPixels - needs to be ARGB32, RGB24, RGBAFloat or RGBAHalf"},
    };
    for (const Row& row : rows)
    {
        SCOPED_TRACE(row.name);
        LoggedMessages log;
        row.texture->ReadPixels(row.image, row.x, 0, row.width, 4, row.destX, 0, false, false);
        ExpectError(log, row.message, *row.texture);
        // One error and no more: the first check that fails ends the call.
        EXPECT_EQ(log.ErrorCount(), 1);
    }
    // Out of bounds wins over a negative width.
    {
        LoggedMessages log;
        // Both the destination column and the width are wrong here, which fixes the order of the
        // two checks.
        target->ReadPixels(0, 0, 0, -1, 4, 16, 0, false, false);
        EXPECT_NE(log.Find("out of bounds"), nullptr);
        EXPECT_EQ(log.Find("Negative"), nullptr);
    }
    m_Device->EndFrame();
}

TEST_F(TexturePixelOpsTest, ReadPixelsCopiesTheFrame)
{
    FillFrame();
    // Clipped on the left: 40 columns from frame column 0 at destination column 0.
    Texture2D* clipped = MakeTexture(64, 8, kTexFormatARGB32);
    {
        LoggedMessages log;
        // The rectangle covers frame columns -10 to 39. The 10 outside are cut off and the
        // destination is not moved to make up for them, so columns 0 to 39 are filled and column
        // 40 keeps its zeros.
        clipped->ReadPixels(0, -10, 0, 50, 8, 0, 0, false, false);
        EXPECT_EQ(log.ErrorCount(), 0);
    }
    std::vector<ColorRGBA32> colors = Colors(*clipped);
    EXPECT_TRUE(SameColor(colors[0], FramePixel(0, 0)));
    EXPECT_TRUE(SameColor(colors[39], FramePixel(39, 0)));
    EXPECT_TRUE(SameColor(colors[40], ColorRGBA32(0, 0, 0, 0)));
    EXPECT_TRUE(SameColor(colors[7 * 64 + 5], FramePixel(5, 7)));

    // Clipped away entirely: nothing is read.
    Texture2D* untouched = MakeTexture(8, 8, kTexFormatARGB32);
    {
        LoggedMessages log;
        // Columns -100 to -51 all lie left of the frame. An empty result after clipping is no
        // error, and the texture keeps its zeros.
        untouched->ReadPixels(0, -100, 0, 50, 8, 0, 0, false, false);
        EXPECT_EQ(log.ErrorCount(), 0);
    }
    for (const ColorRGBA32& color : Colors(*untouched))
        ASSERT_TRUE(SameColor(color, ColorRGBA32(0, 0, 0, 0)));

    // Flipped into the middle of the destination; the rest untouched.
    Texture2D* flipped = MakeTexture(8, 8, kTexFormatRGB24);
    // Reads frame columns 20 to 23 and rows 30 to 32 into columns 2 to 5 and rows 1 to 3. Flipping
    // reverses the rows within that block, so row 1 gets frame row 32 and row 3 gets frame row 30.
    flipped->ReadPixels(0, 20, 30, 4, 3, 2, 1, true, false);
    colors = Colors(*flipped);
    EXPECT_TRUE(SameColor(colors[1 * 8 + 2], FramePixel(20, 32)));
    EXPECT_TRUE(SameColor(colors[3 * 8 + 2], FramePixel(20, 30)));
    EXPECT_TRUE(SameColor(colors[3 * 8 + 5], FramePixel(23, 30)));
    // RGB24 stores no alpha, so an untouched black pixel reads back with alpha 255.
    EXPECT_TRUE(SameColor(colors[0], ColorRGBA32(0, 0, 0, 255)));

    // Mip maps rebuilt only when asked.
    Texture2D* mipped = MakeTexture(4, 4, kTexFormatARGB32, true);
    // The last argument asks for the mip maps. Without it level 0 holds the frame but level 1
    // still has its zeros; the same read with it set fills level 1.
    mipped->ReadPixels(0, 0, 0, 4, 4, 0, 0, false, false);
    ColorRGBA32 level1[4];
    ASSERT_TRUE(mipped->GetPixels32(1, level1, 4));
    EXPECT_TRUE(SameColor(level1[0], ColorRGBA32(0, 0, 0, 0)));
    mipped->ReadPixels(0, 0, 0, 4, 4, 0, 0, false, true);
    ASSERT_TRUE(mipped->GetPixels32(1, level1, 4));
    // The first pixel of level 1 averages frame columns 0 and 1, with red 0 and 4, which gives 2;
    // the tolerance allows for rounding. Blue is 100 throughout, so its average is exact.
    EXPECT_NEAR(level1[0].r, 2, 1);
    EXPECT_EQ(level1[0].b, 100);

    // Alpha8 reads on OpenGL ES.
    Texture2D* alpha = MakeTexture(4, 4, kTexFormatAlpha8);
    {
        LoggedMessages log;
        alpha->ReadPixels(0, 0, 0, 4, 4, 0, 0, false, false);
        EXPECT_EQ(log.ErrorCount(), 0);
    }
    // One byte a pixel, so byte 5 is pixel (1, 1). It holds the alpha of the pattern, which is 255
    // everywhere.
    EXPECT_EQ(alpha->GetRawImageData()[5], 255);

    // The window's origin is added when reading the screen.
    const Rectf window = GetRenderManager().GetWindowRect();
    // With the window's corner at (8, 4), a read from (1, 2) comes from frame pixel (9, 6). The
    // old rectangle is put back straight after the read, as the render manager is shared with
    // whatever runs next.
    GetRenderManager().SetWindowRect(Rectf(8.0f, 4.0f, 56.0f, 60.0f));
    Texture2D* offset = MakeTexture(4, 4, kTexFormatARGB32);
    offset->ReadPixels(0, 1, 2, 4, 4, 0, 0, false, false);
    GetRenderManager().SetWindowRect(window);
    EXPECT_TRUE(SameColor(Colors(*offset)[0], FramePixel(9, 6)));
    m_Device->EndFrame();

    // Outside a frame, with no render texture: the message, then the read.
    Texture2D* late = MakeTexture(4, 4, kTexFormatARGB32);
    {
        LoggedMessages log;
        // An error that does not stop the read: the pattern can still be read after EndFrame, so
        // the first pixel is that of frame position (3, 3).
        late->ReadPixels(0, 3, 3, 4, 4, 0, 0, false, false);
        ExpectError(log, "ReadPixels was called to read pixels from system frame buffer, while not inside drawing frame.",
                    *late);
    }
    EXPECT_TRUE(SameColor(Colors(*late)[0], FramePixel(3, 3)));
}

TEST_F(TexturePixelOpsTest, ApplyAndResize)
{
    Texture2D* texture = MakeTexture(4, 4, kTexFormatRGBA32, true);
    std::vector<ColorRGBA32> white(16, ColorRGBA32(255, 255, 255, 255));
    // Writes level 0 and leaves levels 1 and 2 at zero, which is what tells a rebuilt level 1 from
    // an untouched one.
    texture->SetPixels32(0, white.data(), 16);

    // Without the mip maps asked for, level 1 stays as it was; with them it is rebuilt.
    texture->Apply(false, false);
    ColorRGBA32 level1[4];
    ASSERT_TRUE(texture->GetPixels32(1, level1, 4));
    EXPECT_EQ(level1[0].r, 0);
    EXPECT_TRUE(texture->IsUploaded());
    texture->Apply(true, false);
    ASSERT_TRUE(texture->GetPixels32(1, level1, 4));
    EXPECT_EQ(level1[0].r, 255);

    // No longer readable: uploaded, the CPU copy gone, and later writes refused.
    texture->Apply(true, true);
    EXPECT_TRUE(texture->IsUploaded());
    EXPECT_FALSE(texture->GetIsReadable());
    EXPECT_EQ(texture->GetTextureData(), nullptr);
    {
        LoggedMessages log;
        const ColorRGBAf red(1.0f, 0.0f, 0.0f, 1.0f);
        texture->SetPixels(0, 0, 1, 1, 1, &red, 0, 0);
        ExpectError(log, "is not readable, the texture memory can not be accessed from scripts.", *texture);
    }

    // Compressed data is uploaded as it is, never rebuilt.
    Texture2D* compressed = MakeTexture(8, 8, kTexFormatDXT5, true);
    // Fills the whole chain with one byte, so a level that was rebuilt or recompressed would be
    // noticed. Asking for mip maps on such data must not log an error either.
    std::memset(compressed->GetRawImageData(), 0x3C, compressed->GetTextureData()->GetDataSize());
    {
        LoggedMessages log;
        compressed->Apply(true, false);
        EXPECT_EQ(log.ErrorCount(), 0);
    }
    EXPECT_TRUE(compressed->IsUploaded());
    const uint8_t* data = compressed->GetRawImageData();
    for (uint32_t i = 0; i < compressed->GetTextureData()->GetDataSize(); ++i)
        ASSERT_EQ(data[i], 0x3C);

    // Resizing.
    Texture2D* resized = MakeTexture(4, 4, kTexFormatRGBA32);
    resized->SetPixels32(0, white.data(), 16);
    // The second and third rows share a texture, so their order counts: the refused format comes
    // first, and the sizes checked after the loop are those of the last row.
    struct Row
    {
        const char* name;
        Texture2D* texture;
        TextureFormat format;
        bool result;
        const char* message;
    } rows[] = {
        {"not readable", texture, kTexFormatRGBA32, false, "Texture is not readable."},
        {"compressed", resized, kTexFormatDXT1, false, "Can't resize to a compressed texture format"},
        {"plain", resized, kTexFormatRGB24, true, nullptr},
    };
    for (const Row& row : rows)
    {
        SCOPED_TRACE(row.name);
        LoggedMessages log;
        EXPECT_EQ(row.texture->ResizeWithFormat(6, 5, row.format, 0), row.result);
        if (row.message != nullptr)
            ExpectError(log, row.message, *row.texture);
    }
    EXPECT_EQ(resized->GetDataWidth(), 6);
    EXPECT_EQ(resized->GetDataHeight(), 5);
    EXPECT_EQ(resized->GetTextureFormat(), kTexFormatRGB24);
    // 6 x 5 pixels of 3 bytes are 90 bytes, one level without mip maps.
    EXPECT_EQ(resized->GetTextureData()->GetDataSize(), 6u * 5u * 3u) << "new pixels of the new size";
}
}
