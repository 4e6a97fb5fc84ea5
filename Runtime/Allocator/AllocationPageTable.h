#pragma once

#include <atomic>
#include <cstddef>
#include <cstdint>

#include "Runtime/Threads/Mutex.h"

// Records live payload addresses at 16-byte granularity in a radix tree over 48-bit user addresses:
// two levels for bits 47-32, then levels for bits 31-25, 24-18 and 17-13, then a leaf bitmap for bits 12-4.
//
// Thread-safe. Setting and clearing a bit and every lookup take no lock: nodes are published once and stay until
// Clear, and leaf words change atomically; only creating a node takes the table's mutex. A leaf whose last bit is
// cleared stays in the tree for the next address of its range (so no lookup can meet freed memory), but it no
// longer counts as a node in use: GetNodeBytesInUse counts the inner nodes and the leaves with a bit set.
// Since nodes stay, each thread keeps the last few nodes of the lowest inner level it found (by table and 256 KiB
// range), so that most lookups are two loads.
class AllocationPageTable
{
public:
    static constexpr int kLevelCount = 5;
    static constexpr int kLeafWords = 16;
    // Leaf node: 16 bitmap words and one spare word (the count of set bits is taken from the words when needed).
    struct Leaf
    {
        std::atomic<uint32_t> bits[kLeafWords];
        uint32_t spare;
    };
    static constexpr size_t kLeafBytes = sizeof(Leaf);

    AllocationPageTable();
    ~AllocationPageTable() { Clear(); }

    AllocationPageTable(const AllocationPageTable&) = delete;
    AllocationPageTable& operator=(const AllocationPageTable&) = delete;

    // Sets the bit of p, creating missing nodes. Returns false when p is not 16-byte aligned, lies outside the
    // 48-bit range or a node cannot be allocated. nodeBytes receives the bytes of nodes that came into use.
    bool Insert(const void* p, size_t& nodeBytes)
    {
        nodeBytes = 0;
        uintptr_t address = (uintptr_t)p;
        if (!IsValidAddress(address))
            return false;
        Leaf* leaf = FindLeaf(address);
        if (leaf == nullptr && (leaf = CreatePath(address, nodeBytes)) == nullptr)
            return false;
        // nodeBytes counts the nodes created here; a leaf that was empty and comes back into use is not reported
        // (the figures come from GetNodeBytesInUse).
        leaf->bits[LeafWord(address)].fetch_or(LeafBit(address), std::memory_order_acq_rel);
        return true;
    }
    // Clears the bit of p. True when it was set; nodeBytes receives the bytes of the leaf when it went out of use.
    bool Remove(const void* p, size_t& nodeBytes);
    // Remove without the leaf's use figure (the frequent case: the allocators read the figures when asked).
    bool Remove(const void* p)
    {
        uint32_t wordAfter;
        return ClearBit((uintptr_t)p, wordAfter) != nullptr;
    }
    // Remove, returning the bytes of nodes that went out of use.
    size_t Erase(const void* p)
    {
        size_t nodeBytes = 0;
        Remove(p, nodeBytes);
        return nodeBytes;
    }
    bool Contains(const void* p) const
    {
        uintptr_t address = (uintptr_t)p;
        if (!IsValidAddress(address))
            return false;
        const Leaf* leaf = FindLeaf(address);
        return leaf != nullptr &&
               (leaf->bits[LeafWord(address)].load(std::memory_order_acquire) & LeafBit(address)) != 0;
    }
    // Inner nodes plus the leaves that have a bit set; exact when no other thread changes the table meanwhile.
    size_t GetNodeBytesInUse() const { return GetNodeBytesInUse(nullptr); }
    // The same, counting only the leaves with an address for which isLive is true (null: every recorded one).
    size_t GetNodeBytesInUse(bool (*isLive)(uintptr_t address)) const;
    // Frees every node. No other thread may use the table meanwhile.
    void Clear();

    static size_t GetNodeBytes(int level);

private:
    // The lowest inner level covers address bits 24-18 (256 KiB ranges); its entries index leaves by bits 17-13.
    static constexpr int kLowestInnerShift = 18;
    static constexpr int kLeafIndexShift = 13;
    static constexpr int kLeafIndexBits = 5;
    static constexpr int kAddressBits = 48;

    // The threads' caches of lowest inner nodes: direct-mapped by table and 256 KiB range.
    struct NodeCacheEntry
    {
        uint64_t table;
        uintptr_t range;
        void** node;
    };
    static constexpr int kNodeCacheEntries = 16;
    static inline constinit thread_local NodeCacheEntry t_NodeCache[kNodeCacheEntries] = {};

    static bool IsValidAddress(uintptr_t address) { return (address & 15) == 0 && (address >> kAddressBits) == 0; }
    static size_t LeafWord(uintptr_t address) { return (address >> 9) & 15; }
    static uint32_t LeafBit(uintptr_t address) { return uint32_t(1) << ((address >> 4) & 31); }

    void** FindLowestInnerNode(uintptr_t address) const
    {
        uintptr_t range = address >> kLowestInnerShift;
        const NodeCacheEntry& entry = t_NodeCache[(range ^ m_Identifier) & (kNodeCacheEntries - 1)];
        if (entry.table == m_Identifier && entry.range == range)
            return entry.node;
        return WalkToLowestInnerNode(address);
    }
    Leaf* FindLeaf(uintptr_t address) const
    {
        void** node = FindLowestInnerNode(address);
        if (node == nullptr)
            return nullptr;
        void** slot = &node[(address >> kLeafIndexShift) & ((uintptr_t(1) << kLeafIndexBits) - 1)];
        return (Leaf*)std::atomic_ref<void*>(*slot).load(std::memory_order_acquire);
    }
    // Clears the bit of address; the leaf when the bit was set (wordAfter: its word afterwards), else null.
    Leaf* ClearBit(uintptr_t address, uint32_t& wordAfter)
    {
        if (!IsValidAddress(address))
            return nullptr;
        Leaf* leaf = FindLeaf(address);
        if (leaf == nullptr)
            return nullptr;
        uint32_t bit = LeafBit(address);
        uint32_t before = leaf->bits[LeafWord(address)].fetch_and(~bit, std::memory_order_acq_rel);
        if ((before & bit) == 0)
            return nullptr;
        wordAfter = before & ~bit;
        return leaf;
    }
    // The walk from the root when the thread's node cache misses; records the node found.
    __attribute__((noinline)) void** WalkToLowestInnerNode(uintptr_t address) const;
    Leaf* CreatePath(uintptr_t address, size_t& nodeBytes);
    size_t CountNodesInUse(void** node, int level, uintptr_t base, bool (*isLive)(uintptr_t)) const;
    void ClearNode(void** node, int level);

    void** m_Root;
    // Names the table in the threads' node caches; never reused, so entries of a destroyed table never match.
    uint64_t m_Identifier;
    mutable Mutex m_Mutex;
    std::atomic<size_t> m_InnerNodeBytes;
};
