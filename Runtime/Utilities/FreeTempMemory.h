#pragma once

#include "Runtime/Allocator/MemoryMacros.h"

// Scope guard: frees its block under kMemTempAlloc when the scope ends (nothing when null, as for a block
// taken from the stack).
class FreeTempMemory
{
public:
    explicit FreeTempMemory(void* memory = nullptr) : m_Memory(memory) {}
    ~FreeTempMemory()
    {
        if (m_Memory != nullptr)
            free_alloc_internal(m_Memory, kMemTempAlloc);
    }
    FreeTempMemory(const FreeTempMemory&) = delete;
    FreeTempMemory& operator=(const FreeTempMemory&) = delete;

    void* m_Memory;
};
