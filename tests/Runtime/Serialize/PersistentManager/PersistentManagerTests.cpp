/*
 * Tests the persistent manager from path and instance ID mapping through references between files
 * to stream life, reloading and load progress. Tests of the index alone build a private
 * PathNamePersistentManager or Remapper, so they can expect exact IDs; tests that read objects
 * write files with FixtureFolder and use the global manager, whose IDs depend on what ran before.
 * Objects come to life either when a PPtr is dereferenced or by a completely threaded load
 * followed by IntegrateAllThreadedObjects. The IDs of loaded objects are collected in m_Loaded, so
 * that tear-down destroys the objects before the folder removes their files.
 */
#include <gtest/gtest.h>

#include <climits>
#include <cstdio>
#include <string>
#include <vector>

#include "LogCapture.h"
#include "PersistentTestSupport.h"
#include "Runtime/File/FileUtilities.h"
#include "Runtime/Serialize/AwakeFromLoadQueue.h"

namespace
{
// Mode expected in the awake event of an object read from a file, also when a plain dereference or
// ReloadFromDisk on the test's own thread caused the read.
const int kLoadedAwakeMode = kDidLoadFromDisk | kDidLoadThreaded;

class PersistentManagerTest : public testing::Test
{
protected:
    static void SetUpTestSuite() { InitializePersistentTestClasses(); }
    // The event list is global to the process, so what earlier tests left in it is dropped here.
    void SetUp() override { TakeAwakeEvents(); }
    void TearDown() override
    {
        // Both switches are static. Resetting them here keeps a test that stops at a failed ASSERT
        // from leaving them on for the tests after it.
        LoadedThing::s_DereferenceWhileReading = false;
        FlakyAsset::s_FailToProduce = false;
        // IDs are looked up again instead of keeping pointers, so an object the test already
        // destroyed, or an ID remembered twice, is skipped.
        for (int id : m_Loaded)
            if (Object* object = Object::IDToPointer(id))
                DestroySingleObject(object);
    }

    // Makes an object that is in no file yet. FixtureFolder::Write destroys the objects listed in
    // its call; one that serves only as the target of a reference must be destroyed by the test.
    static LoadedThing* Thing(int value, Object* ref = nullptr, Object* immediate = nullptr)
    {
        LoadedThing* thing = MakeObject<LoadedThing>();
        thing->m_Value = value;
        thing->m_Ref = PPtr<Object>(ref);
        thing->m_Immediate = immediate;
        return thing;
    }

    // Dereferences the stored object as a PPtr does; remembered for clean-up.
    LoadedThing* Load(const std::string& path, int64_t localID)
    {
        const int id = GetPersistentManager().GetInstanceIDFromPathAndFileID(path.c_str(), localID);
        // Remembered before the dereference, so the object is cleaned up whatever the test asserts
        // afterwards. The conversion to a raw pointer on return does the loading and gives null
        // when the file no longer offers the object.
        m_Loaded.push_back(id);
        PPtr<LoadedThing> pointer;
        pointer.SetInstanceID(id);
        return pointer;
    }

    // Hands the ID to tear-down for destruction; needed for objects that came to life by other
    // means than Load.
    void Forget(int id) { m_Loaded.push_back(id); }

    // Destroyed only after TearDown has run, so streams are unloaded and files deleted when the
    // loaded objects are already gone.
    FixtureFolder m_Folder;
    std::vector<int> m_Loaded;
};
}

// ---------------------------------------------------------------------------------------------------------------
// Path index and remaps

TEST_F(PersistentManagerTest, PathsDifferingInCaseShareOnePathIDAndKeepTheFirstSpelling)
{
    PathNamePersistentManager manager(0, kPersistentManagerCacheCount);
    const int first = manager.InsertPathNameInternal("Data/Level0", true);
    EXPECT_EQ(first, manager.InsertPathNameInternal("data/level0", true));
    EXPECT_EQ(first, manager.InsertPathNameInternal("DATA/LEVEL0", false));
    EXPECT_STREQ("Data/Level0", manager.PathIDToPathNameInternal(first).c_str());
    EXPECT_STREQ("Data/Level0", manager.PathIDToFileIdentifierInternal(first).pathName.c_str());
    // With false the call only looks up: an unknown path gives -1 and uses up no path ID, which is
    // why the insert below gets first + 1.
    EXPECT_EQ(-1, manager.InsertPathNameInternal("Data/Level1", false));
    FileIdentifier other;
    other.pathName = "Data/Level1";
    EXPECT_EQ(first + 1, manager.InsertFileIdentifierInternal(other, true));
    // An ID that was not given out yields an empty name.
    EXPECT_STREQ("", manager.PathIDToPathNameInternal(99).c_str());
}

TEST_F(PersistentManagerTest, PathRemapsMatchAnyCaseAndAnEmptyTargetRemovesThem)
{
    PathNamePersistentManager manager(0, kPersistentManagerCacheCount);
    manager.SetPathRemap("Library/Korva Default Resources", "/data/builtin");
    EXPECT_STREQ("/data/builtin", manager.RemapToAbsolutePath("library/korva default resources").c_str());
    // An existing remap stays.
    manager.SetPathRemap("LIBRARY/korva default resources", "/elsewhere");
    EXPECT_STREQ("/data/builtin", manager.RemapToAbsolutePath("Library/Korva Default Resources").c_str());
    manager.SetPathRemap("library/KORVA default resources", "");
    // With the remap removed the path resolves as any other relative path does.
    EXPECT_STREQ(PathToAbsolutePath("library/korva default resources").c_str(),
                 manager.RemapToAbsolutePath("library/korva default resources").c_str());
    EXPECT_STREQ("/abs/file", manager.RemapToAbsolutePath("/abs/file").c_str());
}

TEST_F(PersistentManagerTest, MissingFileStaysClosedAndOpensOnceItExists)
{
    // Nothing exists at this path yet. The queries must answer with empty, false or null, and the
    // failed attempts must not be remembered, since the same manager has to open the file once it
    // is written.
    const std::string path = m_Folder.Path("later.assets");
    PersistentManager& manager = GetPersistentManager();
    dynamic_array<int64_t> ids(kMemTempAlloc);
    manager.GetAllFileIDs(path.c_str(), ids);
    EXPECT_TRUE(ids.empty());
    EXPECT_FALSE(manager.IsStreamLoaded(path.c_str()));
    // An instance ID is given out for any path and local ID, whether or not a file is there, so
    // having an ID says nothing about the object being available.
    const int id = manager.GetInstanceIDFromPathAndFileID(path.c_str(), 1);
    EXPECT_FALSE(manager.IsObjectAvailable(id));
    EXPECT_EQ(nullptr, ReadObjectFromPersistentManager(id));

    // Writing the file binds (path, 1) to the written object for a while: ask for its ID again.
    m_Folder.Write(path, {{1, Thing(5)}, {3, Thing(6)}});
    const int written = manager.GetInstanceIDFromPathAndFileID(path.c_str(), 1);
    manager.GetAllFileIDs(path.c_str(), ids);
    ASSERT_EQ(2u, ids.size());
    EXPECT_EQ(1, ids[0]);
    EXPECT_EQ(3, ids[1]);
    EXPECT_TRUE(manager.IsStreamLoaded(path.c_str()));
    EXPECT_TRUE(manager.IsObjectAvailable(written));
    // The class is known here before a Load has asked for the object.
    EXPECT_EQ(kLoadedThingClassID, manager.GetSerializedClassID(written));
    EXPECT_EQ(5, Load(path, 1)->m_Value);
}

// ---------------------------------------------------------------------------------------------------------------
// Instance IDs

TEST_F(PersistentManagerTest, InstanceIDsStepByTwoAndJumpAfterTheManagers)
{
    // A fresh manager gives out 2, then 4. "A" is the same path as "a", so it gets 2 again and
    // uses up no ID.
    PathNamePersistentManager manager(0, kPersistentManagerCacheCount);
    EXPECT_EQ(2, manager.GetInstanceIDFromPathAndFileID("a", 7));
    EXPECT_EQ(4, manager.GetInstanceIDFromPathAndFileID("b", 7));
    EXPECT_EQ(2, manager.GetInstanceIDFromPathAndFileID("A", 7));
    SerializedObjectIdentifier identifier;
    ASSERT_TRUE(manager.InstanceIDToSerializedObjectIdentifier(4, identifier));
    // "b" was the second path to be seen, so its index is 1.
    EXPECT_EQ(1, identifier.serializedFileIndex);
    EXPECT_EQ(7, identifier.localIdentifierInFile);
    // 6 would be the next ID but is not given out yet. The failed lookup also resets the index,
    // which would otherwise still be the 1 from the lookup before.
    EXPECT_FALSE(manager.InstanceIDToSerializedObjectIdentifier(6, identifier));
    EXPECT_EQ(-1, identifier.serializedFileIndex);

    manager.DoneLoadingManagers();
    // The highest ID so far is 4, and the first call raises the counter to 10000, so the next ID
    // is 10002. The second call does not jump again: 10004 simply follows.
    EXPECT_EQ(10002, manager.GetInstanceIDFromPathAndFileID("c", 1));
    manager.DoneLoadingManagers();
    EXPECT_EQ(10004, manager.GetInstanceIDFromPathAndFileID("c", 2));
}

TEST_F(PersistentManagerTest, PreallocatedRangeMapsBothWaysAndRefusesWhatDoesNotFit)
{
    Remapper remapper;
    // A file index of -1 names no file and gives the null ID 0. It uses up no ID, as the next
    // identifier still gets 2.
    EXPECT_EQ(0, remapper.GetOrGenerateMemoryID(SerializedObjectIdentifier(-1, 5)));
    EXPECT_EQ(2, remapper.GetOrGenerateMemoryID(SerializedObjectIdentifier(0, 5)));
    // The range takes two IDs for each local ID from 0 to 5. With 2 as the highest ID so far it
    // starts at 4 and ends at 4 + 2 * 5 = 14, and the counter moves to its end at once.
    ASSERT_TRUE(remapper.ReservePreallocatedRange(3, 5));
    const int lowest = remapper.m_PreallocatedLowestID;
    EXPECT_EQ(4, lowest);
    EXPECT_EQ(lowest + 10, remapper.m_PreallocatedHighestID);
    EXPECT_EQ(lowest + 10, remapper.m_HighestMemoryID);
    for (int64_t local = 1; local <= 5; ++local)
        EXPECT_EQ(lowest + 2 * local, remapper.GetOrGenerateMemoryID(SerializedObjectIdentifier(3, local)));
    // In the other direction odd IDs resolve too, rounded down: 4 and 5 give local ID 0, 6 and 7
    // give 1, and 14 gives 5.
    for (int id = lowest; id <= lowest + 10; ++id)
    {
        SerializedObjectIdentifier identifier;
        ASSERT_TRUE(remapper.InstanceIDToSerializedObjectIdentifier(id, identifier));
        EXPECT_EQ(3, identifier.serializedFileIndex);
        EXPECT_EQ((id - lowest) / 2, identifier.localIdentifierInFile);
    }
    // Identifiers outside the reserved ones get IDs of their own above the range.
    EXPECT_EQ(lowest + 12, remapper.GetOrGenerateMemoryID(SerializedObjectIdentifier(3, 6)));
    // A negative local ID must not be computed from the range: 4 + 2 * -1 would be 2, which
    // already belongs to (0, 5). It gets 18 instead.
    EXPECT_EQ(lowest + 14, remapper.GetOrGenerateMemoryID(SerializedObjectIdentifier(3, -1)));
    remapper.ClearPreallocatedRange();
    EXPECT_EQ(-1, remapper.m_PreallocatedPathID);
    // Local ID 1 had ID 6 inside the range. Once the range is cleared that mapping is gone and a
    // new ID, 20, is given out; the counter does not go back.
    EXPECT_EQ(lowest + 16, remapper.GetOrGenerateMemoryID(SerializedObjectIdentifier(3, 1)));

    // Ranges past the 32-bit instance IDs are refused and change nothing.
    const int highest = remapper.m_HighestMemoryID;
    // The first value would become 0 if cut to 32 bits, and the second overflows when doubled. The
    // third is the exact limit: with 20 as the highest ID it is 1073741813, and 22 + 2 *
    // 1073741813 is one past INT_MAX.
    const int64_t tooLarge[] = {(int64_t)1 << 40, (int64_t)INT_MAX, ((int64_t)INT_MAX - highest) / 2};
    for (int64_t local : tooLarge)
    {
        EXPECT_FALSE(remapper.ReservePreallocatedRange(3, local)) << local;
        EXPECT_EQ(highest, remapper.m_HighestMemoryID);
        EXPECT_EQ(-1, remapper.m_PreallocatedPathID);
    }
    // One local ID less ends the range at 2147483646, which still fits.
    EXPECT_TRUE(remapper.ReservePreallocatedRange(3, ((int64_t)INT_MAX - highest) / 2 - 1));
}

TEST_F(PersistentManagerTest, ManagersLoadGetsOneRangeThatIsClearedAfterwards)
{
    const std::string path = m_Folder.Path("globalmanagers");
    m_Folder.Write(path, {{1, Thing(10)}, {2, Thing(20)}, {3, Thing(30)}, {4, Thing(40)}, {5, Thing(50)}});
    PersistentManager& manager = GetPersistentManager();
    // Taken after Write, which registers its objects with the same remapper and may raise the
    // counter. The range starts one step above the highest ID.
    const int lowest = manager.GetRemapper().m_HighestMemoryID + 2;

    // The range is cleared before the load returns, so its mapping can be seen only while the load
    // runs. The progress callback copies it into this struct.
    struct Seen
    {
        int lowest;
        std::vector<std::pair<int, int64_t> > mapped;
    } seen = {lowest, {}};
    LoadProgress progress;
    progress.callback = [](Object*, void* data) {
        Seen& seen = *static_cast<Seen*>(data);
        // The callback can come again for later objects; the first call has already recorded the
        // whole range.
        if (!seen.mapped.empty())
            return;
        for (int id = seen.lowest; id <= seen.lowest + 10; ++id)
        {
            SerializedObjectIdentifier identifier;
            GetPersistentManager().InstanceIDToSerializedObjectIdentifier(id, identifier);
            seen.mapped.push_back(std::make_pair(identifier.serializedFileIndex, identifier.localIdentifierInFile));
        }
    };
    progress.userData = &seen;
    int64_t fileIDs[] = {1, 2, 3, 4, 5};
    int instanceIDs[5] = {};
    // Runs on the test's own thread; true asks for a managers load, which is what reserves the
    // range.
    ASSERT_EQ(0, manager.LoadFileCompletelyThreaded(path.c_str(), fileIDs, instanceIDs, 5, true, progress));
    for (int i = 0; i < 5; ++i)
    {
        EXPECT_EQ(lowest + 2 * (i + 1), instanceIDs[i]);
        Forget(instanceIDs[i]);
    }
    const int pathID = manager.InsertPathName(path.c_str());
    // The IDs from lowest to lowest + 10 are eleven, two for each of the local IDs 0 to 4 and one
    // for 5, hence i / 2 below.
    ASSERT_EQ(11u, seen.mapped.size());
    for (int i = 0; i <= 10; ++i)
    {
        EXPECT_EQ(pathID, seen.mapped[i].first);
        EXPECT_EQ(i / 2, seen.mapped[i].second);
    }
    EXPECT_EQ(-1, manager.GetRemapper().m_PreallocatedPathID);
    SerializedObjectIdentifier identifier;
    // During the load this ID stood for local ID 2. With the range cleared it leads to no file any
    // more.
    EXPECT_FALSE(manager.InstanceIDToSerializedObjectIdentifier(lowest + 4, identifier));

    // The load leaves its objects waiting in the manager; after this call they can be found by
    // instance ID.
    manager.IntegrateAllThreadedObjects();
    for (int i = 0; i < 5; ++i)
    {
        LoadedThing* thing = static_cast<LoadedThing*>(Object::IDToPointer(instanceIDs[i]));
        ASSERT_NE(nullptr, thing);
        EXPECT_EQ(10 * (i + 1), thing->m_Value);
        // Objects of a managers load are not persistent, unlike those of the plain load in the
        // next test.
        EXPECT_FALSE(thing->IsPersistent());
    }
}

// Local identifiers beyond 32 bits load the objects they name, also where their low halves are equal.
TEST_F(PersistentManagerTest, LocalIdentifiersAbove32BitsLoadTheRightObjects)
{
    const std::string path = m_Folder.Path("wide.assets");
    // The three local IDs share the low half 1, so cutting them to 32 bits would make them one and
    // the same.
    const int64_t high = (int64_t)1 << 32;
    m_Folder.Write(path, {{1, Thing(1)}, {high + 1, Thing(2)}, {2 * high + 1, Thing(3)}});
    std::vector<int64_t> fileIDs;
    std::vector<int> instanceIDs;
    ASSERT_EQ(0, LoadFileOnThread(path, fileIDs, instanceIDs, false));
    GetPersistentManager().IntegrateAllThreadedObjects();
    ASSERT_EQ(3u, fileIDs.size());
    for (size_t i = 0; i < fileIDs.size(); ++i)
    {
        Forget(instanceIDs[i]);
        LoadedThing* thing = static_cast<LoadedThing*>(Object::IDToPointer(instanceIDs[i]));
        ASSERT_NE(nullptr, thing);
        // Dividing by high drops the low 1: 2 * high + 1 gives 2, and adding 1 gives 3, the value
        // written for that object.
        EXPECT_EQ((int)(fileIDs[i] / high) + 1, thing->m_Value) << fileIDs[i];
        EXPECT_TRUE(thing->IsPersistent());
    }
    // The lookup by path must keep the high half as well and lead to the second object.
    EXPECT_EQ(2, Load(path, high + 1)->m_Value);
}

TEST_F(PersistentManagerTest, ManagersLoadWhoseRangeWouldOverflowFails)
{
    const std::string path = m_Folder.Path("hugemanagers");
    // A managers load needs two instance IDs for each local ID up to the largest one, and 1 << 40
    // is far beyond what 32-bit IDs can hold.
    m_Folder.Write(path, {{1, Thing(1)}, {(int64_t)1 << 40, Thing(2)}});
    PersistentManager& manager = GetPersistentManager();
    const int highest = manager.GetRemapper().m_HighestMemoryID;
    LogCapture log;
    std::vector<int64_t> fileIDs;
    std::vector<int> instanceIDs;
    // The load gives up as a whole: the counter, the range, the activation queue and the awake
    // events must be as if it had not been tried.
    EXPECT_EQ(1, LoadFileOnThread(path, fileIDs, instanceIDs, true));
    EXPECT_TRUE(log.HasError(path));
    EXPECT_EQ(highest, manager.GetRemapper().m_HighestMemoryID);
    EXPECT_EQ(-1, manager.GetRemapper().m_PreallocatedPathID);
    // The ID that local ID 1 would have had: the range would start at highest + 2, and local ID 1
    // adds another 2.
    EXPECT_EQ(nullptr, manager.GetFromActivationQueue(highest + 4));
    EXPECT_TRUE(TakeAwakeEvents().empty());
}

// ---------------------------------------------------------------------------------------------------------------
// References

TEST_F(PersistentManagerTest, ReferencesResolveThroughTheFileBeingRead)
{
    const std::string path = m_Folder.Path("refs.assets");
    const std::string first = m_Folder.Path("first.assets");
    const std::string second = m_Folder.Path("second.assets");
    m_Folder.Write(first, {{1, Thing(1)}});
    m_Folder.Write(second, {{1, Thing(2)}});
    // These two are not stored themselves. Bound to local ID 9 of the two other files while the
    // third is written, they make it store references into those files.
    LoadedThing* toFirst = Thing(0);
    LoadedThing* toSecond = Thing(0);
    GetPersistentManager().MakeObjectPersistent(toFirst->GetInstanceID(), first.c_str(), 9);
    GetPersistentManager().MakeObjectPersistent(toSecond->GetInstanceID(), second.c_str(), 9);
    m_Folder.Write(path, {{1, Thing(3, toFirst, toSecond)}}, {first, second});
    // Unbound before being destroyed, because destroying an object that is still bound marks it as
    // gone from its file.
    GetPersistentManager().MakeObjectUnpersistent(toFirst->GetInstanceID(), kDontDestroyFromFile);
    GetPersistentManager().MakeObjectUnpersistent(toSecond->GetInstanceID(), kDontDestroyFromFile);
    DestroySingleObject(toFirst);
    DestroySingleObject(toSecond);

    PersistentManager& manager = GetPersistentManager();
    dynamic_array<int64_t> ids(kMemTempAlloc);
    manager.GetAllFileIDs(path.c_str(), ids); // opens the file and indexes its two externals
    // File indices in a stored reference count from the file being read, so that file must be made
    // active first. The manager is global, hence the clearing at the end.
    manager.SetActiveNameSpace(manager.InsertPathName(path.c_str()));
    struct Case
    {
        int fileIndex;
        int64_t localID;
        int expected;
    };
    // Index 0 is the file itself, 1 and 2 are its externals in the order written. An index past
    // the externals, a negative index and local ID 0 all give the null ID. The target need not
    // exist: nothing is stored at local ID 4 of the second file, yet it gets an ID.
    const Case cases[] = {{0, 1, manager.GetInstanceIDFromPathAndFileID(path.c_str(), 1)},
                          {1, 9, manager.GetInstanceIDFromPathAndFileID(first.c_str(), 9)},
                          {2, 4, manager.GetInstanceIDFromPathAndFileID(second.c_str(), 4)},
                          {3, 1, 0},
                          {-1, 1, 0},
                          {1, 0, 0}};
    for (const Case& c : cases)
    {
        LocalSerializedObjectIdentifier local;
        local.localSerializedFileIndex = c.fileIndex;
        local.localIdentifierInFile = c.localID;
        // A value that no case expects, so a call that leaves the ID untouched cannot pass for one
        // that returned 0.
        int id = -5;
        manager.LocalSerializedObjectIdentifierToInstanceID(local, id);
        EXPECT_EQ(c.expected, id) << c.fileIndex << " " << c.localID;
    }
    manager.ClearActiveNameSpace();
}

TEST_F(PersistentManagerTest, ReferenceIntoSecondFileOpensItOnFirstAccessAndBothAwake)
{
    const std::string scene = m_Folder.Path("scene.assets");
    const std::string shared = m_Folder.Path("shared.assets");
    m_Folder.Write(shared, {{7, Thing(70)}});
    // Bound to (shared, 7) while the scene is written, so the reference is stored as that file and
    // local ID. The object with value 70 was written there before and is the one that must be
    // found.
    LoadedThing* target = Thing(0);
    GetPersistentManager().MakeObjectPersistent(target->GetInstanceID(), shared.c_str(), 7);
    m_Folder.Write(scene, {{1, Thing(10, target)}}, {shared});
    GetPersistentManager().MakeObjectUnpersistent(target->GetInstanceID(), kDontDestroyFromFile);
    DestroySingleObject(target);

    LoadedThing* loaded = Load(scene, 1);
    ASSERT_NE(nullptr, loaded);
    EXPECT_EQ(10, loaded->m_Value);
    // Reading the reference has only turned it into an instance ID; the second file stays closed
    // until the pointer is followed.
    EXPECT_FALSE(GetPersistentManager().IsStreamLoaded(shared.c_str()));
    const int targetID = loaded->m_Ref.GetInstanceID();
    EXPECT_EQ(GetPersistentManager().GetInstanceIDFromPathAndFileID(shared.c_str(), 7), targetID);

    // The conversion to Object* is the first access, which opens the shared file and loads the
    // target.
    LoadedThing* resolved = static_cast<LoadedThing*>((Object*)loaded->m_Ref);
    Forget(targetID);
    ASSERT_NE(nullptr, resolved);
    EXPECT_EQ(70, resolved->m_Value);
    EXPECT_TRUE(GetPersistentManager().IsStreamLoaded(shared.c_str()));
    std::vector<AwakeEvent> events = TakeAwakeEvents();
    // Keeps only the final awake of each object, in order, leaving out the threaded events
    // recorded between them.
    std::vector<std::pair<int, int> > awake;
    for (const AwakeEvent& event : events)
        if (event.what == "awake")
            awake.push_back(std::make_pair(event.instanceID, event.mode));
    const std::vector<std::pair<int, int> > expected = {{loaded->GetInstanceID(), kLoadedAwakeMode},
                                                        {targetID, kLoadedAwakeMode}};
    EXPECT_EQ(expected, awake);
}

TEST_F(PersistentManagerTest, DereferenceInsideTransferLogsTheRecursionAndYieldsNull)
{
    const std::string path = m_Folder.Path("recursive.assets");
    LoadedThing* other = Thing(2);
    GetPersistentManager().MakeObjectPersistent(other->GetInstanceID(), path.c_str(), 2);
    m_Folder.Write(path, {{1, Thing(1, other)}, {2, other}});
    // Transfer of object 1 now follows m_Ref while the manager is still reading. The inner load is
    // refused with an error and gives null, but the outer one must still finish.
    LoadedThing::s_DereferenceWhileReading = true;
    LogCapture log;
    LoadedThing* loaded = Load(path, 1);
    ASSERT_NE(nullptr, loaded);
    EXPECT_EQ(nullptr, loaded->m_DereferencedWhileReading);
    EXPECT_TRUE(log.HasError("Recursive Serialization is not supported. You can't dereference a PPtr while loading. "
                             "(Constructors of C# classes may not load objects either eg. "
                             "EditorGUIUtility.TextContent should be moved to OnEnable. See stacktrace.)"));
    // The refused access must not spoil the reference: m_Ref has kept its ID, so the same access
    // succeeds once the read is over.
    LoadedThing::s_DereferenceWhileReading = false;
    Forget(loaded->m_Ref.GetInstanceID());
    EXPECT_EQ(2, static_cast<LoadedThing*>((Object*)loaded->m_Ref)->m_Value);
}

// ---------------------------------------------------------------------------------------------------------------
// Stream life

TEST_F(PersistentManagerTest, DestroyedObjectIsGoneAndKeepsItsStreamOpen)
{
    const std::string kept = m_Folder.Path("kept.assets");
    const std::string unused = m_Folder.Path("unused.assets");
    m_Folder.Write(kept, {{1, Thing(1)}, {2, Thing(2)}});
    m_Folder.Write(unused, {{1, Thing(3)}});
    PersistentManager& manager = GetPersistentManager();
    LoadedThing* doomed = Load(kept, 2);
    ASSERT_NE(nullptr, doomed);
    // Taken now, because the pointer is dead after the destruction below.
    const int doomedID = doomed->GetInstanceID();
    EXPECT_EQ(3, Load(unused, 1)->m_Value);

    DestroySingleObject(doomed);
    EXPECT_FALSE(manager.IsObjectAvailable(doomedID));
    // Asks for the ID anew by path and local ID, so that a fresh ID for the same place would have
    // to be refused too.
    EXPECT_FALSE(manager.IsObjectAvailable(manager.GetInstanceIDFromPathAndFileID(kept.c_str(), 2)));
    EXPECT_EQ(nullptr, Load(kept, 2));
    dynamic_array<int64_t> ids(kMemTempAlloc);
    dynamic_array<int> classIDs(kMemTempAlloc);
    // The destroyed object is missing from the listing as well, although the file itself has not
    // been rewritten.
    manager.GetAllFileIDsAndClassIDsFromPath(kept.c_str(), ids, classIDs);
    ASSERT_EQ(1u, ids.size());
    EXPECT_EQ(1, ids[0]);
    EXPECT_EQ(kLoadedThingClassID, classIDs[0]);

    // A stream made unpersistent without destroying keeps nothing open.
    LoadedThing* kept1 = Load(kept, 1);
    manager.MakeObjectUnpersistent(kept1->GetInstanceID(), kDontDestroyFromFile);
    EXPECT_FALSE(kept1->IsPersistent());

    LogCapture log;
    manager.UnloadNonDirtyStreams();
    // What was destroyed is known only to the open stream, so closing this one would bring object
    // 2 back. The unused stream has nothing to lose and is closed, even though its object is still
    // in memory.
    EXPECT_TRUE(manager.IsStreamLoaded(kept.c_str()));
    EXPECT_FALSE(manager.IsStreamLoaded(unused.c_str()));
    // The counts depend on what else the process has open, so only the start of the line is
    // compared; the next test checks the full text.
    bool counted = false;
    for (const LogCapture::Line& line : log.Lines())
        counted = counted || line.text.find("Unloading ") == 0;
    EXPECT_TRUE(counted);

    // Unloading the stream with its destroyed list brings the object back.
    manager.UnloadStream(kept.c_str(), true);
    EXPECT_FALSE(manager.IsStreamLoaded(kept.c_str()));
    EXPECT_EQ(2, Load(kept, 2)->m_Value);
}

TEST_F(PersistentManagerTest, UnloadNonDirtyStreamsPrintsItsCounts)
{
    PathNamePersistentManager manager(0, kPersistentManagerCacheCount);
    LogCapture log;
    manager.UnloadNonDirtyStreams();
    // Guards the call to back() below, which is undefined for an empty list.
    ASSERT_FALSE(log.Lines().empty());
    EXPECT_EQ("Unloading 0 Unused Serialized files (Serialized files now loaded: 0)\n", log.Lines().back().text);
}

TEST_F(PersistentManagerTest, MemoryStreamsLoadOnceAndStayThroughUnloading)
{
    const std::string actual = m_Folder.Path("bundle.data");
    m_Folder.Write(actual, {{4, Thing(44)}});
    // The name the stream goes by, at which no file exists; the data comes from the separate path
    // given when loading.
    const std::string path = m_Folder.Path("archive:/CAB-1");
    PersistentManager& manager = GetPersistentManager();
    // A failed load must leave no entry behind, or the attempt that follows would be refused as
    // already loaded.
    EXPECT_FALSE(manager.LoadFileStream(path.c_str(), m_Folder.Path("missing").c_str(), kNoTransferInstructionFlags, 0,
                                        -1));
    EXPECT_FALSE(manager.HasMemoryOrCachedSerializedFile(path.c_str()));
    ASSERT_TRUE(manager.LoadFileStream(path.c_str(), actual.c_str(), kNoTransferInstructionFlags, 0, -1));
    EXPECT_TRUE(manager.HasMemoryOrCachedSerializedFile(path.c_str()));
    {
        LogCapture log;
        EXPECT_FALSE(manager.LoadFileStream(path.c_str(), actual.c_str(), kNoTransferInstructionFlags, 0, -1));
        EXPECT_TRUE(log.HasError("Tryng to load a stream which is already loaded."));
    }
    // A stream loaded this way is not closed as unused, even with none of its objects in memory,
    // for nothing at its path could open it again. It takes UnloadStream to end it.
    manager.UnloadNonDirtyStreams();
    EXPECT_TRUE(manager.IsStreamLoaded(path.c_str()));
    EXPECT_EQ(44, Load(path, 4)->m_Value);
    manager.UnloadStream(path.c_str(), true);
    EXPECT_FALSE(manager.IsStreamLoaded(path.c_str()));
    EXPECT_FALSE(manager.HasMemoryOrCachedSerializedFile(path.c_str()));
}

TEST_F(PersistentManagerTest, ReloadFromDiskRestoresStoredDataOrSaysWhyNot)
{
    const std::string path = m_Folder.Path("reload.assets");
    m_Folder.Write(path, {{1, Thing(11)}});
    PersistentManager& manager = GetPersistentManager();
    LoadedThing* loaded = Load(path, 1);
    loaded->m_Value = 99;
    // Drops the events of the first load, so that just those of the reload are counted.
    TakeAwakeEvents();
    EXPECT_TRUE(manager.ReloadFromDisk(*loaded));
    EXPECT_EQ(11, loaded->m_Value);
    std::vector<AwakeEvent> events = TakeAwakeEvents();
    // A reload runs both awake steps again, the threaded one first, with the same mode as a first
    // load.
    ASSERT_EQ(2u, events.size());
    EXPECT_EQ("threaded", events[0].what);
    EXPECT_EQ("awake", events[1].what);
    EXPECT_EQ(kLoadedAwakeMode, events[1].mode);

    // Bound to no file at first, which gives the first message. Bound to local ID 5 later, it
    // gives the second one, since the file holds only local ID 1.
    LoadedThing* fresh = Thing(1);
    {
        LogCapture log;
        EXPECT_FALSE(manager.ReloadFromDisk(*fresh));
        EXPECT_TRUE(log.HasError("Trying to reload asset from disk that is not stored on disk"));
    }
    manager.MakeObjectPersistent(fresh->GetInstanceID(), path.c_str(), 5);
    {
        LogCapture log;
        EXPECT_FALSE(manager.ReloadFromDisk(*fresh));
        EXPECT_TRUE(log.HasError("Trying to reload asset but can't find object on disk"));
    }
    manager.MakeObjectUnpersistent(fresh->GetInstanceID(), kDontDestroyFromFile);
    DestroySingleObject(fresh);
}

// A loaded behaviour's stored script reference becomes the instance ID of the script it names.
TEST_F(PersistentManagerTest, LoadedBehaviourTakesItsScriptReference)
{
    const std::string path = m_Folder.Path("behaviours.assets");
    LocalSerializedObjectIdentifier script;
    // Index 0 is the file itself. Nothing is stored at local ID 7; the test compares instance IDs,
    // which exist without an object.
    script.localSerializedFileIndex = 0;
    script.localIdentifierInFile = 7;
    // The stored reference and the file's script type agree, as in a built file.
    persistenttest::ScriptBehaviour* written = MakeObject<persistenttest::ScriptBehaviour>();
    PPtr<BrannocScript> reference;
    reference.SetInstanceID(GetPersistentManager().GetInstanceIDFromPathAndFileID(path.c_str(), 7));
    written->SetScriptReference(reference);
    // The last list gives the behaviour, first among the objects, the index 0 into the list of
    // script types.
    m_Folder.Write(path, {{1, written}}, {}, {script}, {0});
    const int id = GetPersistentManager().GetInstanceIDFromPathAndFileID(path.c_str(), 1);
    Forget(id);
    DizeVevozidez* behaviour = static_cast<DizeVevozidez*>(ReadObjectFromPersistentManager(id));
    ASSERT_NE(nullptr, behaviour);
    EXPECT_EQ(GetPersistentManager().GetInstanceIDFromPathAndFileID(path.c_str(), 7),
              behaviour->GetScript().GetInstanceID());
}

TEST_F(PersistentManagerTest, ObjectWhoseClassCannotBeProducedIsReportedAndSkipped)
{
    const std::string path = m_Folder.Path("flaky.assets");
    m_Folder.Write(path, {{1, MakeObject<FlakyAsset>()}, {2, Thing(2)}});
    // Switched on only after writing, because a live object was needed to write the file.
    FlakyAsset::s_FailToProduce = true;
    LogCapture log;
    std::vector<int64_t> fileIDs;
    std::vector<int> instanceIDs;
    // An object that cannot be produced does not fail the load: the result is 0 and the second
    // object arrives.
    ASSERT_EQ(0, LoadFileOnThread(path, fileIDs, instanceIDs, false));
    EXPECT_TRUE(log.HasError("Could not produce class with ID 283"));
    GetPersistentManager().IntegrateAllThreadedObjects();
    // The skipped object keeps its place and its ID, so IDs still line up with file IDs; there is
    // just no object behind it.
    ASSERT_EQ(2u, instanceIDs.size());
    Forget(instanceIDs[1]);
    EXPECT_EQ(nullptr, Object::IDToPointer(instanceIDs[0]));
    ASSERT_NE(nullptr, Object::IDToPointer(instanceIDs[1]));
    EXPECT_EQ(nullptr, ReadObjectFromPersistentManager(instanceIDs[0]));
}

TEST_F(PersistentManagerTest, LoadProgressAdvancesOncePerItemUpToTheTotal)
{
    struct Case
    {
        float total;
        int steps;
        float done;
        float progress;
    };
    // Progress is done / total * 0.9, so 1 of 4 items gives 0.225. Steps beyond the total change
    // nothing: 6 of 4 stays at 4 and 0.9. A total of 0 reports 1.0 without dividing by it, and
    // without a step the value stays at its initial -1.
    const Case cases[] = {{4, 1, 1, 0.225f}, {4, 4, 4, 0.9f}, {4, 6, 4, 0.9f}, {0, 1, 0, 1.0f}, {3, 0, 0, -1.0f}};
    for (const Case& c : cases)
    {
        float value = -1.0f;
        LoadProgress progress;
        progress.progress = &value;
        progress.maxProgress = 0.9f;
        progress.totalItems = c.total;
        for (int i = 0; i < c.steps; ++i)
            progress.ItemProcessed();
        EXPECT_FLOAT_EQ(c.done, progress.itemsDone) << c.total << " " << c.steps;
        EXPECT_FLOAT_EQ(c.progress, value) << c.total << " " << c.steps;
    }
}
