/*
 * Base for components that change a graphic's vertices: it finds the graphic and marks its
 * vertices dirty whenever the effect is switched on or off. The change itself is left to
 * ModifyVertices, which is abstract here and fulfils IVertexModifier. Registration defines the
 * class and then goes on to the shadow effects.
 */
#include "KorvaEngine.UI/BaseVertexEffect.h"

#include "KorvaEngine.UI/IVertexModifier.h"
#include "KorvaEngine.UI/UIRegistration.h"
#include "KorvaEngine/Attributes.h"

namespace KorvaEngine
{
namespace UI
{
BrannocClass* BaseVertexEffect::s_Class = nullptr;
BrannocMethod* BaseVertexEffect::s_ModifyVertices = nullptr;

void RegisterShadowEffects(BrannocImage* image);

Ref<Graphic> BaseVertexEffect::graphic()
{
    // The cached pointer is tested through Ref, and GetComponent runs only when that test fails. A
    // lookup that finds nothing leaves the cache empty, so the next call tries again.
    if (!Ref<Graphic>(m_Graphic))
        m_Graphic = static_cast<Graphic*>(GetComponent(brannoc_type_get_object(UITypeOf(Graphic::s_Class))).Get());
    return Ref<Graphic>(m_Graphic);
}

void BaseVertexEffect::MarkGraphicVertices()
{
    if (Ref<Graphic> g = graphic())
        g->SetVerticesDirty();
}

void BaseVertexEffect::OnEnable()
{
    MarkGraphicVertices();
}

// Disabling marks the vertices just as enabling does, because the graphic has to be rebuilt
// without the effect; otherwise the altered vertices would stay.
void BaseVertexEffect::OnDisable()
{
    MarkGraphicVertices();
}

namespace
{
// The member function is a template argument, so each use yields a separate plain function that
// fits the thunk signature without storing anything.
template<void (BaseVertexEffect::*Call)()>
BrannocObject* VertexEffectVoidThunk(BrannocObject* self, void**)
{
    (static_cast<BaseVertexEffect*>(self)->*Call)();
    return nullptr;
}

BrannocObject* VertexEffectGraphicThunk(BrannocObject* self, void**)
{
    return static_cast<BaseVertexEffect*>(self)->graphic().Get();
}
}

void RegisterVertexEffects(BrannocImage* image)
{
    using EventSystems::UIBehaviour;
    BrannocClass* klass = brannoc::DefineClass(image, {.nameSpace = "KorvaEngine.UI",
                                                       .name = "BaseVertexEffect",
                                                       .parent = UIBehaviour::s_Class,
                                                       .interfaces = {IVertexModifier::s_Class},
                                                       .flags = brannoc::kClassAbstract,
                                                       .size = sizeof(BaseVertexEffect)});
    BaseVertexEffect::s_Class = klass;
    brannoc::AddAttribute(klass, ExecuteInEditMode::s_Class);
    UIField(klass, "m_Graphic", Graphic::s_Class, brannoc::FieldOffset(&BaseVertexEffect::m_Graphic));
    UIBehaviour::AddSlotOverrides(klass, {
        {UIBehaviour::kOnEnable, &VertexEffectVoidThunk<&BaseVertexEffect::OnEnable>},
        {UIBehaviour::kOnDisable, &VertexEffectVoidThunk<&BaseVertexEffect::OnDisable>}});
    // The parameter type is taken from the interface method itself, which keeps the two signatures
    // equal. IVertexModifier must therefore be registered first.
    BaseVertexEffect::s_ModifyVertices = brannoc::AddMethod(
        klass, {.name = "ModifyVertices",
                .parameters = {brannoc_method_get_param(IVertexModifier::s_ModifyVertices, 0)},
                .flags = brannoc::kMethodVirtual | brannoc::kMethodAbstract,
                .overrides = {IVertexModifier::s_ModifyVertices}});
    brannoc::AddMethod(klass, {.name = "get_graphic",
                               .thunk = &VertexEffectGraphicThunk,
                               .returnType = UITypeOf(Graphic::s_Class)});
    // Comes last, once the base class and its ModifyVertices handle are in place for classes built
    // on them.
    RegisterShadowEffects(image);
}
}
}
