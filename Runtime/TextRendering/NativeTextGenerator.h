#pragma once

// Lays one UTF-16 text out with one font into glyph quads (four UIVertex records per character position), index
// lists per material, caret positions, line starts and heights, and bounds. x grows to the right from the line
// start, y downward from the top of the text, in font pixels. One generator object serves one layout.
#include <algorithm>
#include <cmath>
#include <cstdint>
#include <vector>

#include "Runtime/IMGUI/UTF16String.h"
#include "Runtime/Math/Color.h"
#include "Runtime/Math/Rect.h"
#include "Runtime/Math/Vector2.h"
#include "Runtime/TextRendering/TextFormatting.h"
#include "Runtime/UI/UIVertex.h"
#include "Runtime/Utilities/dynamic_array.h"

namespace TextRenderingPrivate
{
class Font;
class TextMeshGenerator;

// Adds offset to the x and y of 4 x count vertices and of count carets (carets skipped when null).
void OffsetCharacters(const Vector2f& offset, UI::UIVertex* firstVertex, Vector2f* firstCaret, int count);

// A float as an int for sizes read from stored data: not a number gives 0, values past an int's range its ends.
inline int SaturatedInt(float value)
{
    if (std::isnan(value))
        return 0;
    return (int)std::clamp(value, -2147483648.0f, 2147483520.0f);
}

class NativeTextGenerator
{
public:
    enum
    {
        kMaxMaterials = 8,
        kMaxCharacters = 16382 // 4 x count + 4 vertices must fit 16-bit indices
    };
    typedef dynamic_array<uint16_t> IndexList;

    NativeTextGenerator(const UTF16String& text, Font& font, ColorRGBA32 color, int fontSize, Vector2f extents,
                        bool richText, int fontStyle, float lineSpacing, int alignment, int tabSize, bool pixelCorrect,
                        float scaleFactor, bool flag, bool generateOutOfBounds, dynamic_array<UI::UIVertex>& vertices);

    // Collects format changes, caches glyphs, sizes every array; returns whether one line fits extents.y.
    bool Setup();
    // Index list 0 written into caller storage of capacity indices (it moves to the heap if it outgrows it).
    void SetIndexStorage(uint16_t* storage, int capacity);
    // Returns whether the whole text fit.
    bool ProcessString();
    Rectf GetBounds() const;
    // Writes the mesh and the caret positions of a cache entry.
    void SetMeshData(TextMeshGenerator& entry);

    // Results, for callers that read them directly.
    int GetCharacterCount() const { return m_CharacterCount; }
    // Positions whose quads ProcessString wrote (all characters and the end when it ran to the end).
    int GetProcessedPositionCount() const { return m_Position; }
    int GetMaterialCount() const { return m_MaterialCount; }
    int GetEffectiveSize() const { return m_EffectiveSize; }
    float GetDefaultLineHeight() const { return m_DefaultLineHeight; }
    float GetTabStopWidth() const { return m_TabStopWidth; }
    const dynamic_array<UI::UIVertex>& GetVertices() const { return m_Vertices; }
    const IndexList& GetIndices(int material) const { return m_Indices[material]; }
    const dynamic_array<Vector2f>& GetCursors() const { return m_Cursors; }
    const dynamic_array<int>& GetLineStarts() const { return m_LineStarts; }
    const dynamic_array<float>& GetLineHeights() const { return m_LineHeights; }
    const dynamic_array<float>& GetCharacterWidths() const { return m_CharacterWidths; }

    // How far a line of height h moves down so that taller glyphs stay inside it.
    float GetFontAscentForSize(float h) const;

private:
    void ProcessFormatForPosition();
    bool InsertCharacter(UTF16 character);
    void InsertSpace();
    bool InsertTab();
    bool InsertLineBreak();
    void FixLineOffset(float width, int first, int count);
    void ShiftDown(float h, int first, int count);
    void WriteInvisibleQuad(int position);
    float FormatLineHeight(int size) const;
    float MaxHeight(int first, int last) const; // over positions [first, last)
    float Round(float v) const;
    void AddQuadIndices(int material, int firstVertex);

    UTF16String m_Text;
    Font& m_Font;
    ColorRGBA32 m_Color;
    int m_EffectiveSize;
    Vector2f m_Extents;
    bool m_RichText;
    int m_FontStyle;
    float m_LineSpacing;
    int m_Alignment;
    int m_TabSize;
    bool m_PixelCorrect;
    float m_ScaleFactor;
    bool m_GenerateOutOfBounds;
    dynamic_array<UI::UIVertex>& m_Vertices;

    std::vector<TextFormatChange> m_Format;
    size_t m_NextFormat;
    FormatStack m_FormatStack;
    IndexList m_Indices[kMaxMaterials];
    int m_MaterialCount;
    float m_MinFormatSize;
    dynamic_array<float> m_PositionHeights;
    dynamic_array<Vector2f> m_Cursors;
    dynamic_array<int> m_LineStarts;
    dynamic_array<float> m_LineHeights;
    dynamic_array<float> m_CharacterWidths;

    int m_Position;
    float m_PenX;
    float m_PenY;
    float m_LineHeight;
    float m_DefaultLineHeight;
    float m_WidestLine;
    int m_LineStart;
    float m_LineWidth;
    int m_WordStart;
    float m_WordStartX;
    float m_WordWidth;
    float m_LastWordEndX;
    float m_PendingSpaceWidth;
    int m_PendingSpaceCount;
    int m_PreviousCharacter;
    int m_CharacterCount;
    bool m_Fits;
    float m_TabStopWidth;
};
}
