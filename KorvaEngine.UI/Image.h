/*
 * Declares the state and mesh-building steps of a UI image. Settings live in per-instance fields,
 * while OnFillVBOImage and the four Generate methods share a vertex list parameter, with one
 * generator for each Type value. The arrays used as working space are static, so they belong to
 * the class and not to one image. RegisterImage takes the BrannocImage separately from any Image
 * instance.
 */
#pragma once

// KorvaEngine.UI.Image: a maskable graphic drawing a sprite simple, sliced, tiled or filled, a layout element sized
// by its sprite, and a raycast filter that can skip transparent texels.
#include <cstdint>

#include "KorvaEngine.UI/MaskableGraphic.h"
#include "KorvaEngine/Sprite.h"

namespace KorvaEngine
{
namespace UI
{
struct Image : MaskableGraphic
{
    // The numeric values are explicit and the underlying type is fixed at 32 bits, so reordering
    // the names is harmless but renumbering changes what a stored integer means.
    enum class Type : int32_t
    {
        Simple = 0,
        Sliced = 1,
        Tiled = 2,
        Filled = 3
    };
    enum class FillMethod : int32_t
    {
        Horizontal = 0,
        Vertical = 1,
        Radial90 = 2,
        Radial180 = 3,
        Radial360 = 4
    };

    // sprite() wraps this pointer alone and does not consult m_OverrideSprite, so an override
    // never shows through that getter.
    Sprite* m_Sprite;
    Sprite* m_OverrideSprite;
    Type m_Type;
    bool m_PreserveAspect;
    bool m_FillCenter;
    FillMethod m_FillMethod;
    float m_FillAmount;
    bool m_FillClockwise;
    // A plain integer, not an enum, so the compiler accepts any value here, whatever m_FillMethod
    // holds.
    int32_t m_FillOrigin;
    float m_EventAlphaThreshold;

    static BrannocClass* s_Class;
    // Four Vector2 each, made by the static constructor.
    static BrannocArray* s_VertScratch;
    // Shared by all images: values left here by one can be overwritten by the next, so nothing
    // should be kept in them between meshes.
    static BrannocArray* s_UVScratch;
    static BrannocArray* s_Xy;
    static BrannocArray* s_Uv;
    static constexpr const char* kMenuPath = "UI/Image";
    // At most this many centre tiles along an axis.
    static constexpr float kTileLimit = 100.0f;

    void Construct();
    static void StaticConstructor();

    Ref<Sprite> sprite() { return Ref<Sprite>(m_Sprite); }
    void set_sprite(Sprite* value);
    Ref<Sprite> overrideSprite();
    void set_overrideSprite(Sprite* value);
    void set_type(Type value);
    void set_preserveAspect(bool value);
    void set_fillCenter(bool value);
    void set_fillMethod(FillMethod value);
    void set_fillAmount(float value);
    void set_fillClockwise(bool value);
    void set_fillOrigin(int32_t value);
    bool hasBorder();
    float pixelsPerUnit();

    Ref<Texture> mainTextureImage();
    void OnFillVBOImage(ScriptList* vbo);
    void SetNativeSizeImage();
    void OnAfterDeserialize();
    float preferredWidth();
    float preferredHeight();
    bool IsRaycastLocationValid(const Vector2& screenPoint, Camera* eventCamera);

    Vector4 GetDrawingDimensions(bool shouldPreserveAspect);
    void GenerateSimpleSprite(ScriptList* vbo, bool preserveAspect);
    void GenerateSlicedSprite(ScriptList* vbo);
    void GenerateTiledSprite(ScriptList* vbo);
    void GenerateFilledSprite(ScriptList* vbo, bool preserveAspect);
    static void AddQuad(ScriptList* vbo, const UIVertex& v, const Vector2& posMin, const Vector2& posMax,
                        const Vector2& uvMin, const Vector2& uvMax);
    // The border comes in by value, so the adjusted result reaches the caller only through the
    // return value.
    static Vector4 GetAdjustedBorders(Vector4 border, const Rect& rect);
    Vector2 MapCoordinate(Vector2 local, const Rect& rect);
    static bool RadialCut(BrannocArray* xy, BrannocArray* uv, float fill, bool invert, int32_t corner);
    // Takes one array and a ready cosine and sine, so the same angle can cut positions and texture
    // coordinates in separate calls.
    static void RadialCut(BrannocArray* xy, float cos, float sin, bool invert, int32_t corner);
};

void RegisterImage(BrannocImage* image);
}
}
