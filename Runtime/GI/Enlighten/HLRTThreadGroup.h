#pragma once

// The GI kit's worker threads: engine threads that sleep on a semaphore between the kit's update passes.
#include "PlatformDependent/iPhonePlayer/PlatformSemaphore.h"
#include "Platform/GIKit/EnlightenTasks.h"
#include "Runtime/Utilities/dynamic_array.h"

class Thread;

// The hand-over record of one worker: the processor to run next, a semaphore that starts a pass and one that
// reports it finished.
struct TaskProcessorWrapper
{
    Thread* thread = nullptr;
    Enlighten::TaskProcessor* processor = nullptr;
    PlatformSemaphore workSemaphore;
    PlatformSemaphore doneSemaphore;
};

class HLRTThreadGroup : public Enlighten::IThreadGroup
{
public:
    // A group of count workers; no threads until Init.
    static HLRTThreadGroup* Create(int count);

    void Release() override;
    ~HLRTThreadGroup() override;
    // Stops any running threads, then starts GetNumThreads() new ones.
    void Init() override;
    void Shutdown() override;
    int GetNumThreads() const override { return m_NumThreads; }
    // Processor i on worker i; returns when every worker is done. The name is not used.
    void Run(Enlighten::TaskProcessor* processors, const wchar_t* name) override;

    // Null before Init and after Shutdown.
    const Thread* GetThread(int index) const;

private:
    explicit HLRTThreadGroup(int count);
    HLRTThreadGroup(const HLRTThreadGroup&) = delete;
    HLRTThreadGroup& operator=(const HLRTThreadGroup&) = delete;

    void StartupThreads();
    void ExitThreads();
    void ClearData();
    static void* WorkerLoop(void* wrapper);

    int m_NumThreads = 1;
    dynamic_array<Thread*> m_Threads;
    dynamic_array<TaskProcessorWrapper*> m_Wrappers;
};
