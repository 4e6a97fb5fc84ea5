/*
 * Forwards the sprite, sprite renderer and sprite UV operations to engine functions looked up by
 * their full managed signature, and registers the script classes behind them. Each forwarding
 * method pairs its own static slot with one signature string and hands both to CallInternal along
 * with the arguments. Public methods such as Create, color and GetMinSize wrap the INTERNAL
 * variants, which pass structs by pointer. RegisterSprites fills the static class pointers and has
 * to run after the base classes have been registered.
 */
#include "KorvaEngine/Sprite.h"

#include "KorvaEngine/ClassRegistration.h"
#include "KorvaEngine/InternalCall.h"

namespace KorvaEngine
{
// These stay null until RegisterSprites runs, so code that needs a class pointer has to come after
// it.
BrannocClass* Texture2D::s_Class = nullptr;
BrannocClass* Renderer::s_Class = nullptr;
BrannocClass* Sprite::s_Class = nullptr;
BrannocClass* SpriteRenderer::s_Class = nullptr;
BrannocClass* Sprites::DataUtility::s_Class = nullptr;

// The internal call takes non-const pointers, so the const inputs are copied to locals first and
// the caller's values can't be changed through them. The locals live until the call returns.
Ref<Sprite> Sprite::Create(Texture2D* texture, const Rect& rect, const Vector2& pivot, float pixelsPerUnit)
{
    Rect rectCopy = rect;
    Vector2 pivotCopy = pivot;
    Vector4 border = Vector4::zero();
    return INTERNAL_CALL_Create(texture, &rectCopy, &pivotCopy, pixelsPerUnit, 0, SpriteMeshType::Tight, &border);
}

// The function pointer type, the signature string and the argument list describe the same
// parameters in the same order, so a change to one needs the other two changed as well. A trailing
// & in the string marks a parameter passed here as a pointer.
Ref<Sprite> Sprite::INTERNAL_CALL_Create(Texture2D* texture, Rect* rect, Vector2* pivot, float pixelsPerUnit,
                                         uint32_t extrude, SpriteMeshType meshType, Vector4* border)
{
    // The slot is shared by all calls of this function and belongs to this one signature. Sharing
    // it with another method would mix up functions of different types.
    static std::atomic<void*> slot{nullptr};
    return RefOf<Sprite>(
        CallInternal<BrannocObject* (*)(Texture2D*, Rect*, Vector2*, float, uint32_t, SpriteMeshType, Vector4*)>(
            slot,
            "KorvaEngine.Sprite::INTERNAL_CALL_Create(KorvaEngine.Texture2D,KorvaEngine.Rect&,KorvaEngine.Vector2&,"
            "System.Single,System.UInt32,KorvaEngine.SpriteMeshType,KorvaEngine.Vector4&)",
            texture, rect, pivot, pixelsPerUnit, extrude, meshType, border));
}

Rect Sprite::rect()
{
    static std::atomic<void*> slot{nullptr};
    return CallInternal<Rect (*)(Sprite*)>(slot, "KorvaEngine.Sprite::get_rect()", this);
}

float Sprite::pixelsPerUnit()
{
    static std::atomic<void*> slot{nullptr};
    return CallInternal<float (*)(Sprite*)>(slot, "KorvaEngine.Sprite::get_pixelsPerUnit()", this);
}

// The internal call returns a plain BrannocObject pointer, which RefOf turns into the typed
// reference.
Ref<Texture2D> Sprite::texture()
{
    static std::atomic<void*> slot{nullptr};
    return RefOf<Texture2D>(CallInternal<BrannocObject* (*)(Sprite*)>(slot, "KorvaEngine.Sprite::get_texture()", this));
}

Rect Sprite::textureRect()
{
    static std::atomic<void*> slot{nullptr};
    return CallInternal<Rect (*)(Sprite*)>(slot, "KorvaEngine.Sprite::get_textureRect()", this);
}

Vector4 Sprite::border()
{
    static std::atomic<void*> slot{nullptr};
    return CallInternal<Vector4 (*)(Sprite*)>(slot, "KorvaEngine.Sprite::get_border()", this);
}

// The inline set_sprite comes straight here, and a null sprite is passed on unchanged.
void SpriteRenderer::SetSprite_INTERNAL(Sprite* sprite)
{
    static std::atomic<void*> slot{nullptr};
    CallInternal<void (*)(SpriteRenderer*, Sprite*)>(
        slot, "KorvaEngine.SpriteRenderer::SetSprite_INTERNAL(KorvaEngine.Sprite)", this, sprite);
}

void SpriteRenderer::INTERNAL_get_color(Color* value)
{
    static std::atomic<void*> slot{nullptr};
    CallInternal<void (*)(SpriteRenderer*, Color*)>(
        slot, "KorvaEngine.SpriteRenderer::INTERNAL_get_color(KorvaEngine.Color&)", this, value);
}

void SpriteRenderer::INTERNAL_set_color(Color* value)
{
    static std::atomic<void*> slot{nullptr};
    CallInternal<void (*)(SpriteRenderer*, Color*)>(
        slot, "KorvaEngine.SpriteRenderer::INTERNAL_set_color(KorvaEngine.Color&)", this, value);
}

// The colour comes back through a pointer to a local instead of as a return value, unlike the Rect
// and Vector4 getters of Sprite.
Color SpriteRenderer::color()
{
    Color value;
    INTERNAL_get_color(&value);
    return value;
}

// Passes a copy because the internal setter takes a non-const pointer.
void SpriteRenderer::set_color(const Color& value)
{
    Color copy = value;
    INTERNAL_set_color(&copy);
}

namespace Sprites
{
Vector4 DataUtility::GetInnerUV(Sprite* sprite)
{
    static std::atomic<void*> slot{nullptr};
    return CallInternal<Vector4 (*)(Sprite*)>(slot, "KorvaEngine.Sprites.DataUtility::GetInnerUV(KorvaEngine.Sprite)",
                                              sprite);
}

Vector4 DataUtility::GetOuterUV(Sprite* sprite)
{
    static std::atomic<void*> slot{nullptr};
    return CallInternal<Vector4 (*)(Sprite*)>(slot, "KorvaEngine.Sprites.DataUtility::GetOuterUV(KorvaEngine.Sprite)",
                                              sprite);
}

Vector4 DataUtility::GetPadding(Sprite* sprite)
{
    static std::atomic<void*> slot{nullptr};
    return CallInternal<Vector4 (*)(Sprite*)>(slot, "KorvaEngine.Sprites.DataUtility::GetPadding(KorvaEngine.Sprite)",
                                              sprite);
}

void DataUtility::Internal_GetMinSize(Sprite* sprite, Vector2* output)
{
    static std::atomic<void*> slot{nullptr};
    CallInternal<void (*)(Sprite*, Vector2*)>(
        slot, "KorvaEngine.Sprites.DataUtility::Internal_GetMinSize(KorvaEngine.Sprite,KorvaEngine.Vector2&)", sprite,
        output);
}

// Same out-parameter pattern as SpriteRenderer::color: the internal call writes into the local,
// which is then returned by value.
Vector2 DataUtility::GetMinSize(Sprite* sprite)
{
    Vector2 size;
    Internal_GetMinSize(sprite, &size);
    return size;
}
}

// Each parent pointer is read at the moment its class is defined, so Texture, Component and Object
// must already have theirs set. Otherwise a null parent would be passed.
void RegisterSprites(BrannocImage* image)
{
    Texture2D::s_Class = brannoc::DefineClass(
        image, {.nameSpace = "KorvaEngine", .name = "Texture2D", .parent = Texture::s_Class, .flags = brannoc::kClassSealed});
    Renderer::s_Class =
        brannoc::DefineClass(image, {.nameSpace = "KorvaEngine", .name = "Renderer", .parent = Component::s_Class});
    Sprite::s_Class = brannoc::DefineClass(
        image, {.nameSpace = "KorvaEngine", .name = "Sprite", .parent = Object::s_Class, .flags = brannoc::kClassSealed});
    // Needs the Renderer class defined just above, so these two steps can't be swapped.
    SpriteRenderer::s_Class = brannoc::DefineClass(image, {.nameSpace = "KorvaEngine",
                                                           .name = "SpriteRenderer",
                                                           .parent = Renderer::s_Class,
                                                           .flags = brannoc::kClassSealed});
    DefineEnum(image, "SpriteMeshType");
    // No parent is named here, so that field keeps its default. The class also sits in the nested
    // Sprites namespace, matching the prefix in its signature strings.
    Sprites::DataUtility::s_Class = brannoc::DefineClass(
        image, {.nameSpace = "KorvaEngine.Sprites",
                .name = "DataUtility",
                .flags = brannoc::kClassSealed});
}
}
