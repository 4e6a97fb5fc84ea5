#pragma once
// Fonts with known glyphs for the layout and text cache tests, and a one-call layout run.
#include <memory>
#include <vector>

#include "Runtime/TextRendering/Font.h"
#include "Runtime/TextRendering/NativeTextGenerator.h"

// Static font: size 10, line spacing 12, ascent 8; glyphs (vertex rect; advance):
//   'A' (1, -2, 6, -8; 8)   'B' (0, -1, 7, -9; 10, flipped)   'C' (0, -2, 5, -8; 6)   'D' (0, -2, 5, -8; 7)
//   '.' (0.5, -0.5, 2.5, -1.5; 3.5)   ' ' (advance 5);   kerning pair (A, B) = -2.
// UVs: 'A' (0, 0, 0.25, 0.5), 'B' (0.25, 0, 0.25, 0.5), others (0.5, 0.5, 0.25, 0.25).
TextRenderingPrivate::Font* MakeStaticLayoutFont();
// The same font made dynamic, plus size 20 glyphs: 'A' (2, -4, 12, -16; 16), 'B' (0, -2, 14, -18; 20),
// ' ' (advance 10). Its atlas texture is the font's m_Texture, owned by the caller.
TextRenderingPrivate::Font* MakeDynamicLayoutFont();

struct LayoutParams
{
    ColorRGBA32 color = ColorRGBA32(255, 255, 255, 255);
    int fontSize = 0;
    Vector2f extents = Vector2f(0.0f, 1.0e30f);
    bool richText = false;
    int fontStyle = 0;
    float lineSpacing = 1.0f;
    int alignment = 0;
    int tabSize = 4;
    bool pixelCorrect = false;
    float scaleFactor = 1.0f;
    bool generateOutOfBounds = false;
};

struct LayoutRun
{
    dynamic_array<UI::UIVertex> vertices;
    std::unique_ptr<TextRenderingPrivate::NativeTextGenerator> generator;
    bool setupFits = false;
    bool fits = false;
};

std::unique_ptr<LayoutRun> RunLayout(TextRenderingPrivate::Font& font, const UTF16String& text,
                                     const LayoutParams& params = LayoutParams());
std::unique_ptr<LayoutRun> RunLayout(TextRenderingPrivate::Font& font, const char* text,
                                     const LayoutParams& params = LayoutParams());
