#pragma once

#include <cstddef>

#include "Runtime/Allocator/MemoryMacros.h"

// Byte stream written at its end and read front to back; its memory is under kMemUtility.
class GrowableBuffer
{
public:
    GrowableBuffer() = default;
    ~GrowableBuffer();
    GrowableBuffer(const GrowableBuffer&) = delete;
    GrowableBuffer& operator=(const GrowableBuffer&) = delete;

    // False, writing nothing, when memory runs out.
    bool WriteData(const void* data, size_t size);
    // False, reading nothing, when fewer than size bytes remain.
    bool ReadData(void* data, size_t size);

    template<class T> bool WriteValue(const T& value) { return WriteData(&value, sizeof(T)); }
    template<class T> bool ReadValue(T& value) { return ReadData(&value, sizeof(T)); }

    const char* GetData() const { return m_Data; }
    size_t GetSize() const { return m_Size; }
    size_t GetReadPosition() const { return m_ReadPosition; }

private:
    char* m_Data = nullptr;
    size_t m_Size = 0;
    size_t m_Capacity = 0;
    size_t m_ReadPosition = 0;
};
