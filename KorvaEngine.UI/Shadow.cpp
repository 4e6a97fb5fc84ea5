/*
 * Darkens a graphic by adding a drop shadow to its vertex list, and describes the Shadow class to
 * the script runtime. A script call arrives at a thunk, which casts self and the argument pointers
 * and forwards to the C++ method. The setters store a setting and mark the graphic's vertices;
 * ModifyVerticesShadow later reads those settings and has ApplyShadow double the list.
 * RegisterShadowEffects must run after BaseVertexEffect has been registered, because it reads that
 * class and its ModifyVertices method.
 */
#include "KorvaEngine.UI/Shadow.h"

#include <algorithm>

#include "KorvaEngine.UI/Outline.h"
#include "KorvaEngine.UI/PositionAsUV1.h"
#include "KorvaEngine.UI/UIRegistration.h"
#include "KorvaEngine/Attributes.h"

namespace KorvaEngine
{
namespace UI
{
BrannocClass* Shadow::s_Class = nullptr;

void RegisterOutline(BrannocImage* image);
void RegisterPositionAsUV1(BrannocImage* image);

// Writes the fields directly instead of using the setters, so construction marks no vertices. The
// defaults are half-transparent black, one unit right and one unit down.
void Shadow::Construct()
{
    m_EffectColor = Color(0.0f, 0.0f, 0.0f, 0.5f);
    m_EffectDistance = Vector2(1.0f, -1.0f);
    m_UseGraphicAlpha = true;
}

void Shadow::set_effectColor(const Color& value)
{
    m_EffectColor = value;
    MarkGraphicVertices();
}

// Limits each axis to 600 units either way before comparing. With (600, 0) stored, a request for
// (700, 0) clamps to the same vector and returns without marking the vertices.
void Shadow::set_effectDistance(const Vector2& value)
{
    const Vector2 clamped(std::clamp(value.x, -kMaxEffectDistance, kMaxEffectDistance),
                          std::clamp(value.y, -kMaxEffectDistance, kMaxEffectDistance));
    if (m_EffectDistance == clamped)
        return;
    m_EffectDistance = clamped;
    MarkGraphicVertices();
}

void Shadow::set_useGraphicAlpha(bool value)
{
    m_UseGraphicAlpha = value;
    MarkGraphicVertices();
}

// Turns the originals into the shadow and appends clean copies, so the copies come later in the
// list than the shadow they belong to. Indices from start to end - 1 must already exist.
void Shadow::ApplyShadow(ScriptList* verts, const Color32& color, int32_t start, int32_t end, float x, float y)
{
    // Room for twice the current count covers the largest case, where the range is the whole list,
    // so the list need not grow inside the loop.
    const int32_t needed = verts->Count() * 2;
    if (verts->Capacity() < needed)
        verts->Reserve(needed);
    for (int32_t i = start; i < end; ++i)
    {
        UIVertex vertex = verts->ValueAt<UIVertex>(i);
        // The untouched copy must be appended before the local vertex is shifted and tinted below.
        verts->AddValue(vertex);
        const uint8_t alpha = vertex.color.a;
        vertex.position.x += x;
        vertex.position.y += y;
        vertex.color = color;
        // Scales the shadow's alpha by the vertex's own, so faded graphics cast faded shadows.
        // With both at 128, 128 * 128 / 255 gives 64. The int32_t casts make the widening explicit
        // before the product is narrowed to a byte.
        if (m_UseGraphicAlpha)
            vertex.color.a = uint8_t(int32_t(color.a) * int32_t(alpha) / 255);
        verts->ValueAt<UIVertex>(i) = vertex;
    }
}

void Shadow::ModifyVerticesShadow(ScriptList* verts)
{
    if (!IsActive())
        return;
    // Count() is passed by value before anything is appended, so the loop stops at the original
    // vertices: 4 vertices become 8, not an endless run.
    ApplyShadow(verts, Color32(m_EffectColor), 0, verts->Count(), m_EffectDistance.x, m_EffectDistance.y);
}

namespace
{
Shadow* ShadowSelf(BrannocObject* self)
{
    return static_cast<Shadow*>(self);
}

BrannocObject* ShadowCtorThunk(BrannocObject* self, void**)
{
    ShadowSelf(self)->Construct();
    return nullptr;
}

// Reference arguments are the entries of args themselves, while value arguments, as in
// ShadowApplyThunk, are pointers to the value and have to be dereferenced.
BrannocObject* ShadowModifyThunk(BrannocObject* self, void** args)
{
    ShadowSelf(self)->ModifyVerticesShadow(static_cast<ScriptList*>(args[0]));
    return nullptr;
}

BrannocObject* ShadowApplyThunk(BrannocObject* self, void** args)
{
    ShadowSelf(self)->ApplyShadow(static_cast<ScriptList*>(args[0]), *static_cast<Color32*>(args[1]),
                                  *static_cast<int32_t*>(args[2]), *static_cast<int32_t*>(args[3]),
                                  *static_cast<float*>(args[4]), *static_cast<float*>(args[5]));
    return nullptr;
}

BrannocObject* ShadowGetColorThunk(BrannocObject* self, void**)
{
    return brannoc::Box(Color::s_Class, ShadowSelf(self)->m_EffectColor);
}

BrannocObject* ShadowSetColorThunk(BrannocObject* self, void** args)
{
    ShadowSelf(self)->set_effectColor(*static_cast<Color*>(args[0]));
    return nullptr;
}

BrannocObject* ShadowGetDistanceThunk(BrannocObject* self, void**)
{
    return brannoc::Box(Vector2::s_Class, ShadowSelf(self)->m_EffectDistance);
}

BrannocObject* ShadowSetDistanceThunk(BrannocObject* self, void** args)
{
    ShadowSelf(self)->set_effectDistance(*static_cast<Vector2*>(args[0]));
    return nullptr;
}

BrannocObject* ShadowGetAlphaThunk(BrannocObject* self, void**)
{
    return brannoc::BoxBool(ShadowSelf(self)->m_UseGraphicAlpha);
}

// The boolean arrives as one byte, and a nonzero byte counts as true.
BrannocObject* ShadowSetAlphaThunk(BrannocObject* self, void** args)
{
    ShadowSelf(self)->set_useGraphicAlpha(*static_cast<uint8_t*>(args[0]) != 0);
    return nullptr;
}
}

void RegisterShadowEffects(BrannocImage* image)
{
    const brannoc::CoreLibrary& core = brannoc::Core();
    BrannocClass* klass = brannoc::DefineClass(image, {.nameSpace = "KorvaEngine.UI",
                                                       .name = "Shadow",
                                                       .parent = BaseVertexEffect::s_Class,
                                                       .size = sizeof(Shadow)});
    Shadow::s_Class = klass;
    brannoc::AddAttribute(klass, AddComponentMenu::s_Class);
    UIField(klass, "m_EffectColor", Color::s_Class, brannoc::FieldOffset(&Shadow::m_EffectColor),
            BRANNOC_FIELD_PRIVATE, true);
    UIField(klass, "m_EffectDistance", Vector2::s_Class, brannoc::FieldOffset(&Shadow::m_EffectDistance),
            BRANNOC_FIELD_PRIVATE, true);
    UIField(klass, "m_UseGraphicAlpha", core.Boolean, brannoc::FieldOffset(&Shadow::m_UseGraphicAlpha),
            BRANNOC_FIELD_PRIVATE, true);
    brannoc::AddMethod(klass, {.name = ".ctor", .thunk = &ShadowCtorThunk});
    // Takes the list type from the base method's first parameter, so the override's signature
    // matches the method it replaces; ApplyShadow reuses it.
    BrannocType* listType = brannoc_method_get_param(BaseVertexEffect::s_ModifyVertices, 0);
    brannoc::AddMethod(klass, {.name = "ModifyVertices",
                               .thunk = &ShadowModifyThunk,
                               .parameters = {listType},
                               .overrides = {BaseVertexEffect::s_ModifyVertices}});
    BrannocType* colorType = UITypeOf(Color::s_Class);
    BrannocType* vectorType = UITypeOf(Vector2::s_Class);
    BrannocType* boolType = UITypeOf(core.Boolean);
    BrannocType* intType = UITypeOf(core.Int32);
    BrannocType* floatType = UITypeOf(core.Single);
    brannoc::AddMethod(klass, {.name = "ApplyShadow",
                               .thunk = &ShadowApplyThunk,
                               .parameters = {listType, UITypeOf(Color32::s_Class), intType, intType, floatType,
                                              floatType}});
    brannoc::AddMethod(klass, {.name = "get_effectColor", .thunk = &ShadowGetColorThunk, .returnType = colorType});
    brannoc::AddMethod(klass, {.name = "set_effectColor", .thunk = &ShadowSetColorThunk, .parameters = {colorType}});
    brannoc::AddMethod(klass,
                       {.name = "get_effectDistance", .thunk = &ShadowGetDistanceThunk, .returnType = vectorType});
    brannoc::AddMethod(klass,
                       {.name = "set_effectDistance", .thunk = &ShadowSetDistanceThunk, .parameters = {vectorType}});
    brannoc::AddMethod(klass, {.name = "get_useGraphicAlpha", .thunk = &ShadowGetAlphaThunk, .returnType = boolType});
    brannoc::AddMethod(klass, {.name = "set_useGraphicAlpha", .thunk = &ShadowSetAlphaThunk, .parameters = {boolType}});
    // These run last, when Shadow::s_Class is already set.
    RegisterOutline(image);
    RegisterPositionAsUV1(image);
}
}
}
