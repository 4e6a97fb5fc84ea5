// The kits' resources file as the player reads it: the main data file's resource manager lists the key settings
// text asset, which is read from its own file when first dereferenced.
#include <gtest/gtest.h>

#include <string>

#include "PlayerTestSupport.h"
#include "Runtime/BaseClasses/ManagerContext.h"
#include "Runtime/Misc/ResourceManager.h"
#include "Runtime/Scripting/TextAsset.h"
#include "Tools/DataBuilder/DataBuilder.h"
#include "Tools/DataBuilder/GameData.h"

namespace
{
TEST_F(PlayerFixture, KeySettingsResourceIsReadFromTheResourcesFile)
{
    PrepareBuiltRuntimeWithFiles([](DataBuilder& builder, BuiltFile&) {
        SetCryptoPrefsKeySettings("12345 0102030405060708090a0b0c0d");
        BuildGameResources(builder);
        SetCryptoPrefsKeySettings("");
    });
    ASSERT_TRUE(StartPlayer());
    ResourceManager* resources = GetResourceManagerPtr();
    ASSERT_NE(nullptr, resources);
    const auto range = resources->GetContainer().equal_range(KorvaStr("settings/cryptoplayerprefs"));
    ASSERT_NE(range.first, range.second);
    Object* object = range.first->second;
    ASSERT_NE(nullptr, object);
    ASSERT_EQ(ClassID(TextAsset), object->GetClassID());
    EXPECT_EQ("12345 0102030405060708090a0b0c0d", std::string(static_cast<TextAsset*>(object)->GetScript().c_str()));
}
}
