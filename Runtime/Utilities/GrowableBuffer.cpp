/*
 * Appends bytes to a single growing block and hands them back in the order written. Writing moves
 * m_Size and reading moves m_ReadPosition, so both can be mixed; bytes already read stay in the
 * block.
 */
#include "Runtime/Utilities/GrowableBuffer.h"

#include <cstring>

#include "Runtime/Utilities/LogAssert.h"

GrowableBuffer::~GrowableBuffer()
{
    free_alloc_internal(m_Data, kMemUtility);
}

bool GrowableBuffer::WriteData(const void* data, size_t size)
{
    if (size == 0)
        return true;
    if (m_Size + size > m_Capacity)
    {
        // Doubling keeps repeated small writes cheap, and a larger request gets its exact size.
        // Writing 100 bytes to an empty buffer gives capacity 100; 20 more then raise it to 200.
        size_t capacity = m_Capacity != 0 ? m_Capacity * 2 : 64;
        if (capacity < m_Size + size)
            capacity = m_Size + size;
        // The result goes to a local first, so on failure m_Data still holds the old block and its
        // contents.
        char* grown = (char*)realloc_internal(m_Data, capacity, 16, kMemUtility,
                                              kAllocateOptionReturnNullIfOutOfMemory, __FILE__, __LINE__);
        if (grown == nullptr)
        {
            ErrorString("GrowableBuffer: out of memory, data not written");
            return false;
        }
        m_Data = grown;
        m_Capacity = capacity;
    }
    std::memcpy(m_Data + m_Size, data, size);
    m_Size += size;
    return true;
}

bool GrowableBuffer::ReadData(void* data, size_t size)
{
    // m_ReadPosition never passes m_Size, so the subtraction cannot wrap.
    if (size > m_Size - m_ReadPosition)
        return false;
    if (size == 0)
        return true;
    std::memcpy(data, m_Data + m_ReadPosition, size);
    m_ReadPosition += size;
    return true;
}
