#pragma once

// The process-wide cache of laid-out texts: one entry per text, font and set of layout settings, holding the glyph
// mesh and the caret positions. Entries unused for more than 5 frames are collected once per frame.
#include <vector>

#include "Runtime/BaseClasses/PPtr.h"
#include "Runtime/IMGUI/UTF16String.h"
#include "Runtime/Math/Color.h"
#include "Runtime/Math/Rect.h"
#include "Runtime/Math/Vector2.h"
#include "Runtime/Utilities/dynamic_array.h"

class Mesh;

enum TextAnchor
{
    kUpperLeft,
    kUpperCenter,
    kUpperRight,
    kMiddleLeft,
    kMiddleCenter,
    kMiddleRight,
    kLowerLeft,
    kLowerCenter,
    kLowerRight,
    kDontCareAnchor = 9 // matches any cached anchor and alignment
};

enum TextAlignment
{
    kLeft,
    kCenter,
    kRight,
    kAuto = 3 // the anchor's column
};

extern const int kTextAnchorToAlignment[9];

namespace TextRenderingPrivate
{
class Font;
class NativeTextGenerator;

// The built-in "Arial.ttf" font, looked up once and kept by instance ID; null when the resource is missing.
Font* GetBuiltinFont();

class TextMeshGenerator
{
public:
    // The cached entry for these settings, laid out on a miss; null only when no font exists (font null and no
    // built-in font).
    static TextMeshGenerator* Get(const UTF16String& text, Font* font, int anchor, int alignment, float wrapWidth,
                                  float tabSize, float lineSpacing, bool richText, bool pixelCorrect, ColorRGBA32 color,
                                  int fontSize = 0, int fontStyle = 0);

    // Drops entries unused for more than 5 frames, keeping the order of the rest.
    static void GarbageCollect();
    // Destroys every entry.
    static void Flush();
    static const std::vector<TextMeshGenerator*>& GetCache();

    // Where the text block goes inside rect by the anchor.
    Vector2f GetTextOffset(const Rectf& rect) const;
    Vector2f GetCursorPosition(const Rectf& rect, int index) const;
    int GetCursorIndexAtPosition(const Rectf& rect, const Vector2f& point) const;

    Mesh* GetMesh() const { return m_Mesh; }
    const Rectf& GetBounds() const { return m_Bounds; }
    const dynamic_array<Vector2f>& GetCursorPositions() const { return m_CursorPositions; }
    Font* GetFont() const;
    int GetAnchor() const { return m_Anchor; }
    int GetAlignment() const { return m_Alignment; }
    int GetLastUsedFrame() const { return m_LastUsedFrame; }
    const UTF16String& GetText() const { return m_Text; }

private:
    friend class NativeTextGenerator;

    TextMeshGenerator(const UTF16String& text, Font& font, int anchor, int alignment, float wrapWidth, float tabSize,
                      float lineSpacing, bool richText, bool pixelCorrect, ColorRGBA32 color, int fontSize,
                      int fontStyle);
    ~TextMeshGenerator();
    TextMeshGenerator(const TextMeshGenerator&) = delete;
    TextMeshGenerator& operator=(const TextMeshGenerator&) = delete;

    bool Matches(const UTF16String& text, int fontID, int anchor, int alignment, float wrapWidth, float tabSize,
                 float lineSpacing, bool richText, bool pixelCorrect, ColorRGBA32 color, int fontSize,
                 int fontStyle) const;
    void Generate();
    float Round(float v) const;

    Mesh* m_Mesh;
    int m_MeshInstanceID; // the engine's clean-up may have destroyed the mesh before the cache is flushed
    PPtr<Font> m_Font;
    Rectf m_Bounds;
    int m_Anchor;
    bool m_PixelCorrect;
    float m_WrapWidth;
    int m_Alignment;
    float m_LineSpacing;
    float m_TabSize;
    bool m_RichText;
    int m_FontSize;
    int m_FontStyle;
    ColorRGBA32 m_Color;
    UTF16String m_Text;
    dynamic_array<Vector2f> m_CursorPositions;
    int m_LastUsedFrame;
};
}
