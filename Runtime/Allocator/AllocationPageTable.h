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
    bool Insert(const void* p, size_t& nodeBytes);
    // Clears the bit of p. True when it was set; nodeBytes receives the bytes of the leaf when it went out of use.
    bool Remove(const void* p, size_t& nodeBytes);
    // Remove without the leaf's use figure (the frequent case: the allocators read the figures when asked).
    bool Remove(const void* p);
    // Remove, returning the bytes of nodes that went out of use.
    size_t Erase(const void* p)
    {
        size_t nodeBytes = 0;
        Remove(p, nodeBytes);
        return nodeBytes;
    }
    bool Contains(const void* p) const;
    // Inner nodes plus the leaves that have a bit set; exact when no other thread changes the table meanwhile.
    size_t GetNodeBytesInUse() const { return GetNodeBytesInUse(nullptr); }
    // The same, counting only the leaves with an address for which isLive is true (null: every recorded one).
    size_t GetNodeBytesInUse(bool (*isLive)(uintptr_t address)) const;
    // Frees every node. No other thread may use the table meanwhile.
    void Clear();

    static size_t GetNodeBytes(int level);

private:
    static bool IsValidAddress(uintptr_t address);
    Leaf* FindLeaf(uintptr_t address) const;
    // Clears the bit of address; the leaf when the bit was set (wordAfter: its word afterwards), else null.
    Leaf* ClearBit(uintptr_t address, uint32_t& wordAfter);
    void** FindLowestInnerNode(uintptr_t address) const;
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
