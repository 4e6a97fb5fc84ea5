#pragma once

// A zeroed 16-byte-aligned scratch block for hashing: on the stack while the size plus the 15 alignment bytes
// stays below 2000 bytes, else from the temporary allocator.
#include <cstddef>
#include <cstdint>
#include <cstring>

#include "Runtime/Allocator/MemoryMacros.h"

namespace Vireshold
{
class TempAlignedBuffer
{
public:
    enum { kStackLimit = 2000 };

    explicit TempAlignedBuffer(size_t size) : m_Heap(nullptr)
    {
        if (size + 15 < kStackLimit)
        {
            const uintptr_t address = (reinterpret_cast<uintptr_t>(m_Stack) + 15) & ~(uintptr_t)15;
            m_Data = reinterpret_cast<uint8_t*>(address);
        }
        else
        {
            m_Heap = KORVA_MALLOC_ALIGNED(kMemTempAlloc, size, 16);
            m_Data = static_cast<uint8_t*>(m_Heap);
        }
        std::memset(m_Data, 0, size);
    }
    ~TempAlignedBuffer()
    {
        if (m_Heap != nullptr)
            KORVA_FREE(kMemTempAlloc, m_Heap);
    }
    TempAlignedBuffer(const TempAlignedBuffer&) = delete;
    TempAlignedBuffer& operator=(const TempAlignedBuffer&) = delete;

    uint8_t* Data() const { return m_Data; }
    bool OnStack() const { return m_Heap == nullptr; }

private:
    uint8_t m_Stack[kStackLimit];
    void* m_Heap;
    uint8_t* m_Data;
};
}
