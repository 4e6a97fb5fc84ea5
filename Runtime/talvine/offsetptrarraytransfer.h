#pragma once

// An offset-pointer array of a relocatable block, with its count kept in a field of its own, seen by the transfer
// functions as a stored array: a 32-bit count, then the elements. Reading allocates the elements through the
// allocator the reader of the block hands over (default-constructed, then read); in the resource-image form the
// bytes are copied from the image.

#include <cstring>
#include <type_traits>

#include "Runtime/Serialize/SerializeTraits.h"
#include "Runtime/talvine/memory.h"

namespace talvine
{
template<class T>
class OffsetPtrArrayTransfer
{
public:
    typedef T value_type;
    typedef T* iterator;

    OffsetPtrArrayTransfer(OffsetPtr<T>& data, uint32_t& size, memory::Allocator* allocator)
        : m_Data(data), m_Size(size), m_Allocator(allocator)
    {
    }

    T* begin() const { return m_Data.Get(); }
    T* end() const { return m_Data.IsNull() ? nullptr : m_Data.Get() + m_Size; }
    size_t size() const { return m_Data.IsNull() ? 0 : m_Size; }

    // A new array of n default elements in place of the old one; without an allocator (or when it fails) the array
    // is empty.
    void resize(size_t n)
    {
        if (n == size() && (n == 0 || !m_Data.IsNull()))
            return;
        Release();
        if (n == 0 || m_Allocator == nullptr)
            return;
        T* elements = m_Allocator->ConstructArray<T>(n);
        m_Data = elements;
        m_Size = elements != nullptr ? static_cast<uint32_t>(n) : 0;
    }

    // Elements copied from resource-image bytes (count elements from first).
    void assign_external(const uint8_t* first, const uint8_t* last)
    {
        const size_t count = static_cast<size_t>(last - first);
        resize(count);
        if (count != 0 && !m_Data.IsNull())
            std::memcpy(static_cast<void*>(m_Data.Get()), first, count * sizeof(T));
    }

private:
    void Release()
    {
        if (!m_Data.IsNull() && m_Allocator != nullptr)
            m_Allocator->Deallocate(m_Data.Get());
        m_Data.Reset();
        m_Size = 0;
    }

    OffsetPtr<T>& m_Data;
    uint32_t& m_Size;
    memory::Allocator* m_Allocator;
};
} // namespace talvine

template<class T>
struct SerializeTraits<talvine::OffsetPtrArrayTransfer<T> >
{
    typedef T value_type;
    static const char* GetTypeString() { return "vector"; }
    static constexpr bool kIsBasicType = false;
    static constexpr bool kIsContinuousMemory = true;
    static constexpr size_t kMinimumStoredSize = 4;

    template<class TransferFunction>
    static void Transfer(talvine::OffsetPtrArrayTransfer<T>& data, TransferFunction& transfer)
    {
        transfer.TransferSTLStyleArray(data);
    }
    static void ResizeSTLStyleArray(talvine::OffsetPtrArrayTransfer<T>& data, size_t count, MemLabelId)
    {
        data.resize(count);
    }
};

template<class T>
struct CanReferenceExternalBytes<talvine::OffsetPtrArrayTransfer<T> > : std::is_trivially_copyable<T>
{
};
