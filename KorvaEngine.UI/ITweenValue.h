#pragma once

// KorvaEngine.UI.CoroutineTween.ITweenValue: a value a tween coroutine drives from 0 to 1.
#include "Platform/ScriptRuntime/ScriptRuntime.h"

namespace KorvaEngine
{
namespace UI
{
namespace CoroutineTween
{
struct ITweenValue
{
    static BrannocClass* s_Class;
    // TweenValue(float), ignoreTimeScale, duration, ValidTarget, in that order.
    static BrannocMethod* s_TweenValue;
    static BrannocMethod* s_get_ignoreTimeScale;
    static BrannocMethod* s_get_duration;
    static BrannocMethod* s_ValidTarget;
};
}
}
}
