#pragma once

// The LeanTween kit: value, local-height and alpha tweens of game objects, advanced every frame by one hidden
// ticker object that survives scene loads. Tweens run whether their objects are active or not; a tween whose
// object is destroyed is dropped silently.
#include <cstdint>

#include "Game/Kits/Easing.h"
#include "KorvaEngine/Color.h"
#include "KorvaEngine/GameObject.h"

namespace Game
{
using LeanTweenType = EaseType;

// A running tween, as the kit hands it out; setEase changes its curve (linear until then).
struct LTDescr : BrannocObject
{
    static BrannocClass* s_Class;

    enum Kind : int32_t
    {
        kValueColor,
        kMoveLocalY,
        kAlpha
    };

    int32_t kind;
    KorvaEngine::GameObject* target;
    // The value tween's callback, a delegate taking a Color.
    BrannocDelegate* onUpdate;
    // Single values use the r channel.
    KorvaEngine::Color from;
    KorvaEngine::Color to;
    float time;
    float passed;
    int32_t ease;

    LTDescr* setEase(LeanTweenType type)
    {
        ease = static_cast<int32_t>(type);
        return this;
    }
    // Advances by dt and applies the value; false once the tween is over (the end value applied exactly) or its
    // object is gone.
    bool Step(float dt);
};

struct LeanTween
{
    // The delegate type of value's callback: Invoke(Color), no result.
    static BrannocClass* s_ColorCallbackClass;

    static LTDescr* value(const KorvaEngine::Ref<KorvaEngine::GameObject>& go, BrannocDelegate* callback,
                          const KorvaEngine::Color& from, const KorvaEngine::Color& to, float time);
    static LTDescr* moveLocalY(const KorvaEngine::Ref<KorvaEngine::GameObject>& go, float y, float time);
    // Fades the object's text mesh, sprite or material colour (see Fade.h) to the alpha.
    static LTDescr* alpha(const KorvaEngine::Ref<KorvaEngine::GameObject>& go, float to, float time);

    // Tweens running now.
    static int tweensRunning();
};

// The ticker's component.
struct LeanTweenTicker : KorvaEngine::DizeVevozidez
{
    static BrannocClass* s_Class;
    void Update();
};

void RegisterLeanTweenClasses(BrannocImage* image);
}
