// The scripts' text generator over a font with known glyphs: best fit against a size-by-size search, placement by
// anchor and pivot, and the vertex, character and line records it hands out.
#include <gtest/gtest.h>

#include <cfloat>
#include <cmath>
#include <string>
#include <vector>

#include "FontTestSupport.h"
#include "TextLayoutTestSupport.h"
#include "Runtime/BaseClasses/BaseObject.h"
#include "Runtime/TextRendering/FontTestHooks.h"
#include "Runtime/TextRendering/ScriptingTextGenerator.h"

using TextRenderingPrivate::Font;
using TextRenderingPrivate::NativeTextGenerator;
using TextRenderingPrivate::ScriptingTextGenerator;

namespace
{
// One call's arguments, with the defaults the tests start from.
struct ScriptingTextArgs
{
    const char* text = "AB";
    int fontSize = 0;
    float lineSpacing = 1.0f;
    bool bestFit = false;
    int minSize = 10;
    int maxSize = 40;
    int vertical = TextRenderingPrivate::kVerticalTruncate;
    int horizontal = TextRenderingPrivate::kHorizontalWrap;
    bool updateBounds = false;
    int anchor = 0;
    Vector2f extents = Vector2f(200.0f, 50.0f);
    Vector2f pivot = Vector2f(0.0f, 1.0f);
    bool generateOutOfBounds = false;
};

void ScriptingTextRun(ScriptingTextGenerator& generator, Font* font, const ScriptingTextArgs& a)
{
    ScriptingTextGenerator::GetStringRenderInfo(generator, a.text, font, ColorRGBA32(255, 255, 255, 255), a.fontSize,
                                                a.lineSpacing, 0, false, a.bestFit, a.minSize, a.maxSize, a.vertical,
                                                a.horizontal, a.updateBounds, a.anchor, a.extents, a.pivot, false,
                                                a.generateOutOfBounds);
}

// Whether the text fits the extents at the size, laid out on its own.
bool ScriptingTextFitsAt(Font& font, const char* text, int size, const Vector2f& extents, int alignment)
{
    dynamic_array<UI::UIVertex> vertices(kMemTempAlloc);
    NativeTextGenerator layout(UTF16String(text), font, ColorRGBA32(255, 255, 255, 255), size, extents, false, 0, 1.0f,
                               alignment, 4, true, 1.0f, false, false, vertices);
    return layout.Setup() && layout.ProcessString();
}

class ScriptingTextGeneratorTest : public ::testing::Test
{
protected:
    void SetUp() override { m_Font = MakeStaticLayoutFont(); }
    void TearDown() override { DestroySingleObject(m_Font); }
    Font* m_Font = nullptr;
};
}

TEST(ScriptingTextOffset, AnchorsPivotsAndRounding)
{
    const Vector2f size(101.0f, 41.0f);
    const float freeHeight = 15.0f;
    for (bool pixelCorrect : {false, true})
        for (const Vector2f& pivot : {Vector2f(0, 0), Vector2f(0.5f, 0.5f), Vector2f(1, 1)})
            for (int anchor = -1; anchor <= 9; ++anchor)
            {
                auto round = [&](float v) { return pixelCorrect ? std::floor(v + 0.5f) : v; };
                const bool inside = anchor >= 0 && anchor <= 8;
                const int column = inside ? anchor % 3 : 0, row = inside ? anchor / 3 : 0;
                const float x = (column == 0 ? 0.0f : column == 1 ? round(size.x * 0.5f) : round(size.x)) -
                                size.x * pivot.x;
                const float y = (row == 0 ? 0.0f : row == 1 ? round(freeHeight * 0.5f) : round(freeHeight)) -
                                size.y * (1.0f - pivot.y);
                const Vector3f offset =
                    TextRenderingPrivate::GetTextOffset(size, freeHeight, anchor, pivot, pixelCorrect);
                EXPECT_FLOAT_EQ(offset.x, x) << anchor << " " << pivot.x << " " << pixelCorrect;
                EXPECT_FLOAT_EQ(offset.y, y) << anchor << " " << pivot.y << " " << pixelCorrect;
                EXPECT_EQ(offset.z, 0.0f);
            }
    // Rounding is floor(v + 0.5): 50.5 becomes 51, 7.5 becomes 8.
    EXPECT_EQ(TextRenderingPrivate::GetTextOffset(size, freeHeight, 4, Vector2f(0, 1), true).x, 51.0f);
    EXPECT_EQ(TextRenderingPrivate::GetTextOffset(size, freeHeight, 4, Vector2f(0, 1), true).y, 8.0f);
}

TEST_F(ScriptingTextGeneratorTest, BestFitIsTheLargestSizeThatFitsLaidOutSizeBySize)
{
    struct Case
    {
        const char* text;
        Vector2f extents;
        int minSize, maxSize;
    };
    const Case cases[] = {
        {"AB", Vector2f(200.0f, 50.0f), 10, 40},
        {"ABABAB", Vector2f(90.0f, 30.0f), 10, 40},
        {"A B C D A B", Vector2f(60.0f, 80.0f), 10, 40},
        {"ABCD", Vector2f(300.0f, 300.0f), 10, 40}, // everything fits: the maximum
        {"AB", Vector2f(200.0f, 50.0f), 30, 12},    // max below min: raised to min
    };
    for (const Case& c : cases)
    {
        SCOPED_TRACE(c.text);
        const int maxSize = std::max(c.maxSize, c.minSize);
        int expected = -1;
        for (int s = c.minSize; s <= maxSize; ++s)
            if (ScriptingTextFitsAt(*m_Font, c.text, s, c.extents, 0))
                expected = s;
        ScriptingTextArgs args;
        args.text = c.text;
        args.extents = c.extents;
        args.bestFit = true;
        args.minSize = c.minSize;
        args.maxSize = c.maxSize;
        ScriptingTextGenerator generator;
        ScriptingTextRun(generator, m_Font, args);
        EXPECT_TRUE(generator.m_Valid);
        // None fits: laid out at the base size (the font's 10, raised into the range).
        EXPECT_EQ(generator.m_FontSizeUsedForBestFit,
                  expected >= 0 ? expected : std::min(std::max(10, c.minSize), maxSize));
    }

    // A rectangle that takes 23 at most: two lines of "AB" are 2 x round(1.2 x size) high, 56 at 23 and 58 at 24.
    ScriptingTextArgs args;
    args.text = "AB\nAB";
    args.extents = Vector2f(500.0f, 57.0f);
    args.bestFit = true;
    ScriptingTextGenerator generator;
    ScriptingTextRun(generator, m_Font, args);
    EXPECT_EQ(generator.m_FontSizeUsedForBestFit, 23);
    EXPECT_TRUE(ScriptingTextFitsAt(*m_Font, args.text, 23, args.extents, 0));
    EXPECT_FALSE(ScriptingTextFitsAt(*m_Font, args.text, 24, args.extents, 0));

    // Even the minimum does not fit: the base size, here the given font size.
    args.extents = Vector2f(5.0f, 5.0f);
    args.fontSize = 17;
    ScriptingTextRun(generator, m_Font, args);
    EXPECT_EQ(generator.m_FontSizeUsedForBestFit, 17);

    // Without best fit, font size 0 is the font's own size.
    args.bestFit = false;
    args.fontSize = 0;
    ScriptingTextRun(generator, m_Font, args);
    EXPECT_EQ(generator.m_FontSizeUsedForBestFit, m_Font->GetFontSize());
}

TEST_F(ScriptingTextGeneratorTest, PlacementByAnchorAndPivot)
{
    // Middle centre with pivot (0.5, 0.5): the text block is centred on (0, 0).
    ScriptingTextArgs args;
    args.text = "ABAB";
    args.anchor = 4;
    args.pivot = Vector2f(0.5f, 0.5f);
    ScriptingTextGenerator generator;
    ScriptingTextRun(generator, m_Font, args);
    ASSERT_TRUE(generator.m_Valid);
    ASSERT_EQ(generator.m_Characters.size(), 5u);
    ASSERT_EQ(generator.m_Lines.size(), 1u);
    const float left = generator.m_Characters[0].cursorPos.x;
    const float right = generator.m_Characters[3].cursorPos.x + generator.m_Characters[3].charWidth;
    const float top = generator.m_Characters[0].cursorPos.y;
    const float bottom = top - (float)generator.m_Lines[0].height;
    EXPECT_NEAR((left + right) * 0.5f, 0.0f, 1.0f);
    EXPECT_NEAR((top + bottom) * 0.5f, 0.0f, 1.0f);
    EXPECT_EQ(generator.m_RectExtents.x, 200.0f);
    EXPECT_EQ(generator.m_RectExtents.y, 50.0f);

    // Vertices and carets: y = -(offset.y + y) of the layout's own, x moved by the offset.
    args.anchor = 0;
    args.pivot = Vector2f(0.0f, 1.0f);
    ScriptingTextRun(generator, m_Font, args);
    std::unique_ptr<LayoutRun> plain = RunLayout(*m_Font, "ABAB", [] {
        LayoutParams p;
        p.extents = Vector2f(200.0f, 50.0f);
        p.pixelCorrect = true;
        return p;
    }());
    ASSERT_EQ(generator.m_Vertices.size(), plain->vertices.size());
    for (size_t i = 0; i < plain->vertices.size(); ++i)
    {
        EXPECT_FLOAT_EQ(generator.m_Vertices[i].position.x, plain->vertices[i].position.x) << i;
        EXPECT_FLOAT_EQ(generator.m_Vertices[i].position.y, -plain->vertices[i].position.y) << i;
    }
    EXPECT_FLOAT_EQ(generator.m_Characters[1].cursorPos.x, plain->generator->GetCursors()[1].x);

    // A rectangle lower than one line: lower left places as upper left.
    args.extents = Vector2f(200.0f, 5.0f);
    args.generateOutOfBounds = true;
    args.vertical = TextRenderingPrivate::kVerticalOverflow;
    args.anchor = 6;
    ScriptingTextGenerator lower;
    ScriptingTextRun(lower, m_Font, args);
    args.anchor = 0;
    ScriptingTextGenerator upper;
    ScriptingTextRun(upper, m_Font, args);
    ASSERT_EQ(lower.m_Vertices.size(), upper.m_Vertices.size());
    ASSERT_FALSE(lower.m_Vertices.empty());
    // With vertical overflow the limit is the largest float: the line fits, so the anchor counts again.
    EXPECT_NE(lower.m_Vertices[0].position.y, upper.m_Vertices[0].position.y);
    args.vertical = TextRenderingPrivate::kVerticalTruncate;
    args.anchor = 6;
    ScriptingTextRun(lower, m_Font, args);
    args.anchor = 0;
    ScriptingTextRun(upper, m_Font, args);
    ASSERT_EQ(lower.m_Characters.size(), upper.m_Characters.size());
    EXPECT_EQ(lower.m_Characters[0].cursorPos.y, upper.m_Characters[0].cursorPos.y);

    // Rect extents follow the bounds only with update bounds and overflow.
    args.extents = Vector2f(200.0f, 50.0f);
    args.horizontal = TextRenderingPrivate::kHorizontalOverflow;
    args.vertical = TextRenderingPrivate::kVerticalOverflow;
    ScriptingTextRun(generator, m_Font, args);
    EXPECT_EQ(generator.m_RectExtents.x, 200.0f);
    args.updateBounds = true;
    ScriptingTextRun(generator, m_Font, args);
    EXPECT_FLOAT_EQ(generator.m_RectExtents.x, plain->generator->GetBounds().width);
    EXPECT_FLOAT_EQ(generator.m_RectExtents.y, plain->generator->GetBounds().height);
    args.horizontal = TextRenderingPrivate::kHorizontalWrap;
    ScriptingTextRun(generator, m_Font, args);
    EXPECT_EQ(generator.m_RectExtents.x, 200.0f);
    EXPECT_FLOAT_EQ(generator.m_RectExtents.y, plain->generator->GetBounds().height);
}

TEST_F(ScriptingTextGeneratorTest, RecordsForEmptyMissingFontFirstLineAndTruncatedTexts)
{
    const int before = TextRenderingPrivate::GetStringRenderInfoCallCount();
    // An empty text: four default vertices (one invisible quad), one character, one line.
    ScriptingTextArgs args;
    args.text = "";
    ScriptingTextGenerator generator;
    ScriptingTextRun(generator, m_Font, args);
    ASSERT_TRUE(generator.m_Valid);
    ASSERT_EQ(generator.m_Vertices.size(), 4u);
    EXPECT_EQ(generator.m_VertexCount, 4);
    EXPECT_EQ(generator.m_Characters.size(), 1u);
    EXPECT_EQ(generator.m_Lines.size(), 1u);
    for (const UI::UIVertex& v : generator.m_Vertices)
    {
        EXPECT_EQ(v.normal.z, -1.0f);
        EXPECT_EQ(v.color.r, 255);
        EXPECT_EQ(v.color.a, 255);
        EXPECT_EQ(v.tangent.x, 1.0f);
        EXPECT_EQ(v.tangent.w, -1.0f);
    }

    // No font: not valid, every array as it was.
    ScriptingTextGenerator none;
    none.m_Vertices.resize_initialized(3, UI::UIVertex());
    ScriptingTextRun(none, nullptr, args);
    EXPECT_FALSE(none.m_Valid);
    EXPECT_EQ(none.m_Vertices.size(), 3u);
    EXPECT_TRUE(none.m_Characters.empty());
    EXPECT_EQ(none.m_VertexCount, 0);

    // The first line does not fit: nothing laid out, character records zero.
    args.text = "ABC";
    args.extents = Vector2f(200.0f, 5.0f);
    ScriptingTextRun(generator, m_Font, args);
    EXPECT_TRUE(generator.m_Valid);
    EXPECT_EQ(generator.m_VertexCount, 0);
    EXPECT_TRUE(generator.m_Vertices.empty());
    ASSERT_EQ(generator.m_Characters.size(), 4u);
    for (const TextRenderingPrivate::CharInfo& info : generator.m_Characters)
    {
        EXPECT_EQ(info.cursorPos.x, 0.0f);
        EXPECT_EQ(info.cursorPos.y, 0.0f);
        EXPECT_EQ(info.charWidth, 0.0f);
    }

    // Two lines in a rectangle of one: the vertices stop with the first line.
    args.text = "AB\nCD";
    args.extents = Vector2f(200.0f, 13.0f);
    ScriptingTextRun(generator, m_Font, args);
    EXPECT_TRUE(generator.m_Valid);
    EXPECT_GT(generator.m_VertexCount, 0);
    EXPECT_LT(generator.m_VertexCount, 4 * 5 + 4);
    EXPECT_EQ(generator.m_VertexCount, (int)generator.m_Vertices.size());
    EXPECT_EQ(generator.m_VertexCount % 4, 0);
    args.generateOutOfBounds = true;
    ScriptingTextRun(generator, m_Font, args);
    EXPECT_EQ(generator.m_VertexCount, 4 * 5 + 4) << "laid out whole with generate-out-of-bounds";

    EXPECT_EQ(TextRenderingPrivate::GetStringRenderInfoCallCount() - before, 5);
}
