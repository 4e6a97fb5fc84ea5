#include "Tools/DataBuilder/GameData.h"

#include "Tools/DataBuilder/DataBuilder.h"
#include "Tools/DataBuilder/GameContent.h"

const char kMainDataFileName[] = "mainData";
const char kLevelFileNameFormat[] = "level%d";
const char kSharedAssetsFileNameFormat[] = "sharedassets%d.assets";
const char kBuiltinResourcesFileName[] = "korva default resources";

const char* const kGameLevels[] = {"Assets/Scenes/Init.scene", "Assets/Scenes/Scrandel.scene"};
const int kGameLevelCount = (int)(sizeof(kGameLevels) / sizeof(kGameLevels[0]));

// The game: the boot scene "Init" in the main data file, "Scrandel" in "level0", their shared assets, the built-in
// resources and the kits' resources. The content lies in the files the gamecontent functions name: GameBuild.cpp
// (the order), BootScene.cpp, GameScene.cpp, GamePrefabs.cpp, GameAssets.cpp, GameContent.cpp (numbers, texts,
// localization resources), GameSceneCommon.cpp (what they share).
bool BuildGameData(DataBuilder& builder)
{
    return gamecontent::BuildGame(builder);
}
