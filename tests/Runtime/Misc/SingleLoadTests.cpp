// Single-mode level loads: what survives them, what they replace, what runs after them, and when they complete.
#include <gtest/gtest.h>

#include <gc/gc.h>

#include <algorithm>
#include <string>
#include <vector>

#include "Platform/ScriptRuntime/brannoc.h"
#include "Runtime/BaseClasses/GameObject.h"
#include "Runtime/BaseClasses/ManagerContext.h"
#include "Runtime/Graphics/LightmapSettings.h"
#include "Runtime/GameCode/DestroyObjectHighLevel.h"
#include "Runtime/Graphics/Transform.h"
#include "Runtime/Misc/LevelLoading.h"
#include "Runtime/Misc/PlayerLoop.h"
#include "Runtime/Misc/PreloadData.h"
#include "Runtime/Misc/PreloadManager.h"
#include "Runtime/Misc/Player.h"
#include "Runtime/Scripting/TextAsset.h"
#include "Runtime/Serialize/PersistentManager.h"
#include "Runtime/Utilities/GlobalCallbacks.h"
#include "SceneLoadTestSupport.h"
#include "Tools/DataBuilder/DataBuilder.h"
#include "Tools/DataBuilder/GameData.h"

namespace
{
const char* const kSharedAssets0 = "sharedassets0.assets";
const char* const kSharedAssets1 = "sharedassets1.assets";

Korva::GameObject* FindGameObject(const char* name)
{
    std::vector<Object*> found;
    Object::FindObjectsOfType(ClassID(GameObject), &found, false);
    for (Object* object : found)
        if (std::string(static_cast<Korva::GameObject*>(object)->GetName()) == name)
            return static_cast<Korva::GameObject*>(object);
    return nullptr;
}

int AssetID(const char* path, int64_t localID)
{
    return GetPersistentManager().GetInstanceIDFromPathAndFileID(path, localID);
}

// A game object of the built file holding a probe that refers to `ref`.
Korva::GameObject& BuildProbed(BuiltFile& file, const char* name, Transform* parent, Object* ref)
{
    Korva::GameObject& gameObject = BuildGameObject(file, name, parent);
    SceneProbe* probe = file.Produce<SceneProbe>();
    probe->m_Ref = PPtr<Object>(ref);
    gameObject.AddComponentInternal(probe);
    return gameObject;
}

// A shared-assets file: its preload data listing `count` text assets (local identifiers 2, 3, ...).
std::vector<TextAsset*> BuildSharedAssets(BuiltFile& shared, int count)
{
    PreloadData* preload = shared.Produce<PreloadData>();
    std::vector<TextAsset*> assets;
    for (int i = 0; i < count; ++i)
    {
        assets.push_back(shared.Produce<TextAsset>());
        assets.back()->SetScript(KorvaStr(("text " + std::to_string(i)).c_str()));
        preload->m_Assets.push_back(PPtr<Object>(assets.back()));
    }
    return assets;
}

// What the scene-loaded callbacks see, before the unused-asset unload behind the level has run.
struct LoadedLevelView
{
    int calls = 0;
    int oldAssetID = 0;
    bool oldAssetAlive = false;
    int oldSettingsID = 0;
    bool oldSettingsAlive = true;
    int lightmapsInContext = -1;
};
LoadedLevelView gLoadedView;

void ObserveLoadedLevelInSingleLoad()
{
    ++gLoadedView.calls;
    gLoadedView.oldAssetAlive = Object::IDToPointer(gLoadedView.oldAssetID) != nullptr;
    gLoadedView.oldSettingsAlive = Object::IDToPointer(gLoadedView.oldSettingsID) != nullptr;
    if (const LightmapSettings* settings = GetLightmapSettingsPtr())
        gLoadedView.lightmapsInContext = settings->GetLightmapCount();
}

TEST_F(SceneLoadTest, ASingleLoadKeepsTheDontDestroyOnLoadObjectsAndWhatTheyReferToAndReplacesTheRest)
{
    PrepareBuiltRuntimeWithFiles([](DataBuilder& builder, BuiltFile& mainData) {
        // sharedassets0: 2 kept (the keeper's), 3 old (the old scene's), 4 kept and unloaded by the script.
        std::vector<TextAsset*> first = BuildSharedAssets(builder.AddFile(kSharedAssets0), 3);
        BuildProbed(mainData, "Keeper", nullptr, first[0]);
        Korva::GameObject& old = BuildProbed(mainData, "Old", nullptr, first[1]);
        BuildGameObject(mainData, "OldChild", old.QueryComponentTransform());
        BuildGameObject(mainData, "Adopted", nullptr);
        BuildGameObject(mainData, "Marked", nullptr);
        mainData.Produce<LightmapSettings>()->SetLightmaps(std::vector<LightmapData>(2));

        // level 1 and its own asset.
        std::vector<TextAsset*> second = BuildSharedAssets(builder.AddFile(kSharedAssets1), 1);
        BuiltFile& level = builder.AddFile("level0");
        Korva::GameObject& root = BuildProbed(level, "Root", nullptr, second[0]);
        BuildProbed(level, "Child", root.QueryComponentTransform(), nullptr);
        level.Produce<LightmapSettings>()->SetLightmaps(std::vector<LightmapData>(1));
    });
    ASSERT_TRUE(StartPlayer());

    Korva::GameObject* keeper = FindGameObject("Keeper");
    Korva::GameObject* adopted = FindGameObject("Adopted");
    Korva::GameObject* marked = FindGameObject("Marked");
    ASSERT_TRUE(keeper != nullptr && adopted != nullptr && marked != nullptr);
    const int keptAsset = AssetID(kSharedAssets0, 2);
    const int oldAsset = AssetID(kSharedAssets0, 3);
    ASSERT_TRUE(Alive(keptAsset) && Alive(oldAsset));
    const int oldID = FindGameObject("Old")->GetInstanceID();
    const int oldChildID = FindGameObject("OldChild")->GetInstanceID();
    LightmapSettings* oldSettings = GetLightmapSettingsPtr();
    ASSERT_NE(nullptr, oldSettings);
    ASSERT_EQ(2, oldSettings->GetLightmapCount());
    const int oldSettingsID = oldSettings->GetInstanceID();

    // What a script does before the load: re-parent two objects under the keeper, one of them marked to be kept
    // already, mark the keeper's own probe, and keep the keeper; an object kept and destroyed again leaves a dead
    // entry in front.
    Transform* keeperTransform = keeper->QueryComponentTransform();
    SceneProbe* keeperProbe = keeper->QueryComponent<SceneProbe>();
    ASSERT_NE(nullptr, keeperProbe);
    keeperProbe->SetHideFlags(kKeepAcrossUnloadHideFlag);
    ASSERT_TRUE(adopted->QueryComponentTransform()->SetParent(keeperTransform));
    marked->SetHideFlags(kKeepAcrossUnloadHideFlag);
    ASSERT_TRUE(marked->QueryComponentTransform()->SetParent(keeperTransform));
    Korva::GameObject* gone = NewGameObject("gone", nullptr, 0);
    DontDestroyOnLoad(*gone);
    DontDestroyOnLoad(*keeper);
    DestroyObjectHighLevel(gone);
    // A kept asset unloaded again is gone too, though its file could bring it back.
    const int unloadedAsset = AssetID(kSharedAssets0, 4);
    ASSERT_TRUE(Alive(unloadedAsset));
    DontDestroyOnLoad(*Object::IDToPointer(unloadedAsset));
    DestroyObjectHighLevel(Object::IDToPointer(unloadedAsset));

    gLoadedView = LoadedLevelView();
    gLoadedView.oldAssetID = oldAsset;
    gLoadedView.oldSettingsID = oldSettingsID;
    GlobalCallbacks::Get().didLoadLevel.Register(&ObserveLoadedLevelInSingleLoad);
    AsyncOperation* operation =
        LoadLevelOperation::LoadLevel("level0", kSharedAssets1, 1, LoadLevelOperation::kLoadLevel, false);
    GetPreloadManager().WaitForAllAsyncOperationsToComplete();
    GlobalCallbacks::Get().didLoadLevel.Unregister(&ObserveLoadedLevelInSingleLoad);
    ASSERT_TRUE(operation->IsDone());
    EXPECT_FLOAT_EQ(1.0f, operation->GetProgress());
    operation->Release();
    EXPECT_EQ(1, PlayerGetLoadedLevel());

    // The kept set and the new scene; the old scene is gone.
    EXPECT_EQ((std::vector<std::string>{"Adopted", "Child", "Keeper", "Marked", "Root"}), LiveGameObjectNames());
    EXPECT_FALSE(Alive(oldID));
    EXPECT_FALSE(Alive(oldChildID));
    ASSERT_EQ(keeper, FindGameObject("Keeper"));
    EXPECT_EQ(keeperTransform, adopted->QueryComponentTransform()->GetParent());

    // The level's own lightmap settings replace the old ones in the manager context, before the scene-loaded
    // callbacks run.
    EXPECT_FALSE(gLoadedView.oldSettingsAlive);
    EXPECT_EQ(1, gLoadedView.lightmapsInContext);
    EXPECT_FALSE(Alive(oldSettingsID));
    LightmapSettings* newSettings = GetLightmapSettingsPtr();
    ASSERT_NE(nullptr, newSettings);
    EXPECT_EQ(1, newSettings->GetLightmapCount());
    std::vector<Object*> allSettings;
    EXPECT_EQ(1, Object::FindObjectsOfType(ClassID(LightmapSettings), &allSettings, false));

    // The loader's marks are taken off again; the script's own mark stays.
    const struct
    {
        const char* what;
        Object* object;
        int flags;
    } flags[] = {{"keeper", keeper, 0},
                 {"keeper's transform", keeperTransform, 0},
                 {"keeper's probe", keeperProbe, kKeepAcrossUnloadHideFlag},
                 {"adopted", adopted, 0},
                 {"kept asset", Object::IDToPointer(keptAsset), 0},
                 {"marked", marked, kKeepAcrossUnloadHideFlag},
                 {"marked's transform", marked->QueryComponentTransform(), kKeepAcrossUnloadHideFlag}};
    for (const auto& entry : flags)
    {
        SCOPED_TRACE(entry.what);
        ASSERT_NE(nullptr, entry.object);
        EXPECT_EQ(entry.flags, entry.object->GetHideFlags());
    }

    // The old scene's asset outlived the scene until the unload behind the level; the keeper's asset stays.
    EXPECT_EQ(1, gLoadedView.calls);
    EXPECT_TRUE(gLoadedView.oldAssetAlive);
    EXPECT_FALSE(Alive(oldAsset));
    EXPECT_TRUE(Alive(keptAsset));
    EXPECT_TRUE(Alive(AssetID(kSharedAssets1, 2))) << "the new scene refers to it";

    // Every game object with a probe heard of the level once, the kept one included.
    std::vector<std::string> heard = SceneProbe::s_LevelsLoaded;
    std::sort(heard.begin(), heard.end());
    EXPECT_EQ((std::vector<std::string>{"Child:1", "Keeper:1", "Root:1"}), heard);

    // The dead entries are dropped, without reading the asset back, and the keeper stays listed for the next
    // load.
    const dynamic_array<PPtr<Object> >& kept = GetLevelLoading().m_DontDestroyOnLoad;
    ASSERT_FALSE(kept.empty());
    for (size_t i = 0; i < kept.size(); ++i)
        EXPECT_EQ(keeper->GetInstanceID(), kept[i].GetInstanceID()) << i;

    // The same level again, as a restart does: a new copy replaces the first, the kept set stays once more.
    const int firstRootID = FindGameObject("Root")->GetInstanceID();
    const int newAsset = AssetID(kSharedAssets1, 2);
    SceneProbe::s_LevelsLoaded.clear();
    AsyncOperation* again =
        LoadLevelOperation::LoadLevel("level0", kSharedAssets1, 1, LoadLevelOperation::kLoadLevel, true);
    GetPreloadManager().WaitForAllAsyncOperationsToComplete();
    EXPECT_TRUE(again->IsDone());
    again->Release();
    EXPECT_EQ((std::vector<std::string>{"Adopted", "Child", "Keeper", "Marked", "Root"}), LiveGameObjectNames());
    EXPECT_FALSE(Alive(firstRootID));
    EXPECT_EQ(keeper, FindGameObject("Keeper"));
    EXPECT_EQ(0, keeper->GetHideFlags());
    EXPECT_EQ(kKeepAcrossUnloadHideFlag, keeperProbe->GetHideFlags());
    EXPECT_EQ(kKeepAcrossUnloadHideFlag, marked->GetHideFlags());
    EXPECT_TRUE(Alive(keptAsset));
    EXPECT_TRUE(Alive(newAsset));
    heard = SceneProbe::s_LevelsLoaded;
    std::sort(heard.begin(), heard.end());
    EXPECT_EQ((std::vector<std::string>{"Child:1", "Keeper:1", "Root:1"}), heard);
    std::vector<Object*> settingsAgain;
    EXPECT_EQ(1, Object::FindObjectsOfType(ClassID(LightmapSettings), &settingsAgain, false));
}
}

namespace
{
// The fixture with the script runtime up. The runtime keeps tables in static storage that outlive the allocators
// RuntimeCleanup destroys: this process ends with the runtime still up.
class ScriptedSceneLoadTest : public SceneLoadTest
{
protected:
    void SetUp() override
    {
        SceneLoadTest::SetUp();
        ASSERT_NE(nullptr, brannoc_init("Brannoc Root Domain"));
    }

    void TearDown() override
    {
        if (IsRuntimeInitialized())
            PlayerCleanup(true);
        m_CleanedUp = true;
        SceneLoadTest::TearDown();
    }
};

struct CleanupView
{
    int cleanups = 0;
    GC_word collectionsAtCleanup = 0;
    GC_word collectionsAtLoaded = 0;
};
CleanupView gCleanupView;

void ObserveCleanupAfterLoad()
{
    ++gCleanupView.cleanups;
    gCleanupView.collectionsAtCleanup = GC_get_gc_no();
    testprobe::Trace("cleanupAfterLoad callback");
}

void ObserveLevelLoaded()
{
    gCleanupView.collectionsAtLoaded = GC_get_gc_no();
    testprobe::Trace("didLoadLevel callback");
}

void LoadAndWait(LoadLevelOperation::LoadingMode mode)
{
    AsyncOperation* operation = LoadLevelOperation::LoadLevel("level0", kSharedAssets1, 1, mode, false);
    GetPreloadManager().WaitForAllAsyncOperationsToComplete();
    EXPECT_TRUE(operation->IsDone());
    operation->Release();
}

TEST_F(ScriptedSceneLoadTest, TheCleanUpAfterASingleLoadRunsItsCallbacksAndCollectsTheScriptHeapOnce)
{
    PrepareBuiltRuntimeWithFiles([](DataBuilder& builder, BuiltFile&) {
        std::vector<TextAsset*> assets = BuildSharedAssets(builder.AddFile(kSharedAssets1), 1);
        BuildProbed(builder.AddFile("level0"), "Root", nullptr, assets[0]);
    });
    ASSERT_TRUE(StartPlayer());
    ASSERT_NE(nullptr, GetManagerFromContext(ManagerContext::kBrannocManager));

    gCleanupView = CleanupView();
    GlobalCallbacks::Get().cleanupAfterLoad.Register(&ObserveCleanupAfterLoad);
    GlobalCallbacks::Get().didLoadLevel.Register(&ObserveLevelLoaded);
    testprobe::TraceLog().clear();
    testprobe::TraceEnabled() = true;
    const GC_word collectionsBefore = GC_get_gc_no();
    LoadAndWait(LoadLevelOperation::kLoadLevel);
    const GC_word collectionsAfter = GC_get_gc_no();

    EXPECT_EQ(1, gCleanupView.cleanups);
    EXPECT_EQ(1u, gCleanupView.collectionsAtLoaded - gCleanupView.collectionsAtCleanup)
        << "one collection between the clean-up callbacks and the scene-loaded callbacks";
    EXPECT_EQ(1u, collectionsAfter - collectionsBefore) << "and no other during the load and the unload behind it";
    EXPECT_LT(Position("UnloadGameScene"), Position("cleanupAfterLoad callback"));
    EXPECT_LT(Position("cleanupAfterLoad callback"), Position("didLoadLevel callback"));
    EXPECT_LT(Position("didLoadLevel callback"), testprobe::TraceLog().size());

    // An additive load cleans nothing up.
    LoadAndWait(LoadLevelOperation::kLoadAdditiveLevel);
    testprobe::TraceEnabled() = false;
    GlobalCallbacks::Get().cleanupAfterLoad.Unregister(&ObserveCleanupAfterLoad);
    GlobalCallbacks::Get().didLoadLevel.Unregister(&ObserveLevelLoaded);
    EXPECT_EQ(1, gCleanupView.cleanups);
    EXPECT_EQ((std::vector<std::string>{"Root", "Root"}), LiveGameObjectNames());
}
}

namespace
{
void TraceFrameStart()
{
    testprobe::Trace("frame start");
}

void TraceAfterPreloading()
{
    testprobe::Trace("after preloading");
}

// The slots of the frame stand for the stages around the preload step: one before it, one right after it.
struct FrameStageProbes
{
    FrameStageProbes()
    {
        gPlayerLoopCallbacks.Reserved21 = &TraceFrameStart;
        gPlayerLoopCallbacks.TextRenderingGarbageCollect = &TraceAfterPreloading;
    }
    ~FrameStageProbes()
    {
        gPlayerLoopCallbacks.Reserved21 = nullptr;
        gPlayerLoopCallbacks.TextRenderingGarbageCollect = nullptr;
    }
};

TEST_F(SceneLoadTest, ASynchronousLoadCompletesInTheNextFramesPreloadStepBeforeItsScriptsRun)
{
    PrepareBuiltRuntimeWithFiles([](DataBuilder& builder, BuiltFile&) {
        BuiltFile& level = builder.AddFile("level0");
        Korva::GameObject& root = BuildProbed(level, "Root", nullptr, nullptr);
        root.AddComponentInternal(level.Produce<TracingBehaviour>());
    });
    ASSERT_TRUE(StartPlayer());
    TracingBehaviour* kept = AddBehaviour("kept");
    DontDestroyOnLoad(kept->GetGameObject());
    AddBehaviour("old");
    PlayerLoop(false, true, nullptr);

    FrameStageProbes probes;
    AsyncOperation* operation = LoadLevelOperation::LoadLevel("level0", "", 1, LoadLevelOperation::kLoadLevel, true);
    EXPECT_FALSE(operation->IsDone());
    StartTracing();
    PlayerLoop(false, true, nullptr);
    StopTracing();
    EXPECT_TRUE(operation->IsDone()) << "within one frame";
    EXPECT_FLOAT_EQ(1.0f, operation->GetProgress());
    operation->Release();

    // The loaded scene's behaviour carries no name: its lines start with the colon.
    const std::vector<std::string>& trace = testprobe::TraceLog();
    const size_t loaded = Position(":OnLevelWasLoaded:1");
    ASSERT_LT(loaded, trace.size());
    EXPECT_LT(Position("frame start"), Position("PreloadManager::UpdatePreloading"));
    EXPECT_LT(Position("PreloadManager::UpdatePreloading"), Position("UnloadGameScene"));
    EXPECT_LT(Position("UnloadGameScene"), loaded);
    EXPECT_LT(loaded, Position("after preloading"));
    EXPECT_LT(Position("after preloading"), Position("kept:Update"));
    EXPECT_LT(Position("kept:Update"), trace.size()) << "the kept behaviour's update runs in the same frame";
    EXPECT_EQ(trace.size(), Position("old:Update")) << "the old scene's behaviour is gone before the update";
    EXPECT_EQ((std::vector<std::string>{"Root:1"}), SceneProbe::s_LevelsLoaded);
    EXPECT_FALSE(GetPreloadManager().IsLoadingOrQueued()) << "the unload behind it completed in the same step";
}
}
