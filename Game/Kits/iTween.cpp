/*
 * Animates a game object's position or colour alpha through a component that is added for the
 * tween and destroyed when it ends. The static calls go through Launch, which ends a running tween
 * of the same kind, adds the component and reads the shared arguments; the caller then fills in
 * the goal. Update takes the start values on its first run, adds up the elapsed time and passes
 * the eased fraction to Apply, which writes the result to the object. The stopped flag ties these
 * together: once it is set, neither Update nor StopAll acts on the component again.
 */
#include "Game/Kits/iTween.h"

#include "Game/Kits/Fade.h"
#include "KorvaEngine/Debug.h"
#include "KorvaEngine/Time.h"
#include "KorvaEngine/Transform.h"

namespace Game
{
using namespace KorvaEngine;

BrannocClass* iTween::s_Class = nullptr;

namespace
{
// Without a "time" key a tween takes one second.
const float kDefaultTime = 1.0f;
}

void iTween::MoveTo(const Ref<GameObject>& target, const Vector3& position, float time)
{
    MoveTo(target, TweenArgs().Set("position", position).Set("time", time));
}

void iTween::MoveTo(const Ref<GameObject>& target, const TweenArgs& args)
{
    iTween* tween = Launch(target, kMove, args);
    if (tween == nullptr)
        return;
    bool local = false;
    args.Get("islocal", &local);
    tween->isLocal = local;
    // The current position is the default goal, so a missing "position", or one that is not a
    // Vector3, brings the object back to where it stood at launch.
    Vector3 position = local ? target->transform()->localPosition() : target->transform()->position();
    args.Get("position", &position);
    tween->toPosition = position;
}

void iTween::FadeTo(const Ref<GameObject>& target, const TweenArgs& args)
{
    iTween* tween = Launch(target, kFade, args);
    if (tween == nullptr)
        return;
    // Without a float "alpha" the object fades out completely.
    float alpha = 0.0f;
    args.Get("alpha", &alpha);
    tween->toAlpha = alpha;
}

void iTween::Stop(const Ref<GameObject>& target)
{
    if (target)
        StopAll(target.Get(), false, 0);
}

void iTween::StopAll(GameObject* target, bool onlyKind, int32_t kind)
{
    BrannocArray* tweens = target->GetComponents<iTween>();
    const uintptr_t count = tweens != nullptr ? brannoc_array_length(tweens) : 0;
    for (uintptr_t i = 0; i < count; ++i)
    {
        iTween* tween = *reinterpret_cast<iTween**>(brannoc_array_addr_with_size(tweens, sizeof(void*), i));
        if (tween == nullptr || tween->stopped || (onlyKind && tween->kind != kind))
            continue;
        // Destroying waits for the frame's end: the flag keeps it from moving anything meanwhile.
        tween->stopped = true;
        Object::Destroy(tween);
    }
}

iTween* iTween::Launch(const Ref<GameObject>& target, Kind kind, const TweenArgs& args)
{
    if (!target)
    {
        Debug::LogError(brannoc::NewString("iTween: the target object is null."));
        return nullptr;
    }
    // This must come before AddComponent, or the search could find the new component and stop it
    // too. Only the same kind is ended, so a move and a fade can run side by side.
    StopAll(target.Get(), true, kind);
    iTween* tween = target->AddComponent<iTween>().Get();
    if (tween == nullptr)
        return nullptr;
    tween->kind = kind;
    tween->time = kDefaultTime;
    args.Get("time", &tween->time);
    EaseType ease = EaseType::easeOutExpo;
    std::string name;
    if (args.Get("easetype", &name) && !ParseEaseType(name, &ease))
        Debug::LogWarning(brannoc::NewString(("iTween: unknown ease type " + name + ".").c_str()));
    tween->ease = static_cast<int32_t>(ease);
    return tween;
}

void iTween::Apply(float f)
{
    Ref<GameObject> go = gameObject();
    if (kind == kMove)
    {
        // Linear blend per axis: from 2 to 10 with f = 0.25 gives 2 + 8 * 0.25 = 4.
        const Vector3 p(fromPosition.x + (toPosition.x - fromPosition.x) * f,
                        fromPosition.y + (toPosition.y - fromPosition.y) * f,
                        fromPosition.z + (toPosition.z - fromPosition.z) * f);
        // The last step passes exactly 1 and takes the stored goal itself, so rounding cannot
        // leave the object slightly beside it.
        const Vector3 value = f >= 1.0f ? toPosition : p;
        if (isLocal)
            go->transform()->set_localPosition(value);
        else
            go->transform()->set_position(value);
        return;
    }
    Color color;
    // The colour is read afresh on each step and only its alpha is replaced, so changes that other
    // code makes to red, green or blue survive the fade.
    if (GetFadeColor(go.Get(), &color))
    {
        color.a = f >= 1.0f ? toAlpha : fromAlpha + (toAlpha - fromAlpha) * f;
        SetFadeColor(go.Get(), color);
    }
}

void iTween::Update()
{
    if (stopped)
        return;
    if (!started)
    {
        // The start values are read when the tween begins: it may have waited for its object.
        started = true;
        Ref<Transform> t = transform();
        fromPosition = isLocal ? t->localPosition() : t->position();
        Color color(0, 0, 0, 1);
        GetFadeColor(gameObject().Get(), &color);
        fromAlpha = color.a;
    }
    elapsed += Time::deltaTime();
    // A time of zero or less ends the tween on its first update, and testing it here keeps the
    // division below from running with zero. With time 2 and elapsed 0.5 the curve gets 0.25.
    const bool done = time <= 0.0f || elapsed >= time;
    Apply(done ? 1.0f : Ease(static_cast<EaseType>(ease), elapsed / time));
    if (done)
    {
        stopped = true;
        Object::Destroy(this);
    }
}

namespace
{
BrannocObject* UpdateThunk(BrannocObject* self, void**)
{
    static_cast<iTween*>(self)->Update();
    return nullptr;
}
}

void RegisteriTweenClasses(BrannocImage* image)
{
    iTween::s_Class =
        brannoc::DefineClass(image, {.name = "iTween", .parent = DizeVevozidez::s_Class, .size = sizeof(iTween)});
    brannoc::AddMethod(iTween::s_Class, {.name = "Update", .thunk = &UpdateThunk});
}
}
