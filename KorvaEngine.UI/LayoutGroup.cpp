/*
 * Provides the base for layout groups: it gathers the children to arrange, keeps total sizes per
 * axis and places children in the group's rectangle. The horizontal input step rebuilds the child
 * list; a derived group can then store totals with SetLayoutInputForAxis, take a start from
 * GetStartOffset and position children with SetChildAlongAxis. Where the code branches on an axis,
 * 0 is horizontal and other values are vertical. SetDirty marks the group's RectTransform for
 * rebuild. RegisterLayoutGroup fills s_Slots, which OverrideSlots and CallSlot read, so it must
 * run before them.
 */
#include "KorvaEngine.UI/LayoutGroup.h"

#include <string>
#include <utility>

#include "KorvaEngine.UI/ILayoutController.h"
#include "KorvaEngine.UI/ILayoutElement.h"
#include "KorvaEngine.UI/ILayoutGroup.h"
#include "KorvaEngine.UI/ILayoutIgnorer.h"
#include "KorvaEngine.UI/LayoutComponentThunks.h"
#include "KorvaEngine.UI/LayoutRebuilder.h"
#include "KorvaEngine.UI/UIRegistration.h"
#include "KorvaEngine/Attributes.h"
#include "KorvaEngine/GameObject.h"

namespace KorvaEngine
{
namespace UI
{
BrannocClass* LayoutGroup::s_Class = nullptr;
BrannocMethod* LayoutGroup::s_Slots[LayoutGroup::kSlotCount] = {};

void LayoutGroup::Construct()
{
    // Each instance creates its own padding object and child list; GetStartOffset and the
    // horizontal input step use them without a null check.
    m_Padding = RectOffset::New();
    m_ChildAlignment = TextAnchor::UpperLeft;
    m_Rect = nullptr;
    m_TotalMinSize = Vector2::zero();
    m_TotalPreferredSize = Vector2::zero();
    m_TotalFlexibleSize = Vector2::zero();
    m_RectChildren = ScriptList::New(RectTransform::s_Class);
}

void LayoutGroup::OverrideSlots(BrannocClass* klass, std::initializer_list<std::pair<Slot, brannoc::MethodThunk>> slots)
{
    for (const auto& [slot, thunk] : slots)
    {
        // The group's own slot supplies both the name and the override target, so a derived class
        // lists just slots and thunks.
        BrannocMethod* base = s_Slots[slot];
        brannoc::AddMethod(klass, {.name = brannoc_method_get_name(base),
                                   .thunk = thunk,
                                   .flags = brannoc::kMethodVirtual,
                                   .overrides = {base}});
    }
}

void LayoutGroup::CallSlot(Slot slot)
{
    // Passes no argument array and drops the result, so it suits slots that take no arguments and
    // return nothing.
    brannoc::CallMethod(s_Slots[slot], this, nullptr);
}

Ref<RectTransform> LayoutGroup::rectTransform()
{
    if (!Ref<RectTransform>(m_Rect))
        m_Rect = GetComponent<RectTransform>().Get();
    return Ref<RectTransform>(m_Rect);
}

float LayoutGroup::RectSize(int32_t axis)
{
    const Rect rect = rectTransform()->rect();
    return axis == 0 ? rect.width() : rect.height();
}

void LayoutGroup::CalculateLayoutInputHorizontalBase()
{
    // The list is rebuilt from nothing on each pass, so children that were removed, deactivated or
    // set to be ignored since the last one drop out. Code that arranges the listed children has to
    // run after this step.
    m_RectChildren->Clear();
    Ref<RectTransform> own = rectTransform();
    static BrannocObject* const ignorerType = brannoc_type_get_object(brannoc_class_get_type(ILayoutIgnorer::s_Class));
    const int32_t count = own->childCount();
    for (int32_t i = 0; i < count; ++i)
    {
        Ref<RectTransform> child = As<RectTransform>(own->GetChild(i).Get());
        if (!child || !child->gameObject()->activeInHierarchy())
            continue;
        // The ignorer counts whether or not it is enabled.
        Ref<Component> ignorer = child->GetComponent(ignorerType);
        // A child without an ignorer is kept. One with an ignorer is dropped when ignoreLayout
        // returns true, as LayoutElement does once m_IgnoreLayout is set.
        if (ignorer && ILayoutIgnorer::ignoreLayout(ignorer.Get()))
            continue;
        m_RectChildren->Add(child.Get());
    }
    // Forgets the children driven in the previous pass. SetChildAlongAxis adds back those that are
    // placed again, so a child that left the list is no longer held.
    m_Tracker.Clear();
}

void LayoutGroup::SetLayoutInputForAxis(float totalMin, float totalPreferred, float totalFlexible, int32_t axis)
{
    // One call writes the same component in all three vectors, so the other axis keeps its totals.
    m_TotalMinSize.set_Item(axis, totalMin);
    m_TotalPreferredSize.set_Item(axis, totalPreferred);
    m_TotalFlexibleSize.set_Item(axis, totalFlexible);
}

float LayoutGroup::GetStartOffset(int32_t axis, float requiredSpaceWithoutPadding)
{
    // For axis 0, a width of 200, content of 100 and padding of 10 left and 30 right give 140
    // required and a surplus of 60. With an alignment of 1 the offset is 10 + 60 = 70, so the
    // content ends at 170 and the right padding still fits.
    const float required =
        requiredSpaceWithoutPadding + float(axis == 0 ? m_Padding->horizontal() : m_Padding->vertical());
    const float surplus = RectSize(axis) - required;
    const int32_t anchor = int32_t(m_ChildAlignment);
    // The anchor value counts three per row: the remainder picks the column and the quotient the
    // row, each mapped to 0, 0.5 or 1. For value 5, 5 % 3 = 2 gives 1 horizontally and 5 / 3 = 1
    // gives 0.5 vertically.
    const float alignment = axis == 0 ? float(anchor % 3) * 0.5f : float(anchor / 3) * 0.5f;
    // The surplus is not clamped: when the content is larger than the rectangle it is negative and
    // moves the start back by the same share.
    return float(axis == 0 ? m_Padding->left() : m_Padding->top()) + surplus * alignment;
}

void LayoutGroup::SetChildAlongAxis(RectTransform* rect, int32_t axis, float pos, float size)
{
    if (rect == nullptr)
        return;
    // Records that this group controls the child's anchors, position and size. The flags are
    // combined as integers and converted back to the enumeration.
    m_Tracker.Add(this, rect,
                  DrivenTransformProperties(int32_t(DrivenTransformProperties::Anchors) |
                                            int32_t(DrivenTransformProperties::AnchoredPosition) |
                                            int32_t(DrivenTransformProperties::SizeDelta)));
    // The position is measured from the left edge for axis 0 and from the top edge otherwise,
    // matching the padding side that GetStartOffset starts from.
    rect->SetInsetAndSizeFromParentEdge(axis == 0 ? RectTransform::Edge::Left : RectTransform::Edge::Top, pos, size);
}

void LayoutGroup::SetDirty()
{
    if (!IsActive())
        return;
    LayoutRebuilder::MarkLayoutForRebuild(rectTransform().Get());
}

bool LayoutGroup::isRootLayoutGroup()
{
    Ref<Transform> parent = transform()->parent();
    // An object without a parent is a root. Below, only the direct parent is examined, so a group
    // further up, with a plain object between, still leaves this one a root.
    if (!parent)
        return true;
    static BrannocObject* const groupType = brannoc_type_get_object(brannoc_class_get_type(ILayoutGroup::s_Class));
    return !parent->GetComponent(groupType);
}

void LayoutGroup::OnEnable()
{
    SetDirty();
}

void LayoutGroup::OnDisable()
{
    // Releases the children, since a disabled group no longer controls them. The mark is then made
    // directly rather than through SetDirty, whose IsActive check could drop it during disabling.
    m_Tracker.Clear();
    LayoutRebuilder::MarkLayoutForRebuild(rectTransform().Get());
}

void LayoutGroup::OnRectTransformDimensionsChange()
{
    // A nested group leaves out the mark, because its parent's layout may be what resized it.
    if (isRootLayoutGroup())
        SetDirty();
}

namespace
{
using LGroup = LayoutGroup;

BrannocObject* GroupCtorThunk(BrannocObject* self, void**)
{
    static_cast<LGroup*>(self)->Construct();
    return nullptr;
}

template<float (LGroup::*Total)(int32_t) const>
BrannocObject* GroupTotalThunk(BrannocObject* self, void** args)
{
    return brannoc::BoxSingle((static_cast<LGroup*>(self)->*Total)(*static_cast<int32_t*>(args[0])));
}

// The arguments arrive as minimum, preferred, flexible, axis, and must match the parameter list
// registered for SetLayoutInputForAxis; a mismatch would read a value as the wrong type.
BrannocObject* GroupSetInputThunk(BrannocObject* self, void** args)
{
    static_cast<LGroup*>(self)->SetLayoutInputForAxis(*static_cast<float*>(args[0]), *static_cast<float*>(args[1]),
                                                      *static_cast<float*>(args[2]), *static_cast<int32_t*>(args[3]));
    return nullptr;
}

BrannocObject* GroupStartOffsetThunk(BrannocObject* self, void** args)
{
    return brannoc::BoxSingle(
        static_cast<LGroup*>(self)->GetStartOffset(*static_cast<int32_t*>(args[0]), *static_cast<float*>(args[1])));
}

// The first argument is the child reference itself and may be null, which SetChildAlongAxis
// ignores; the other entries point to values.
BrannocObject* GroupSetChildThunk(BrannocObject* self, void** args)
{
    static_cast<LGroup*>(self)->SetChildAlongAxis(static_cast<RectTransform*>(args[0]), *static_cast<int32_t*>(args[1]),
                                                  *static_cast<float*>(args[2]), *static_cast<float*>(args[3]));
    return nullptr;
}

BrannocObject* GroupRectThunk(BrannocObject* self, void**)
{
    return static_cast<LGroup*>(self)->rectTransform().Get();
}

BrannocObject* GroupIsRootThunk(BrannocObject* self, void**)
{
    return brannoc::BoxBool(static_cast<LGroup*>(self)->isRootLayoutGroup());
}

BrannocObject* GroupSetPaddingThunk(BrannocObject* self, void** args)
{
    static_cast<LGroup*>(self)->set_padding(static_cast<RectOffset*>(args[0]));
    return nullptr;
}
}

// The base class, the interfaces and their method slots must be registered before this runs,
// because their static pointers are read here.
void RegisterLayoutGroup(BrannocImage* image)
{
    using EventSystems::UIBehaviour;
    const brannoc::CoreLibrary& core = brannoc::Core();
    BrannocClass* klass = brannoc::DefineClass(image, {.nameSpace = "KorvaEngine.UI",
                                                       .name = "LayoutGroup",
                                                       .parent = UIBehaviour::s_Class,
                                                       .interfaces = {ILayoutElement::s_Class, ILayoutGroup::s_Class},
                                                       .flags = brannoc::kClassAbstract,
                                                       .size = sizeof(LayoutGroup)});
    LGroup::s_Class = klass;
    brannoc::AddAttribute(klass, ExecuteInEditMode::s_Class);
    RequireComponent::AddTo(klass, RectTransform::s_Class);
    // TextAnchor is looked up by name in the image that defines TextGenerator, because the field
    // and the accessors need its runtime class, not the C++ enumeration.
    BrannocClass* anchor =
        brannoc_class_from_name(brannoc_class_get_image(TextGenerator::s_Class), "KorvaEngine", "TextAnchor");
    UIField(klass, "m_Padding", RectOffset::s_Class, brannoc::FieldOffset(&LGroup::m_Padding), BRANNOC_FIELD_FAMILY,
            true);
    BrannocClassField* alignment = UIField(klass, "m_ChildAlignment", anchor,
                                           brannoc::FieldOffset(&LGroup::m_ChildAlignment), BRANNOC_FIELD_FAMILY, true);
    // Lets data saved under the name m_Alignment still load into this field.
    FormerlySerializedAsAttribute::AddTo(alignment, "m_Alignment");
    UIField(klass, "m_Rect", RectTransform::s_Class, brannoc::FieldOffset(&LGroup::m_Rect));
    UIField(klass, "m_Tracker", DrivenRectTransformTracker::s_Class, brannoc::FieldOffset(&LGroup::m_Tracker),
            BRANNOC_FIELD_FAMILY);
    UIField(klass, "m_TotalMinSize", Vector2::s_Class, brannoc::FieldOffset(&LGroup::m_TotalMinSize));
    UIField(klass, "m_TotalPreferredSize", Vector2::s_Class, brannoc::FieldOffset(&LGroup::m_TotalPreferredSize));
    UIField(klass, "m_TotalFlexibleSize", Vector2::s_Class, brannoc::FieldOffset(&LGroup::m_TotalFlexibleSize));
    UIField(klass, "m_RectChildren", brannoc::GenericListClass(RectTransform::s_Class),
            brannoc::FieldOffset(&LGroup::m_RectChildren));
    brannoc::AddMethod(klass, {.name = ".ctor", .thunk = &GroupCtorThunk});

    UIBehaviour::AddSlotOverrides(klass, {
        {UIBehaviour::kOnEnable, &LayoutThunks::Void<LGroup, &LGroup::OnEnable>},
        {UIBehaviour::kOnDisable, &LayoutThunks::Void<LGroup, &LGroup::OnDisable>},
        {UIBehaviour::kOnDidApplyAnimationProperties,
         &LayoutThunks::Void<LGroup, &LGroup::OnDidApplyAnimationProperties>},
        {UIBehaviour::kOnRectTransformDimensionsChange,
         &LayoutThunks::Void<LGroup, &LGroup::OnRectTransformDimensionsChange>}});

    using E = ILayoutElement;
    BrannocType* floatType = UITypeOf(core.Single);
    BrannocType* intType = UITypeOf(core.Int32);
    BrannocType* boolType = UITypeOf(core.Boolean);
    struct SlotRow
    {
        brannoc::MethodThunk thunk; // null: abstract
        BrannocType* returnType;
        BrannocMethod* implemented;
    };
    // The row index is the slot number, so this table, kSlotNames and LayoutGroup::Slot must keep
    // the same order. A row with a null thunk is left for derived classes to implement; a row with
    // a null last entry declares a virtual method that answers no interface method.
    const SlotRow rows[LGroup::kSlotCount] = {
        {&LayoutThunks::Void<LGroup, &LGroup::CalculateLayoutInputHorizontalBase>, nullptr,
         E::s_Slots[E::kCalculateLayoutInputHorizontal]},
        {nullptr, nullptr, E::s_Slots[E::kCalculateLayoutInputVertical]},
        {&LayoutThunks::ConstGet<LGroup, float, &LGroup::minWidth>, floatType, E::s_Slots[E::kMinWidth]},
        {&LayoutThunks::ConstGet<LGroup, float, &LGroup::preferredWidth>, floatType, E::s_Slots[E::kPreferredWidth]},
        {&LayoutThunks::ConstGet<LGroup, float, &LGroup::flexibleWidth>, floatType, E::s_Slots[E::kFlexibleWidth]},
        {&LayoutThunks::ConstGet<LGroup, float, &LGroup::minHeight>, floatType, E::s_Slots[E::kMinHeight]},
        {&LayoutThunks::ConstGet<LGroup, float, &LGroup::preferredHeight>, floatType, E::s_Slots[E::kPreferredHeight]},
        {&LayoutThunks::ConstGet<LGroup, float, &LGroup::flexibleHeight>, floatType, E::s_Slots[E::kFlexibleHeight]},
        {&LayoutThunks::ConstGet<LGroup, int32_t, &LGroup::layoutPriority>, intType, E::s_Slots[E::kLayoutPriority]},
        {nullptr, nullptr, ILayoutController::s_SetLayoutHorizontal},
        {nullptr, nullptr, ILayoutController::s_SetLayoutVertical},
        {&LayoutThunks::Void<LGroup, &LGroup::OnTransformChildrenChanged>, nullptr, nullptr},
    };
    static const char* const kSlotNames[LGroup::kSlotCount] = {"CalculateLayoutInputHorizontal",
                                                               "CalculateLayoutInputVertical",
                                                               "get_minWidth",
                                                               "get_preferredWidth",
                                                               "get_flexibleWidth",
                                                               "get_minHeight",
                                                               "get_preferredHeight",
                                                               "get_flexibleHeight",
                                                               "get_layoutPriority",
                                                               "SetLayoutHorizontal",
                                                               "SetLayoutVertical",
                                                               "OnTransformChildrenChanged"};
    for (int slot = 0; slot < LGroup::kSlotCount; ++slot)
    {
        const SlotRow& row = rows[slot];
        // Slot 1 has a null thunk, so its flags are virtual plus abstract; slot 0 has a thunk and
        // is just virtual.
        brannoc::MethodDesc desc{.name = kSlotNames[slot],
                                 .thunk = row.thunk,
                                 .returnType = row.returnType,
                                 .flags = brannoc::kMethodVirtual |
                                          (row.thunk == nullptr ? uint32_t(brannoc::kMethodAbstract) : 0u)};
        if (row.implemented != nullptr)
            desc.overrides = {row.implemented};
        LGroup::s_Slots[slot] = brannoc::AddMethod(klass, desc);
    }

    BrannocType* paddingType = UITypeOf(RectOffset::s_Class);
    BrannocType* anchorType = UITypeOf(anchor);
    BrannocType* rectType = UITypeOf(RectTransform::s_Class);
    // The parameter types must follow the order in which each thunk reads its arguments.
    // GetStartOffset, for one, takes the axis first, while SetLayoutInputForAxis takes it last.
    const brannoc::MethodDesc methods[] = {
        {.name = "get_padding",
         .thunk = &LayoutThunks::ConstGet<LGroup, RectOffset*, &LGroup::padding>,
         .returnType = paddingType},
        {.name = "set_padding", .thunk = &GroupSetPaddingThunk, .parameters = {paddingType}},
        {.name = "get_childAlignment",
         .thunk = &LayoutThunks::ConstGet<LGroup, TextAnchor, &LGroup::childAlignment>,
         .returnType = anchorType},
        {.name = "set_childAlignment",
         .thunk = &LayoutThunks::Set<LGroup, TextAnchor, &LGroup::set_childAlignment>,
         .parameters = {anchorType}},
        {.name = "get_rectTransform", .thunk = &GroupRectThunk, .returnType = rectType},
        {.name = "get_rectChildren",
         .thunk = &LayoutThunks::ConstGet<LGroup, ScriptList*, &LGroup::rectChildren>,
         .returnType = UITypeOf(brannoc::GenericListClass(RectTransform::s_Class))},
        {.name = "GetTotalMinSize",
         .thunk = &GroupTotalThunk<&LGroup::GetTotalMinSize>,
         .returnType = floatType,
         .parameters = {intType}},
        {.name = "GetTotalPreferredSize",
         .thunk = &GroupTotalThunk<&LGroup::GetTotalPreferredSize>,
         .returnType = floatType,
         .parameters = {intType}},
        {.name = "GetTotalFlexibleSize",
         .thunk = &GroupTotalThunk<&LGroup::GetTotalFlexibleSize>,
         .returnType = floatType,
         .parameters = {intType}},
        {.name = "SetLayoutInputForAxis",
         .thunk = &GroupSetInputThunk,
         .parameters = {floatType, floatType, floatType, intType}},
        {.name = "GetStartOffset",
         .thunk = &GroupStartOffsetThunk,
         .returnType = floatType,
         .parameters = {intType, floatType}},
        {.name = "SetChildAlongAxis",
         .thunk = &GroupSetChildThunk,
         .parameters = {rectType, intType, floatType, floatType}},
        {.name = "SetDirty", .thunk = &LayoutThunks::Void<LGroup, &LGroup::SetDirty>},
        {.name = "get_isRootLayoutGroup", .thunk = &GroupIsRootThunk, .returnType = boolType},
    };
    for (const brannoc::MethodDesc& desc : methods)
        brannoc::AddMethod(klass, desc);
}
}
}
