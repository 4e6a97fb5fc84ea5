/*
 * Checks the path helpers of asset bundles and the manager that registers bundles by name and by
 * scene. The path tests are plain tables of input and expected result. The registry tests first
 * call InitializeAssetBundleHelperTests, because the objects they produce need the registered
 * classes, and they destroy those objects themselves. The last test runs the manager from two
 * threads at once and checks that a preload list is extended completely or not at all.
 */
#include <gtest/gtest.h>

#include <atomic>
#include <string>
#include <thread>
#include <vector>

#include "LogCapture.h"
#include "Runtime/Allocator/MemoryManager.h"
#include "Runtime/BaseClasses/ClassRegistration.h"
#include "Runtime/Misc/AssetBundle.h"
#include "Runtime/Misc/AssetBundleManager.h"
#include "Runtime/Scripting/TextAsset.h"
#include "Runtime/Utilities/RegisterRuntimeInitializeAndCleanup.h"

namespace
{
// The classes and the instance-ID map, once per process.
void InitializeAssetBundleHelperTests()
{
    static bool initialized = false;
    if (initialized)
        return;
    initialized = true;
    // Another test in the process may have started the memory manager already, so it is started
    // here just when it is inactive.
    if (!GetMemoryManager().IsActive())
        MemoryManager::StaticInitialize();
    RegisterRuntimeInitializeAndCleanup::ExecuteInitializations();
    RegisterAllClasses();
    Object::InitializeAllClasses();
}

// The cast is unchecked: the class ID passed to Produce has to be that of T. The caller destroys
// the object.
template<class T>
T* ProduceHelperTestObject()
{
    return static_cast<T*>(Object::Produce(T::GetClassIDStatic(), 0, kMemBaseObject, kCreateObjectDefault));
}

// The index and size describe a run of entries in the bundle's preload table, so 0 and 3 mean
// entries 0, 1 and 2.
AssetBundle::AssetInfo HelperBundleInfo(int preloadIndex, int preloadSize, Object* asset)
{
    AssetBundle::AssetInfo info;
    info.preloadIndex = preloadIndex;
    info.preloadSize = preloadSize;
    info.asset = PPtr<Object>(asset);
    return info;
}

TEST(AssetBundleHelpers, SerializedFileExtensionsAreExact)
{
    // An empty path and a name without extension count as serialized files. The comparison is
    // case-sensitive, so x.Assets is refused although x.assets is accepted.
    const struct
    {
        const char* path;
        bool serialized;
    } cases[] = {
        { "", true },
        { "CAB-0a1b2c", true },
        { "x.assets", true },
        { "x.sharedAssets", true },
        { "BuildPlayer-Level1.sharedAssets", true },
        { "x.Assets", false },
        { "x.sharedassets", false },
        { "x.txt", false },
        { "x.resS", false },
    };
    for (const auto& c : cases)
        EXPECT_EQ(c.serialized, IsSerializedFileAssetFilePath(c.path)) << c.path;
}

TEST(AssetBundleHelpers, ArchivePrefixes)
{
    // An extension is dropped before the folder is formed. A name without one of the known
    // beginnings, matched with case, gets the bare archive root.
    const struct
    {
        const char* name;
        const char* prefix;
    } cases[] = {
        { "BuildPlayer-Level1.sharedAssets", "archive:/BuildPlayer-Level1/" },
        { "BuildPlayer-Level1", "archive:/BuildPlayer-Level1/" },
        { "CAB-x", "archive:/CAB-x/" },
        { "CustomAssetBundle-4f2e", "archive:/CustomAssetBundle-4f2e/" },
        { "other", "archive:/" },
        { "cab-lower", "archive:/" },
        { "", "archive:/" },
    };
    for (const auto& c : cases)
        EXPECT_EQ(std::string(c.prefix), GetAbsoluteAssetBundlePrefix(c.name).c_str()) << c.name;
}

TEST(AssetBundleRegistry, NamesAndScenesAreRegisteredOnceAndRemovedWithTheBundle)
{
    InitializeAssetBundleHelperTests();
    AssetBundle* first = ProduceHelperTestObject<AssetBundle>();
    AssetBundle* second = ProduceHelperTestObject<AssetBundle>();
    first->m_AssetBundleName = ConstantString("levels", kMemString);
    first->SetArchiveName("CAB-levels");
    second->m_AssetBundleName = ConstantString("levels", kMemString);
    AssetBundleManager& manager = GetAssetBundleManager();
    // Both scenes resolve through the archive name set above, which is why that is set before the
    // bundle is added.
    ASSERT_TRUE(manager.AddAssetBundle(*first, {"Level1", "Level2"}));
    {
        LogCapture log;
        EXPECT_FALSE(manager.AddAssetBundle(*second, {"Level3"}));
        EXPECT_TRUE(log.HasError("another asset bundle with the same name is already loaded"));
        second->m_AssetBundleName = ConstantString("other", kMemString);
        // Level3 is free but Level2 is taken. The checks after this block show that the refusal
        // leaves neither the name nor Level3 behind, so a bundle is registered as a whole or not
        // at all.
        EXPECT_FALSE(manager.AddAssetBundle(*second, {"Level3", "Level2"}));
        EXPECT_TRUE(log.HasError("provides its scene 'Level2'"));
    }
    EXPECT_EQ(nullptr, manager.FindAssetBundle("other"));
    EXPECT_TRUE(manager.GetAssetBundleScenePath("Level3").empty());
    EXPECT_STREQ("archive:/CAB-levels/BuildPlayer-Level2", manager.GetAssetBundleScenePath("Level2").c_str());
    // Destroying the bundle is enough to unregister it; the test makes no call to
    // RemoveAssetBundle.
    DestroySingleObject(first);
    EXPECT_EQ(nullptr, manager.FindAssetBundle("levels"));
    EXPECT_TRUE(manager.GetAssetBundleScenePath("Level1").empty());
    DestroySingleObject(second);
}

// The loading thread collects preload lists while the main thread registers and removes the bundles they name.
TEST(AssetBundleRegistry, CollectingWhileBundlesComeAndGo)
{
    InitializeAssetBundleHelperTests();
    std::vector<TextAsset*> assets;
    for (int i = 0; i < 4; ++i)
        assets.push_back(ProduceHelperTestObject<TextAsset>());
    AssetBundle* dependency = ProduceHelperTestObject<AssetBundle>();
    dependency->m_AssetBundleName = ConstantString("dependency", kMemString);
    // The container entry for assets[0] covers these three, so a lookup of assets[0] through the
    // registered bundle adds three identifiers.
    dependency->m_PreloadTable = {PPtr<Object>(assets[1]), PPtr<Object>(assets[2]), PPtr<Object>(assets[3])};
    dependency->m_Container.insert({"assets/a.txt", HelperBundleInfo(0, 3, assets[0])});
    const std::vector<ConstantString> dependencies = {ConstantString("dependency", kMemString)};

    std::atomic<bool> done(false);
    std::atomic<int> rounds(0);
    std::atomic<bool> wrongSize(false);
    std::thread collector([&]() {
        while (!done.load())
        {
            dynamic_array<int> ids(kMemTempAlloc);
            ids.push_back(assets[0]->GetInstanceID());
            GetAssetBundleManager().CollectPreloadData(dependencies, ids, false);
            // One identifier means the bundle was absent, four that it was present: 1 + 3. Any
            // other size would be a half-registered state. The result goes through an atomic flag
            // and is checked on the main thread after the join.
            if (ids.size() != 1 && ids.size() != 4)
                wrongSize.store(true);
            ++rounds;
        }
    });
    // Runs at least 2000 times, and longer until the collector has finished 100 rounds, so a
    // slowly starting thread still overlaps with the changes.
    for (int i = 0; i < 2000 || rounds.load() < 100; ++i)
    {
        ASSERT_TRUE(GetAssetBundleManager().AddAssetBundle(*dependency, {"Scene"}));
        GetAssetBundleManager().RemoveAssetBundle(*dependency);
    }
    // The collector reads the assets and may reach the bundle, so it has to be stopped and joined
    // before they are destroyed.
    done.store(true);
    collector.join();
    EXPECT_FALSE(wrongSize.load());
    DestroySingleObject(dependency);
    for (TextAsset* asset : assets)
        DestroySingleObject(asset);
}
}
