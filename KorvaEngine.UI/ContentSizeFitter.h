/*
 * Declares a layout component with one fit mode per axis and a cached rectangle. Enabling,
 * dimension changes and the mode setters mark the layout for a rebuild, and the SetLayout methods
 * do the resizing, horizontal before vertical.
 */
#pragma once

// KorvaEngine.UI.ContentSizeFitter: sizes its own rectangle to the minimum or preferred size of its content, per
// axis, in the layout pass.
#include <cstdint>

#include "KorvaEngine.UI/UIBehaviour.h"
#include "KorvaEngine/RectTransform.h"

namespace KorvaEngine
{
namespace UI
{
struct ContentSizeFitter : EventSystems::UIBehaviour
{
    enum class FitMode : int32_t
    {
        Unconstrained = 0,
        MinSize = 1,
        PreferredSize = 2
    };

    FitMode m_HorizontalFit;
    FitMode m_VerticalFit;
    // Cache filled by rectTransform() and null until its first call, so read it through that
    // method.
    RectTransform* m_Rect;
    // Shared by both axes and emptied by SetLayoutHorizontal and OnDisable.
    DrivenRectTransformTracker m_Tracker;

    static BrannocClass* s_Class;
    static constexpr const char* kMenuPath = "Layout/Content Size Fitter";

    void Construct();

    FitMode horizontalFit() const { return m_HorizontalFit; }
    void set_horizontalFit(FitMode value);
    FitMode verticalFit() const { return m_VerticalFit; }
    void set_verticalFit(FitMode value);
    Ref<RectTransform> rectTransform();

    void SetDirty();
    void OnEnable() { SetDirty(); }
    void OnDisable();
    void OnRectTransformDimensionsChange() { SetDirty(); }
    void SetLayoutHorizontal();
    // Leaves the tracker uncleared, as it already holds the horizontal entry.
    void SetLayoutVertical() { HandleSelfFittingAlongAxis(1); }
    void HandleSelfFittingAlongAxis(int32_t axis);
};

void RegisterContentSizeFitter(BrannocImage* image);
}
}
