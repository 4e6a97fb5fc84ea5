/*
 * Resizes a rectangle to the minimum or preferred size of its content and registers the component
 * with the script runtime. Setters, enabling and dimension changes lead to SetDirty, which only
 * asks for a rebuild; the size is written when SetLayoutHorizontal and SetLayoutVertical are
 * called. The horizontal call has to come first, because it clears the tracker to which both axes
 * add their entry.
 */
#include "KorvaEngine.UI/ContentSizeFitter.h"

#include <utility>

#include "KorvaEngine.UI/ILayoutController.h"
#include "KorvaEngine.UI/ILayoutSelfController.h"
#include "KorvaEngine.UI/LayoutComponentThunks.h"
#include "KorvaEngine.UI/LayoutRebuilder.h"
#include "KorvaEngine.UI/LayoutUtility.h"
#include "KorvaEngine.UI/SetPropertyUtility.h"
#include "KorvaEngine.UI/UIRegistration.h"
#include "KorvaEngine/Attributes.h"

namespace KorvaEngine
{
namespace UI
{
BrannocClass* ContentSizeFitter::s_Class = nullptr;

// Both axes start unconstrained, so a new fitter resizes nothing until a mode is set.
void ContentSizeFitter::Construct()
{
    m_HorizontalFit = FitMode::Unconstrained;
    m_VerticalFit = FitMode::Unconstrained;
    m_Rect = nullptr;
}

// A rebuild is requested only when SetStruct reports a change, so assigning the current mode again
// costs nothing.
void ContentSizeFitter::set_horizontalFit(FitMode value)
{
    if (SetPropertyUtility::SetStruct(m_HorizontalFit, value))
        SetDirty();
}

void ContentSizeFitter::set_verticalFit(FitMode value)
{
    if (SetPropertyUtility::SetStruct(m_VerticalFit, value))
        SetDirty();
}

// Looks the component up on first use, and again if the cached one no longer tests as valid.
// Callers pass the result on unchecked and rely on the RequireComponent entry made at
// registration.
Ref<RectTransform> ContentSizeFitter::rectTransform()
{
    if (!Ref<RectTransform>(m_Rect))
        m_Rect = GetComponent<RectTransform>().Get();
    return Ref<RectTransform>(m_Rect);
}

// An inactive fitter asks for nothing. A mode changed in that state takes effect through OnEnable,
// which comes back here.
void ContentSizeFitter::SetDirty()
{
    if (!IsActive())
        return;
    LayoutRebuilder::MarkLayoutForRebuild(rectTransform().Get());
}

// Asks for the rebuild directly, since the IsActive test in SetDirty could drop the request while
// the component is being disabled.
void ContentSizeFitter::OnDisable()
{
    m_Tracker.Clear();
    LayoutRebuilder::MarkLayoutForRebuild(rectTransform().Get());
}

void ContentSizeFitter::SetLayoutHorizontal()
{
    // Drops the entries of the previous pass, so an axis set to Unconstrained since then no longer
    // counts as driven.
    m_Tracker.Clear();
    HandleSelfFittingAlongAxis(0);
}

// Pass only 0 for horizontal or 1 for vertical. The mode and the driven property treat any other
// number as vertical, but the size lookup and the Axis cast use the number itself.
void ContentSizeFitter::HandleSelfFittingAlongAxis(int32_t axis)
{
    const FitMode fit = axis == 0 ? m_HorizontalFit : m_VerticalFit;
    // Leaves before the tracker entry is made, so an unconstrained axis keeps its size and is not
    // marked as driven.
    if (fit == FitMode::Unconstrained)
        return;
    Ref<RectTransform> rect = rectTransform();
    m_Tracker.Add(this, rect.Get(),
                  axis == 0 ? DrivenTransformProperties::SizeDeltaX : DrivenTransformProperties::SizeDeltaY);
    // For content with a minimum width of 80 and a preferred width of 200, MinSize gives 80 and
    // PreferredSize gives 200.
    const float size = fit == FitMode::MinSize ? LayoutUtility::GetMinSize(rect.Get(), axis)
                                               : LayoutUtility::GetPreferredSize(rect.Get(), axis);
    // The new size may bring a call to OnRectTransformDimensionsChange, and with it another
    // SetDirty.
    rect->SetSizeWithCurrentAnchors(RectTransform::Axis(axis), size);
}

namespace
{
using LContentFitter = ContentSizeFitter;

BrannocObject* FitterCtorThunk(BrannocObject* self, void**)
{
    static_cast<LContentFitter*>(self)->Construct();
    return nullptr;
}

BrannocObject* FitterRectThunk(BrannocObject* self, void**)
{
    return static_cast<LContentFitter*>(self)->rectTransform().Get();
}

BrannocObject* FitterAlongAxisThunk(BrannocObject* self, void** args)
{
    static_cast<LContentFitter*>(self)->HandleSelfFittingAlongAxis(*static_cast<int32_t*>(args[0]));
    return nullptr;
}
}

// Reads the classes of UIBehaviour, RectTransform and the layout interfaces, so these must be
// registered earlier.
void RegisterContentSizeFitter(BrannocImage* image)
{
    using EventSystems::UIBehaviour;
    const brannoc::CoreLibrary& core = brannoc::Core();
    BrannocClass* klass = brannoc::DefineClass(image, {.nameSpace = "KorvaEngine.UI",
                                                       .name = "ContentSizeFitter",
                                                       .parent = UIBehaviour::s_Class,
                                                       .interfaces = {ILayoutSelfController::s_Class},
                                                       .size = sizeof(LContentFitter)});
    LContentFitter::s_Class = klass;
    brannoc::AddAttribute(klass, AddComponentMenu::s_Class);
    brannoc::AddAttribute(klass, ExecuteInEditMode::s_Class);
    RequireComponent::AddTo(klass, RectTransform::s_Class);
    // The numbers must equal those of FitMode, whose values the two fields store.
    BrannocClass* fitMode =
        UIEnum(image, "ContentSizeFitter/FitMode", {{"Unconstrained", 0}, {"MinSize", 1}, {"PreferredSize", 2}});
    UIField(klass, "m_HorizontalFit", fitMode, brannoc::FieldOffset(&LContentFitter::m_HorizontalFit),
            BRANNOC_FIELD_FAMILY, true);
    UIField(klass, "m_VerticalFit", fitMode, brannoc::FieldOffset(&LContentFitter::m_VerticalFit), BRANNOC_FIELD_FAMILY,
            true);
    UIField(klass, "m_Rect", RectTransform::s_Class, brannoc::FieldOffset(&LContentFitter::m_Rect));
    UIField(klass, "m_Tracker", DrivenRectTransformTracker::s_Class, brannoc::FieldOffset(&LContentFitter::m_Tracker));
    brannoc::AddMethod(klass, {.name = ".ctor", .thunk = &FitterCtorThunk});
    UIBehaviour::AddSlotOverrides(klass, {
        {UIBehaviour::kOnEnable, &LayoutThunks::Void<LContentFitter, &LContentFitter::OnEnable>},
        {UIBehaviour::kOnDisable, &LayoutThunks::Void<LContentFitter, &LContentFitter::OnDisable>},
        {UIBehaviour::kOnRectTransformDimensionsChange,
         &LayoutThunks::Void<LContentFitter, &LContentFitter::OnRectTransformDimensionsChange>}});
    // These override the slots of ILayoutController, while the class itself lists
    // ILayoutSelfController as its interface. Each name is taken from the base method, so the two
    // cannot drift apart.
    const std::pair<BrannocMethod*, brannoc::MethodThunk> controls[] = {
        {ILayoutController::s_SetLayoutHorizontal,
         &LayoutThunks::Void<LContentFitter, &LContentFitter::SetLayoutHorizontal>},
        {ILayoutController::s_SetLayoutVertical,
         &LayoutThunks::Void<LContentFitter, &LContentFitter::SetLayoutVertical>}};
    for (const auto& [base, thunk] : controls)
        brannoc::AddMethod(klass, {.name = brannoc_method_get_name(base),
                                   .thunk = thunk,
                                   .flags = brannoc::kMethodVirtual,
                                   .overrides = {base}});
    BrannocType* fitType = UITypeOf(fitMode);
    // Members without a base slot. The accessor thunks are generated from member pointers; only
    // the rectangle getter and the axis method need handwritten ones.
    const brannoc::MethodDesc methods[] = {
        {.name = "get_horizontalFit",
         .thunk = &LayoutThunks::ConstGet<LContentFitter, LContentFitter::FitMode, &LContentFitter::horizontalFit>,
         .returnType = fitType},
        {.name = "set_horizontalFit",
         .thunk = &LayoutThunks::Set<LContentFitter, LContentFitter::FitMode, &LContentFitter::set_horizontalFit>,
         .parameters = {fitType}},
        {.name = "get_verticalFit",
         .thunk = &LayoutThunks::ConstGet<LContentFitter, LContentFitter::FitMode, &LContentFitter::verticalFit>,
         .returnType = fitType},
        {.name = "set_verticalFit",
         .thunk = &LayoutThunks::Set<LContentFitter, LContentFitter::FitMode, &LContentFitter::set_verticalFit>,
         .parameters = {fitType}},
        {.name = "get_rectTransform", .thunk = &FitterRectThunk, .returnType = UITypeOf(RectTransform::s_Class)},
        {.name = "SetDirty", .thunk = &LayoutThunks::Void<LContentFitter, &LContentFitter::SetDirty>},
        {.name = "HandleSelfFittingAlongAxis", .thunk = &FitterAlongAxisThunk, .parameters = {UITypeOf(core.Int32)}},
    };
    for (const brannoc::MethodDesc& desc : methods)
        brannoc::AddMethod(klass, desc);
}
}
}
