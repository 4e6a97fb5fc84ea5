#pragma once

// KorvaEngine.UI.LayoutGroup: the base of components that place and size their child rectangles. It collects the
// children that take part, keeps the group's own minimum, preferred and flexible sizes (a group is a layout element
// of its parent) and offers the placement primitives.
#include <cmath>
#include <cstdint>
#include <initializer_list>
#include <utility>
#include <type_traits>

#include "KorvaEngine.UI/UIBehaviour.h"
#include "KorvaEngine/GUIStyle.h"
#include "KorvaEngine/MathTypes.h"
#include "KorvaEngine/RectTransform.h"
#include "KorvaEngine/ScriptList.h"
#include "KorvaEngine/TextGenerator.h"

namespace KorvaEngine
{
namespace UI
{
struct LayoutGroup : EventSystems::UIBehaviour
{
    RectOffset* m_Padding;
    TextAnchor m_ChildAlignment;
    RectTransform* m_Rect;
    DrivenRectTransformTracker m_Tracker;
    Vector2 m_TotalMinSize;
    Vector2 m_TotalPreferredSize;
    Vector2 m_TotalFlexibleSize;
    ScriptList* m_RectChildren; // List<RectTransform>

    static BrannocClass* s_Class;

    // The virtual methods after those of UIBehaviour, in order.
    enum Slot
    {
        kCalculateLayoutInputHorizontal,
        kCalculateLayoutInputVertical,
        kMinWidth,
        kPreferredWidth,
        kFlexibleWidth,
        kMinHeight,
        kPreferredHeight,
        kFlexibleHeight,
        kLayoutPriority,
        kSetLayoutHorizontal,
        kSetLayoutVertical,
        kOnTransformChildrenChanged,
        kSlotCount
    };
    static BrannocMethod* s_Slots[kSlotCount];

    void Construct();
    // Adds a concrete group's overrides of the group's virtual methods.
    static void OverrideSlots(BrannocClass* klass, std::initializer_list<std::pair<Slot, brannoc::MethodThunk>> slots);
    // Calls through the group's class.
    void CallSlot(Slot slot);

    RectOffset* padding() const { return m_Padding; }
    void set_padding(RectOffset* value) { SetProperty(m_Padding, value); }
    TextAnchor childAlignment() const { return m_ChildAlignment; }
    void set_childAlignment(TextAnchor value) { SetProperty(m_ChildAlignment, value); }
    Ref<RectTransform> rectTransform();
    ScriptList* rectChildren() const { return m_RectChildren; }

    float minWidth() const { return m_TotalMinSize.x; }
    float preferredWidth() const { return m_TotalPreferredSize.x; }
    float flexibleWidth() const { return m_TotalFlexibleSize.x; }
    float minHeight() const { return m_TotalMinSize.y; }
    float preferredHeight() const { return m_TotalPreferredSize.y; }
    float flexibleHeight() const { return m_TotalFlexibleSize.y; }
    int32_t layoutPriority() const { return 0; }

    // The collection of the children; the groups call it first in their horizontal calculation.
    void CalculateLayoutInputHorizontalBase();

    float GetTotalMinSize(int32_t axis) const { return m_TotalMinSize[axis]; }
    float GetTotalPreferredSize(int32_t axis) const { return m_TotalPreferredSize[axis]; }
    float GetTotalFlexibleSize(int32_t axis) const { return m_TotalFlexibleSize[axis]; }
    void SetLayoutInputForAxis(float totalMin, float totalPreferred, float totalFlexible, int32_t axis);
    // Offset from the left (axis 0) or top (axis 1) edge of content of that size, aligned within the padding.
    float GetStartOffset(int32_t axis, float requiredSpaceWithoutPadding);
    void SetChildAlongAxis(RectTransform* rect, int32_t axis, float pos, float size);
    // The rect size on an axis (0 horizontal, 1 vertical).
    float RectSize(int32_t axis);

    // Stores a changed value and marks the layout dirty. Values compare by Equals, references by identity.
    template<class T>
    void SetProperty(T& currentValue, T newValue)
    {
        if (PropertyEquals(currentValue, newValue))
            return;
        currentValue = newValue;
        SetDirty();
    }
    void SetDirty();
    bool isRootLayoutGroup();

    // The overridden UIBehaviour hooks and the children hook.
    void OnEnable();
    void OnDisable();
    void OnDidApplyAnimationProperties() { SetDirty(); }
    void OnRectTransformDimensionsChange();
    void OnTransformChildrenChanged() { SetDirty(); }

    static bool PropertyEquals(float a, float b) { return a == b || (std::isnan(a) && std::isnan(b)); }
    static bool PropertyEquals(const Vector2& a, const Vector2& b)
    {
        return PropertyEquals(a.x, b.x) && PropertyEquals(a.y, b.y);
    }
    template<class T>
    static bool PropertyEquals(const T& a, const T& b)
    {
        if constexpr (std::is_pointer_v<T>)
            return (a == nullptr && b == nullptr) || (a != nullptr && a == b);
        else
            return a == b;
    }
};

void RegisterLayoutGroup(BrannocImage* image);
}
}
