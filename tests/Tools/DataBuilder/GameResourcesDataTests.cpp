// The kits' resources file and its listing in the main data file's resource manager: the encrypted preferences'
// key settings text asset.
#include <gtest/gtest.h>

#include <algorithm>
#include <cstdlib>
#include <string>

#include "Runtime/BaseClasses/ClassIDs.h"
#include "Runtime/File/AsyncReadManager.h"
#include "Runtime/Misc/ResourceManager.h"
#include "Runtime/Scripting/TextAsset.h"
#include "Runtime/Serialize/SerializedFile.h"
#include "Tools/DataBuilder/DataBuilder.h"
#include "Tools/DataBuilder/DataBuilderRuntime.h"
#include "Tools/DataBuilder/GameData.h"

#include "BuiltDataTestSupport.h"

namespace
{
// Builds the game data twice in one process, first without key settings and then with them, and
// checks both the resource manager's listing and the written resources file. The helper scans the
// main data file for the resource manager and gives null if either is absent, which both passes
// assert against. The second pass follows the listed path to an instance ID, then to a file and
// local ID, and finally reads that object back from disk.
ResourceManager* MainDataResources(DataBuilder& builder)
{
    BuiltFile* mainData = builder.FindFile(kMainDataFileName);
    if (mainData == nullptr)
        return nullptr;
    for (const WrittenObject& written : mainData->GetObjects())
        if (written.object != nullptr && written.object->GetClassID() == ClassID(ResourceManager))
            return static_cast<ResourceManager*>(written.object);
    return nullptr;
}

TEST(GameResourcesData, KeySettingsAreATextAssetUnderTheirPathOnlyWhenGiven)
{
    InitializeDataBuilderRuntime();
    InitializeAsyncReadManager();
    {
        SetCryptoPrefsKeySettings("");
        DataBuilder builder;
        BuildGameData(builder);
        ResourceManager* resources = MainDataResources(builder);
        ASSERT_NE(nullptr, resources);
        EXPECT_EQ(0u, resources->GetContainer().count(KorvaStr("settings/cryptoplayerprefs")));
        // The resources file holds the game's other resources, but no key settings.
        if (const BuiltFile* file = builder.FindFile(kResourcesFileName))
            for (const WrittenObject& written : file->GetObjects())
                EXPECT_STRNE("CryptoPlayerPrefs", written.object->GetName());
        builder.DestroyObjects();
    }

    const std::string settings = "12345 0102030405060708090a0b0c0d";
    SetCryptoPrefsKeySettings(settings);
    DataBuilder builder;
    BuildGameData(builder);
    // The build has already taken the settings in, so they can be replaced here; the checks below
    // compare with the local string.
    SetCryptoPrefsKeySettings("");
    ResourceManager* resources = MainDataResources(builder);
    ASSERT_NE(nullptr, resources);
    // The range spans every entry under the path. It must be shown non-empty first, since stepping
    // std::next from an empty range would pass its end.
    const auto range = resources->GetContainer().equal_range(KorvaStr("settings/cryptoplayerprefs"));
    ASSERT_NE(range.first, range.second);
    EXPECT_EQ(std::next(range.first), range.second) << "one entry";
    const BuiltFile* file = nullptr;
    int64_t localID = 0;
    // The local ID found here is the key by which the object is looked up in the written file
    // below.
    ASSERT_TRUE(builder.FindObject(range.first->second.GetInstanceID(), file, localID));
    EXPECT_EQ(kResourcesFileName, file->GetName());

    // mkdtemp replaces the six X's in place, so the name has to be a writable array.
    char name[] = "/tmp/korva_game_resources_XXXXXX";
    const char* made = mkdtemp(name);
    ASSERT_NE(made, nullptr);
    const std::string folder = made;
    ASSERT_TRUE(builder.WriteFiles(folder));
    SerializedFile* read = new SerializedFile();
    ASSERT_TRUE(read->InitializeRead((folder + "/" + kResourcesFileName).c_str(), ResourceImageGroup(), 7168, 2,
                                     kNoTransferInstructionFlags));
    const auto& objects = read->GetObjects();
    const auto stored = std::find_if(objects.begin(), objects.end(), [&](const auto& entry) { return entry.first == localID; });
    ASSERT_NE(stored, objects.end());
    EXPECT_EQ(ClassID(TextAsset), stored->second.classID);
    // A fresh object is filled from the file, so the comparison tests the stored bytes and not the
    // builder's object, which is still in memory.
    TextAsset* asset =
        static_cast<TextAsset*>(Object::Produce(ClassID(TextAsset), 0, kMemBaseObject, kCreateObjectDefault));
    read->ReadObject(localID, kCreateObjectDefault, true, nullptr, nullptr, *asset);
    EXPECT_EQ(settings, std::string(asset->GetScript().c_str()));
    DestroySingleObject(asset);
    read->Release();
    builder.DestroyObjects();
    builttest::RemoveFolder(folder);
}
}
