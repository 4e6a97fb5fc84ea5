// Packing glyphs into the dynamic font atlas, rebuilding it when full, and the two device modes.
#include <gtest/gtest.h>

#include <algorithm>

#include "FontTestSupport.h"
#include "GlyphAtlasTestSupport.h"
#include "LogCapture.h"
#include "Runtime/BaseClasses/ManagerContext.h"
#include "Runtime/Input/TimeManager.h"
#include "Runtime/TextRendering/TextFormatting.h"

using TextRenderingPrivate::Font;

namespace
{
const char kTooLarge[] = "Failed to generate dynamic font texture, because all the needed characters do not fit onto a "
                         "single texture. Try using less text or a smaller font size.";

// Size 0 selects the font's own size: glyphs cached this way are later found under 16 for a font
// of size 16. The empty change list means the whole text uses the one size and style.
bool Cache(Font& font, const char* text, int size = 0, int style = 0)
{
    const std::vector<UTF16> units = ToUTF16(text);
    const std::vector<TextFormatChange> none;
    return font.CacheFontForText(units.data(), (int)units.size(), size, style, none);
}

// Counts only lines logged as errors that contain the text, so the same words logged at another
// level do not add up.
int CountErrors(const LogCapture& log, const std::string& text)
{
    int count = 0;
    for (const LogCapture::Line& line : log.Lines())
        count += line.kind == LogType_Error && line.text.find(text) != std::string::npos ? 1 : 0;
    return count;
}

Rectf UvOf(Font& font, unsigned int character, int size = 0)
{
    Rectf vert, uv;
    bool flipped = false;
    font.GetCharacterRenderInfo((int)character, size, 0, vert, uv, flipped);
    return uv;
}

// One packing scenario. Glyphs are added in list order, and the positions run parallel to them,
// because the test reads used rectangle i as belonging to glyph i.
struct PackCase
{
    // Becomes the suffix of the generated test name, so it must be unique and use only characters
    // that are valid in one.
    const char* name;
    int padding;
    std::vector<std::pair<unsigned int, FakeGlyph>> glyphs;
    // Where each rectangle lands on page 0.
    std::vector<std::pair<int, int>> positions;
};
}

class GlyphAtlasPacking : public GlyphAtlasTest, public ::testing::WithParamInterface<PackCase>
{
};

TEST_P(GlyphAtlasPacking, PlacesRectanglesAndTextureRectangles)
{
    const PackCase& c = GetParam();
    Font* font = MakeAtlasFont();
    // Must follow the making of the font, which sets the padding to 0, and come before the first
    // glyph is added.
    font->SetCharacterPadding(c.padding);
    for (const auto& glyph : c.glyphs)
        FakeGlyphs()[glyph.first] = glyph.second;
    for (const auto& glyph : c.glyphs)
        ASSERT_TRUE(font->AddCharacterToTexture(glyph.first, 16, 0));

    ASSERT_EQ(font->GetUsedRects().size(), c.positions.size());
    const std::vector<RecordingGfxDevice::TextureUpload> uploads = SubUploads();
    ASSERT_EQ(uploads.size(), c.glyphs.size());
    for (size_t i = 0; i < c.positions.size(); ++i)
    {
        const Font::IntRect& r = font->GetUsedRects()[i];
        const FakeGlyph& g = c.glyphs[i].second;
        // The atlas stores a glyph upright, with the shorter side as its width, so the expected
        // sizes are sorted the same way.
        const int w = (int)std::min(g.width, g.height), h = (int)std::max(g.width, g.height);
        const int p = c.padding;
        EXPECT_EQ(std::make_pair(r.x, r.y), c.positions[i]) << i;
        // A used rectangle is the glyph plus one pixel of spacing and the padding on both sides.
        // For 4 x 6 with padding 2 that is 4 + 1 + 4 = 9 by 6 + 1 + 4 = 11.
        EXPECT_EQ(r.width, w + 1 + 2 * p);
        EXPECT_EQ(r.height, h + 1 + 2 * p);
        // Only the bare glyph is uploaded, moved in by the padding; the border keeps its cleared
        // zeros.
        EXPECT_EQ(uploads[i].x, r.x + p);
        EXPECT_EQ(uploads[i].y, r.y + p);
        EXPECT_EQ(uploads[i].width, w);
        EXPECT_EQ(uploads[i].height, h);
        const Rectf uv = UvOf(*font, c.glyphs[i].first);
        // Texture coordinates cover the padding but not the spacing pixel, as fractions of the
        // 256-pixel side. They start at the far row and run back with a negative height: 5 x 7
        // without padding gives y = 7/256 and height = -7/256.
        EXPECT_FLOAT_EQ(uv.x, (float)r.x / 256.0f);
        EXPECT_FLOAT_EQ(uv.y, (float)(r.y + h + 2 * p) / 256.0f);
        EXPECT_FLOAT_EQ(uv.width, (float)(w + 2 * p) / 256.0f);
        EXPECT_FLOAT_EQ(uv.height, -(float)(h + 2 * p) / 256.0f);

        Rectf vert, unusedUv;
        bool flipped = false;
        font->GetCharacterRenderInfo((int)c.glyphs[i].first, 16, 0, vert, unusedUv, flipped);
        // The hook serves every quad at (1, 2) with a negative height, and padding pushes each
        // edge outwards. For 4 x 6 with padding 2 the quad becomes x = -1, y = 4, width 8, height
        // -10.
        EXPECT_FLOAT_EQ(vert.x, 1.0f - (float)p);
        EXPECT_FLOAT_EQ(vert.y, 2.0f + (float)p);
        EXPECT_FLOAT_EQ(vert.width, (float)g.width + 2.0f * (float)p);
        EXPECT_FLOAT_EQ(vert.height, -(float)g.height - 2.0f * (float)p);
    }
}

// The free corner with the smallest x + y wins. In the padded case 'A' takes 9 x 11, leaving (0,
// 11) and (9, 0), so 'B' goes to (9, 0) with sum 9. Without padding the two corners tie at 9, and
// the third glyph gets the one the second left.
INSTANTIATE_TEST_SUITE_P(
    Cases, GlyphAtlasPacking,
    ::testing::Values(PackCase{"FirstAtOrigin", 0, {{'A', {5, 7, 0, 6}}}, {{0, 0}}},
                      // (0, 9) and (9, 0) have equal sums: the smaller x comes first.
                      PackCase{"SecondBelowFirst", 0, {{'A', {8, 8, 0, 9}}, {'B', {8, 8, 0, 9}}}, {{0, 0}, {0, 9}}},
                      PackCase{"ThirdBesideFirst", 0,
                               {{'A', {8, 8, 0, 9}}, {'B', {8, 8, 0, 9}}, {'C', {8, 8, 0, 9}}},
                               {{0, 0}, {0, 9}, {9, 0}}},
                      PackCase{"PaddingWidens", 2, {{'A', {4, 6, 0, 5}}, {'B', {3, 3, 0, 4}}}, {{0, 0}, {9, 0}}}),
    [](const ::testing::TestParamInfo<PackCase>& info) { return info.param.name; });

// One glyph is wider than high and the other is not, and both have rows longer than their width,
// so the turned and the straight copy are each checked for dropping the extra bytes.
TEST_F(GlyphAtlasTest, WideGlyphIsStoredTransposedAndPitchIsDropped)
{
    Font* font = MakeAtlasFont();
    FakeGlyphs()['W'] = {20, 10, 24, 21};
    FakeGlyphs()['t'] = {3, 4, 8, 5};
    ASSERT_TRUE(font->AddCharacterToTexture('W', 16, 0));
    ASSERT_TRUE(font->AddCharacterToTexture('t', 16, 0));
    const std::vector<RecordingGfxDevice::TextureUpload> uploads = SubUploads();
    ASSERT_EQ(uploads.size(), 2u);

    const unsigned int w = 20, h = 10;
    ASSERT_EQ(uploads[0].width, 10);
    ASSERT_EQ(uploads[0].height, 20);
    ASSERT_EQ(uploads[0].bytes.size(), 200u);
    // Stored pixel (row, column) comes from source pixel (h - 1 - column, w - 1 - row). The first
    // stored byte is therefore the source's last pixel (9, 19), and the last stored byte is source
    // pixel (0, 0).
    for (unsigned int row = 0; row < w; ++row)
        for (unsigned int column = 0; column < h; ++column)
            ASSERT_EQ(uploads[0].bytes[row * h + column], FakeGlyphPixel('W', h - 1 - column, w - 1 - row))
                << row << "," << column;
    Rectf vert, uv;
    bool flipped = false;
    font->GetCharacterRenderInfo('W', 16, 0, vert, uv, flipped);
    // The flag tells the caller that the texture rectangle is turned. The quad keeps the glyph's
    // real width of 20 while the texture rectangle is 10 wide.
    EXPECT_TRUE(flipped);
    EXPECT_FLOAT_EQ(uv.width, 10.0f / 256.0f);
    EXPECT_FLOAT_EQ(uv.height, -20.0f / 256.0f);
    EXPECT_FLOAT_EQ(vert.width, 20.0f);

    // 3 x 4 pixels packed tightly; with the pitch of 8 kept it would be 32 bytes.
    ASSERT_EQ(uploads[1].bytes.size(), 12u);
    for (unsigned int row = 0; row < 4; ++row)
        for (unsigned int column = 0; column < 3; ++column)
            EXPECT_EQ(uploads[1].bytes[row * 3 + column], FakeGlyphPixel('t', row, column));
    font->GetCharacterRenderInfo('t', 16, 0, vert, uv, flipped);
    EXPECT_FALSE(flipped);
}

// With spacing each glyph takes 101 x 101, and the 27 pixels left on a 128 page cannot hold
// another. Pages are filled left to right, then downwards.
TEST_F(GlyphAtlasTest, FullPagesMoveOnAndTheLastFullPageRefuses)
{
    // Font size 16: page size 128, so a 256 x 256 texture holds four pages of one 100 x 100 glyph each.
    Font* font = MakeAtlasFont();
    ASSERT_EQ(font->GetPageSize(), 128u);
    const std::pair<int, int> origins[] = {{0, 0}, {128, 0}, {0, 128}, {128, 128}};
    for (unsigned int i = 0; i < 4; ++i)
    {
        FakeGlyphs()['a' + i] = {100, 100, 0, 100};
        ASSERT_TRUE(font->AddCharacterToTexture('a' + i, 16, 0)) << i;
        EXPECT_EQ(font->GetPage(), (int)i);
        EXPECT_EQ(std::make_pair(SubUploads().back().x, SubUploads().back().y), origins[i]);
    }
    FakeGlyphs()['z'] = {100, 100, 0, 100};
    // Adding a glyph directly reports a full atlas and does not enlarge it; growing happens when a
    // text is cached.
    EXPECT_FALSE(font->AddCharacterToTexture('z', 16, 0));
}

TEST_F(GlyphAtlasTest, IsRectFreeKeepsToThePageAndAwayFromUsedRectangles)
{
    Font* font = MakeAtlasFont();
    FakeGlyphs()['A'] = {8, 8, 0, 9};
    ASSERT_TRUE(font->AddCharacterToTexture('A', 16, 0)); // (0, 0, 9, 9)
    // The glyph covers 0 to 8 on both axes, its spacing pixel included, so a rectangle starting at
    // 9 only touches it while one starting at 8 overlaps. On the far side 120 + 8 = 128 ends
    // exactly at the page edge, and 121 + 8 = 129 crosses it.
    const struct
    {
        Font::IntRect rect;
        bool free;
    } cases[] = {{{9, 0, 5, 5}, true},    {{8, 0, 5, 5}, false},   {{0, 9, 5, 5}, true},  {{-1, 20, 5, 5}, false},
                 {{20, -1, 5, 5}, false}, {{120, 0, 8, 8}, true}, {{121, 0, 8, 8}, false}, {{0, 121, 8, 8}, false}};
    for (const auto& c : cases)
        EXPECT_EQ(font->IsRectFree(c.rect), c.free) << c.rect.x << "," << c.rect.y;
}

TEST_F(GlyphAtlasTest, GrowTextureAlternatesSidesAndGrowsThePage)
{
    Font* font = MakeAtlasFont(4); // page size 32
    ASSERT_EQ(font->GetPageSize(), 32u);
    // Equal sides double the height first, and the next call doubles the width. The size 4 asks
    // for a page of only 16, but a page never shrinks, so it stays 32.
    font->GrowTexture(4);
    EXPECT_EQ(font->GetTextureWidth(), 256);
    EXPECT_EQ(font->GetTextureHeight(), 512);
    EXPECT_EQ(font->GetPageSize(), 32u);
    font->GrowTexture(20); // next power of two >= 80
    EXPECT_EQ(font->GetTextureWidth(), 512);
    EXPECT_EQ(font->GetTextureHeight(), 512);
    EXPECT_EQ(font->GetPageSize(), 128u);
    font->GrowTexture(1000); // capped by the width
    EXPECT_EQ(font->GetPageSize(), 512u);
}

// The frame count does not move between the two calls, so the four old glyphs count as in use and
// must survive. Together with the new one they need five pages; 256 x 512 offers eight.
TEST_F(GlyphAtlasTest, FullAtlasOfThisFramesGlyphsDoublesOnceAndTellsScriptsOnce)
{
    Font* font = MakeAtlasFont();
    AttachFontWrapper(*font);
    TextureRebuiltCalls().clear();
    for (char c = 'a'; c <= 'e'; ++c)
        FakeGlyphs()[(unsigned int)c] = {100, 100, 0, 100};
    ASSERT_TRUE(Cache(*font, "abcd"));
    // Read after the first text, which fills all four pages, so the difference below belongs to
    // the second text alone.
    const int meshes = TextRenderingPrivate::GetApplyToMeshesCount();

    ASSERT_TRUE(Cache(*font, "e"));
    EXPECT_EQ(font->GetTextureWidth(), 256);
    EXPECT_EQ(font->GetTextureHeight(), 512);
    EXPECT_EQ(TextRenderingPrivate::GetApplyToMeshesCount(), meshes + 1);
    EXPECT_EQ(TextureRebuiltCalls(), std::vector<int>{font->GetInstanceID()});
    // Every glyph of this frame is back, the new one too.
    for (char c = 'a'; c <= 'e'; ++c)
        EXPECT_TRUE(font->HasCharacterInTexture(c, 16, 0)) << c;
    EXPECT_EQ(font->GetCharacterRects().size(), 5u);
}

// Glyph use is stamped with the time manager's frame count.
class GlyphAtlasFrames : public GlyphAtlasTest
{
protected:
    void SetUp() override
    {
        GlyphAtlasTest::SetUp();
        m_Time = static_cast<TimeManager*>(Object::Produce(ClassID(TimeManager), 0, kMemBaseObject, kCreateObjectDefault));
        SetManagerPtrInContext(ManagerContext::kTimeManager, m_Time);
    }
    void TearDown() override
    {
        // The pointer leaves the context before the manager is destroyed, so the base teardown,
        // which destroys the fonts, cannot reach a dead manager.
        SetManagerPtrInContext(ManagerContext::kTimeManager, nullptr);
        DestroySingleObject(m_Time);
        GlyphAtlasTest::TearDown();
    }
    TimeManager* m_Time = nullptr;
};

TEST_F(GlyphAtlasFrames, RebuildKeepsThisFramesGlyphsAndGrowsOnlyWhenTheyCrowd)
{
    // Four pages of one 100 x 100 glyph each.
    Font* font = MakeAtlasFont();
    for (char c = 'a'; c <= 'e'; ++c)
        FakeGlyphs()[(unsigned int)c] = {100, 100, 0, 100};
    m_Time->SetFrameCount(1);
    ASSERT_TRUE(Cache(*font, "abcd"));

    // One new glyph and none used this frame: 1 <= 0.8 x 4 records, so the atlas is rebuilt at its size.
    m_Time->SetFrameCount(2);
    // The four old glyphs carry the stamp of frame 1, so the rebuild drops them and only the new
    // glyph has a record.
    ASSERT_TRUE(Cache(*font, "e"));
    EXPECT_EQ(font->GetTextureHeight(), 256);
    EXPECT_EQ(font->GetCharacterRects().size(), 1u);
    EXPECT_FALSE(font->HasCharacterInTexture('a', 16, 0));

    // Three used this frame plus one new: 4 > 3.2, so it grows; the glyph of frame 2 is not brought back.
    m_Time->SetFrameCount(3);
    // These three take the pages left beside 'e', giving four records on four full pages, so 'd'
    // is what forces the rebuild.
    ASSERT_TRUE(Cache(*font, "abc"));
    ASSERT_TRUE(Cache(*font, "d"));
    EXPECT_EQ(font->GetTextureHeight(), 512);
    EXPECT_EQ(font->GetCharacterRects().size(), 4u);
    for (char c = 'a'; c <= 'd'; ++c)
        EXPECT_TRUE(font->HasCharacterInTexture(c, 16, 0)) << c;
    EXPECT_FALSE(font->HasCharacterInTexture('e', 16, 0));
}

TEST_F(GlyphAtlasTest, DeviceLimitFailsTheResetWithOneErrorAndLeavesGaps)
{
    // Lowered before the font exists. From 256 x 256 the atlas can then double four times, up to
    // 1024 x 1024, before caching gives up.
    gGraphicsCaps.maxTextureSize = 1024;
    Font* font = MakeAtlasFont();
    FakeGlyphs()['A'] = {8, 8, 0, 9};
    FakeGlyphs()['M'] = {300, 300, 0, 300}; // never fits a 128 page
    LogCapture log;
    // One glyph that cannot be placed fails the whole text: 'A' would fit by itself, yet its width
    // also reads 0 afterwards. The error appears once, not once for each size tried.
    EXPECT_FALSE(Cache(*font, "AM"));
    EXPECT_EQ(CountErrors(log, kTooLarge), 1);
    EXPECT_EQ(font->GetTextureWidth(), 1024);
    EXPECT_EQ(font->GetTextureHeight(), 1024);
    EXPECT_EQ(font->GetCharacterWidth('A', 16, 0), 0.0f);
    EXPECT_EQ(font->GetCharacterWidth('M', 16, 0), 0.0f);
}

TEST_F(GlyphAtlasTest, UnresolvedTextureFailsAndDropsTheRecords)
{
    Font* font = MakeAtlasFont();
    FakeGlyphs()['A'] = {8, 8, 0, 9};
    // Leaves a record behind, so the second call shows that an already cached glyph does not hide
    // the missing texture.
    ASSERT_TRUE(Cache(*font, "A"));
    font->SetTexture(PPtr<Texture>());
    EXPECT_FALSE(Cache(*font, "A"));
    EXPECT_TRUE(font->GetCharacterRects().empty());
}

TEST_F(GlyphAtlasTest, UnrenderableGlyphIsRecordedEmptyAndNotRenderedAgain)
{
    Font* font = MakeAtlasFont();
    const std::vector<UTF16> text = {0x4E00, 0x4E00};
    const std::vector<TextFormatChange> none;
    ASSERT_TRUE(font->CacheFontForText(text.data(), 2, 0, 0, none));
    ASSERT_TRUE(font->CacheFontForText(text.data(), 2, 0, 0, none));
    // The character is asked for four times, twice in each call, but the hook sees one request.
    // The empty record marks it as already tried.
    EXPECT_EQ(FakeGlyphRequests(), 1);
    ASSERT_EQ(font->GetCharacterRects().size(), 1u);
    EXPECT_EQ(font->GetCharacterRects()[0].width, 0.0f);
    EXPECT_EQ(font->GetUsedRects().size(), 1u); // an empty glyph still takes a place
}

// The text passed on still contains its tags; the parsed changes tell the cache which characters
// to skip and which size and style apply. The three letters differ in size or style, giving keys
// (16, 0), (30, 0) and (16, 1). A tag character taken for a glyph would add an empty record and
// raise the count.
TEST_F(GlyphAtlasTest, SizeTagsAndStylesAreCachedSeparately)
{
    Font* font = MakeAtlasFont();
    FakeGlyphs()['A'] = {8, 8, 0, 9};
    const std::vector<UTF16> text = ToUTF16("A<size=30>A</size><b>A</b>");
    std::vector<TextFormatChange> changes;
    GetFormatString(text.data(), (int)text.size(), changes);
    ASSERT_TRUE(font->CacheFontForText(text.data(), (int)text.size(), 0, 0, changes));
    EXPECT_TRUE(font->HasCharacterInTexture('A', 16, 0));
    EXPECT_TRUE(font->HasCharacterInTexture('A', 30, 0));
    EXPECT_TRUE(font->HasCharacterInTexture('A', 16, 1));
    EXPECT_EQ(font->GetCharacterRects().size(), 3u); // tag characters are not glyphs
}

// Setup leaves the atlas flag off, so glyphs go straight to the device as sub-rectangles and the
// texture is never uploaded whole.
TEST_F(GlyphAtlasTest, DirectModeUploadsToTheDeviceAndMarksTheTexture)
{
    Font* font = MakeAtlasFont();
    Texture2D* texture = static_cast<Texture2D*>(font->GetTexture());
    // The device's unload of textures leaves the atlas alone.
    texture->UnloadFromGfxDevice(false);
    EXPECT_TRUE(texture->IsUploaded());
    FakeGlyphs()['A'] = {3, 4, 0, 5};
    ASSERT_TRUE(Cache(*font, "A"));
    const std::vector<RecordingGfxDevice::TextureUpload> uploads = SubUploads();
    ASSERT_EQ(uploads.size(), 1u);
    EXPECT_EQ(uploads[0].texture, texture->GetTextureID());
    EXPECT_EQ(uploads[0].mipLevel, 0);
    EXPECT_EQ(uploads[0].format, 1);
    EXPECT_EQ(uploads[0].colorSpace, 0); // gamma space
    EXPECT_EQ(m_Device->CountOf("UploadTexture2D"), 0u);

    // A reset clears the whole texture with zeros.
    m_Device->ClearTextureUploads();
    ASSERT_TRUE(font->ResetCachedTexture());
    const std::vector<RecordingGfxDevice::TextureUpload> clears = SubUploads();
    ASSERT_EQ(clears.size(), 1u);
    EXPECT_EQ(clears[0].width, 256);
    EXPECT_EQ(clears[0].height, 256);
    EXPECT_EQ(clears[0].bytes, std::vector<uint8_t>(256 * 256, 0));
}

TEST_F(GlyphAtlasTest, ImageModeWritesTheReadableImageAndUploadsOncePerPass)
{
    // Set before the font is made, so that its first reset already runs in image mode.
    gGraphicsCaps.fontAtlasFlag = true;
    Font* font = MakeAtlasFont();
    Texture2D* texture = static_cast<Texture2D*>(font->GetTexture());
    EXPECT_TRUE(texture->GetIsReadable());
    FakeGlyphs()['A'] = {3, 4, 0, 5};
    FakeGlyphs()['B'] = {2, 2, 0, 3};
    ASSERT_TRUE(Cache(*font, "AB"));
    EXPECT_TRUE(SubUploads().empty());
    // Two glyphs share one upload, because the image is sent once after the text is done, not per
    // glyph.
    EXPECT_EQ(m_Device->CountOf("UploadTexture2D("), 1u);
    const uint8_t* image = texture->GetRawImageData();
    ASSERT_NE(image, nullptr);
    // 'A' is placed first, at the origin and without padding, so its rows start at multiples of
    // the texture width of 256.
    for (unsigned int row = 0; row < 4; ++row)
        for (unsigned int column = 0; column < 3; ++column)
            EXPECT_EQ(image[row * 256 + column], FakeGlyphPixel('A', row, column));

    // Nothing new: no upload.
    ASSERT_TRUE(Cache(*font, "BA"));
    EXPECT_EQ(m_Device->CountOf("UploadTexture2D("), 1u);

    ASSERT_TRUE(font->ResetCachedTexture());
    image = texture->GetRawImageData();
    // Glyph pixels are never 0, so 65536 zeros prove that nothing of 'A' or 'B' is left. The image
    // pointer is fetched again after the reset, not reused.
    EXPECT_EQ(std::count(image, image + 256 * 256, 0), 256 * 256);
}
