/*
 * Orders 32-bit keys by sorting an array of indices, leaving the keys in place. Sort() keeps or
 * resets the ranks, counts the histograms of all four bytes in one read, then scatters indices
 * from m_Ranks to m_Ranks2 byte by byte, swapping the two arrays after each scatter. The ranks
 * outlive the call, so one result is the starting order of the next sort of the same count.
 */
#include "Runtime/Geometry/RadixSorter.h"

#include <cstring>

#include "Runtime/Allocator/MemoryMacros.h"

RadixSorter::RadixSorter() : m_CurrentSize(0), m_RankCount(0), m_Ranks(nullptr), m_Ranks2(nullptr)
{
    std::memset(m_Histogram, 0, sizeof(m_Histogram));
    std::memset(m_Offset, 0, sizeof(m_Offset));
}

RadixSorter::~RadixSorter()
{
    KORVA_FREE(kMemNewDelete, m_Ranks);
    KORVA_FREE(kMemNewDelete, m_Ranks2);
}

bool RadixSorter::ResetRanks(uint32_t count)
{
    // The arrays grow but do not shrink. Old contents need no copy, since the ranks restart as 0,
    // 1, 2 and so on.
    if (count > m_CurrentSize)
    {
        KORVA_FREE(kMemNewDelete, m_Ranks);
        KORVA_FREE(kMemNewDelete, m_Ranks2);
        m_Ranks = static_cast<uint32_t*>(KORVA_MALLOC(kMemNewDelete, (size_t)count * sizeof(uint32_t)));
        m_Ranks2 = static_cast<uint32_t*>(KORVA_MALLOC(kMemNewDelete, (size_t)count * sizeof(uint32_t)));
        if (m_Ranks == nullptr || m_Ranks2 == nullptr)
        {
            KORVA_FREE(kMemNewDelete, m_Ranks);
            KORVA_FREE(kMemNewDelete, m_Ranks2);
            m_Ranks = m_Ranks2 = nullptr;
            // Zero capacity makes the next non-empty sort allocate again.
            m_CurrentSize = m_RankCount = 0;
            return false;
        }
        m_CurrentSize = count;
    }
    for (uint32_t i = 0; i < count; ++i)
        m_Ranks[i] = i;
    m_RankCount = count;
    return true;
}

RadixSorter& RadixSorter::Sort(const uint32_t* values, uint32_t count, bool isSigned)
{
    // The previous ranks only order a sort of the same number of values: a shorter sort would read past its own.
    if (count != m_RankCount || m_Ranks == nullptr)
        if (!ResetRanks(count))
            return *this;
    if (count == 0)
        return *this;

    // All four histograms in one pass, checking on the way whether the ranks already sort the values.
    std::memset(m_Histogram, 0, sizeof(m_Histogram));
    bool sorted = true;
    // Starting at the first value makes the first comparison pass. Counting goes on after order is
    // lost, because the passes need full histograms.
    uint32_t previous = values[m_Ranks[0]];
    for (uint32_t i = 0; i < count; ++i)
    {
        const uint32_t value = values[m_Ranks[i]];
        if (sorted)
        {
            const bool inOrder = isSigned ? (int32_t)previous <= (int32_t)value : previous <= value;
            sorted = inOrder;
        }
        previous = value;
        m_Histogram[value & 0xFF]++;
        m_Histogram[256 + ((value >> 8) & 0xFF)]++;
        m_Histogram[512 + ((value >> 16) & 0xFF)]++;
        m_Histogram[768 + (value >> 24)]++;
    }
    if (sorted)
        return *this;

    for (int pass = 0; pass < 4; ++pass)
    {
        // Reordering the ranks does not change how many keys hold each byte, so the counts stay
        // valid for every pass.
        const uint32_t* counts = m_Histogram + pass * 256;
        const int shift = pass * 8;
        // One bucket holding every value changes nothing.
        if (counts[(values[m_Ranks[0]] >> shift) & 0xFF] == count)
            continue;

        if (isSigned && pass == 3)
        {
            // Top bytes 128-255 are the negative values: they come first.
            uint32_t negatives = 0;
            for (int i = 128; i < 256; ++i)
                negatives += counts[i];
            // For the keys 5 and -1, negatives is 1: byte 0 starts at slot 1 and byte 255 at slot
            // 0, so -1 lands before 5.
            m_Offset[0] = negatives;
            for (int i = 1; i < 128; ++i)
                m_Offset[i] = m_Offset[i - 1] + counts[i - 1];
            m_Offset[128] = 0;
            for (int i = 129; i < 256; ++i)
                m_Offset[i] = m_Offset[i - 1] + counts[i - 1];
        }
        else
        {
            m_Offset[0] = 0;
            for (int i = 1; i < 256; ++i)
                m_Offset[i] = m_Offset[i - 1] + counts[i - 1];
        }

        // Reading the ranks in their current order keeps keys with equal bytes in the order set by
        // lower bytes and earlier sorts.
        for (uint32_t i = 0; i < count; ++i)
        {
            const uint32_t id = m_Ranks[i];
            m_Ranks2[m_Offset[(values[id] >> shift) & 0xFF]++] = id;
        }
        uint32_t* swap = m_Ranks;
        m_Ranks = m_Ranks2;
        m_Ranks2 = swap;
    }
    return *this;
}
