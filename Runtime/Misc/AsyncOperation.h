#pragma once

// Reference-counted operations of the preload manager. The creator holds the first reference.
#include "Runtime/Misc/TimeSliceAwakeFromLoadQueue.h"
#include "Runtime/Utilities/dynamic_array.h"

class Object;

class AsyncOperation
{
public:
    typedef void CoroutineCallback(Object* object, void* userData);
    typedef void CoroutineCleanup(void* userData);

    AsyncOperation() {}
    virtual ~AsyncOperation() {}

    virtual bool IsDone() = 0;
    virtual float GetProgress() = 0;
    virtual int GetPriority() { return 0; }
    virtual void SetPriority(int) {}
    virtual bool GetAllowSceneActivation() { return true; }
    virtual void SetAllowSceneActivation(bool) {}

    void Retain() { __atomic_add_fetch(&m_RefCount, 1, __ATOMIC_SEQ_CST); }
    // The last reference deletes the operation.
    void Release()
    {
        if (__atomic_sub_fetch(&m_RefCount, 1, __ATOMIC_SEQ_CST) == 0)
            delete this;
    }
    int GetRefCount() const { return __atomic_load_n(&m_RefCount, __ATOMIC_SEQ_CST); }

    // The object is kept by instance ID: a destroyed behaviour is not called back. All null detaches.
    void SetCoroutineCallback(CoroutineCallback* callback, Object* object, void* userData, CoroutineCleanup* cleanup);
    void InvokeCoroutine();
    void CleanupCoroutine();
    bool HasCoroutineCallback() const { return m_CoroutineCallback != nullptr; }

private:
    AsyncOperation(const AsyncOperation&) = delete;
    AsyncOperation& operator=(const AsyncOperation&) = delete;

    volatile int m_RefCount = 1;
    CoroutineCallback* m_CoroutineCallback = nullptr;
    CoroutineCleanup* m_CoroutineCleanup = nullptr;
    void* m_CoroutineUserData = nullptr;
    int m_CoroutineBehaviour = 0; // instance ID
};

class PreloadManagerOperation : public AsyncOperation
{
public:
    enum State
    {
        kQueued = 0,    // queued or being performed
        kPerformed = 1, // the loading thread has finished Perform
        kDone = 2       // integrated on the main thread
    };

    bool IsDone() override { return GetState() == kDone; }
    // Written by the loading thread while the main thread polls it.
    float GetProgress() override
    {
        float progress;
        __atomic_load(&m_Progress, &progress, __ATOMIC_RELAXED);
        return progress;
    }
    int GetPriority() override { return m_Priority; }
    void SetPriority(int priority) override { m_Priority = priority; }

    // Loading thread.
    virtual void Perform() = 0;
    // Main thread; true when nothing is left to integrate.
    virtual bool IntegrateTimeSliced(int budgetMs) { return true; }
    virtual void IntegrateMainThread() {}
    virtual bool MustCompleteNextFrame() { return false; }
    virtual bool GetAllowParallelExecution() const { return true; }

    int GetState() const { return __atomic_load_n(&m_State, __ATOMIC_SEQ_CST); }
    // Full barrier first: what the operation wrote is visible before its state.
    void SetState(int state)
    {
        __atomic_thread_fence(__ATOMIC_SEQ_CST);
        __atomic_store_n(&m_State, state, __ATOMIC_SEQ_CST);
    }

protected:
    void StoreProgress(float progress) { __atomic_store(&m_Progress, &progress, __ATOMIC_RELAXED); }

    int m_State = kQueued;
    int m_Priority = 0;
    float m_Progress = 0.0f;
};

// Loads a list of objects; the cheap-to-awake ones are awakened in time slices.
class LoadOperation : public PreloadManagerOperation
{
public:
    LoadOperation();
    ~LoadOperation() override;

    void Perform() override;
    bool IntegrateTimeSliced(int budgetMs) override;
    void IntegrateMainThread() override;

    dynamic_array<int>& GetInstanceIDs() { return m_InstanceIDs; }
    TimeSliceAwakeFromLoadQueue& GetTimeSliceQueue() { return m_TimeSliceQueue; }

protected:
    dynamic_array<int> m_InstanceIDs;
    TimeSliceAwakeFromLoadQueue m_TimeSliceQueue;
};

bool IsTimeSlicableAssetAndHasNoDependencies(int classID);
bool IsTimeslicableAsset(int classID);
// LoadProgress callback: pushes time-sliceable objects onto the queue given as user data.
void AddToTimeSliceAwakeFromLoadQueueProgressCallback(Object* object, void* userData);
