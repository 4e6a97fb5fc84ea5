#pragma once

// The loading thread "KorvaPreload" and the queues of operations it performs; the main thread integrates them.
#include "Runtime/Misc/AsyncOperation.h"
#include "Runtime/Serialize/AwakeFromLoadQueue.h"
#include "Runtime/Threads/Mutex.h"
#include "Runtime/Threads/Thread.h"
#include "Runtime/Utilities/KorvaStr.h"
#include "Runtime/Utilities/dynamic_array.h"
#include "PlatformDependent/iPhonePlayer/PlatformSemaphore.h"

struct ScriptingDomain;

class PreloadManager
{
public:
    static constexpr ThreadPriority kLoadingThreadPriority = kBelowNormalPriority;
    static constexpr ThreadPriority kWaitingPriority = kHighPriority;
    static constexpr size_t kThreadStackSize = 0x20000;
    static constexpr int kThreadProcessor = 1;
    static constexpr size_t kThreadTempAllocatorSize = 0x40000;
    // Longest waits between polls: a loading loop's round (10 ms and 1 ms) and a stop's round.
    static constexpr double kLoadingPollSeconds = 0.011;
    static constexpr double kStopPollSeconds = 0.01;

    PreloadManager();
    ~PreloadManager();

    // Any thread: takes a reference of its own until the operation completes.
    void AddToQueue(PreloadManagerOperation* operation);
    // Main thread, once per frame.
    void UpdatePreloading();
    // Main thread: returns when nothing waits or integrates, or when only a load held by its disallowed scene
    // activation (and what queued behind it) is left.
    void WaitForAllAsyncOperationsToComplete();
    bool IsLoadingOrQueued();
    PreloadManagerOperation* PeekIntegrateQueue();
    // Ends the loading thread; operations never picked are dropped, the picked ones complete.
    void Stop();

    void LaunchLoadingThreadIfNeeded(bool stopping);
    void UpdatePreloadingSingleStep(bool stopping);

    // Integration budget in milliseconds of a loading-thread priority.
    static int GetIntegrationBudget(int priority);
    Thread& GetThread() { return m_Thread; }
    size_t GetWaitingCount();
    size_t GetIntegrationCount();

private:
    static void* RunThread(void* manager);
    void Run();
    PreloadManagerOperation* PrepareProcessingPreloadOperation();
    void ProcessSingleOperation();
    int UpdatePreloadingSingleStepInternal(bool stopping);

    Thread m_Thread;
    PlatformSemaphore m_QueueSemaphore;
    PlatformSemaphore m_IntegrationSemaphore;
    // Signalled by the loading thread each time it has performed an operation: waits for it poll on this.
    PlatformSemaphore m_PerformedSemaphore;
    Mutex m_QueueMutex;
    dynamic_array<PreloadManagerOperation*> m_WaitingQueue;
    dynamic_array<PreloadManagerOperation*> m_IntegrationQueue;
    ScriptingDomain* volatile m_ScriptingDomain;
    // The held operation the last wait warned about.
    PreloadManagerOperation* m_WarnedHeldOperation;
};

PreloadManager& GetPreloadManager();
PreloadManager* GetPreloadManagerPtr();
void StopPreloadManager();
void ReleasePreloadManager();

// Loads a scene with the assets it needs on the loading thread; the main thread completes it by mode.
class LoadLevelOperation : public LoadOperation
{
public:
    enum LoadingMode
    {
        kLoadLevel = 0,
        kLoadAdditiveLevel = 1,
        kLoadMainData = 2,
        kOpenSceneUnloadUnused = 3,
        kLoadAdditiveLevelAsync = 5
    };
    static constexpr LoadingMode kLoadingModeSingle = kLoadLevel;
    static constexpr LoadingMode kLoadingModeAdditive = kLoadAdditiveLevel;
    static constexpr LoadingMode kLoadingModeMainData = kLoadMainData;

    LoadLevelOperation();
    ~LoadLevelOperation() override;

    // Queues a level load on the preload manager; the result holds one reference for the caller. A single-mode
    // load queues an unused-asset unload behind itself.
    static AsyncOperation* LoadLevel(const KorvaStr& levelPath, const KorvaStr& assetPath, int levelIndex,
                                     LoadingMode mode, bool mustCompleteNextFrame);

    // Whether the scene filter keeps an object of this class in a scene loaded with this mode.
    static bool ShouldLoadSceneObject(int classID, LoadingMode mode);

    const KorvaStr& GetLevelPath() const { return m_ScenePath; }
    const KorvaStr& GetAssetPath() const { return m_AssetPath; }
    int GetLevelIndex() const { return m_LevelIndex; }
    LoadingMode GetLoadingMode() const { return m_LoadingMode; }

    void Perform() override;
    void IntegrateMainThread() override;
    bool MustCompleteNextFrame() override { return m_MustCompleteNextFrame; }
    bool GetAllowSceneActivation() override { return m_AllowSceneActivation; }
    void SetAllowSceneActivation(bool allow) override { m_AllowSceneActivation = allow; }

private:
    volatile bool m_AllowSceneActivation = true;
    dynamic_array<int> m_PreloadAssets;
    int m_LevelIndex = -1;
    KorvaStr m_ScenePath;
    KorvaStr m_AssetPath;
    LoadingMode m_LoadingMode = kLoadLevel;
    bool m_MustCompleteNextFrame = false;
    AwakeFromLoadQueue m_AwakeQueue;
};

// LoadLevelOperation::LoadLevel for callers that reach level loading weakly (declared weak there): the script
// bindings, which programs without level loading link too.
AsyncOperation* QueueLoadLevelOperation(const KorvaStr& levelPath, const KorvaStr& assetPath, int levelIndex,
                                        LoadLevelOperation::LoadingMode mode, bool mustCompleteNextFrame);
