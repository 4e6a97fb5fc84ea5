// The layout generator over fonts with known glyphs: exact quads, carets, lines, indices and bounds.
#include <gtest/gtest.h>

#include <cmath>
#include <string>

#include "FontTestSupport.h"
#include "LogCapture.h"
#include "TextLayoutTestSupport.h"
#include "Runtime/BaseClasses/BaseObject.h"

using TextRenderingPrivate::Font;
using TextRenderingPrivate::NativeTextGenerator;

namespace
{
class TextLayoutTest : public ::testing::Test
{
protected:
    void SetUp() override { m_Font = MakeStaticLayoutFont(); }
    void TearDown() override
    {
        for (Object* object : m_Objects)
            DestroySingleObject(object);
        DestroySingleObject(m_Font);
    }
    // The font and its texture are both entered in m_Objects, since TearDown destroys just what
    // stands in that list and the font m_Font. A test must not destroy the font itself, or it
    // would be destroyed twice.
    Font* Dynamic()
    {
        Font* font = MakeDynamicLayoutFont();
        m_Objects.push_back(font);
        m_Objects.push_back(font->GetTexture());
        return font;
    }

    Font* m_Font = nullptr;
    std::vector<Object*> m_Objects;
};

// Each character owns four vertices, tags and line breaks included, so the position in the string
// gives the quad directly: position 2, corner 1 is vertex 9. Corners run clockwise from the
// top-left, with y growing downwards. A position equal to the character count names the closing
// quad.
Vector2f Corner(const LayoutRun& run, int position, int corner)
{
    const Vector3f& p = run.vertices[4 * (size_t)position + (size_t)corner].position;
    return Vector2f(p.x, p.y);
}

// The argument is evaluated once into a local, and the do-while makes the macro a single
// statement, so it can be the body of a loop without braces.
#define EXPECT_VEC2(expectedX, expectedY, actual) \
    do \
    { \
        const Vector2f v_ = (actual); \
        EXPECT_FLOAT_EQ((expectedX), v_.x); \
        EXPECT_FLOAT_EQ((expectedY), v_.y); \
    } while (0)

std::vector<uint16_t> Indices(const LayoutRun& run, int material)
{
    const NativeTextGenerator::IndexList& list = run.generator->GetIndices(material);
    return std::vector<uint16_t>(list.begin(), list.end());
}

std::vector<int> LineStarts(const LayoutRun& run)
{
    const dynamic_array<int>& starts = run.generator->GetLineStarts();
    return std::vector<int>(starts.begin(), starts.end());
}

std::vector<float> LineHeights(const LayoutRun& run)
{
    const dynamic_array<float>& heights = run.generator->GetLineHeights();
    return std::vector<float>(heights.begin(), heights.end());
}

// An ASSERT in a helper leaves just the helper: the calling test is marked as failed but goes on
// with its next line.
void ExpectAllFinite(const LayoutRun& run)
{
    for (const UI::UIVertex& vertex : run.vertices)
        ASSERT_TRUE(std::isfinite(vertex.position.x) && std::isfinite(vertex.position.y));
    for (const Vector2f& caret : run.generator->GetCursors())
        ASSERT_TRUE(std::isfinite(caret.x) && std::isfinite(caret.y));
}
}

// A caret is noted before kerning is applied: 'A' takes the pen to 8, where the caret of 'B'
// stands, then the pair pulls the pen back to 6, and the advance of 10 leads to the last caret at
// 16.
TEST_F(TextLayoutTest, OneLineGivesQuadsUVsColoursIndicesAndCarets)
{
    LayoutParams params;
    params.color = ColorRGBA32(10, 20, 30, 40);
    const std::unique_ptr<LayoutRun> run = RunLayout(*m_Font, "AB", params);
    const NativeTextGenerator& g = *run->generator;
    EXPECT_TRUE(run->setupFits);
    EXPECT_TRUE(run->fits);
    EXPECT_EQ(12.0f, g.GetDefaultLineHeight());
    EXPECT_EQ(20.0f, g.GetTabStopWidth());
    // Two characters and the closing line break give 3 x 4 vertices. The lines below index into
    // them, so a wrong count must end the test here.
    ASSERT_EQ(12u, run->vertices.size());

    // 'A' at pen 0: top-left, top-right, bottom-right, bottom-left.
    EXPECT_VEC2(1.0f, 2.0f, Corner(*run, 0, 0));
    EXPECT_VEC2(7.0f, 2.0f, Corner(*run, 0, 1));
    EXPECT_VEC2(7.0f, 10.0f, Corner(*run, 0, 2));
    EXPECT_VEC2(1.0f, 10.0f, Corner(*run, 0, 3));
    EXPECT_VEC2(0.0f, 0.5f, run->vertices[0].uv0);
    EXPECT_VEC2(0.25f, 0.5f, run->vertices[1].uv0);
    EXPECT_VEC2(0.25f, 0.0f, run->vertices[2].uv0);
    EXPECT_VEC2(0.0f, 0.0f, run->vertices[3].uv0);
    // 'B' after the kerning pair (A, B) = -2; flipped, so top-left and bottom-right swap UVs.
    EXPECT_VEC2(6.0f, 1.0f, Corner(*run, 1, 0));
    EXPECT_VEC2(13.0f, 10.0f, Corner(*run, 1, 2));
    EXPECT_VEC2(0.5f, 0.0f, run->vertices[4].uv0);
    EXPECT_VEC2(0.5f, 0.5f, run->vertices[5].uv0);
    EXPECT_VEC2(0.25f, 0.5f, run->vertices[6].uv0);
    EXPECT_VEC2(0.25f, 0.0f, run->vertices[7].uv0);
    for (int v = 0; v < 8; ++v)
        EXPECT_EQ(ColorRGBA32(10, 20, 30, 40).AsUInt32(), run->vertices[(size_t)v].color.AsUInt32());
    // The closing line break: an invisible quad at the pen.
    for (int corner = 0; corner < 4; ++corner)
        EXPECT_VEC2(16.0f, 0.0f, Corner(*run, 2, corner));

    // Two triangles per visible glyph, with 4 added for the second quad. The closing quad has
    // vertices but no indices, so nothing of it is drawn.
    EXPECT_EQ((std::vector<uint16_t>{1, 2, 0, 2, 3, 0, 5, 6, 4, 6, 7, 4}), Indices(*run, 0));
    ASSERT_EQ(3u, g.GetCursors().size());
    EXPECT_VEC2(0.0f, 0.0f, g.GetCursors()[0]);
    EXPECT_VEC2(8.0f, 0.0f, g.GetCursors()[1]);
    EXPECT_VEC2(16.0f, 0.0f, g.GetCursors()[2]);
    // The closing break has an entry of its own, with width 0.
    EXPECT_EQ((std::vector<float>{8.0f, 10.0f, 0.0f}),
              std::vector<float>(g.GetCharacterWidths().begin(), g.GetCharacterWidths().end()));
    EXPECT_EQ(std::vector<int>{0}, LineStarts(*run));
    EXPECT_EQ(std::vector<float>{12.0f}, LineHeights(*run));
    // The line's width counts advances; kerning moves glyphs only.
    const Rectf bounds = g.GetBounds();
    EXPECT_EQ(Rectf(0.0f, 0.0f, 18.0f, 12.0f), bounds);
}

// A line moves left by its width x alignment / 2: for "AB", 18 wide, that is 0, 9 and 18. The
// bounds move along and keep their width.
TEST_F(TextLayoutTest, AlignmentShiftsLinesAndBounds)
{
    struct Case
    {
        int alignment;
        bool pixelCorrect;
        const char* text;
        float shift; // of every caret and vertex
        Rectf bounds;
    };
    // With alignment 5 the bounds report width 0 but keep the height of the line. In the
    // pixel-correct row the caret lands on -3 while the bounds start at -4, one pixel apart.
    const Case cases[] = {
        {0, false, "AB", 0.0f, Rectf(0.0f, 0.0f, 18.0f, 12.0f)},
        {1, false, "AB", -9.0f, Rectf(-9.0f, 0.0f, 18.0f, 12.0f)},
        {2, false, "AB", -18.0f, Rectf(-18.0f, 0.0f, 18.0f, 12.0f)},
        {5, false, "AB", 0.0f, Rectf(0.0f, 0.0f, 0.0f, 12.0f)}, // other values leave lines alone
        // Trailing spaces do not count towards the line's width.
        {1, false, "AB  ", -9.0f, Rectf(-9.0f, 0.0f, 18.0f, 12.0f)},
        {2, false, "AB  ", -18.0f, Rectf(-18.0f, 0.0f, 18.0f, 12.0f)},
        // Half of 7 rounds as floor(v + 0.5): the line by floor(-3.5 + 0.5), the bounds by -floor(3.5 + 0.5).
        {1, true, "D", -3.0f, Rectf(-4.0f, 0.0f, 7.0f, 12.0f)},
        {1, false, "D", -3.5f, Rectf(-3.5f, 0.0f, 7.0f, 12.0f)},
    };
    for (const Case& c : cases)
    {
        SCOPED_TRACE(testing::Message() << c.text << " alignment " << c.alignment << " pixel " << c.pixelCorrect);
        LayoutParams params;
        params.alignment = c.alignment;
        params.pixelCorrect = c.pixelCorrect;
        const std::unique_ptr<LayoutRun> run = RunLayout(*m_Font, c.text, params);
        const LayoutRun& r = *run;
        EXPECT_EQ(c.bounds, r.generator->GetBounds());
        EXPECT_VEC2(c.shift, 0.0f, r.generator->GetCursors()[0]);
        EXPECT_FLOAT_EQ((c.text[0] == 'A' ? 1.0f : 0.0f) + c.shift, Corner(r, 0, 0).x);
    }
}

TEST_F(TextLayoutTest, WrapAndLineBreakEdges)
{
    struct Case
    {
        const char* name;
        const char* text;
        // With 0 nothing wraps, and just a line break in the text starts a new line.
        float wrapWidth;
        int tabSize;
        std::vector<int> lineStarts;
        // One per character and one for the end of the text; y is the top of the line, a multiple
        // of 12.
        std::vector<Vector2f> carets;
        float width;
    };
    // In the first row "AC" takes the pen to 14 and the space to 19; the next 'C' would reach 25,
    // past 20, so the second line starts at index 3 and the width stays at 19, space included.
    // "AAA" has no word start to go back to, so the third 'A', which would end at 24, opens the
    // new line. After three 'A's the pen is at 24, and the tab goes on to the next multiple of 20,
    // which is 40.
    const Case cases[] = {
        // The word "CA" no longer fits after "AC ": it moves to the next line; the widest line counts up to
        // where the moved word started.
        {"word wrap", "AC CA", 20.0f, 4, {0, 3},
         {{0, 0}, {8, 0}, {14, 0}, {0, 12}, {6, 12}, {14, 12}}, 19.0f},
        // A word longer than the line breaks at the character that no longer fits.
        {"long word", "AAA", 20.0f, 4, {0, 2}, {{0, 0}, {8, 0}, {0, 12}, {8, 12}}, 16.0f},
        // A single glyph wider than the line stays on its line.
        {"wide glyph", "B", 5.0f, 4, {0}, {{0, 0}, {10, 0}}, 10.0f},
        {"line break", "A\nCC", 0.0f, 4, {0, 2}, {{0, 0}, {8, 0}, {0, 12}, {6, 12}, {12, 12}}, 12.0f},
        // Tab size 4 with a space of 5: stops every 20 pixels.
        {"tab from 0", "\tA", 0.0f, 4, {0}, {{0, 0}, {20, 0}, {28, 0}}, 28.0f},
        {"tab to next stop", "AAA\tA", 0.0f, 4, {0}, {{0, 0}, {8, 0}, {16, 0}, {24, 0}, {40, 0}, {48, 0}}, 48.0f},
        // A stop beyond the wrap width ends the line.
        {"tab past wrap", "A\tA", 15.0f, 4, {0, 2}, {{0, 0}, {8, 0}, {0, 12}, {8, 12}}, 8.0f},
        // Tab size 0: the tab takes no room.
        {"tab size 0", "A\tA", 0.0f, 0, {0}, {{0, 0}, {8, 0}, {8, 0}, {16, 0}}, 16.0f},
    };
    for (const Case& c : cases)
    {
        SCOPED_TRACE(c.name);
        LayoutParams params;
        params.extents.x = c.wrapWidth;
        params.tabSize = c.tabSize;
        const std::unique_ptr<LayoutRun> run = RunLayout(*m_Font, c.text, params);
        EXPECT_TRUE(run->fits);
        EXPECT_EQ(c.lineStarts, LineStarts(*run));
        EXPECT_EQ(std::vector<float>(c.lineStarts.size(), 12.0f), LineHeights(*run));
        const dynamic_array<Vector2f>& carets = run->generator->GetCursors();
        ASSERT_EQ(c.carets.size(), carets.size());
        for (size_t i = 0; i < carets.size(); ++i)
        {
            SCOPED_TRACE(i);
            EXPECT_VEC2(c.carets[i].x, c.carets[i].y, carets[i]);
        }
        EXPECT_EQ(Rectf(0.0f, 0.0f, c.width, 12.0f * (float)c.lineStarts.size()), run->generator->GetBounds());
        ExpectAllFinite(*run);
    }
}

// Looks at the quads where the wrap test looks at the carets. Glyphs of the second line have their
// usual boxes plus 12 in y: 'C' spans 2 + 12 to 10 + 12, and the 'A' behind it starts at pen 6 + 1
// = 7.
TEST_F(TextLayoutTest, MovedWordsKeepTheirGlyphs)
{
    LayoutParams params;
    params.extents.x = 20.0f;
    const std::unique_ptr<LayoutRun> wrapped = RunLayout(*m_Font, "AC CA", params);
    // The second 'C' moved to (0, 12); its quad moved with it.
    EXPECT_VEC2(0.0f, 14.0f, Corner(*wrapped, 3, 0));
    EXPECT_VEC2(5.0f, 22.0f, Corner(*wrapped, 3, 2));
    EXPECT_VEC2(7.0f, 14.0f, Corner(*wrapped, 4, 0));

    // Right-aligned: the second line's width is its own ("CA", 14), not the space left on the first.
    params.alignment = 2;
    // Both lines count as 14 wide, "AC" without its trailing space and "CA". With the space the
    // first line would shift by 19.
    const std::unique_ptr<LayoutRun> right = RunLayout(*m_Font, "AC CA", params);
    EXPECT_VEC2(-14.0f, 0.0f, right->generator->GetCursors()[0]);
    EXPECT_VEC2(-14.0f, 12.0f, right->generator->GetCursors()[3]);
}

// The closing line break is laid out even without characters, so an empty text still has one quad,
// one line and a height, but no width and no indices.
TEST_F(TextLayoutTest, EmptyTextIsOneLineOfTheDefaultHeight)
{
    const std::unique_ptr<LayoutRun> run = RunLayout(*m_Font, "");
    EXPECT_TRUE(run->fits);
    ASSERT_EQ(4u, run->vertices.size());
    for (int corner = 0; corner < 4; ++corner)
        EXPECT_VEC2(0.0f, 0.0f, Corner(*run, 0, corner));
    for (int material = 0; material < NativeTextGenerator::kMaxMaterials; ++material)
        EXPECT_TRUE(Indices(*run, material).empty());
    EXPECT_EQ(std::vector<int>{0}, LineStarts(*run));
    EXPECT_EQ(std::vector<float>{12.0f}, LineHeights(*run));
    EXPECT_EQ(Rectf(0.0f, 0.0f, 0.0f, 12.0f), run->generator->GetBounds());
}

// Under a limit of 12 one line fits and a second does not. Without generateOutOfBounds the layout
// stops there; with it the layout goes on to the end. Either way fits is false, while setupFits
// stays true because the first line had room.
TEST_F(TextLayoutTest, HeightLimitStopsOrGoesOnOutOfBounds)
{
    struct Case
    {
        const char* text;
        float wrapWidth;
        bool outOfBounds;
        // Empty when the stop comes at a wrapped word; a stop at a line break or a tab still
        // reports the first line.
        std::vector<int> lineStarts;
        float height;
        size_t indexCount;
    };
    // In the third row "AC" remains, 2 x 6 = 12 indices, as the second 'C' can neither stay on its
    // line nor open a new one. With the limit ignored the four letters give 24; the space has no
    // indices.
    const Case cases[] = {
        {"A\nA", 0.0f, false, {0}, 12.0f, 6},
        {"A\nA", 0.0f, true, {0, 2}, 24.0f, 12},
        // Wrapping into a line that does not fit takes the character back.
        {"AC CA", 20.0f, false, {}, 12.0f, 12},
        {"AC CA", 20.0f, true, {0, 3}, 24.0f, 24},
        {"A\tA", 15.0f, false, {0}, 12.0f, 6},
    };
    for (const Case& c : cases)
    {
        SCOPED_TRACE(testing::Message() << c.text << " out of bounds " << c.outOfBounds);
        LayoutParams params;
        params.extents = Vector2f(c.wrapWidth, 12.0f);
        params.generateOutOfBounds = c.outOfBounds;
        const std::unique_ptr<LayoutRun> run = RunLayout(*m_Font, c.text, params);
        EXPECT_TRUE(run->setupFits);
        EXPECT_FALSE(run->fits);
        EXPECT_EQ(c.lineStarts, LineStarts(*run));
        EXPECT_EQ(c.height, run->generator->GetBounds().height);
        EXPECT_EQ(c.indexCount, Indices(*run, 0).size());
    }

    // One line needs 12, so a limit of 11 already fails in the setup.
    LayoutParams tooLow;
    tooLow.extents = Vector2f(0.0f, 11.0f);
    EXPECT_FALSE(RunLayout(*m_Font, "A", tooLow)->setupFits);
}

// The pair is formed across a space or a line break, so 'B' is still pulled back by 2 in "A B".
TEST_F(TextLayoutTest, KerningScalesWithSizeAndSurvivesSpacesAndBreaks)
{
    const std::unique_ptr<LayoutRun> spaced = RunLayout(*m_Font, "A B");
    EXPECT_VEC2(11.0f, 1.0f, Corner(*spaced, 2, 0)); // 8 + 5 - 2
    const std::unique_ptr<LayoutRun> broken = RunLayout(*m_Font, "A\nB");
    // The pen restarts at 0 and the pair still applies, so the glyph lies left of the line start;
    // its top is 12 + 1.
    EXPECT_VEC2(-2.0f, 13.0f, Corner(*broken, 2, 0));

    // At size 20 the pair counts twice.
    Font* font = Dynamic();
    LayoutParams params;
    params.fontSize = 20;
    const std::unique_ptr<LayoutRun> large = RunLayout(*font, "AB", params);
    EXPECT_EQ(20, large->generator->GetEffectiveSize());
    EXPECT_EQ(24.0f, large->generator->GetDefaultLineHeight());
    // Pen 16 - 4; the line moves down by ascent x (24 / 12 - 1).
    EXPECT_VEC2(12.0f, 2.0f + 8.0f, Corner(*large, 1, 0));
}

// The box values and the advance are rounded one by one before they are added up. Unrounded, the
// dot spans x 0.5 to 3, and the second starts at 3.5 + 0.5 = 4. Rounded, it spans x 1 to 1 + 3 =
// 4, and the second starts at 4 + 1 = 5.
TEST_F(TextLayoutTest, PixelCorrectRoundsHalvesUp)
{
    struct Case
    {
        bool pixelCorrect;
        Vector2f topLeft, bottomRight, secondTopLeft;
    };
    // '.' is (0.5, -0.5, 2.5, -1.5) with advance 3.5; rounded (1, 0, 3, -1), advance 4 (-0.5 -> 0, -1.5 -> -1).
    const Case cases[] = {
        {false, {0.5f, 0.5f}, {3.0f, 2.0f}, {4.0f, 0.5f}},
        {true, {1.0f, 0.0f}, {4.0f, 1.0f}, {5.0f, 0.0f}},
    };
    for (const Case& c : cases)
    {
        SCOPED_TRACE(c.pixelCorrect);
        LayoutParams params;
        params.pixelCorrect = c.pixelCorrect;
        const std::unique_ptr<LayoutRun> run = RunLayout(*m_Font, "..", params);
        EXPECT_VEC2(c.topLeft.x, c.topLeft.y, Corner(*run, 0, 0));
        EXPECT_VEC2(c.bottomRight.x, c.bottomRight.y, Corner(*run, 0, 2));
        EXPECT_VEC2(c.secondTopLeft.x, c.secondTopLeft.y, Corner(*run, 1, 0));
    }
}

// 'Z' still counts as a character with a caret, but its width is 0, so the 'A' behind it starts at
// pen 8 and its box at 8 + 1 = 9.
TEST_F(TextLayoutTest, MissingGlyphTakesNoSpace)
{
    const std::unique_ptr<LayoutRun> run = RunLayout(*m_Font, "AZA");
    EXPECT_VEC2(8.0f, 0.0f, run->generator->GetCursors()[2]);
    EXPECT_VEC2(9.0f, 2.0f, Corner(*run, 2, 0));
    EXPECT_EQ(0.0f, run->generator->GetCharacterWidths()[1]);
}

// Tags are not cut out of the text: their characters keep vertices and carets, so positions are
// those in the source string.
TEST_F(TextLayoutTest, RichTextColourAndMaterialTags)
{
    LayoutParams params;
    params.richText = true;
    params.color = ColorRGBA32(1, 2, 3, 4);
    const std::string text = "<color=#ff0000ff>A</color>B";
    const std::unique_ptr<LayoutRun> run = RunLayout(*m_Font, text.c_str(), params);
    // The tags are in lower case, so find hits the letters to be drawn: 'A' at 17 and 'B' at 26.
    const int a = (int)text.find('A'), b = (int)text.find('B');
    EXPECT_EQ(ColorRGBA32(255, 0, 0, 255).AsUInt32(), run->vertices[4 * a].color.AsUInt32());
    EXPECT_EQ(ColorRGBA32(1, 2, 3, 4).AsUInt32(), run->vertices[4 * b].color.AsUInt32());
    // Tag characters are invisible quads at the pen; the caret skips over them.
    EXPECT_VEC2(0.0f, 0.0f, Corner(*run, 3, 0));
    // Position 20 lies in the closing tag, behind the 'A', so the pen is already at 8.
    EXPECT_VEC2(8.0f, 0.0f, Corner(*run, 20, 2));
    EXPECT_VEC2(1.0f, 2.0f, Corner(*run, a, 0));
    EXPECT_VEC2(8.0f, 0.0f, run->generator->GetCursors()[b]);
    EXPECT_EQ(Rectf(0.0f, 0.0f, 18.0f, 12.0f), run->generator->GetBounds());
    EXPECT_EQ(1, run->generator->GetMaterialCount());

    // Material tags choose the index list; indices outside 0..7 warn and use list 0.
    LogCapture log;
    const std::unique_ptr<LayoutRun> materials =
        RunLayout(*m_Font, "<material=2>A</material><material=8>C</material><material=-1>C</material>", params);
    int warnings = 0;
    for (const LogCapture::Line& line : log.Lines())
        warnings += line.text.find("Only 8 materials are allowed per TextMesh.") != std::string::npos;
    EXPECT_EQ(2, warnings);
    // The highest index used plus one, so list 1 counts although it stays empty.
    EXPECT_EQ(3, materials->generator->GetMaterialCount());
    // The opening tag has 12 characters, so the 'A' is at position 12 and its first vertex is 48.
    const uint16_t first = 4 * 12;
    EXPECT_EQ((std::vector<uint16_t>{uint16_t(first + 1), uint16_t(first + 2), first, uint16_t(first + 2),
                                     uint16_t(first + 3), first}),
              Indices(*materials, 2));
    EXPECT_TRUE(Indices(*materials, 1).empty());
    // The two 'C's with refused indices ended up here, 2 x 6.
    EXPECT_EQ(12u, Indices(*materials, 0).size());
    ExpectAllFinite(*materials);
}

// The whole tag becomes one quad, carried by the vertices of its last character, the '>'. The
// other tag characters draw nothing.
TEST_F(TextLayoutTest, QuadTagKeepsItsImageAspect)
{
    LayoutParams params;
    params.richText = true;
    const std::string tag = "<quad x=0.5 y=0 width=0.5 height=0.25>";
    const std::string text = "A" + tag;
    const std::unique_ptr<LayoutRun> run = RunLayout(*m_Font, text.c_str(), params);
    // One past the tag, so the quad's vertices start at 4 x (p - 1) = 4p - 4.
    const int p = 1 + (int)tag.size();
    // Height = ascent 8, width 8 x (0.5 / 0.25) = 16, on the baseline at pen x 8; the line is 16 tall (the quad's
    // width), so everything moves down by 16 - 12.
    EXPECT_VEC2(8.0f, 4.0f, Corner(*run, p - 1, 0));
    EXPECT_VEC2(24.0f, 4.0f, Corner(*run, p - 1, 1));
    EXPECT_VEC2(24.0f, 12.0f, Corner(*run, p - 1, 2));
    EXPECT_VEC2(8.0f, 12.0f, Corner(*run, p - 1, 3));
    // The top-left takes x and y + height, the bottom-right x + width and y: v grows upwards while
    // positions grow downwards.
    EXPECT_VEC2(0.5f, 0.25f, run->vertices[4 * (size_t)(p - 1)].uv0);
    EXPECT_VEC2(1.0f, 0.0f, run->vertices[4 * (size_t)(p - 1) + 2].uv0);
    EXPECT_VEC2(1.0f, 6.0f, Corner(*run, 0, 0));
    const std::vector<uint16_t> indices = Indices(*run, 0);
    ASSERT_EQ(12u, indices.size());
    // The first six indices belong to the 'A'; these follow the same pattern from vertex 4p - 4.
    EXPECT_EQ((std::vector<uint16_t>{uint16_t(4 * p - 3), uint16_t(4 * p - 2), uint16_t(4 * p - 4),
                                     uint16_t(4 * p - 2), uint16_t(4 * p - 1), uint16_t(4 * p - 4)}),
              std::vector<uint16_t>(indices.begin() + 6, indices.end()));
    EXPECT_EQ(Rectf(0.0f, 0.0f, 24.0f, 16.0f), run->generator->GetBounds());

    // An image without height gets no width, and nothing turns infinite.
    for (const char* height : {"0", "-1"})
    {
        SCOPED_TRACE(height);
        const std::string flat = std::string("A<quad width=0.5 height=") + height + ">B";
        const std::unique_ptr<LayoutRun> r = RunLayout(*m_Font, flat.c_str(), params);
        ExpectAllFinite(*r);
        const int q = (int)flat.size() - 1;
        EXPECT_FLOAT_EQ(Corner(*r, q - 1, 0).x, Corner(*r, q - 1, 1).x);
        EXPECT_EQ(Rectf(0.0f, 0.0f, 18.0f, 12.0f), r->generator->GetBounds());
    }
}

// The tallest size on a line sets its height, and the small glyphs move down by the same 8 as the
// big one. The size 20 'A' has its box doubled: at pen 8 it spans x 10 to 22, and y 4 to 20 before
// the shift.
TEST_F(TextLayoutTest, LargerSizeTagLowersItsLine)
{
    Font* font = Dynamic();
    LayoutParams params;
    params.richText = true;
    struct Case
    {
        const char* text;
        int bigPosition; // of the size 20 'A', -1 without
        float lineHeight;
    };
    // The opening tag has nine characters, so the big 'A' of the first row is at position 10.
    const Case cases[] = {
        {"A<size=20>A</size>", 10, 24.0f},
        {"A<size=20>A", -1, 12.0f}, // an unclosed tag is not a tag
        {"AA<size=20></size>", -1, 12.0f}, // a tag pair running to the end of the text
    };
    for (const Case& c : cases)
    {
        SCOPED_TRACE(c.text);
        const std::unique_ptr<LayoutRun> run = RunLayout(*font, c.text, params);
        EXPECT_TRUE(run->fits);
        EXPECT_EQ(std::vector<float>{c.lineHeight}, LineHeights(*run));
        // The line moves down by ascent x (line height / 12 - 1).
        const float shift = c.lineHeight == 24.0f ? 8.0f : 0.0f;
        EXPECT_VEC2(1.0f, 2.0f + shift, Corner(*run, 0, 0));
        if (c.bigPosition >= 0)
        {
            EXPECT_VEC2(10.0f, 4.0f + shift, Corner(*run, c.bigPosition, 0));
            EXPECT_VEC2(22.0f, 20.0f + shift, Corner(*run, c.bigPosition, 2));
            EXPECT_VEC2(8.0f, shift, run->generator->GetCursors()[(size_t)c.bigPosition]);
        }
        const int count = (int)std::string(c.text).size();
        // Tags keep a quad per character, closed or not; the closing break adds the last four
        // vertices.
        EXPECT_EQ(4u * (size_t)count + 4u, run->vertices.size());
    }
}

// GetFontAscentForSize turns a line height into the distance a line moves down. A dynamic font
// measures h against its own spacing x the line spacing, so the third row gives 8 x (48 / 24 - 1)
// = 8. When that product is 0 the result is 0, where a plain division would not be finite.
TEST_F(TextLayoutTest, AscentShiftOfFontsAndLineSpacing)
{
    struct Case
    {
        bool dynamic;
        float fontLineSpacing;
        float lineSpacing;
        float h;
        float expected;
    };
    const Case cases[] = {
        {false, 12.0f, 1.0f, 30.0f, 18.0f},    // static: h - default line height
        {true, 12.0f, 1.0f, 24.0f, 8.0f},      // dynamic: ascent x (h / 12 - 1)
        {true, 12.0f, 2.0f, 48.0f, 8.0f},
        {true, 0.0f, 1.0f, 24.0f, 0.0f},       // a font without line spacing: no shift
        {true, 12.0f, 0.0f, 24.0f, 0.0f},
    };
    for (const Case& c : cases)
    {
        SCOPED_TRACE(testing::Message() << "dynamic " << c.dynamic << " spacing " << c.fontLineSpacing << " x "
                                        << c.lineSpacing);
        Font* font = c.dynamic ? Dynamic() : m_Font;
        const float saved = font->GetLineSpacing();
        font->SetLineSpacing(c.fontLineSpacing);
        LayoutParams params;
        params.lineSpacing = c.lineSpacing;
        const std::unique_ptr<LayoutRun> run = RunLayout(*font, "A", params);
        EXPECT_EQ(c.expected, run->generator->GetFontAscentForSize(c.h));
        ExpectAllFinite(*run);
        font->SetLineSpacing(saved);
    }
}

// At the limit, vertex numbers still fit the 16 bits of the index lists: 16382 characters and the
// closing break make 16383 x 4 = 65532 vertices. One character more is cut with an error, and the
// rest is laid out as usual.
TEST_F(TextLayoutTest, OverlongTextIsCut)
{
    LogCapture log;
    const std::string text(16383, 'A');
    const std::unique_ptr<LayoutRun> run = RunLayout(*m_Font, text.c_str());
    EXPECT_TRUE(log.HasError("String too long for TextMeshGenerator. Cutting off characters."));
    EXPECT_EQ(16382, run->generator->GetCharacterCount());
    EXPECT_EQ(4u * 16382u + 4u, run->vertices.size());
    EXPECT_EQ(6u * 16382u, Indices(*run, 0).size());
    EXPECT_VEC2(8.0f * 16382.0f, 0.0f, run->generator->GetCursors()[16382]);

    // A capture of its own, begun after the error above, shows that a text of exactly the limit
    // passes in silence.
    LogCapture quiet;
    const std::string fits(16382, 'A');
    EXPECT_EQ(16382, RunLayout(*m_Font, fits.c_str())->generator->GetCharacterCount());
    EXPECT_FALSE(quiet.HasError("String too long"));
}

// The count is in characters: 2 moves eight vertices and two carets. The second call moves the
// first quad alone, so vertex 4 stays at x 10, and null for the carets leaves them out.
TEST(TextLayoutHelpers, OffsetCharactersMovesQuadsAndOptionalCarets)
{
    UI::UIVertex vertices[8] = {};
    Vector2f carets[2] = {Vector2f(1.0f, 2.0f), Vector2f(3.0f, 4.0f)};
    TextRenderingPrivate::OffsetCharacters(Vector2f(10.0f, 20.0f), vertices, carets, 2);
    for (const UI::UIVertex& vertex : vertices)
        EXPECT_VEC2(10.0f, 20.0f, Vector2f(vertex.position.x, vertex.position.y));
    EXPECT_VEC2(13.0f, 24.0f, carets[1]);
    TextRenderingPrivate::OffsetCharacters(Vector2f(-10.0f, 0.0f), vertices, nullptr, 1);
    EXPECT_VEC2(0.0f, 20.0f, Vector2f(vertices[3].position.x, vertices[3].position.y));
    EXPECT_VEC2(10.0f, 20.0f, Vector2f(vertices[4].position.x, vertices[4].position.y));
}
