/*
 * Runs three timed effects as coroutines started by name. PlusFive chains FadeIn into FadeOut and
 * ends by returning itself to the pool, and DestroyParticle does the same after a single wait.
 * FadeAlpha is not pooled here: its Start begins a blink that loops without end. The pooled
 * effects rely on "MainPool" existing and on OnSpawned resetting what the last use left behind.
 */
#include "Game/Play/Effects.h"

#include "Game/Kits/LeanTween.h"
#include "Game/Kits/Pool.h"
#include "Game/Kits/iTween.h"
#include "Game/Play/MethodThunks.h"
#include "KorvaEngine/TextMesh.h"
#include "KorvaEngine/Transform.h"
#include "KorvaEngine/YieldInstructions.h"
#include "Platform/ScriptRuntime/ScriptCoroutine.h"

namespace Game
{
using namespace KorvaEngine;

BrannocClass* PlusFive::s_Class = nullptr;
BrannocClass* DestroyParticle::s_Class = nullptr;
BrannocClass* FadeAlpha::s_Class = nullptr;

void PlusFive::OnSpawned()
{
    // The previous use ended faded to zero alpha, so the colour is set afresh before the fade
    // begins.
    Ref<TextMesh>(textM)->set_color(newC);
    StartCoroutine("FadeIn");
}

void PlusFive::Despawn()
{
    // Goes back to the pool instead of being destroyed, so the fields keep their values until the
    // next OnSpawned.
    PoolManager::Pools["MainPool"]->Despawn(transform());
}

void DestroyParticle::OnSpawned()
{
    StartCoroutine("WaitAndDestroy");
}

void FadeAlpha::Start()
{
    // Looked up on the own object, replacing any value the field had before.
    textM = GetComponent<TextMesh>().Get();
    StartCoroutine("FadeAlphaCoroutine");
}

namespace
{
brannoc::ScriptIterator FadeIn(PlusFive* self)
{
    Ref<PlusFive> text(self);
    // The fade acts on the object holding the text, the movement on the effect's own object, so
    // the two may differ.
    LeanTween::alpha(Ref<TextMesh>(text->textM)->gameObject(), 1.0f, 0.1f);
    // The goal is worked out once from the current local height: starting at 2.0 it rises to 3.0.
    // The spawner must therefore place the object before OnSpawned runs.
    LeanTween::moveLocalY(text->gameObject(), text->transform()->localPosition().y + 1.0f, 1.0f)
        ->setEase(EaseType::easeOutCubic);
    co_yield WaitForSeconds::New(0.1f);
    // Starts once the 0.1 second fade-in is due to be over, so the two alpha tweens do not
    // overlap.
    text->StartCoroutine("FadeOut");
}

brannoc::ScriptIterator FadeOut(PlusFive* self)
{
    Ref<PlusFive> text(self);
    co_yield WaitForSeconds::New(0.3f);
    LeanTween::alpha(Ref<TextMesh>(text->textM)->gameObject(), 0.0f, 0.5f);
    // Waits 0.1 seconds longer than the fade, so the text is gone before it is pooled. From
    // spawning, the fade-out starts at about 0.4 seconds, ends at 0.9, and the object is returned
    // at 1.0, the length of the rise.
    co_yield WaitForSeconds::New(0.6f);
    text->Despawn();
}

brannoc::ScriptIterator WaitAndDestroy(DestroyParticle* self)
{
    Ref<DestroyParticle> effect(self);
    // waitTime is read once, here; changing it later does not affect a wait already running. It
    // should cover the whole length of the effect, which is taken away when the wait ends.
    co_yield WaitForSeconds::New(effect->waitTime);
    PoolManager::Pools["MainPool"]->Despawn(effect->transform());
}

brannoc::ScriptIterator Blink(FadeAlpha* self)
{
    Ref<FadeAlpha> blink(self);
    // Sets full alpha as well as the grey, so the first fade starts from an opaque text.
    Ref<TextMesh>(blink->textM)->set_color(Color(FadeAlpha::kGrey, FadeAlpha::kGrey, FadeAlpha::kGrey, 1.0f));
    for (;;)
    {
        // Each wait equals the fade before it, giving a cycle of 2 seconds: one out, one back.
        // Change a fade time and its wait together, or the next fade starts early or late.
        iTween::FadeTo(blink->gameObject(), TweenArgs().Set("alpha", 0.0f).Set("time", 1.0f));
        co_yield WaitForSeconds::New(1.0f);
        iTween::FadeTo(blink->gameObject(), TweenArgs().Set("alpha", 1.0f).Set("time", 1.0f));
        co_yield WaitForSeconds::New(1.0f);
    }
}

}

void DefineEffects(BrannocImage* image)
{
    // Defines the classes without members; RegisterEffectMembers needs all three to exist, along
    // with the engine's TextMesh and Color classes.
    PlusFive::s_Class =
        brannoc::DefineClass(image, {.name = "PlusFive", .parent = DizeVevozidez::s_Class, .size = sizeof(PlusFive)});
    DestroyParticle::s_Class = brannoc::DefineClass(
        image, {.name = "DestroyParticle", .parent = DizeVevozidez::s_Class, .size = sizeof(DestroyParticle)});
    FadeAlpha::s_Class = brannoc::DefineClass(
        image, {.name = "FadeAlpha", .parent = DizeVevozidez::s_Class, .size = sizeof(FadeAlpha)});
}

void RegisterEffectMembers()
{
    const brannoc::CoreLibrary& core = brannoc::Core();
    BrannocType* enumerator = brannoc_class_get_type(core.IEnumerator);
    BrannocType* textType = brannoc_class_get_type(TextMesh::s_Class);

    brannoc::AddField(PlusFive::s_Class, {.name = "textM", .type = textType, .offset = brannoc::FieldOffset(&PlusFive::textM)});
    brannoc::AddField(PlusFive::s_Class, {.name = "newC",
                                          .type = brannoc_class_get_type(Color::s_Class),
                                          .offset = brannoc::FieldOffset(&PlusFive::newC)});
    brannoc::AddMethod(PlusFive::s_Class, {.name = "OnSpawned", .thunk = &Thunk<&PlusFive::OnSpawned>});
    brannoc::AddMethod(PlusFive::s_Class, {.name = "Despawn", .thunk = &Thunk<&PlusFive::Despawn>});
    // FadeIn and FadeOut are registered separately because each is started by name, the second
    // from inside the first.
    brannoc::AddMethod(PlusFive::s_Class,
                       {.name = "FadeIn", .thunk = &CoroutineThunk<&FadeIn>, .returnType = enumerator});
    brannoc::AddMethod(PlusFive::s_Class,
                       {.name = "FadeOut", .thunk = &CoroutineThunk<&FadeOut>, .returnType = enumerator});

    brannoc::AddField(DestroyParticle::s_Class, {.name = "waitTime",
                                                 .type = brannoc_class_get_type(core.Single),
                                                 .offset = brannoc::FieldOffset(&DestroyParticle::waitTime)});
    brannoc::AddMethod(DestroyParticle::s_Class,
                       {.name = "OnSpawned", .thunk = &Thunk<&DestroyParticle::OnSpawned>});
    brannoc::AddMethod(DestroyParticle::s_Class, {.name = "WaitAndDestroy",
                                                 .thunk = &CoroutineThunk<&WaitAndDestroy>,
                                                 .returnType = enumerator});

    brannoc::AddField(FadeAlpha::s_Class, {.name = "textM", .type = textType, .offset = brannoc::FieldOffset(&FadeAlpha::textM)});
    brannoc::AddMethod(FadeAlpha::s_Class, {.name = "Start", .thunk = &Thunk<&FadeAlpha::Start>});
    // The script name differs from the function's: Start asks for "FadeAlphaCoroutine" and gets
    // Blink. Renaming one string without the other breaks the lookup.
    brannoc::AddMethod(FadeAlpha::s_Class, {.name = "FadeAlphaCoroutine",
                                           .thunk = &CoroutineThunk<&Blink>,
                                           .returnType = enumerator});
}
}
