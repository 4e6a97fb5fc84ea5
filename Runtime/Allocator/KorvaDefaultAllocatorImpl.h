#pragma once

// Member definitions of KorvaDefaultAllocator, for instantiation over a low-level allocator.

#include "Runtime/Allocator/KorvaDefaultAllocator.h"

#include <algorithm>
#include <cstdio>
#include <cstring>

#include "Runtime/Utilities/LogAssert.h"

template<class LLAlloc>
KorvaDefaultAllocator<LLAlloc>::KorvaDefaultAllocator(const char* name)
    : BaseAllocator(name)
{
}

template<class LLAlloc>
KorvaDefaultAllocator<LLAlloc>::~KorvaDefaultAllocator()
{
    m_PageTable.Clear();
}

// A cached block serves any 16-byte aligned request whose payload ends within its class's size, so every block
// is made at least that big for the size it holds (whatever its alignment).
template<class LLAlloc>
size_t KorvaDefaultAllocator<LLAlloc>::CachedRawSize(size_t size, size_t rawSize)
{
    if constexpr (kCachesBlocks)
    {
        int c = ThreadBlockCache::ClassOf(size + kCachedPayloadOffset);
        if (c >= 0)
            return std::max(rawSize, ThreadBlockCache::ClassBytes(c));
    }
    return rawSize;
}

template<class LLAlloc>
void* KorvaDefaultAllocator<LLAlloc>::Allocate(size_t size, size_t align)
{
    size_t rawSize;
    if (!AllocationHeader::GetRawSize(size, align, rawSize))
        return nullptr;
    void* raw = nullptr;
    if constexpr (kCachesBlocks)
    {
        if (align == 16)
        {
            int c = ThreadBlockCache::ClassOf(size + kCachedPayloadOffset);
            if (c >= 0)
                raw = ThreadBlockCache::Pop(ThreadBlockCache::kRawBlocks, c);
        }
    }
    if (raw == nullptr && (raw = LLAlloc::Malloc(CachedRawSize(size, rawSize))) == nullptr)
        return nullptr;
    void* payload = AllocationHeader::Init(raw, m_AllocatorIdentifier, size, align);
    size_t nodeBytes;
    if (!m_PageTable.Insert(payload, nodeBytes))
    {
        LLAlloc::Free(raw, rawSize);
        return nullptr;
    }
    AddAllocated(size);
    m_AllocationCount.Add(1);
    return payload;
}

template<class LLAlloc>
typename KorvaDefaultAllocator<LLAlloc>::ReleaseResult KorvaDefaultAllocator<LLAlloc>::Release(void* ptr)
{
    // Clearing the page-table bit is the one step that decides ownership: of two releases of one block, only one
    // finds the bit set.
    if (!m_PageTable.Remove(ptr))
        return kNotOwned;
    size_t size = AllocationHeader::GetSize(ptr);
    void* raw = AllocationHeader::GetRaw(ptr);
    RemoveAllocated(size);
    m_AllocationCount.Add(-1);
    if constexpr (kCachesBlocks)
    {
        if ((uint8_t*)ptr - (uint8_t*)raw == (ptrdiff_t)kCachedPayloadOffset)
        {
            int c = ThreadBlockCache::ClassOf(size + kCachedPayloadOffset);
            if (c >= 0 && ThreadBlockCache::Push(ThreadBlockCache::kRawBlocks, c, raw))
                return kReleased;
        }
    }
    LLAlloc::Free(raw, size);
    return kReleased;
}

template<class LLAlloc>
void KorvaDefaultAllocator<LLAlloc>::Deallocate(void* ptr)
{
    if (ptr == nullptr)
        return;
    if (Release(ptr) == kNotOwned)
    {
        char message[160];
        std::snprintf(message, sizeof(message), "%s: ignoring release of %p, which it did not allocate", m_Name, ptr);
        ErrorString(message);
    }
}

template<class LLAlloc>
bool KorvaDefaultAllocator<LLAlloc>::TryDeallocate(void* ptr)
{
    return ptr == nullptr || Release(ptr) == kReleased;
}

template<class LLAlloc>
void* KorvaDefaultAllocator<LLAlloc>::Reallocate(void* ptr, size_t size, size_t align)
{
    if (ptr == nullptr)
        return Allocate(size, align);

    size_t rawSize;
    if (!AllocationHeader::GetRawSize(size, align, rawSize))
        return nullptr;

    // The old address is taken out of the page table before the system call, so that no other thread can
    // record it (handed out again by the system) before it is taken out here; it goes back in if the call fails.
    size_t nodeBytes;
    if (!m_PageTable.Remove(ptr, nodeBytes))
    {
        char message[160];
        std::snprintf(message, sizeof(message), "%s: cannot reallocate %p, which it did not allocate", m_Name, ptr);
        ErrorString(message);
        return nullptr;
    }
    size_t oldSize = AllocationHeader::GetSize(ptr);
    size_t oldPadding = AllocationHeader::GetPaddingCount(ptr);
    void* oldRaw = AllocationHeader::GetRaw(ptr);
    size_t keep = std::min(oldSize, size);
    // A smaller alignment may leave the old payload further in than the new raw size reaches.
    rawSize = CachedRawSize(size, std::max(rawSize, oldPadding + AllocationHeader::kHeaderSize + keep));

    void* raw = LLAlloc::Realloc(oldRaw, rawSize, oldSize);
    if (raw == nullptr)
    {
        // The path to the old address exists, so recording it again cannot fail.
        m_PageTable.Insert(ptr, nodeBytes);
        return nullptr;
    }

    size_t newPadding = AllocationHeader::GetPadding(raw, align);
    if (newPadding != oldPadding)
    {
        unsigned char* base = (unsigned char*)raw;
        std::memmove(base + newPadding + AllocationHeader::kHeaderSize,
                     base + oldPadding + AllocationHeader::kHeaderSize, keep);
    }
    void* payload = AllocationHeader::Init(raw, m_AllocatorIdentifier, size, align);
    if (!m_PageTable.Insert(payload, nodeBytes))
    {
        LLAlloc::Free(raw, rawSize);
        RemoveAllocated(oldSize);
        m_AllocationCount.Add(-1);
        ErrorString("Could not record a reallocated block; it was released");
        return nullptr;
    }
    if (size >= oldSize)
        AddAllocated(size - oldSize);
    else
        RemoveAllocated(oldSize - size);
    return payload;
}

template<class LLAlloc>
bool KorvaDefaultAllocator<LLAlloc>::Contains(const void* ptr)
{
    return m_PageTable.Contains(ptr);
}

template<class LLAlloc>
size_t KorvaDefaultAllocator<LLAlloc>::GetPtrSize(const void* ptr)
{
    return AllocationHeader::GetSize(ptr);
}

template<class LLAlloc>
size_t KorvaDefaultAllocator<LLAlloc>::GetNumberOfAllocations() const
{
    int64_t count = m_AllocationCount.Sum();
    return count > 0 ? (size_t)count : 0;
}

template<class LLAlloc>
size_t KorvaDefaultAllocator<LLAlloc>::GetReservedMemorySize() const
{
    return GetAllocatedMemorySize() + GetNumberOfAllocations() * kAllocationOverhead;
}

template<class LLAlloc>
size_t KorvaDefaultAllocator<LLAlloc>::GetBookKeepingMemorySize() const
{
    return GetNumberOfAllocations() * kAllocationOverhead + m_PageTable.GetNodeBytesInUse();
}
