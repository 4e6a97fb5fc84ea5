#pragma once

// KorvaEngine.Sprite (a rectangle of a texture drawn as a 2D image), KorvaEngine.SpriteRenderer (draws one sprite
// tinted by a colour), KorvaEngine.SpriteMeshType, and KorvaEngine.Sprites.DataUtility (UV rectangles, padding and
// minimum sizes of sprites).
#include <cstdint>

#include "KorvaEngine/Camera.h"
#include "KorvaEngine/Color.h"
#include "KorvaEngine/GameObject.h"
#include "KorvaEngine/Geometry.h"
#include "KorvaEngine/MathTypes.h"

namespace KorvaEngine
{
enum class SpriteMeshType : int32_t
{
    FullRect = 0,
    Tight = 1
};

// Members come with the texture API; sprites take and hand out these.
struct Texture2D : Texture
{
    static BrannocClass* s_Class;
};

// Members come with the renderer API; sprite renderers are renderers.
struct Renderer : Component
{
    static BrannocClass* s_Class;
};

struct Sprite : Object
{
    static BrannocClass* s_Class;

    // A sprite of the texture's rectangle with a tight mesh, no extrusion and no border; null (nothing raised)
    // for a null or destroyed texture.
    static Ref<Sprite> Create(Texture2D* texture, const Rect& rect, const Vector2& pivot, float pixelsPerUnit);
    static Ref<Sprite> INTERNAL_CALL_Create(Texture2D* texture, Rect* rect, Vector2* pivot, float pixelsPerUnit,
                                            uint32_t extrude, SpriteMeshType meshType, Vector4* border);

    Rect rect();
    float pixelsPerUnit();
    Ref<Texture2D> texture();
    // Raises KorvaException for a sprite packed tightly into an atlas.
    Rect textureRect();
    // Left, bottom, right, top, in pixels.
    Vector4 border();
};

struct SpriteRenderer : Renderer
{
    static BrannocClass* s_Class;

    // Null clears the sprite.
    void set_sprite(Sprite* value) { SetSprite_INTERNAL(value); }
    // Stored as given, without clamping.
    Color color();
    void set_color(const Color& value);

    void SetSprite_INTERNAL(Sprite* sprite);
    void INTERNAL_get_color(Color* value);
    void INTERNAL_set_color(Color* value);
};

namespace Sprites
{
struct DataUtility
{
    static BrannocClass* s_Class;

    // (x min, y min, x max, y max) in the texture; (0, 0, 1, 1) without a texture.
    static Vector4 GetInnerUV(Sprite* sprite);
    static Vector4 GetOuterUV(Sprite* sprite);
    // Transparent margins cut off by packing: left, bottom, right, top.
    static Vector4 GetPadding(Sprite* sprite);
    // (border left + right, border bottom + top).
    static Vector2 GetMinSize(Sprite* sprite);

    static void Internal_GetMinSize(Sprite* sprite, Vector2* output);
};
}

void RegisterSprites(BrannocImage* image);
}
