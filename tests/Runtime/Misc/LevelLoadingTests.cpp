/*
 * Checks how a level is found, loaded and remembered in a started player. GetLevelAndAssetPath
 * turns a name or build index into file paths, a LoadLevelOperation takes these through the
 * preload manager, and the level-loading state then holds the loaded index, name and path. That
 * state also carries the name of a pending bundle scene and the list of objects that outlive a
 * load, so the tests read it before and after loading. An operation is waited for before its
 * results are checked, and released by the test that started it.
 */
#include <gtest/gtest.h>

#include <algorithm>
#include <cstdio>
#include <string>
#include <vector>

#include "LogCapture.h"
#include "PlayerTestSupport.h"
#include "Tools/DataWriter/SerializedFileWriter.h"
#include "Runtime/BaseClasses/GameObject.h"
#include "Runtime/Graphics/Transform.h"
#include "Runtime/Misc/AssetBundle.h"
#include "Runtime/Misc/AssetBundleManager.h"
#include "Runtime/Misc/BuildSettings.h"
#include "Runtime/Misc/LevelLoading.h"
#include "Runtime/Misc/Player.h"
#include "Runtime/Misc/PreloadManager.h"
#include "Runtime/GameCode/DestroyObjectHighLevel.h"
#include "Runtime/Serialize/AwakeFromLoadQueue.h"
#include "Runtime/Serialize/PersistentManager.h"

namespace
{
class LevelLoadingTest : public PlayerFixture
{
protected:
    void SetUp() override
    {
        PlayerFixture::SetUp();
        StartPlayerOrFail();
        // Two levels in the build; only the first one's file exists.
        BuildSettings* buildSettings = GetBuildSettingsPtr();
        // The file names lag one behind the index: level 0 is "mainData" and level 1 is "level0".
        // Index 2 is therefore listed in the build but has no file, unlike index 7, which isn't
        // listed at all.
        buildSettings->levels = {"Assets/Menu.scene", "Assets/Game.scene", "Assets/Missing.scene"};
        buildSettings->AwakeFromLoad(kDefaultAwakeFromLoad);
        // An empty file is enough for the level to be found, and loading it brings in no objects
        // that could blur the survivor checks.
        FILE* file = std::fopen((m_DataFolder + "/level0").c_str(), "wb");
        ASSERT_NE(nullptr, file);
        std::fclose(file);
    }

    // Builds the object in the order the engine needs: the transform is attached before it is
    // parented, and activation comes last. A non-null parent must already have a transform, since
    // the child's is hung under it.
    static Korva::GameObject* NewGameObjectWithTransform(const char* name, Korva::GameObject* parent)
    {
        Korva::GameObject* gameObject = static_cast<Korva::GameObject*>(
            Object::Produce(ClassID(GameObject), 0, kMemBaseObject, kCreateObjectDefault));
        gameObject->Reset();
        gameObject->SetName(name);
        Transform* transform =
            static_cast<Transform*>(Object::Produce(ClassID(Transform), 0, kMemBaseObject, kCreateObjectDefault));
        transform->Reset();
        gameObject->AddComponentInternal(transform);
        if (parent != nullptr)
            transform->SetParentInternal(parent->QueryComponentTransform());
        gameObject->Activate();
        return gameObject;
    }

    // Looks the object up by ID, so it can be asked about objects a load has destroyed, whose
    // pointers must no longer be used.
    static bool Alive(int instanceID) { return Object::IDToPointer(instanceID) != nullptr; }
};

TEST_F(LevelLoadingTest, LevelAndAssetPathsByIndexAndName)
{
    // An index of -1 means that the level is looked up by name.
    struct Case
    {
        const char* name;
        int index;
        bool found;
        const char* levelPath;
        const char* assetPath;
        int loadedIndex;
        const char* error;
    };
    // "game" finds "Assets/Game.scene", so the lookup uses the bare file name and ignores case.
    // Failures report both the name and the index as given.
    const Case cases[] = {
        {"", 0, true, "mainData", "sharedassets0.assets", 0, nullptr},
        {"", 1, true, "level0", "sharedassets1.assets", 1, nullptr},
        {"game", -1, true, "level0", "sharedassets1.assets", 1, nullptr},
        {"", 2, false, "", "", -1, "Level '' (2) couldn't be loaded"},
        {"", 7, false, "", "", -1, "Level '' (7) couldn't be loaded"},
        {"Nowhere", -1, false, "", "", -1, "Level 'Nowhere' (-1) couldn't be loaded"},
    };
    for (const Case& c : cases)
    {
        // Starting from "stale" and 99 shows that a failed lookup also writes its outputs: both
        // paths become empty and the index -1.
        KorvaStr levelPath = "stale", assetPath = "stale";
        int loadedIndex = 99;
        // A fresh capture for each case, so an error from one case can't satisfy or spoil the
        // next.
        LogCapture log;
        EXPECT_EQ(c.found, GetLevelAndAssetPath(c.name, c.index, &levelPath, &assetPath, &loadedIndex)) << c.index;
        EXPECT_STREQ(c.levelPath, levelPath.c_str()) << c.name << c.index;
        EXPECT_STREQ(c.assetPath, assetPath.c_str()) << c.name << c.index;
        EXPECT_EQ(c.loadedIndex, loadedIndex) << c.name << c.index;
        if (c.error != nullptr)
        {
            EXPECT_TRUE(log.HasError(c.error)) << c.error;
            EXPECT_TRUE(log.HasError("has not been added to the build settings.\nTo add a level to the build "
                                     "settings use the menu File->Build Settings..."));
        }
        else
            EXPECT_TRUE(log.Lines().empty());
    }
}

TEST_F(LevelLoadingTest, ABundleSceneLoadsAsLevelMinusOneUnderItsName)
{
    // A streamed-scene bundle of the archive "BuildPlayer-Bonus" providing the level "Bonus", registered as opening
    // it from a stream does; its scene file is loaded as a stream from a file written here.
    AssetBundle* bundle =
        static_cast<AssetBundle*>(Object::Produce(ClassID(AssetBundle), 0, kMemBaseObject, kCreateObjectDefault));
    bundle->m_IsStreamedSceneAssetBundle = true;
    bundle->SetArchiveName("BuildPlayer-Bonus");
    ASSERT_TRUE(GetAssetBundleManager().AddAssetBundle(*bundle, {"Bonus"}));
    EXPECT_STREQ("archive:/BuildPlayer-Bonus/BuildPlayer-Bonus",
                 GetAssetBundleManager().GetAssetBundleScenePath("Bonus").c_str());
    SerializedFileContents contents;
    Object* gameObject = Object::Produce(ClassID(GameObject), 0, kMemBaseObject, kCreateObjectDefault);
    gameObject->Reset();
    // The object gets local identifier 1 in the written scene.
    contents.objects.push_back(WrittenObject{1, gameObject});
    const std::string scene = m_ApplicationFolder + "/bonus.scene";
    ASSERT_TRUE(WriteSerializedFileToPath(contents, SerializedFileWriteOptions(), scene));
    // Safe to drop only after the file is written, because the contents hold just a pointer to the
    // object.
    DestroySingleObject(gameObject);
    // Loads the written file under the archive path, which is what makes the bundle's level
    // available; registering the name alone isn't enough, as "Gone" shows below.
    ASSERT_TRUE(GetPersistentManager().LoadFileStream("archive:/BuildPlayer-Bonus/BuildPlayer-Bonus", scene.c_str(),
                                                      kNoTransferInstructionFlags, 0, -1));
    KorvaStr levelPath, assetPath;
    int loadedIndex = 0;
    // "Bonus" isn't in the build settings, so the name is resolved through the bundles. The shared
    // assets path is the scene path with ".sharedAssets" added.
    ASSERT_TRUE(GetLevelAndAssetPath("Bonus", -1, &levelPath, &assetPath, &loadedIndex));
    EXPECT_STREQ("archive:/BuildPlayer-Bonus/BuildPlayer-Bonus", levelPath.c_str());
    EXPECT_STREQ("archive:/BuildPlayer-Bonus/BuildPlayer-Bonus.sharedAssets", assetPath.c_str());
    EXPECT_EQ(-1, loadedIndex);
    // The operation gets only paths and the index -1, so the name waits here. Once loading is done
    // it becomes the loaded level's name and the pending one is emptied.
    EXPECT_STREQ("Bonus", GetLevelLoading().m_PendingAssetBundleLevelName.c_str());

    AsyncOperation* operation =
        LoadLevelOperation::LoadLevel(levelPath, assetPath, loadedIndex, LoadLevelOperation::kLoadLevel, false);
    // The loading thread performs it first: one frame's step may not be enough.
    GetPreloadManager().WaitForAllAsyncOperationsToComplete();
    EXPECT_TRUE(operation->IsDone());
    // The test still holds its reference after the operation is done and reads IsDone first, so
    // the release comes last.
    operation->Release();
    EXPECT_EQ(-1, PlayerGetLoadedLevel());
    EXPECT_TRUE(GetLevelLoading().m_LoadedFromAssetBundle);
    EXPECT_STREQ("Bonus", PlayerGetLoadedLevelName().c_str());
    EXPECT_TRUE(GetLevelLoading().m_PendingAssetBundleLevelName.empty());

    // A bundle scene whose file is not in memory is not late-bound; a destroyed bundle provides no scene.
    AssetBundle* gone =
        static_cast<AssetBundle*>(Object::Produce(ClassID(AssetBundle), 0, kMemBaseObject, kCreateObjectDefault));
    gone->SetArchiveName("CAB-gone");
    ASSERT_TRUE(GetAssetBundleManager().AddAssetBundle(*gone, {"Gone"}));
    // The name is registered, but no scene file was loaded for this archive, so the level can't be
    // bound.
    EXPECT_FALSE(GetHasLateBoundLevelFromAssetBundle("Gone"));
    DestroySingleObject(gone);
    // Destroying the bundle withdraws its names from the manager, although its scene stream was
    // loaded separately.
    DestroySingleObject(bundle);
    EXPECT_TRUE(GetAssetBundleManager().GetAssetBundleScenePath("Bonus").empty());
    EXPECT_FALSE(GetHasLateBoundLevelFromAssetBundle("Bonus"));
}

// Three objects are marked to survive and one of them is destroyed before the load. A child and an
// unmarked behaviour show what survives by reference and what doesn't.
TEST_F(LevelLoadingTest, ALevelLoadKeepsSurvivorsWithWhatTheyReferTo)
{
    Korva::GameObject* keep = NewGameObjectWithTransform("keep", nullptr);
    Korva::GameObject* child = NewGameObjectWithTransform("child", keep);
    TracingBehaviour* keptBehaviour = AddBehaviour("kept");
    TracingBehaviour* droppedBehaviour = AddBehaviour("dropped");
    Korva::GameObject* dead = NewGameObjectWithTransform("dead", nullptr);
    // IDs are taken before the load, since the pointers to unloaded objects are invalid
    // afterwards.
    const int keepID = keep->GetInstanceID(), childID = child->GetInstanceID();
    const int keptID = keptBehaviour->GetGameObject().GetInstanceID();
    const int droppedID = droppedBehaviour->GetGameObject().GetInstanceID();

    DontDestroyOnLoad(*dead);
    DontDestroyOnLoad(*keep);
    DontDestroyOnLoad(keptBehaviour->GetGameObject());
    // Leaves an entry for a destroyed object in the survivor list; the load has to skip it and
    // drop it, taking the list from 3 entries to 2.
    DestroyObjectHighLevel(dead, true);

    // Traces only the load itself, so messages from the setup above don't enter the order check.
    testprobe::TraceEnabled() = true;
    AsyncOperation* operation =
        LoadLevelOperation::LoadLevel("level0", "sharedassets1.assets", 1, LoadLevelOperation::kLoadLevel, false);
    GetPreloadManager().WaitForAllAsyncOperationsToComplete();
    operation->Release();
    testprobe::TraceEnabled() = false;

    EXPECT_TRUE(Alive(keepID));
    EXPECT_TRUE(Alive(childID)) << "reached through the transform hierarchy";
    EXPECT_TRUE(Alive(keptID));
    EXPECT_FALSE(Alive(droppedID));
    EXPECT_EQ(2u, GetLevelLoading().m_DontDestroyOnLoad.size()) << "the dead entry is dropped";
    // Survivors that weren't flagged beforehand must not carry the keep flag afterwards, or they
    // would outlive the next load too without being asked to.
    for (int instanceID : {keepID, childID, keptID})
        EXPECT_EQ(0, Object::IDToPointer(instanceID)->GetHideFlags() & kKeepAcrossUnloadHideFlag) << instanceID;

    EXPECT_EQ(1, PlayerGetLoadedLevel());
    EXPECT_STREQ("level0", GetLevelLoading().m_LoadedLevelPath.c_str());
    EXPECT_STREQ("Game", PlayerGetLoadedLevelName().c_str());

    const std::vector<std::string>& trace = testprobe::TraceLog();
    // The old scene goes before the new level completes, and survivors hear of the level only
    // after that, with its index 1 in the message.
    const std::vector<std::string> expected = {"KeyboardOnScreen::Hide", "UnloadGameScene",
                                               "CompletePreloadManagerLoadLevel", "kept:OnLevelWasLoaded:1",
                                               "TimeManager::DidFinishLoadingLevel"};
    std::vector<std::string> seen;
    // Keeps the expected lines and also any other ":OnLevel" message, so a call to the dropped
    // behaviour or a second call to the kept one fails the comparison.
    for (const std::string& line : trace)
        if (std::find(expected.begin(), expected.end(), line) != expected.end() || line.find(":OnLevel") != std::string::npos)
            seen.push_back(line);
    EXPECT_EQ(expected, seen);
}

TEST_F(LevelLoadingTest, AHideFlagSetBeforeTheLoadStaysSet)
{
    Korva::GameObject* keep = NewGameObjectWithTransform("keep", nullptr);
    // The flag is set by hand with one more bit beside it, and the object isn't in the survivor
    // list. The final check shows that the load clears neither bit.
    keep->SetHideFlags(kKeepAcrossUnloadHideFlag | 1);
    const int keepID = keep->GetInstanceID();
    AwakeFromLoadQueue queue(kMemTempAlloc);
    // Calls the load step directly instead of going through an operation, so only this step can
    // have touched the flags.
    PlayerLoadLevelFromThread(1, "level0", queue);
    ASSERT_TRUE(Alive(keepID)) << "flagged objects are never unloaded";
    EXPECT_EQ(kKeepAcrossUnloadHideFlag | 1, keep->GetHideFlags());
}

// Marking an object twice gives two entries, and the reset clears both along with the bundle
// state.
TEST_F(LevelLoadingTest, ResetLoadLevelForgetsSurvivorsAndBundleNames)
{
    Korva::GameObject* keep = NewGameObjectWithTransform("keep", nullptr);
    DontDestroyOnLoad(*keep);
    DontDestroyOnLoad(*keep);
    EXPECT_EQ(2u, GetLevelLoading().m_DontDestroyOnLoad.size()) << "no duplicate check";
    GetLevelLoading().m_PendingAssetBundleLevelName = "x";
    // The index is stored as given: 3 lies outside the build's three levels (0 to 2) and is still
    // reported as the loaded one.
    GetLevelLoading().ResetLoadLevel(3);
    EXPECT_TRUE(GetLevelLoading().m_DontDestroyOnLoad.empty());
    EXPECT_EQ(3, PlayerGetLoadedLevel());
    EXPECT_TRUE(GetLevelLoading().m_PendingAssetBundleLevelName.empty());
    EXPECT_FALSE(GetLevelLoading().m_LoadedFromAssetBundle);
}
}
