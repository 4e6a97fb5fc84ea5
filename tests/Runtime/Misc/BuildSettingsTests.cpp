/*
 * Checks BuildSettings objects made through the settings factory: level lookup, defaults, the
 * plugin callback its constructor registers, and the bytes it is stored as. Tests set fields
 * directly and then call AwakeFromLoad, as would follow a load, before asking for derived values
 * such as the numeric version. The callback list is global, so each test's teardown removes the
 * plugin callback as well as the object.
 */
#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "Runtime/BaseClasses/ManagerContext.h"
#include "Runtime/Misc/BuildSettings.h"
#include "Runtime/Serialize/StreamTestHelpers.h"
#include "Runtime/Serialize/TransferFunctions/SerializeTransfer.h"
#include "Runtime/Utilities/GlobalCallbacks.h"
#include "Runtime/Utilities/TextUtilities.h"
#include "SettingsTestSupport.h"

namespace
{
// Walks every slot up to the fixed capacity and adds 1 for each match, so a callback registered
// twice gives 2.
int CountSlotsHolding(void (*function)())
{
    int count = 0;
    for (int i = 0; i < CallbackArray<>::kMaxCallback; ++i)
        count += GlobalCallbacks::Get().initializedPreloadedPlugins.Get(i) == function;
    return count;
}

// Filler that does nothing, used to occupy the free callback slots.
void OtherCallback() {}

class BuildSettingsTest : public testing::Test
{
protected:
    static void SetUpTestSuite() { InitializeSettingsTestClasses(); }
    void SetUp() override
    {
        m_Settings = static_cast<BuildSettings*>(ProduceSettingsManager(ClassID(BuildSettings)));
        ASSERT_NE(m_Settings, nullptr);
    }
    void TearDown() override
    {
        DestroySingleObject(m_Settings);
        // The callback is held in a global list and would otherwise still be registered when the
        // next test constructs its settings.
        GlobalCallbacks::Get().initializedPreloadedPlugins.Unregister(&PluginsInitializePreloadedPlugins);
    }

    void SetLevels(std::initializer_list<const char*> levels)
    {
        m_Settings->levels.assign(levels.begin(), levels.end());
        // Runs the step that follows a load, so that state derived from the level list matches the
        // new list.
        m_Settings->AwakeFromLoad(kDidLoadFromDisk);
    }

    BuildSettings* m_Settings = nullptr;
};
}

TEST_F(BuildSettingsTest, LevelPathsNamesAndIndices)
{
    SetLevels({"Scenes/A.scene", "Scenes/B.scene", "Scenes/C.scene"});
    // The first level is stored under its own name and numbering starts after it: index 0 is
    // "mainData", index 1 is "level0" and index 2 is "level1".
    const char* const paths[] = {"mainData", "level0", "level1"};
    const char* const names[] = {"A", "B", "C"};
    ASSERT_EQ(m_Settings->GetLevelCount(), 3);
    for (int i = 0; i < 3; ++i)
    {
        EXPECT_EQ(std::string(m_Settings->GetLevelPathName(i).c_str()), paths[i]);
        EXPECT_EQ(std::string(m_Settings->GetLevelName(i).c_str()), names[i]);
    }
    // Lookup ignores case and takes the bare name: "b" and "B" both give 1, while "B.scene", with
    // its extension, gives -1 like an unknown name.
    const std::pair<const char*, int> indices[] = {{"b", 1}, {"B", 1}, {"a", 0}, {"C", 2}, {"D", -1}, {"", -1},
                                                   {"B.scene", -1}};
    for (const auto& [name, index] : indices)
        EXPECT_EQ(m_Settings->GetLevelIndex(name), index) << name;
    // One below and one above the valid range 0 to 2; both give empty strings.
    for (int index : {-1, 3})
    {
        EXPECT_TRUE(m_Settings->GetLevelPathName(index).empty());
        EXPECT_TRUE(m_Settings->GetLevelName(index).empty());
    }

    // Two levels share the name "Menu" in different folders; the lower index wins.
    SetLevels({"One/Menu.scene", "Two/Menu.scene"});
    EXPECT_EQ(m_Settings->GetLevelIndex("menu"), 0);
}

// An empty list counts as one level whose path is "mainData" and whose name is empty, so index 1
// is already out of range.
TEST_F(BuildSettingsTest, NoLevelsStillHasTheMainLevel)
{
    SetLevels({});
    EXPECT_EQ(m_Settings->GetLevelCount(), 1);
    EXPECT_EQ(std::string(m_Settings->GetLevelPathName(0).c_str()), "mainData");
    EXPECT_EQ(std::string(m_Settings->GetLevelName(0).c_str()), "");
    EXPECT_TRUE(m_Settings->GetLevelPathName(1).empty());
}

TEST_F(BuildSettingsTest, DefaultsAndVersion)
{
    EXPECT_EQ(std::string(m_Settings->m_Version.c_str()), "1.6.0");
    EXPECT_EQ(m_Settings->GetNumericVersion(), GetNumericVersion("1.6.0"));
    // Without this check the comparison above would also pass if both sides were zero.
    EXPECT_NE(m_Settings->GetNumericVersion(), 0u);
    EXPECT_FALSE(m_Settings->isEmbedded);
    EXPECT_TRUE(m_Settings->enableDynamicBatching);
    EXPECT_TRUE(m_Settings->isDebugBuild);
    EXPECT_TRUE(m_Settings->usesOnMouseEvents);

    m_Settings->m_Version = "2.1.3";
    // The numeric version is compared after this call, since assigning the text alone is not a
    // load.
    m_Settings->AwakeFromLoad(kDidLoadFromDisk);
    EXPECT_EQ(m_Settings->GetNumericVersion(), GetNumericVersion("2.1.3"));
}

TEST_F(BuildSettingsTest, ConstructorRegistersPluginLoading)
{
    EXPECT_EQ(CountSlotsHolding(&PluginsInitializePreloadedPlugins), 1);

    CallbackArray<>& list = GlobalCallbacks::Get().initializedPreloadedPlugins;
    // Register returns false when the list has no free slot, which ends the loop. A second
    // settings object is then constructed against a full list that already holds the plugin
    // callback, and the count must stay at 1.
    while (list.Register(&OtherCallback))
    {
    }
    BuildSettings* second = static_cast<BuildSettings*>(ProduceSettingsManager(ClassID(BuildSettings)));
    EXPECT_EQ(CountSlotsHolding(&PluginsInitializePreloadedPlugins), 1);
    DestroySingleObject(second);
    list.Unregister(&OtherCallback);
}

TEST_F(BuildSettingsTest, StoredLayout)
{
    // Strings are padded to four bytes: the 14 characters here take 16, the 3 of "abc" take 4. The
    // sections therefore start at 0, 24 (plugins), 36 (switches), 52 (version), 60 (token), 64
    // (class hashes) and 88 (script hashes), 124 bytes in all.
    m_Settings->levels = {"Scenes/A.scene"};
    m_Settings->preloadedPlugins = {"abc"};
    m_Settings->m_Version = "2.0";
    Hash128 hash;
    // Chosen so that the sixteen bytes in little-endian memory read 1 to 16, which lets the first
    // and last stored bytes prove the order.
    hash.u64[0] = 0x0807060504030201ull;
    hash.u64[1] = 0x100f0e0d0c0b0a09ull;
    m_Settings->runtimeClassHashes[129] = hash;
    m_Settings->scriptHashes[hash] = hash;
    const std::vector<uint8_t> bytes = WriteObjectBytes(*m_Settings);

    // levels 4+4+16, plugins 4+4+4, switches 16, version 4+4, token 4, class hashes 4+4+16, script hashes 4+32.
    ASSERT_EQ(bytes.size(), 24u + 12u + 16u + 8u + 4u + 24u + 36u);
    EXPECT_EQ(bytes[36 + 5], 0);  // isEmbedded
    EXPECT_EQ(bytes[36 + 11], 1); // enableDynamicBatching
    EXPECT_EQ(bytes[36 + 12], 1); // isDebugBuild
    EXPECT_EQ(bytes[36 + 13], 1); // usesOnMouseEvents
    EXPECT_EQ(bytes[52], 3);      // m_Version length
    EXPECT_EQ(bytes[60], 0);      // empty m_AuthToken
    EXPECT_EQ(bytes[64], 1);      // one class hash
    EXPECT_EQ(bytes[68], 129);
    EXPECT_EQ(bytes[72], 1);      // hash bytes in memory order
    EXPECT_EQ(bytes[87], 16);

    BuildSettings* read = static_cast<BuildSettings*>(ProduceSettingsManager(ClassID(BuildSettings)));
    ASSERT_TRUE(ReadObjectBytes(*read, bytes));
    // Needed before the numeric version is compared below.
    read->AwakeFromLoad(kDidLoadFromDisk);
    EXPECT_EQ(read->levels, m_Settings->levels);
    EXPECT_EQ(read->preloadedPlugins, m_Settings->preloadedPlugins);
    EXPECT_EQ(read->runtimeClassHashes, m_Settings->runtimeClassHashes);
    EXPECT_EQ(read->scriptHashes, m_Settings->scriptHashes);
    EXPECT_EQ(read->GetNumericVersion(), GetNumericVersion("2.0"));
    DestroySingleObject(read);

    // A cut stream is reported, not read past.
    BuildSettings* cut = static_cast<BuildSettings*>(ProduceSettingsManager(ClassID(BuildSettings)));
    // 60 bytes end exactly after the version text, so the read fails on the token's length.
    EXPECT_FALSE(ReadObjectBytes(*cut, std::vector<uint8_t>(bytes.begin(), bytes.begin() + 60)));
    DestroySingleObject(cut);
}
