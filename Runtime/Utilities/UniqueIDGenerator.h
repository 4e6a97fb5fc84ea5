#pragma once

#include <cstdint>
#include "Runtime/Allocator/MemoryMacros.h"
#include "Runtime/Utilities/dynamic_array.h"

// A small handle: slot index in the low 24 bits, the slot's generation in the high 8 bits.
typedef uint32_t UniqueSmallID;

enum
{
    kUniqueSmallIDIndexBits = 24,
    kUniqueSmallIDIndexMask = 0xFFFFFF
};

// Hands out small handles whose generation lets a stale handle be told from the slot's current one.
// A slot word holds its own index while in use, the next free index while free; its high byte is the generation.
// Not synchronised.
class UniqueIDGenerator
{
public:
    explicit UniqueIDGenerator(MemLabelId label);

    UniqueSmallID CreateID();
    void DestroyID(UniqueSmallID id);

    uint32_t CreatePureIndex() { return CreateID() & kUniqueSmallIDIndexMask; }
    void DestroyPureIndex(uint32_t index);

    bool Exists(UniqueSmallID id) const;

    // Frees every slot in use, in ascending order.
    void DestroyAllIndices();
    // Empties the table; the generator hands out nothing more.
    void Cleanup();

    size_t GetSlotCount() const { return m_IDs.size(); }

private:
    void FreeSlot(uint32_t index);

    dynamic_array<UniqueSmallID> m_IDs;
    int m_FreeIndex;
};
