// Internal-call bindings of KorvaEngine.Sprite, KorvaEngine.SpriteRenderer and KorvaEngine.Sprites.DataUtility.
#include <cstdint>

#include "Runtime/BaseClasses/ObjectDefines.h"
#include "Runtime/Graphics/Mesh/SpriteRenderer.h"
#include "Runtime/Graphics/Sprite.h"
#include "Runtime/Graphics/Texture2D.h"
#include "Runtime/Math/Color.h"
#include "Runtime/Math/Rect.h"
#include "Runtime/Math/Vector2.h"
#include "Runtime/Math/Vector4.h"
#include "Runtime/Scripting/Backend/ScriptingBackendApi.h"
#include "Runtime/Scripting/Scripting.h"
#include "Runtime/Scripting/ScriptingExportUtility.h"

namespace
{
// The two overloads let the calls below write GetReference(x) for either type; the wrapper's type
// picks the right one.
Sprite& GetReference(ReadOnlyScriptingObjectOfType<Sprite> sprite)
{
    return sprite.GetReference();
}

SpriteRenderer& GetReference(ReadOnlyScriptingObjectOfType<SpriteRenderer> renderer)
{
    return renderer.GetReference();
}
}

ScriptingObject* Sprite_CUSTOM_INTERNAL_CALL_Create(ReadOnlyScriptingObjectOfType<Texture2D> texture, const Rectf* rect,
                                                    const Vector2f* pivot, float pixelsToUnits, uint32_t extrude,
                                                    int32_t meshType, const Vector4f* border)
{
    // Covers both a null wrapper and a wrapper whose native texture yields a null pointer.
    Texture2D* source = texture.IsNull() ? nullptr : texture.GetPtr();
    // Leaves before the sprite is created, so a missing texture gives null and no unused native
    // object.
    if (source == nullptr)
        return nullptr;
    // The order matters: create the object, fill it with Initialize, then call AwakeFromLoad,
    // which has to see the finished data, and only then hand out a wrapper. Both steps that take
    // an awake mode get the same constant.
    Sprite* sprite = CreateObjectFromCode<Sprite>(kInstantiateOrCreateFromCodeAwakeFromLoad, kMemBaseObject);
    // The mesh type is cast from the script's integer without a range check, so the script
    // enumeration must match SpriteMeshType.
    sprite->Initialize(source, *rect, *pivot, pixelsToUnits, extrude, (SpriteMeshType)meshType, *border);
    sprite->AwakeFromLoad(kInstantiateOrCreateFromCodeAwakeFromLoad);
    return Scripting::ScriptingWrapperFor(sprite);
}

Rectf Sprite_Get_Custom_PropRect(ReadOnlyScriptingObjectOfType<Sprite> self)
{
    return GetReference(self).GetRect();
}

float Sprite_Get_Custom_PropPixelsPerUnit(ReadOnlyScriptingObjectOfType<Sprite> self)
{
    return GetReference(self).GetPixelsToUnits();
}

ScriptingObject* Sprite_Get_Custom_PropTexture(ReadOnlyScriptingObjectOfType<Sprite> self)
{
    // The texture is read from the play-mode render data, the same source that get_textureRect and
    // GetPadding use.
    Texture2D* texture = GetReference(self).GetRenderDataForPlayMode().texture;
    return texture != nullptr ? Scripting::ScriptingWrapperFor(texture) : nullptr;
}

Rectf Sprite_Get_Custom_PropTextureRect(ReadOnlyScriptingObjectOfType<Sprite> self)
{
    const SpriteRenderData& rd = GetReference(self).GetRenderDataForPlayMode();
    // Only the two lowest bits are compared, and only the value 1 raises. A settingsRaw of 5 is
    // binary 101, and 5 & 3 is 1, so it raises; 4 gives 0 and passes.
    if ((rd.settingsRaw & 3u) == 1u)
        Scripting::RaiseBrannocException("Sprite is not rectangle-packed. TextureRect is invalid.");
    return rd.textureRect;
}

Vector4f Sprite_Get_Custom_PropBorder(ReadOnlyScriptingObjectOfType<Sprite> self)
{
    return GetReference(self).GetBorder();
}

void SpriteRenderer_CUSTOM_SetSprite_INTERNAL(ReadOnlyScriptingObjectOfType<SpriteRenderer> self,
                                              ReadOnlyScriptingObjectOfType<Sprite> sprite)
{
    PPtr<Sprite> reference;
    // The sprite is stored by instance ID rather than by pointer; a null sprite becomes ID 0,
    // which clears the reference.
    reference.SetInstanceID(sprite.IsNull() ? 0 : sprite.GetInstanceID());
    GetReference(self).SetSprite(reference);
}

void SpriteRenderer_CUSTOM_INTERNAL_get_color(ReadOnlyScriptingObjectOfType<SpriteRenderer> self, ColorRGBAf* value)
{
    *value = GetReference(self).GetColor();
}

void SpriteRenderer_CUSTOM_INTERNAL_set_color(ReadOnlyScriptingObjectOfType<SpriteRenderer> self,
                                              const ColorRGBAf* value)
{
    // Passes the colour by reference to the renderer; the script's pointer must be valid, as it is
    // not tested.
    GetReference(self).SetColor(*value);
}

Vector4f Sprites_DataUtility_CUSTOM_GetInnerUV(ReadOnlyScriptingObjectOfType<Sprite> sprite)
{
    return GetReference(sprite).GetInnerUVs(true);
}

Vector4f Sprites_DataUtility_CUSTOM_GetOuterUV(ReadOnlyScriptingObjectOfType<Sprite> sprite)
{
    return GetReference(sprite).GetOuterUVs(true);
}

Vector4f Sprites_DataUtility_CUSTOM_GetPadding(ReadOnlyScriptingObjectOfType<Sprite> sprite)
{
    const Sprite& s = GetReference(sprite);
    const Rectf& r = s.GetRect();
    const SpriteRenderData& rd = s.GetRenderDataForPlayMode();
    const Rectf& t = rd.textureRect;
    const Vector2f& o = rd.textureRectOffset;
    // The first two values are the gap before the texture rectangle, the last two what is left
    // after it. With a sprite rectangle of 100 by 50, a texture rectangle of 80 by 40 and an
    // offset of (5, 4), the result is (5, 4, 15, 6).
    return Vector4f(o.x, o.y, r.width - (o.x + t.width), r.height - (o.y + t.height));
}

void Sprites_DataUtility_CUSTOM_Internal_GetMinSize(ReadOnlyScriptingObjectOfType<Sprite> sprite, Vector2f* output)
{
    // The smallest size is the sum of opposite borders: x with z for the width, y with w for the
    // height. A border of (4, 3, 6, 5) gives (10, 8).
    const Vector4f& border = GetReference(sprite).GetBorder();
    *output = Vector2f(border.x + border.z, border.y + border.w);
}

// NAME is separate from CLASS because "Sprites.DataUtility" contains a dot, which cannot be pasted
// into a C++ identifier; CLASS supplies the form with an underscore.
#define KORVA_REGISTER(CLASS, NAME, METHOD, FUNCTION) \
    void Register_KorvaEngine_##CLASS##_##METHOD() \
    { \
        scripting_add_internal_call("KorvaEngine." NAME "::" #METHOD, (const void*)&FUNCTION); \
    }

// For classes without a dot both arguments have to spell the same name, since nothing checks that
// they agree.
KORVA_REGISTER(Sprite, "Sprite", INTERNAL_CALL_Create, Sprite_CUSTOM_INTERNAL_CALL_Create)
KORVA_REGISTER(Sprite, "Sprite", get_rect, Sprite_Get_Custom_PropRect)
KORVA_REGISTER(Sprite, "Sprite", get_pixelsPerUnit, Sprite_Get_Custom_PropPixelsPerUnit)
KORVA_REGISTER(Sprite, "Sprite", get_texture, Sprite_Get_Custom_PropTexture)
KORVA_REGISTER(Sprite, "Sprite", get_textureRect, Sprite_Get_Custom_PropTextureRect)
KORVA_REGISTER(Sprite, "Sprite", get_border, Sprite_Get_Custom_PropBorder)
KORVA_REGISTER(SpriteRenderer, "SpriteRenderer", SetSprite_INTERNAL, SpriteRenderer_CUSTOM_SetSprite_INTERNAL)
KORVA_REGISTER(SpriteRenderer, "SpriteRenderer", INTERNAL_get_color, SpriteRenderer_CUSTOM_INTERNAL_get_color)
KORVA_REGISTER(SpriteRenderer, "SpriteRenderer", INTERNAL_set_color, SpriteRenderer_CUSTOM_INTERNAL_set_color)
KORVA_REGISTER(Sprites_DataUtility, "Sprites.DataUtility", GetInnerUV, Sprites_DataUtility_CUSTOM_GetInnerUV)
KORVA_REGISTER(Sprites_DataUtility, "Sprites.DataUtility", GetOuterUV, Sprites_DataUtility_CUSTOM_GetOuterUV)
KORVA_REGISTER(Sprites_DataUtility, "Sprites.DataUtility", GetPadding, Sprites_DataUtility_CUSTOM_GetPadding)
KORVA_REGISTER(Sprites_DataUtility, "Sprites.DataUtility", Internal_GetMinSize,
               Sprites_DataUtility_CUSTOM_Internal_GetMinSize)
#undef KORVA_REGISTER
