/*
 * Forwards to MemoryManager's low-level functions, through which allocators built on this layer
 * reach malloc, realloc and free.
 */
#include "Runtime/Allocator/LowLevelAllocator.h"

#include "Runtime/Allocator/MemoryManager.h"

void* LowLevelAllocator::Malloc(size_t size)
{
    return MemoryManager::LowLevelAllocate(size);
}

void* LowLevelAllocator::Realloc(void* ptr, size_t size, size_t oldSize)
{
    return MemoryManager::LowLevelReallocate(ptr, size, oldSize);
}

void LowLevelAllocator::Free(void* ptr, size_t size)
{
    MemoryManager::LowLevelFree(ptr, size);
}
