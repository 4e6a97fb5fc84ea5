#include <gtest/gtest.h>

#include <algorithm>
#include <string>
#include <vector>

#include "LogCapture.h"
#include "SceneLoadTestSupport.h"
#include "Runtime/Graphics/RenderTexture.h"
#include "Runtime/BaseClasses/ClassRegistration.h"
#include "Runtime/BaseClasses/GameManager.h"
#include "Runtime/BaseClasses/GameObject.h"
#include "Runtime/BaseClasses/ManagerContext.h"
#include "Runtime/BaseClasses/ObjectDefines.h"
#include "Runtime/Camera/GraphicsSettings.h"
#include "Runtime/Graphics/LightmapSettings.h"
#include "Runtime/Graphics/QualitySettings.h"
#include "Runtime/BaseClasses/TagManager.h"
#include "Runtime/GameCode/CallDelayed.h"
#include "Runtime/Input/InputManager.h"
#include "Runtime/Input/TimeManager.h"
#include "Runtime/Misc/BuildSettings.h"
#include "Runtime/Misc/PlayerSettings.h"
#include "Runtime/Misc/ResourceManager.h"
#include "Runtime/Misc/RuntimeInitializeOnLoadManager.h"
#include "Runtime/Scripting/ScriptingManager.h"
#include "Runtime/GfxDevice/GfxDevice.h"
#include "fakes/RecordingGfxDevice.h"
#include "Runtime/Graphics/RenderBufferManager.h"
#include "Runtime/Graphics/ScreenManager.h"
#include "Runtime/Jobs/JobQueue.h"
#include "Runtime/Misc/BuiltinResourceManager.h"
#include "Runtime/Misc/LevelLoading.h"
#include "Runtime/Misc/Player.h"
#include "Runtime/Misc/SaveAndLoadHelper.h"
#include "Runtime/Threads/Thread.h"
#include "Runtime/Utilities/GlobalCallbacks.h"
#include "Runtime/Utilities/ModuleManager.h"

// A class whose start-up and clean-up callbacks join the trace, so that the class steps of the sequences can be
// placed among the stand-in calls.
class SequenceProbe : public Korva::Component
{
    REGISTER_DERIVED_CLASS_WITH_ID(SequenceProbe, Korva::Component, 296)
public:
    SequenceProbe(MemLabelId label, ObjectCreationMode mode) : Korva::Component(label, mode) {}
    // Expected at the end of the start without graphics, after "InitGUIManager".
    static void InitializeClass();
    // Expected in the graphics start, between "Vireshold::InitVireshold" and the loading of the
    // default shaders, so the two class callbacks fall in different sequences.
    static void PostInitializeClass();
    static void CleanupClass() { testprobe::Trace("class cleanup"); }
};

// Hands the three static callbacks to the class registration, which is how the engine's class
// steps come to call them.
IMPLEMENT_CLASS_FULL(SequenceProbe, SequenceProbe, false, &SequenceProbe::InitializeClass,
                     &SequenceProbe::PostInitializeClass, &SequenceProbe::CleanupClass)

namespace
{
// What the real steps before a traced point had done by then.
struct Observed
{
    // The flags start false, so a callback that never ran fails the checks that expect true.
    bool mainThreadRecorded = false;
    bool classesRegistered = false;
    bool managerSlotsNamed = false;
    bool jobSystemCreated = false;
    bool builtinResourcesLoaded = false;
};
// The callbacks return nothing to the test, so they leave their samples in these globals. The
// first test reads them once the start-up call has returned.
Observed gAtModuleInitialize;
Observed gAtPostInitialize;
Observed gAtGraphicsInitialized;

Observed Observe()
{
    Observed observed;
    observed.mainThreadRecorded = Thread::CurrentThreadIsMainThread();
    observed.classesRegistered = Object::ClassIDToRTTI(ClassID(GameObject)) != nullptr;
    // One slot stands for the whole table: the time manager's slot must hold class ID 5. A slot
    // without a class holds -1, as the last test shows for the scene settings.
    observed.managerSlotsNamed = GetManagerContext().m_ManagerClassIDs[ManagerContext::kTimeManager] == 5;
    observed.jobSystemCreated = GetJobQueue() != nullptr;
    observed.builtinResourcesLoaded = GetBuiltinResourceManager().IsInitialized();
    return observed;
}

// Runs inside InitializeEngineNoGraphics, so the sample shows which real steps came before the
// modules' start. The parameter is there only to fit the callback's signature.
void ModuleInitialize(void*)
{
    testprobe::Trace("module initialize");
    gAtModuleInitialize = Observe();
}

void ModuleCleanup()
{
    testprobe::Trace("module cleanup");
}

// The last entry of the first graphics start; its sample is where the builtin resources are first
// seen loaded.
void GraphicsInitialized()
{
    testprobe::Trace("initializedEngineGraphics callback");
    gAtGraphicsInitialized = Observe();
}

// Has to run before InitializeEngineNoGraphics, since that call is expected to run the probe's
// InitializeClass.
void RegisterSequenceProbe()
{
    RegisterClass_SequenceProbe();
}

// Moves the trace's entries that come from the sequences' own stand-ins and callbacks into a list, in order.
std::vector<std::string> TakeTrace()
{
    // TraceLog is shared, so it is copied and then emptied; the next sequence is then compared
    // from its own first entry.
    std::vector<std::string> trace = testprobe::TraceLog();
    testprobe::TraceLog().clear();
    return trace;
}
}

void SequenceProbe::InitializeClass()
{
    testprobe::Trace("class initialize");
}

void SequenceProbe::PostInitializeClass()
{
    testprobe::Trace("class post-initialize");
    gAtPostInitialize = Observe();
}

// The alias gives these tests a suite name of their own while they use the SceneLoadTest fixture.
typedef SceneLoadTest EngineSequenceTest;

// Each step of the three sequences shows by its effect: the stand-ins and the callbacks the steps run record
// themselves in order, and the real steps' effects are seen from the next recorded point.
TEST_F(EngineSequenceTest, StartUpAndCleanUpRunEveryStepInOrderAndGraphicsStartsOnce)
{
    RuntimeInitialize();
    recordinggfx::Install();
    RegisterSequenceProbe();
    // All three callbacks are registered before the first start-up call, because the module one
    // already fires there.
    ModuleManager::Get().initializeModule.Register(&ModuleInitialize);
    ModuleManager::Get().cleanupModule.Register(&ModuleCleanup);
    GlobalCallbacks::Get().initializedEngineGraphics.Register(&GraphicsInitialized);
    // Tracing begins after the set-up, so the first entry expected is "InitializeEngineNoGraphics"
    // itself.
    StartTracing();

    EXPECT_TRUE(InitializeEngineNoGraphics());
    const std::vector<std::string> noGraphics = {
        "InitializeEngineNoGraphics", "module initialize",
        "InitGUIManager", "class initialize"};
    EXPECT_EQ(noGraphics, TakeTrace());
    EXPECT_TRUE(gAtModuleInitialize.mainThreadRecorded);
    EXPECT_TRUE(gAtModuleInitialize.classesRegistered);
    EXPECT_TRUE(gAtModuleInitialize.managerSlotsNamed);
    // The job system comes later than the modules: it is absent here but present at the class
    // post-initialize step of the graphics start.
    EXPECT_FALSE(gAtModuleInitialize.jobSystemCreated);
    // The render buffer and screen managers already exist before graphics starts, the former with
    // no buffer taken.
    ASSERT_NE(nullptr, GetRenderBufferManagerPtr());
    EXPECT_EQ(0u, GetRenderBufferManager().GetTakenCount());
    EXPECT_NE(nullptr, GetScreenManagerPtr());

    // With graphics settings in their slot, their shaders are warmed up.
    GraphicsSettings* settings = static_cast<GraphicsSettings*>(
        Object::Produce(ClassID(GraphicsSettings), 0, kMemBaseObject, kCreateObjectDefault));
    // The start without graphics leaves this slot empty, as the next test asserts, so the test
    // makes the settings and fills the slot itself. CleanupEngine is later expected to empty it
    // again.
    settings->Reset();
    SetManagerPtrInContext(ManagerContext::kGraphicsSettings, settings);
    // Capturing starts before the first graphics call, so the version line falls inside it.
    LogCapture log;
    EXPECT_TRUE(InitializeEngineGraphics(false));
    // The second call must succeed without repeating the work: it adds just its own name, the
    // seventh and last entry of the list below.
    EXPECT_TRUE(InitializeEngineGraphics(false));
    const std::vector<std::string> graphics = {
        "InitializeEngineGraphics", "Vireshold::InitVireshold", "class post-initialize", "Shader::LoadDefaultShaders",
        "GraphicsSettings::WarmupPreloadedShaders", "initializedEngineGraphics callback", "InitializeEngineGraphics"};
    EXPECT_EQ(graphics, TakeTrace());
    EXPECT_TRUE(gAtPostInitialize.jobSystemCreated);
    // Together with the next check this places the loading of builtin resources after class
    // post-initialize and before the graphics callback.
    EXPECT_FALSE(gAtPostInitialize.builtinResourcesLoaded);
    EXPECT_TRUE(gAtGraphicsInitialized.builtinResourcesLoaded);
    // Counts the matching lines instead of stopping at the first, so a second start that logged
    // the version again would give 2 and fail.
    int versionLines = 0;
    for (const LogCapture::Line& line : log.Lines())
        versionLines += line.text == "Initialize engine version: 1.0.3 (4b6f72766131)\n" ? 1 : 0;
    EXPECT_EQ(1, versionLines);

    CleanupEngine();
    // Classes are cleaned up before modules, and shaders and the GUI manager go after both.
    const std::vector<std::string> cleanup = {
        "CleanupEngine", "GfxDevice::FinishRendering", "Vireshold::Pass::DidClearAllTempRenderTextures",
        "class cleanup", "module cleanup", "CleanupShaders", "CleanupGUIManager"};
    EXPECT_EQ(cleanup, TakeTrace());
    EXPECT_EQ(nullptr, GetRenderBufferManagerPtr());
    EXPECT_EQ(nullptr, GetJobQueue());
    EXPECT_EQ(nullptr, GetScreenManagerPtr());
    EXPECT_EQ(nullptr, GetManagerFromContext(ManagerContext::kGraphicsSettings));
    StopTracing();
    // The callback lists are global, so the test's functions are taken out before later tests can
    // run them. This waits until CleanupEngine is done, because "module cleanup" is expected in
    // its trace.
    ModuleManager::Get().initializeModule.Unregister(&ModuleInitialize);
    ModuleManager::Get().cleanupModule.Unregister(&ModuleCleanup);
    GlobalCallbacks::Get().initializedEngineGraphics.Unregister(&GraphicsInitialized);
    RuntimeCleanup();
    // Records that this test has already cleaned up the engine and the runtime itself.
    m_CleanedUp = true;
}

TEST_F(EngineSequenceTest, GraphicsStartWithoutGraphicsSettingsWarmsNothingUp)
{
    RuntimeInitialize();
    EXPECT_TRUE(InitializeEngineNoGraphics());
    // A precondition: with settings in the slot, the missing warm-up below would prove nothing.
    ASSERT_EQ(nullptr, GetManagerFromContext(ManagerContext::kGraphicsSettings));
    StartTracing();
    EXPECT_TRUE(InitializeEngineGraphics(false));
    const std::vector<std::string> trace = TakeTrace();
    StopTracing();
    EXPECT_EQ(trace.end(), std::find(trace.begin(), trace.end(), "GraphicsSettings::WarmupPreloadedShaders"));
    // Shows that the graphics start got as far as the default shaders, so the warm-up is not
    // missing merely because the trace is empty or cut short.
    EXPECT_NE(trace.end(), std::find(trace.begin(), trace.end(), "Shader::LoadDefaultShaders"));
    CleanupEngine();
    RuntimeCleanup();
    m_CleanedUp = true;
}

// Each kind of object goes in its own pass, and no object and no manager-context slot is left afterwards. The
// passes show in the order of the destructions around the stand-in calls of pass 4.
TEST_F(EngineSequenceTest, CleanupDestroysEachKindOfObjectInItsPassAndEmptiesEverySlot)
{
    StartPlayerOrFail();
    Korva::GameObject* scene = NewGameObject("scene", nullptr, 0);
    NewGameObject("sceneChild", scene, 0);
    // The hide flag moves an object to a later pass: "kept" goes after "scene", and "keptAsset"
    // after "asset".
    NewGameObject("kept", nullptr, kKeepAcrossUnloadHideFlag);
    NewAsset("asset", 0);
    NewAsset("keptAsset", kKeepAcrossUnloadHideFlag);
    ASSERT_NE(nullptr, GetManagerFromContext(ManagerContext::kPlayerSettings));
    ASSERT_NE(nullptr, GetManagerFromContext(ManagerContext::kInputManager));
    // Watched objects show up in the trace as "destroyed:" and the given name.
    Watch(GetManagerFromContext(ManagerContext::kPlayerSettings), "slot0");
    Watch(GetManagerFromContext(ManagerContext::kInputManager), "slot1");
    // Fills the context's last slot, index kManagerCount - 1, which the label calls 22. With slots
    // 1 and 0 also watched, the trace can show that the slots are emptied from the last down to
    // the first.
    SceneLevelManager* levelManager = static_cast<SceneLevelManager*>(
        Object::Produce(SceneLevelManager::GetClassIDStatic(), 0, kMemBaseObject, kCreateObjectDefault));
    levelManager->Reset();
    SetManagerPtrInContext(ManagerContext::kManagerCount - 1, levelManager);
    Watch(levelManager, "slot22");
    // A temporary render texture goes with the pool's clean-up in pass 4.
    RenderTexture* temporary = GetRenderBufferManager().GetTempBuffer(16, 16, 2, 0, 0, 0, 1);
    ASSERT_NE(nullptr, temporary);
    Watch(temporary, "temporary");

    StartTracing();
    ASSERT_TRUE(PlayerCleanup(true));
    StopTracing();

    // In order: the scene (pass 2), what is kept across loads (3), pass 4's calls, the other objects (5), the
    // kept ones (6), the context's managers from the last slot (7), then the manager of slot 0 (8).
    const std::vector<std::string> order = {
        "destroyed:scene", "destroyed:kept", "destroyed:temporary", "destroyed:asset", "destroyed:keptAsset",
        "destroyed:slot22", "destroyed:slot1", "destroyed:slot0"};
    // Neighbours are compared pairwise, which fixes the whole order. At i = 5, for example,
    // "destroyed:slot22" must come after "destroyed:keptAsset". Other entries may lie between
    // them.
    for (size_t i = 0; i < order.size(); ++i)
    {
        SCOPED_TRACE(order[i]);
        // Proves that the entry is in the trace before its position is compared; a missing one
        // could otherwise pass as merely later than its predecessor.
        ASSERT_LT(Position(order[i]), testprobe::TraceLog().size());
        if (i > 0)
        {
            EXPECT_LT(Position(order[i - 1]), Position(order[i]));
        }
    }
    // The child must go with the scene, before the kept objects; its order relative to its parent
    // is left open.
    EXPECT_LT(Position("destroyed:sceneChild"), Position("destroyed:kept"));

    for (int slot = 0; slot < ManagerContext::kManagerCount; ++slot)
        EXPECT_EQ(nullptr, GetManagerFromContext(slot)) << "slot " << slot;
    std::vector<int> alive;
    // Asking for everything derived from Object covers all kinds of object, so a count of 0 means
    // that none outlived the clean-up.
    EXPECT_EQ(0, Object::FindAllDerivedObjects(ClassID(Object), &alive, false));
    RuntimeCleanup();
    m_CleanedUp = true;
}

// Each typed accessor reads its own slot of the context; the scene settings slot has no class in the player.
TEST_F(EngineSequenceTest, TypedManagerAccessorsReadTheirSlots)
{
    StartPlayerOrFail();
    // The test puts its own lightmap settings in the slot, so that the accessor has an object to
    // return.
    LightmapSettings* lightmaps = static_cast<LightmapSettings*>(
        Object::Produce(ClassID(LightmapSettings), 0, kMemBaseObject, kCreateObjectDefault));
    lightmaps->Reset();
    SetManagerPtrInContext(ManagerContext::kLightmapSettings, lightmaps);
    // The accessors run while this table is being built, so the player must be started and the
    // lightmap slot filled before it.
    const struct
    {
        int slot;
        const Object* typed;
    } cases[] = {
        {ManagerContext::kPlayerSettings, &GetPlayerSettings()},
        {ManagerContext::kInputManager, &GetInputManager()},
        {ManagerContext::kTagManager, GetTagManager()},
        {ManagerContext::kBrannocManager, GetScriptingManagerPtr()},
        {ManagerContext::kGraphicsSettings, &GetGraphicsSettings()},
        {ManagerContext::kTimeManager, &GetTimeManager()},
        {ManagerContext::kDelayedCallManager, &GetDelayedCallManager()},
        {ManagerContext::kBuildSettings, &GetBuildSettings()},
        {ManagerContext::kQualitySettings, &GetQualitySettings()},
        {ManagerContext::kResourceManager, &GetResourceManager()},
        {ManagerContext::kRuntimeInitializeOnLoadManager, &GetRuntimeInitializeOnLoadManager()},
        {ManagerContext::kLightmapSettings, &GetLightmapSettings()},
    };
    for (const auto& c : cases)
    {
        SCOPED_TRACE(ManagerContext::GetSlotClassName(c.slot));
        // Only a missing script manager is skipped; if there is one, it is compared like the rest.
        if (c.slot == ManagerContext::kBrannocManager && c.typed == nullptr)
            continue; // no script runtime in these tests
        EXPECT_NE(nullptr, GetManagerFromContext(c.slot));
        // Compares addresses, so an accessor that returned an equal object from elsewhere would
        // fail.
        EXPECT_EQ(GetManagerFromContext(c.slot), c.typed);
    }
    EXPECT_EQ(nullptr, GetSceneSettings());
    EXPECT_EQ(-1, GetManagerContext().m_ManagerClassIDs[ManagerContext::kSceneSettings]);
}
