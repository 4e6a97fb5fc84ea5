/*
 * Implements the coroutine hook of asynchronous operations and the operation that loads a list of
 * objects. Perform runs on the loading thread and fills the operation's time-slice queue; the main
 * thread then works that queue off within a budget and finishes with IntegrateMainThread. The
 * callback pointer doubles as the sign that a coroutine is attached.
 */
#include "Runtime/Misc/AsyncOperation.h"

#include "Runtime/BaseClasses/BaseObject.h"
#include "Runtime/Graphics/SubstanceSystem.h"
#include "Runtime/Graphics/Texture2D.h"
#include "Runtime/Serialize/LoadProgress.h"
#include "Runtime/Serialize/PersistentManager.h"

// Overwrites what was attached without running its cleanup; CleanupCoroutine is the call that does
// run it.
void AsyncOperation::SetCoroutineCallback(CoroutineCallback* callback, Object* object, void* userData,
                                          CoroutineCleanup* cleanup)
{
    m_CoroutineCallback = callback;
    m_CoroutineBehaviour = object != nullptr ? object->GetInstanceID() : 0;
    m_CoroutineUserData = userData;
    m_CoroutineCleanup = cleanup;
}

void AsyncOperation::InvokeCoroutine()
{
    if (m_CoroutineCallback == nullptr)
        return;
    // If the behaviour is gone, only the callback is skipped. The cleanup below still runs, so the
    // user data is released either way.
    if (Object* behaviour = Object::IDToPointer(m_CoroutineBehaviour))
        m_CoroutineCallback(behaviour, m_CoroutineUserData);
    if (m_CoroutineCleanup != nullptr)
        m_CoroutineCleanup(m_CoroutineUserData);
    // Marks the coroutine as detached, so a later InvokeCoroutine or CleanupCoroutine won't run
    // the cleanup a second time.
    m_CoroutineCallback = nullptr;
}

void AsyncOperation::CleanupCoroutine()
{
    if (m_CoroutineCallback == nullptr)
        return;
    if (m_CoroutineCleanup != nullptr)
        m_CoroutineCleanup(m_CoroutineUserData);
    m_CoroutineCallback = nullptr;
}

bool IsTimeSlicableAssetAndHasNoDependencies(int classID)
{
    return Object::IsDerivedFromClassID(classID, ClassID(AnimationClip)) ||
           Object::IsDerivedFromClassID(classID, ClassID(Texture)) ||
           Object::IsDerivedFromClassID(classID, ClassID(Mesh));
}

// Wider than the test used for queueing: materials and sprites pass here but aren't pushed onto
// the queue by the progress callback.
bool IsTimeslicableAsset(int classID)
{
    return IsTimeSlicableAssetAndHasNoDependencies(classID) ||
           Object::IsDerivedFromClassID(classID, ClassID(Material)) ||
           Object::IsDerivedFromClassID(classID, ClassID(Sprite));
}

void AddToTimeSliceAwakeFromLoadQueueProgressCallback(Object* object, void* userData)
{
    if (object == nullptr || userData == nullptr || !IsTimeSlicableAssetAndHasNoDependencies(object->GetClassID()))
        return;
    static_cast<TimeSliceAwakeFromLoadQueue*>(userData)->Push(object->GetInstanceID());
}

LoadOperation::LoadOperation() : m_InstanceIDs(kMemSerialization) {}

LoadOperation::~LoadOperation() {}

void LoadOperation::Perform()
{
    if (SubstanceSystem* substance = GetSubstanceSystemPtr())
        substance->IncrementLoadCounter();
    LoadProgress progress;
    progress.progress = &m_Progress;
    // Loading is given the range up to 0.9; the full 1.0 is stored at the end of Perform.
    progress.maxProgress = 0.9f;
    progress.totalItems = (float)m_InstanceIDs.size();
    progress.itemsDone = 0.0f;
    progress.callback = AddToTimeSliceAwakeFromLoadQueueProgressCallback;
    progress.userData = &m_TimeSliceQueue;

    PersistentManager& manager = GetPersistentManager();
    // One lock spans the loading and the extraction, so no other thread taking it can get between
    // the two.
    manager.Lock();
    manager.LoadObjectsThreaded(m_InstanceIDs.data(), (int)m_InstanceIDs.size(), progress);
    manager.ExtractTimeSliceAwakeFromLoadQueue(m_TimeSliceQueue);
    manager.Unlock();

    m_InstanceIDs.clear();
    StoreProgress(1.0f);
}

// Reports completion only when the queue is done and, if there is a substance system, its
// integrating queues are empty too. Until then it returns false and has to be called again.
bool LoadOperation::IntegrateTimeSliced(int budgetMs)
{
    if (!m_TimeSliceQueue.IntegrateTimeSliced(budgetMs))
        return false;
    if (SubstanceSystem* substance = GetSubstanceSystemPtr())
        return substance->AreIntegratingQueuesEmpty();
    return true;
}

// The part without a time budget: it runs in one go.
void LoadOperation::IntegrateMainThread()
{
    Texture2D::IntegrateLoadedImmediately();
    m_TimeSliceQueue.FreeAllBlocks();
}
