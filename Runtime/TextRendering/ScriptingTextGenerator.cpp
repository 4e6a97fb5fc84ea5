/*
 * Lays a string out with NativeTextGenerator, repeatedly when best fit is on, and turns the last
 * layout into the caller's vertices, caret records and line records. Each layout writes its quads
 * straight into the generator's vertex array, so that array is refilled with defaults before each
 * pass and trimmed to the written positions at the end. The layout's y runs downward; placement
 * adds one offset to vertices and carets alike and then negates y. The valid mark is cleared on
 * entry and set last, so it vouches for a completed call only.
 */
#include "Runtime/TextRendering/ScriptingTextGenerator.h"

#include <atomic>
#include <cfloat>
#include <cmath>
#include <memory>

#include "Runtime/IMGUI/UTF16String.h"
#include "Runtime/TextRendering/Font.h"
#include "Runtime/TextRendering/FontTestHooks.h"
#include "Runtime/TextRendering/NativeTextGenerator.h"

namespace TextRenderingPrivate
{
namespace
{
// Counts calls without a font too, since it goes up before that check; atomic, so concurrent calls
// lose no count.
std::atomic<int> gStringRenderInfoCalls{0};

// Halves go up, also below zero: 2.5 gives 3 and -2.5 gives -2.
float ScriptingTextRound(float v, bool pixelCorrect)
{
    return pixelCorrect ? std::floor(v + 0.5f) : v;
}
}

int GetStringRenderInfoCallCount()
{
    return gStringRenderInfoCalls.load();
}

UI::UIVertex GetDefaultScriptingTextVertex()
{
    UI::UIVertex vertex;
    vertex.position = Vector3f(0.0f, 0.0f, 0.0f);
    vertex.normal = Vector3f(0.0f, 0.0f, -1.0f);
    vertex.color = ColorRGBA32(255, 255, 255, 255);
    vertex.uv0 = Vector2f(0.0f, 0.0f);
    vertex.uv1 = Vector2f(0.0f, 0.0f);
    vertex.tangent = Vector4f(1.0f, 0.0f, 0.0f, -1.0f);
    return vertex;
}

ScriptingTextGenerator::ScriptingTextGenerator()
    : m_Vertices(kMemDynamicArray), m_Characters(kMemDynamicArray), m_Lines(kMemDynamicArray), m_Valid(false),
      m_RectExtents(0.0f, 0.0f), m_VertexCount(0), m_FontSizeUsedForBestFit(0)
{
}

void ScriptingTextGenerator::InitVerts(int characterCount)
{
    // The extra four vertices belong to the end position after the last character: 3 characters
    // give 16, and 0 or less gives 4.
    const size_t count = 4 * (size_t)(characterCount > 0 ? characterCount : 0) + 4;
    // Emptying the array first makes the next resize write the default into every element, not
    // just into those beyond the old size.
    m_Vertices.resize_uninitialized(0);
    m_Vertices.resize_initialized(count, GetDefaultScriptingTextVertex());
}

void ScriptingTextGenerator::InitCharAndLineInfo(int lineCount, int characterCount)
{
    m_Lines.resize_uninitialized(0);
    m_Lines.resize_initialized((size_t)(lineCount > 0 ? lineCount : 0), LineInfo{0, 0});
    m_Characters.resize_uninitialized(0);
    m_Characters.resize_initialized((size_t)(characterCount > 0 ? characterCount : 0), CharInfo{Vector2f(0, 0), 0});
}

Vector3f GetTextOffset(const Vector2f& size, float freeHeight, int anchor, const Vector2f& pivot, bool pixelCorrect)
{
    float x = 0.0f;
    float y = 0.0f;
    // Anchors run row by row from 0 at the top left to 8 at the bottom right. A value outside that
    // range gets no anchor share, as with 0, but the pivot still applies.
    if (anchor >= 0 && anchor <= 8)
    {
        const int column = anchor % 3;
        const int row = anchor / 3;
        if (column == 1)
            x = ScriptingTextRound(size.x * 0.5f, pixelCorrect);
        else if (column == 2)
            x = ScriptingTextRound(size.x, pixelCorrect);
        if (row == 1)
            y = ScriptingTextRound(freeHeight * 0.5f, pixelCorrect);
        else if (row == 2)
            y = ScriptingTextRound(freeHeight, pixelCorrect);
    }
    // Pivot y counts from the bottom while y here runs downward, hence 1 - pivot.y. For size (200,
    // 100), free height 60, anchor 4 and pivot (0.5, 0.5), x is 100 - 100 = 0 and y is 30 - 50 =
    // -20.
    x -= size.x * pivot.x;
    y -= size.y * (1.0f - pivot.y);
    return Vector3f(x, y, 0.0f);
}

void ScriptingTextGenerator::GetStringRenderInfo(ScriptingTextGenerator& generator, const char* text, Font* font,
                                                 ColorRGBA32 color, int fontSize, float lineSpacing, int fontStyle,
                                                 bool richText, bool resizeTextForBestFit, int resizeTextMinSize,
                                                 int resizeTextMaxSize, int verticalOverflow, int horizontalOverflow,
                                                 bool updateBounds, int textAnchor, const Vector2f& extents,
                                                 const Vector2f& pivot, bool flag, bool generateOutOfBounds)
{
    ++gStringRenderInfoCalls;
    generator.m_Valid = false;
    if (font == nullptr)
        return;

    int alignment = 0;
    if (textAnchor == 1 || textAnchor == 4 || textAnchor == 7)
        alignment = 1;
    else if (textAnchor == 2 || textAnchor == 5 || textAnchor == 8)
        alignment = 2;

    // The layout gets its own copy of the extents because the given ones are still needed for the
    // placement rectangle; FLT_MAX lifts the limit on an overflowing axis.
    Vector2f layoutExtents = extents;
    if (verticalOverflow == kVerticalOverflow)
        layoutExtents.y = FLT_MAX;
    if (horizontalOverflow == kHorizontalOverflow)
        layoutExtents.x = FLT_MAX;

    int size = fontSize == 0 ? font->GetFontSize() : fontSize;
    // Raising the maximum keeps the clamp's range in order: minimum 20 with maximum 10 becomes 20
    // to 20.
    if (resizeTextMaxSize < resizeTextMinSize)
        resizeTextMaxSize = resizeTextMinSize;
    if (resizeTextForBestFit)
        size = std::min(std::max(size, resizeTextMinSize), resizeTextMaxSize);
    // Stays fixed during the search; a candidate size reaches the layout only as the scale next /
    // baseSize, such as 30 / 20 = 1.5.
    const int baseSize = size;

    const UTF16String text16(text != nullptr ? text : "");
    generator.InitVerts(text16.length);

    // Best fit: a search over whole sizes, each laid out at the base size scaled; the last layout is the one kept.
    int current = baseSize;
    int minSize = resizeTextMinSize;
    int maxSize = resizeTextMaxSize;
    int lastFitting = baseSize;
    bool finished = false;
    float scale = 1.0f;
    std::unique_ptr<NativeTextGenerator> layout;
    bool processed = false;
    for (;;)
    {
        layout.reset(new NativeTextGenerator(text16, *font, color, baseSize, layoutExtents, richText, fontStyle,
                                             lineSpacing, alignment, 4, true, scale, flag, generateOutOfBounds,
                                             generator.m_Vertices));
        const bool lineFits = layout->Setup();
        processed = lineFits;
        // ProcessString runs only when Setup found room for one line; a layout without that room
        // counts as not fitting.
        const bool fits = lineFits && layout->ProcessString();
        if (!resizeTextForBestFit || finished)
            break;
        if (fits)
        {
            minSize = current;
            lastFitting = current;
        }
        else
            maxSize = current - 1;
        // Reached when the minimum itself was tried and failed, which puts the maximum one below
        // it; closing the range there ends the search.
        if (maxSize < minSize)
            minSize = maxSize = resizeTextMinSize;
        int next;
        if (minSize == maxSize)
        {
            finished = true;
            next = lastFitting;
        }
        else
            next = minSize + (int)std::ceil((float)(maxSize - minSize) / 2.0f);
        generator.InitVerts(text16.length);
        current = next;
        // A base size of 0 cannot be scaled; the layout then stays at its own size.
        scale = baseSize > 0 ? (float)next / (float)baseSize : 1.0f;
    }

    generator.m_FontSizeUsedForBestFit = current;
    int anchor = textAnchor;
    // When a single line is taller than the limit, middle and bottom anchors move to the top row
    // and keep their column: 7 becomes 1.
    if (layout->GetDefaultLineHeight() > layoutExtents.y && anchor >= 3 && anchor <= 8)
        anchor %= 3;

    const Rectf bounds = layout->GetBounds();
    Vector2f rect = extents;
    // On an overflowing axis the rectangle can take the text's own size; for y this leaves a free
    // height of 0, so the anchor row shifts nothing.
    if (updateBounds && horizontalOverflow == kHorizontalOverflow)
        rect.x = bounds.width;
    if (updateBounds && verticalOverflow == kVerticalOverflow)
        rect.y = bounds.height;
    generator.m_RectExtents = rect;
    const Vector3f offset = GetTextOffset(rect, rect.y - bounds.height, anchor, pivot, true);

    // A layout that stopped at the closing line break (the next line would not fit) has written every quad.
    int written = 0;
    if (processed)
    {
        const int reached = layout->GetProcessedPositionCount();
        written = reached >= text16.length ? text16.length + 1 : reached;
    }
    // Positions the layout never reached keep no vertices: stopping at 3 of 5 characters leaves
    // 12, reaching the end leaves 24.
    generator.m_Vertices.resize_uninitialized(std::min(generator.m_Vertices.size(), 4 * (size_t)written));
    for (UI::UIVertex& vertex : generator.m_Vertices)
    {
        vertex.position.x += offset.x;
        vertex.position.y = -(offset.y + vertex.position.y);
        vertex.position.z += offset.z;
    }

    const dynamic_array<Vector2f>& cursors = layout->GetCursors();
    const dynamic_array<float>& widths = layout->GetCharacterWidths();
    const dynamic_array<int>& lineStarts = layout->GetLineStarts();
    const dynamic_array<float>& lineHeights = layout->GetLineHeights();
    generator.InitCharAndLineInfo((int)lineStarts.size(), (int)cursors.size());
    // Nothing was laid out when the first line did not fit: the records stay zero.
    if (processed)
    {
        for (size_t i = 0; i < cursors.size(); ++i)
        {
            // Carets get the same shift and flip as the vertices, which keeps them lined up with
            // the glyphs.
            generator.m_Characters[i].cursorPos = Vector2f(cursors[i].x + offset.x, -(offset.y + cursors[i].y));
            generator.m_Characters[i].charWidth = i < widths.size() ? widths[i] : 0.0f;
        }
        for (size_t i = 0; i < lineStarts.size(); ++i)
        {
            generator.m_Lines[i].startCharIdx = lineStarts[i];
            // The fraction is cut off, not rounded: 17.8 becomes 17.
            generator.m_Lines[i].height = i < lineHeights.size() ? (int)lineHeights[i] : 0;
        }
    }
    generator.m_VertexCount = (int)generator.m_Vertices.size();
    generator.m_Valid = true;
}
}
