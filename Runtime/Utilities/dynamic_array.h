#pragma once

#include <algorithm>
#include <cstddef>
#include <cstdint>
#include <cstdlib>
#include <cstring>
#include <new>

#include "Runtime/Allocator/MemoryMacros.h"

// Called when an array would need more than kDynamicArrayMaxCapacity elements or its memory cannot be had;
// logs an error and stops the program.
[[noreturn]] void DynamicArrayOutOfRange(size_t requested);

// Growable array of one element type, allocating under its memory label. Elements are copied bytewise and
// never destroyed. The top bit of the capacity marks memory the array refers to but does not own.
template<class T, size_t Align = alignof(T)>
class dynamic_array
{
public:
    typedef T value_type;
    typedef T* iterator;
    typedef const T* const_iterator;
    typedef uint32_t size_type;

    enum : uint32_t
    {
        kExternalMemoryBit = 0x80000000u,
        kMaxCapacity = 0x7FFFFFFFu
    };

    dynamic_array() : m_Data(nullptr), m_Label(kMemDynamicArray), m_Size(0), m_Capacity(0) {}
    explicit dynamic_array(MemLabelId label) : m_Data(nullptr), m_Label(label), m_Size(0), m_Capacity(0) {}

    dynamic_array(const dynamic_array& other) : m_Data(nullptr), m_Label(other.m_Label), m_Size(0), m_Capacity(0)
    {
        if (other.m_Size != 0)
        {
            reserve(other.m_Size);
            std::memcpy((void*)m_Data, (const void*)other.m_Data, other.m_Size * sizeof(T));
            m_Size = other.m_Size;
        }
    }

    ~dynamic_array()
    {
        if (owns_data())
            free_alloc_internal((void*)m_Data, m_Label);
    }

    dynamic_array& operator=(const dynamic_array& other)
    {
        if (this != &other)
            assign(other.begin(), other.end());
        return *this;
    }

    size_t size() const { return m_Size; }
    size_t capacity() const { return m_Capacity & kMaxCapacity; }
    bool empty() const { return m_Size == 0; }
    bool owns_data() const { return (m_Capacity & kExternalMemoryBit) == 0; }
    MemLabelId get_memory_label() const { return m_Label; }
    // Only while the array has no storage: memory it already holds was allocated under the old label.
    void set_memory_label(MemLabelId label)
    {
        if (m_Data == nullptr)
            m_Label = label;
    }

    T* data() { return m_Data; }
    const T* data() const { return m_Data; }
    iterator begin() { return m_Data; }
    iterator end() { return m_Data + m_Size; }
    const_iterator begin() const { return m_Data; }
    const_iterator end() const { return m_Data + m_Size; }
    T& operator[](size_t i) { return m_Data[i]; }
    const T& operator[](size_t i) const { return m_Data[i]; }
    T& front() { return m_Data[0]; }
    const T& front() const { return m_Data[0]; }
    T& back() { return m_Data[m_Size - 1]; }
    const T& back() const { return m_Data[m_Size - 1]; }

    void reserve(size_t n)
    {
        if (n <= capacity())
            return;
        if (n > kMaxCapacity)
            DynamicArrayOutOfRange(n);
        if (owns_data())
        {
            T* data = (T*)realloc_internal((void*)m_Data, n * sizeof(T), Align, m_Label,
                                           kAllocateOptionReturnNullIfOutOfMemory, __FILE__, __LINE__);
            if (data == nullptr)
                DynamicArrayOutOfRange(n);
            m_Data = data;
        }
        else
        {
            // Copy out of the external block, which is never freed or reallocated.
            T* data = (T*)malloc_internal(n * sizeof(T), Align, m_Label, kAllocateOptionReturnNullIfOutOfMemory,
                                          __FILE__, __LINE__);
            if (data == nullptr)
                DynamicArrayOutOfRange(n);
            if (m_Size != 0)
                std::memcpy((void*)data, (const void*)m_Data, m_Size * sizeof(T));
            m_Data = data;
        }
        m_Capacity = (uint32_t)n;
    }

    // The new last element, not initialised.
    T& push_back()
    {
        grow_for_one();
        return m_Data[m_Size++];
    }

    void push_back(const T& value)
    {
        if (m_Size == capacity() && is_inside(&value))
        {
            // The value lives in this array: copy it before the memory moves.
            alignas(T) unsigned char copy[sizeof(T)];
            std::memcpy(copy, (const void*)&value, sizeof(T));
            grow_for_one();
            std::memcpy((void*)(m_Data + m_Size), copy, sizeof(T));
        }
        else
        {
            grow_for_one();
            std::memcpy((void*)(m_Data + m_Size), (const void*)&value, sizeof(T));
        }
        ++m_Size;
    }

    T& push_back_construct()
    {
        grow_for_one();
        T* element = new (m_Data + m_Size) T();
        ++m_Size;
        return *element;
    }

    // Exactly n elements; new ones are left uninitialised for the caller to fill.
    void resize_uninitialized(size_t n)
    {
        if (n > capacity())
            reserve(n);
        m_Size = (uint32_t)n;
    }

    void resize_initialized(size_t n, const T& value = T(), bool doubleOnGrow = false)
    {
        if (n > capacity())
        {
            // The value may live in this array: copy it before the memory moves.
            alignas(T) unsigned char copy[sizeof(T)];
            std::memcpy(copy, (const void*)&value, sizeof(T));
            size_t doubled = grown_capacity();
            reserve(doubleOnGrow && n < doubled ? doubled : n);
            for (size_t i = m_Size; i < n; ++i)
                std::memcpy((void*)(m_Data + i), copy, sizeof(T));
        }
        else
        {
            for (size_t i = m_Size; i < n; ++i)
                std::memcpy((void*)(m_Data + i), (const void*)&value, sizeof(T));
        }
        m_Size = (uint32_t)n;
    }

    // Inserts [first, last) before position; returns the position of the first inserted element.
    iterator insert(iterator position, const T* first, const T* last)
    {
        size_t index = position - m_Data;
        size_t count = last - first;
        if (count == 0)
            return m_Data + index;
        size_t newSize = m_Size + count;
        if (newSize > kMaxCapacity)
            DynamicArrayOutOfRange(newSize);

        // A range inside this array is found again by its index once the memory has moved.
        bool inside = is_inside(first);
        size_t source = inside ? (size_t)(first - m_Data) : 0;
        if (newSize > capacity())
        {
            size_t doubled = grown_capacity();
            reserve(doubled > newSize ? doubled : newSize);
        }
        std::memmove((void*)(m_Data + index + count), (const void*)(m_Data + index), (m_Size - index) * sizeof(T));
        if (inside)
        {
            // Elements before the insertion point stayed; those from it on moved up by count.
            size_t before = source < index ? std::min(index - source, count) : 0;
            std::memcpy((void*)(m_Data + index), (const void*)(m_Data + source), before * sizeof(T));
            std::memcpy((void*)(m_Data + index + before), (const void*)(m_Data + source + before + count),
                        (count - before) * sizeof(T));
        }
        else
            std::memcpy((void*)(m_Data + index), (const void*)first, count * sizeof(T));
        m_Size = (uint32_t)newSize;
        return m_Data + index;
    }

    // Removes [first, last); later elements move down. Returns the position after the removed range.
    iterator erase(iterator first, iterator last)
    {
        size_t index = first - m_Data;
        size_t count = last - first;
        if (count != 0)
        {
            std::memmove((void*)(m_Data + index), (const void*)(m_Data + index + count),
                         (m_Size - index - count) * sizeof(T));
            m_Size -= (uint32_t)count;
        }
        return m_Data + index;
    }

    iterator erase(iterator position) { return erase(position, position + 1); }

    void assign(const T* first, const T* last)
    {
        size_t count = last - first;
        if (count > capacity())
            reserve(count);
        // memmove: the range may be part of this array.
        if (count != 0)
            std::memmove((void*)m_Data, (const void*)first, count * sizeof(T));
        m_Size = (uint32_t)count;
    }

    // Refers to [first, last) without copying; that memory is never freed or reallocated by the array.
    void assign_external(T* first, T* last)
    {
        size_t count = last - first;
        if (count > kMaxCapacity)
            DynamicArrayOutOfRange(count);
        if (owns_data())
            free_alloc_internal((void*)m_Data, m_Label);
        m_Data = first;
        m_Size = (uint32_t)count;
        m_Capacity = (uint32_t)count | kExternalMemoryBit;
    }

    void clear()
    {
        if (owns_data())
            free_alloc_internal((void*)m_Data, m_Label);
        m_Data = nullptr;
        m_Size = 0;
        m_Capacity = 0;
    }

    void shrink_to_fit()
    {
        if (!owns_data() || m_Capacity == m_Size)
            return;
        if (m_Size == 0)
        {
            clear();
            return;
        }
        T* data = (T*)realloc_internal((void*)m_Data, m_Size * sizeof(T), Align, m_Label,
                                       kAllocateOptionReturnNullIfOutOfMemory, __FILE__, __LINE__);
        if (data == nullptr)
            return; // the larger block stays valid
        m_Data = data;
        m_Capacity = m_Size;
    }

private:
    bool is_inside(const T* p) const { return m_Data != nullptr && p >= m_Data && p < m_Data + m_Size; }

    // Twice the capacity (1 when empty), kept within 31 bits.
    size_t grown_capacity() const
    {
        size_t current = capacity();
        if (current == 0)
            return 1;
        size_t doubled = current * 2;
        return doubled > kMaxCapacity ? (size_t)kMaxCapacity : doubled;
    }

    void grow_for_one()
    {
        if (m_Size == capacity())
        {
            if (m_Size == kMaxCapacity)
                DynamicArrayOutOfRange((size_t)m_Size + 1);
            reserve(grown_capacity());
        }
    }

    T* m_Data;
    MemLabelId m_Label;
    uint32_t m_Size;
    uint32_t m_Capacity;
};
