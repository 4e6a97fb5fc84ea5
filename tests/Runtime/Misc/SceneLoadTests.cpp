/*
 * Runs level loads and unloads through a started player and checks what is left in memory. The
 * loading tests write scene files with DataBuilder, queue a LoadLevelOperation, and let the
 * preload manager finish it, either by waiting or by stepping frames. Results are then read from
 * live objects, the manager context, the operation's progress and the trace log. Instance IDs are
 * noted before an unload because the pointers do not outlive it, and an operation is released
 * after its last reading.
 */
#include <gtest/gtest.h>

#include <algorithm>
#include <string>
#include <vector>

#include "LogCapture.h"
#include "SceneLoadTestSupport.h"
#include "Runtime/BaseClasses/GameManager.h"
#include "Runtime/BaseClasses/GameObject.h"
#include "Runtime/BaseClasses/ManagerContext.h"
#include "Runtime/BaseClasses/ObjectDefines.h"
#include "Runtime/GfxDevice/GfxDevice.h"
#include "fakes/RecordingGfxDevice.h"
#include "Runtime/Graphics/Transform.h"
#include "Runtime/Misc/BuiltinResourceManager.h"
#include "Runtime/Input/TimeManager.h"
#include "Runtime/Misc/LevelLoading.h"
#include "Runtime/Misc/PlayerLoop.h"
#include "Runtime/Misc/PreloadData.h"
#include "Runtime/Misc/PreloadManager.h"
#include "Runtime/Misc/Player.h"
#include "Runtime/Misc/SaveAndLoadHelper.h"
#include "Runtime/Scripting/TextAsset.h"
#include "Runtime/Serialize/PersistentManager.h"
#include "Runtime/Threads/Thread.h"
#include "Runtime/Utilities/GlobalCallbacks.h"
#include "Tools/DataBuilder/DataBuilder.h"
#include "Tools/DataBuilder/GameData.h"
#include "Tools/DataBuilder/LoaderFixture.h"

namespace
{
// Puts the callback into the same trace as the destroyed objects, so its place among them can be
// compared.
void TraceSceneUnloaded()
{
    testprobe::Trace("didUnloadScene callback");
}

// What a level load has brought in when the scene-loaded callbacks run, before the unused-asset unload.
int gLoadedLevelManagers = -1;
// Starts false, as the count above starts at -1, so the checks fail if the callback did not run.
bool gSharedAssetsAlive = false;

// Looks up pointers by instance ID, which does not load anything, so observing cannot itself bring
// in the assets it asks about. Local IDs 1 and 2 are the preload list and its asset, in the order
// the test produces them.
void ObserveLoadedLevel()
{
    std::vector<Object*> found;
    gLoadedLevelManagers = Object::FindObjectsOfType(SceneLevelManager::GetClassIDStatic(), &found, false);
    PersistentManager& manager = GetPersistentManager();
    gSharedAssetsAlive =
        Object::IDToPointer(manager.GetInstanceIDFromPathAndFileID("sharedassets1.assets", 1)) != nullptr &&
        Object::IDToPointer(manager.GetInstanceIDFromPathAndFileID("sharedassets1.assets", 2)) != nullptr;
}

TEST_F(SceneLoadTest, UnloadDestroysRootsThenTheRestThenLevelManagersAndKeepsTheOthers)
{
    StartPlayerOrFail();
    Korva::GameObject* root = NewGameObject("root", nullptr, 0);
    const int child = NewGameObject("child", root, 0)->GetInstanceID();
    // Neither a root nor under one: goes in the second pass.
    const int loose = NewGameObject("loose", nullptr, 0, false)->GetInstanceID();
    // The flag protects this object but not its child: underKept carries no flag of its own and is
    // expected to go, though its parent stays.
    Korva::GameObject* kept = NewGameObject("kept", nullptr, kKeepAcrossUnloadHideFlag);
    const int underKept = NewGameObject("underKept", kept, 0)->GetInstanceID();
    const int asset = NewAsset("asset", 0)->GetInstanceID();
    // Built like "loose", without a transform or flags. Being tied to a file is the one
    // difference, and it is what spares this object.
    Korva::GameObject* persistent = NewGameObject("persistent", nullptr, 0, false);
    GetPersistentManager().MakeObjectPersistent(persistent->GetInstanceID(), "level9", 5);
    ASSERT_TRUE(persistent->IsPersistent());
    SceneLevelManager* levelManager = static_cast<SceneLevelManager*>(
        Object::Produce(SceneLevelManager::GetClassIDStatic(), 0, kMemBaseObject, kCreateObjectDefault));
    levelManager->Reset();
    // The unload is expected to find the manager through its context slot and to empty that slot,
    // which is checked below.
    SetManagerPtrInContext(ManagerContext::kRenderSettings, levelManager);
    Watch(levelManager, "levelManager");
    Object* inputManager = GetManagerFromContext(ManagerContext::kInputManager);
    ASSERT_NE(nullptr, inputManager);

    dynamic_array<int> collected(kMemTempAlloc);
    CollectSceneGameObjects(collected);
    std::vector<int> sceneObjects(collected.begin(), collected.end());
    std::sort(sceneObjects.begin(), sceneObjects.end());
    // Left out are "kept" for its flag, "persistent" for its file and "asset" for not being a game
    // object. Both lists are sorted because the collecting order is not part of the contract.
    std::vector<int> expectedScene = {root->GetInstanceID(), child, loose, underKept};
    std::sort(expectedScene.begin(), expectedScene.end());
    EXPECT_EQ(expectedScene, sceneObjects);

    LogCapture log;
    GlobalCallbacks::Get().didUnloadScene.Register(&TraceSceneUnloaded);
    StartTracing();
    UnloadGameScene();
    StopTracing();
    // The callback list is global, so a callback left registered would go on writing into the
    // traces of later tests.
    GlobalCallbacks::Get().didUnloadScene.Unregister(&TraceSceneUnloaded);

    // An untraced name gets the trace's size as its position, so each comparison proves just its
    // left side. The chain runs from the roots over the loose objects and the level manager to the
    // callback, and the final check against the size proves the callback itself.
    EXPECT_LT(Position("destroyed:root"), Position("destroyed:loose"));
    EXPECT_LT(Position("destroyed:child"), Position("destroyed:loose"));
    EXPECT_LT(Position("destroyed:root"), Position("destroyed:underKept"));
    EXPECT_LT(Position("destroyed:loose"), Position("destroyed:levelManager"));
    EXPECT_LT(Position("destroyed:underKept"), Position("destroyed:levelManager"));
    EXPECT_LT(Position("destroyed:levelManager"), Position("didUnloadScene callback"));
    EXPECT_LT(Position("didUnloadScene callback"), testprobe::TraceLog().size());
    EXPECT_FALSE(Alive(child));
    EXPECT_EQ(nullptr, GetManagerFromContext(ManagerContext::kRenderSettings));

    EXPECT_TRUE(Alive(kept->GetInstanceID()));
    EXPECT_EQ(kKeepAcrossUnloadHideFlag, kept->GetHideFlags());
    EXPECT_TRUE(Alive(asset));
    EXPECT_TRUE(Alive(persistent->GetInstanceID()));
    EXPECT_EQ(inputManager, GetManagerFromContext(ManagerContext::kInputManager));

    int unloadLines = 0;
    // The prefix has 12 characters and the ending 4, so a length above 16 guarantees something
    // between them where the time stands. "UnloadTime:  ms\n" with no figure has exactly 16 and is
    // not counted.
    for (const LogCapture::Line& line : log.Lines())
        unloadLines += line.text.rfind("UnloadTime: ", 0) == 0 && line.text.size() > 16 &&
                               line.text.compare(line.text.size() - 4, 4, " ms\n") == 0
                           ? 1
                           : 0;
    EXPECT_EQ(1, unloadLines);
}

// With no game objects to collect, an early return for an empty scene would leave the level
// manager alive and its slot filled.
TEST_F(SceneLoadTest, UnloadOfAnEmptySceneStillDestroysTheLevelManagers)
{
    StartPlayerOrFail();
    dynamic_array<int> collected(kMemTempAlloc);
    CollectSceneGameObjects(collected);
    ASSERT_EQ(0u, collected.size());
    SceneLevelManager* levelManager = static_cast<SceneLevelManager*>(
        Object::Produce(SceneLevelManager::GetClassIDStatic(), 0, kMemBaseObject, kCreateObjectDefault));
    levelManager->Reset();
    SetManagerPtrInContext(ManagerContext::kSceneSettings, levelManager);
    // Taken now because the unload destroys the manager and leaves the pointer dangling.
    const int id = levelManager->GetInstanceID();

    LogCapture log;
    UnloadGameScene();
    EXPECT_FALSE(Alive(id));
    EXPECT_EQ(nullptr, GetManagerFromContext(ManagerContext::kSceneSettings));
    bool printed = false;
    for (const LogCapture::Line& line : log.Lines())
        printed = printed || line.text.rfind("UnloadTime: ", 0) == 0;
    EXPECT_TRUE(printed);
}

TEST_F(SceneLoadTest, SingleLoadBringsTheFilteredSceneAndItsPreloadedAssetsAndReplacesTheOldScene)
{
    StartPlayerOrFail();
    Korva::GameObject* old = NewGameObject("old", nullptr, 0);
    const int oldID = old->GetInstanceID();
    // Remembered so that the later check can tell the original manager from a copy read out of the
    // scene file.
    TimeManager* timeManager = static_cast<TimeManager*>(GetManagerFromContext(ManagerContext::kTimeManager));
    ASSERT_NE(nullptr, timeManager);

    // Level 1 with a level manager and a stray global manager; its shared assets with a preload list.
    {
        // The counts after the load take in every live object of a class, so the builder gets a
        // block of its own that ends before the load begins.
        DataBuilder builder;
        BuiltFile& level = builder.AddFile("level0");
        Korva::GameObject& root = BuildGameObject(level, "Root", nullptr);
        BuildGameObject(level, "Child", root.QueryComponentTransform());
        TracingBehaviour* behaviour = level.Produce<TracingBehaviour>();
        ASSERT_NE(nullptr, behaviour);
        root.AddComponentInternal(behaviour);
        ASSERT_NE(nullptr, level.Produce<SceneLevelManager>());
        ASSERT_NE(nullptr, level.Produce<TimeManager>());

        BuiltFile& shared = builder.AddFile("sharedassets1.assets", 1);
        // Produced before the asset, which fixes the local IDs that ObserveLoadedLevel and the
        // later lookup rely on: 1 for the list, 2 for the asset.
        PreloadData* preload = shared.Produce<PreloadData>();
        ASSERT_NE(nullptr, preload);
        Object* asset = shared.Produce(TracingBehaviour::GetClassIDStatic());
        ASSERT_NE(nullptr, asset);
        preload->m_Assets.push_back(PPtr<Object>(asset));
        ASSERT_TRUE(builder.WriteFiles(m_DataFolder));
    }

    // Cleared after the files are built, so entries caused by building them cannot be mistaken for
    // the load's.
    testprobe::TraceLog().clear();
    testprobe::TraceEnabled() = true;
    // The callback is the one moment at which the shared assets can be seen: by the time the wait
    // below returns, the unload behind the level has removed them.
    GlobalCallbacks::Get().didLoadLevel.Register(&ObserveLoadedLevel);
    AsyncOperation* operation =
        LoadLevelOperation::LoadLevel("level0", "sharedassets1.assets", 1, LoadLevelOperation::kLoadLevel, false);
    // Covers the level and also the unused-asset unload queued behind it.
    GetPreloadManager().WaitForAllAsyncOperationsToComplete();
    StopTracing();
    EXPECT_TRUE(operation->IsDone());
    EXPECT_FLOAT_EQ(1.0f, operation->GetProgress());
    operation->Release();

    EXPECT_FALSE(Alive(oldID)) << "the old scene is unloaded";
    EXPECT_EQ(1, PlayerGetLoadedLevel());

    GlobalCallbacks::Get().didLoadLevel.Unregister(&ObserveLoadedLevel);
    EXPECT_EQ(1, gLoadedLevelManagers) << "level managers are kept in a single load";
    EXPECT_TRUE(gSharedAssetsAlive) << "the preloaded asset and the whole shared-assets file";

    std::vector<Object*> found;
    Object::FindObjectsOfType(ClassID(GameObject), &found, false);
    std::vector<std::string> names;
    for (Object* object : found)
        if ((object->GetHideFlags() & 1) == 0) // hidden from the hierarchy: the engine's own objects
            names.push_back(static_cast<Korva::GameObject*>(object)->GetName());
    std::sort(names.begin(), names.end());
    // The exact list shows both that the scene arrived and that "old" is gone; a leftover or
    // doubled object would lengthen it.
    EXPECT_EQ((std::vector<std::string>{"Child", "Root"}), names);

    found.clear();
    Object::FindObjectsOfType(ClassID(TimeManager), &found, false);
    ASSERT_EQ(1u, found.size()) << "global managers never come from a scene";
    EXPECT_EQ(timeManager, found[0]);

    // Nothing in the scene refers to them: the unload queued behind the level removes them.
    PersistentManager& manager = GetPersistentManager();
    // The callback saw this asset alive, so its absence here means it was removed, not that it
    // failed to load.
    EXPECT_FALSE(Alive(manager.GetInstanceIDFromPathAndFileID("sharedassets1.assets", 2)));

    const std::vector<std::string>& trace = testprobe::TraceLog();
    EXPECT_NE(trace.end(), std::find(trace.begin(), trace.end(), ":OnLevelWasLoaded:1"))
        << "the loaded scene's behaviour hears of its level";
    // The check above established that the message was traced, so this one also proves that the
    // unload was, and that it came first.
    EXPECT_LT(Position("UnloadGameScene"), Position(":OnLevelWasLoaded:1"));
}
}


namespace
{
TEST_F(SceneLoadTest, SceneFilterKeepsLevelManagersOnlyOutsideAdditiveLoadsAndNeverGlobalManagers)
{
    StartPlayerOrFail();
    struct Case
    {
        int classID;
        bool single, additive, mainData;
    };
    // A global manager is refused in each mode, and a level manager in the additive mode alone,
    // where the current scene keeps its own. The other classes pass in all three modes.
    const Case cases[] = {
        {ClassID(GameObject), true, true, true},
        {ClassID(Transform), true, true, true},
        {ClassID(TimeManager), false, false, false},
        {SceneLevelManager::GetClassIDStatic(), true, false, true},
        {157, true, true, true},
        {196, true, true, true},
    };
    // Each row is tried in three modes, which makes 18 checks for 6 rows. The class ID in the
    // message tells which row failed.
    for (const Case& entry : cases)
    {
        EXPECT_EQ(entry.single, LoadLevelOperation::ShouldLoadSceneObject(entry.classID, LoadLevelOperation::kLoadLevel))
            << entry.classID;
        EXPECT_EQ(entry.additive,
                  LoadLevelOperation::ShouldLoadSceneObject(entry.classID, LoadLevelOperation::kLoadAdditiveLevel))
            << entry.classID;
        EXPECT_EQ(entry.mainData,
                  LoadLevelOperation::ShouldLoadSceneObject(entry.classID, LoadLevelOperation::kLoadMainData))
            << entry.classID;
    }
}
}

namespace
{
TEST_F(SceneLoadTest, AHeldAsynchronousLoadStaysAtNineTenthsUntilActivationIsAllowed)
{
    StartPlayerOrFail();
    {
        DataBuilder builder;
        BuildFixtureSecondScene(builder.AddFile("level0"));
        ASSERT_TRUE(builder.WriteFiles(m_DataFolder));
    }
    const int oldID = NewGameObject("old", nullptr, 0)->GetInstanceID();
    // An asset nothing refers to: the unload behind the level removes it.
    Object* unused = Object::Produce(ClassID(TextAsset), 0, kMemBaseObject, kCreateObjectDefault);
    unused->Reset();
    const int unusedID = unused->GetInstanceID();

    AsyncOperation* operation = LoadLevelOperation::LoadLevel("level0", "", 1, LoadLevelOperation::kLoadLevel, false);
    // Has to come before the wait below, which would otherwise carry the load through to
    // activation.
    operation->SetAllowSceneActivation(false);
    // Must return although the level is unfinished: an operation held back by its caller may not
    // block the wait forever.
    GetPreloadManager().WaitForAllAsyncOperationsToComplete();
    EXPECT_FALSE(operation->IsDone());
    // The last tenth stands for activation, so 1.0 appears only once the new scene has replaced
    // the old one.
    EXPECT_FLOAT_EQ(0.9f, operation->GetProgress());
    EXPECT_TRUE(Alive(oldID)) << "the old scene stays until the new one is activated";

    // Frames go by: the load stays where it is, and the unload behind it may load but does not complete.
    for (int frame = 0; frame < 5; ++frame)
    {
        // A short pause gives work outside the main loop time to advance, so the checks would
        // notice a load that slips through after a few frames.
        Thread::Sleep(0.002);
        PlayerLoop(false, true, nullptr);
        EXPECT_FALSE(operation->IsDone()) << frame;
        EXPECT_FLOAT_EQ(0.9f, operation->GetProgress()) << frame;
    }
    EXPECT_TRUE(Alive(oldID));
    EXPECT_TRUE(Alive(unusedID));
    // The two are the held level and the unload behind it. The queues are added together because
    // the unload may still be waiting or may already have moved on to integration.
    EXPECT_EQ(2u, GetPreloadManager().GetWaitingCount() + GetPreloadManager().GetIntegrationCount());

    // Allowed, the level completes in the next frame; the unload follows in later frames.
    operation->SetAllowSceneActivation(true);
    // A single frame has to be enough here, since loading is finished and just the activation was
    // outstanding.
    PlayerLoop(false, true, nullptr);
    EXPECT_TRUE(operation->IsDone());
    EXPECT_FLOAT_EQ(1.0f, operation->GetProgress());
    EXPECT_FALSE(Alive(oldID));
    // The loop ends as soon as the queue is empty. The limit of 2000 frames turns a stuck queue
    // into a failed check instead of a hanging test.
    for (int frame = 0; frame < 2000 && GetPreloadManager().IsLoadingOrQueued(); ++frame)
    {
        Thread::Sleep(0.001);
        PlayerLoop(false, true, nullptr);
    }
    EXPECT_FALSE(GetPreloadManager().IsLoadingOrQueued()) << "the unused-asset unload behind it ran too";
    EXPECT_FALSE(Alive(unusedID));
    operation->Release();

    std::vector<Object*> found;
    Object::FindObjectsOfType(ClassID(GameObject), &found, false);
    // Objects hidden from the hierarchy are the engine's own.
    found.erase(std::remove_if(found.begin(), found.end(),
                               [](Object* object) { return (object->GetHideFlags() & 1) != 0; }),
                found.end());
    // Hidden objects were filtered out above, so this counts the scene's own objects; "old" would
    // make it three.
    EXPECT_EQ(2u, found.size()) << "the level's two game objects";
}
}

namespace
{
TEST_F(SceneLoadTest, TheMainDataLoadBringsTheFirstSceneOnceAndASingleLoadReplacesIt)
{
    // The first scene must be in the main data before the player starts, because starting it is
    // what loads that scene.
    PrepareBuiltRuntime([](BuiltFile& mainData) { BuildFixtureFirstScene(mainData); });
    {
        DataBuilder builder;
        BuildFixtureSecondScene(builder.AddFile("level0"));
        ASSERT_TRUE(builder.WriteFiles(m_DataFolder));
    }
    ASSERT_TRUE(StartPlayer());

    const std::vector<std::string> first = LiveGameObjectNames();
    // Counting names instead of searching for them catches a scene that was loaded twice.
    EXPECT_EQ(1, std::count(first.begin(), first.end(), "Ball"));
    EXPECT_EQ(1, std::count(first.begin(), first.end(), "Main Camera"));
    EXPECT_EQ(1, std::count(first.begin(), first.end(), "Trail"));
    std::vector<Object*> managers;
    EXPECT_EQ(1, Object::FindObjectsOfType(ClassID(TimeManager), &managers, false))
        << "the main-data load leaves out the global managers already loaded";

    AsyncOperation* operation = LoadLevelOperation::LoadLevel("level0", "", 1, LoadLevelOperation::kLoadLevel, true);
    GetPreloadManager().WaitForAllAsyncOperationsToComplete();
    EXPECT_TRUE(operation->IsDone());
    operation->Release();
    // Comparing the whole sorted list also proves that nothing of the first scene is left over.
    EXPECT_EQ((std::vector<std::string>{"Level", "Marker"}), LiveGameObjectNames());
}
}

namespace
{
TEST_F(SceneLoadTest, AnAdditiveLoadKeepsTheCurrentSceneAndLeavesOutItsLevelManagers)
{
    PrepareBuiltRuntime([](BuiltFile& mainData) { BuildFixtureFirstScene(mainData); });
    {
        DataBuilder builder;
        BuiltFile& level = builder.AddFile("level0");
        BuildFixtureSecondScene(level);
        // Puts a level manager into the file on purpose; without it, the count of zero at the end
        // would prove nothing about the filter.
        ASSERT_NE(nullptr, level.Produce<SceneLevelManager>());
        ASSERT_TRUE(builder.WriteFiles(m_DataFolder));
    }
    ASSERT_TRUE(StartPlayer());
    // Taken after the start, so it covers the first scene. The additive load must then raise it by
    // exactly the two objects of level0.
    const size_t before = LiveGameObjectNames().size();

    AsyncOperation* operation =
        LoadLevelOperation::LoadLevel("level0", "", 1, LoadLevelOperation::kLoadAdditiveLevel, false);
    GetPreloadManager().WaitForAllAsyncOperationsToComplete();
    EXPECT_TRUE(operation->IsDone());
    EXPECT_FLOAT_EQ(1.0f, operation->GetProgress());
    operation->Release();

    const std::vector<std::string> names = LiveGameObjectNames();
    EXPECT_EQ(before + 2, names.size());
    // One object from each scene is checked by name, since the total alone could also come out
    // right if some objects had been swapped for others.
    EXPECT_EQ(1, std::count(names.begin(), names.end(), "Ball"));
    EXPECT_EQ(1, std::count(names.begin(), names.end(), "Marker"));
    std::vector<Object*> found;
    EXPECT_EQ(0, Object::FindObjectsOfType(SceneLevelManager::GetClassIDStatic(), &found, false));
    // The operation was given level number 1, yet the number from the main-data start remains; a
    // single load would have changed it to 1.
    EXPECT_EQ(0, PlayerGetLoadedLevel()) << "an additive load leaves the loaded level as it was";
}
}
