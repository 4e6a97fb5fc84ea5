/*
 * Exercises path lookup, dependency preloading and file round trips of resource tables. Most tests
 * write objects to a fixture file and keep just their instance IDs, link those IDs in the
 * dependency table, then ask which objects a call brought into memory. That works because IDs stay
 * usable while the objects behind them are unloaded. The dependency table has to be sorted before
 * a preload walks it.
 */
#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "../Serialize/PersistentManager/PersistentTestSupport.h"
#include "Runtime/Brannoc/BrannocScript.h"
#include "Runtime/Misc/PreloadData.h"
#include "Runtime/Misc/ResourceManager.h"

namespace
{
class ResourceManagerTest : public testing::Test
{
protected:
    static void SetUpTestSuite() { InitializePersistentTestClasses(); }
    void SetUp() override { m_Manager = MakeObject<ResourceManager>(); }
    void TearDown() override
    {
        DestroySingleObject(m_Manager);
        // An ID whose object is not in memory gives null and is skipped, so a test may load
        // whichever part of its file it likes.
        for (int id : m_IDs)
            if (Object* object = Object::IDToPointer(id))
                DestroySingleObject(object);
    }

    // Writes the objects into a fixture file under local IDs 1..n and returns their instance IDs, unloaded.
    std::vector<int> WriteFile(const char* name, const std::vector<Object*>& objects)
    {
        const std::string path = m_Folder.Path(name);
        std::vector<std::pair<int64_t, Object*> > entries;
        // Local IDs follow the list order: the third object, at index 2, is stored as 3. The
        // second loop uses the same formula, so ids[i] belongs to objects[i].
        for (size_t i = 0; i < objects.size(); ++i)
            entries.push_back(std::make_pair((int64_t)(i + 1), objects[i]));
        m_Folder.Write(path, entries);
        std::vector<int> ids;
        for (size_t i = 0; i < objects.size(); ++i)
            ids.push_back(GetPersistentManager().GetInstanceIDFromPathAndFileID(path.c_str(), (int64_t)(i + 1)));
        // Appends rather than assigns, so that several files written in one test are all cleaned
        // up.
        m_IDs.insert(m_IDs.end(), ids.begin(), ids.end());
        return ids;
    }

    // Adds one table entry purely by instance ID, so neither the resource nor its targets need to
    // be loaded or even exist. Sorting after each append leaves the table in order whenever a test
    // starts a preload.
    void Depends(int id, const std::vector<int>& dependencies)
    {
        ResourceManager::Dependency dependency;
        dependency.m_Object.SetInstanceID(id);
        for (int target : dependencies)
        {
            PPtr<Object> pointer;
            pointer.SetInstanceID(target);
            dependency.m_Dependencies.push_back(pointer);
        }
        m_Manager->GetDependentAssets().push_back(dependency);
        m_Manager->SortDependentAssets();
    }

    static bool Loaded(int id) { return Object::IDToPointer(id) != nullptr; }

    ResourceManager* m_Manager = nullptr;
    FixtureFolder m_Folder;
    std::vector<int> m_IDs;
};
}

TEST_F(ResourceManagerTest, PathsMatchExactlyAfterLowerCasing)
{
    LoadedThing* button = MakeObject<LoadedThing>();
    // The key goes in already lower-cased, so "UI/Button" can match only because the lookup
    // lower-cases its argument.
    m_Manager->GetContainer().insert(std::make_pair(KorvaStr("ui/button"), PPtr<Object>(button)));
    const struct
    {
        // The failing rows show what is not normalised: a backslash stays a backslash, an
        // extension is not dropped, a last path part alone is no match, and an empty path finds
        // nothing.
        const char* path;
        bool found;
    } cases[] = {{"UI/Button", true}, {"ui/button", true}, {"ui\\button", false}, {"ui/button.prefab", false},
                 {"button", false}, {"", false}};
    for (const auto& c : cases)
    {
        ResourceManager::Range range = m_Manager->GetPathRange(c.path);
        // Equal iterators mean no match. The assertion ends the test on a mismatch, so the range
        // is not dereferenced when it is empty.
        ASSERT_EQ(c.found, range.first != range.second) << c.path;
        if (c.found)
        {
            EXPECT_EQ(button->GetInstanceID(), range.first->second.GetInstanceID());
        }
    }
    // This object was not written to a file, so TearDown has no ID for it.
    DestroySingleObject(button);
}

TEST_F(ResourceManagerTest, DependencyCycleIsWalkedOnceAndLoadsBoth)
{
    const std::vector<int> ids = WriteFile("cycle.assets", {MakeObject<LoadedThing>(), MakeObject<LoadedThing>(),
                                                            MakeObject<LoadedThing>()});
    // The links run 0 to 1, then 1 back to 0 and on to 2. A walk that did not remember visited
    // resources would circle between 0 and 1 without end.
    Depends(ids[0], {ids[1]});
    Depends(ids[1], {ids[0], ids[2]});
    m_Manager->PreloadDependencies(ids[0]);
    EXPECT_TRUE(Loaded(ids[1]));
    EXPECT_TRUE(Loaded(ids[0])) << "reached back through the cycle";
    EXPECT_TRUE(Loaded(ids[2]));
}

TEST_F(ResourceManagerTest, UnknownResourceAndMissingDependencyLoadNothing)
{
    const std::vector<int> ids = WriteFile("missing.assets", {MakeObject<LoadedThing>()});
    // The table is still empty here, so the walk finds no entry for the resource and must simply
    // return.
    m_Manager->PreloadDependencies(ids[0]);
    EXPECT_FALSE(Loaded(ids[0]));
    // The file holds a single object, so this target refers to nothing that can be read. The walk
    // has to get past it without loading the resource instead.
    Depends(ids[0], {ids[0] + 1000});
    m_Manager->PreloadDependencies(ids[0]);
    EXPECT_FALSE(Loaded(ids[0])) << "the resource itself is not a dependency";
}

TEST_F(ResourceManagerTest, DependentAssetsAreSortedAfterReading)
{
    LoadedThing* things[3] = {MakeObject<LoadedThing>(), MakeObject<LoadedThing>(), MakeObject<LoadedThing>()};
    ResourceManager* stored = MakeObject<ResourceManager>();
    // The manager comes first and takes local ID 1, so things[0] to things[2] become 2 to 4 and
    // answer to ids[1] to ids[3].
    std::vector<Object*> objects = {stored, things[0], things[1], things[2]};
    // Written in descending local-ID order of the targets.
    for (int i = 2; i >= 0; --i)
    {
        ResourceManager::Dependency dependency;
        dependency.m_Object = PPtr<Object>(things[i]);
        stored->GetDependentAssets().push_back(dependency);
    }
    stored->GetContainer().insert(std::make_pair(KorvaStr("a"), PPtr<Object>(things[0])));
    const std::vector<int> ids = WriteFile("resources.assets", objects);
    ResourceManager* read = dynamic_cast<ResourceManager*>(ReadObjectFromPersistentManager(ids[0]));
    ASSERT_NE(nullptr, read);
    ASSERT_EQ(3u, read->GetDependentAssets().size());
    // Strictly ascending order is required, which would also expose an entry read twice.
    for (size_t i = 1; i < 3; ++i)
        EXPECT_LT(read->GetDependentAssets()[i - 1].m_Object.GetInstanceID(),
                  read->GetDependentAssets()[i].m_Object.GetInstanceID());
    ASSERT_EQ(1u, read->GetContainer().count("a"));
    EXPECT_EQ(ids[1], read->GetContainer().find("a")->second.GetInstanceID());

    // Found and loaded through the manager read from the file.
    ResourceManager::Range range = read->GetPathRange("A");
    ASSERT_TRUE(range.first != range.second);
    // Finding the path yields a reference without loading its target; the object comes in when the
    // reference is resolved at the end.
    EXPECT_FALSE(Loaded(ids[1]));
    read->GetDependentAssets()[0].m_Dependencies.push_back(PPtr<Object>());
    read->GetDependentAssets()[0].m_Dependencies.back().SetInstanceID(ids[3]);
    // Takes the key from the entry just changed, so the test need not assume which thing was
    // sorted to the front.
    read->PreloadDependencies(read->GetDependentAssets()[0].m_Object.GetInstanceID());
    EXPECT_TRUE(Loaded(ids[3]));
    EXPECT_NE(nullptr, range.first->second.Resolve());
}

TEST_F(ResourceManagerTest, PreloadDataKeepsItsAssetsAndBundleNames)
{
    LoadedThing* asset = MakeObject<LoadedThing>();
    PreloadData* preload = MakeObject<PreloadData>();
    preload->m_Assets.push_back(PPtr<Object>(asset));
    preload->m_Dependencies.push_back(ConstantString("bundle-a", kMemResource));
    // The list order makes the asset local ID 2, hence the comparison with ids[1] after reading.
    const std::vector<int> ids = WriteFile("sharedassets9.assets", {preload, asset});
    PreloadData* read = dynamic_cast<PreloadData*>(ReadObjectFromPersistentManager(ids[0]));
    ASSERT_NE(nullptr, read);
    ASSERT_EQ(1u, read->m_Assets.size());
    EXPECT_EQ(ids[1], read->m_Assets[0].GetInstanceID());
    ASSERT_EQ(1u, read->m_Dependencies.size());
    EXPECT_STREQ("bundle-a", read->m_Dependencies[0].c_str());
    EXPECT_FALSE(Loaded(ids[1])) << "reading the list loads none of its assets";
}

// The resource R needs A, and A needs the script S. A reads its reference while being read, which sees S only
// when S was loaded before A.
TEST_F(ResourceManagerTest, ScriptsTwoLevelsDownLoadBeforeOtherDependencies)
{
    LoadedThing* resource = MakeObject<LoadedThing>();
    LoadedThing* asset = MakeObject<LoadedThing>();
    BrannocScript* script = MakeObject<BrannocScript>();
    asset->m_Ref = PPtr<Object>(script);
    const std::vector<int> ids = WriteFile("scripts.assets", {resource, asset, script});
    // The class is known from the file while the script is still unloaded, which is what allows
    // scripts to be picked out before anything is read.
    ASSERT_EQ(ClassID(BrannocScript), GetPersistentManager().GetSerializedClassID(ids[2]));
    // The script is reachable from the resource only through the asset. Looking at direct
    // dependencies alone would miss it and load the asset first.
    Depends(ids[0], {ids[1]});
    Depends(ids[1], {ids[2]});

    LoadedThing::s_DereferenceWhileReading = true;
    m_Manager->PreloadDependencies(ids[0]);
    // The flag is static, so it is reset before the assertions: a failing ASSERT leaves the test
    // at once and would pass the flag on to later tests.
    LoadedThing::s_DereferenceWhileReading = false;
    LoadedThing* loaded = dynamic_cast<LoadedThing*>(Object::IDToPointer(ids[1]));
    ASSERT_NE(nullptr, loaded);
    ASSERT_TRUE(Loaded(ids[2]));
    EXPECT_EQ(Object::IDToPointer(ids[2]), loaded->m_DereferencedWhileReading);
    EXPECT_FALSE(Loaded(ids[0])) << "the resource itself is loaded by its caller";
}
