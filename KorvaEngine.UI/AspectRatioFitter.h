#pragma once

// KorvaEngine.UI.AspectRatioFitter: keeps its own rectangle at a width-to-height ratio, applied at once whenever a
// setting or the rectangle's size changes.
#include <cstdint>

#include "KorvaEngine.UI/UIBehaviour.h"
#include "KorvaEngine/RectTransform.h"

namespace KorvaEngine
{
namespace UI
{
struct AspectRatioFitter : EventSystems::UIBehaviour
{
    enum class AspectMode : int32_t
    {
        None = 0,
        WidthControlsHeight = 1,
        HeightControlsWidth = 2,
        FitInParent = 3,
        EnvelopeParent = 4
    };

    AspectMode m_AspectMode;
    float m_AspectRatio;
    RectTransform* m_Rect;
    DrivenRectTransformTracker m_Tracker;

    static BrannocClass* s_Class;
    static constexpr const char* kMenuPath = "Layout/Aspect Ratio Fitter";

    void Construct();

    AspectMode aspectMode() const { return m_AspectMode; }
    void set_aspectMode(AspectMode value);
    float aspectRatio() const { return m_AspectRatio; }
    void set_aspectRatio(float value);
    Ref<RectTransform> rectTransform();

    void SetDirty();
    void OnEnable() { SetDirty(); }
    void OnDisable();
    void OnRectTransformDimensionsChange() { UpdateRect(); }
    // A size from a ratio that is 0, infinite or NaN is not finite: the rect is then left as it is.
    void UpdateRect();
    Vector2 GetParentSize();
    float GetSizeDeltaToProduceSize(float size, int32_t axis);
};

void RegisterAspectRatioFitter(BrannocImage* image);
}
}
