// The shared-assets files: the assets each level needs, listed by the file's preload data. Local identifier 1 of
// each file stays free for that preload data.
#include "Runtime/Scripting/TextAsset.h"
#include "Tools/DataBuilder/DataBuilder.h"
#include "Tools/DataBuilder/GameData.h"

namespace
{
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
}

void BuildFirstSharedAssets(BuiltFile& sharedAssets)
{
    BuildTextAssets(sharedAssets, kFirstLevelTexts);
}

void BuildSecondSharedAssets(BuiltFile& sharedAssets)
{
    BuildTextAssets(sharedAssets, kSecondLevelTexts);
}
