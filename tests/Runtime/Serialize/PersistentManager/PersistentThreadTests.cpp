/*
 * Exercises the persistent manager's threaded loading: fixture objects are written to files, read
 * back on a separate thread, and then integrated on the main thread. Between those two steps an
 * object can be found only as a partially loaded object, not through Object::IDToPointer, and the
 * tests check both sides of that handover. Awake calls land in one record shared by the tests,
 * which TakeAwakeEvents drains, so where it is called decides which events a check sees. Instance
 * IDs gathered in m_Loaded tell TearDown what to destroy.
 */
#include <gtest/gtest.h>

#include <atomic>
#include <chrono>
#include <condition_variable>
#include <mutex>
#include <string>
#include <thread>
#include <vector>

#include "PersistentTestSupport.h"
#include "Runtime/BaseClasses/GameObjectUtility.h"
#include "Runtime/Graphics/Transform.h"
#include "Runtime/Serialize/AwakeFromLoadQueue.h"

namespace
{
// Both flags are expected together: the objects come from a file and were read on a thread other
// than the one that awakes them.
const int kLoadedAwakeModeInPersistentThread = kDidLoadFromDisk | kDidLoadThreaded;

class PersistentThreadTest : public testing::Test
{
protected:
    static void SetUpTestSuite() { InitializePersistentTestClasses(); }
    // The result is dropped on purpose. Draining the shared record keeps events of an earlier test
    // out of this test's counts.
    void SetUp() override { TakeAwakeEvents(); }
    void TearDown() override
    {
        // Integration has to come before the loop. An object still waiting for it is not in the
        // instance-ID map, so IDToPointer would give null and the loop would leave it alive.
        GetPersistentManager().IntegrateAllThreadedObjects();
        // IDs are looked up again instead of keeping pointers, so an ID listed twice, or one whose
        // object a test has already destroyed, is skipped.
        for (int id : m_Loaded)
            if (Object* object = Object::IDToPointer(id))
                DestroySingleObject(object);
    }

    // Callers pass the result to FixtureFolder::Write, which destroys it after writing, or destroy
    // it themselves when it served only as a reference target.
    static LoadedThing* Thing(int value, Object* ref = nullptr, Object* immediate = nullptr)
    {
        LoadedThing* thing = MakeObject<LoadedThing>();
        thing->m_Value = value;
        thing->m_Ref = PPtr<Object>(ref);
        thing->m_Immediate = immediate;
        return thing;
    }

    // A scene: an order manager, assets, components of several queues and a script behaviour, plus an asset in
    // a shared file that one asset holds directly.
    void WriteScene()
    {
        m_Scene = m_Folder.Path("level0");
        m_Shared = m_Folder.Path("sharedassets0.assets");
        m_Folder.Write(m_Shared, {{3, Thing(300)}});
        LoadedThing* sharedTarget = Thing(0);
        // Ties sharedTarget to file ID 3 of the shared file, so the reference in the scene is
        // stored as that file and ID. Its own value 0 is not written there; a load that follows
        // the reference finds the stored 300.
        GetPersistentManager().MakeObjectPersistent(sharedTarget->GetInstanceID(), m_Shared.c_str(), 3);
        // The order matters to the scene test, which indexes the loaded IDs by it: file ID 1
        // becomes ids[0], the thing holding the shared asset is ids[2] and the order manager
        // ids[3].
        m_Folder.Write(m_Scene,
                       {{1, MakeObject<persistenttest::ScriptBehaviour>()},
                        {2, MakeObject<persistenttest::Animator>()},
                        {3, Thing(30, nullptr, sharedTarget)},
                        {4, MakeObject<persistenttest::OrderManager>()},
                        {5, MakeObject<persistenttest::Canvas>()},
                        {6, Thing(60)}},
                       {m_Shared});
        // The tie to the file is cut before the object is destroyed, so that file ID 3 can belong
        // to the object a load creates. The flag leaves the stored copy in place.
        GetPersistentManager().MakeObjectUnpersistent(sharedTarget->GetInstanceID(), kDontDestroyFromFile);
        DestroySingleObject(sharedTarget);
    }

    FixtureFolder m_Folder;
    std::string m_Scene;
    std::string m_Shared;
    std::vector<int> m_Loaded;
};
}

// Objects read on the loading thread stay out of the instance-ID map until the main thread integrates them; then
// they awake on the main thread in class order, after the loading thread's threaded awake.
TEST_F(PersistentThreadTest, SceneLoadsOnAThreadAndIntegratesOnTheMainThread)
{
    // Both passes use the same two paths, so each one must end with its objects destroyed and
    // m_Loaded empty.
    for (bool managers : {false, true})
    {
        SCOPED_TRACE(managers);
        WriteScene();
        std::vector<int64_t> fileIDs;
        std::vector<int> ids;
        std::thread::id loader;
        ASSERT_EQ(0, LoadFileOnThread(m_Scene, fileIDs, ids, managers, &loader));
        ASSERT_EQ(6u, ids.size());
        m_Loaded.insert(m_Loaded.end(), ids.begin(), ids.end());

        // The state between load and integration: invisible to the ordinary lookup, yet available
        // from the manager by the same ID.
        for (int id : ids)
        {
            EXPECT_EQ(nullptr, Object::IDToPointer(id));
            EXPECT_NE(nullptr, GetPersistentManager().GetPartiallyLoadedObject(id));
        }
        // The asset held directly was preallocated and read before the load returned.
        LoadedThing* holder = static_cast<LoadedThing*>(GetPersistentManager().GetPartiallyLoadedObject(ids[2]));
        ASSERT_NE(nullptr, holder);
        Object* shared = holder->m_Immediate;
        ASSERT_NE(nullptr, shared);
        // The load reports IDs for the scene file only. The shared asset came in through a
        // reference, so its ID is taken from the object and added to the cleanup list by hand.
        const int sharedID = shared->GetInstanceID();
        m_Loaded.push_back(sharedID);
        EXPECT_EQ(GetPersistentManager().GetInstanceIDFromPathAndFileID(m_Shared.c_str(), 3), sharedID);
        EXPECT_EQ(shared, GetPersistentManager().GetPartiallyLoadedObject(sharedID));
        EXPECT_EQ(300, static_cast<LoadedThing*>(shared)->m_Value);
        // The loadingManagers argument shows here: an ordinary load has already marked the object
        // persistent, a managers load has not.
        EXPECT_EQ(managers ? 0 : 1, (int)holder->IsPersistent());

        std::vector<AwakeEvent> threaded = TakeAwakeEvents();
        // Two come from the scene (file IDs 3 and 6) and one from the shared file. The other four
        // scene objects override only AwakeFromLoad, so they add nothing to the record at this
        // stage.
        ASSERT_EQ(3u, threaded.size()); // the three LoadedThings
        for (const AwakeEvent& event : threaded)
        {
            EXPECT_EQ("threaded", event.what);
            EXPECT_EQ(loader, event.thread);
        }

        GetPersistentManager().IntegrateAllThreadedObjects();
        for (int id : ids)
            EXPECT_NE(nullptr, Object::IDToPointer(id));
        EXPECT_EQ(shared, Object::IDToPointer(sharedID));
        EXPECT_EQ(nullptr, GetPersistentManager().GetFromActivationQueue(sharedID));

        // Manager, assets by instance ID, canvas, animator, behaviour.
        std::vector<int> order;
        // The threaded events were drained above, so what is left was recorded during integration.
        for (const AwakeEvent& event : TakeAwakeEvents())
        {
            EXPECT_EQ("awake", event.what);
            EXPECT_EQ(std::this_thread::get_id(), event.thread);
            EXPECT_EQ(kLoadedAwakeModeInPersistentThread, event.mode);
            order.push_back(event.instanceID);
        }
        // The shared asset's instance ID may fall before, between or after those of the two scene
        // assets, so the expected order is found by sorting.
        std::vector<int> assets = {ids[2], ids[5], sharedID};
        std::sort(assets.begin(), assets.end());
        // Seven awakes for six scene objects plus the shared asset. File order plays no part
        // between classes: the manager is fourth in the file but first here, and the script
        // behaviour is first in the file but last here.
        const std::vector<int> expected = {ids[3], assets[0], assets[1], assets[2], ids[4], ids[1], ids[0]};
        EXPECT_EQ(expected, order);
        for (int id : m_Loaded)
            if (Object* object = Object::IDToPointer(id))
                DestroySingleObject(object);
        m_Loaded.clear();
    }
}

// While the loading thread holds the main lock for a bulk load, the main thread integrates an object the loader
// has completed, and sees partially loaded objects, without waiting for the lock.
TEST_F(PersistentThreadTest, MainThreadTakesCompletedObjectsWhileTheLoaderHoldsTheMainLock)
{
    const std::string path = m_Folder.Path("bulk.assets");
    std::vector<std::pair<int64_t, Object*> > objects;
    // Several dozen objects leave plenty of the load still to do when the callback stops the
    // loader at the first one.
    for (int i = 1; i <= 40; ++i)
        objects.push_back(std::make_pair((int64_t)i, (Object*)Thing(i)));
    m_Folder.Write(path, objects);
    PersistentManager& manager = GetPersistentManager();
    dynamic_array<int64_t> fileIDs(kMemTempAlloc);
    manager.GetAllFileIDs(path.c_str(), fileIDs);
    std::vector<int> ids(fileIDs.size(), 0);

    // The mutex guards firstID, mainDone and timedOut. The counter is atomic because the callback
    // raises it before taking the mutex.
    struct Handshake
    {
        std::mutex mutex;
        std::condition_variable changed;
        int firstID = 0;
        bool mainDone = false;
        bool timedOut = false;
        std::atomic<int> loaded{0};
    } handshake;
    LoadProgress progress;
    progress.totalItems = (float)ids.size();
    progress.userData = &handshake;
    // The lambda captures nothing and gets its state through userData. It runs as part of the
    // load, so blocking in it holds the loader in the middle of its work.
    progress.callback = [](Object* object, void* data) {
        Handshake& shake = *static_cast<Handshake*>(data);
        // fetch_add returns the count before the addition, so only the first object gets 0 and
        // goes on to the handshake; the other 39 are just counted.
        if (shake.loaded.fetch_add(1) != 0)
            return;
        std::unique_lock<std::mutex> lock(shake.mutex);
        shake.firstID = object->GetInstanceID();
        shake.changed.notify_all();
        // The limit turns a deadlock into a failure. If the main thread had to wait for the lock
        // held by the loader, mainDone could not be set; after ten seconds the loader gives up,
        // goes on and leaves timedOut set.
        if (!shake.changed.wait_for(lock, std::chrono::seconds(10), [&]() { return shake.mainDone; }))
            shake.timedOut = true;
    };
    // ids and fileIDs are captured by reference and used by the loader, so the main thread leaves
    // them alone until the join.
    std::thread loader([&]() {
        manager.LoadFileCompletelyThreaded(path.c_str(), fileIDs.data(), ids.data(), (int)ids.size(), false, progress);
    });

    int firstID = 0;
    {
        std::unique_lock<std::mutex> lock(handshake.mutex);
        // The predicate covers the case where the loader published its ID before this wait began.
        // Zero means that no object has been reported yet.
        handshake.changed.wait(lock, [&]() { return handshake.firstID != 0; });
        firstID = handshake.firstID;
    }
    Object* partial = manager.GetPartiallyLoadedObject(firstID);
    EXPECT_NE(nullptr, partial);
    EXPECT_EQ(nullptr, Object::IDToPointer(firstID));
    // Reading an object the loader has completed must hand over that same instance, not create a
    // second one from the file, and must make it visible in the instance-ID map.
    Object* read = manager.ReadObject(firstID, kDefaultAwakeFromLoad);
    EXPECT_EQ(partial, read);
    EXPECT_EQ(read, Object::IDToPointer(firstID));
    {
        // Setting the flag under the mutex prevents a lost wakeup: the loader cannot be between
        // testing its predicate and going to sleep.
        std::lock_guard<std::mutex> lock(handshake.mutex);
        handshake.mainDone = true;
        EXPECT_FALSE(handshake.timedOut);
    }
    handshake.changed.notify_all();
    loader.join();
    EXPECT_FALSE(handshake.timedOut);
    EXPECT_EQ(40, handshake.loaded.load());
    m_Loaded.insert(m_Loaded.end(), ids.begin(), ids.end());

    // Only the first object has been integrated by hand. Its awake must have run exactly once,
    // even though the bulk load that produced it went on afterwards.
    int awakeOnMain = 0;
    for (const AwakeEvent& event : TakeAwakeEvents())
        if (event.what == "awake" && event.instanceID == firstID)
            ++awakeOnMain;
    EXPECT_EQ(1, awakeOnMain);
    EXPECT_EQ(nullptr, manager.GetPartiallyLoadedObject(firstID));
}

// Lock order under load: the main thread reads, looks up and integrates while bulk loads run (checked by
// ThreadSanitizer when built with it).
TEST_F(PersistentThreadTest, MainThreadReadsWhileBulkLoadsRun)
{
    const std::string first = m_Folder.Path("first.assets");
    const std::string second = m_Folder.Path("second.assets");
    std::vector<std::pair<int64_t, Object*> > objects;
    for (int i = 1; i <= 30; ++i)
        objects.push_back(std::make_pair((int64_t)i, (Object*)Thing(i)));
    m_Folder.Write(first, objects);
    objects.clear();
    LoadedThing* target = Thing(0);
    // target represents file ID 5 of the first file while the second is written, so the things
    // there refer to that stored object through both m_Ref and m_Immediate.
    GetPersistentManager().MakeObjectPersistent(target->GetInstanceID(), first.c_str(), 5);
    for (int i = 1; i <= 30; ++i)
        objects.push_back(std::make_pair((int64_t)i, (Object*)Thing(100 + i, target, target)));
    m_Folder.Write(second, objects, {first});
    GetPersistentManager().MakeObjectUnpersistent(target->GetInstanceID(), kDontDestroyFromFile);
    DestroySingleObject(target);

    PersistentManager& manager = GetPersistentManager();
    std::vector<int> firstIDs, secondIDs;
    for (int i = 1; i <= 30; ++i)
    {
        // The IDs are obtained before anything is loaded, so both threads can name the same
        // objects from the start.
        firstIDs.push_back(manager.GetInstanceIDFromPathAndFileID(first.c_str(), i));
        secondIDs.push_back(manager.GetInstanceIDFromPathAndFileID(second.c_str(), i));
    }
    std::atomic<bool> done{false};
    std::thread loader([&]() {
        // A copy for the loader, because the main thread reads secondIDs while the load runs.
        std::vector<int> ids = secondIDs;
        LoadProgress progress;
        manager.LoadObjectsThreaded(ids.data(), (int)ids.size(), progress);
        std::vector<int64_t> fileIDs;
        for (int i = 1; i <= 30; ++i)
            fileIDs.push_back(i);
        std::vector<int> instanceIDs(fileIDs.size());
        // Some of these objects may already exist by now, through the references from the second
        // file or the main thread's reads, so this bulk load also has to cope with objects that
        // are present.
        manager.LoadFileCompletelyThreaded(first.c_str(), fileIDs.data(), instanceIDs.data(), 30, false, progress);
        done = true;
    });
    int found = 0;
    // At least three rounds run even if the loader finishes at once, so the main thread's calls
    // are always exercised.
    for (int round = 0; !done || round < 3; ++round)
    {
        for (size_t i = 0; i < firstIDs.size(); i += 3)
        {
            // Whether an object is partially loaded at this instant depends on timing, so null is
            // fine here. The count only feeds the loose check that something was found.
            if (manager.GetPartiallyLoadedObject(secondIDs[i]) != nullptr)
                ++found;
            if (Object* object = ReadObjectFromPersistentManager(firstIDs[i]))
                found += object->GetInstanceID() == firstIDs[i] ? 1 : 0;
        }
        std::this_thread::yield();
    }
    loader.join();
    manager.IntegrateAllThreadedObjects();
    m_Loaded.insert(m_Loaded.end(), firstIDs.begin(), firstIDs.end());
    m_Loaded.insert(m_Loaded.end(), secondIDs.begin(), secondIDs.end());
    EXPECT_GT(found, 0);
    for (size_t i = 0; i < secondIDs.size(); ++i)
    {
        LoadedThing* thing = static_cast<LoadedThing*>(Object::IDToPointer(secondIDs[i]));
        ASSERT_NE(nullptr, thing);
        // The things were written with 100 + i for i from 1, so index 0 holds 101 and index 29
        // holds 130.
        EXPECT_EQ(101 + (int)i, thing->m_Value);
        // File ID 5 sits at index 4. Whichever thread loaded it, the reference must lead to the
        // one instance in the map.
        EXPECT_EQ(Object::IDToPointer(firstIDs[4]), (Object*)thing->m_Immediate);
    }
    for (size_t i = 0; i < firstIDs.size(); ++i)
        EXPECT_NE(nullptr, Object::IDToPointer(firstIDs[i]));
}

// Game objects and their transforms reference each other: every reference met while reading is preallocated and
// read before the load returns, and integration links the hierarchy.
TEST_F(PersistentThreadTest, GameObjectHierarchyLoadsOnAThread)
{
    const std::string path = m_Folder.Path("level1");
    Korva::GameObject& ball = CreateGameObject("Ball", "Transform", nullptr);
    Korva::GameObject& gem = CreateGameObject("Gem", "Transform", nullptr);
    gem.QueryComponentTransform()->SetParent(ball.QueryComponentTransform());
    Transform* ballTransform = ball.QueryComponentTransform();
    Transform* gemTransform = gem.QueryComponentTransform();
    PersistentManager& manager = GetPersistentManager();
    const int pathID = manager.InsertPathName(path.c_str());
    const std::pair<int64_t, Object*> objects[] = {
        {1, &ball}, {2, ballTransform}, {3, &gem}, {4, gemTransform}};
    // The four objects are registered before the write begins, since they refer to each other and
    // a reference can be stored only once its target has a file ID.
    for (const std::pair<int64_t, Object*>& object : objects)
        manager.MakeObjectPersistent(object.second->GetInstanceID(), path.c_str(), object.first);
    SerializedFileContents contents;
    for (const std::pair<int64_t, Object*>& object : objects)
        contents.objects.push_back(WrittenObject{object.first, object.second});
    manager.SetActiveNameSpaceForWriting(pathID);
    // Adopted before the write, so the folder removes the file even if the assertion below ends
    // the test.
    m_Folder.Adopt(path);
    ASSERT_TRUE(WriteSerializedFileToPath(contents, SerializedFileWriteOptions(), path));
    manager.ClearActiveNameSpaceForWriting();
    // As with the other fixtures, the instances give up their file IDs before they are destroyed.
    // The gem goes with the ball, as its child.
    for (const std::pair<int64_t, Object*>& object : objects)
        manager.MakeObjectUnpersistent(object.second->GetInstanceID(), kDontDestroyFromFile);
    DestroyObjectHighLevel(&ball, false);
    manager.UnloadStream(path.c_str(), true);

    // Only the gem's game object is asked for: the rest is reached through its references.
    const int gemID = manager.GetInstanceIDFromPathAndFileID(path.c_str(), 3);
    std::thread loader([&]() {
        int ids[] = {gemID};
        LoadProgress progress;
        manager.LoadObjectsThreaded(ids, 1, progress);
    });
    loader.join();
    int ids[4];
    // File IDs 1 to 4 map to ids[0] ball, ids[1] its transform, ids[2] gem and ids[3] its
    // transform. Finding all four proves the references were followed from the gem up to its
    // parent.
    for (int i = 0; i < 4; ++i)
    {
        ids[i] = manager.GetInstanceIDFromPathAndFileID(path.c_str(), i + 1);
        m_Loaded.push_back(ids[i]);
        EXPECT_EQ(nullptr, Object::IDToPointer(ids[i])) << i;
        EXPECT_NE(nullptr, manager.GetPartiallyLoadedObject(ids[i])) << i;
    }
    manager.IntegrateAllThreadedObjects();
    Korva::GameObject* loadedBall = static_cast<Korva::GameObject*>(Object::IDToPointer(ids[0]));
    Korva::GameObject* loadedGem = static_cast<Korva::GameObject*>(Object::IDToPointer(ids[2]));
    ASSERT_NE(nullptr, loadedBall);
    ASSERT_NE(nullptr, loadedGem);
    EXPECT_STREQ("Ball", loadedBall->GetName());
    EXPECT_STREQ("Gem", loadedGem->GetName());
    ASSERT_NE(nullptr, loadedGem->QueryComponentTransform());
    EXPECT_EQ(Object::IDToPointer(ids[3]), loadedGem->QueryComponentTransform());
    EXPECT_EQ(Object::IDToPointer(ids[1]), loadedGem->QueryComponentTransform()->GetParent());
    EXPECT_EQ(1u, loadedBall->QueryComponentTransform()->GetChildrenCount());
    EXPECT_TRUE(loadedBall->IsPersistent());
    // Destroying the root takes the hierarchy with it, so the list is cleared. If an assertion
    // fails earlier, TearDown still has the four IDs.
    DestroyObjectHighLevel(loadedBall, false);
    m_Loaded.clear();
}
