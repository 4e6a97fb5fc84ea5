#pragma once

#include <cstddef>

// Thin layer over the system heap.
class LowLevelAllocator
{
public:
    // Its blocks are plain system-heap blocks: released ones may be kept in the thread's block cache.
    static constexpr bool kSystemHeapBlocks = true;

    static void* Malloc(size_t size);
    static void* Realloc(void* ptr, size_t size, size_t oldSize);
    static void Free(void* ptr, size_t size);
};
