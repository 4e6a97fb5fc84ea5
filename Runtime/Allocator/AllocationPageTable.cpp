#include "Runtime/Allocator/AllocationPageTable.h"

#include "Runtime/Allocator/MemoryManager.h"

namespace
{
// Inner levels: {first address bit, bit count}. Each inner node holds its entries and one spare counter word.
const int kLevelShift[AllocationPageTable::kLevelCount] = { 40, 32, 25, 18, 13 };
const int kLevelBits[AllocationPageTable::kLevelCount] = { 8, 8, 7, 7, 5 };
const int kAddressBits = 48;

inline size_t LevelIndex(uintptr_t address, int level)
{
    return (address >> kLevelShift[level]) & ((uintptr_t(1) << kLevelBits[level]) - 1);
}
inline size_t LeafWord(uintptr_t address) { return (address >> 9) & 15; }
inline uint32_t LeafBit(uintptr_t address) { return uint32_t(1) << ((address >> 4) & 31); }
}

size_t AllocationPageTable::GetNodeBytes(int level)
{
    if (level >= kLevelCount)
        return kLeafBytes;
    return ((size_t(1) << kLevelBits[level]) + 1) * sizeof(void*);
}

bool AllocationPageTable::IsValidAddress(uintptr_t address)
{
    return (address & 15) == 0 && (address >> kAddressBits) == 0;
}

bool AllocationPageTable::Insert(const void* p, size_t& nodeBytes)
{
    nodeBytes = 0;
    uintptr_t address = (uintptr_t)p;
    if (!IsValidAddress(address))
        return false;

    void*** slot = &m_Root;
    for (int level = 0; level < kLevelCount; ++level)
    {
        if (*slot == nullptr)
        {
            size_t bytes = GetNodeBytes(level);
            *slot = (void**)MemoryManager::LowLevelCAllocate(1, bytes);
            if (*slot == nullptr)
                return false;
            nodeBytes += bytes;
        }
        slot = (void***)&(*slot)[LevelIndex(address, level)];
    }
    Leaf*& leaf = *(Leaf**)slot;
    if (leaf == nullptr)
    {
        leaf = (Leaf*)MemoryManager::LowLevelCAllocate(1, kLeafBytes);
        if (leaf == nullptr)
            return false;
        nodeBytes += kLeafBytes;
    }
    uint32_t& word = leaf->bits[LeafWord(address)];
    uint32_t bit = LeafBit(address);
    if ((word & bit) == 0)
    {
        word |= bit;
        ++leaf->count;
    }
    return true;
}

size_t AllocationPageTable::Erase(const void* p)
{
    uintptr_t address = (uintptr_t)p;
    if (!IsValidAddress(address))
        return 0;
    void** node = m_Root;
    for (int level = 0; level < kLevelCount - 1 && node != nullptr; ++level)
        node = (void**)node[LevelIndex(address, level)];
    if (node == nullptr)
        return 0;
    Leaf*& leaf = *(Leaf**)&node[LevelIndex(address, kLevelCount - 1)];
    if (leaf == nullptr)
        return 0;
    uint32_t& word = leaf->bits[LeafWord(address)];
    uint32_t bit = LeafBit(address);
    if ((word & bit) == 0)
        return 0;
    word &= ~bit;
    if (--leaf->count != 0)
        return 0;
    // Upper levels stay; only an emptied leaf goes back.
    MemoryManager::LowLevelFree(leaf, kLeafBytes);
    leaf = nullptr;
    return kLeafBytes;
}

bool AllocationPageTable::Contains(const void* p) const
{
    uintptr_t address = (uintptr_t)p;
    if (!IsValidAddress(address))
        return false;
    void** node = m_Root;
    for (int level = 0; level < kLevelCount && node != nullptr; ++level)
        node = (void**)node[LevelIndex(address, level)];
    const Leaf* leaf = (const Leaf*)node;
    return leaf != nullptr && (leaf->bits[LeafWord(address)] & LeafBit(address)) != 0;
}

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

void AllocationPageTable::Clear()
{
    if (m_Root != nullptr)
        ClearNode(m_Root, 0);
    m_Root = nullptr;
}
