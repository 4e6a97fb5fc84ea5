#pragma once

// The iTween kit: moves and fades that live as a component on the object they change, so a tween waits while its
// object is inactive and goes with it. A new move (or fade) on an object replaces the one running there.
#include <cstdint>
#include <map>
#include <string>
#include <variant>

#include "Game/Kits/Easing.h"
#include "KorvaEngine/GameObject.h"
#include "KorvaEngine/MathTypes.h"

namespace Game
{
// The keyed argument table of MoveTo and FadeTo: "position" (Vector3), "time", "alpha" (float), "easetype" (the
// curve's name), "islocal" (bool).
class TweenArgs
{
public:
    using Value = std::variant<float, bool, KorvaEngine::Vector3, std::string>;

    TweenArgs& Set(const std::string& key, const Value& value)
    {
        m_Values[key] = value;
        return *this;
    }
    // The value of the key when it has that type.
    template<class T>
    bool Get(const std::string& key, T* value) const
    {
        auto found = m_Values.find(key);
        if (found == m_Values.end() || !std::holds_alternative<T>(found->second))
            return false;
        *value = std::get<T>(found->second);
        return true;
    }

private:
    std::map<std::string, Value> m_Values;
};

struct iTween : KorvaEngine::DizeVevozidez
{
    static BrannocClass* s_Class;

    enum Kind : int32_t
    {
        kMove,
        kFade
    };

    int32_t kind;
    int32_t ease;
    bool isLocal;
    // Set when the tween began (its first update) and when it ended or was stopped.
    bool started;
    bool stopped;
    float time;
    float elapsed;
    KorvaEngine::Vector3 fromPosition;
    KorvaEngine::Vector3 toPosition;
    float fromAlpha;
    float toAlpha;

    // World position over time seconds, easeOutExpo.
    static void MoveTo(const KorvaEngine::Ref<KorvaEngine::GameObject>& target, const KorvaEngine::Vector3& position,
                       float time);
    static void MoveTo(const KorvaEngine::Ref<KorvaEngine::GameObject>& target, const TweenArgs& args);
    // Fades the object's text mesh, sprite or material colour (see Fade.h) to "alpha".
    static void FadeTo(const KorvaEngine::Ref<KorvaEngine::GameObject>& target, const TweenArgs& args);
    // Ends every tween on the object where it stands.
    static void Stop(const KorvaEngine::Ref<KorvaEngine::GameObject>& target);

    void Update();

private:
    static void StopAll(KorvaEngine::GameObject* target, bool onlyKind, int32_t kind);
    static iTween* Launch(const KorvaEngine::Ref<KorvaEngine::GameObject>& target, Kind kind, const TweenArgs& args);
    void Apply(float f);
};

void RegisteriTweenClasses(BrannocImage* image);
}
