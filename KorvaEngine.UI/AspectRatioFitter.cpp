/*
 * Sizes a rect so that its width divided by its height equals a chosen ratio. A changed property
 * leads through SetDirty to UpdateRect, which drops the old claims on the transform, claims what
 * the current mode drives and writes the new size. Two modes derive one side from the other; the
 * other two stretch the rect over its parent and then correct one axis. The tracker records the
 * claimed properties, and OnDisable gives them back.
 */
#include "KorvaEngine.UI/AspectRatioFitter.h"

#include <cmath>
#include <utility>

#include "KorvaEngine.UI/ILayoutController.h"
#include "KorvaEngine.UI/ILayoutSelfController.h"
#include "KorvaEngine.UI/LayoutComponentThunks.h"
#include "KorvaEngine.UI/LayoutRebuilder.h"
#include "KorvaEngine.UI/SetPropertyUtility.h"
#include "KorvaEngine.UI/UIRegistration.h"
#include "KorvaEngine/Attributes.h"

namespace KorvaEngine
{
namespace UI
{
BrannocClass* AspectRatioFitter::s_Class = nullptr;

// Mode None leaves the transform alone until a mode is chosen, and ratio 1 means a square.
void AspectRatioFitter::Construct()
{
    m_AspectMode = AspectMode::None;
    m_AspectRatio = 1.0f;
    m_Rect = nullptr;
}

void AspectRatioFitter::set_aspectMode(AspectMode value)
{
    // The rect is recomputed when SetStruct reports a change, so assigning the same value again
    // costs no update.
    if (SetPropertyUtility::SetStruct(m_AspectMode, value))
        SetDirty();
}

void AspectRatioFitter::set_aspectRatio(float value)
{
    if (SetPropertyUtility::SetStruct(m_AspectRatio, value))
        SetDirty();
}

Ref<RectTransform> AspectRatioFitter::rectTransform()
{
    // Looked up on first use and kept; if the kept reference no longer tests valid, it is fetched
    // again.
    if (!Ref<RectTransform>(m_Rect))
        m_Rect = GetComponent<RectTransform>().Get();
    return Ref<RectTransform>(m_Rect);
}

// Updates at once instead of queuing, so the new size is in place when a setter returns. An
// inactive component just stores the value.
void AspectRatioFitter::SetDirty()
{
    if (!IsActive())
        return;
    UpdateRect();
}

void AspectRatioFitter::OnDisable()
{
    // The claims go first, then the layout is marked so it can settle without this component.
    m_Tracker.Clear();
    LayoutRebuilder::MarkLayoutForRebuild(rectTransform().Get());
}

Vector2 AspectRatioFitter::GetParentSize()
{
    // The parent may be missing or have a plain transform. Both give a size of zero.
    Ref<RectTransform> parent = As<RectTransform>(rectTransform()->parent().Get());
    if (!parent)
        return Vector2::zero();
    return parent->rect().size();
}

// A rect's size is the parent's size times the anchor span, plus sizeDelta; this solves for
// sizeDelta. For a size of 600 in a parent of 800 with anchors 0 and 1, the result is -200. With
// equal anchors the span is 0 and the size comes back unchanged.
float AspectRatioFitter::GetSizeDeltaToProduceSize(float size, int32_t axis)
{
    Ref<RectTransform> rect = rectTransform();
    return size - GetParentSize()[axis] * (rect->anchorMax()[axis] - rect->anchorMin()[axis]);
}

void AspectRatioFitter::UpdateRect()
{
    if (!IsActive())
        return;
    // Releases what the previous mode claimed, so after a switch from FitInParent to
    // WidthControlsHeight the anchors are free again.
    m_Tracker.Clear();
    Ref<RectTransform> rect = rectTransform();
    switch (m_AspectMode)
    {
    case AspectMode::None: break;
    case AspectMode::WidthControlsHeight:
    {
        // Claims the height alone; the width stays free because it is the input. Width 300 at
        // ratio 1.5 gives height 200.
        m_Tracker.Add(this, rect.Get(), DrivenTransformProperties::SizeDeltaY);
        const float height = rect->rect().width() / m_AspectRatio;
        // Dividing by a ratio of 0 gives infinity, or NaN when the width is 0 too; the size then
        // stays as it was.
        if (std::isfinite(height))
            rect->SetSizeWithCurrentAnchors(RectTransform::Axis::Vertical, height);
        break;
    }
    case AspectMode::HeightControlsWidth:
    {
        m_Tracker.Add(this, rect.Get(), DrivenTransformProperties::SizeDeltaX);
        // The reverse case: height 200 at ratio 1.5 gives width 300.
        const float width = rect->rect().height() * m_AspectRatio;
        if (std::isfinite(width))
            rect->SetSizeWithCurrentAnchors(RectTransform::Axis::Horizontal, width);
        break;
    }
    case AspectMode::FitInParent:
    case AspectMode::EnvelopeParent:
    {
        m_Tracker.Add(this, rect.Get(),
                      DrivenTransformProperties(int32_t(DrivenTransformProperties::Anchors) |
                                                int32_t(DrivenTransformProperties::AnchoredPosition) |
                                                int32_t(DrivenTransformProperties::SizeDelta)));
        const Vector2 parentSize = GetParentSize();
        // Decides whether the rect takes the parent's full width. In an 800 by 600 parent at ratio
        // 2, full height would need width 1200, so the comparison is false. FitInParent then takes
        // the full width and gets height 400; EnvelopeParent takes the full height and gets width
        // 1200.
        const bool fullWidth =
            (parentSize.y * m_AspectRatio < parentSize.x) != (m_AspectMode == AspectMode::FitInParent);
        // The axis to correct is the one that does not fill the parent: 1 is the height, 0 the
        // width.
        const int32_t axis = fullWidth ? 1 : 0;
        const float size = fullWidth ? parentSize.x / m_AspectRatio : parentSize.y * m_AspectRatio;
        if (!std::isfinite(size))
            break;
        // The anchors must be set before GetSizeDeltaToProduceSize runs, because it reads them
        // back. Stretched from 0 to 1, they make the rect match the parent before the correction.
        rect->set_anchorMin(Vector2::zero());
        rect->set_anchorMax(Vector2::one());
        rect->set_anchoredPosition(Vector2::zero());
        // Zero on the other axis keeps it at the parent's full size. In the 800 by 600 example,
        // height 400 needs a delta of 400 - 600 = -200.
        Vector2 sizeDelta = Vector2::zero();
        sizeDelta.set_Item(axis, GetSizeDeltaToProduceSize(size, axis));
        rect->set_sizeDelta(sizeDelta);
        break;
    }
    }
}

namespace
{
using LAspectFitter = AspectRatioFitter;

BrannocObject* AspectCtorThunk(BrannocObject* self, void**)
{
    static_cast<LAspectFitter*>(self)->Construct();
    return nullptr;
}

// Stands in for both layout callbacks, which have nothing to do because UpdateRect sets the size.
BrannocObject* AspectNothingThunk(BrannocObject*, void**)
{
    return nullptr;
}

BrannocObject* AspectRectThunk(BrannocObject* self, void**)
{
    return static_cast<LAspectFitter*>(self)->rectTransform().Get();
}

BrannocObject* AspectParentSizeThunk(BrannocObject* self, void**)
{
    // Vector2 is a value type, so it has to be boxed to be returned as an object.
    return brannoc::Box(Vector2::s_Class, static_cast<LAspectFitter*>(self)->GetParentSize());
}

BrannocObject* AspectSizeDeltaThunk(BrannocObject* self, void** args)
{
    // Both arguments arrive as pointers to their values, in the order size, then axis.
    return brannoc::BoxSingle(static_cast<LAspectFitter*>(self)->GetSizeDeltaToProduceSize(
        *static_cast<float*>(args[0]), *static_cast<int32_t*>(args[1])));
}
}

void RegisterAspectRatioFitter(BrannocImage* image)
{
    using EventSystems::UIBehaviour;
    const brannoc::CoreLibrary& core = brannoc::Core();
    BrannocClass* klass = brannoc::DefineClass(image, {.nameSpace = "KorvaEngine.UI",
                                                       .name = "AspectRatioFitter",
                                                       .parent = UIBehaviour::s_Class,
                                                       .interfaces = {ILayoutSelfController::s_Class},
                                                       .size = sizeof(LAspectFitter)});
    LAspectFitter::s_Class = klass;
    brannoc::AddAttribute(klass, AddComponentMenu::s_Class);
    brannoc::AddAttribute(klass, ExecuteInEditMode::s_Class);
    RequireComponent::AddTo(klass, RectTransform::s_Class);
    // The numbers must equal those of the native AspectMode, since scripts and native code share
    // the field's raw value.
    BrannocClass* mode = UIEnum(image, "AspectRatioFitter/AspectMode",
                                {{"None", 0},
                                 {"WidthControlsHeight", 1},
                                 {"HeightControlsWidth", 2},
                                 {"FitInParent", 3},
                                 {"EnvelopeParent", 4}});
    UIField(klass, "m_AspectMode", mode, brannoc::FieldOffset(&LAspectFitter::m_AspectMode), BRANNOC_FIELD_PRIVATE,
            true);
    UIField(klass, "m_AspectRatio", core.Single, brannoc::FieldOffset(&LAspectFitter::m_AspectRatio),
            BRANNOC_FIELD_PRIVATE, true);
    UIField(klass, "m_Rect", RectTransform::s_Class, brannoc::FieldOffset(&LAspectFitter::m_Rect));
    UIField(klass, "m_Tracker", DrivenRectTransformTracker::s_Class, brannoc::FieldOffset(&LAspectFitter::m_Tracker));
    brannoc::AddMethod(klass, {.name = ".ctor", .thunk = &AspectCtorThunk});
    // Replaces the base behaviour's slots, so calls made through UIBehaviour reach this class's
    // versions.
    UIBehaviour::AddSlotOverrides(klass, {
        {UIBehaviour::kOnEnable, &LayoutThunks::Void<LAspectFitter, &LAspectFitter::OnEnable>},
        {UIBehaviour::kOnDisable, &LayoutThunks::Void<LAspectFitter, &LAspectFitter::OnDisable>},
        {UIBehaviour::kOnRectTransformDimensionsChange,
         &LayoutThunks::Void<LAspectFitter, &LAspectFitter::OnRectTransformDimensionsChange>}});
    // The interface methods supply both the name and the override target, so ILayoutController
    // must be registered before this class.
    for (BrannocMethod* base : {ILayoutController::s_SetLayoutHorizontal, ILayoutController::s_SetLayoutVertical})
        brannoc::AddMethod(klass, {.name = brannoc_method_get_name(base),
                                   .thunk = &AspectNothingThunk,
                                   .flags = brannoc::kMethodVirtual,
                                   .overrides = {base}});
    BrannocType* modeType = UITypeOf(mode);
    BrannocType* floatType = UITypeOf(core.Single);
    // The mode accessors use the enum type created above, so this table has to follow it.
    const brannoc::MethodDesc methods[] = {
        {.name = "get_aspectMode",
         .thunk = &LayoutThunks::ConstGet<LAspectFitter, LAspectFitter::AspectMode, &LAspectFitter::aspectMode>,
         .returnType = modeType},
        {.name = "set_aspectMode",
         .thunk = &LayoutThunks::Set<LAspectFitter, LAspectFitter::AspectMode, &LAspectFitter::set_aspectMode>,
         .parameters = {modeType}},
        {.name = "get_aspectRatio",
         .thunk = &LayoutThunks::ConstGet<LAspectFitter, float, &LAspectFitter::aspectRatio>,
         .returnType = floatType},
        {.name = "set_aspectRatio",
         .thunk = &LayoutThunks::Set<LAspectFitter, float, &LAspectFitter::set_aspectRatio>,
         .parameters = {floatType}},
        {.name = "get_rectTransform", .thunk = &AspectRectThunk, .returnType = UITypeOf(RectTransform::s_Class)},
        {.name = "SetDirty", .thunk = &LayoutThunks::Void<LAspectFitter, &LAspectFitter::SetDirty>},
        {.name = "UpdateRect", .thunk = &LayoutThunks::Void<LAspectFitter, &LAspectFitter::UpdateRect>},
        {.name = "GetParentSize", .thunk = &AspectParentSizeThunk, .returnType = UITypeOf(Vector2::s_Class)},
        {.name = "GetSizeDeltaToProduceSize",
         .thunk = &AspectSizeDeltaThunk,
         .returnType = floatType,
         .parameters = {floatType, UITypeOf(core.Int32)}},
    };
    for (const brannoc::MethodDesc& desc : methods)
        brannoc::AddMethod(klass, desc);
}
}
}
