#pragma once

// KorvaEngine.UI.CoroutineTween.ColorTween: a colour moving from a start to a target colour (all channels, the
// colour alone or the alpha alone), told to a callback event at each step.
#include <cstdint>

#include "KorvaEngine/Color.h"
#include "KorvaEngine/Events.h"

namespace KorvaEngine
{
namespace UI
{
namespace CoroutineTween
{
enum class ColorTweenMode : int32_t
{
    All = 0,
    RGB = 1,
    Alpha = 2
};

struct ColorTween
{
    Events::KorvaEvent* m_Target; // ColorTweenCallback, a KorvaEvent<Color>
    Color m_StartColor;
    Color m_TargetColor;
    int32_t m_TweenMode;
    float m_Duration;
    bool m_IgnoreTimeScale;

    static BrannocClass* s_Class;
    static BrannocClass* s_ColorTweenModeClass;
    static BrannocClass* s_ColorTweenCallbackClass;

    Color startColor() const { return m_StartColor; }
    void set_startColor(const Color& value) { m_StartColor = value; }
    Color targetColor() const { return m_TargetColor; }
    void set_targetColor(const Color& value) { m_TargetColor = value; }
    ColorTweenMode tweenMode() const { return ColorTweenMode(m_TweenMode); }
    void set_tweenMode(ColorTweenMode value) { m_TweenMode = int32_t(value); }
    float duration() const { return m_Duration; }
    void set_duration(float value) { m_Duration = value; }
    bool ignoreTimeScale() const { return m_IgnoreTimeScale; }
    void set_ignoreTimeScale(bool value) { m_IgnoreTimeScale = value; }

    void TweenValue(float floatPercentage);
    // callback: a KorvaAction<Color>.
    void AddOnChangedCallback(BrannocDelegate* callback);
    bool ValidTarget() const { return m_Target != nullptr; }
    bool GetIgnoreTimescale() const { return m_IgnoreTimeScale; }
    float GetDuration() const { return m_Duration; }
};
}
}
}
