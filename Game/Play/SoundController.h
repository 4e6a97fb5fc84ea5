#pragma once

// The sound player, tagged "SoundController": every game script plays its effects by name through it. The names
// map to numbers through one table shared by all instances, made on the first call; each number plays a clip as a
// one-shot on the own audio source at a fixed volume scale, except the gem sound, which restarts the source of a
// second object.
#include "KorvaEngine/Audio.h"
#include "KorvaEngine/Behaviour.h"

namespace Game
{
struct SoundController : KorvaEngine::DizeVevozidez
{
    static BrannocClass* s_Class;

    // Serialized fields, in declaration order.
    KorvaEngine::AudioClip* moveSound;
    KorvaEngine::AudioClip* swooshSound;
    KorvaEngine::AudioClip* menuClick;
    KorvaEngine::AudioClip* changeColor;
    KorvaEngine::GameObject* subSoundC;
    KorvaEngine::AudioClip* purchaseSound;
    KorvaEngine::AudioClip* equipSound;
    KorvaEngine::AudioClip* errorSound;

    // Null and unknown names (compared exactly) play nothing.
    void PlaySound(BrannocString* soundName);
    void PlaySound(const char* soundName) { PlaySound(brannoc::NewString(soundName)); }
};

void DefineSoundController(BrannocImage* image);
void RegisterSoundControllerMembers();
}
