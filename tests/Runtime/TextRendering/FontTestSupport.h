#pragma once
// Fonts made in code for the font tests, over a started engine class registry and script runtime.
#include <vector>

#include "Runtime/TextRendering/Font.h"
#include "Runtime/Utilities/UTF8.h"

// Registers and initialises the engine classes and starts the script runtime, whose engine assembly has a
// KorvaEngine.Font class with a static InvokeTextureRebuilt_Internal(Font) that records its argument. Once per
// process.
void InitializeFontTestClasses();

// Instance IDs of the fonts InvokeTextureRebuilt_Internal was called with.
std::vector<int>& TextureRebuiltCalls();
// Gives the font a script wrapper of class KorvaEngine.Font.
void AttachFontWrapper(TextRenderingPrivate::Font& font);

// A new reset font with an instance ID, not woken.
TextRenderingPrivate::Font* NewFont();

// UTF-16 code units of ASCII or UTF-8 text.
std::vector<UTF16> ToUTF16(const char* text);
