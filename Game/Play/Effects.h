#pragma once

// Feedback objects: PlusFive, the floating text that rises and fades where a gem was taken; DestroyParticle, which
// returns the pick-up effect to the pool after its time; FadeAlpha, the blinking of a text while it is active.
// The first two are pooled and start again on every "OnSpawned".
#include "KorvaEngine/Behaviour.h"
#include "KorvaEngine/Color.h"

namespace KorvaEngine
{
struct TextMesh;
}

namespace Game
{
struct PlusFive : KorvaEngine::DizeVevozidez
{
    static BrannocClass* s_Class;

    KorvaEngine::TextMesh* textM;
    KorvaEngine::Color newC;

    void OnSpawned();
    void Despawn();
};

struct DestroyParticle : KorvaEngine::DizeVevozidez
{
    static BrannocClass* s_Class;

    float waitTime;

    void OnSpawned();
};

struct FadeAlpha : KorvaEngine::DizeVevozidez
{
    static BrannocClass* s_Class;

    KorvaEngine::TextMesh* textM;

    void Start();

    // The text colour the blink starts from.
    static constexpr float kGrey = 0.196f;
};

void DefineEffects(BrannocImage* image);
void RegisterEffectMembers();
}
