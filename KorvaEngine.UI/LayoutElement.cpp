/*
 * Implements the component that reports stored sizes to layout code and registers its class with
 * the script runtime. A setter goes through Set, which hands the field to SetStruct and calls
 * SetDirty when that returns true, marking the object's RectTransform for rebuild. The size
 * getters return the stored fields, so the two calculation steps do nothing. RegisterLayoutElement
 * needs the base class, the interfaces and their method slots to be registered already, because it
 * reads their static pointers.
 */
#include "KorvaEngine.UI/LayoutElement.h"

#include <utility>

#include "KorvaEngine.UI/ILayoutElement.h"
#include "KorvaEngine.UI/ILayoutIgnorer.h"
#include "KorvaEngine.UI/LayoutComponentThunks.h"
#include "KorvaEngine.UI/LayoutRebuilder.h"
#include "KorvaEngine.UI/SetPropertyUtility.h"
#include "KorvaEngine.UI/UIRegistration.h"
#include "KorvaEngine/Attributes.h"
#include "KorvaEngine/RectTransform.h"

namespace KorvaEngine
{
namespace UI
{
BrannocClass* LayoutElement::s_Class = nullptr;

void LayoutElement::Construct()
{
    // Every size starts at -1, which counts as no value, so a new component overrides nothing
    // until a size is set. Zero would not do here, since it is not negative and would be reported
    // as a size.
    m_IgnoreLayout = false;
    m_MinWidth = m_MinHeight = m_PreferredWidth = m_PreferredHeight = m_FlexibleWidth = m_FlexibleHeight = -1.0f;
}

template<class T>
void LayoutElement::Set(T& field, T value)
{
    // SetStruct gets the field by reference, and its result decides whether a rebuild is
    // requested. A false result leaves the layout unmarked.
    if (SetPropertyUtility::SetStruct(field, value))
        SetDirty();
}

void LayoutElement::SetDirty()
{
    // An inactive element requests nothing. Values set in that state are still stored, and the
    // OnEnable hook runs this method again, so the layout can pick them up then.
    if (!IsActive())
        return;
    LayoutRebuilder::MarkLayoutForRebuild(As<RectTransform>(transform().Get()).Get());
}

namespace
{
using LElement = LayoutElement;

BrannocObject* ElementCtorThunk(BrannocObject* self, void**)
{
    static_cast<LElement*>(self)->Construct();
    return nullptr;
}

// Serves both CalculateLayoutInput methods: the sizes are plain fields, so there is nothing to
// compute before the getters are read.
BrannocObject* ElementNothingThunk(BrannocObject*, void**)
{
    return nullptr;
}
}

void RegisterLayoutElement(BrannocImage* image)
{
    using EventSystems::UIBehaviour;
    const brannoc::CoreLibrary& core = brannoc::Core();
    BrannocClass* klass = brannoc::DefineClass(image, {.nameSpace = "KorvaEngine.UI",
                                                       .name = "LayoutElement",
                                                       .parent = UIBehaviour::s_Class,
                                                       .interfaces = {ILayoutElement::s_Class, ILayoutIgnorer::s_Class},
                                                       .size = sizeof(LElement)});
    LElement::s_Class = klass;
    brannoc::AddAttribute(klass, AddComponentMenu::s_Class);
    brannoc::AddAttribute(klass, ExecuteInEditMode::s_Class);
    RequireComponent::AddTo(klass, RectTransform::s_Class);
    UIField(klass, "m_IgnoreLayout", core.Boolean, brannoc::FieldOffset(&LElement::m_IgnoreLayout),
            BRANNOC_FIELD_PRIVATE, true);
    // Pairs each field name with its member, so FieldOffset takes the offset from the struct
    // itself. A name paired with the wrong member would expose another field's value under that
    // name.
    const std::pair<const char*, float LElement::*> sizes[] = {{"m_MinWidth", &LElement::m_MinWidth},
                                                               {"m_MinHeight", &LElement::m_MinHeight},
                                                               {"m_PreferredWidth", &LElement::m_PreferredWidth},
                                                               {"m_PreferredHeight", &LElement::m_PreferredHeight},
                                                               {"m_FlexibleWidth", &LElement::m_FlexibleWidth},
                                                               {"m_FlexibleHeight", &LElement::m_FlexibleHeight}};
    for (const auto& [name, member] : sizes)
        UIField(klass, name, core.Single, brannoc::FieldOffset(member), BRANNOC_FIELD_PRIVATE, true);
    brannoc::AddMethod(klass, {.name = ".ctor", .thunk = &ElementCtorThunk});

    // Every hook that can move the element between groups marks the layout, so both groups rebuild.
    for (UIBehaviour::Slot slot :
         {UIBehaviour::kOnEnable, UIBehaviour::kOnDisable, UIBehaviour::kOnTransformParentChanged,
          UIBehaviour::kOnBeforeTransformParentChanged, UIBehaviour::kOnDidApplyAnimationProperties})
    {
        // The name is taken from the base method and the base is listed in overrides, so the
        // runtime's call of the hook lands in SetDirty.
        BrannocMethod* base = UIBehaviour::s_Slots[slot];
        brannoc::AddMethod(klass, {.name = brannoc_method_get_name(base),
                                   .thunk = &LayoutThunks::Void<LElement, &LElement::SetDirty>,
                                   .overrides = {base}});
    }

    using E = ILayoutElement;
    // Each row ties an interface slot to the thunk that answers it. The slot picks the name,
    // return type and overridden method, so a thunk must box the type its slot declares: float for
    // the sizes, int32_t for the priority.
    const std::pair<E::Slot, brannoc::MethodThunk> layout[] = {
        {E::kCalculateLayoutInputHorizontal, &ElementNothingThunk},
        {E::kCalculateLayoutInputVertical, &ElementNothingThunk},
        {E::kMinWidth, &LayoutThunks::ConstGet<LElement, float, &LElement::minWidth>},
        {E::kPreferredWidth, &LayoutThunks::ConstGet<LElement, float, &LElement::preferredWidth>},
        {E::kFlexibleWidth, &LayoutThunks::ConstGet<LElement, float, &LElement::flexibleWidth>},
        {E::kMinHeight, &LayoutThunks::ConstGet<LElement, float, &LElement::minHeight>},
        {E::kPreferredHeight, &LayoutThunks::ConstGet<LElement, float, &LElement::preferredHeight>},
        {E::kFlexibleHeight, &LayoutThunks::ConstGet<LElement, float, &LElement::flexibleHeight>},
        {E::kLayoutPriority, &LayoutThunks::ConstGet<LElement, int32_t, &LElement::layoutPriority>}};
    for (const auto& [slot, thunk] : layout)
    {
        BrannocMethod* base = E::s_Slots[slot];
        brannoc::AddMethod(klass, {.name = brannoc_method_get_name(base),
                                   .thunk = thunk,
                                   .returnType = brannoc_method_get_return_type(base),
                                   .flags = brannoc::kMethodVirtual,
                                   .overrides = {base}});
    }
    BrannocType* boolType = UITypeOf(core.Boolean);
    BrannocType* floatType = UITypeOf(core.Single);
    // The ILayoutIgnorer getter is held as a single method pointer rather than in the slot table,
    // so it is registered apart from the loop above. LayoutGroup asks through that interface
    // whether to skip this object.
    brannoc::AddMethod(klass, {.name = "get_ignoreLayout",
                               .thunk = &LayoutThunks::ConstGet<LElement, bool, &LElement::ignoreLayout>,
                               .returnType = boolType,
                               .flags = brannoc::kMethodVirtual,
                               .overrides = {ILayoutIgnorer::s_get_ignoreLayout}});
    // These are plain methods, with no virtual flag and no overrides. Each parameter type must
    // match the T of its Set thunk, because ArgValue reads the argument as that type.
    const brannoc::MethodDesc setters[] = {
        {.name = "set_ignoreLayout",
         .thunk = &LayoutThunks::Set<LElement, bool, &LElement::set_ignoreLayout>,
         .parameters = {boolType}},
        {.name = "set_minWidth",
         .thunk = &LayoutThunks::Set<LElement, float, &LElement::set_minWidth>,
         .parameters = {floatType}},
        {.name = "set_minHeight",
         .thunk = &LayoutThunks::Set<LElement, float, &LElement::set_minHeight>,
         .parameters = {floatType}},
        {.name = "set_preferredWidth",
         .thunk = &LayoutThunks::Set<LElement, float, &LElement::set_preferredWidth>,
         .parameters = {floatType}},
        {.name = "set_preferredHeight",
         .thunk = &LayoutThunks::Set<LElement, float, &LElement::set_preferredHeight>,
         .parameters = {floatType}},
        {.name = "set_flexibleWidth",
         .thunk = &LayoutThunks::Set<LElement, float, &LElement::set_flexibleWidth>,
         .parameters = {floatType}},
        {.name = "set_flexibleHeight",
         .thunk = &LayoutThunks::Set<LElement, float, &LElement::set_flexibleHeight>,
         .parameters = {floatType}},
        {.name = "SetDirty", .thunk = &LayoutThunks::Void<LElement, &LElement::SetDirty>},
    };
    for (const brannoc::MethodDesc& desc : setters)
        brannoc::AddMethod(klass, desc);
}
}
}
