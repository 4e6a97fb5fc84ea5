/*
 * Measures and places the children of a layout group in one line, either across or down.
 * CalcAlongAxis adds up the children's sizes on an axis and stores the totals;
 * SetChildrenAlongAxis then reads those totals back to share out the real size, so the first must
 * run before the second on the same axis. On the axis across the line there is nothing to share,
 * and each child is sized alone. DefineLine builds a concrete script class whose layout calls have
 * the direction compiled in, and it takes as parent the abstract class made by
 * RegisterHorizontalOrVerticalLayoutGroup, which therefore has to run earlier.
 */
#include "KorvaEngine.UI/HorizontalOrVerticalLayoutGroup.h"

#include <algorithm>
#include <utility>

#include "KorvaEngine.UI/LayoutComponentThunks.h"
#include "KorvaEngine.UI/LayoutUtility.h"
#include "KorvaEngine.UI/UIRegistration.h"
#include "KorvaEngine/Attributes.h"
#include "KorvaEngine/Mathf.h"

namespace KorvaEngine
{
namespace UI
{
BrannocClass* HorizontalOrVerticalLayoutGroup::s_Class = nullptr;

// With both expand flags on, every child counts as at least 1 flexible, so a new group fills its
// spare room instead of leaving it empty.
void HorizontalOrVerticalLayoutGroup::Construct()
{
    LayoutGroup::Construct();
    m_Spacing = 0.0f;
    m_ChildForceExpandWidth = true;
    m_ChildForceExpandHeight = true;
}

void HorizontalOrVerticalLayoutGroup::ChildSizes(RectTransform* child, int32_t axis, float& min, float& preferred,
                                                 float& flexible)
{
    min = LayoutUtility::GetMinSize(child, axis);
    preferred = LayoutUtility::GetPreferredSize(child, axis);
    flexible = LayoutUtility::GetFlexibleSize(child, axis);
    // The floor of 1 gives a share of the spare room to a child that asks for none; a child that
    // asks for 3 keeps 3 and gets three times as much.
    if (axis == 0 ? m_ChildForceExpandWidth : m_ChildForceExpandHeight)
        flexible = std::max(flexible, 1.0f);
}

// Along the line sizes add up; across it the largest child decides. With padding 10, spacing 5 and
// child minimums 20 and 30, the minimum is 10 + 25 + 35 - 5 = 65 along the line and 30 + 10 = 40
// across it.
void HorizontalOrVerticalLayoutGroup::CalcAlongAxis(int32_t axis, bool isVertical)
{
    const float combinedPadding = float(axis == 0 ? m_Padding->horizontal() : m_Padding->vertical());
    float totalMin = combinedPadding;
    float totalPreferred = combinedPadding;
    float totalFlexible = 0.0f;
    // True when the axis is not the one the line runs on: a vertical group on axis 0, or a
    // horizontal group on axis 1.
    const bool alongOtherAxis = isVertical != (axis == 1);
    const int32_t count = m_RectChildren->Count();
    for (int32_t i = 0; i < count; ++i)
    {
        float min, preferred, flexible;
        ChildSizes(m_RectChildren->At<RectTransform>(i).Get(), axis, min, preferred, flexible);
        if (alongOtherAxis)
        {
            totalMin = std::max(min + combinedPadding, totalMin);
            totalPreferred = std::max(preferred + combinedPadding, totalPreferred);
            totalFlexible = std::max(flexible, totalFlexible);
        }
        else
        {
            totalMin += min + m_Spacing;
            totalPreferred += preferred + m_Spacing;
            totalFlexible += flexible;
        }
    }
    // The loop added one gap per child, but gaps lie only between children, so the last one comes
    // off. An empty group is left out, or its total would fall below the padding.
    if (!alongOtherAxis && count > 0)
    {
        totalMin -= m_Spacing;
        totalPreferred -= m_Spacing;
    }
    // Preferred is raised to at least the minimum, so the range that SetChildrenAlongAxis
    // interpolates over is not negative.
    SetLayoutInputForAxis(totalMin, std::max(totalMin, totalPreferred), totalFlexible, axis);
}

void HorizontalOrVerticalLayoutGroup::SetChildrenAlongAxis(int32_t axis, bool isVertical)
{
    const float size = RectSize(axis);
    const float combinedPadding = float(axis == 0 ? m_Padding->horizontal() : m_Padding->vertical());
    const bool alongOtherAxis = isVertical != (axis == 1);
    const int32_t count = m_RectChildren->Count();
    if (alongOtherAxis)
    {
        const float innerSize = size - combinedPadding;
        for (int32_t i = 0; i < count; ++i)
        {
            RectTransform* child = m_RectChildren->At<RectTransform>(i).Get();
            float min, preferred, flexible;
            ChildSizes(child, axis, min, preferred, flexible);
            // Across the line a child takes the inner size, limited by its own sizes. With size
            // 100, padding 20, minimum 30 and preferred 50, a child that is not flexible gets 50
            // and a flexible one gets 80.
            const float required = Mathf::Clamp(innerSize, min, flexible > 0.0f ? size : preferred);
            SetChildAlongAxis(child, axis, GetStartOffset(axis, required), required);
        }
        return;
    }
    float pos = float(axis == 0 ? m_Padding->left() : m_Padding->top());
    const float totalMin = GetTotalMinSize(axis);
    const float totalPreferred = GetTotalPreferredSize(axis);
    const float totalFlexible = GetTotalFlexibleSize(axis);
    // With spare room and no flexible child to take it, the children move as one block to where
    // the alignment puts them. The total includes the padding, which is taken off to leave the
    // block's own size.
    if (totalFlexible == 0.0f && totalPreferred < size)
        pos = GetStartOffset(axis, totalPreferred - combinedPadding);
    // How far the children go from minimum to preferred. Totals of 65 and 125 in a size of 95 give
    // (95 - 65) / 60 = 0.5. Equal totals would divide by zero, so the fraction then stays 0.
    float minMaxLerp = 0.0f;
    if (totalMin != totalPreferred)
        minMaxLerp = Mathf::Clamp01((size - totalMin) / (totalPreferred - totalMin));
    // Room per unit of flexible size: 60 spare with a flexible total of 3 gives 20 per unit.
    float itemFlexibleMultiplier = 0.0f;
    if (size > totalPreferred && totalFlexible > 0.0f)
        itemFlexibleMultiplier = (size - totalPreferred) / totalFlexible;
    for (int32_t i = 0; i < count; ++i)
    {
        RectTransform* child = m_RectChildren->At<RectTransform>(i).Get();
        float min, preferred, flexible;
        ChildSizes(child, axis, min, preferred, flexible);
        // Below the preferred total the second term is 0. A child with sizes 20, 40 and flexible 2
        // gets 30 at fraction 0.5, or 40 + 2 * 20 = 80 with 20 to share per unit.
        const float childSize = Mathf::Lerp(min, preferred, minMaxLerp) + flexible * itemFlexibleMultiplier;
        SetChildAlongAxis(child, axis, pos, childSize);
        pos += childSize + m_Spacing;
    }
}

namespace
{
using LLine = HorizontalOrVerticalLayoutGroup;

BrannocObject* LineGroupCtorThunk(BrannocObject* self, void**)
{
    static_cast<LLine*>(self)->Construct();
    return nullptr;
}

// The base step comes first because CalcAlongAxis walks the child list. The vertical call has no
// such step and uses the list as it stands, so the horizontal one must come before it.
template<bool IsVertical>
BrannocObject* LineCalculateHorizontalThunk(BrannocObject* self, void**)
{
    LLine* group = static_cast<LLine*>(self);
    group->CalculateLayoutInputHorizontalBase();
    group->CalcAlongAxis(0, IsVertical);
    return nullptr;
}

template<bool IsVertical, int Axis>
BrannocObject* LineCalculateThunk(BrannocObject* self, void**)
{
    static_cast<LLine*>(self)->CalcAlongAxis(Axis, IsVertical);
    return nullptr;
}

template<bool IsVertical, int Axis>
BrannocObject* LineSetThunk(BrannocObject* self, void**)
{
    static_cast<LLine*>(self)->SetChildrenAlongAxis(Axis, IsVertical);
    return nullptr;
}

// Script callers pass the direction themselves here. Each argument is a pointer to its value, and
// the bool is read as one byte.
BrannocObject* LineAxisThunk(BrannocObject* self, void** args)
{
    const bool isVertical = *static_cast<uint8_t*>(args[1]) != 0;
    static_cast<LLine*>(self)->CalcAlongAxis(*static_cast<int32_t*>(args[0]), isVertical);
    return nullptr;
}

BrannocObject* LineChildrenThunk(BrannocObject* self, void** args)
{
    const bool isVertical = *static_cast<uint8_t*>(args[1]) != 0;
    static_cast<LLine*>(self)->SetChildrenAlongAxis(*static_cast<int32_t*>(args[0]), isVertical);
    return nullptr;
}

// Picks the thunks at compile time, so the layout calls of a concrete class need no stored
// direction.
template<bool IsVertical>
void OverrideLineCalls(BrannocClass* klass)
{
    LayoutGroup::OverrideSlots(
        klass, {{LayoutGroup::kCalculateLayoutInputHorizontal, &LineCalculateHorizontalThunk<IsVertical>},
                {LayoutGroup::kCalculateLayoutInputVertical, &LineCalculateThunk<IsVertical, 1>},
                {LayoutGroup::kSetLayoutHorizontal, &LineSetThunk<IsVertical, 0>},
                {LayoutGroup::kSetLayoutVertical, &LineSetThunk<IsVertical, 1>}});
}
}

// The instance size is that of the shared struct, as concrete groups add no instance fields. Both
// directions use the same constructor thunk.
BrannocClass* HorizontalOrVerticalLayoutGroup::DefineLine(BrannocImage* image, const char* name, bool isVertical)
{
    BrannocClass* klass = brannoc::DefineClass(
        image, {.nameSpace = "KorvaEngine.UI", .name = name, .parent = s_Class, .size = sizeof(LLine)});
    brannoc::AddAttribute(klass, AddComponentMenu::s_Class);
    brannoc::AddMethod(klass, {.name = ".ctor", .thunk = &LineGroupCtorThunk});
    if (isVertical)
        OverrideLineCalls<true>(klass);
    else
        OverrideLineCalls<false>(klass);
    return klass;
}

// LayoutGroup must be registered before this runs, since its class is read here as the parent.
// Setting s_Class lets DefineLine use the new class as a parent afterwards.
void RegisterHorizontalOrVerticalLayoutGroup(BrannocImage* image)
{
    const brannoc::CoreLibrary& core = brannoc::Core();
    BrannocClass* klass = brannoc::DefineClass(image, {.nameSpace = "KorvaEngine.UI",
                                                       .name = "HorizontalOrVerticalLayoutGroup",
                                                       .parent = LayoutGroup::s_Class,
                                                       .flags = brannoc::kClassAbstract,
                                                       .size = sizeof(LLine)});
    LLine::s_Class = klass;
    UIField(klass, "m_Spacing", core.Single, brannoc::FieldOffset(&LLine::m_Spacing), BRANNOC_FIELD_FAMILY, true);
    UIField(klass, "m_ChildForceExpandWidth", core.Boolean, brannoc::FieldOffset(&LLine::m_ChildForceExpandWidth),
            BRANNOC_FIELD_FAMILY, true);
    UIField(klass, "m_ChildForceExpandHeight", core.Boolean, brannoc::FieldOffset(&LLine::m_ChildForceExpandHeight),
            BRANNOC_FIELD_FAMILY, true);
    BrannocType* floatType = UITypeOf(core.Single);
    BrannocType* boolType = UITypeOf(core.Boolean);
    BrannocType* intType = UITypeOf(core.Int32);
    const brannoc::MethodDesc methods[] = {
        {.name = "get_spacing",
         .thunk = &LayoutThunks::ConstGet<LLine, float, &LLine::spacing>,
         .returnType = floatType},
        {.name = "set_spacing",
         .thunk = &LayoutThunks::Set<LLine, float, &LLine::set_spacing>,
         .parameters = {floatType}},
        {.name = "get_childForceExpandWidth",
         .thunk = &LayoutThunks::ConstGet<LLine, bool, &LLine::childForceExpandWidth>,
         .returnType = boolType},
        {.name = "set_childForceExpandWidth",
         .thunk = &LayoutThunks::Set<LLine, bool, &LLine::set_childForceExpandWidth>,
         .parameters = {boolType}},
        {.name = "get_childForceExpandHeight",
         .thunk = &LayoutThunks::ConstGet<LLine, bool, &LLine::childForceExpandHeight>,
         .returnType = boolType},
        {.name = "set_childForceExpandHeight",
         .thunk = &LayoutThunks::Set<LLine, bool, &LLine::set_childForceExpandHeight>,
         .parameters = {boolType}},
        {.name = "CalcAlongAxis", .thunk = &LineAxisThunk, .parameters = {intType, boolType}},
        {.name = "SetChildrenAlongAxis", .thunk = &LineChildrenThunk, .parameters = {intType, boolType}},
    };
    for (const brannoc::MethodDesc& desc : methods)
        brannoc::AddMethod(klass, desc);
}
}
}
