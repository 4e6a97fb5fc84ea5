/*
 * Implements GUID formatting, the replaceable allocator and the in-memory stream. AlignedMalloc
 * and AlignedFree ask for the installed allocator at each call and fall back to a built-in heap
 * when there is none. A block must therefore be freed while the allocator that made it is still
 * the installed one.
 */
#include "Platform/GIKit/GeoBase.h"

#include <cstdlib>
#include <cstring>

namespace Geo
{
const GeoGuid GeoGuid::Invalid = GeoGuid::Create(0xFFFFFFFFu, 0xFFFFFFFFu, 0xFFFFFFFFu, 0xFFFFFFFFu);

std::string GuidToString(const GeoGuid& guid)
{
    static const char kDigits[] = "0123456789abcdef";
    unsigned char bytes[16];
    std::memcpy(bytes, &guid, sizeof(bytes));
    std::string text(32, '0');
    // The high half of each byte comes first. On a little-endian machine A = 1 starts the text
    // with "01000000".
    for (int i = 0; i < 16; ++i)
    {
        text[i * 2] = kDigits[bytes[i] >> 4];
        text[i * 2 + 1] = kDigits[bytes[i] & 15];
    }
    return text;
}

void* AnsiAllocator::Allocate(size_t size, size_t alignment)
{
    if (size == 0)
        return nullptr;
    // posix_memalign rejects alignments below the pointer size, so a request for 4 is raised to 8
    // on a 64-bit platform.
    if (alignment < sizeof(void*))
        alignment = sizeof(void*);
    void* pointer = nullptr;
    if (posix_memalign(&pointer, alignment, size) != 0)
        return nullptr;
    m_Allocations.fetch_add(1, std::memory_order_relaxed);
    return pointer;
}

void AnsiAllocator::Free(void* pointer)
{
    if (pointer == nullptr)
        return;
    m_Frees.fetch_add(1, std::memory_order_relaxed);
    std::free(pointer);
}

namespace
{
AnsiAllocator& KitHeap()
{
    // Built on first use, so static constructors elsewhere can already allocate.
    static AnsiAllocator heap;
    return heap;
}

std::atomic<MemoryAllocator*> gAllocator{ nullptr };
}

void SetMemoryAllocator(MemoryAllocator* allocator)
{
    // Pairs with the acquire load below: a thread that sees the pointer also sees the allocator
    // fully constructed.
    gAllocator.store(allocator, std::memory_order_release);
}

MemoryAllocator* GetMemoryAllocator()
{
    MemoryAllocator* allocator = gAllocator.load(std::memory_order_acquire);
    return allocator != nullptr ? allocator : &KitHeap();
}

void* AlignedMalloc(size_t size, size_t alignment)
{
    // A power of two shares no bit with its predecessor: 16 & 15 is 0, but 24 & 23 is 16. Zero
    // would pass that test, so it is checked separately.
    if (alignment == 0 || (alignment & (alignment - 1)) != 0)
        return nullptr;
    return GetMemoryAllocator()->Allocate(size, alignment);
}

void* AlignedMalloc(size_t size, size_t alignment, const char* tag)
{
    if (alignment == 0 || (alignment & (alignment - 1)) != 0)
        return nullptr;
    return GetMemoryAllocator()->AllocateTagged(size, alignment, tag);
}

void AlignedFree(void* pointer)
{
    if (pointer != nullptr)
        GetMemoryAllocator()->Free(pointer);
}

size_t MemoryStream::Write(const void* buffer, size_t size, size_t count)
{
    const size_t n = size * count;
    if (n == 0)
        return 0;
    // Writing after a seek past the end fills the gap with zero bytes.
    if (m_Position > m_Bytes.size())
        m_Bytes.resize((size_t)m_Position, '\0');
    if (m_Position + n > m_Bytes.size())
        m_Bytes.resize((size_t)(m_Position + n));
    std::memcpy(&m_Bytes[(size_t)m_Position], buffer, n);
    m_Position += n;
    return count;
}

size_t MemoryStream::Read(void* buffer, size_t size, size_t count)
{
    const size_t n = size * count;
    if (n == 0)
        return 0;
    const u64 available = m_Position < m_Bytes.size() ? m_Bytes.size() - m_Position : 0;
    if (available < n)
    {
        m_Ok = false;
        if (available > 0)
            std::memcpy(buffer, m_Bytes.data() + m_Position, (size_t)available);
        // Counts whole elements only: with 10 bytes left and size 4, all 10 are copied but 2 is
        // returned.
        return (size_t)(available / size);
    }
    std::memcpy(buffer, m_Bytes.data() + m_Position, n);
    m_Position += n;
    return count;
}
}
