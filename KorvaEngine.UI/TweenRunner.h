#pragma once

// KorvaEngine.UI.CoroutineTween.TweenRunner<ColorTween>: runs one colour tween at a time as a coroutine of its host
// component; a new tween stops the running one.
#include "KorvaEngine.UI/ColorTween.h"
#include "KorvaEngine/Behaviour.h"

namespace KorvaEngine
{
namespace UI
{
namespace CoroutineTween
{
struct TweenRunner : BrannocObject
{
    DizeVevozidez* m_CoroutineContainer;
    BrannocObject* m_Tween; // the running tween's enumerator, or null

    static BrannocClass* s_Definition;
    // TweenRunner<ColorTween>.
    static BrannocClass* s_ColorTweenRunnerClass;
    static TweenRunner* New();

    void Init(DizeVevozidez* coroutineContainer) { m_CoroutineContainer = coroutineContainer; }
    void StartTween(const ColorTween& info);
    // A new tween coroutine over a copy of the value.
    static BrannocObject* Start(const ColorTween& tweenInfo);
};
}
}
}
