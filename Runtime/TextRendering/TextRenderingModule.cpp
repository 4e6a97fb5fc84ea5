/*
 * Puts the text mesh cache and the fonts behind the engine's text interface and ties them to the
 * engine's life cycle. The module object holds no state: its calls go straight to static
 * TextMeshGenerator functions, to a cached entry or to a font. Initialising publishes that object
 * and hooks the cache into the player loop, scene loading and the graphics device; cleanup must
 * take back the same hooks, with the same function addresses.
 */
#include "Runtime/TextRendering/TextRenderingModule.h"

#include "Runtime/Allocator/MemoryMacros.h"
#include "Runtime/GfxDevice/GfxDevice.h"
#include "Runtime/Misc/PlayerLoop.h"
#include "Runtime/TextRendering/Font.h"
#include "Runtime/TextRendering/TextMeshGenerator.h"
#include "Runtime/Utilities/GlobalCallbacks.h"

using TextRenderingPrivate::TextMeshGenerator;

namespace
{
void CollectTextMeshes()
{
    TextMeshGenerator::GarbageCollect();
}
}

// The entry stays the cache's property: a collection or a flush may destroy it, so callers ask
// again rather than keep the pointer. A null font falls back to the built-in one.
TextRendering::TextMeshGenerator* TextRenderingModule::TMGenGet(const UTF16String& text, TextRendering::Font* font,
                                                                int anchor, int alignment, float wrapWidth,
                                                                float tabSize, float lineSpacing, bool richText,
                                                                bool pixelCorrect, ColorRGBA32 color, int fontSize,
                                                                int fontStyle)
{
    return TextMeshGenerator::Get(text, font, anchor, alignment, wrapWidth, tabSize, lineSpacing, richText,
                                  pixelCorrect, color, fontSize, fontStyle);
}

// entry is used without a null test and must still be in the cache.
Vector2f TextRenderingModule::TMGenGetCursorPosition(TextRendering::TextMeshGenerator* entry, const Rectf& rect,
                                                     int index)
{
    return entry->GetCursorPosition(rect, index);
}

int TextRenderingModule::TMGenGetCursorIndexAtPosition(TextRendering::TextMeshGenerator* entry, const Rectf& rect,
                                                       const Vector2f& point)
{
    return entry->GetCursorIndexAtPosition(rect, point);
}

void TextRenderingModule::TMGenFlush()
{
    TextMeshGenerator::Flush();
}

// Unlike in TMGenGet, font must not be null here.
int TextRenderingModule::FontGetNumCharactersThatFitWithinWidth(TextRendering::Font* font, const UTF16String& text,
                                                                float width, int size, int style)
{
    return font->GetNumCharactersThatFitWithinWidth(text.text, text.length, width, size, style);
}

void InitializeTextRenderingModule()
{
    TextRendering::SetITextRendering(KORVA_NEW(TextRenderingModule, kMemFont)());
    gPlayerLoopCallbacks.TextRenderingGarbageCollect = &CollectTextMeshes;
    // Each list takes the first empty of its slots; a full list drops the entry.
    GlobalCallbacks::Get().cleanupAfterLoad.Register(&TextMeshGenerator::Flush);
    // These two hooks form a pair: fonts load when device resources are set up, and cached meshes
    // go when they are torn down, so later requests lay the texts out afresh.
    GfxDevice::InitializeGfxDeviceResourcesCallbacks.Register(&TextRenderingPrivate::Font::LoadAllFonts);
    GfxDevice::CleanupGfxDeviceResourcesCallbacks.Register(&TextMeshGenerator::Flush);
}

void CleanupTextRenderingModule()
{
    // The cast relies on the published interface being the object made by
    // InitializeTextRenderingModule.
    TextRenderingModule* module = static_cast<TextRenderingModule*>(TextRendering::GetITextRendering());
    if (module != nullptr)
        KORVA_DELETE(module, kMemFont);
    TextRendering::SetITextRendering(nullptr);
    // The cache is static and does not go away with the module object, so it is emptied
    // separately.
    TextMeshGenerator::Flush();
    // A later start initialises the module again: its entries go, so that the lists do not fill up.
    if (gPlayerLoopCallbacks.TextRenderingGarbageCollect == &CollectTextMeshes)
        gPlayerLoopCallbacks.TextRenderingGarbageCollect = nullptr;
    GlobalCallbacks::Get().cleanupAfterLoad.Unregister(&TextMeshGenerator::Flush);
    GfxDevice::InitializeGfxDeviceResourcesCallbacks.Unregister(&TextRenderingPrivate::Font::LoadAllFonts);
    GfxDevice::CleanupGfxDeviceResourcesCallbacks.Unregister(&TextMeshGenerator::Flush);
}

void RegisterModuleICalls_TextRendering()
{
}

void InitializeModule_TextRendering(void*)
{
    InitializeTextRenderingModule();
}

void CleanupModule_TextRendering()
{
    CleanupTextRenderingModule();
}
