/*
 * Forwards a 3D text's string and colour to engine calls named by their script signatures, keeping
 * no copy on the C++ side.
 */
#include "KorvaEngine/TextMesh.h"

#include "KorvaEngine/InternalCall.h"

namespace KorvaEngine
{
BrannocClass* TextMesh::s_Class = nullptr;

BrannocString* TextMesh::text()
{
    static std::atomic<void*> slot{nullptr};
    return CallInternal<BrannocString* (*)(TextMesh*)>(slot, "KorvaEngine.TextMesh::get_text()", this);
}

void TextMesh::set_text(BrannocString* value)
{
    static std::atomic<void*> slot{nullptr};
    CallInternal<void (*)(TextMesh*, BrannocString*)>(slot, "KorvaEngine.TextMesh::set_text(System.String)", this,
                                                      value);
}

void TextMesh::set_text(const char* value)
{
    // Converts the C string first, then shares the script-string path.
    set_text(StringOrNull(value));
}

void TextMesh::INTERNAL_set_color(TextMesh* self, const Color& value)
{
    static std::atomic<void*> slot{nullptr};
    // The engine takes a mutable pointer, so it gets a local copy and the caller's colour stays
    // unchanged.
    Color copy = value;
    CallInternal<void (*)(TextMesh*, Color*)>(slot, "KorvaEngine.TextMesh::INTERNAL_set_color(KorvaEngine.Color&)",
                                              self, &copy);
}

void RegisterTextMesh(BrannocImage* image)
{
    // Component must be registered first, because its class pointer is read here as the parent.
    TextMesh::s_Class = brannoc::DefineClass(image, {.nameSpace = "KorvaEngine",
                                                     .name = "TextMesh",
                                                     .parent = Component::s_Class,
                                                     .flags = brannoc::kClassSealed});
}
}
