#pragma once

// Member definitions of KorvaDefaultAllocator, for instantiation over a low-level allocator.

#include "Runtime/Allocator/KorvaDefaultAllocator.h"

#include <algorithm>
#include <atomic>
#include <cstdint>
#include <cstdio>
#include <cstring>

#include "Runtime/Utilities/LogAssert.h"

template<class LLAlloc>
KorvaDefaultAllocator<LLAlloc>::KorvaDefaultAllocator(const char* name)
    : BaseAllocator(name)
    , m_CacheKind(-1)
{
    if constexpr (kCachesBlocks)
        m_CacheKind = ThreadBlockCache::AttachOwner(this, &ReleaseCachedBlock);
}

template<class LLAlloc>
KorvaDefaultAllocator<LLAlloc>::~KorvaDefaultAllocator()
{
    // Every thread's cached blocks go to the system heap; the page table goes with them.
    if (m_CacheKind >= 0)
        ThreadBlockCache::DetachOwner(m_CacheKind);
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
size_t KorvaDefaultAllocator<LLAlloc>::LoadSizeWord(const void* payload)
{
    size_t* word = (size_t*)((uint8_t*)payload - AllocationHeader::kHeaderSize);
    return std::atomic_ref<size_t>(*word).load(std::memory_order_acquire);
}

template<class LLAlloc>
bool KorvaDefaultAllocator<LLAlloc>::IsLivePayload(uintptr_t payload)
{
    return (LoadSizeWord((const void*)payload) & kFreeMark) == 0;
}

template<class LLAlloc>
int KorvaDefaultAllocator<LLAlloc>::CacheClassOf(const void* payload, size_t sizeWord)
{
    // Padding of exactly 8 bytes: the raw block is 16-byte aligned and the payload 16 bytes in.
    if ((sizeWord & 1) == 0 || AllocationHeader::GetPaddingCount(payload) != 8)
        return -1;
    return ThreadBlockCache::ClassOf((sizeWord >> 1) + kCachedPayloadOffset);
}

template<class LLAlloc>
void KorvaDefaultAllocator<LLAlloc>::ReleaseCachedBlock(void* owner, void* raw)
{
    KorvaDefaultAllocator* self = static_cast<KorvaDefaultAllocator*>(owner);
    self->m_PageTable.Remove((uint8_t*)raw + kCachedPayloadOffset);
    LLAlloc::Free(raw, 0);
}

template<class LLAlloc>
void* KorvaDefaultAllocator<LLAlloc>::Allocate(size_t size, size_t align)
{
    size_t rawSize;
    if (!AllocationHeader::GetRawSize(size, align, rawSize))
        return nullptr;
    if constexpr (kCachesBlocks)
    {
        if (align == 16 && m_CacheKind >= 0)
        {
            int c = ThreadBlockCache::ClassOf(size + kCachedPayloadOffset);
            if (c >= 0)
            {
                if (void* raw = ThreadBlockCache::Pop(m_CacheKind, c))
                {
                    // Same payload address, still recorded: the padding (its first word held the cache link) and
                    // the size word without the free mark make it live again. The word is stored atomically, as
                    // other threads may read it (Contains, the bookkeeping figure).
                    uint8_t* base = (uint8_t*)raw;
                    AllocationHeader::WritePadding(base, 8);
                    void* payload = base + kCachedPayloadOffset;
                    std::atomic_ref<size_t>(*(size_t*)(base + 8)).store((size << 1) | 1, std::memory_order_release);
                    AddAllocated(size);
                    m_AllocationCount.Add(1);
                    return payload;
                }
            }
        }
    }
    void* raw = LLAlloc::Malloc(CachedRawSize(size, rawSize));
    if (raw == nullptr)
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
typename KorvaDefaultAllocator<LLAlloc>::ReleaseResult KorvaDefaultAllocator<LLAlloc>::ReleaseToCache(
    void* ptr, size_t sizeWord, int c)
{
    // Setting the free mark decides ownership of a cached-class block: of two releases only one sets it.
    std::atomic_ref<size_t> word(*(size_t*)((uint8_t*)ptr - AllocationHeader::kHeaderSize));
    if (!word.compare_exchange_strong(sizeWord, sizeWord | kFreeMark, std::memory_order_acq_rel))
        return kNotOwned;
    RemoveAllocated(sizeWord >> 1);
    m_AllocationCount.Add(-1);
    void* raw = (uint8_t*)ptr - kCachedPayloadOffset;
    if (!ThreadBlockCache::Push(m_CacheKind, c, raw))
        ReleaseCachedBlock(this, raw);
    return kReleased;
}

template<class LLAlloc>
typename KorvaDefaultAllocator<LLAlloc>::ReleaseResult KorvaDefaultAllocator<LLAlloc>::Release(void* ptr)
{
    if constexpr (kCachesBlocks)
    {
        if (m_CacheKind >= 0)
        {
            if (!m_PageTable.Contains(ptr))
                return kNotOwned;
            size_t sizeWord = LoadSizeWord(ptr);
            if ((sizeWord & kFreeMark) != 0)
                return kNotOwned;
            int c = CacheClassOf(ptr, sizeWord);
            if (c >= 0)
                return ReleaseToCache(ptr, sizeWord, c);
        }
    }
    // Clearing the page-table bit is the one step that decides ownership: of two releases of one block, only one
    // finds the bit set.
    if (!m_PageTable.Remove(ptr))
        return kNotOwned;
    size_t size = AllocationHeader::GetSize(ptr);
    void* raw = AllocationHeader::GetRaw(ptr);
    RemoveAllocated(size);
    m_AllocationCount.Add(-1);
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

    // With the cache, the block is claimed first by setting its free mark (a cached block has it already, and
    // is foreign here), so that a release at the same time cannot cache it.
    bool owned = true;
    size_t claimedWord = 0;
    if constexpr (kCachesBlocks)
    {
        if (m_CacheKind >= 0)
        {
            owned = m_PageTable.Contains(ptr);
            if (owned)
            {
                claimedWord = LoadSizeWord(ptr);
                std::atomic_ref<size_t> word(*(size_t*)((uint8_t*)ptr - AllocationHeader::kHeaderSize));
                owned = (claimedWord & kFreeMark) == 0 &&
                        word.compare_exchange_strong(claimedWord, claimedWord | kFreeMark, std::memory_order_acq_rel);
            }
        }
    }
    // The old address is taken out of the page table before the system call, so that no other thread can
    // record it (handed out again by the system) before it is taken out here; it goes back in if the call fails.
    size_t nodeBytes;
    if (!owned || !m_PageTable.Remove(ptr, nodeBytes))
    {
        char message[160];
        std::snprintf(message, sizeof(message), "%s: cannot reallocate %p, which it did not allocate", m_Name, ptr);
        ErrorString(message);
        return nullptr;
    }
    size_t oldSize = claimedWord != 0 ? claimedWord >> 1 : AllocationHeader::GetSize(ptr);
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
        if (claimedWord != 0)
            std::atomic_ref<size_t>(*(size_t*)((uint8_t*)ptr - AllocationHeader::kHeaderSize))
                .store(claimedWord, std::memory_order_release);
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
    if (!m_PageTable.Contains(ptr))
        return false;
    if constexpr (kCachesBlocks)
        return m_CacheKind < 0 || IsLivePayload((uintptr_t)ptr);
    return true;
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
    // Leaves that record only cached blocks are not in use.
    return GetNumberOfAllocations() * kAllocationOverhead +
           m_PageTable.GetNodeBytesInUse(kCachesBlocks && m_CacheKind >= 0 ? &IsLivePayload : nullptr);
}
