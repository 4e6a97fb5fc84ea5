// The game's data folder, built step by step in a fixed order, so that a second run writes the same bytes.
#include <cstdio>
#include <string>

#include "Runtime/BaseClasses/TagManager.h"
#include "Runtime/Misc/PreloadData.h"
#include "Platform/ScriptRuntime/brannoc.h"
#include "Runtime/Brannoc/DizeVevozidez.h"
#include "Tools/DataBuilder/GameContent.h"
#include "Tools/DataBuilder/GameData.h"
#include "Tools/DataBuilder/GameScripts.h"
#include "Tools/DataBuilder/ScriptComponents.h"

namespace gamecontent
{
namespace
{
template<class T>
T* FindFirst(BuiltFile& file)
{
    for (const WrittenObject& written : file.GetObjects())
        if (written.object != nullptr && written.object->GetClassID() == T::GetClassIDStatic())
            return static_cast<T*>(written.object);
    return nullptr;
}

// The project tags, over the global managers' defaults.
void SetUpGameManagers(BuiltFile& mainData)
{
    if (TagManager* tags = FindFirst<TagManager>(mainData))
        for (int i = 0; i < kProjectTagCount; ++i)
            tags->RegisterTag(kFirstUserTag + (unsigned)i, KorvaStr(kProjectTags[i]));
}

// The localization lookup's settings: one sheet, the device's language when there are texts for it, else English.
bool BuildLocalizationSettings(DataBuilder& builder)
{
    BuiltFile* resources = ResourcesFile(builder);
    if (resources == nullptr)
        return false;
    DizeVevozidez* settings =
        AddScriptAsset(*resources, "LocalizationSettings", "LocalizationSettings",
                       {{"sheetTitles", ScriptField::Array({ScriptField(kSheetTitle)})},
                        {"useSystemLanguagePerDefault", true},
                        {"defaultLangCode", "EN"}});
    return settings != nullptr && ListGameResource(builder, "Languages/LocalizationSettings", *settings);
}
}

bool BuildGame(DataBuilder& builder)
{
    BuiltFile& mainData = builder.AddFile(kMainDataFileName);
    char levelName[64];
    std::snprintf(levelName, sizeof(levelName), kLevelFileNameFormat, 0);
    BuiltFile& playLevel = builder.AddFile(levelName);
    BuiltFile& bootAssets = AddSharedAssetsFile(builder, 0);
    BuiltFile& playAssets = AddSharedAssetsFile(builder, 1);
    BuiltFile& builtinResources = builder.AddFile(kBuiltinResourcesFileName);

    BuildGlobalManagers(mainData);
    SetUpGameManagers(mainData);
    // Script assets, and with them script components, when the builder runs the script runtime.
    const bool scripts = brannoc_domain_get() != nullptr;
    if (scripts && !BuildGameScripts(mainData, bootAssets))
        return false;
    if (!BuildBuiltinResources(builtinResources))
        return false;
    Assets assets;
    if (!FindBuiltinAssets(builder, assets))
        return false;
    Korva::GameObject& init = BuildBootScene(mainData);
    BuildAssets(builder, playAssets, assets);
    const Prefabs prefabs = BuildPrefabs(playAssets, assets);
    const PlayScene scene = BuildPlayScene(playLevel, assets, prefabs);
    // The key settings first: their function adds the resources file itself.
    BuildGameResources(builder);
    BuildLocalizationResources(builder);
    if (scripts && !(BuildBootSceneScript(mainData, init) && BuildPrefabScripts(playAssets, prefabs, assets) &&
                     BuildPlaySceneScripts(playLevel, scene, assets) && BuildLocalizationSettings(builder)))
        return false;

    for (BuiltFile* shared : {&bootAssets, &playAssets})
        if (PreloadData* preload = FindFirst<PreloadData>(*shared))
            BuildPreloadData(*shared, *preload);
    return true;
}
}
