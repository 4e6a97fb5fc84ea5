#pragma once

// Least-significant-byte-first radix sort of 32-bit keys, 8 bits a pass. The sorted order is kept as ranks
// (indices into the values); a sort of as many values as the previous one starts from that sort's ranks, so
// consecutive sorts on different keys make a stable multi-key sort (the last key first in importance).
#include <cstdint>

class RadixSorter
{
public:
    RadixSorter();
    ~RadixSorter();

    // Sorts count values as signed or unsigned integers. Ranks are null after a failed allocation.
    RadixSorter& Sort(const uint32_t* values, uint32_t count, bool isSigned);
    const uint32_t* GetRanks() const { return m_Ranks; }

private:
    RadixSorter(const RadixSorter&) = delete;
    RadixSorter& operator=(const RadixSorter&) = delete;

    bool ResetRanks(uint32_t count);

    uint32_t m_Histogram[4 * 256];
    uint32_t m_Offset[256];
    uint32_t m_CurrentSize; // capacity of the rank arrays
    uint32_t m_RankCount;   // values the current ranks order
    uint32_t* m_Ranks;
    uint32_t* m_Ranks2;
};
