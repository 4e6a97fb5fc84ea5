#pragma once

// What other modules use of text rendering without linking its classes: laying out, caret queries and measuring.
// Published by the text rendering module while it is initialised (TextRendering::GetITextRendering).
#include "Runtime/IMGUI/UTF16String.h"
#include "Runtime/Math/Color.h"
#include "Runtime/Math/Rect.h"
#include "Runtime/Math/Vector2.h"
#include "Runtime/Utilities/ModuleInterfaces.h"

namespace TextRenderingPrivate
{
class Font;
class TextMeshGenerator;
}

namespace TextRendering
{
typedef TextRenderingPrivate::Font Font;
typedef TextRenderingPrivate::TextMeshGenerator TextMeshGenerator;

// No destructor slot: the first operation is slot 0. The module frees its object as its own type.
class ITextRendering
{
public:
    virtual TextMeshGenerator* TMGenGet(const UTF16String& text, Font* font, int anchor, int alignment,
                                        float wrapWidth, float tabSize, float lineSpacing, bool richText,
                                        bool pixelCorrect, ColorRGBA32 color, int fontSize, int fontStyle) = 0;
    virtual Vector2f TMGenGetCursorPosition(TextMeshGenerator* entry, const Rectf& rect, int index) = 0;
    virtual int TMGenGetCursorIndexAtPosition(TextMeshGenerator* entry, const Rectf& rect,
                                              const Vector2f& point) = 0;
    virtual void TMGenFlush() = 0;
    virtual int FontGetNumCharactersThatFitWithinWidth(Font* font, const UTF16String& text, float width, int size,
                                                       int style) = 0;

protected:
    ~ITextRendering() {}
};
}
