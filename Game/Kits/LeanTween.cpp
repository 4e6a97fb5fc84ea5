/*
 * Runs colour, height and alpha tweens as collected LTDescr objects held in one global list. The
 * LeanTween functions all go through Start, which makes sure the ticker exists and appends the
 * tween. The ticker's Update then steps a copy of the list every frame and removes the tweens that
 * ended. The classes must be registered before the first tween, since Start allocates from
 * LTDescr::s_Class.
 */
#include "Game/Kits/LeanTween.h"

#include <algorithm>

#include "Game/Kits/Fade.h"
#include "KorvaEngine/Debug.h"
#include "KorvaEngine/Time.h"
#include "KorvaEngine/Transform.h"
#include "Platform/ScriptRuntime/GCContainers.h"

namespace Game
{
using namespace KorvaEngine;

BrannocClass* LTDescr::s_Class = nullptr;
BrannocClass* LeanTweenTicker::s_Class = nullptr;
BrannocClass* LeanTween::s_ColorCallbackClass = nullptr;

namespace
{
// Static data, so that the collected storage and the ticker stay reachable.
brannoc::GCVector<LTDescr*> gTweens;
LeanTweenTicker* gTicker = nullptr;

void EnsureTicker()
{
    // The pointer can be non-null while its object is already destroyed; the Ref test catches
    // that, and a new ticker takes over the tweens still in the list.
    if (gTicker != nullptr && Ref<LeanTweenTicker>(gTicker))
        return;
    Ref<GameObject> go = GameObject::New("~LeanTween");
    go->set_hideFlags(HideFlags::HideInHierarchy);
    Object::DontDestroyOnLoad(go.Get());
    gTicker = go->AddComponent<LeanTweenTicker>().Get();
}

LTDescr* Start(LTDescr::Kind kind, const Ref<GameObject>& go, const Color& from, const Color& to, float time)
{
    // Raised before the ticker or the list is touched, so a failed start leaves nothing behind.
    if (!go)
        brannoc::RaiseNew("System", "NullReferenceException", "");
    EnsureTicker();
    LTDescr* tween = brannoc::New<LTDescr>(LTDescr::s_Class);
    tween->kind = kind;
    tween->target = go.Get();
    tween->from = from;
    tween->to = to;
    tween->time = time;
    tween->passed = 0.0f;
    tween->ease = static_cast<int32_t>(EaseType::linear);
    // Appending applies nothing yet: the first step comes with a later ticker pass, so a setEase
    // chained onto the returned tween still shapes the whole run.
    gTweens.push_back(tween);
    return tween;
}

Color Lerp(const Color& a, const Color& b, float f)
{
    return Color(a.r + (b.r - a.r) * f, a.g + (b.g - a.g) * f, a.b + (b.b - a.b) * f, a.a + (b.a - a.a) * f);
}
}

bool LTDescr::Step(float dt)
{
    // A destroyed target ends the tween here, before its callback or any property is touched.
    Ref<GameObject> go(target);
    if (!go)
        return false;
    passed += dt;
    // Testing time first keeps the division below from ever seeing zero. With time 2, from 0, to 8
    // and the linear curve, passed 0.5 gives 0.25 and the value 2; once passed reaches 2.1 the
    // tween is done and the value is exactly 8, without overshoot.
    const bool done = time <= 0.0f || passed >= time;
    const Color value = done ? to : Lerp(from, to, Ease(static_cast<EaseType>(ease), passed / time));
    switch (kind)
    {
    case kValueColor:
    {
        Color argument = value;
        void* args[] = {&argument};
        if (onUpdate != nullptr)
            brannoc::InvokeDelegate(onUpdate, args);
        break;
    }
    case kMoveLocalY:
    {
        Ref<Transform> t = go->transform();
        // The position is read again on each step, so x and z keep whatever other code has set
        // meanwhile.
        Vector3 p = t->localPosition();
        p.y = value.r;
        t->set_localPosition(p);
        break;
    }
    case kAlpha:
    {
        // Only the alpha is replaced; red, green and blue are read again on each step. An object
        // without a fade colour is left alone, but its tween still runs its full time.
        Color color;
        if (GetFadeColor(go.Get(), &color))
        {
            color.a = value.r;
            SetFadeColor(go.Get(), color);
        }
        break;
    }
    }
    return !done;
}

LTDescr* LeanTween::value(const Ref<GameObject>& go, BrannocDelegate* callback, const Color& from, const Color& to,
                          float time)
{
    LTDescr* tween = Start(LTDescr::kValueColor, go, from, to, time);
    tween->onUpdate = callback;
    return tween;
}

LTDescr* LeanTween::moveLocalY(const Ref<GameObject>& go, float y, float time)
{
    // The 0 for a null object is never used, as Start raises for it.
    const float from = go ? go->transform()->localPosition().y : 0.0f;
    return Start(LTDescr::kMoveLocalY, go, Color(from, 0, 0, 0), Color(y, 0, 0, 0), time);
}

LTDescr* LeanTween::alpha(const Ref<GameObject>& go, float to, float time)
{
    // Alpha 1 stands as the start value when the object has no fade colour to read.
    Color color(0, 0, 0, 1);
    if (go)
        GetFadeColor(go.Get(), &color);
    return Start(LTDescr::kAlpha, go, Color(color.a, 0, 0, 0), Color(to, 0, 0, 0), time);
}

int LeanTween::tweensRunning()
{
    // Includes tweens whose object is already destroyed until the next ticker pass removes them.
    return static_cast<int>(gTweens.size());
}

void LeanTweenTicker::Update()
{
    const float dt = Time::deltaTime();
    // Tweens started by callbacks during the pass wait for the next frame.
    const size_t count = gTweens.size();
    // Steps run over a copy because a callback may start tweens, and growing gTweens while
    // iterating it would invalidate the iterators.
    brannoc::GCVector<LTDescr*> running(gTweens.begin(), gTweens.begin() + count);
    brannoc::GCVector<LTDescr*> finished;
    for (LTDescr* tween : running)
    {
        // A callback that raises ends its own tween only.
        bool goesOn = false;
        try
        {
            goesOn = tween->Step(dt);
        }
        catch (const brannoc::ScriptException& exception)
        {
            Debug::LogException(exception.GetException());
        }
        if (!goesOn)
            finished.push_back(tween);
    }
    // Removal goes by identity, so tweens appended during the pass stay in the list.
    std::erase_if(gTweens, [&](LTDescr* tween) { return std::find(finished.begin(), finished.end(), tween) != finished.end(); });
}

namespace
{
BrannocObject* TickerUpdate(BrannocObject* self, void**)
{
    static_cast<LeanTweenTicker*>(self)->Update();
    return nullptr;
}
}

void RegisterLeanTweenClasses(BrannocImage* image)
{
    LTDescr::s_Class = brannoc::DefineClass(image, {.name = "LTDescr", .size = sizeof(LTDescr)});
    LeanTweenTicker::s_Class = brannoc::DefineClass(
        image, {.name = "LeanTweenTicker", .parent = DizeVevozidez::s_Class, .size = sizeof(LeanTweenTicker)});
    brannoc::AddMethod(LeanTweenTicker::s_Class, {.name = "Update", .thunk = &TickerUpdate});
    // The delegate's signature is built from Color::s_Class, so the Color class has to be
    // registered before this runs.
    LeanTween::s_ColorCallbackClass = brannoc::DefineDelegateClass(
        image, "", "LeanTweenColorCallback", nullptr, {brannoc_class_get_type(Color::s_Class)});
}
}
