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
    Mutex::AutoLock lock(m_Mutex);
    m_PageTable.Clear();
}

template<class LLAlloc>
bool KorvaDefaultAllocator<LLAlloc>::RegisterAllocation(const void* payload, size_t size)
{
    size_t nodeBytes = 0;
    bool inserted = m_PageTable.Insert(payload, nodeBytes);
    AddBookKeeping(nodeBytes);
    if (!inserted)
        return false;
    AddAllocated(size);
    AddBookKeeping(kAllocationOverhead);
    AddAllocationCount();
    AddReserved(size + kAllocationOverhead);
    return true;
}

template<class LLAlloc>
void KorvaDefaultAllocator<LLAlloc>::UnregisterAllocation(const void* payload, size_t size)
{
    RemoveBookKeeping(m_PageTable.Erase(payload));
    RemoveAllocated(size);
    RemoveBookKeeping(kAllocationOverhead);
    RemoveAllocationCount();
    RemoveReserved(size + kAllocationOverhead);
}

template<class LLAlloc>
void* KorvaDefaultAllocator<LLAlloc>::Allocate(size_t size, size_t align)
{
    size_t rawSize;
    if (!AllocationHeader::GetRawSize(size, align, rawSize))
        return nullptr;
    void* raw = LLAlloc::Malloc(rawSize);
    if (raw == nullptr)
        return nullptr;
    void* payload = AllocationHeader::Init(raw, m_AllocatorIdentifier, size, align);
    bool registered;
    {
        Mutex::AutoLock lock(m_Mutex);
        registered = RegisterAllocation(payload, size);
    }
    if (!registered)
    {
        LLAlloc::Free(raw, rawSize);
        return nullptr;
    }
    return payload;
}

template<class LLAlloc>
typename KorvaDefaultAllocator<LLAlloc>::ReleaseResult KorvaDefaultAllocator<LLAlloc>::Release(void* ptr)
{
    void* raw;
    size_t size;
    {
        Mutex::AutoLock lock(m_Mutex);
        if (!m_PageTable.Contains(ptr))
            return kNotOwned;
        size = AllocationHeader::GetSize(ptr);
        raw = AllocationHeader::GetRaw(ptr);
        UnregisterAllocation(ptr, size);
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

    // The lock is held across the system call so that no other thread can register the old address before it
    // is unregistered here.
    Mutex::AutoLock lock(m_Mutex);
    if (!m_PageTable.Contains(ptr))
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
    rawSize = std::max(rawSize, oldPadding + AllocationHeader::kHeaderSize + keep);

    void* raw = LLAlloc::Realloc(oldRaw, rawSize, oldSize);
    if (raw == nullptr)
        return nullptr;

    size_t newPadding = AllocationHeader::GetPadding(raw, align);
    if (newPadding != oldPadding)
    {
        unsigned char* base = (unsigned char*)raw;
        std::memmove(base + newPadding + AllocationHeader::kHeaderSize,
                     base + oldPadding + AllocationHeader::kHeaderSize, keep);
    }
    void* payload = AllocationHeader::Init(raw, m_AllocatorIdentifier, size, align);
    UnregisterAllocation(ptr, oldSize);
    if (!RegisterAllocation(payload, size))
    {
        LLAlloc::Free(raw, rawSize);
        ErrorString("Could not record a reallocated block; it was released");
        return nullptr;
    }
    return payload;
}

template<class LLAlloc>
bool KorvaDefaultAllocator<LLAlloc>::Contains(const void* ptr)
{
    Mutex::AutoLock lock(m_Mutex);
    return m_PageTable.Contains(ptr);
}

template<class LLAlloc>
size_t KorvaDefaultAllocator<LLAlloc>::GetPtrSize(const void* ptr)
{
    return AllocationHeader::GetSize(ptr);
}
