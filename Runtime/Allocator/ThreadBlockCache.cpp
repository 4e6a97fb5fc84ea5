/*
 * Handles the rare paths of the per-thread block caches: opening a cache, attaching and detaching
 * owners, and emptying lists. A thread's first cached release goes through Open, which arms the
 * exit handler and links the thread's caches into a shared list. DetachOwner walks that list to
 * empty other threads' caches, and ThreadExit flushes the caches and unlinks the thread. One mutex
 * guards the owner table and the list.
 */
#include "Runtime/Allocator/ThreadBlockCache.h"

#include <pthread.h>

#include "Runtime/Allocator/MemoryManager.h"

namespace
{
pthread_once_t g_ExitKeyOnce = PTHREAD_ONCE_INIT;
pthread_key_t g_ExitKey;
bool g_ExitKeyValid = false;

void CreateExitKey()
{
    g_ExitKeyValid = pthread_key_create(&g_ExitKey, ThreadBlockCache::ThreadExit) == 0;
}

// Guards the owners and the list of threads with caches; never taken on the allocation paths.
pthread_mutex_t g_RegistryMutex = PTHREAD_MUTEX_INITIALIZER;

struct Owner
{
    void* owner;
    ThreadBlockCache::ReleaseFunction release;
};
Owner g_Owners[ThreadBlockCache::kKindCount];

struct RegistryLock
{
    RegistryLock() { pthread_mutex_lock(&g_RegistryMutex); }
    ~RegistryLock() { pthread_mutex_unlock(&g_RegistryMutex); }
};
}

bool ThreadBlockCache::Open()
{
    if (t_State == kClosed)
        return false;
    // The value 1 set below is just a non-null mark: pthread runs a key's destructor only for
    // threads whose value is not null.
    pthread_once(&g_ExitKeyOnce, CreateExitKey);
    // Without the exit handler the blocks would outlive the thread: nothing is cached then.
    if (!g_ExitKeyValid || pthread_setspecific(g_ExitKey, (void*)1) != 0)
    {
        t_State = kClosed;
        return false;
    }
    RegistryLock lock;
    t_Link.caches = t_Caches;
    t_Link.next = s_ThreadLinks;
    s_ThreadLinks = &t_Link;
    t_State = kOpen;
    return true;
}

int ThreadBlockCache::AttachOwner(void* owner, ReleaseFunction release)
{
    if constexpr (!kEnabled)
        return -1;
    RegistryLock lock;
    for (int kind = kNewDeleteBlocks + 1; kind < kKindCount; ++kind)
    {
        // A null owner marks a free entry, so an attaching owner must not be null.
        if (g_Owners[kind].owner == nullptr)
        {
            g_Owners[kind] = Owner{ owner, release };
            return kind;
        }
    }
    return -1;
}

void ThreadBlockCache::ReleaseKind(Cache& cache, int kind, bool toOwner)
{
    const Owner& owner = g_Owners[kind];
    for (int c = 0; c < kClassCount; ++c)
    {
        void* block = cache.heads[c];
        while (block != nullptr)
        {
            // The link lives in the block's own first word, so it must be read before the block is
            // released.
            void* next = *(void**)block;
            if (toOwner && owner.release != nullptr)
                owner.release(owner.owner, block);
            else
                MemoryManager::LowLevelFree(block, ClassBytes(c));
            block = next;
        }
        cache.heads[c] = nullptr;
        cache.counts[c] = 0;
    }
    cache.bytes = 0;
}

void ThreadBlockCache::DetachOwner(int kind)
{
    if (kind <= kNewDeleteBlocks || kind >= kKindCount)
        return;
    RegistryLock lock;
    // The owner is going away, so its release function is bypassed and its blocks go straight to
    // the system heap.
    for (ThreadLink* link = s_ThreadLinks; link != nullptr; link = link->next)
        ReleaseKind(link->caches[kind], kind, false);
    // The calling thread's cache, when it has not cached anything yet, is not on the list.
    ReleaseKind(t_Caches[kind], kind, false);
    g_Owners[kind] = Owner{ nullptr, nullptr };
}

void ThreadBlockCache::Flush()
{
    if constexpr (!kEnabled)
        return;
    ReleaseKind(t_Caches[kNewDeleteBlocks], kNewDeleteBlocks, false);
    // Held while owners' release functions run, so no owner can detach midway. Such a function
    // must not attach, detach or flush, which would take the same mutex again.
    RegistryLock lock;
    for (int kind = kNewDeleteBlocks + 1; kind < kKindCount; ++kind)
        ReleaseKind(t_Caches[kind], kind, true);
}

size_t ThreadBlockCache::GetCachedBlockCount(int kind)
{
    size_t count = 0;
    for (uint32_t n : t_Caches[kind].counts)
        count += n;
    return count;
}

void ThreadBlockCache::ThreadExit(void*)
{
    // Closed before flushing, so nothing released from here on can enter the cache again.
    t_State = kClosed;
    Flush();
    RegistryLock lock;
    // The link is thread-local and ends with the thread, so it must leave the list before then.
    for (ThreadLink** link = &s_ThreadLinks; *link != nullptr; link = &(*link)->next)
    {
        if (*link == &t_Link)
        {
            *link = t_Link.next;
            break;
        }
    }
}
