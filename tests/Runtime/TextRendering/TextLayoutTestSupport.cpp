/*
 * Builds fonts from glyph metrics entered by hand and runs the text layout over them, so that
 * expected positions can be worked out on paper. Both public font makers start from
 * MakeLayoutFont; the dynamic one then adds an atlas texture and a second glyph size. RunLayout
 * constructs a generator, calls Setup before ProcessString, and returns the vertices with both
 * results.
 */
#include "TextLayoutTestSupport.h"

#include "FontTestSupport.h"

#include "Runtime/Graphics/Texture2D.h"

using TextRenderingPrivate::Font;
using TextRenderingPrivate::NativeTextGenerator;

namespace
{
void AddBaseGlyphs(Font& font)
{
    const Rectf other(0.5f, 0.5f, 0.25f, 0.25f);
    font.AddCharacterInfoEntry(Rectf(0.0f, 0.0f, 0.25f, 0.5f), Rectf(1.0f, -2.0f, 6.0f, -8.0f), 8.0f, 'A', false);
    font.AddCharacterInfoEntry(Rectf(0.25f, 0.0f, 0.25f, 0.5f), Rectf(0.0f, -1.0f, 7.0f, -9.0f), 10.0f, 'B', true);
    font.AddCharacterInfoEntry(other, Rectf(0.0f, -2.0f, 5.0f, -8.0f), 6.0f, 'C', false);
    font.AddCharacterInfoEntry(other, Rectf(0.0f, -2.0f, 5.0f, -8.0f), 7.0f, 'D', false);
    font.AddCharacterInfoEntry(other, Rectf(0.5f, -0.5f, 2.5f, -1.5f), 3.5f, '.', false);
    font.AddCharacterInfoEntry(Rectf(), Rectf(), 5.0f, ' ', false);
    // Negative, so it pulls the pair together: A's advance of 8 becomes 6 before a B.
    font.GetKerningValues()[Font::KerningPair('A', 'B')] = -2.0f;
}

Font* MakeLayoutFont(int convertCase)
{
    InitializeFontTestClasses();
    Font* font = NewFont();
    font->SetConvertCase(convertCase);
    font->SetFontSize(10);
    font->SetLineSpacing(12.0f);
    font->SetAscent(8.0f);
    font->CacheRects();
    AddBaseGlyphs(*font);
    return font;
}
}

Font* MakeStaticLayoutFont()
{
    return MakeLayoutFont(0);
}

Font* MakeDynamicLayoutFont()
{
    Font* font = MakeLayoutFont(Font::kDynamicFont);
    // A glyph atlas, so that caching keeps the glyphs made here.
    Object* texture = Object::Produce(ClassID(Texture2D), 0, kMemTexture, kCreateObjectDefault);
    texture->Reset();
    font->SetTexture(PPtr<Texture>(static_cast<Texture*>(texture)));
    const Rectf uv(0.0f, 0.5f, 0.5f, 0.5f);
    // The size 10 metrics doubled, such as A's advance of 8 to 16, except that B isn't flipped
    // here.
    font->AddCharacterInfoEntry(uv, Rectf(2.0f, -4.0f, 12.0f, -16.0f), 16.0f, 'A', false, 20, 0);
    font->AddCharacterInfoEntry(uv, Rectf(0.0f, -2.0f, 14.0f, -18.0f), 20.0f, 'B', false, 20, 0);
    font->AddCharacterInfoEntry(Rectf(), Rectf(), 10.0f, ' ', false, 20, 0);
    return font;
}

std::unique_ptr<LayoutRun> RunLayout(Font& font, const UTF16String& text, const LayoutParams& p)
{
    // Generator and vertices share one heap object, so the array passed below keeps its address
    // when the run is returned. The generator is declared after the array and is therefore
    // destroyed first.
    std::unique_ptr<LayoutRun> run(new LayoutRun);
    run->generator.reset(new NativeTextGenerator(text, font, p.color, p.fontSize, p.extents, p.richText, p.fontStyle,
                                                 p.lineSpacing, p.alignment, p.tabSize, p.pixelCorrect,
                                                 p.scaleFactor, false, p.generateOutOfBounds, run->vertices));
    run->setupFits = run->generator->Setup();
    run->fits = run->generator->ProcessString();
    return run;
}

std::unique_ptr<LayoutRun> RunLayout(Font& font, const char* text, const LayoutParams& params)
{
    return RunLayout(font, UTF16String(text), params);
}
