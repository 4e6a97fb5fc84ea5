// The built-in font of the built data fills its atlas with the score's glyphs: every glyph rendered, packed inside
// the texture without overlaps, and the same pixels in direct and image mode. The atlas is written as a PNG for a
// person to look at.
#include <gtest/gtest.h>

#include <sys/stat.h>

#include <string>
#include <vector>

#include "GlyphAtlasTestSupport.h"
#include "Runtime/File/AsyncReadManager.h"
#include "Runtime/Graphics/Image.h"
#include "Runtime/Graphics/ImageConversion.h"
#include "TextLayoutTestSupport.h"
#include "Tools/DataBuilder/DataBuilderRuntime.h"
#include "../../Tools/DataBuilder/BuiltDataTestSupport.h"
#include "BuiltinFontSupport.h"

using TextRenderingPrivate::Font;

namespace
{
// Together the texts need ten digits, the six characters of "Score:" and a space, so 17 different
// glyphs. The 4 and 2 of the second text are already in the atlas from the first.
const char* const kTexts[] = {"0123456789", "Score: 42"};

class BuiltinFontAtlas : public GlyphAtlasTest
{
protected:
    static void SetUpTestSuite()
    {
        InitializeDataBuilderRuntime();
        InitializeAsyncReadManager();
    }

    // The built-in font and its atlas texture read from the built data, woken as at load.
    Font* LoadBuiltinFont()
    {
        return builtinfont::Load(std::string(KORVA_BUILT_DATA) + "/korva default resources", m_Objects);
    }

    // Lays out the texts; the atlas as the device received it (direct mode) or as the texture image holds it.
    std::vector<uint8_t> LayOutAndTakeAtlas(Font& font)
    {
        for (const char* text : kTexts)
            EXPECT_TRUE(RunLayout(font, text)->fits) << text;
        Texture2D* texture = static_cast<Texture2D*>(font.GetTexture());
        const int width = texture->GetDataWidth(), height = texture->GetDataHeight();
        std::vector<uint8_t> atlas((size_t)width * height, 0);
        // The flag decides where the pixels are. In image mode the texture's own image holds the
        // finished atlas, one byte per pixel. In direct mode the glyphs went to the device as
        // partial uploads, which are replayed in order into a zeroed buffer at their x and y.
        if (gGraphicsCaps.fontAtlasFlag)
        {
            const uint8_t* image = texture->GetRawImageData();
            atlas.assign(image, image + atlas.size());
            return atlas;
        }
        for (const RecordingGfxDevice::TextureUpload& upload : SubUploads())
            for (int row = 0; row < upload.height; ++row)
                std::copy(upload.bytes.begin() + (size_t)row * upload.width,
                          upload.bytes.begin() + (size_t)(row + 1) * upload.width,
                          atlas.begin() + (size_t)(upload.y + row) * width + upload.x);
        return atlas;
    }
};

void WriteAtlasPNG(const std::vector<uint8_t>& atlas, int width, int height, const std::string& name)
{
    // The result is not checked because the folder may already be there from an earlier run. A
    // folder that could not be made shows up in the expectation on the PNG write below.
    mkdir(GLYPH_ATLAS_OUTPUT, 0755);
    Image image(width, height, kTexFormatRGBA32);
    for (int y = 0; y < height; ++y)
        for (int x = 0; x < width; ++x)
        {
            // Rows are found through GetRowBytes because an image row may be wider than width * 4,
            // while the atlas vector is tightly packed.
            uint8_t* pixel = image.GetImageData() + (size_t)y * image.GetRowBytes() + (size_t)x * 4;
            const uint8_t value = atlas[(size_t)y * width + x];
            pixel[0] = pixel[1] = pixel[2] = value;
            pixel[3] = 255;
        }
    EXPECT_TRUE(ConvertImageToPNGFile(image, (std::string(GLYPH_ATLAS_OUTPUT) + "/" + name).c_str()));
}
}

TEST_F(BuiltinFontAtlas, ScoreGlyphsFillTheAtlasWithoutOverlaps)
{
    Font* font = LoadBuiltinFont();
    ASSERT_NE(font, nullptr);
    EXPECT_EQ(font->GetFontNames()[0], "Liberation Sans");
    EXPECT_GT(font->GetAscent(), 0.0f);
    const std::vector<uint8_t> atlas = LayOutAndTakeAtlas(*font);
    WriteAtlasPNG(atlas, font->GetTextureWidth(), font->GetTextureHeight(), "builtin_font_atlas.png");

    const std::string characters = "0123456789Score:";
    for (char c : characters)
    {
        Rectf vert, uv;
        bool flipped = false;
        font->GetCharacterRenderInfo(c, 0, 0, vert, uv, flipped);
        // Heights are negative in both rectangles: the quad runs down from its top edge, and uv.y
        // is the larger v, with uv.y + uv.height the smaller one. That is why the range checks on
        // v look reversed.
        EXPECT_GT(vert.width, 0.0f) << c;
        EXPECT_LT(vert.height, 0.0f) << c;
        EXPECT_GE(uv.x, 0.0f) << c;
        EXPECT_LE(uv.x + uv.width, 1.0f) << c;
        EXPECT_GE(uv.y + uv.height, 0.0f) << c;
        EXPECT_LE(uv.y, 1.0f) << c;
        // Its pixels arrived: some are lit inside its rectangle.
        const int x0 = (int)(uv.x * 256.0f + 0.5f), y1 = (int)(uv.y * 256.0f + 0.5f);
        const int x1 = x0 + (int)(uv.width * 256.0f + 0.5f), y0 = y1 + (int)(uv.height * 256.0f - 0.5f);
        int lit = 0;
        for (int y = y0; y < y1; ++y)
            for (int x = x0; x < x1; ++x)
                lit += atlas[(size_t)y * 256 + x] != 0 ? 1 : 0;
        EXPECT_GT(lit, 0) << c;
    }
    const Font::IntRects& used = font->GetUsedRects();
    EXPECT_EQ(used.size(), characters.size() + 1); // the space takes a place too
    for (size_t i = 0; i < used.size(); ++i)
    {
        EXPECT_TRUE(used[i].x >= 0 && used[i].y >= 0 && used[i].x + used[i].width <= (int)font->GetPageSize() &&
                    used[i].y + used[i].height <= (int)font->GetPageSize());
        // Starting at i + 1 compares each pair once. The comparisons are strict, so glyphs that
        // merely touch are accepted: one at x = 0 with width 8 and a neighbour at x = 8 do not
        // overlap.
        for (size_t j = i + 1; j < used.size(); ++j)
            EXPECT_FALSE(used[i].x < used[j].x + used[j].width && used[j].x < used[i].x + used[i].width &&
                         used[i].y < used[j].y + used[j].height && used[j].y < used[i].y + used[i].height)
                << i << " " << j;
    }
}

TEST_F(BuiltinFontAtlas, DirectAndImageModesBuildTheSameAtlas)
{
    Font* direct = LoadBuiltinFont();
    ASSERT_NE(direct, nullptr);
    const std::vector<uint8_t> fromDevice = LayOutAndTakeAtlas(*direct);

    // Switched only after the direct font has been laid out and its uploads gathered, because the
    // flag also tells LayOutAndTakeAtlas where to look for the pixels.
    gGraphicsCaps.fontAtlasFlag = true;
    Font* image = LoadBuiltinFont();
    ASSERT_NE(image, nullptr);
    const std::vector<uint8_t> fromImage = LayOutAndTakeAtlas(*image);
    ASSERT_EQ(fromDevice.size(), fromImage.size());
    // Compared inside EXPECT_TRUE so that a mismatch does not print two whole atlases; the PNGs
    // can be compared by eye instead.
    EXPECT_TRUE(fromDevice == fromImage);
    WriteAtlasPNG(fromImage, image->GetTextureWidth(), image->GetTextureHeight(), "builtin_font_atlas_image_mode.png");
}
