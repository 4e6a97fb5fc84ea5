// Built with the player: completing a level reads through the player's level loading.
#include "Runtime/Misc/PreloadManager.h"

#include "Runtime/BaseClasses/BaseObject.h"
#include "Runtime/BaseClasses/GameManager.h"
#include "Runtime/Graphics/SubstanceSystem.h"
#include "Runtime/Misc/AssetBundleManager.h"
#include "Runtime/Misc/LevelLoading.h"
#include "Runtime/Misc/PreloadData.h"
#include "Runtime/Misc/SaveAndLoadHelper.h"
#include "Runtime/Misc/UnloadUnusedAssetsOperation.h"
#include "Runtime/Serialize/LoadProgress.h"
#include "Runtime/Serialize/PersistentManager.h"
#include "Runtime/Utilities/TestProbe.h"
#include "Runtime/Utilities/TextUtilities.h"

namespace
{
const int kLightmapSettingsClassID = 157;
// Together with the class above, this one is exempt from the additive filter in
// ShouldLoadSceneObject.
const int kUnregisteredLevelClassID = 196;
// Local ID under which Perform looks for the PreloadData object in the shared-assets file.
const int64_t kPreloadDataLocalID = 1;
} // namespace

LoadLevelOperation::LoadLevelOperation() : m_PreloadAssets(kMemSerialization), m_AwakeQueue(kMemSerialization) {}

LoadLevelOperation::~LoadLevelOperation() {}

AsyncOperation* LoadLevelOperation::LoadLevel(const KorvaStr& levelPath, const KorvaStr& assetPath, int levelIndex,
                                              LoadingMode mode, bool mustCompleteNextFrame)
{
    if (testprobe::TraceEnabled())
        testprobe::Trace(Format("LoadLevelOperation::LoadLevel(%s, %s, %d, %d, %d)", levelPath.c_str(),
                              assetPath.c_str(), levelIndex, (int)mode, mustCompleteNextFrame ? 1 : 0)
                           .c_str());
    // The fields are filled before AddToQueue, because from then on the operation may be run. The
    // returned pointer carries a reference that the caller has to release, as
    // PlayerStartFirstLevel does.
    LoadLevelOperation* operation = new LoadLevelOperation();
    operation->m_ScenePath = levelPath;
    operation->m_AssetPath = assetPath;
    operation->m_LevelIndex = levelIndex;
    operation->m_LoadingMode = mode;
    operation->m_MustCompleteNextFrame = mustCompleteNextFrame;
    GetPreloadManager().AddToQueue(operation);
    if (mode == kLoadingModeSingle)
    {
        // A single load replaces the scene, so a clean-up of unused assets is requested after the
        // load has been queued. Nothing here waits for it, so this function's reference is given
        // up at once.
        UnloadUnusedAssetsOperation* unload = CreateUnloadUnusedAssetsOperation(true);
        if (unload != nullptr)
            unload->Release();
    }
    return operation;
}

AsyncOperation* QueueLoadLevelOperation(const KorvaStr& levelPath, const KorvaStr& assetPath, int levelIndex,
                                        LoadLevelOperation::LoadingMode mode, bool mustCompleteNextFrame)
{
    return LoadLevelOperation::LoadLevel(levelPath, assetPath, levelIndex, mode, mustCompleteNextFrame);
}

bool LoadLevelOperation::ShouldLoadSceneObject(int classID, LoadingMode mode)
{
    // Global managers are never taken from a scene. Level managers are dropped in additive mode
    // only, apart from the two exempt classes: in that mode class 157 passes while another level
    // manager does not, and in single mode both pass. Any other object passes in every mode.
    if (Object::IsDerivedFromClassID(classID, ClassID(GlobalGameManager)))
        return false;
    return !Object::IsDerivedFromClassID(classID, ClassID(LevelGameManager)) || mode != kLoadingModeAdditive ||
           classID == kLightmapSettingsClassID || classID == kUnregisteredLevelClassID;
}

// Reads the level's files but does not make the level current; that is left to
// IntegrateMainThread. The preload assets come first, then the rest of the shared-assets file,
// then the filtered scene. What was read ends up either in the time-slice queue or in
// m_AwakeQueue, which IntegrateMainThread passes on.
void LoadLevelOperation::Perform()
{
    if (SubstanceSystem* substance = GetSubstanceSystemPtr())
        substance->IncrementLoadCounter();

    PersistentManager& manager = GetPersistentManager();

    // The assets the level needs, listed by the shared-assets file's first object.
    if (!m_AssetPath.empty())
    {
        const int preloadID = manager.GetInstanceIDFromPathAndFileID(m_AssetPath, kPreloadDataLocalID);
        Object* object = nullptr;
        // The lookup by ID is made under the object-creation lock, so that it does not run while
        // another thread holding that lock is adding objects.
        LockObjectCreation();
        object = Object::IDToPointer(preloadID);
        UnlockObjectCreation();
        if (object == nullptr && preloadID != 0)
            object = manager.ReadObjectThreaded(preloadID);
        // The class is checked before the static_cast, which itself checks nothing; without a
        // match the preload list stays empty.
        if (object != nullptr && Object::IsDerivedFromClassID(object->GetClassID(), ClassID(PreloadData)))
        {
            const PreloadData& preload = *static_cast<PreloadData*>(object);
            for (const PPtr<Object>& asset : preload.m_Assets)
                m_PreloadAssets.push_back(asset.GetInstanceID());
            GetAssetBundleManager().CollectPreloadData(preload.m_Dependencies, m_PreloadAssets, false);
        }
    }

    // The scene filter, in file order; the positions of objects awakened with the scene are noted.
    dynamic_array<int64_t> keptFileIDs(kMemTempAlloc);
    dynamic_array<int> queuedPositions(kMemTempAlloc);
    if (!m_ScenePath.empty())
    {
        dynamic_array<int64_t> fileIDs(kMemTempAlloc);
        dynamic_array<int> classIDs(kMemTempAlloc);
        manager.Lock();
        manager.GetAllFileIDsAndClassIDsFromPath(m_ScenePath, fileIDs, classIDs);
        manager.Unlock();
        // Stops at the shorter list, so an ID and its class are always read as a pair.
        for (size_t i = 0; i < fileIDs.size() && i < classIDs.size(); ++i)
        {
            if (!ShouldLoadSceneObject(classIDs[i], m_LoadingMode))
                continue;
            // The position is noted before the push, so it is an index into keptFileIDs and not
            // into fileIDs. If the file holds 10, 11 and 12, the filter drops 11 and only 12 is
            // not timeslicable, then keptFileIDs is 10, 12 and the noted position is 1.
            if (!IsTimeslicableAsset(classIDs[i]))
                queuedPositions.push_back((int)keptFileIDs.size());
            keptFileIDs.push_back(fileIDs[i]);
        }
    }

    LoadProgress progress;
    progress.progress = &m_Progress;
    progress.maxProgress = 0.9f;
    // Counted after the bundle dependencies were collected, so whatever that step added to
    // m_PreloadAssets is included.
    progress.totalItems = (float)(keptFileIDs.size() + m_PreloadAssets.size());
    progress.itemsDone = 0.0f;
    progress.callback = AddToTimeSliceAwakeFromLoadQueueProgressCallback;
    progress.userData = &GetTimeSliceQueue();

    manager.LoadObjectsThreaded(m_PreloadAssets.data(), (int)m_PreloadAssets.size(), progress);
    if (!m_AssetPath.empty())
        manager.LoadFileCompletelyThreaded(m_AssetPath, nullptr, nullptr, -1, false, progress);
    // Hands the timeslicable assets over before the scene's own objects are read.
    manager.ExtractTimeSliceAwakeFromLoadQueue(GetTimeSliceQueue());

    // Held from reading the scene until the streams are closed, so that no other user of this lock
    // gets between the loading of the objects and their extraction into the queues.
    manager.Lock();
    if (!m_ScenePath.empty())
    {
        dynamic_array<int> instanceIDs(kMemTempAlloc);
        // Runs parallel to keptFileIDs: the entry at an index receives the instance ID of the file
        // ID at the same index. The noted positions below rely on this.
        instanceIDs.resize_initialized(keptFileIDs.size(), 0);
        manager.SetPreallocateReferences(false);
        manager.LoadFileCompletelyThreaded(m_ScenePath, keptFileIDs.data(), instanceIDs.data(),
                                           (int)keptFileIDs.size(), true, progress);
        manager.SetPreallocateReferences(false);

        dynamic_array<int> queued(kMemTempAlloc);
        for (size_t i = 0; i < queuedPositions.size(); ++i)
            queued.push_back(instanceIDs[queuedPositions[i]]);
        // These objects are awakened together with the scene, so they go to the operation's own
        // queue; the extraction that follows takes care of the timeslicable ones.
        manager.ExtractAwakeFromLoadQueue(queued.data(), (int)queued.size(), m_AwakeQueue);
    }
    manager.ExtractTimeSliceAwakeFromLoadQueue(GetTimeSliceQueue());

    // A file that the persistent manager holds in memory or in the cache keeps its stream. The
    // others are closed here, now that their objects have been read.
    if (!m_ScenePath.empty() && !manager.HasMemoryOrCachedSerializedFile(m_ScenePath))
        manager.UnloadStream(m_ScenePath, true);
    if (!m_AssetPath.empty() && !manager.HasMemoryOrCachedSerializedFile(m_AssetPath))
        manager.UnloadStream(m_AssetPath, true);
    manager.Unlock();

    // The last tenth belongs to IntegrateMainThread, which sets 1.0 when it is done.
    StoreProgress(0.9f);
}

void LoadLevelOperation::IntegrateMainThread()
{
    LoadOperation::IntegrateMainThread();
    // A single load goes to LevelLoading::LoadLevel, which unloads the old scene first. Modes
    // without a case of their own are treated as additive and leave the loaded level's record in
    // LevelLoading alone.
    switch (m_LoadingMode)
    {
    case kLoadingModeSingle:
    case kOpenSceneUnloadUnused:
        PlayerLoadLevelFromThread(m_LevelIndex, m_ScenePath, m_AwakeQueue);
        break;
    case kLoadingModeMainData:
        CompletePreloadMainData(m_AwakeQueue);
        break;
    default:
        PostLoadLevelAdditive(m_ScenePath, m_AwakeQueue, m_LoadingMode);
        break;
    }
    m_PreloadAssets.clear();
    // Cleared only after the chosen branch has used the queue; emptying it earlier would lose the
    // scene objects waiting to be awakened.
    m_AwakeQueue.Clear();
    GetTimeSliceQueue().FreeAllBlocks();
    StoreProgress(1.0f);
}
