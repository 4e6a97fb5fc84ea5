/*
 * Checks the table of manager slots: which class ID each slot takes, how slots are filled from
 * live objects or from a main data file, and how they empty again. The table and the live objects
 * are shared by the whole process, so managers are destroyed before and after each test. Tests
 * produce managers in code or list them in a file, run one filling function, then compare the
 * slots and the error or log text. Slots below kGlobalManagerCount are for global managers and the
 * rest for level managers, and a missing manager is handled differently in the two ranges.
 */
#include <gtest/gtest.h>

#include <algorithm>
#include <iterator>
#include <string>
#include <vector>

#include "ManagerTestSupport.h"
#include "Runtime/Serialize/AwakeFromLoadQueue.h"
#include "Runtime/Serialize/PersistentManager.h"

namespace
{
typedef ManagerContext MC;

// The registered global classes these tests never produce, as the reset reports them.
const char kMissingOtherGlobals[] = " Missing AudioManager Missing ScriptMapper Missing BrannocManager Missing "
                                    "PhysicsManager Missing ResourceManager Missing Physics2DSettings";

// Leftover managers would count as duplicates in the next test, so both SetUp and TearDown clear
// them. TearDown also keeps them from reaching tests outside this fixture.
class ManagerContextTest : public testing::Test
{
protected:
    // Runs once before the first SetUp, so the classes are registered before anything is produced
    // or destroyed.
    static void SetUpTestSuite() { InitializeManagerTestClasses(); }
    void SetUp() override { DestroyAllManagers(); }
    void TearDown() override { DestroyAllManagers(); }

    // One live manager of each fixture global class.
    static std::vector<Object*> ProduceGlobalManagers()
    {
        // The result keeps the order of kFixtureGlobalClassIDs, and tests index into it:
        // globals[2] is the tag manager and globals[5] the quality settings.
        std::vector<Object*> managers;
        for (int classID : kFixtureGlobalClassIDs)
            managers.push_back(ProduceManager(classID));
        return managers;
    }

    // A main data file holding managers of the classes, local file IDs 1, 2, ...
    static void ListFile(const char* path, const std::vector<int>& classIDs)
    {
        // Each pair is a local file ID and a class ID. IDs are the list index plus one, so the
        // sixth class listed gets file ID 6.
        std::vector<std::pair<int64_t, int> > entries;
        for (size_t i = 0; i < classIDs.size(); ++i)
            entries.push_back(std::make_pair((int64_t)i + 1, classIDs[i]));
        WriteManagerFile(path, entries);
    }
};

TEST_F(ManagerContextTest, SlotsTakeTheClassIDsOfTheRegisteredClasses)
{
    struct Case
    {
        // A class ID of -1 marks a slot whose class is not registered. Such a slot is skipped when
        // managers are looked for, so it adds no "Missing" text.
        int slot;
        const char* name;
        int classID;
    };
    // Classes of the class list are registered (with a placeholder until their code exists); the others have no ID.
    const Case cases[] = {{MC::kPlayerSettings, "PlayerSettings", 129},
                          {MC::kInputManager, "InputManager", 13},
                          {MC::kTagManager, "TagManager", 78},
                          {MC::kAudioManager, "AudioManager", 11},
                          {MC::kBrannocManager, "BrannocManager", 116},
                          {MC::kGraphicsSettings, "GraphicsSettings", 30},
                          {MC::kBuildSettings, "BuildSettings", 141},
                          {MC::kQualitySettings, "QualitySettings", 47},
                          {MC::kNetworkManager, "NetworkManager", -1},
                          {MC::kMasterServerInterface, "MasterServerInterface", -1},
                          {MC::kNavMeshAreas, "NavMeshAreas", -1},
                          {MC::kRuntimeInitializeOnLoadManager, "RuntimeInitializeOnLoadManager", 300},
                          {MC::kSceneSettings, "SceneSettings", -1},
                          {MC::kRenderSettings, "RenderSettings", 104},
                          {MC::kHaloManager, "HaloManager", 127},
                          {MC::kLightmapSettings, "LightmapSettings", 157},
                          {MC::kNavMeshSettings, "NavMeshSettings", -1}};
    for (const Case& c : cases)
    {
        EXPECT_STREQ(c.name, MC::GetSlotClassName(c.slot)) << c.slot;
        EXPECT_EQ(c.classID, GetManagerContext().m_ManagerClassIDs[c.slot]) << c.slot;
    }
    // Slots 0 to 17 are global and 18 to 22 are level slots. The bare slot numbers used in the
    // tests below depend on this layout.
    EXPECT_EQ(18, (int)MC::kGlobalManagerCount);
    EXPECT_EQ(23, (int)MC::kManagerCount);
}

TEST_F(ManagerContextTest, SlotAccessorsAndRangeChecks)
{
    Object* tags = ProduceManager(ClassID(TagManager));
    SetManagerPtrInContext(MC::kTagManager, tags);
    EXPECT_EQ(tags, GetManagerFromContext(MC::kTagManager));
    EXPECT_EQ(tags, GetManagerPtrFromContext(MC::kTagManager));
    EXPECT_EQ(tags, GetGameManagerIfExists(MC::kTagManager));
    EXPECT_EQ(tags, GetTagManager());
    EXPECT_TRUE(IsManagerContextAvailable(MC::kTagManager));
    EXPECT_FALSE(IsManagerContextAvailable(MC::kNetworkManager));

    // Recording starts after the valid writes and the count is read before the out-of-range reads,
    // so the two entries come from the two rejected writes alone.
    LogRecorder log;
    // kManagerCount is one past the last slot and -1 one before the first, the nearest bad index
    // on either side. A rejected write logs an entry, and reading such an index gives null.
    SetManagerPtrInContext(MC::kManagerCount, tags);
    SetManagerPtrInContext(-1, tags);
    EXPECT_EQ(2u, log.Entries().size());
    EXPECT_EQ(nullptr, GetManagerFromContext(MC::kManagerCount));
    EXPECT_EQ(nullptr, GetManagerFromContext(-1));
    EXPECT_EQ(nullptr, MC::GetSlotClassName(MC::kManagerCount));

    // The slot must hold a tag manager for the typed accessor.
    SetManagerPtrInContext(MC::kTagManager, ProduceManager(ClassID(QualitySettings)));
    // GetTagManager checks the class of what the slot holds, whereas SetManagerPtrInContext
    // accepted the quality settings without complaint.
    EXPECT_EQ(nullptr, GetTagManager());
}

TEST_F(ManagerContextTest, BaseClassesAreAbstractAndNamedAfterTheirClass)
{
    for (int classID : {ClassID(GameManager), ClassID(GlobalGameManager), ClassID(LevelGameManager)})
    {
        // The abstract flag is what makes production fail: ProduceManager gives null for these
        // three classes instead of a bare base object.
        EXPECT_TRUE(Object::ClassIDToRTTI(classID)->isAbstract) << classID;
        EXPECT_EQ(nullptr, ProduceManager(classID)) << classID;
    }
    EXPECT_EQ(ClassID(GameManager), Object::GetSuperClassID(ClassID(GlobalGameManager)));
    EXPECT_EQ(ClassID(GameManager), Object::GetSuperClassID(ClassID(LevelGameManager)));
    EXPECT_EQ(ClassID(Object), Object::GetSuperClassID(ClassID(GameManager)));

    Object* quality = ProduceManager(ClassID(QualitySettings));
    Object* render = ProduceManager(ClassID(RenderSettings));
    // No name was set on either object, so GetName falls back on the class name.
    EXPECT_STREQ("QualitySettings", quality->GetName());
    EXPECT_STREQ("RenderSettings", render->GetName());
    EXPECT_TRUE(static_cast<LevelGameManager*>(render)->ShouldWriteForBuild());
}

// ---------------------------------------------------------------------------------------------------------------
// Refilling the slots from the live managers

TEST_F(ManagerContextTest, ResetFromLoadedReportsMissingAndDuplicatedGlobalManagers)
{
    struct Case
    {
        const char* what;
        std::vector<int> extra;   // produced beside one of each fixture global class
        bool withGlobals;
        // The text is built in slot order, one " Missing X" or " Too many instances of X" for each
        // global slot at fault. That is why the duplicate tag manager (slot 2) comes before
        // AudioManager (slot 3), while duplicate quality settings (slot 11) come after
        // PhysicsManager (slot 9).
        const char* error;
        // A duplicated class leaves its slot empty rather than keeping one of the two. This holds
        // for level managers as well, although they add no text.
        int emptySlot;            // -1: every fixture slot filled
    };
    const Case cases[] = {
        {"nothing live", {}, false,
         " Missing PlayerSettings Missing InputManager Missing TagManager Missing AudioManager Missing ScriptMapper "
         "Missing BrannocManager Missing GraphicsSettings Missing TimeManager Missing DelayedCallManager Missing "
         "PhysicsManager Missing BuildSettings Missing QualitySettings Missing ResourceManager Missing "
         "Physics2DSettings Missing RuntimeInitializeOnLoadManager",
         MC::kTagManager},
        {"one of each", {}, true, kMissingOtherGlobals, -1},
        {"two tag managers", {ClassID(TagManager)}, true,
         " Too many instances of TagManager Missing AudioManager Missing ScriptMapper Missing BrannocManager "
         "Missing PhysicsManager Missing ResourceManager Missing Physics2DSettings",
         MC::kTagManager},
        {"two quality settings", {ClassID(QualitySettings)}, true,
         " Missing AudioManager Missing ScriptMapper Missing BrannocManager Missing PhysicsManager Too many "
         "instances of QualitySettings Missing ResourceManager Missing Physics2DSettings",
         MC::kQualitySettings},
        {"a derived tag manager too", {kTestDerivedTagManagerClassID}, true,
         " Too many instances of TagManager Missing AudioManager Missing ScriptMapper Missing BrannocManager "
         "Missing PhysicsManager Missing ResourceManager Missing Physics2DSettings",
         MC::kTagManager},
        {"level duplicates add no text", {ClassID(RenderSettings), ClassID(RenderSettings)}, true,
         kMissingOtherGlobals, MC::kRenderSettings},
    };
    for (const Case& c : cases)
    {
        SCOPED_TRACE(c.what);
        // The cases share one test body, so SetUp does not run between them and the managers of
        // the previous case must be removed here.
        DestroyAllManagers();
        std::vector<Object*> globals;
        if (c.withGlobals)
            globals = ProduceGlobalManagers();
        for (int classID : c.extra)
            ProduceManager(classID);

        // Starting with text in the string shows that the reset replaces it instead of appending
        // to it.
        KorvaStr error("stale");
        ResetManagerContextFromLoaded(error);
        EXPECT_EQ(std::string(c.error), error.c_str());
        for (size_t i = 0; i < globals.size(); ++i)
        {
            // Despite its name this is an index into kFixtureGlobalClassIDs, which kSlots turns
            // into a slot number. Quality settings are at index 5, and kSlots[5] is 11.
            const int slot = (int)(std::find(std::begin(kFixtureGlobalClassIDs), std::end(kFixtureGlobalClassIDs),
                                             globals[i]->GetClassID()) -
                                   std::begin(kFixtureGlobalClassIDs));
            // Must stay parallel to kFixtureGlobalClassIDs: a class added or moved there needs the
            // same change here.
            static const int kSlots[] = {0, 1, 2, 6, 10, 11, 17, 7, 8};
            if (kSlots[slot] != c.emptySlot)
            {
                EXPECT_EQ(globals[i], GetManagerFromContext(kSlots[slot])) << kSlots[slot];
            }
        }
        if (c.emptySlot >= 0)
        {
            EXPECT_EQ(nullptr, GetManagerFromContext(c.emptySlot));
        }
        // These are the slots with class ID -1, so no live object can fill them.
        for (int slot : {13, 14, 15, 18, 22})
            EXPECT_EQ(nullptr, GetManagerFromContext(slot)) << slot;
    }
}

TEST_F(ManagerContextTest, ResetFromLoadedPutsADerivedClassInItsBaseSlot)
{
    std::vector<Object*> globals = ProduceGlobalManagers();
    // The plain tag manager has to go first. A derived one beside it would count as a second
    // instance and leave the slot empty, as in the case table above.
    DestroySingleObject(globals[2]);
    Object* derived = ProduceManager(kTestDerivedTagManagerClassID);
    Object* render = ProduceManager(ClassID(RenderSettings));

    KorvaStr error;
    ResetManagerContextFromLoaded(error);
    EXPECT_STREQ(kMissingOtherGlobals, error.c_str());
    EXPECT_EQ(derived, GetTagManager());
    EXPECT_EQ(render, GetManagerFromContext(MC::kRenderSettings));
    // No halo manager is live: a level slot stays empty without adding to the error text.
    EXPECT_EQ(nullptr, GetManagerFromContext(MC::kHaloManager));
}

// ---------------------------------------------------------------------------------------------------------------
// Loading the settings managers

TEST_F(ManagerContextTest, SettingsAndInputStopAtTheFirstMissingManager)
{
    struct Case
    {
        int missingClassID;
        // The number after # is the slot and i is the position in the loading order 0, 1, 10, 6,
        // 11, 17. Missing build settings therefore give #10 with i=2.
        const char* error;
    };
    const Case cases[] = {{ClassID(PlayerSettings), "Could..... not preload global game manager #0   i=0"},
                          {ClassID(InputManager), "Could..... not preload global game manager #1   i=1"},
                          {ClassID(BuildSettings), "Could..... not preload global game manager #10   i=2"},
                          {ClassID(GraphicsSettings), "Could..... not preload global game manager #6   i=3"},
                          {ClassID(QualitySettings), "Could..... not preload global game manager #11   i=4"},
                          {ClassID(RuntimeInitializeOnLoadManager),
                           "Could..... not preload global game manager #17   i=5"},
                          {-1, ""}};
    for (const Case& c : cases)
    {
        SCOPED_TRACE(c.error);
        DestroyAllManagers();
        // The tag manager is left out in every case, since this load does not need it. In the last
        // case -1 matches no class, so all six needed managers are listed and the error must be
        // empty.
        std::vector<int> listed;
        for (int classID : kFixtureGlobalClassIDs)
            if (classID != c.missingClassID && classID != ClassID(TagManager))
                listed.push_back(classID);
        // Entries of other classes are not managers.
        listed.push_back(ClassID(GameObject));
        ListFile("mainData", listed);

        KorvaStr error("stale");
        PlayerLoadSettingsAndInput(error, "mainData");
        EXPECT_STREQ(c.error, error.c_str());
        if (c.missingClassID == -1)
        {
            for (int slot : {0, 1, 10, 6, 11, 17})
            {
                Object* manager = GetManagerFromContext(slot);
                ASSERT_NE(nullptr, manager) << slot;
                // Objects read from a file have positive instance IDs, while those produced at run
                // time count down below zero. The sign shows that the manager came from the file.
                EXPECT_GT(manager->GetInstanceID(), 0) << slot;
                EXPECT_EQ(GetManagerContext().m_ManagerClassIDs[slot], manager->GetClassID());
                EXPECT_TRUE(manager->IsPersistent());
            }
            // Only the six are loaded.
            EXPECT_EQ(nullptr, GetTagManager());
            std::vector<Object*> gameObjects;
            // The game object listed in the file must not have been loaded along with the
            // managers.
            EXPECT_EQ(0, Object::FindObjectsOfType(ClassID(GameObject), &gameObjects, false));
        }
    }
}

TEST_F(ManagerContextTest, SettingsAndInputRejectAnObjectOfAnotherClass)
{
    // The file says quality settings, but the instance ID belongs to a live object of another class.
    std::vector<int> listed(std::begin(kFixtureGlobalClassIDs), std::end(kFixtureGlobalClassIDs));
    ListFile("mainData", listed);
    // File ID 6 is the sixth fixture class, the quality settings. Its instance ID is fetched
    // before the load so that the input manager produced next can occupy it.
    const int qualityID = GetPersistentManager().GetInstanceIDFromPathAndFileID("mainData", 6);
    Object::Produce(ClassID(InputManager), qualityID, kMemBaseObject, kCreateObjectDefault);

    KorvaStr error;
    PlayerLoadSettingsAndInput(error, "mainData");
    // Slots 0, 1, 10 and 6 load normally at i=0 to 3. At i=4 the ID leads to an input manager,
    // which is reported like a missing one, and the slot stays empty.
    EXPECT_STREQ("Could..... not preload global game manager #11   i=4", error.c_str());
    EXPECT_EQ(nullptr, GetManagerFromContext(MC::kQualitySettings));
}

// ---------------------------------------------------------------------------------------------------------------
// Scene loads

TEST_F(ManagerContextTest, LoadManagersAwakesTheManagerQueueAndFillsEverySlot)
{
    std::vector<Object*> globals = ProduceGlobalManagers();
    Object* haloA = ProduceManager(ClassID(HaloManager));
    Object* haloB = ProduceManager(ClassID(HaloManager));
    Object* queued = ProduceManager(ClassID(QualitySettings));
    // Removes the first quality settings so that the queued object is the only one left and can
    // take the slot.
    DestroySingleObject(globals[5]);
    AwakeFromLoadQueue queue(kMemTempAlloc);
    queue.Add(*queued);
    // Producing managers may have recorded events. After clearing, entry 0 is the first thing
    // LoadManagers causes, which must be the awake of the queued manager.
    ManagerEvents().clear();

    LogRecorder log;
    LoadManagers(queue);

    EXPECT_EQ(0u, queue.GetQueueSize(AwakeFromLoadQueue::kManagersQueue));
    ASSERT_FALSE(ManagerEvents().empty());
    EXPECT_EQ("awake", ManagerEvents()[0].what);
    EXPECT_EQ(queued->GetInstanceID(), ManagerEvents()[0].instanceID);
    EXPECT_EQ(3, ManagerEvents()[0].value);
    EXPECT_EQ(queued, GetManagerFromContext(MC::kQualitySettings));

    // No render settings in the scene: one is created from code.
    Object* render = GetManagerFromContext(MC::kRenderSettings);
    ASSERT_NE(nullptr, render);
    // A negative ID shows the object was made at run time and not read from a file.
    EXPECT_LT(render->GetInstanceID(), 0);
    std::vector<std::string> renderEvents;
    for (const ManagerEvent& event : ManagerEvents())
        if (event.instanceID == render->GetInstanceID())
            renderEvents.push_back(event.what + " " + std::to_string(event.value));
    // The order matters: an object created from code is reset before it is awakened. Its awake
    // carries the value 0, whereas the queued object's carried 3.
    EXPECT_EQ((std::vector<std::string>{"reset 0", "awake 0"}), renderEvents);

    EXPECT_TRUE(log.Contains("Multiple managers are loaded of type: HaloManager", kError));
    Object* halo = GetManagerFromContext(MC::kHaloManager);
    // Unlike the reset from loaded objects, which leaves a duplicated slot empty, LoadManagers
    // logs the error and still keeps one. Which of the two it keeps is left open.
    EXPECT_TRUE(halo == haloA || halo == haloB);
    EXPECT_EQ(globals[0], GetManagerFromContext(MC::kPlayerSettings));
    for (int slot : {13, 14, 15, 18, 22})
        EXPECT_EQ(nullptr, GetManagerFromContext(slot)) << slot;
}

TEST_F(ManagerContextTest, LevelManagersAreCollectedAndDestroyed)
{
    Object* tags = ProduceManager(ClassID(TagManager));
    Object* render = ProduceManager(ClassID(RenderSettings));
    Object* halo = ProduceManager(ClassID(HaloManager));
    SetManagerPtrInContext(MC::kTagManager, tags);
    SetManagerPtrInContext(MC::kRenderSettings, render);
    SetManagerPtrInContext(MC::kHaloManager, halo);

    dynamic_array<int> all(kMemTempAlloc);
    CollectLevelGameManagers(all, false);
    // Only level slots are collected, in slot order, so the tag manager is absent and render
    // settings come before the halo manager.
    EXPECT_EQ((std::vector<int>{render->GetInstanceID(), halo->GetInstanceID()}),
              std::vector<int>(all.begin(), all.end()));
    dynamic_array<int> forBuild(kMemTempAlloc);
    CollectLevelGameManagers(forBuild, true);
    // With the flag set, the halo manager drops out and the render settings stay, in line with
    // their ShouldWriteForBuild result checked earlier.
    EXPECT_EQ((std::vector<int>{render->GetInstanceID()}), std::vector<int>(forBuild.begin(), forBuild.end()));

    // Saved first because the render pointer is dangling after DestroyLevelManagers; the lookup by
    // ID then proves that the object is gone.
    const int renderID = render->GetInstanceID();
    DestroyLevelManagers();
    EXPECT_EQ(nullptr, Object::IDToPointer(renderID));
    EXPECT_EQ(nullptr, GetManagerFromContext(MC::kRenderSettings));
    EXPECT_EQ(nullptr, GetManagerFromContext(MC::kHaloManager));
    // The global tag manager must survive, since only the level slots are destroyed and emptied.
    EXPECT_EQ(tags, GetTagManager());
}

TEST_F(ManagerContextTest, DestroyingAManagerEmptiesEverySlotHoldingIt)
{
    Object* tags = ProduceManager(ClassID(TagManager));
    SetManagerPtrInContext(MC::kTagManager, tags);
    // Puts the same object in a second slot, which works because the setter does not compare
    // classes. Destruction must search the whole table, not just the slot of the object's own
    // class, or this one would keep a dangling pointer.
    SetManagerPtrInContext(MC::kAudioManager, tags);
    DestroySingleObject(tags);
    EXPECT_EQ(nullptr, GetManagerFromContext(MC::kTagManager));
    EXPECT_EQ(nullptr, GetManagerFromContext(MC::kAudioManager));
}
}
