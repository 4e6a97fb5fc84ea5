/*
 * Checks that fonts stored in older layouts load into the present Font, and that the present
 * layout survives a round trip. The stored structs stand in for old files: one Transfer method
 * yields both the type tree and the bytes, and the fixture's Load feeds that pair to a real Font
 * through the safe reader. Reading already turns old fields into new ones, such as a grid into a
 * glyph table, while the pixel scale and the sizes that depend on it are settled only by
 * AwakeFromLoad. Tests therefore look at a font before or after waking, depending on the step they
 * check.
 */
#include <gtest/gtest.h>

#include <utility>
#include <vector>

#include "FontTestSupport.h"
#include "Runtime/BaseClasses/ObjectTestSupport.h"
#include "Runtime/Utilities/LogAssert.h"
#include "Runtime/Graphics/Texture2D.h"
#include "Runtime/Serialize/TransferFunctions/SerializeTransfer.h"
#include "Runtime/Serialize/TypeTreeTestSupport.h"

using TextRenderingPrivate::Font;

namespace
{
// A glyph as files of version 1 stored it: no advance.
struct StoredGlyphV1
{
    unsigned int index = 0;
    Rectf uv;
    Rectf vert;
    bool flipped = false;

    // Gives the name of the present glyph type instead of the struct's own, so the type tree built
    // from this struct describes a Font::CharacterInfo that merely lacks the width field.
    static const char* GetTypeString() { return "CharacterInfo"; }
    template<class TransferFunction>
    void Transfer(TransferFunction& transfer)
    {
        transfer.Transfer(index, "index");
        transfer.Transfer(uv, "uv");
        transfer.Transfer(vert, "vert");
        transfer.Transfer(flipped, "flipped");
        // Pads after the one-byte bool, so that the next glyph in the array starts on an aligned
        // position.
        transfer.Align();
    }
};

// A font as older files stored it, optionally as a grid font.
struct StoredOldFont
{
    // Version 3 is the last one whose grid fields Font reads, which lets the grid tests leave this
    // default alone.
    int version = 3;
    KorvaStr name = "Old";
    int asciiStartOffset = 32;
    float kerning = 1.0f;
    float lineSpacing = 0.5f;
    int convertCase = 0;
    std::vector<StoredGlyphV1> rects;
    float pixelScale = 0.1f;
    bool grid = false;
    int countX = 0;
    int countY = 0;
    // Pairs of character code and advance in cells. The codes include asciiStartOffset, so with an
    // offset of 32 the code 33 sets the advance of glyph 1.
    std::vector<std::pair<int, float> > perCharacterKerning;

    static const char* GetTypeString() { return "Font"; }
    template<class TransferFunction>
    void Transfer(TransferFunction& transfer)
    {
        // Stamps the chosen version on the data, so one struct can pose as several file versions.
        // Only the stamp changes: the glyphs keep the layout without an advance whatever the
        // number says.
        transfer.SetVersion(version);
        transfer.Transfer(name, "m_Name");
        transfer.Transfer(asciiStartOffset, "m_AsciiStartOffset");
        transfer.Transfer(kerning, "m_Kerning");
        transfer.Transfer(lineSpacing, "m_LineSpacing");
        transfer.Transfer(convertCase, "m_ConvertCase");
        transfer.Transfer(rects, "m_CharacterRects");
        transfer.Transfer(pixelScale, "m_PixelScale");
        transfer.Transfer(grid, "m_GridFont");
        // The three grid fields exist in the tree and in the bytes only when grid is set. Both
        // come from this same method, so they agree as long as the struct isn't changed between
        // building the tree and writing.
        if (grid)
        {
            transfer.Transfer(countX, "m_FontCountX");
            transfer.Transfer(countY, "m_FontCountY");
            transfer.Transfer(perCharacterKerning, "m_PerCharacterKerning");
        }
    }
};

// Holds the objects a test creates and offers two ways to read a font through the safe reader:
// Load from an old stored form, SafeCopy from a live Font.
class FontOldData : public ::testing::Test
{
protected:
    static void SetUpTestSuite()
    {
        InitializeFontTestClasses();
        InitializeStdConverters();
    }
    void TearDown() override
    {
        // Destroys in reverse order of creation. Everything a test produces has to be in
        // m_Objects, since nothing else here frees it.
        for (auto it = m_Objects.rbegin(); it != m_Objects.rend(); ++it)
            DestroySingleObject(*it);
    }

    // Returns a new font on each call, so a test may change the stored struct and load again
    // without touching fonts it already has. The font isn't woken; tests that need the converted
    // scale or the character widths call AwakeFromLoad themselves.
    Font* Load(StoredOldFont& stored)
    {
        TypeTree tree;
        BuildTypeTree(stored, tree);
        const std::vector<uint8_t> bytes = WriteToBytes(stored);
        Font* font = NewFont();
        // Registered before the read, so TearDown destroys the font whatever the read reports.
        m_Objects.push_back(font);
        const SafeReadResult result =
            SafeReadWith(tree, bytes, false, [&](SafeBinaryRead& reader) { font->VirtualRedirectTransfer(reader); });
        EXPECT_FALSE(result.outOfBounds);
        return font;
    }
    // The proxy pass records the layout of the source as a type tree, the streamed pass writes its
    // values, and the safe reader then matches the two up in a fresh font. Both passes run over
    // the same unchanged source, so the tree describes exactly the bytes written.
    Font* SafeCopy(Font& source)
    {
        TypeTree tree;
        ProxyTransfer proxy(tree, kNoTransferInstructionFlags, &source, (int)sizeof(Font));
        source.VirtualRedirectTransfer(proxy);
        const std::vector<uint8_t> bytes = WriteStreamed(
            [&](StreamedBinaryWrite<false>& transfer) { source.VirtualRedirectTransfer(transfer); });
        Font* font = NewFont();
        m_Objects.push_back(font);
        SafeReadWith(tree, bytes, false, [&](SafeBinaryRead& reader) { font->VirtualRedirectTransfer(reader); });
        return font;
    }

    std::vector<Object*> m_Objects;
};

TEST_F(FontOldData, LineSpacingOfVersionZeroGainsOnePixel)
{
    StoredOldFont stored;
    stored.version = 0;
    stored.lineSpacing = 0.25f;
    // Version 0 stored the spacing without the extra pixel: 0.25 + 1 = 1.25. From version 1 on,
    // the stored 0.25 is taken as it is.
    EXPECT_FLOAT_EQ(1.25f, Load(stored)->GetLineSpacing());
    stored.version = 1;
    EXPECT_FLOAT_EQ(0.25f, Load(stored)->GetLineSpacing());
}

// Version-1 glyphs take their advance from the quad's width.
TEST_F(FontOldData, GlyphsWithoutAnAdvanceUseTheQuadWidth)
{
    StoredOldFont stored;
    StoredGlyphV1 glyph;
    glyph.index = 33;
    glyph.uv = Rectf(0.25f, 0.5f, 0.125f, 0.25f);
    // The rectangle is x, y, width, height, so the expected advance is the third number, 7, and
    // not the right edge at 1 + 7 = 8.
    glyph.vert = Rectf(1.0f, -1.0f, 7.0f, -11.0f);
    glyph.flipped = true;
    stored.rects = {glyph};
    Font* font = Load(stored);
    ASSERT_EQ(1u, font->GetCharacterRects().size());
    const Font::CharacterInfo& info = font->GetCharacterRects()[0];
    EXPECT_EQ(33u, info.index);
    EXPECT_EQ(glyph.uv, info.uv);
    EXPECT_EQ(glyph.vert, info.vert);
    EXPECT_EQ(7.0f, info.width);
    EXPECT_TRUE(info.flipped);
}

// A 4 x 2 grid font: one glyph per cell, rows from the top of the texture, per-character advances, a negative
// scale that waking converts with the texture's width (or 1 without a texture).
TEST_F(FontOldData, GridFontsBecomeGlyphTables)
{
    StoredOldFont stored;
    stored.grid = true;
    stored.countX = 4;
    stored.countY = 2;
    stored.lineSpacing = 0.5f;
    // With the start offset of 32 these codes address glyphs 1 and 6, the two entries that differ
    // from 1 in the widths table below. The other six glyphs have no pair and get an advance of
    // one cell.
    stored.perCharacterKerning = {{32 + 1, 0.5f}, {32 + 6, 2.0f}};
    Font* font = Load(stored);
    // Until the font is woken, the scale holds the negated column count, here -4. The sign marks
    // it as unconverted, and the number is what waking divides by the texture's width.
    EXPECT_EQ(-4.0f, font->GetPixelScale());
    ASSERT_EQ(8u, font->GetCharacterRects().size());
    const float widths[8] = {1.0f, 0.5f, 1.0f, 1.0f, 1.0f, 1.0f, 2.0f, 1.0f};
    for (unsigned i = 0; i < 8; ++i)
    {
        SCOPED_TRACE(i);
        const Font::CharacterInfo& info = font->GetCharacterRects()[i];
        const float column = (float)(i % 4);
        const float row = (float)(i / 4);
        EXPECT_EQ(i, info.index);
        EXPECT_FLOAT_EQ(column / 4.0f, info.uv.x);
        // Texture v runs upwards while rows count from the top. Row 0 gives 1 - 0 - 0.5 = 0.5, the
        // upper half, and row 1 gives 1 - 0.5 - 0.5 = 0. Glyph 6, in column 2 of row 1, thus
        // starts at (0.5, 0).
        EXPECT_FLOAT_EQ(1.0f - row / 2.0f - 0.5f, info.uv.y);
        EXPECT_FLOAT_EQ(0.25f, info.uv.width);
        EXPECT_FLOAT_EQ(0.5f, info.uv.height);
        // Glyph quads are still measured in cells at this point. The height is negative because
        // the quad extends downwards from y = 0.
        EXPECT_EQ(Rectf(0.0f, 0.0f, 1.0f, -1.0f), info.vert);
        EXPECT_EQ(widths[i], info.width);
    }

    // Without a texture the scale becomes 1 and the glyphs stay one unit wide.
    Font* untextured = Load(stored);
    untextured->AwakeFromLoad(kDidLoadFromDisk);
    EXPECT_EQ(1.0f, untextured->GetPixelScale());
    EXPECT_FLOAT_EQ(0.5f, untextured->GetLineSpacing());
    EXPECT_EQ(Rectf(0.0f, 0.0f, 1.0f, -1.0f), untextured->GetCharacterRects()[6].vert);
    EXPECT_EQ(2.0f, untextured->GetCharacterWidth(32 + 6));

    // A 64-pixel texture: a = 4 / 64, so a cell is 16 pixels.
    Texture2D* texture =
        static_cast<Texture2D*>(Object::Produce(ClassID(Texture2D), 0, kMemBaseObject, kCreateObjectDefault));
    texture->Reset();
    m_Objects.push_back(texture);
    ASSERT_TRUE(texture->InitTexture(64, 32, kTexFormatAlpha8));
    font->SetTexture(texture);
    font->AwakeFromLoad(kDidLoadFromDisk);
    EXPECT_FLOAT_EQ(0.0625f, font->GetPixelScale());
    // Lengths counted in cells are divided by the new scale: 0.5 / 0.0625 = 8 pixels of spacing.
    // Advances follow the same rule, so glyph 1 becomes 0.5 * 16 = 8 and glyph 6 becomes 2 * 16 =
    // 32.
    EXPECT_FLOAT_EQ(8.0f, font->GetLineSpacing());
    EXPECT_EQ(Rectf(0.0f, 0.0f, 16.0f, -16.0f), font->GetCharacterRects()[0].vert);
    EXPECT_FLOAT_EQ(16.0f, font->GetCharacterWidth(32));
    EXPECT_FLOAT_EQ(8.0f, font->GetCharacterWidth(32 + 1));
    EXPECT_FLOAT_EQ(32.0f, font->GetCharacterWidth(32 + 6));
}

TEST_F(FontOldData, GridFieldsAreOnlyReadUpToVersionThree)
{
    StoredOldFont stored;
    stored.grid = true;
    stored.countX = 2;
    stored.countY = 2;
    // The grid fields are still written here, but a version 4 font ignores them: no glyphs are
    // built and the stored scale of 0.1 stays instead of turning into -2.
    stored.version = 4;
    Font* current = Load(stored);
    EXPECT_TRUE(current->GetCharacterRects().empty());
    EXPECT_FLOAT_EQ(0.1f, current->GetPixelScale());

    // A grid size no glyph table can have is refused.
    stored.version = 3;
    stored.countX = -3;
    // Has to exist before the load whose error message it is meant to catch.
    LogRecorder log;
    Font* broken = Load(stored);
    EXPECT_TRUE(broken->GetCharacterRects().empty());
    EXPECT_TRUE(log.Contains("Font grid size is out of range.", kError));
    // Each count is positive, but the product of 10,000,000,000 cells doesn't fit in a 32-bit int,
    // so checking the signs alone would not be enough.
    stored.countX = 100000;
    stored.countY = 100000;
    EXPECT_TRUE(Load(stored)->GetCharacterRects().empty());
}

// The current form through the safe reader gives the same font back.
TEST_F(FontOldData, CurrentFormReadsBackThroughTheSafeReader)
{
    Font* source = NewFont();
    m_Objects.push_back(source);
    source->SetName("Menu");
    source->SetAsciiStartOffset(32);
    source->SetKerning(1.5f);
    source->SetLineSpacing(21.0f);
    source->SetFontSize(18);
    source->SetAscent(14.5f);
    source->SetDefaultStyle(2);
    source->SetFontRenderingMode(1);
    Font::CharacterInfo glyph;
    glyph.index = 33;
    glyph.uv = Rectf(0.5f, 0.25f, 0.125f, 0.0625f);
    glyph.vert = Rectf(1.0f, -2.0f, 8.0f, -13.0f);
    glyph.width = 9.0f;
    glyph.flipped = true;
    source->GetCharacterRects().push_back(glyph);
    // 0x141 cut to its low byte is 0x41, the code of 'A'. Were the keys narrowed to bytes on the
    // way, both pairs would collapse into one; the size of 2 and the two different values show
    // that they stay apart.
    source->GetKerningValues()[{0x141, 'V'}] = -2.0f;
    source->GetKerningValues()[{'A', 'V'}] = -1.0f;
    source->GetFontNames().push_back("Liberation Sans");

    Font* copy = SafeCopy(*source);
    EXPECT_STREQ("Menu", copy->GetName());
    EXPECT_EQ(18, copy->GetFontSize());
    EXPECT_EQ(14.5f, copy->GetAscent());
    EXPECT_EQ(2u, copy->GetDefaultStyle());
    EXPECT_EQ(1, copy->GetFontRenderingMode());
    EXPECT_EQ(source->GetFontNames(), copy->GetFontNames());
    ASSERT_EQ(1u, copy->GetCharacterRects().size());
    EXPECT_EQ(9.0f, copy->GetCharacterRects()[0].width);
    EXPECT_TRUE(copy->GetCharacterRects()[0].flipped);
    EXPECT_EQ(2u, copy->GetKerningValues().size());
    EXPECT_EQ(-2.0f, copy->GetKerningValues().at({0x141, 'V'}));
    EXPECT_EQ(-1.0f, copy->GetKerningValues().at({'A', 'V'}));
    copy->AwakeFromLoad(kDidLoadFromDisk);
    // Glyph 33 plus the start offset of 32 is 65, the code of 'A'. Its advance of 9 is multiplied
    // by the kerning factor of 1.5, giving 13.5, so this one value depends on the index, offset,
    // width and kerning all having been read back.
    EXPECT_EQ(13.5f, copy->GetCharacterWidth('A'));
}
}
