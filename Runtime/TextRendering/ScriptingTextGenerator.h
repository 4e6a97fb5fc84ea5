#pragma once

// The native half of the scripts' text generator: lays one string out inside a rectangle, optionally fitting the
// font size to it, places it by a pivot, and keeps vertices, caret records and line records for the script side.
#include "Runtime/Math/Color.h"
#include "Runtime/Math/Vector2.h"
#include "Runtime/Math/Vector3.h"
#include "Runtime/UI/UIVertex.h"
#include "Runtime/Utilities/dynamic_array.h"

namespace TextRenderingPrivate
{
class Font;

// The caret position before a character, and its width.
struct CharInfo
{
    Vector2f cursorPos;
    float charWidth;
};
static_assert(sizeof(CharInfo) == 12, "CharInfo is a 12-byte record");

struct LineInfo
{
    int startCharIdx;
    int height;
};
static_assert(sizeof(LineInfo) == 8, "LineInfo is an 8-byte record");

enum HorizontalWrapMode
{
    kHorizontalWrap = 0,
    kHorizontalOverflow = 1
};

enum VerticalWrapMode
{
    kVerticalTruncate = 0,
    kVerticalOverflow = 1
};

class ScriptingTextGenerator
{
public:
    ScriptingTextGenerator();

    // Lays out UTF-8 text; the generator is valid afterwards unless no font was given.
    static void GetStringRenderInfo(ScriptingTextGenerator& generator, const char* text, Font* font,
                                    ColorRGBA32 color, int fontSize, float lineSpacing, int fontStyle, bool richText,
                                    bool resizeTextForBestFit, int resizeTextMinSize, int resizeTextMaxSize,
                                    int verticalOverflow, int horizontalOverflow, bool updateBounds, int textAnchor,
                                    const Vector2f& extents, const Vector2f& pivot, bool flag,
                                    bool generateOutOfBounds);
    // 4 x count + 4 default vertices.
    void InitVerts(int characterCount);
    void InitCharAndLineInfo(int lineCount, int characterCount);

    dynamic_array<UI::UIVertex> m_Vertices;
    dynamic_array<CharInfo> m_Characters;
    dynamic_array<LineInfo> m_Lines;
    bool m_Valid;
    Vector2f m_RectExtents;
    int m_VertexCount;
    int m_FontSizeUsedForBestFit;
};

// Where a block of text starts inside a rectangle of the size: by the anchor's column and row (free is the height
// left over by the text), less the pivot's share of the size; rounded to whole pixels when pixelCorrect.
Vector3f GetTextOffset(const Vector2f& rectSize, float freeHeight, int anchor, const Vector2f& pivot,
                       bool pixelCorrect);

// The vertex a generator's array is reset with: normal (0, 0, -1), white, tangent (1, 0, 0, -1).
UI::UIVertex GetDefaultScriptingTextVertex();
}
