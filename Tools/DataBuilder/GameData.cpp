#include "Tools/DataBuilder/GameData.h"

#include "Platform/ScriptRuntime/brannoc.h"
#include "Tools/DataBuilder/DataBuilder.h"
#include "Tools/DataBuilder/LoaderFixture.h"
#include "Tools/DataBuilder/ScriptComponents.h"

const char kMainDataFileName[] = "mainData";
const char kLevelFileNameFormat[] = "level%d";
const char kSharedAssetsFileNameFormat[] = "sharedassets%d.assets";
const char kBuiltinResourcesFileName[] = "korva default resources";

const char* const kGameLevels[] = {"Assets/Scenes/Game.scene", "Assets/Scenes/Second.scene"};
const int kGameLevelCount = (int)(sizeof(kGameLevels) / sizeof(kGameLevels[0]));

bool BuildGameData(DataBuilder& builder)
{
    BuiltFile& mainData = builder.AddFile(kMainDataFileName);
    BuildGlobalManagers(mainData);
    // Script assets, and with them script components, once the builder runs the script runtime.
    if (brannoc_domain_get() != nullptr && !BuildGameScripts(mainData, AddSharedAssetsFile(builder, 0)))
        return false;
    // The scenes are the loader fixture's for now.
    BuildFixtureLevels(builder, mainData);

    BuiltFile& builtinResources = builder.AddFile(kBuiltinResourcesFileName);
    if (!BuildBuiltinResources(builtinResources))
        return false;
    BuildGameResources(builder);
    return true;
}
