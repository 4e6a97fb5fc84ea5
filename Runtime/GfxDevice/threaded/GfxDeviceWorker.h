#pragma once

// Owns the real device and replays the client's command stream on it: on a thread of its own for a threaded
// client, inline for a non-threaded one. Answers the client's waits: the signal after a synchronous command,
// the present event, the CPU fence counter and the statistics snapshot.
#include <cstddef>
#include <cstdint>
#include <vector>

#include "Runtime/GfxDevice/GfxDeviceStats.h"
#include "Runtime/GfxDevice/GfxDeviceTypes.h"
#include "Runtime/Threads/Mutex.h"
#include "Runtime/Threads/Semaphore.h"
#include "Runtime/Threads/Thread.h"

class GfxThreadableDevice;
class ThreadedDisplayList;
class ThreadedStreamBuffer;

class GfxDeviceWorker
{
public:
    enum EventType
    {
        kEventTypePresent = 0,
        kEventTypeCount
    };

    GfxDeviceWorker(int maxCallDepth, ThreadedStreamBuffer* mainQueue);
    virtual ~GfxDeviceWorker();
    GfxDeviceWorker(const GfxDeviceWorker&) = delete;
    GfxDeviceWorker& operator=(const GfxDeviceWorker&) = delete;

    // Makes and registers the real device; with runOnThread hands it to a new worker thread. Null without one.
    GfxThreadableDevice* Startup(GfxDeviceRenderer renderer, bool runOnThread, bool flag);
    static void* RunGfxDeviceWorker(void* worker);
    virtual void Run();
    void RunCommand(ThreadedStreamBuffer& queue);
    virtual void RunCommandExt(int lastCommand, int command, ThreadedStreamBuffer& queue);
    // The address of a block written by the client's WriteBufferData.
    const void* ReadBufferData(ThreadedStreamBuffer& queue, int size, bool byReference);

    // Client's thread.
    void WaitForSignal() { m_WaitSemaphore.WaitForSignal(); }
    void WaitForEvent(EventType type) { m_EventSemaphores[type].WaitForSignal(); }
    void WaitOnCPUFence(uint32_t fence);
    void GetLastFrameStats(GfxDeviceStats& stats);
    // Replays a list on this thread, with its values already patched in.
    void CallImmediate(ThreadedDisplayList* list);

    virtual int GetDeviceWorkerProcessor() const { return -1; }
    virtual ThreadPriority GetDeviceWorkerPriority() const { return kNormalPriority; }

    GfxThreadableDevice* GetRealDevice() const { return m_RealDevice; }
    Thread* GetThread() const { return m_WorkerThread; }
    ThreadedStreamBuffer* GetCurrentQueue() const { return m_CurrentQueue; }
    ThreadedStreamBuffer* GetMainQueue() const { return m_MainQueue; }
    int GetCallDepth() const { return m_CallDepth; }
    int GetMaxCallDepth() const { return m_MaxCallDepth; }
    uint32_t GetCPUFence() const { return (uint32_t)__atomic_load_n(&m_CPUFence, __ATOMIC_ACQUIRE); }
    bool IsQuitting() const { return m_Quit; }
    size_t GetTempBufferCapacity() const { return m_TempBuffer.capacity(); }

    static const char* const kThreadName;
    // The id of the command run before the current one, by any worker.
    static int lastCmd;

private:
    void Signal() { m_WaitSemaphore.Signal(); }
    // The commands on client records and proxies; false for an id it does not handle.
    bool RunResourceCommand(int command, ThreadedStreamBuffer& queue);
    // A block always streamed, read into the temporary buffer (kept for reuse).
    const void* ReadStreamed(ThreadedStreamBuffer& queue, size_t size);
    void FreeTempBuffer();

    std::vector<uint8_t> m_TempBuffer;
    Semaphore m_EventSemaphores[kEventTypeCount];
    Semaphore m_WaitSemaphore;
    Mutex m_StatsMutex;
    GfxDeviceStats m_Stats;
    GfxThreadableDevice* m_RealDevice;
    Thread* m_WorkerThread;
    ThreadedStreamBuffer* m_CurrentQueue;
    ThreadedStreamBuffer* m_MainQueue;
    ThreadedStreamBuffer* m_PlaybackQueues;
    ThreadedDisplayList** m_PlaybackLists;
    int m_CallDepth;
    int m_MaxCallDepth;
    int32_t m_CPUFence;
    bool m_Quit;
    double m_ReaderWaitAtFrameStart = 0.0;
};

GfxDeviceWorker* CreateGfxDeviceWorker(int maxCallDepth, ThreadedStreamBuffer* queue);
