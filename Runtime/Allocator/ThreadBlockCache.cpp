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
}

bool ThreadBlockCache::Open()
{
    if (t_State == kClosed)
        return false;
    pthread_once(&g_ExitKeyOnce, CreateExitKey);
    // Without the exit handler the blocks would outlive the thread: nothing is cached then.
    if (!g_ExitKeyValid || pthread_setspecific(g_ExitKey, (void*)1) != 0)
    {
        t_State = kClosed;
        return false;
    }
    t_State = kOpen;
    return true;
}

void ThreadBlockCache::Flush()
{
    for (Cache& cache : t_Caches)
    {
        for (int c = 0; c < kClassCount; ++c)
        {
            void* block = cache.heads[c];
            while (block != nullptr)
            {
                void* next = *(void**)block;
                MemoryManager::LowLevelFree(block, ClassBytes(c));
                block = next;
            }
            cache.heads[c] = nullptr;
            cache.counts[c] = 0;
        }
        cache.bytes = 0;
    }
}

size_t ThreadBlockCache::GetCachedBlockCount(Kind kind)
{
    size_t count = 0;
    for (uint32_t n : t_Caches[kind].counts)
        count += n;
    return count;
}

void ThreadBlockCache::ThreadExit(void*)
{
    t_State = kClosed;
    Flush();
}
