/*
 * Copies the x and y of each vertex position into uv1 while the effect is active, and registers
 * the class so that a ModifyVertices call reaches that copy through the thunk.
 */
#include "KorvaEngine.UI/PositionAsUV1.h"

#include "KorvaEngine.UI/UIRegistration.h"
#include "KorvaEngine/Attributes.h"

namespace KorvaEngine
{
namespace UI
{
BrannocClass* PositionAsUV1::s_Class = nullptr;

void PositionAsUV1::ModifyVerticesPosition(ScriptList* verts)
{
    if (!IsActive())
        return;
    for (int32_t i = 0; i < verts->Count(); ++i)
    {
        // A reference into the list, so the write lands in the stored vertex; position (3, -2, 5)
        // gives uv1 (3, -2) and z is dropped.
        UIVertex& vertex = verts->ValueAt<UIVertex>(i);
        vertex.uv1 = Vector2(vertex.position.x, vertex.position.y);
    }
}

namespace
{
BrannocObject* PositionAsUV1ModifyThunk(BrannocObject* self, void** args)
{
    static_cast<PositionAsUV1*>(self)->ModifyVerticesPosition(static_cast<ScriptList*>(args[0]));
    return nullptr;
}
}

// BaseVertexEffect must be registered first, since its s_Class and s_ModifyVertices are read here.
void RegisterPositionAsUV1(BrannocImage* image)
{
    BrannocClass* klass = brannoc::DefineClass(image, {.nameSpace = "KorvaEngine.UI",
                                                       .name = "PositionAsUV1",
                                                       .parent = BaseVertexEffect::s_Class,
                                                       .size = sizeof(PositionAsUV1)});
    PositionAsUV1::s_Class = klass;
    brannoc::AddAttribute(klass, AddComponentMenu::s_Class);
    brannoc::AddMethod(klass, {.name = "ModifyVertices",
                               .thunk = &PositionAsUV1ModifyThunk,
                               .parameters = {brannoc_method_get_param(BaseVertexEffect::s_ModifyVertices, 0)},
                               .overrides = {BaseVertexEffect::s_ModifyVertices}});
}
}
}
