// Additive loads merge the added scene's lightmaps into the current ones; the loaded preload lists are ordered.
#include <gtest/gtest.h>

#include <algorithm>
#include <string>
#include <vector>

#include "LogCapture.h"
#include "PlayerTestSupport.h"
#include "Runtime/BaseClasses/GameObject.h"
#include "Runtime/BaseClasses/ManagerContext.h"
#include "Runtime/Brannoc/BrannocScript.h"
#include "Runtime/Graphics/LightmapSettings.h"
#include "Runtime/Graphics/MeshRenderer.h"
#include "Runtime/Graphics/Transform.h"
#include "Runtime/Misc/AssetBundleManager.h"
#include "Runtime/Misc/LevelLoading.h"
#include "Runtime/Misc/PreloadData.h"
#include "Runtime/Misc/PreloadManager.h"
#include "Runtime/Misc/SaveAndLoadHelper.h"
#include "Runtime/Scripting/TextAsset.h"
#include "Runtime/Serialize/PersistentManager.h"
#include "Tools/DataBuilder/DataBuilder.h"
#include "Tools/DataBuilder/GameData.h"

namespace
{
// The stored 16-bit index for "no lightmap". The setter takes -1 for it, while the raw getter
// gives back 0xFFFF.
const int kNone = 0xFFFF;

// The entries are default-made, as the tests look at how many lightmaps there are and not at what
// they contain.
std::vector<LightmapData> Lightmaps(int count)
{
    return std::vector<LightmapData>((size_t)count);
}

// A level manager that additive loads leave out, under a class ID of its own.
class MergeSceneSettings : public LevelGameManager
{
    // The ID must not be used by another registered class, since objects in a file are created by
    // their class ID.
    REGISTER_DERIVED_CLASS_WITH_ID(MergeSceneSettings, LevelGameManager, 294)
public:
    MergeSceneSettings(MemLabelId label, ObjectCreationMode mode) : LevelGameManager(label, mode) {}
};
}

IMPLEMENT_CLASS_FULL(MergeSceneSettings, MergeSceneSettings, false, nullptr, nullptr, nullptr)

namespace
{
class LightmapMergeTest : public PlayerFixture
{
protected:
    void SetUp() override
    {
        PlayerFixture::SetUp();
        // The hook has to be in place before a test prepares its runtime, so that the class is
        // known when a level containing it is written and loaded.
        s_RegisterTestClasses = &RegisterClass_MergeSceneSettings;
    }

    // The current scene: one game object and lightmap settings with `lightmaps` lightmaps.
    void StartWithCurrentLightmaps(int lightmaps)
    {
        PrepareBuiltRuntime([lightmaps](BuiltFile& mainData) {
            BuildGameObject(mainData, "Current", nullptr);
            LightmapSettings* settings = mainData.Produce<LightmapSettings>();
            ASSERT_NE(nullptr, settings);
            settings->SetLightmaps(Lightmaps(lightmaps));
        });
        ASSERT_TRUE(StartPlayer());
        ASSERT_NE(nullptr, GetLightmapSettingsPtr());
        ASSERT_EQ(lightmaps, GetLightmapSettingsPtr()->GetLightmapCount());
    }

    // A renderer's baked and realtime index as stored, with 0xFFFF for none. The comparison
    // operator lets whole lists be checked at once.
    struct Indices
    {
        int baked, realtime;
        bool operator==(const Indices& other) const
        {
            return baked == other.baked && realtime == other.realtime;
        }
    };

    // "level0" with one renderer per index pair, other scene settings, and lightmap settings holding `lightmaps`.
    void WriteAddedLevel(const std::vector<Indices>& renderers, int lightmaps)
    {
        DataBuilder builder;
        BuiltFile& level = builder.AddFile("level0");
        // The number in the owner's name records the renderer's place in the level, which
        // AddedIndices reads back after the load.
        for (size_t i = 0; i < renderers.size(); ++i)
        {
            Korva::GameObject& owner = BuildGameObject(level, ("Renderer" + std::to_string(i)).c_str(), nullptr);
            MeshRenderer* renderer = level.Produce<MeshRenderer>();
            ASSERT_NE(nullptr, renderer);
            // Turns the stored form of "none" back into the -1 that the setter takes; other values
            // pass unchanged.
            renderer->SetLightmapIndexInt(renderers[i].baked == kNone ? -1 : renderers[i].baked, kLightmapBaked);
            renderer->SetLightmapIndexInt(renderers[i].realtime == kNone ? -1 : renderers[i].realtime,
                                          kLightmapRealtime);
            owner.AddComponentInternal(renderer);
        }
        // Gives the level a manager other than the lightmap settings, so a test can see that an
        // additive load leaves it out.
        ASSERT_NE(nullptr, level.Produce<MergeSceneSettings>());
        LightmapSettings* settings = level.Produce<LightmapSettings>();
        ASSERT_NE(nullptr, settings);
        settings->SetLightmaps(Lightmaps(lightmaps));
        ASSERT_TRUE(builder.WriteFiles(m_DataFolder));
    }

    // Loads "level0" next to the current scene, with no shared assets file, and returns only when
    // the load is finished, so callers can check the result at once.
    static void LoadAdditively()
    {
        AsyncOperation* operation =
            LoadLevelOperation::LoadLevel("level0", "", 1, LoadLevelOperation::kLoadAdditiveLevel, false);
        GetPreloadManager().WaitForAllAsyncOperationsToComplete();
        EXPECT_TRUE(operation->IsDone());
        operation->Release();
    }

    // The stored indices of the added renderers, in their order in the level.
    static std::vector<Indices> AddedIndices(size_t count)
    {
        // The -1 pairs match no expected value, so a renderer that didn't arrive shows up in the
        // comparison.
        std::vector<Indices> indices(count, Indices{-1, -1});
        std::vector<Object*> found;
        Object::FindObjectsOfType(ClassID(MeshRenderer), &found, false);
        for (Object* object : found)
        {
            const Renderer* renderer = static_cast<Renderer*>(object);
            const std::string name = renderer->GetGameObject().GetName();
            // "Renderer2" gives slot 2, so the order in which objects are found doesn't matter.
            // std::stoul throws when no number follows, so the mesh renderers in the scene must
            // all come from WriteAddedLevel.
            const size_t i = (size_t)std::stoul(name.substr(std::string("Renderer").size()));
            if (i < count)
                indices[i] = {renderer->GetLightmapIndexRaw(kLightmapBaked),
                              renderer->GetLightmapIndexRaw(kLightmapRealtime)};
        }
        // Catches surplus renderers, which the bounds check above leaves out of the list.
        EXPECT_EQ(count, found.size());
        return indices;
    }

    static int Count(int classID)
    {
        std::vector<Object*> found;
        return Object::FindObjectsOfType(classID, &found, false);
    }
};

TEST_F(LightmapMergeTest, AddedRenderersAreShiftedPastTheCurrentLightmapsAndTheAddedSettingsAreMergedAndDestroyed)
{
    StartWithCurrentLightmaps(3);
    LightmapSettings* current = GetLightmapSettingsPtr();
    // With 3 current lightmaps, ordinary indices move up by 3: {2, 1} becomes {5, 4}, and {0xFFFE,
    // 4} becomes {0xFFFE, 7}. The values 0xFFFE and 0xFFFF are special and stay. 0xFFFD is still
    // an ordinary index, but it has no room to move and ends as none.
    const std::vector<Indices> stored = {
        {0, kNone}, {2, 1}, {0xFFFE, 4}, {kNone, kNone}, {0xFFFD, 0xFFFE},
    };
    WriteAddedLevel(stored, 2);

    LogCapture log;
    LoadAdditively();

    const std::vector<Indices> expected = {
        {3, kNone}, {5, 4}, {0xFFFE, 7}, {kNone, kNone}, {kNone, 0xFFFE},
    };
    EXPECT_EQ(expected, AddedIndices(stored.size()));
    // 0xFFFD + 3 does not fit in 16 bits.
    EXPECT_TRUE(log.HasError("Lightmap index must be less than 65535"));

    EXPECT_EQ(current, GetLightmapSettingsPtr()) << "the current settings stay in the context";
    // The 3 current lightmaps plus the 2 added ones. The order matters: the added ones start at
    // position 3, which is where the shifted indices point.
    EXPECT_EQ(5, current->GetLightmapCount());
    EXPECT_EQ(1, Count(ClassID(LightmapSettings))) << "the loaded settings are destroyed after the merge";
    EXPECT_EQ(0, Count(MergeSceneSettings::GetClassIDStatic())) << "other level managers are not loaded";
}

// The indices stay {0, 1} although the current scene has 3 lightmaps: the shift depends on the
// added settings having lightmaps of their own. The empty settings are still destroyed.
TEST_F(LightmapMergeTest, AddedSettingsWithoutLightmapsChangeNothing)
{
    StartWithCurrentLightmaps(3);
    const std::vector<Indices> stored = {{0, 1}};
    WriteAddedLevel(stored, 0);
    LoadAdditively();
    EXPECT_EQ(stored, AddedIndices(1));
    EXPECT_EQ(3, GetLightmapSettingsPtr()->GetLightmapCount());
    EXPECT_EQ(1, Count(ClassID(LightmapSettings)));
}

// The appended lightmaps start at position 0, so a shift by 0 is right and {0, 1} already point at
// the added scene's own two.
TEST_F(LightmapMergeTest, WithoutCurrentLightmapsNoIndexMovesButTheLightmapsAreAppended)
{
    StartWithCurrentLightmaps(0);
    const std::vector<Indices> stored = {{0, 1}};
    WriteAddedLevel(stored, 2);
    LoadAdditively();
    EXPECT_EQ(stored, AddedIndices(1));
    EXPECT_EQ(2, GetLightmapSettingsPtr()->GetLightmapCount());
}

TEST_F(LightmapMergeTest, ADifferentLegacyModeWarnsAndKeepsTheCurrentMode)
{
    StartWithCurrentLightmaps(1);
    // Set on the running scene only; the added level is written with the default mode 0, which
    // makes the two differ.
    GetLightmapSettingsPtr()->SetLightmapsModeLegacy(1);
    WriteAddedLevel({{0, kNone}}, 1);

    LogCapture log;
    LoadAdditively();
    // Other lines may be logged during the load, so one matching warning anywhere in the capture
    // is enough.
    bool warned = false;
    for (const LogCapture::Line& line : log.Lines())
        warned |= line.kind == LogType_Warning &&
                  line.text.find("The loaded level has a different lightmaps mode than the current one. Current: 1. "
                                 "Loaded: 0. Will use: 1.") != std::string::npos;
    EXPECT_TRUE(warned);
    EXPECT_EQ(1, GetLightmapSettingsPtr()->GetLightmapsModeLegacy());
    EXPECT_EQ(2, GetLightmapSettingsPtr()->GetLightmapCount()) << "the merge still happens";
}

// 250 and 6 would make 256, so only 4 are taken to reach the limit of 254. At the limit a further
// append adds nothing.
TEST_F(LightmapMergeTest, AppendingStopsAtTheLightmapLimit)
{
    StartWithCurrentLightmaps(250);
    LightmapSettings* current = GetLightmapSettingsPtr();
    LogCapture log;
    current->AppendLightmaps(Lightmaps(6));
    EXPECT_EQ(254, current->GetLightmapCount());
    EXPECT_TRUE(log.HasError("Can't append 6 lightmaps, since that would exceed the 254 lightmaps limit. Appending "
                             "only 4 lightmaps."));
    current->AppendLightmaps(Lightmaps(1));
    EXPECT_EQ(254, current->GetLightmapCount());
}

TEST_F(LightmapMergeTest, TheCleanUpAfterALoadResetsDeviceStateAndReappliesTheQualityLevelLast)
{
    StartPlayerOrFail();
    // Starting the player may have left entries, and the positions checked below must belong to
    // this clean-up alone.
    testprobe::TraceLog().clear();
    testprobe::TraceEnabled() = true;
    CleanupAfterLoad();
    testprobe::TraceEnabled() = false;
    const std::vector<std::string>& trace = testprobe::TraceLog();
    // Gives the position of the first match, or the size of the trace when there is none. That is
    // why the two ASSERT_LT lines against the size test that an entry is present at all.
    const auto at = [&trace](const char* entry) { return std::find(trace.begin(), trace.end(), entry) - trace.begin(); };
    ASSERT_LT(at("GfxDevice::InvalidateState"), (long)trace.size());
    ASSERT_LT(at("QualitySettings::ApplySettings(-1, 0)"), (long)trace.size());
    EXPECT_LT(at("GfxDevice::InvalidateState"), at("RenderManager::UpdateAllRenderers"));
    // The first match is also the last entry, so the quality level is applied exactly once and
    // nothing traced comes after it.
    EXPECT_EQ((long)trace.size() - 1, at("QualitySettings::ApplySettings(-1, 0)"));
}

// Preload lists: scripts first, then by file and local identifier; duplicates dropped across dependencies.
TEST_F(LightmapMergeTest, PreloadListsAreOrderedScriptsFirstThenByStoredIdentifier)
{
    StartPlayerOrFail();
    {
        DataBuilder builder;
        // The second argument is the first local identifier, so the text assets get 2, 3 and 4.
        BuiltFile& shared = builder.AddFile("sharedassets1.assets", 2);
        for (int i = 0; i < 3; ++i)
            ASSERT_NE(nullptr, shared.Produce<TextAsset>()); // 2, 3, 4
        // The script has the highest identifier, so it can come first only by the scripts-first
        // rule and not by the order of identifiers.
        ASSERT_NE(nullptr, shared.Produce<BrannocScript>()); // 5
        ASSERT_TRUE(builder.WriteFiles(m_DataFolder));
    }
    PersistentManager& manager = GetPersistentManager();
    // Turns a local identifier in the shared file into an instance ID. Given and expected lists go
    // through the same mapping, so the cases can be written with the small stored numbers.
    const auto id = [&manager](int64_t localID) {
        return manager.GetInstanceIDFromPathAndFileID("sharedassets1.assets", localID);
    };

    struct Case
    {
        std::vector<int64_t> given;
        std::vector<std::string> dependencies;
        bool scriptsOnly;
        std::vector<int64_t> expected;
    };
    // {4, 5, 2} becomes {5, 2, 4}: the script 5 first, then the rest by identifier. With
    // scriptsOnly the rest is dropped. {3, 4, 3, 5} keeps a single 3, and a dependency that names
    // no loaded bundle adds nothing and does no harm.
    const Case cases[] = {
        {{4, 5, 2}, {}, false, {5, 2, 4}},
        {{4, 5, 2}, {}, true, {5}},
        {{3, 4, 3, 5}, {"missing bundle"}, false, {5, 3, 4}},
        {{}, {}, false, {}},
    };
    for (const Case& entry : cases)
    {
        dynamic_array<int> ids(kMemTempAlloc);
        for (int64_t localID : entry.given)
            ids.push_back(id(localID));
        std::vector<ConstantString> dependencies;
        for (const std::string& name : entry.dependencies)
            dependencies.push_back(ConstantString(name.c_str(), kMemResource));
        // The list is both input and output: it is filtered and sorted in place, so it must be
        // filled before the call.
        GetAssetBundleManager().CollectPreloadData(dependencies, ids, entry.scriptsOnly);
        std::vector<int> expected;
        for (int64_t localID : entry.expected)
            expected.push_back(id(localID));
        EXPECT_EQ(expected, std::vector<int>(ids.begin(), ids.end())) << entry.given.size() << " given";
    }
}
}
