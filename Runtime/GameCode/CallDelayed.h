#pragma once

#include <cstddef>
#include <cstdint>
#include <set>

#include "Runtime/BaseClasses/GameManager.h"
#include "Runtime/BaseClasses/PPtr.h"

class MemoryPool;

// The pool the pending calls' set nodes come from; made on first use.
MemoryPool& GetDelayedCallMemoryPool();

// Size of one node of the pending-call set on this (64-bit) build: the tree's links and colour plus a Callback.
// The pool's block size; the allocator checks it against the node type the set really allocates.
const int kDelayedCallNodeSize = 96;

// Hands out single set nodes from the delayed-call pool.
template<class T>
class DelayedCallNodeAllocator
{
public:
    typedef T value_type;
    template<class U> struct rebind { typedef DelayedCallNodeAllocator<U> other; };

    DelayedCallNodeAllocator() noexcept = default;
    template<class U> DelayedCallNodeAllocator(const DelayedCallNodeAllocator<U>&) noexcept {}

    T* allocate(size_t n);
    void deallocate(T* p, size_t n) noexcept;

    template<class U> bool operator==(const DelayedCallNodeAllocator<U>&) const noexcept { return true; }
    template<class U> bool operator!=(const DelayedCallNodeAllocator<U>&) const noexcept { return false; }
};

void* AllocateDelayedCallNode(size_t size);
void DeallocateDelayedCallNode(void* p, size_t size);

template<class T>
T* DelayedCallNodeAllocator<T>::allocate(size_t n)
{
    // Only the set's nodes are allocated; each must fill one pool block exactly.
    static_assert(sizeof(T) == kDelayedCallNodeSize, "the delayed-call pool's block size must match the set node");
    return static_cast<T*>(AllocateDelayedCallNode(n * sizeof(T)));
}

template<class T>
void DelayedCallNodeAllocator<T>::deallocate(T* p, size_t n) noexcept
{
    DeallocateDelayedCallNode(p, n * sizeof(T));
}

// Runs functions on engine objects later, at chosen points of the frame. A call whose object has been destroyed is
// dropped (its cleanup still runs).
class DelayedCallManager : public GlobalGameManager
{
    REGISTER_DERIVED_CLASS(DelayedCallManager, GlobalGameManager)
public:
    enum DelayedCallMode
    {
        kCallInFixedStep = 1,
        kCallInFrame = 2,
        kCallAtFrameStart = 4,
        kCallNotThisFrame = 8,
        kCallAfterLoad = 16,
        kCallAtEndOfFrame = 32,
        kCallOnClear = 64
    };

    typedef void DelayedCall(Object* object, void* userData);
    typedef void CleanupUserData(void* userData);
    typedef bool ShouldCancelCall(void* callBackUserData, void* cancelUserData);

    struct Callback
    {
        double time;
        int frame;
        float repeatRate;
        bool repeat;
        void* userData;
        DelayedCall* call;
        CleanupUserData* cleanup;
        PPtr<Object> object;
        int mode;
        int timeStamp;

        bool operator<(const Callback& other) const { return time < other.time; }
    };

    typedef std::multiset<Callback, std::less<Callback>, DelayedCallNodeAllocator<Callback> > Container;

    DelayedCallManager(MemLabelId label, ObjectCreationMode mode);
    ~DelayedCallManager() override;

    // Runs ClearAll, then the game-manager clean-up.
    void MainThreadCleanup() override;

    // Runs the due calls whose mode intersects mask.
    virtual void Update(int mask);

    void CancelCallDelayed(PPtr<Object> object, DelayedCall* call, ShouldCancelCall* match, void* matchData);
    void CancelCallDelayed2(PPtr<Object> object, DelayedCall* call1, DelayedCall* call2);
    // Runs the kCallOnClear calls of live objects and every cleanup, then empties the set.
    void ClearAll();

    const Container& GetCallObjects() const { return m_CallObjects; }
    int GetUpdateCounter() const { return m_UpdateCounter; }

private:
    friend void CallDelayed(DelayedCall* call, PPtr<Object> object, float delay, void* userData, float repeatRate,
                            CleanupUserData* cleanup, int mode);

    // Erases the entry, first moving m_NextIterator past it when it names it.
    void Remove(Container::iterator it);

    Container m_CallObjects;
    Container::iterator m_NextIterator;
    int m_UpdateCounter;
    bool m_Clearing;
};

// Null while slot 8 is empty.
DelayedCallManager* GetDelayedCallManagerPtr();
DelayedCallManager& GetDelayedCallManager();

// Schedules call(object, userData) delay seconds from the clock the mode selects; a repeat rate other than 0 makes
// it repeat. Without a manager or a call nothing is scheduled and the cleanup runs at once.
void CallDelayed(DelayedCallManager::DelayedCall* call, PPtr<Object> object, float delay, void* userData,
                 float repeatRate, DelayedCallManager::CleanupUserData* cleanup, int mode);

// Destroys the object in the first fixed-step or frame pass at least seconds later, or when the manager is cleared.
void DestroyObjectDelayed(Object* object, float seconds);
void DelayedDestroyCallback(Object* object, void* userData);

void RegisterClass_DelayedCallManager();
