/*
 * Holds the allocator table's mutex in a union whose empty destructor never destroys it.
 */
#include "Runtime/Allocator/TLSAllocator.h"

namespace
{
union LockStorage
{
    constexpr LockStorage() : lock() {}
    ~LockStorage() {}
    Mutex lock;
};
constinit LockStorage g_AllocatorTableLockStorage;
}

constinit Mutex& g_AllocatorTableLock = g_AllocatorTableLockStorage.lock;
