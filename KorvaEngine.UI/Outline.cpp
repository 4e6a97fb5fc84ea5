/*
 * Draws an outline by running the inherited shadow pass four times over the vertex list, with the
 * offset's signs changed each time. Registration needs Shadow and BaseVertexEffect to be
 * registered first.
 */
#include "KorvaEngine.UI/Outline.h"

#include "KorvaEngine.UI/UIRegistration.h"
#include "KorvaEngine/Attributes.h"

namespace KorvaEngine
{
namespace UI
{
BrannocClass* Outline::s_Class = nullptr;

void Outline::ModifyVerticesOutline(ScriptList* verts)
{
    if (!IsActive())
        return;
    // Taken before the list grows. Each pass works on the next block of n and relies on the one
    // before having added n vertices: for n = 4 the ranges are 0 to 4, 4 to 8, 8 to 12 and 12 to
    // 16.
    const int32_t n = verts->Count();
    const float dx = m_EffectDistance.x;
    const float dy = m_EffectDistance.y;
    ApplyShadow(verts, Color32(m_EffectColor), 0, n, dx, dy);
    ApplyShadow(verts, Color32(m_EffectColor), n, n * 2, dx, -dy);
    ApplyShadow(verts, Color32(m_EffectColor), n * 2, n * 3, -dx, dy);
    ApplyShadow(verts, Color32(m_EffectColor), n * 3, n * 4, -dx, -dy);
}

namespace
{
BrannocObject* OutlineModifyThunk(BrannocObject* self, void** args)
{
    static_cast<Outline*>(self)->ModifyVerticesOutline(static_cast<ScriptList*>(args[0]));
    return nullptr;
}
}

void RegisterOutline(BrannocImage* image)
{
    BrannocClass* klass = brannoc::DefineClass(
        image, {.nameSpace = "KorvaEngine.UI", .name = "Outline", .parent = Shadow::s_Class, .size = sizeof(Outline)});
    Outline::s_Class = klass;
    brannoc::AddAttribute(klass, AddComponentMenu::s_Class);
    brannoc::AddMethod(klass, {.name = "ModifyVertices",
                               .thunk = &OutlineModifyThunk,
                               .parameters = {brannoc_method_get_param(BaseVertexEffect::s_ModifyVertices, 0)},
                               .overrides = {BaseVertexEffect::s_ModifyVertices}});
}
}
}
