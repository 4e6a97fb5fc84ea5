/*
 * Draws one textured quad over the graphic's rect, with m_UVRect choosing the part of the texture
 * shown. The setters store a value and mark the graphic dirty only when it differs, and the fill
 * reads the stored values to build four vertices. The fill and the native size both start from the
 * texture's size scaled by m_UVRect. Registration ties the Raw methods to Graphic's slots through
 * thunks, so calls through those slots land here.
 */
#include "KorvaEngine.UI/RawImage.h"

#include "KorvaEngine.UI/UIRegistration.h"
#include "KorvaEngine/Attributes.h"
#include "KorvaEngine/Mathf.h"

namespace KorvaEngine
{
namespace UI
{
BrannocClass* RawImage::s_Class = nullptr;

void RawImage::Construct()
{
    // The full texture by default, set before the base constructor so that whatever it reaches
    // sees a usable rect.
    m_UVRect = Rect(0.0f, 0.0f, 1.0f, 1.0f);
    MaskableGraphic::Construct();
}

void RawImage::set_texture(Texture* value)
{
    if (Ref<Texture>(m_Texture) == Ref<Texture>(value))
        return;
    m_Texture = value;
    // The texture's size goes into the corner positions, so a change dirties the vertices as well
    // as the material.
    SetVerticesDirty();
    SetMaterialDirty();
}

void RawImage::set_uvRect(const Rect& value)
{
    if (m_UVRect == value)
        return;
    m_UVRect = value;
    SetVerticesDirty();
}

Ref<Texture> RawImage::mainTextureRaw()
{
    // With no texture assigned the quad can still be drawn and sized from the fallback; the result
    // is null only when s_WhiteTexture is null too.
    if (Ref<Texture>(m_Texture))
        return Ref<Texture>(m_Texture);
    return Ref<Texture>(s_WhiteTexture);
}

void RawImage::SetNativeSizeRaw()
{
    Ref<Texture> tex = mainTexture();
    if (!tex)
        return;
    // Only the chosen part counts: a 256x128 texture with an m_UVRect 0.5 wide and 1 high gives
    // 128x128.
    const int32_t w = Mathf::RoundToInt(float(tex->width()) * m_UVRect.m_Width);
    const int32_t h = Mathf::RoundToInt(float(tex->height()) * m_UVRect.m_Height);
    Ref<RectTransform> rect = rectTransform();
    // The anchors are brought together first, because sizeDelta is the full size only when they
    // coincide; between spread anchors it is added to their distance.
    rect->set_anchorMax(rect->anchorMin());
    rect->set_sizeDelta(Vector2(float(w), float(h)));
}

void RawImage::OnFillVBORaw(ScriptList* vbo)
{
    // Without a texture the list is left as it came. Past this check it is cleared, so a zero size
    // yields an empty list.
    Ref<Texture> tex = mainTexture();
    if (!tex)
        return;
    const int32_t w = Mathf::RoundToInt(float(tex->width()) * m_UVRect.m_Width);
    const int32_t h = Mathf::RoundToInt(float(tex->height()) * m_UVRect.m_Height);
    // Odd sizes go up to the next even number, and the far corners are pulled in by w / pw and h /
    // ph. A texture 101 wide gives pw 102, so in a rect 102 wide with pivot 0.5 x runs from -51 to
    // 50, 101 units in all.
    const int32_t pw = w % 2 != 0 ? w + 1 : w;
    const int32_t ph = h % 2 != 0 ? h + 1 : h;
    vbo->Clear();
    // A size that rounds to nothing has no quad (its corners would divide by zero).
    if (pw == 0 || ph == 0)
        return;
    Ref<RectTransform> rectTransform = this->rectTransform();
    const Vector2 p = rectTransform->pivot();
    const Rect r = rectTransform->rect();
    const float x0 = (0.0f - p.x) * r.m_Width;
    const float y0 = (0.0f - p.y) * r.m_Height;
    const float x1 = (float(w) / float(pw) - p.x) * r.m_Width;
    const float y1 = (float(h) / float(ph) - p.y) * r.m_Height;
    const float uMin = m_UVRect.m_XMin;
    const float vMin = m_UVRect.m_YMin;
    const float uMax = m_UVRect.m_XMin + m_UVRect.m_Width;
    const float vMax = m_UVRect.m_YMin + m_UVRect.m_Height;
    UIVertex vert = UIVertex::simpleVert;
    vert.color = Color32(m_Color);
    // The corners run round the quad's edge from (x0, y0), each position paired with the matching
    // corner of m_UVRect; another order would change the shape or its winding.
    const struct
    {
        float x, y, u, v;
    } corners[] = {{x0, y0, uMin, vMin}, {x0, y1, uMin, vMax}, {x1, y1, uMax, vMax}, {x1, y0, uMax, vMin}};
    for (const auto& corner : corners)
    {
        vert.position = Vector3(corner.x, corner.y, 0.0f);
        vert.uv0 = Vector2(corner.u, corner.v);
        vbo->AddValue(vert);
    }
}

namespace
{
RawImage* RawImageSelf(BrannocObject* self)
{
    return static_cast<RawImage*>(self);
}

BrannocObject* RawImageCtorThunk(BrannocObject* self, void**)
{
    RawImageSelf(self)->Construct();
    return nullptr;
}

BrannocObject* RawImageMainTextureThunk(BrannocObject* self, void**)
{
    return RawImageSelf(self)->mainTextureRaw().Get();
}

BrannocObject* RawImageNativeSizeThunk(BrannocObject* self, void**)
{
    RawImageSelf(self)->SetNativeSizeRaw();
    return nullptr;
}

BrannocObject* RawImageFillThunk(BrannocObject* self, void** args)
{
    RawImageSelf(self)->OnFillVBORaw(static_cast<ScriptList*>(args[0]));
    return nullptr;
}

BrannocObject* RawImageGetTextureThunk(BrannocObject* self, void**)
{
    // The assigned texture as it is, without the s_WhiteTexture fallback that get_mainTexture has.
    return RawImageSelf(self)->m_Texture;
}

BrannocObject* RawImageSetTextureThunk(BrannocObject* self, void** args)
{
    RawImageSelf(self)->set_texture(static_cast<Texture*>(args[0]));
    return nullptr;
}

BrannocObject* RawImageGetUVRectThunk(BrannocObject* self, void**)
{
    return brannoc::Box(Rect::s_Class, RawImageSelf(self)->uvRect());
}

BrannocObject* RawImageSetUVRectThunk(BrannocObject* self, void** args)
{
    // A Rect argument arrives as a pointer to the value, whereas set_texture receives the object
    // pointer itself.
    RawImageSelf(self)->set_uvRect(*static_cast<Rect*>(args[0]));
    return nullptr;
}
}

// The classes of MaskableGraphic, Texture and Rect and Graphic's slots are read here, so they must
// be set up before this call.
void RegisterRawImage(BrannocImage* image)
{
    BrannocClass* klass = brannoc::DefineClass(image, {.nameSpace = "KorvaEngine.UI",
                                                       .name = "RawImage",
                                                       .parent = MaskableGraphic::s_Class,
                                                       .size = sizeof(RawImage)});
    RawImage::s_Class = klass;
    brannoc::AddAttribute(klass, AddComponentMenu::s_Class);
    BrannocClassField* textureField = UIField(klass, "m_Texture", Texture::s_Class,
                                              brannoc::FieldOffset(&RawImage::m_Texture), BRANNOC_FIELD_PRIVATE, true);
    // Lets data saved under the name m_Tex still load into m_Texture.
    FormerlySerializedAsAttribute::AddTo(textureField, "m_Tex");
    UIField(klass, "m_UVRect", Rect::s_Class, brannoc::FieldOffset(&RawImage::m_UVRect), BRANNOC_FIELD_PRIVATE, true);
    brannoc::AddMethod(klass, {.name = ".ctor", .thunk = &RawImageCtorThunk});
    BrannocType* textureType = UITypeOf(Texture::s_Class);
    BrannocType* rectType = UITypeOf(Rect::s_Class);
    brannoc::AddMethod(klass, {.name = "get_mainTexture",
                               .thunk = &RawImageMainTextureThunk,
                               .returnType = textureType,
                               .overrides = {Graphic::s_Slots[Graphic::kMainTexture]}});
    brannoc::AddMethod(klass, {.name = "SetNativeSize",
                               .thunk = &RawImageNativeSizeThunk,
                               .overrides = {Graphic::s_Slots[Graphic::kSetNativeSize]}});
    brannoc::AddMethod(klass, {.name = "OnFillVBO",
                               .thunk = &RawImageFillThunk,
                               .parameters = {brannoc_method_get_param(Graphic::s_Slots[Graphic::kOnFillVBO], 0)},
                               .overrides = {Graphic::s_Slots[Graphic::kOnFillVBO]}});
    brannoc::AddMethod(klass, {.name = "get_texture", .thunk = &RawImageGetTextureThunk, .returnType = textureType});
    brannoc::AddMethod(klass, {.name = "set_texture", .thunk = &RawImageSetTextureThunk, .parameters = {textureType}});
    brannoc::AddMethod(klass, {.name = "get_uvRect", .thunk = &RawImageGetUVRectThunk, .returnType = rectType});
    brannoc::AddMethod(klass, {.name = "set_uvRect", .thunk = &RawImageSetUVRectThunk, .parameters = {rectType}});
}
}
}
