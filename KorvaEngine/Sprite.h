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

enum class TextureFormat : int32_t
{
    Alpha8 = 1,
    ARGB4444 = 2,
    RGB24 = 3,
    RGBA32 = 4,
    ARGB32 = 5,
    RGB565 = 7,
    R16 = 9,
    DXT1 = 10,
    DXT5 = 12,
    RGBA4444 = 13,
    BGRA32 = 14,
    RHalf = 15,
    RGHalf = 16,
    RGBAHalf = 17,
    RFloat = 18,
    RGFloat = 19,
    RGBAFloat = 20,
    YUY2 = 21,
    PVRTC_RGB2 = 30,
    PVRTC_RGBA2 = 31,
    PVRTC_RGB4 = 32,
    PVRTC_RGBA4 = 33,
    ETC_RGB4 = 34,
    ATC_RGB4 = 35,
    ATC_RGBA8 = 36,
    EAC_R = 41,
    EAC_R_SIGNED = 42,
    EAC_RG = 43,
    EAC_RG_SIGNED = 44,
    ETC2_RGB = 45,
    ETC2_RGBA1 = 46,
    ETC2_RGBA8 = 47,
    ASTC_RGB_4x4 = 48,
    ASTC_RGB_5x5 = 49,
    ASTC_RGB_6x6 = 50,
    ASTC_RGB_8x8 = 51,
    ASTC_RGB_10x10 = 52,
    ASTC_RGB_12x12 = 53,
    ASTC_RGBA_4x4 = 54,
    ASTC_RGBA_5x5 = 55,
    ASTC_RGBA_6x6 = 56,
    ASTC_RGBA_8x8 = 57,
    ASTC_RGBA_10x10 = 58,
    ASTC_RGBA_12x12 = 59
};

// A 2D image that scripts can create, fill, decode, read back from the screen, upload and encode.
struct Texture2D : Texture
{
    static BrannocClass* s_Class;

    // ARGB32 with mip maps, sRGB storage.
    static Ref<Texture2D> New(int32_t width, int32_t height);
    static Ref<Texture2D> New(int32_t width, int32_t height, TextureFormat format, bool mipmap);
    static void Internal_Create(Texture2D* wrapper, int32_t width, int32_t height, TextureFormat format, bool mipmap,
                                bool linear, intptr_t nativeTex);

    static Ref<Texture2D> whiteTexture();
    Color GetPixelBilinear(float u, float v);
    void SetPixels(BrannocArray* colors) { SetPixels(colors, 0); }
    // The whole mip level, its size read through the overridable width and height.
    void SetPixels(BrannocArray* colors, int32_t miplevel);
    void SetPixels(int32_t x, int32_t y, int32_t blockWidth, int32_t blockHeight, BrannocArray* colors,
                   int32_t miplevel);
    // PNG or JPEG bytes; anything else leaves an 8 x 8 placeholder image.
    bool LoadImage(BrannocArray* data);
    void Apply() { Apply(true, false); }
    void Apply(bool updateMipmaps, bool makeNoLongerReadable);
    void ReadPixels(const Rect& source, int32_t destX, int32_t destY);
    // A byte array, or null when encoding fails.
    BrannocArray* EncodeToPNG();

    static void INTERNAL_CALL_ReadPixels(Texture2D* self, Rect* source, int32_t destX, int32_t destY,
                                         bool recalculateMipMaps);
};

struct Material;

// The base of every drawable component.
struct Renderer : Component
{
    static BrannocClass* s_Class;

    void set_enabled(bool value);
    // The renderer's own copy of its first material, made on first read.
    Ref<Material> material();
    void set_material(Material* value);
    // Null when the renderer has no material slot.
    Ref<Material> sharedMaterial();
    void set_sharedMaterial(Material* value);
    // Arrays of Material.
    BrannocArray* materials();
    void set_materials(BrannocArray* value);
    void set_sharedMaterials(BrannocArray* value);
    Bounds bounds();
    void set_sortingLayerName(const char* value);
    int32_t sortingLayerID();
    // Held in 16 bits.
    int32_t sortingOrder();
    void set_sortingOrder(int32_t value);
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
// FilterMode and TextureFormat.
void RegisterTextureEnums(BrannocImage* image);
}
