/*
 * Records addresses in a tree of bitmaps: five inner levels, indexed by successive address bits,
 * lead to leaves where one bit stands for 16 bytes. CreatePath adds nodes under the mutex and
 * publishes each with a release store, so the walks can read through acquire loads without
 * locking. WalkToLowestInnerNode also remembers its result in the thread's cache under the table's
 * identifier. Remove frees no node; memory goes back only in Clear, which takes a new identifier
 * so that cached nodes stop matching.
 */
#include "Runtime/Allocator/AllocationPageTable.h"

#include "Runtime/Allocator/MemoryManager.h"

namespace
{
// Inner levels: {first address bit, bit count}. Each inner node holds its entries and one spare counter word.
constexpr int kLevelShift[AllocationPageTable::kLevelCount] = { 40, 32, 25, 18, 13 };
// Each level begins where the one below ends, as in 13 + 5 = 18. The 35 index bits and the 13 bits
// inside a leaf make up 48 address bits.
constexpr int kLevelBits[AllocationPageTable::kLevelCount] = { 8, 8, 7, 7, 5 };

static_assert(AllocationPageTable::kLeafBytes == 68, "leaf: 16 bitmap words and one more word");

// For 0x12345678 the five indices are 0, 0, 9, 13 and 2.
inline size_t LevelIndex(uintptr_t address, int level)
{
    return (address >> kLevelShift[level]) & ((uintptr_t(1) << kLevelBits[level]) - 1);
}

inline void* LoadSlot(void* const* slot)
{
    return std::atomic_ref<void*>(*const_cast<void**>(slot)).load(std::memory_order_acquire);
}
inline void StoreSlot(void** slot, void* value)
{
    std::atomic_ref<void*>(*slot).store(value, std::memory_order_release);
}

// Initialized at compile time, so a table built during static initialization already gets a proper
// number. Counting starts at 1, which leaves 0 to no table.
constinit std::atomic<uint64_t> g_NextTableIdentifier{ 1 };

// True when no word of the leaf other than skip has a bit set.
bool OthersEmpty(const AllocationPageTable::Leaf* leaf, size_t skip)
{
    for (size_t i = 0; i < (size_t)AllocationPageTable::kLeafWords; ++i)
    {
        if (i != skip && leaf->bits[i].load(std::memory_order_relaxed) != 0)
            return false;
    }
    return true;
}
}

AllocationPageTable::AllocationPageTable()
    : m_Root(nullptr)
    , m_Identifier(g_NextTableIdentifier.fetch_add(1, std::memory_order_relaxed))
    , m_InnerNodeBytes(0)
{
}

size_t AllocationPageTable::GetNodeBytes(int level)
{
    if (level >= kLevelCount)
        return kLeafBytes;
    // With 8-byte pointers, a level of 8 bits takes 257 * 8 = 2056 bytes and the lowest, of 5
    // bits, 33 * 8 = 264.
    return ((size_t(1) << kLevelBits[level]) + 1) * sizeof(void*);
}

void** AllocationPageTable::WalkToLowestInnerNode(uintptr_t address) const
{
    static_assert(kLevelShift[kLevelCount - 2] == kLowestInnerShift && kLevelShift[kLevelCount - 1] == kLeafIndexShift &&
                      kLevelBits[kLevelCount - 1] == kLeafIndexBits,
                  "the inline lookups use the last two levels' layout");
    uintptr_t range = address >> kLowestInnerShift;
    void** node = (void**)LoadSlot((void* const*)&m_Root);
    if (node != nullptr)
        node = (void**)LoadSlot(&node[LevelIndex(address, 0)]);
    if (node != nullptr)
        node = (void**)LoadSlot(&node[LevelIndex(address, 1)]);
    if (node != nullptr)
        node = (void**)LoadSlot(&node[LevelIndex(address, 2)]);
    if (node != nullptr)
        node = (void**)LoadSlot(&node[LevelIndex(address, 3)]);
    // Only a node that was found is cached, since a missing one may be created later. The mask
    // picks a slot and needs a power of two as the entry count; the stored identifier and range
    // tell whose entry it is.
    if (node != nullptr)
        t_NodeCache[(range ^ m_Identifier) & (kNodeCacheEntries - 1)] = NodeCacheEntry{ m_Identifier, range, node };
    return node;
}

// Adds the size of each new node to nodeBytes without resetting it. If an allocation fails, the
// nodes made so far stay linked and counted, and a later call continues from them.
AllocationPageTable::Leaf* AllocationPageTable::CreatePath(uintptr_t address, size_t& nodeBytes)
{
    Mutex::AutoLock lock(m_Mutex);
    void** slot = (void**)&m_Root;
    for (int level = 0; level <= kLevelCount; ++level)
    {
        void* node = LoadSlot(slot);
        if (node == nullptr)
        {
            size_t bytes = GetNodeBytes(level);
            node = MemoryManager::LowLevelCAllocate(1, bytes);
            if (node == nullptr)
                return nullptr;
            nodeBytes += bytes;
            if (level < kLevelCount)
                m_InnerNodeBytes.fetch_add(bytes, std::memory_order_relaxed);
            // The node must be zeroed before this store, because a walk may enter it at once and
            // takes each non-null entry for a child.
            StoreSlot(slot, node);
        }
        if (level == kLevelCount)
            return (Leaf*)node;
        slot = &((void**)node)[LevelIndex(address, level)];
    }
    return nullptr;
}

bool AllocationPageTable::Remove(const void* p, size_t& nodeBytes)
{
    nodeBytes = 0;
    uint32_t wordAfter;
    Leaf* leaf = ClearBit((uintptr_t)p, wordAfter);
    if (leaf == nullptr)
        return false;
    // Whether this took the leaf out of use; a guess while other threads change the same leaf (the figures come
    // from GetNodeBytesInUse).
    if (wordAfter == 0 && OthersEmpty(leaf, LeafWord((uintptr_t)p)))
        nodeBytes = kLeafBytes;
    return true;
}

namespace
{
bool LeafHasLiveAddress(const AllocationPageTable::Leaf* leaf, uintptr_t base, bool (*isLive)(uintptr_t))
{
    for (size_t i = 0; i < (size_t)AllocationPageTable::kLeafWords; ++i)
    {
        uint32_t word = leaf->bits[i].load(std::memory_order_acquire);
        while (word != 0)
        {
            int bit = __builtin_ctz(word);
            // A word spans 512 bytes and a bit 16, so bit 5 of word 3 is base + 0x650.
            if (isLive(base | (i << 9) | ((uintptr_t)bit << 4)))
                return true;
            // Drops the lowest set bit, so the loop runs once for each recorded address.
            word &= word - 1;
        }
    }
    return false;
}
}

size_t AllocationPageTable::CountNodesInUse(void** node, int level, uintptr_t base, bool (*isLive)(uintptr_t)) const
{
    if (level == kLevelCount)
    {
        const Leaf* leaf = (const Leaf*)node;
        // The skip index is one past the last word, so every word is checked.
        if (isLive == nullptr)
            return OthersEmpty(leaf, kLeafWords) ? 0 : kLeafBytes;
        return LeafHasLiveAddress(leaf, base, isLive) ? kLeafBytes : 0;
    }
    size_t bytes = 0;
    size_t entries = size_t(1) << kLevelBits[level];
    for (size_t i = 0; i < entries; ++i)
    {
        if (void** child = (void**)LoadSlot(&node[i]))
            bytes += CountNodesInUse(child, level + 1, base | ((uintptr_t)i << kLevelShift[level]), isLive);
    }
    return bytes;
}

// Inner nodes count in full even when nothing lies below them; a leaf counts only with a bit set
// or, given isLive, with an address it accepts.
size_t AllocationPageTable::GetNodeBytesInUse(bool (*isLive)(uintptr_t address)) const
{
    void** root = (void**)LoadSlot((void* const*)&m_Root);
    return m_InnerNodeBytes.load(std::memory_order_relaxed) +
           (root != nullptr ? CountNodesInUse(root, 0, 0, isLive) : 0);
}

// Children go first, as their pointers are in the memory being freed. The size passed must match
// the one CreatePath allocated.
void AllocationPageTable::ClearNode(void** node, int level)
{
    if (level < kLevelCount)
    {
        size_t entries = size_t(1) << kLevelBits[level];
        for (size_t i = 0; i < entries; ++i)
        {
            if (node[i] != nullptr)
                ClearNode((void**)node[i], level + 1);
        }
    }
    MemoryManager::LowLevelFree(node, GetNodeBytes(level));
}

// The mutex holds off CreatePath but not the walks, which take no lock, so no other thread may be
// using the table during this call.
void AllocationPageTable::Clear()
{
    Mutex::AutoLock lock(m_Mutex);
    if (m_Root != nullptr)
        ClearNode(m_Root, 0);
    m_Root = nullptr;
    m_InnerNodeBytes.store(0, std::memory_order_relaxed);
    // The threads' cached nodes of this table are gone.
    m_Identifier = g_NextTableIdentifier.fetch_add(1, std::memory_order_relaxed);
}
