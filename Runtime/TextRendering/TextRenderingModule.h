#pragma once

// The text rendering module's interface object and its life cycle: the per-frame cache collection, the cache
// flush after scene loads and the device resource hooks.
#include "Runtime/TextRendering/ITextRendering.h"

class TextRenderingModule : public TextRendering::ITextRendering
{
public:
    TextRendering::TextMeshGenerator* TMGenGet(const UTF16String& text, TextRendering::Font* font, int anchor,
                                               int alignment, float wrapWidth, float tabSize, float lineSpacing,
                                               bool richText, bool pixelCorrect, ColorRGBA32 color, int fontSize,
                                               int fontStyle) override;
    Vector2f TMGenGetCursorPosition(TextRendering::TextMeshGenerator* entry, const Rectf& rect, int index) override;
    int TMGenGetCursorIndexAtPosition(TextRendering::TextMeshGenerator* entry, const Rectf& rect,
                                      const Vector2f& point) override;
    void TMGenFlush() override;
    int FontGetNumCharactersThatFitWithinWidth(TextRendering::Font* font, const UTF16String& text, float width,
                                               int size, int style) override;
};

// Publishes the module object and installs the hooks; frees it, clears the interface and flushes the cache.
void InitializeTextRenderingModule();
void CleanupTextRenderingModule();

// The module's entries in the module manager's lists.
void RegisterModuleICalls_TextRendering();
void InitializeModule_TextRendering(void*);
void CleanupModule_TextRendering();
void RegisterModule_TextRendering();

// The module's classes.
void RegisterClass_Font();
void RegisterClass_TextMesh();
void RegisterClass_GUIText();
