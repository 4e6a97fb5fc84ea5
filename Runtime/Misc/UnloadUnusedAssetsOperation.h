#pragma once

// Closes the streams no longer needed on the loading thread, then collects unused assets on the main thread.
#include "Runtime/Misc/AsyncOperation.h"

class UnloadUnusedAssetsOperation : public PreloadManagerOperation
{
public:
    explicit UnloadUnusedAssetsOperation(bool includeScriptHeap) : m_IncludeScriptHeap(includeScriptHeap) {}
    ~UnloadUnusedAssetsOperation() override {}

    void Perform() override;
    void IntegrateMainThread() override;
    // Nothing loads while the collection runs.
    bool GetAllowParallelExecution() const override { return false; }

private:
    bool m_IncludeScriptHeap;
};

// Queued on the preload manager; the result holds the caller's reference.
UnloadUnusedAssetsOperation* CreateUnloadUnusedAssetsOperation(bool includeScriptHeap);
