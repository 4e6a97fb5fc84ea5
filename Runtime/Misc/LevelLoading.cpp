/*
 * Switches the player from one level to another and answers which level is loaded. A request is
 * first resolved by GetLevelAndAssetPath into file paths and an index; once the files are read,
 * PlayerLoadLevelFromThread hands them to LoadLevel, which protects the survivors, unloads the old
 * scene, records the new level and completes it. The functions share the single LevelLoading
 * object. A level from an asset bundle has index -1, so its name travels separately, through the
 * pending name in that object.
 */
#include "Runtime/Misc/LevelLoading.h"

#include <set>
#include <string>

#include "Runtime/Audio/IAudio.h"
#include "Runtime/BaseClasses/GameObjectUtility.h"
#include "Runtime/BaseClasses/MessageIdentifiers.h"
#include "Runtime/File/FileUtilities.h"
#include "Runtime/GI/GISceneManager.h"
#include "Runtime/Input/OnScreenKeyboard.h"
#include "Runtime/Input/TimeManager.h"
#include "Runtime/Misc/AssetBundleManager.h"
#include "Runtime/Misc/BuildSettings.h"
#include "Runtime/Misc/SaveAndLoadHelper.h"
#include "Runtime/Serialize/PersistentManager.h"
#include "Runtime/Serialize/TransferUtility.h"
#include "Runtime/Threads/Thread.h"
#include "Runtime/Utilities/GlobalCallbacks.h"
#include "Runtime/Utilities/LogAssert.h"
#include "Runtime/Utilities/TextUtilities.h"

void LevelLoading::ResetLoadLevel(int index)
{
    // Forgets the survivors without destroying them; they merely lose their protection at the next
    // LoadLevel.
    m_DontDestroyOnLoad.clear();
    m_LoadedLevel = index;
    m_LoadedLevelPath.clear();
    m_LoadedFromAssetBundle = false;
    m_AssetBundleLevelName.clear();
    m_PendingAssetBundleLevelName.clear();
}

void LevelLoading::LoadLevel(int index, const KorvaStr& levelPath, AwakeFromLoadQueue& queue)
{
    KeyboardOnScreen::Hide();

    // Survivors whose objects are gone are dropped; the last entry moves into the hole and is looked at next.
    std::set<int> keep;
    for (size_t i = 0; i < m_DontDestroyOnLoad.size();)
    {
        Object* object = m_DontDestroyOnLoad[i].Resolve();
        if (object == nullptr)
        {
            // If the dead entry is itself the last one, it is assigned to itself and the shrink
            // removes it. The order of the survivors is not kept.
            m_DontDestroyOnLoad[i] = m_DontDestroyOnLoad.back();
            m_DontDestroyOnLoad.resize_initialized(m_DontDestroyOnLoad.size() - 1);
            continue;
        }
        // The set takes an ID once, so an object reached from several survivors is marked a single
        // time.
        CollectPPtrs(*object, &keep);
        ++i;
    }

    // Each collected object gets the mark by itself (a game object's components are collected too): a game
    // object passing its flags on would overwrite, and on clearing drop, a component's own mark.
    std::vector<int> flagged;
    for (int instanceID : keep)
    {
        Object* object = Object::IDToPointer(instanceID);
        // Objects that already carry the flag stay out of the list, so the clearing after the
        // unload does not take away a mark that was there before.
        if (object == nullptr || (object->GetHideFlags() & kKeepAcrossUnloadHideFlag) != 0)
            continue;
        flagged.push_back(instanceID);
        // The Object:: qualifier selects the base version even where the object's class has its
        // own SetHideFlags.
        object->Object::SetHideFlags(object->GetHideFlags() | kKeepAcrossUnloadHideFlag);
    }

    if (IAudio* audio = GetIAudio())
        audio->PauseVideoTextures();

    UnloadGameScene();

    // The IDs are resolved again because an object may have gone during the unload; a pointer kept
    // from before could dangle.
    for (int instanceID : flagged)
        if (Object* object = Object::IDToPointer(instanceID))
            object->Object::SetHideFlags(object->GetHideFlags() & ~kKeepAcrossUnloadHideFlag);

    // Recorded before the load is completed, so code that runs during completion and asks
    // PlayerGetLoadedLevel already gets the new level.
    m_LoadedLevel = index;
    m_LoadedLevelPath = levelPath;
    m_LoadedFromAssetBundle = false;
    if (index < 0)
    {
        m_LoadedFromAssetBundle = true;
        // The pending name becomes the current one only now, so PlayerGetLoadedLevelName keeps
        // answering for the old level while the new one is being read.
        m_AssetBundleLevelName = m_PendingAssetBundleLevelName;
        m_PendingAssetBundleLevelName.clear();
    }

    CompletePreloadManagerLoadLevel(levelPath, queue);

    MessageData data;
    data.SetInt(index);
    SendMessageToEveryone(kLevelWasLoaded, data);

    if (GISceneManager::IsAvailable())
        GISceneManager::Get()->SceneLoadedRuntime(levelPath);

    GlobalCallbacks::Get().didLoadLevel.Invoke();

    if (TimeManager* time = GetTimeManagerPtr())
        time->DidFinishLoadingLevel();
}

bool GetHasLateBoundLevelFromAssetBundle(const KorvaStr& name)
{
    const KorvaStr path = GetAssetBundleManager().GetAssetBundleScenePath(name);
    // Knowing the scene's path is not enough: its file must also be held by the persistent
    // manager.
    return !path.empty() && GetPersistentManager().HasMemoryOrCachedSerializedFile(path);
}

bool GetLevelAndAssetPath(const KorvaStr& levelName, int levelIndex, KorvaStr* levelPath, KorvaStr* assetPath,
                          int* loadedIndex)
{
    // The outputs are reset first, so a false return leaves both paths empty and the index at -1.
    // An index of -1 on entry asks for a lookup by name, in which an asset bundle's level wins
    // over one of the same name in the build settings.
    levelPath->clear();
    assetPath->clear();
    *loadedIndex = -1;

    BuildSettings* buildSettings = GetBuildSettingsPtr();
    KorvaStr path;
    if (levelIndex == -1)
    {
        if (GetHasLateBoundLevelFromAssetBundle(levelName))
        {
            *levelPath = GetAssetBundleManager().GetAssetBundleScenePath(levelName);
            *assetPath = *levelPath + ".sharedAssets";
            *loadedIndex = -1;
            // The index returned for a bundle level is -1, so LoadLevel can learn the name only
            // from here.
            GetLevelLoading().m_PendingAssetBundleLevelName = levelName;
            return true;
        }
        levelIndex = buildSettings != nullptr ? buildSettings->GetLevelIndex(levelName) : -1;
    }
    if (buildSettings != nullptr)
        path = buildSettings->GetLevelPathName(levelIndex);

    // The level must be listed and its file must exist. Index 3, for example, is then paired with
    // "sharedassets3.assets".
    if (!path.empty() && IsFileCreated(path))
    {
        *levelPath = path;
        *loadedIndex = levelIndex;
        *assetPath = Format("sharedassets%d.assets", levelIndex);
        return true;
    }

    ErrorString(Format("Level '%s' (%d) couldn't be loaded because it has not been added to the build settings.\n"
                       "To add a level to the build settings use the menu File->Build Settings...",
                       levelName.c_str(), levelIndex)
                    .c_str());
    return false;
}

void PlayerLoadLevelFromThread(int index, const KorvaStr& levelPath, AwakeFromLoadQueue& queue)
{
    GetLevelLoading().LoadLevel(index, levelPath, queue);
}

int PlayerGetLoadedLevel()
{
    return GetLevelLoading().m_LoadedLevel;
}

KorvaStr PlayerGetLoadedLevelName()
{
    const LevelLoading& loading = GetLevelLoading();
    // The index is tested first because a bundle level's name stays stored after a later level
    // from the build settings has replaced it.
    if (loading.m_LoadedLevel >= 0)
    {
        BuildSettings* buildSettings = GetBuildSettingsPtr();
        return buildSettings != nullptr ? buildSettings->GetLevelName(loading.m_LoadedLevel) : KorvaStr();
    }
    if (loading.m_LoadedFromAssetBundle)
        return loading.m_AssetBundleLevelName;
    return KorvaStr();
}

