/*
 * Schedules function calls on objects for a later time and runs them when due. CallDelayed works
 * out the due time and inserts an entry into the time-ordered m_CallObjects; Update runs the due
 * entries whose mode matches its mask, and the cancel functions and ClearAll take entries out
 * early. Calls may schedule or cancel others while a walk is under way, so Update and ClearAll
 * keep their next position in m_NextIterator, which Remove moves on when that entry is erased.
 */
#include "Runtime/GameCode/CallDelayed.h"

#include <algorithm>
#include <cfloat>
#include <cmath>

#include "Runtime/Allocator/MemoryPool.h"
#include "Runtime/BaseClasses/ClassRegistration.h"
#include "Runtime/BaseClasses/ManagerContext.h"
#include "Runtime/GameCode/DestroyObjectHighLevel.h"
#include "Runtime/Input/TimeManager.h"
#include "Runtime/Utilities/LogAssert.h"
#include "Runtime/Utilities/dynamic_array.h"

IMPLEMENT_CLASS(DelayedCallManager)

namespace
{
// Freed by the runtime's clean-up; made again by the next start.
MemoryPool* s_DelayedCallPool = nullptr;
void ForgetDelayedCallPool()
{
    s_DelayedCallPool = nullptr;
}
}

MemoryPool& GetDelayedCallMemoryPool()
{
    if (s_DelayedCallPool == nullptr)
    {
        s_DelayedCallPool = KORVA_NEW(MemoryPool, kMemPoolAlloc)(true, "mempoolalloc", kDelayedCallNodeSize,
                                                                 32 * 1024, kMemPoolAlloc, 16);
        // The callback resets the pointer when the pool is freed; otherwise the next start would
        // allocate from a dead pool.
        MemoryPool::RegisterStaticMemoryPool(s_DelayedCallPool, &ForgetDelayedCallPool);
    }
    return *s_DelayedCallPool;
}

void* AllocateDelayedCallNode(size_t size)
{
    return GetDelayedCallMemoryPool().Allocate(size);
}

void DeallocateDelayedCallNode(void* p, size_t)
{
    GetDelayedCallMemoryPool().Deallocate(p);
}

// m_NextIterator rests at end() between walks. No erasable entry equals it, so Remove then leaves
// it alone.
DelayedCallManager::DelayedCallManager(MemLabelId label, ObjectCreationMode mode)
    : GlobalGameManager(label, mode), m_NextIterator(m_CallObjects.end()), m_UpdateCounter(0), m_Clearing(false)
{
}

DelayedCallManager::~DelayedCallManager()
{
}

// On-clear calls and cleanups run here, ahead of the base class clean-up; the destructor runs
// none.
void DelayedCallManager::MainThreadCleanup()
{
    ClearAll();
    Super::MainThreadCleanup();
}

// Entries must be erased through here. If A is running with B next and A's call cancels B,
// m_NextIterator moves on to C instead of pointing at an erased entry.
void DelayedCallManager::Remove(Container::iterator it)
{
    if (it == m_NextIterator)
        ++m_NextIterator;
    m_CallObjects.erase(it);
}

void CallDelayed(DelayedCallManager::DelayedCall* call, PPtr<Object> object, float delay, void* userData,
                 float repeatRate, DelayedCallManager::CleanupUserData* cleanup, int mode)
{
    DelayedCallManager* manager = GetDelayedCallManagerPtr();
    const TimeManager* timeManager = GetTimeManagerPtr();
    if (manager == nullptr || timeManager == nullptr || call == nullptr)
    {
        ErrorString(call == nullptr ? "CallDelayed: no function to call"
                                    : "CallDelayed: the delayed-call or time manager does not exist");
        // The user data is handed over even when nothing can be scheduled, so its cleanup runs at
        // once and the caller must not count on the data afterwards.
        if (cleanup != nullptr)
            cleanup(userData);
        return;
    }

    // NaN would break the time order of the set, and a pass stops at the first entry not yet due.
    if (std::isnan(delay))
        delay = 0.0F;
    // NaN compares unequal to zero, so it would mark the entry as repeating and make its next due
    // time NaN.
    if (std::isnan(repeatRate))
        repeatRate = 0.0F;

    // With both clock bits set the earlier clock counts: fixed 4.98 and frame 5.01 with a delay of
    // 2 give 6.98. DBL_MAX lets the frame clock win the min when it is the only one asked for.
    double base = DBL_MAX;
    if (mode & DelayedCallManager::kCallInFixedStep)
        base = timeManager->GetFixedStepClockTime();
    if (mode & DelayedCallManager::kCallInFrame)
        base = std::min(base, timeManager->GetFrameClockTime());
    if ((mode & (DelayedCallManager::kCallInFixedStep | DelayedCallManager::kCallInFrame)) == 0)
        base = timeManager->GetCurTime();

    DelayedCallManager::Callback callback;
    callback.time = (double)delay + base;
    callback.frame = (mode & DelayedCallManager::kCallNotThisFrame) ? timeManager->GetFrameCount() + 1 : -1;
    callback.repeatRate = repeatRate;
    callback.repeat = repeatRate != 0.0F;
    callback.userData = userData;
    callback.call = call;
    callback.cleanup = cleanup;
    callback.object = object;
    // What an on-clear call schedules while the set is being cleared is cleaned up, never called: a call that
    // schedules itself again would keep the clear going forever.
    callback.mode = manager->m_Clearing ? (mode & ~DelayedCallManager::kCallOnClear) : mode;
    // Marks the pass in which the entry was made. One scheduled during pass 7 carries 7 and is
    // skipped by that pass even with no delay; pass 8 may run it.
    callback.timeStamp = manager->m_UpdateCounter;
    manager->m_CallObjects.insert(callback);
}

void DelayedCallManager::Update(int mask)
{
    const TimeManager* timeManager = GetTimeManagerPtr();
    if (timeManager == nullptr)
    {
        ErrorString("DelayedCallManager: the time manager does not exist");
        return;
    }
    const double now = timeManager->GetCurTime();
    const int frame = timeManager->GetFrameCount();
    ++m_UpdateCounter;

    Container::iterator it = m_CallObjects.begin();
    while (it != m_CallObjects.end() && it->time <= now)
    {
        m_NextIterator = it;
        ++m_NextIterator;

        // A copy, because the entry is erased before its function runs.
        Callback callback = *it;
        // Entries that fail a test stay in the set for a later pass. A frame of -1 sets no limit,
        // while a not-this-frame call made in frame 10 holds 11 and waits for it.
        if ((callback.mode & mask) != 0 && callback.timeStamp != m_UpdateCounter && callback.frame <= frame)
        {
            Object* object = Object::IDToPointer(callback.object.GetInstanceID());
            if (object != nullptr && callback.repeat)
            {
                Callback next = callback;
                // Counts from the old due time, not from now, so late passes add no drift: due at
                // 1.0 with a rate of 0.5 and run at 1.2, it is next due at 1.5.
                next.time += next.repeatRate;
                if (next.mode & kCallNotThisFrame)
                    next.frame = frame + 1;
                // The repeat goes in before the call, so the function can cancel its own
                // repetition. No cleanup runs here, as the next round still needs the user data.
                m_CallObjects.insert(next);
                Remove(it);
                callback.call(object, callback.userData);
            }
            else
            {
                // Taken by one-shot calls and by repeating ones whose object is gone. With the
                // entry already out, a cancel from inside the call cannot find it and run the
                // cleanup a second time.
                Remove(it);
                if (object != nullptr)
                    callback.call(object, callback.userData);
                if (callback.cleanup != nullptr)
                    callback.cleanup(callback.userData);
            }
        }
        it = m_NextIterator;
    }
    m_NextIterator = m_CallObjects.end();
}

namespace
{
// Keeps what a cleanup needs after its entry has been erased.
struct PendingCleanup
{
    DelayedCallManager::CleanupUserData* cleanup;
    void* userData;
};

void RunCleanups(const dynamic_array<PendingCleanup>& cleanups)
{
    for (size_t i = 0; i < cleanups.size(); ++i)
        cleanups[i].cleanup(cleanups[i].userData);
}
}

// Without a match function every entry with this object and function goes. The match function runs
// during the walk and must not cancel entries itself, as Remove does not move the local iterator
// on.
void DelayedCallManager::CancelCallDelayed(PPtr<Object> object, DelayedCall* call, ShouldCancelCall* match,
                                           void* matchData)
{
    // Cleanups run once every matching entry is out, so they cannot disturb the walk.
    dynamic_array<PendingCleanup> cleanups(kMemTempAlloc);
    Container::iterator it = m_CallObjects.begin();
    while (it != m_CallObjects.end())
    {
        Container::iterator current = it++;
        if (current->object != object || current->call != call)
            continue;
        if (match != nullptr && !match(current->userData, matchData))
            continue;
        if (current->cleanup != nullptr)
            cleanups.push_back({current->cleanup, current->userData});
        Remove(current);
    }
    RunCleanups(cleanups);
}

// Drops the entries of both functions in one walk, so no cleanup runs until both are out.
void DelayedCallManager::CancelCallDelayed2(PPtr<Object> object, DelayedCall* call1, DelayedCall* call2)
{
    dynamic_array<PendingCleanup> cleanups(kMemTempAlloc);
    Container::iterator it = m_CallObjects.begin();
    while (it != m_CallObjects.end())
    {
        Container::iterator current = it++;
        if (current->object != object || (current->call != call1 && current->call != call2))
            continue;
        if (current->cleanup != nullptr)
            cleanups.push_back({current->cleanup, current->userData});
        Remove(current);
    }
    RunCleanups(cleanups);
}

void DelayedCallManager::ClearAll()
{
    // Each entry leaves the set before its call and cleanup run, so whatever those cancel or schedule meanwhile
    // is handled once; entries added behind the walk are taken by the next round, which only cleans them up.
    m_Clearing = true;
    while (!m_CallObjects.empty())
    {
        Container::iterator it = m_CallObjects.begin();
        while (it != m_CallObjects.end())
        {
            m_NextIterator = it;
            ++m_NextIterator;
            Callback callback = *it;
            Remove(it);
            // Entries without this bit are dropped uncalled, but their cleanup still runs.
            if (callback.mode & kCallOnClear)
            {
                if (Object* object = Object::IDToPointer(callback.object.GetInstanceID()))
                    callback.call(object, callback.userData);
            }
            if (callback.cleanup != nullptr)
                callback.cleanup(callback.userData);
            it = m_NextIterator;
        }
    }
    m_NextIterator = m_CallObjects.end();
    m_Clearing = false;
}

DelayedCallManager* GetDelayedCallManagerPtr()
{
    return static_cast<DelayedCallManager*>(GetManagerFromContext(ManagerContext::kDelayedCallManager));
}

DelayedCallManager& GetDelayedCallManager()
{
    return *GetDelayedCallManagerPtr();
}

// Due by the earlier of the two clocks and run by a pass for either. The on-clear bit means an
// object still waiting when the set is cleared is destroyed then, not left behind.
void DestroyObjectDelayed(Object* object, float seconds)
{
    CallDelayed(DelayedDestroyCallback, PPtr<Object>(object), seconds, nullptr, 0.0F, nullptr,
                DelayedCallManager::kCallInFixedStep | DelayedCallManager::kCallInFrame |
                    DelayedCallManager::kCallOnClear);
}

// The object is not null here when called by the manager: Update and ClearAll look up the id first
// and skip the call if the object is gone.
void DelayedDestroyCallback(Object* object, void*)
{
    DestroyObjectHighLevel(object, false);
}
