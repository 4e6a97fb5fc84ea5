#pragma once

// KorvaEngine.Font (a few properties of the engine font and the atlas-rebuilt notification), the per-glyph record
// CharacterInfo with its derived metrics, and FontStyle.
#include <cstdint>

#include "KorvaEngine/Geometry.h"
#include "KorvaEngine/MathTypes.h"
#include "KorvaEngine/Object.h"

namespace KorvaEngine
{
struct Material;

enum class FontStyle : int32_t
{
    Normal = 0,
    Bold = 1,
    Italic = 2,
    BoldAndItalic = 3
};

struct Font : Object
{
    // Font.FontTextureRebuildCallback: Invoke(), no result. Empty unless a script sets it.
    BrannocDelegate* m_FontTextureRebuildCallback;

    static BrannocClass* s_Class;
    static BrannocClass* s_FontTextureRebuildCallbackClass;
    // The FontStyle enumeration.
    static BrannocClass* s_FontStyleClass;
    // System.Action<Font>, the type of textureRebuilt.
    static BrannocClass* s_TextureRebuiltClass;
    static BrannocDelegate* textureRebuilt;

    static void add_textureRebuilt(BrannocDelegate* value);
    static void remove_textureRebuilt(BrannocDelegate* value);
    // The engine calls it by name after a dynamic font's atlas texture was rebuilt: textureRebuilt with the font,
    // then the font's own callback.
    static void InvokeTextureRebuilt_Internal(Font* font);

    // The font's default material, null when it has none.
    Ref<Material> material();
    // Glyphs are rendered on demand.
    bool dynamic();
    int32_t fontSize();
    bool HasCharacter(uint16_t c);
};

// One glyph of a font (56 bytes, the engine's layout).
struct CharacterInfo
{
    int32_t index;
    Rect uv;
    Rect vert;
    float width;
    int32_t size;
    FontStyle style;
    bool flipped;
    int32_t ascent;

    static BrannocClass* s_Class;

    int32_t advance() const { return (int32_t)width; }
    int32_t glyphWidth() const { return (int32_t)vert.m_Width; }
    int32_t glyphHeight() const { return (int32_t)(-vert.m_Height); }
    int32_t bearing() const { return (int32_t)vert.m_XMin; }
    int32_t minX() const { return (int32_t)vert.m_XMin; }
    int32_t maxX() const { return (int32_t)(vert.m_XMin + vert.m_Width); }
    int32_t minY() const { return ascent + (int32_t)(vert.m_YMin + vert.m_Height); }
    int32_t maxY() const { return ascent + (int32_t)vert.m_YMin; }

    Vector2 uvBottomLeftUnFlipped() const { return Vector2(uv.m_XMin, uv.m_YMin); }
    Vector2 uvBottomRightUnFlipped() const { return Vector2(uv.m_XMin + uv.m_Width, uv.m_YMin); }
    Vector2 uvTopRightUnFlipped() const { return Vector2(uv.m_XMin + uv.m_Width, uv.m_YMin + uv.m_Height); }
    Vector2 uvTopLeftUnFlipped() const { return Vector2(uv.m_XMin, uv.m_YMin + uv.m_Height); }
    Vector2 uvBottomLeft() const { return uvBottomLeftUnFlipped(); }
    Vector2 uvTopRight() const { return uvTopRightUnFlipped(); }
    Vector2 uvBottomRight() const { return flipped ? uvTopLeftUnFlipped() : uvBottomRightUnFlipped(); }
    Vector2 uvTopLeft() const { return flipped ? uvBottomRightUnFlipped() : uvTopLeftUnFlipped(); }
};
static_assert(sizeof(CharacterInfo) == 56, "CharacterInfo is the 56-byte record");

void RegisterFont(BrannocImage* image);
}
