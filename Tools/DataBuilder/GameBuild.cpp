// The game's data folder, piece by piece in a fixed order, so that a second run writes the same bytes.
#include <cstdio>
#include <string>

#include "Runtime/BaseClasses/TagManager.h"
#include "Runtime/Misc/PreloadData.h"
#include "Tools/DataBuilder/GameContent.h"
#include "Tools/DataBuilder/GameData.h"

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

BuiltFile& AddSharedAssets(DataBuilder& builder, int level)
{
    char name[64];
    std::snprintf(name, sizeof(name), kSharedAssetsFileNameFormat, level);
    BuiltFile& file = builder.AddFile(name, kPreloadDataLocalID);
    file.Produce<PreloadData>();
    return file;
}
}

bool BuildGame(DataBuilder& builder)
{
    BuiltFile& mainData = builder.AddFile(kMainDataFileName);
    char levelName[64];
    std::snprintf(levelName, sizeof(levelName), kLevelFileNameFormat, 0);
    BuiltFile& playLevel = builder.AddFile(levelName);
    BuiltFile& bootAssets = AddSharedAssets(builder, 0);
    BuiltFile& playAssets = AddSharedAssets(builder, 1);
    BuiltFile& builtinResources = builder.AddFile(kBuiltinResourcesFileName);

    BuildGlobalManagers(mainData);
    SetUpGameManagers(mainData);
    if (!BuildBuiltinResources(builtinResources))
        return false;
    Assets assets;
    if (!FindBuiltinAssets(builder, assets))
        return false;
    BuildBootScene(mainData);
    BuildAssets(builder, playAssets, assets);
    const Prefabs prefabs = BuildPrefabs(playAssets, assets);
    BuildPlayScene(playLevel, assets, prefabs);

    for (BuiltFile* shared : {&bootAssets, &playAssets})
        if (PreloadData* preload = FindFirst<PreloadData>(*shared))
            BuildPreloadData(*shared, *preload);
    BuildGameResources(builder);
    BuildLocalizationResources(builder);
    return true;
}
}
