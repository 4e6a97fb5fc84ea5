#pragma once

#include <cstddef>

// Thin layer over the system heap.
class LowLevelAllocator
{
public:
    static void* Malloc(size_t size);
    static void* Realloc(void* ptr, size_t size, size_t oldSize);
    static void Free(void* ptr, size_t size);
};
