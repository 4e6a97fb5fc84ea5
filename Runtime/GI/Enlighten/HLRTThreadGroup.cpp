/*
 * Runs the kit's task processors on a fixed set of threads, one wrapper per thread. Init creates
 * the threads and semaphores and starts WorkerLoop on each; Run then hands out one processor per
 * worker and blocks until all have reported back. Control passes through the two semaphores alone,
 * so the order of setting fields, resetting and signalling matters throughout. Init must come
 * before Run, and Run must not overlap with another Run or with Shutdown.
 */
#include "Runtime/GI/Enlighten/HLRTThreadGroup.h"

#include "Runtime/Allocator/MemoryMacros.h"
#include "Runtime/Threads/Thread.h"
#include "Runtime/Utilities/LogAssert.h"

HLRTThreadGroup* HLRTThreadGroup::Create(int count)
{
    return KORVA_NEW_ALIGNED(HLRTThreadGroup, kMemGI, 16)(count);
}

HLRTThreadGroup::HLRTThreadGroup(int count)
    : m_NumThreads(count), m_Threads(kMemGI), m_Wrappers(kMemGI)
{
}

HLRTThreadGroup::~HLRTThreadGroup()
{
    ClearData();
}

void HLRTThreadGroup::Release()
{
    HLRTThreadGroup* self = this;
    KORVA_DELETE(self, kMemGI);
}

void HLRTThreadGroup::Init()
{
    ClearData();
    // A negative count is treated as zero: no threads are made, and Run returns at once.
    const int count = m_NumThreads > 0 ? m_NumThreads : 0;
    m_Threads.resize_initialized(count, nullptr);
    m_Wrappers.resize_initialized(count, nullptr);
    for (int i = 0; i < count; ++i)
    {
        m_Threads[i] = KORVA_NEW(Thread, kMemGI)();
        TaskProcessorWrapper* wrapper = KORVA_NEW(TaskProcessorWrapper, kMemGI)();
        wrapper->workSemaphore.Create();
        wrapper->doneSemaphore.Create();
        m_Wrappers[i] = wrapper;
    }
    StartupThreads();
}

void HLRTThreadGroup::StartupThreads()
{
    printf_console("Setting up %d worker threads for Enlighten.\n", GetNumThreads());
    for (size_t i = 0; i < m_Wrappers.size(); ++i)
    {
        TaskProcessorWrapper* wrapper = m_Wrappers[i];
        wrapper->processor = nullptr;
        // The wrapper must be complete before the thread starts, since WorkerLoop reads its thread
        // pointer first.
        wrapper->thread = m_Threads[i];
        wrapper->workSemaphore.Reset();
        m_Threads[i]->SetName("EnlightenWorker");
        m_Threads[i]->Run(WorkerLoop, wrapper, 0, -1);
    }
}

void* HLRTThreadGroup::WorkerLoop(void* argument)
{
    TaskProcessorWrapper* wrapper = static_cast<TaskProcessorWrapper*>(argument);
    Thread* thread = wrapper->thread;
    thread->SetPriority((ThreadPriority)1);
    printf_console("  Thread -> id: %lx -> priority: %d \n", (unsigned long)Thread::GetCurrentThreadID(),
                   (int)thread->GetPriority());
    while (!thread->IsQuitSignaled())
    {
        wrapper->workSemaphore.WaitForSignal();
        // ExitThreads signals the work semaphore just to wake a sleeping worker, so quitting is
        // tested again before looking for a processor.
        if (thread->IsQuitSignaled())
            break;
        if (wrapper->processor != nullptr)
            wrapper->processor->Execute();
        wrapper->processor = nullptr;
        // The reset has to come before the done signal. Once done is signalled, Run may return and
        // be called again, and a later reset could wipe out the new work signal and leave Run
        // waiting forever.
        wrapper->workSemaphore.Reset();
        wrapper->doneSemaphore.Signal();
    }
    return nullptr;
}

// The array must hold at least one processor per worker and stay alive until the call returns.
void HLRTThreadGroup::Run(Enlighten::TaskProcessor* processors, const wchar_t*)
{
    for (size_t i = 0; i < m_Wrappers.size(); ++i)
    {
        TaskProcessorWrapper* wrapper = m_Wrappers[i];
        wrapper->processor = &processors[i];
        // Done is cleared before work is signalled; the other way round, a fast worker's report
        // could be lost.
        wrapper->doneSemaphore.Reset();
        wrapper->workSemaphore.Signal();
    }
    for (size_t i = 0; i < m_Wrappers.size(); ++i)
        m_Wrappers[i]->doneSemaphore.WaitForSignal();
}

void HLRTThreadGroup::Shutdown()
{
    ClearData();
}

void HLRTThreadGroup::ExitThreads()
{
    for (size_t i = 0; i < m_Wrappers.size(); ++i)
    {
        TaskProcessorWrapper* wrapper = m_Wrappers[i];
        if (wrapper == nullptr || wrapper->thread == nullptr)
            continue;
        // Quit is set before the wake-up, so the woken worker sees it and leaves its loop.
        wrapper->thread->SignalQuit();
        wrapper->workSemaphore.Signal();
        wrapper->thread->WaitForExit();
    }
}

void HLRTThreadGroup::ClearData()
{
    // The threads must have ended before anything is deleted, because WorkerLoop uses its thread,
    // wrapper and semaphores until it returns.
    ExitThreads();
    for (size_t i = 0; i < m_Threads.size(); ++i)
        KORVA_DELETE(m_Threads[i], kMemGI);
    for (size_t i = 0; i < m_Wrappers.size(); ++i)
    {
        if (m_Wrappers[i] == nullptr)
            continue;
        m_Wrappers[i]->workSemaphore.Destroy();
        m_Wrappers[i]->doneSemaphore.Destroy();
        KORVA_DELETE(m_Wrappers[i], kMemGI);
    }
}

const Thread* HLRTThreadGroup::GetThread(int index) const
{
    if (index < 0 || (size_t)index >= m_Threads.size())
        return nullptr;
    return m_Threads[index];
}
