/*
 * Checks that a font written into a data file through the builder comes back with the same
 * content. The test produces a texture and two fonts in one file, fills the second font, writes
 * the file and reads both fonts back while the builder's references are in scope. It compares the
 * serialized bytes first, then wakes the loaded font and asks it for widths and glyph rectangles.
 * The builder's objects stay alive until the end, because the loaded font is compared with them.
 */
#include <gtest/gtest.h>

#include <cstdlib>
#include <string>
#include <vector>

#include "Runtime/BaseClasses/ClassIDs.h"
#include "Runtime/File/AsyncReadManager.h"
#include "Runtime/Graphics/Texture2D.h"
#include "Runtime/Serialize/StreamTestHelpers.h"
#include "Runtime/Serialize/TransferFunctions/SerializeTransfer.h"
#include "Runtime/TextRendering/Font.h"
#include "Tools/DataBuilder/BuiltFileReferences.h"
#include "Tools/DataBuilder/DataBuilder.h"
#include "Tools/DataBuilder/DataBuilderRuntime.h"

#include "BuiltDataTestSupport.h"

using TextRenderingPrivate::Font;

namespace
{
class FontData : public ::testing::Test
{
protected:
    void SetUp() override
    {
        InitializeDataBuilderRuntime();
        InitializeAsyncReadManager();
        // mkdtemp replaces the X characters in place, so the name must be a writable array and not
        // a pointer to a literal.
        char name[] = "/tmp/korva_font_data_XXXXXX";
        const char* made = mkdtemp(name);
        ASSERT_NE(made, nullptr);
        m_Folder = made;
    }
    void TearDown() override { builttest::RemoveFolder(m_Folder); }

    std::string m_Folder;
};

// A bitmap font of the printable ASCII range (offset 32, 95 glyphs on a 16 x 6 grid), with kerning pairs and every
// field off its default, written into a data file and read back.
TEST_F(FontData, StaticFontLoadsWithItsGlyphsAndWritesBackTheSame)
{
    DataBuilder builder;
    BuiltFile& file = builder.AddFile("fontData");
    Texture2D* texture = file.Produce<Texture2D>();
    ASSERT_NE(nullptr, texture);
    ASSERT_TRUE(texture->InitTexture(256, 128, kTexFormatAlpha8));
    // The fallback is produced before the font under test, which is why the latter is fonts[1]
    // after reading.
    Font* fallback = static_cast<Font*>(file.Produce(ClassID(Font)));
    Font* written = static_cast<Font*>(file.Produce(ClassID(Font)));
    ASSERT_NE(nullptr, written);
    fallback->SetName("Fallback");
    written->SetName("Score");
    written->SetAsciiStartOffset(32);
    written->SetKerning(1.5f);
    written->SetLineSpacing(26.0f);
    written->SetCharacterSpacing(2);
    written->SetCharacterPadding(1);
    written->SetConvertCase(Font::kUpperCase);
    for (unsigned i = 0; i < 95; ++i)
    {
        Font::CharacterInfo info;
        info.index = i;
        // For 'A', i is 33: column 1 and row 2, so u starts at 1/16 and v at 1 - 3/6 = 0.5. Rows
        // count down from the top of the texture.
        info.uv = Rectf((float)(i % 16) / 16.0f, 1.0f - (float)(i / 16 + 1) / 6.0f, 1.0f / 16.0f, 1.0f / 6.0f);
        info.vert = Rectf(0.5f, -1.0f, 10.0f + (float)(i % 4), -20.0f);
        info.width = 8.0f + (float)(i % 5);
        info.flipped = i % 7 == 0;
        written->GetCharacterRects().push_back(info);
    }
    written->SetTexture(texture);
    written->GetKerningValues()[{'A', 'V'}] = -1.5f;
    written->GetKerningValues()[{'T', 'o'}] = -2.0f;
    written->GetKerningValues()[{0x141, 'V'}] = -0.75f;
    written->SetPixelScale(0.05f);
    written->GetFontData().assign({'\x01', '\x02', '\x03'});
    written->SetFontSize(24);
    written->SetAscent(19.5f);
    written->SetDefaultStyle(1);
    written->GetFontNames().push_back("Liberation Sans");
    written->GetFontNames().push_back("DejaVu Sans");
    written->GetFallbackFonts().push_back(fallback);
    written->SetFontRenderingMode(2);
    ASSERT_TRUE(builder.WriteFiles(m_Folder));
    const std::vector<uint8_t> bytes = WriteObjectBytes(*written);

    std::vector<Font*> fonts;
    {
        // References read back as the built objects' instance IDs.
        BuiltFileReferenceScope references(builder, file);
        fonts = builttest::ReadObjectsOfClass<Font>(m_Folder + "/fontData", ClassID(Font));
    }
    ASSERT_EQ(2u, fonts.size());
    Font& loaded = *fonts[1];
    EXPECT_STREQ("Score", loaded.GetName());
    // Compared before AwakeFromLoad, so the bytes show what the read alone restored.
    EXPECT_EQ(bytes, WriteObjectBytes(loaded));

    loaded.AwakeFromLoad(kDidLoadFromDisk);
    ASSERT_EQ(95u, loaded.GetCharacterRects().size());
    EXPECT_EQ(texture->GetInstanceID(), loaded.GetTexturePPtr().GetInstanceID());
    EXPECT_EQ(texture, loaded.GetTexture());
    EXPECT_EQ(3u, loaded.GetKerningValues().size());
    EXPECT_EQ(-0.75f, loaded.GetKerningValues().at({0x141, 'V'}));
    // 'A' is glyph 33: advance (8 + 33 mod 5) x 1.5; lower case draws with it.
    EXPECT_EQ(16.5f, loaded.GetCharacterWidth('A'));
    // Without the upper case conversion 'a' would be glyph 65 and give (8 + 0) x 1.5 = 12.
    EXPECT_EQ(16.5f, loaded.GetCharacterWidth('a'));
    EXPECT_EQ(12.0f, loaded.GetCharacterWidth(' '));
    // 0x7F - 32 = 95 is one past the last glyph, so the width is 0.
    EXPECT_EQ(0.0f, loaded.GetCharacterWidth(0x7F));
    Rectf vert, uv;
    bool flipped = false;
    loaded.GetCharacterRenderInfo('~', 0, 0, vert, uv, flipped);
    EXPECT_EQ(written->GetCharacterRects()[94].uv, uv);
    // '~' is glyph 94, and 94 mod 4 = 2 makes the width 10 + 2.
    EXPECT_EQ(Rectf(0.5f, -1.0f, 12.0f, -20.0f), vert);
    loaded.GetCharacterRenderInfo('\'', 0, 0, vert, uv, flipped);
    // The apostrophe is glyph 39 - 32 = 7, a multiple of 7.
    EXPECT_TRUE(flipped);

    for (Font* font : fonts)
        DestroySingleObject(font);
    builder.DestroyObjects();
}
}
