#pragma once

// Hooks for tests of dynamic fonts; unset in the program.
#include <cstdint>

#include "Runtime/Math/Rect.h"

namespace TextRenderingPrivate
{
// Null outside the font class's life (between Font::InitializeClass and Font::CleanupClass).
struct FontsManager;
FontsManager* GetFontsManager();

// Tests: replaces glyph rendering. The returned pixels stay valid until the next call; null means no bitmap.
typedef uint8_t* (*CharacterBitmapHook)(unsigned int& width, unsigned int& height, unsigned int& pitch,
                                         Rectf& quadRect, float& advance, unsigned int character, int size,
                                         unsigned int style);
void SetCharacterBitmapHook(CharacterBitmapHook hook);
// Tests: told every pixel size handed to FreeType.
typedef void (*PixelSizeObserver)(int pixelSize);
void SetPixelSizeObserver(PixelSizeObserver observer);
// Tests: told the path of every font file handed to FreeType to open.
typedef void (*FontFileOpenObserver)(const char* path);
void SetFontFileOpenObserver(FontFileOpenObserver observer);
// Tests: how many times the scripts' text generator laid a string out (ScriptingTextGenerator::GetStringRenderInfo).
int GetStringRenderInfoCallCount();
}
