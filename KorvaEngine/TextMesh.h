#pragma once

// KorvaEngine.TextMesh: the text and colour of a 3D text component as scripts set them.
#include "KorvaEngine/Color.h"
#include "KorvaEngine/GameObject.h"

namespace KorvaEngine
{
struct TextMesh : Component
{
    static BrannocClass* s_Class;

    // A new script string of the shown text.
    BrannocString* text();
    // Null shows the empty string; an unchanged text regenerates nothing.
    void set_text(BrannocString* value);
    void set_text(const char* value);
    // Stored with 8 bits per channel (clamped to 0..1, rounded); an unchanged colour regenerates nothing.
    void set_color(const Color& value) { INTERNAL_set_color(this, value); }
    static void INTERNAL_set_color(TextMesh* self, const Color& value);
};

void RegisterTextMesh(BrannocImage* image);
}
