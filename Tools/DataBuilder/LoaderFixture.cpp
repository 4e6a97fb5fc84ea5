/*
 * Fills a DataBuilder with a small, fixed set of files: main data, a second level, two
 * shared-assets files, then built-in and game resources. BuildLoaderFixtureData drives the order:
 * the global managers come first, so that the level list can be written into one of them before
 * the first scene joins the same file. Both shared-assets files go through one routine that takes
 * the level's asset builder as a function pointer and builds the preload data last.
 */
#include "Tools/DataBuilder/LoaderFixture.h"

#include <cstdio>
#include <string>

#include "Runtime/Camera/Camera.h"
#include "Runtime/Graphics/MeshRenderer.h"
#include "Runtime/Misc/BuildSettings.h"
#include "Runtime/Misc/PreloadData.h"
#include "Runtime/Scripting/TextAsset.h"
#include "Tools/DataBuilder/DataBuilder.h"
#include "Tools/DataBuilder/GameData.h"

// Adding a path here only lengthens the list stored in BuildSettings; the scene's own file and
// shared assets are made explicitly in BuildFixtureLevels.
const char* const kLoaderFixtureLevels[] = {"Assets/Scenes/Game.scene", "Assets/Scenes/Second.scene"};
const int kLoaderFixtureLevelCount = (int)(sizeof(kLoaderFixtureLevels) / sizeof(kLoaderFixtureLevels[0]));

namespace
{
const int kFirstTileCount = 4;
// Must stay at least 1, since the Marker's renderer in the second scene uses lightmap index 0.
const int kLightmapCount = 1;

struct TextAssetContent
{
    const char* name;
    const char* text;
};

const TextAssetContent kFirstLevelTexts[] = {
    {"Tile Colours", "#F2C14E\n#F78154\n#4D9078\n#5FAD56\n"},
    {"Ball Skins", "Classic\nStriped\nGolden\n"},
    {"Strings", "TapToStart=Tap to start\nBest=Best\nGems=Gems\n"},
};

const TextAssetContent kSecondLevelTexts[] = {
    {"Second Layout", "straight 4\nturn\nstraight 2\n"},
    {"Second Strings", "Welcome=Level two\n"},
};

// Taking the array by reference lets its length be deduced, 3 for the first level and 2 for the
// second, so no count is passed.
template<size_t kCount>
void BuildTextAssets(BuiltFile& sharedAssets, const TextAssetContent (&texts)[kCount])
{
    for (const TextAssetContent& content : texts)
    {
        TextAsset* asset = sharedAssets.Produce<TextAsset>();
        if (asset == nullptr)
            continue;
        asset->SetName(content.name);
        asset->SetScript(content.text, false);
    }
}

std::string FormatName(const char* format, int index)
{
    // Names over 63 characters are cut off by snprintf. The format must take exactly one int.
    char name[64];
    std::snprintf(name, sizeof(name), format, index);
    return name;
}

// Level i's shared-assets file (made here unless the build has it already): its preload data under local
// identifier 1, then the assets it lists.
void BuildSharedAssets(DataBuilder& builder, int level, void (*buildAssets)(BuiltFile&))
{
    BuiltFile& sharedAssets = AddSharedAssetsFile(builder, level);
    buildAssets(sharedAssets);
    for (const WrittenObject& written : sharedAssets.GetObjects())
        if (written.localID == kPreloadDataLocalID && written.object->GetClassID() == ClassID(PreloadData))
            BuildPreloadData(sharedAssets, *static_cast<PreloadData*>(written.object));
}
}

BuiltFile& AddSharedAssetsFile(DataBuilder& builder, int level)
{
    const std::string name = FormatName(kSharedAssetsFileNameFormat, level);
    // Looking the name up first makes repeated calls for a level return the same file, with no
    // second PreloadData.
    if (BuiltFile* file = builder.FindFile(name))
        return *file;
    BuiltFile& sharedAssets = builder.AddFile(name, kPreloadDataLocalID);
    // Produced before any other asset, because BuildSharedAssets later looks for it under
    // kPreloadDataLocalID.
    sharedAssets.Produce<PreloadData>();
    return sharedAssets;
}

void BuildFixtureFirstScene(BuiltFile& mainData)
{
    BuildLevelManagers(mainData, kLightmapCount);
    BuildSolidColorCamera(mainData, Vector3f(-10.0f, 12.0f, -10.0f), Vector3f(35.0f, 45.0f, 0.0f),
                          ColorRGBAf(0.19f, 0.55f, 0.71f, 1.0f));
    BuildGameObject(mainData, "Directional Light", nullptr, Vector3f(0.0f, 3.0f, 0.0f), Vector3f(50.0f, -30.0f, 0.0f));
    BuildGameObject(mainData, "GameController", nullptr);

    Transform* floor = BuildGameObject(mainData, "Floor", nullptr).QueryComponentTransform();
    for (int i = 0; i < kFirstTileCount; ++i)
        BuildGameObject(mainData, "Tile", floor, Vector3f(0.0f, 0.0f, (float)i));

    Transform* ball = BuildGameObject(mainData, "Ball", nullptr, Vector3f(0.0f, 0.75f, 0.0f), Vector3f::zero,
                                      Vector3f(0.5f, 0.5f, 0.5f))
                          .QueryComponentTransform();
    BuildGameObject(mainData, "Trail", ball, Vector3f(0.0f, 0.0f, -1.0f));
}

void BuildFixtureSecondScene(BuiltFile& level)
{
    BuildLevelManagers(level, kLightmapCount);
    Transform* root = BuildGameObject(level, "Level", nullptr).QueryComponentTransform();
    Korva::GameObject& marker =
        BuildGameObject(level, "Marker", root, Vector3f(1.0f, 0.0f, 0.0f), Vector3f(0.0f, 90.0f, 0.0f));
    MeshRenderer* renderer = level.Produce<MeshRenderer>();
    // On failure the scene keeps its managers and a Marker without a renderer.
    if (renderer == nullptr)
        return;
    // Stored as a renderer new from code: one empty material slot.
    renderer->SmartReset();
    // Set after SmartReset, so the reset cannot overwrite the index.
    renderer->SetLightmapIndexInt(0, kLightmapBaked);
    Korva::GameObject::AddComponentInternal(marker, *renderer);
}

void BuildFixtureFirstSharedAssets(BuiltFile& sharedAssets)
{
    BuildTextAssets(sharedAssets, kFirstLevelTexts);
}

void BuildFixtureSecondSharedAssets(BuiltFile& sharedAssets)
{
    BuildTextAssets(sharedAssets, kSecondLevelTexts);
}

void BuildFixtureLevels(DataBuilder& builder, BuiltFile& mainData)
{
    BuildFixtureFirstScene(mainData);
    // Level files are numbered one behind the levels, as level 0 lives in the main data: level 1
    // gets number 0 here, yet its shared assets below use 1.
    BuildFixtureSecondScene(builder.AddFile(FormatName(kLevelFileNameFormat, 0)));
    BuildSharedAssets(builder, 0, &BuildFixtureFirstSharedAssets);
    BuildSharedAssets(builder, 1, &BuildFixtureSecondSharedAssets);
}

bool BuildLoaderFixtureData(DataBuilder& builder)
{
    BuiltFile& mainData = builder.AddFile(kMainDataFileName);
    BuildGlobalManagers(mainData);
    // Finds BuildSettings by class among the objects already in the file, then replaces its whole
    // level list with the two fixture paths.
    for (const WrittenObject& written : mainData.GetObjects())
        if (written.object != nullptr && written.object->GetClassID() == ClassID(BuildSettings))
            static_cast<BuildSettings*>(written.object)
                ->levels.assign(kLoaderFixtureLevels, kLoaderFixtureLevels + kLoaderFixtureLevelCount);
    BuildFixtureLevels(builder, mainData);
    // On failure the files added so far stay in the builder, and the game resources are not built.
    if (!BuildBuiltinResources(builder.AddFile(kBuiltinResourcesFileName)))
        return false;
    BuildGameResources(builder);
    return true;
}
