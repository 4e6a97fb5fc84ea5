/*
 * Recycles table slots through a free list threaded inside the table itself: creating pops the
 * head or appends a slot at the end, and destroying pushes the slot on the front, so the slot
 * freed last is reused first. Both public destroy calls check that the slot is in use before they
 * reach FreeSlot, which checks nothing.
 */
#include "Runtime/Utilities/UniqueIDGenerator.h"

#include <cstdio>

#include "Runtime/Utilities/LogAssert.h"

UniqueIDGenerator::UniqueIDGenerator(MemLabelId label)
    : m_IDs(label)
{
    // Slot 0 is never handed out, so 0 never names a live handle.
    m_IDs.push_back(kUniqueSmallIDIndexMask);
    m_FreeIndex = 1;
}

UniqueSmallID UniqueIDGenerator::CreateID()
{
    // After Cleanup the free index is -1 and fails the first test. The last index handed out is
    // 0xFFFFFE, so the successor stored in a new slot still fits 24 bits.
    if (m_FreeIndex < 1 || (size_t)m_FreeIndex > m_IDs.size() || m_FreeIndex >= kUniqueSmallIDIndexMask)
    {
        ErrorString("UniqueIDGenerator: no free index (cleaned up or exhausted)");
        return 0;
    }

    uint32_t index = (uint32_t)m_FreeIndex;
    if (index == m_IDs.size())
        m_IDs.push_back(index + 1);

    // On a new generator the first call appends slot 1 holding 2, so the free index becomes 2 and
    // the handle is 0x01000001. Destroying it leaves 0x01000002 in the slot, and the next call
    // returns 0x02000001. Generation 255 is followed by 0.
    uint32_t slot = m_IDs[index];
    m_FreeIndex = (int)(slot & kUniqueSmallIDIndexMask);
    uint32_t generation = ((slot >> kUniqueSmallIDIndexBits) + 1) & 0xFF;
    UniqueSmallID id = index | (generation << kUniqueSmallIDIndexBits);
    m_IDs[index] = id;
    return id;
}

void UniqueIDGenerator::FreeSlot(uint32_t index)
{
    m_IDs[index] = (m_IDs[index] & ~(uint32_t)kUniqueSmallIDIndexMask) | ((uint32_t)m_FreeIndex & kUniqueSmallIDIndexMask);
    m_FreeIndex = (int)index;
}

void UniqueIDGenerator::DestroyID(UniqueSmallID id)
{
    // A stale or foreign handle would link a slot into the free list twice and hand it out to two owners.
    if (!Exists(id))
    {
        char message[128];
        std::snprintf(message, sizeof(message), "UniqueIDGenerator: destroying an ID that is not in use: 0x%08x", id);
        ErrorString(message);
        return;
    }
    FreeSlot(id & kUniqueSmallIDIndexMask);
}

void UniqueIDGenerator::DestroyPureIndex(uint32_t index)
{
    if (index == 0 || index >= m_IDs.size() || (m_IDs[index] & kUniqueSmallIDIndexMask) != index)
    {
        char message[128];
        std::snprintf(message, sizeof(message), "UniqueIDGenerator: destroying an index that is not in use: %u", index);
        ErrorString(message);
        return;
    }
    FreeSlot(index);
}

bool UniqueIDGenerator::Exists(UniqueSmallID id) const
{
    uint32_t index = id & kUniqueSmallIDIndexMask;
    return index < m_IDs.size() && m_IDs[index] == id;
}

void UniqueIDGenerator::DestroyAllIndices()
{
    for (uint32_t i = 1; i < m_IDs.size(); ++i)
    {
        // Slots already free are skipped, since linking one again would make a loop in the free
        // list.
        if ((m_IDs[i] & kUniqueSmallIDIndexMask) == i)
            FreeSlot(i);
    }
}

void UniqueIDGenerator::Cleanup()
{
    m_IDs.clear();
    m_FreeIndex = -1;
}
