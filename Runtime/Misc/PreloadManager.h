#pragma once

// The loading thread "KorvaPreload" and the queues of operations it performs; the main thread integrates them.
#include "Runtime/Misc/AsyncOperation.h"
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

// Stand-in until level loading operations are built: the level is read on the main thread when integrated.
class LoadLevelOperation : public PreloadManagerOperation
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

    // Queues a level load on the preload manager; the result holds one reference for the caller.
    static AsyncOperation* LoadLevel(const KorvaStr& levelPath, const KorvaStr& assetPath, int levelIndex,
                                     LoadingMode mode, bool mustCompleteNextFrame);

    const KorvaStr& GetLevelPath() const { return m_LevelPath; }
    const KorvaStr& GetAssetPath() const { return m_AssetPath; }
    int GetLevelIndex() const { return m_LevelIndex; }
    LoadingMode GetLoadingMode() const { return m_Mode; }

    void Perform() override {}
    void IntegrateMainThread() override;
    bool MustCompleteNextFrame() override { return m_MustCompleteNextFrame; }
    bool GetAllowSceneActivation() override { return m_AllowSceneActivation; }
    void SetAllowSceneActivation(bool allow) override { m_AllowSceneActivation = allow; }

private:
    KorvaStr m_LevelPath;
    KorvaStr m_AssetPath;
    int m_LevelIndex = -1;
    LoadingMode m_Mode = kLoadLevel;
    bool m_MustCompleteNextFrame = false;
    volatile bool m_AllowSceneActivation = true;
};
