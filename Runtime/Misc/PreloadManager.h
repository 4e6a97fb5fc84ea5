#pragma once

// Stand-in until the preload manager and the loading thread are built: there is no loading thread, so a queued
// operation counts as loaded at once and is integrated on the main thread at the next update or wait.
#include <vector>

#include "Runtime/Misc/AsyncOperation.h"
#include "Runtime/Utilities/KorvaStr.h"

class PreloadManager
{
public:
    ~PreloadManager();

    // Takes a reference of its own until the operation is integrated.
    void AddToQueue(AsyncOperation* operation);
    // Integrates the finished operations (all of them here), once per frame.
    void UpdatePreloading();
    // Runs the queue to completion on the calling thread.
    void WaitForAllAsyncOperationsToComplete();
    void Stop();
    size_t GetQueueSize() const { return m_Queue.size(); }

private:
    void IntegrateAll();

    std::vector<AsyncOperation*> m_Queue;
};

PreloadManager& GetPreloadManager();
void StopPreloadManager();
void ReleasePreloadManager();

class LoadLevelOperation : public AsyncOperation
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

protected:
    void IntegrateMainThread() override;

private:
    KorvaStr m_LevelPath;
    KorvaStr m_AssetPath;
    int m_LevelIndex = -1;
    LoadingMode m_Mode = kLoadLevel;
    bool m_MustCompleteNextFrame = false;
};
