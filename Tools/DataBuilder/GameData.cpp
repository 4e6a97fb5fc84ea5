#include "Tools/DataBuilder/GameData.h"

#include <cstdio>
#include <string>

#include "Runtime/Misc/PreloadData.h"
#include "Tools/DataBuilder/DataBuilder.h"

const char kMainDataFileName[] = "mainData";
const char kLevelFileNameFormat[] = "level%d";
const char kSharedAssetsFileNameFormat[] = "sharedassets%d.assets";
const char kBuiltinResourcesFileName[] = "korva default resources";

const char* const kGameLevels[] = {"Assets/Scenes/Game.scene", "Assets/Scenes/Second.scene"};
const int kGameLevelCount = (int)(sizeof(kGameLevels) / sizeof(kGameLevels[0]));

namespace
{
std::string FormatName(const char* format, int index)
{
    char name[64];
    std::snprintf(name, sizeof(name), format, index);
    return name;
}

// Level i's shared-assets file: its preload data under local identifier 1, then the assets it lists.
void BuildSharedAssets(DataBuilder& builder, int level, void (*buildAssets)(BuiltFile&))
{
    BuiltFile& sharedAssets = builder.AddFile(FormatName(kSharedAssetsFileNameFormat, level), kPreloadDataLocalID);
    PreloadData* preload = sharedAssets.Produce<PreloadData>();
    buildAssets(sharedAssets);
    if (preload != nullptr)
        BuildPreloadData(sharedAssets, *preload);
}
}

bool BuildGameData(DataBuilder& builder)
{
    BuiltFile& mainData = builder.AddFile(kMainDataFileName);
    BuildGlobalManagers(mainData);
    BuildFirstScene(mainData);

    BuiltFile& level1 = builder.AddFile(FormatName(kLevelFileNameFormat, 0));
    BuildSecondScene(level1);

    BuildSharedAssets(builder, 0, &BuildFirstSharedAssets);
    BuildSharedAssets(builder, 1, &BuildSecondSharedAssets);

    BuiltFile& builtinResources = builder.AddFile(kBuiltinResourcesFileName);
    if (!BuildBuiltinResources(builtinResources))
        return false;
    BuildGameResources(builder);
    return true;
}
