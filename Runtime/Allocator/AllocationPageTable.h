#pragma once

#include <cstddef>
#include <cstdint>

// Records live payload addresses at 16-byte granularity in a radix tree over 48-bit user addresses:
// two levels for bits 47-32, then levels for bits 31-25, 24-18 and 17-13, then a leaf bitmap for bits 12-4.
// Not thread-safe: the owning allocator locks around it.
class AllocationPageTable
{
public:
    static constexpr int kLevelCount = 5;
    static constexpr int kLeafWords = 16;
    // Leaf node: 16 bitmap words and a count of set bits.
    struct Leaf
    {
        uint32_t bits[kLeafWords];
        uint32_t count;
    };
    static constexpr size_t kLeafBytes = sizeof(Leaf);

    AllocationPageTable() : m_Root(nullptr) {}
    ~AllocationPageTable() { Clear(); }

    AllocationPageTable(const AllocationPageTable&) = delete;
    AllocationPageTable& operator=(const AllocationPageTable&) = delete;

    // Sets the bit of p, creating missing nodes. Returns false when p is not 16-byte aligned, lies outside the
    // 48-bit range or a node cannot be allocated. nodeBytes receives the bytes of nodes created.
    bool Insert(const void* p, size_t& nodeBytes);
    // Clears the bit of p; a leaf left empty is freed. Returns the bytes of nodes freed.
    size_t Erase(const void* p);
    bool Contains(const void* p) const;
    // Frees every node.
    void Clear();

    static size_t GetNodeBytes(int level);

private:
    static bool IsValidAddress(uintptr_t address);
    void ClearNode(void** node, int level);

    void** m_Root;
};
