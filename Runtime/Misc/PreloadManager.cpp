/*
 * Runs queued load operations on a loading thread and finishes them on the main thread. AddToQueue
 * puts an operation in the waiting queue and signals; the thread moves the one with the highest
 * priority to the integration queue, performs it and marks it kPerformed. Main-thread steps then
 * integrate the front of that queue, mark it kDone and release it. m_QueueMutex guards both
 * queues, and three semaphores carry the wake-ups between the threads. A step starts the thread
 * once work is waiting.
 */
#include "Runtime/Misc/PreloadManager.h"

#include "Runtime/Allocator/MemoryManager.h"
#include "Runtime/Graphics/SubstanceSystem.h"
#include "Runtime/Graphics/Texture2D.h"
#include "Runtime/Scripting/Backend/ScriptingBackendApi.h"
#include "Runtime/Utilities/LogAssert.h"
#include "Runtime/Utilities/TestProbe.h"

namespace
{
PreloadManager* gPreloadManager = nullptr;

// What one integration step found.
enum StepResult
{
    kStepContinue = 0,
    // The first operation is performed and fully sliced, and only its disallowed scene activation holds it.
    kStepHeldByActivation = 1
};
}

PreloadManager::PreloadManager()
    : m_WaitingQueue(kMemSerialization), m_IntegrationQueue(kMemSerialization), m_ScriptingDomain(nullptr),
      m_WarnedHeldOperation(nullptr)
{
    m_Thread.SetName("KorvaPreload");
    m_Thread.SetPriority(kLoadingThreadPriority);
    m_QueueSemaphore.Create();
    m_IntegrationSemaphore.Create();
    m_PerformedSemaphore.Create();
}

PreloadManager::~PreloadManager()
{
    // The loading thread may be blocked on one of the semaphores, so it has to be gone before they
    // are destroyed.
    Stop();
    m_WaitingQueue.clear();
    m_IntegrationQueue.clear();
    m_QueueSemaphore.Destroy();
    m_IntegrationSemaphore.Destroy();
    m_PerformedSemaphore.Destroy();
}

int PreloadManager::GetIntegrationBudget(int priority)
{
    // Priority 2 gives a step 10 ms and priority 4 gives it 50 ms; a value outside 0 to 4 gets 4
    // ms.
    switch (priority)
    {
        case 0: return 2;
        case 1: return 4;
        case 2: return 10;
        case 3: return 4;
        case 4: return 50;
        default: return 4;
    }
}

void PreloadManager::AddToQueue(PreloadManagerOperation* operation)
{
    if (operation == nullptr)
        return;
    Mutex::AutoLock lock(m_QueueMutex);
    // Balanced by the Release after integration or, for an operation dropped unpicked, by the one
    // in Stop. One signal per operation lets the thread take one operation per wake.
    operation->Retain();
    m_WaitingQueue.push_back(operation);
    m_QueueSemaphore.Signal();
}

bool PreloadManager::IsLoadingOrQueued()
{
    Mutex::AutoLock lock(m_QueueMutex);
    return !m_WaitingQueue.empty() || !m_IntegrationQueue.empty();
}

size_t PreloadManager::GetWaitingCount()
{
    Mutex::AutoLock lock(m_QueueMutex);
    return m_WaitingQueue.size();
}

size_t PreloadManager::GetIntegrationCount()
{
    Mutex::AutoLock lock(m_QueueMutex);
    return m_IntegrationQueue.size();
}

PreloadManagerOperation* PreloadManager::PeekIntegrateQueue()
{
    Mutex::AutoLock lock(m_QueueMutex);
    return m_IntegrationQueue.empty() ? nullptr : m_IntegrationQueue[0];
}

PreloadManagerOperation* PreloadManager::PrepareProcessingPreloadOperation()
{
    Mutex::AutoLock lock(m_QueueMutex);
    if (m_WaitingQueue.empty())
        return nullptr;
    // Highest priority first; ties keep queue order.
    size_t best = 0;
    int bestPriority = m_WaitingQueue[0]->GetPriority();
    for (size_t i = 1; i < m_WaitingQueue.size(); ++i)
    {
        const int priority = m_WaitingQueue[i]->GetPriority();
        // With priorities 0, 2, 2 the choice moves to index 1 and stays there, because 2 > 2 is
        // false.
        if (priority > bestPriority)
        {
            best = i;
            bestPriority = priority;
        }
    }
    PreloadManagerOperation* operation = m_WaitingQueue[best];
    // Both moves happen under one lock, so IsLoadingOrQueued cannot find the operation in neither
    // queue during the change.
    m_WaitingQueue.erase(m_WaitingQueue.begin() + best);
    m_IntegrationQueue.push_back(operation);
    return operation;
}

void PreloadManager::ProcessSingleOperation()
{
    PreloadManagerOperation* operation = PrepareProcessingPreloadOperation();
    if (operation == nullptr)
        return;
    operation->Perform();
    // Read before the state becomes kPerformed: from then on the main thread may integrate the
    // operation and release the manager's reference, so the pointer is not used again here.
    const bool parallel = operation->GetAllowParallelExecution();
    operation->SetState(PreloadManagerOperation::kPerformed);
    m_PerformedSemaphore.Signal();
    // Nothing else loads until the main thread has integrated this one.
    if (!parallel)
        m_IntegrationSemaphore.WaitForSignal();
}

void* PreloadManager::RunThread(void* manager)
{
    static_cast<PreloadManager*>(manager)->Run();
    return nullptr;
}

void PreloadManager::Run()
{
    GetMemoryManager().SetTempAllocatorSize(kThreadTempAllocatorSize);
    ScriptingThread* scriptingThread = nullptr;
    // LaunchLoadingThreadIfNeeded stores the domain before it starts the thread; with no domain
    // the thread runs unattached and skips the detach at the end.
    if (ScriptingDomain* domain = m_ScriptingDomain)
        scriptingThread = scripting_thread_attach(domain);
    m_ScriptingDomain = nullptr;

    for (;;)
    {
        m_QueueSemaphore.WaitForSignal();
        // Tested after the wake and before any work is taken, so the extra signal from Stop ends
        // the loop without another operation being picked.
        if (m_Thread.IsQuitSignaled())
            break;
        ProcessSingleOperation();
        GetMemoryManager().ThreadTempAllocFrameMaintenance();
    }

    if (scriptingThread != nullptr)
        scripting_thread_detach(scriptingThread);
}

void PreloadManager::LaunchLoadingThreadIfNeeded(bool stopping)
{
    // No thread is started during a stop, whose steps only integrate what was already picked.
    if (stopping || m_Thread.IsRunning())
        return;
    {
        Mutex::AutoLock lock(m_QueueMutex);
        if (m_WaitingQueue.empty())
            return;
    }
    // A thread that ran before (and was stopped) is joined before it is started again.
    m_Thread.WaitForExit();
    m_ScriptingDomain = scripting_domain_get();
    m_Thread.Run(RunThread, this, kThreadStackSize, kThreadProcessor);
}

int PreloadManager::UpdatePreloadingSingleStepInternal(bool stopping)
{
    LaunchLoadingThreadIfNeeded(stopping);
    Texture2D::IntegrateLoadedImmediately();
    if (SubstanceSystem* substance = GetSubstanceSystemPtr())
        if (!substance->AreIntegratingQueuesEmpty())
            substance->Update(stopping);

    PreloadManagerOperation* operation = PeekIntegrateQueue();
    if (operation == nullptr)
        return kStepContinue;
    // Taken before the slice runs. If the loading thread finishes Perform during the slice, that
    // slice may have missed the last results, so completion is left to a later step that sees
    // kPerformed from its start.
    const int stateAtEntry = operation->GetState();
    if (!operation->IntegrateTimeSliced(GetIntegrationBudget(m_Thread.GetPriority())))
        return kStepContinue;
    if (stateAtEntry != PreloadManagerOperation::kPerformed)
        return kStepContinue;
    // A stop overrides a disallowed activation, as otherwise the integration queue would never
    // drain.
    if (!operation->GetAllowSceneActivation() && !stopping)
        return kStepHeldByActivation;

    {
        // Removed before the final integration, so a nested step started from there cannot pick
        // the same operation again. The lock covers just the removal, leaving the queues usable
        // during IntegrateMainThread.
        Mutex::AutoLock lock(m_QueueMutex);
        m_IntegrationQueue.erase(m_IntegrationQueue.begin());
    }
    operation->IntegrateMainThread();
    // Wakes the loading thread blocked in ProcessSingleOperation. GetAllowParallelExecution has to
    // answer the same in both places, or waits and signals no longer pair up.
    if (!operation->GetAllowParallelExecution())
        m_IntegrationSemaphore.Signal();
    operation->SetState(PreloadManagerOperation::kDone);
    operation->InvokeCoroutine();
    // Forgotten before the release, since a new operation could get the same address and would
    // then miss its warning.
    if (operation == m_WarnedHeldOperation)
        m_WarnedHeldOperation = nullptr;
    operation->Release();
    return kStepContinue;
}

void PreloadManager::UpdatePreloadingSingleStep(bool stopping)
{
    UpdatePreloadingSingleStepInternal(stopping);
}

void PreloadManager::UpdatePreloading()
{
    testprobe::Trace("PreloadManager::UpdatePreloading");
    // One operation that must complete is enough to make this frame wait for both queues.
    bool mustComplete = false;
    {
        Mutex::AutoLock lock(m_QueueMutex);
        for (size_t i = 0; i < m_WaitingQueue.size(); ++i)
            mustComplete |= m_WaitingQueue[i]->MustCompleteNextFrame();
        for (size_t i = 0; i < m_IntegrationQueue.size(); ++i)
            mustComplete |= m_IntegrationQueue[i]->MustCompleteNextFrame();
    }
    if (mustComplete)
        WaitForAllAsyncOperationsToComplete();
    else
        UpdatePreloadingSingleStep(false);
}

void PreloadManager::WaitForAllAsyncOperationsToComplete()
{
    testprobe::Trace("PreloadManager::WaitForAllAsyncOperationsToComplete");
    const ThreadPriority previous = m_Thread.GetPriority();
    // Each step also takes its budget from this priority, so raising it affects the main thread's
    // slices as well as the loading thread.
    m_Thread.SetPriority(kWaitingPriority);
    while (IsLoadingOrQueued())
    {
        const int result = UpdatePreloadingSingleStepInternal(false);
        if (result == kStepHeldByActivation)
        {
            // Only a script can allow the activation, and no script runs while this waits: waiting would never
            // end. The held load and everything behind it complete in later frames.
            PreloadManagerOperation* held = PeekIntegrateQueue();
            // The pointer comparison limits the warning to one per held operation, even when later
            // frames wait again.
            if (held != m_WarnedHeldOperation)
            {
                m_WarnedHeldOperation = held;
                WarningString("A load waits for its scene activation to be allowed: the operations behind it "
                              "complete once it is allowed.");
            }
            break;
        }
        // An operation the loading thread has performed is integrated on at once; the wait is for the thread.
        PreloadManagerOperation* next = PeekIntegrateQueue();
        if (next != nullptr && next->GetState() == PreloadManagerOperation::kPerformed)
            continue;
        // The poll interval of a loading loop, cut short when the loading thread has performed an operation.
        m_PerformedSemaphore.WaitForSignal(kLoadingPollSeconds);
    }
    m_Thread.SetPriority(previous);
}

void PreloadManager::Stop()
{
    m_Thread.SignalQuit();
    __atomic_thread_fence(__ATOMIC_SEQ_CST);
    // Wakes a thread that sleeps on an empty queue, after the quit request has been made visible
    // by the fence.
    m_QueueSemaphore.Signal();
    // Joining at once could hang: after a non-parallel operation the thread waits on
    // m_IntegrationSemaphore until a step here has integrated it.
    for (;;)
    {
        bool integrating;
        bool waiting;
        {
            Mutex::AutoLock lock(m_QueueMutex);
            integrating = !m_IntegrationQueue.empty();
            waiting = !m_WaitingQueue.empty();
        }
        // With nothing integrating or waiting the thread takes no more work and leaves at its next wake.
        if (!integrating && (!waiting || !m_Thread.IsRunning()))
            break;
        UpdatePreloadingSingleStep(true);
        m_PerformedSemaphore.WaitForSignal(kStopPollSeconds);
    }
    m_Thread.WaitForExit();
    // Discards signals left over from operations that were never picked, so a restarted thread
    // does not wake for them.
    m_QueueSemaphore.Reset();

    Mutex::AutoLock lock(m_QueueMutex);
    for (size_t i = 0; i < m_WaitingQueue.size(); ++i)
    {
        // Dropped operations never reach kDone here; they get CleanupCoroutine in place of
        // InvokeCoroutine.
        m_WaitingQueue[i]->CleanupCoroutine();
        m_WaitingQueue[i]->Release();
    }
    m_WaitingQueue.clear();
    m_ScriptingDomain = nullptr;
    m_WarnedHeldOperation = nullptr;
}

PreloadManager& GetPreloadManager()
{
    if (gPreloadManager == nullptr)
        gPreloadManager = new PreloadManager();
    return *gPreloadManager;
}

PreloadManager* GetPreloadManagerPtr()
{
    return gPreloadManager;
}

void StopPreloadManager()
{
    testprobe::Trace("StopPreloadManager");
    if (gPreloadManager != nullptr)
        gPreloadManager->Stop();
}

void ReleasePreloadManager()
{
    testprobe::Trace("ReleasePreloadManager");
    // The destructor calls Stop again, and the pointer stays set until it returns, so code run by
    // those last steps can still reach the manager.
    delete gPreloadManager;
    gPreloadManager = nullptr;
}
