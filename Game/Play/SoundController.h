#pragma once

// The sound player of the play scene, found by the tag "SoundController". For now it only notes the names it is
// asked to play, in order.
#include <string>
#include <vector>

#include "KorvaEngine/Behaviour.h"

namespace Game
{
struct SoundController : KorvaEngine::DizeVevozidez
{
    static BrannocClass* s_Class;

    void PlaySound(BrannocString* name);
    void PlaySound(const char* name) { PlaySound(brannoc::NewString(name)); }

    // The names asked for so far (null as "<null>").
    static std::vector<std::string>& Played();
};

void DefineSoundController(BrannocImage* image);
void RegisterSoundControllerMembers();
}
