/*
 * Forwards calls on screen text, images and the GUI layer to engine functions that are looked up
 * by their full script signature. Each wrapper passes CallInternal a slot, a signature and the
 * arguments, and returned objects are wrapped with RefOf. Structs such as Color and Vector3 cross
 * by pointer, so the public methods work on local copies. RegisterGUIElements creates the four
 * classes and needs Behaviour::s_Class to be set already.
 */
#include "KorvaEngine/GUIElement.h"

#include "KorvaEngine/InternalCall.h"

namespace KorvaEngine
{
BrannocClass* GUIElement::s_Class = nullptr;
BrannocClass* GUIText::s_Class = nullptr;
BrannocClass* GUITexture::s_Class = nullptr;
BrannocClass* GUILayer::s_Class = nullptr;

void GUIText::set_text(BrannocString* value)
{
    // The slot is static so that it outlives the call, and it belongs to this one signature. The
    // function pointer type has to agree with the signature string, with self added in front for
    // instance methods.
    static std::atomic<void*> slot{nullptr};
    CallInternal<void (*)(GUIText*, BrannocString*)>(slot, "KorvaEngine.GUIText::set_text(System.String)", this,
                                                     value);
}

// Converts the characters with StringOrNull and hands over to the overload above. A literal
// nullptr fits both overloads, so such a call needs a cast.
void GUIText::set_text(const char* value)
{
    set_text(StringOrNull(value));
}

Ref<Material> GUIText::material()
{
    static std::atomic<void*> slot{nullptr};
    return RefOf<Material>(
        CallInternal<BrannocObject* (*)(GUIText*)>(slot, "KorvaEngine.GUIText::get_material()", this));
}

void GUITexture::INTERNAL_get_color(Color* value)
{
    static std::atomic<void*> slot{nullptr};
    CallInternal<void (*)(GUITexture*, Color*)>(slot, "KorvaEngine.GUITexture::INTERNAL_get_color(KorvaEngine.Color&)",
                                                this, value);
}

void GUITexture::INTERNAL_set_color(Color* value)
{
    static std::atomic<void*> slot{nullptr};
    CallInternal<void (*)(GUITexture*, Color*)>(slot, "KorvaEngine.GUITexture::INTERNAL_set_color(KorvaEngine.Color&)",
                                                this, value);
}

Color GUITexture::color()
{
    // Filled through the pointer by the engine call, which is the only thing that gives it its
    // result.
    Color value;
    INTERNAL_get_color(&value);
    return value;
}

void GUITexture::set_color(const Color& value)
{
    // The engine call takes a non-const pointer, so it gets a copy and the caller's const colour
    // can't be written through it.
    Color copy = value;
    INTERNAL_set_color(&copy);
}

Ref<Texture> GUITexture::texture()
{
    static std::atomic<void*> slot{nullptr};
    return RefOf<Texture>(
        CallInternal<BrannocObject* (*)(GUITexture*)>(slot, "KorvaEngine.GUITexture::get_texture()", this));
}

void GUITexture::set_texture(Texture* value)
{
    static std::atomic<void*> slot{nullptr};
    CallInternal<void (*)(GUITexture*, Texture*)>(slot, "KorvaEngine.GUITexture::set_texture(KorvaEngine.Texture)",
                                                  this, value);
}

Ref<GUIElement> GUILayer::HitTest(const Vector3& screenPosition)
{
    Vector3 copy = screenPosition;
    return INTERNAL_CALL_HitTest(this, &copy);
}

// Static on the script side too, so the layer appears in the signature as an explicit first
// parameter.
Ref<GUIElement> GUILayer::INTERNAL_CALL_HitTest(GUILayer* self, Vector3* screenPosition)
{
    static std::atomic<void*> slot{nullptr};
    return RefOf<GUIElement>(CallInternal<BrannocObject* (*)(GUILayer*, Vector3*)>(
        slot, "KorvaEngine.GUILayer::INTERNAL_CALL_HitTest(KorvaEngine.GUILayer,KorvaEngine.Vector3&)", self,
        screenPosition));
}

void RegisterGUIElements(BrannocImage* image)
{
    // Must precede GUIText and GUITexture, which read this s_Class as their parent. GUILayer hangs
    // directly off Behaviour, so it isn't a GUIElement itself.
    GUIElement::s_Class = brannoc::DefineClass(
        image, {.nameSpace = "KorvaEngine", .name = "GUIElement", .parent = Behaviour::s_Class});
    GUIText::s_Class = brannoc::DefineClass(image, {.nameSpace = "KorvaEngine",
                                                    .name = "GUIText",
                                                    .parent = GUIElement::s_Class,
                                                    .flags = brannoc::kClassSealed});
    GUITexture::s_Class = brannoc::DefineClass(image, {.nameSpace = "KorvaEngine",
                                                       .name = "GUITexture",
                                                       .parent = GUIElement::s_Class,
                                                       .flags = brannoc::kClassSealed});
    GUILayer::s_Class = brannoc::DefineClass(image, {.nameSpace = "KorvaEngine",
                                                     .name = "GUILayer",
                                                     .parent = Behaviour::s_Class,
                                                     .flags = brannoc::kClassSealed});
}
}
