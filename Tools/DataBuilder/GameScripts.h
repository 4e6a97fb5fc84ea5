#pragma once

// The game's script components on the built objects, with every setting field (the script runtime of the builder
// must be started and the script assets built).
#include "Tools/DataBuilder/GameContent.h"
#include "Tools/DataBuilder/ScriptComponents.h"

namespace gamecontent
{
// A button's wiring: on a tap it sends the method to its target (the own object when null).
struct TapTarget
{
    Korva::GameObject* target = nullptr;
    const char* method = nullptr;
};

// Each false after the failures were logged.
bool BuildBootSceneScript(BuiltFile& mainData, Korva::GameObject& init);
bool BuildPrefabScripts(BuiltFile& file, const Prefabs& prefabs, const Assets& assets);
bool BuildPlaySceneScripts(BuiltFile& file, const PlayScene& scene, const Assets& assets);
}
