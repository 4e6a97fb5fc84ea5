/*
 * Keeps a private copy of each linked block under its name, so that a later lookup gets the bytes
 * and size without linking again. A name is filled once by the save and then stays unchanged until
 * the destructor frees the blocks.
 */
#include "Runtime/Graphics/SubstanceArchive.h"

#include <cstring>

#include "Runtime/Allocator/MemoryMacros.h"
#include "Runtime/BaseClasses/ObjectDefines.h"
#include "Runtime/Utilities/LogAssert.h"

IMPLEMENT_CLASS_FULL(SubstanceArchive, SubstanceArchive, false, nullptr, nullptr, nullptr)

SubstanceSystem* SubstanceArchive::g_SubstanceSystem = nullptr;

SubstanceArchive::SubstanceArchive(MemLabelId label, ObjectCreationMode mode) : NamedObject(label, mode) {}

SubstanceArchive::~SubstanceArchive()
{
    // The map holds raw pointers, so its own destruction would not release the blocks.
    for (auto& entry : m_LinkedBinaryData)
        KORVA_FREE(kMemSubstance, entry.second.data);
}

uint8_t* SubstanceArchive::GetLinkedBinaryData(const KorvaStr& name) const
{
    auto it = m_LinkedBinaryData.find(name);
    return it != m_LinkedBinaryData.end() ? it->second.data : nullptr;
}

int SubstanceArchive::GetLinkedBinarySize(const KorvaStr& name) const
{
    auto it = m_LinkedBinaryData.find(name);
    return it != m_LinkedBinaryData.end() ? it->second.size : 0;
}

bool SubstanceArchive::SaveLinkedBinaryData(const KorvaStr& name, const uint8_t* data, int size)
{
    // Refusing a second save keeps pointers already handed out by GetLinkedBinaryData valid, and
    // keeps the old block from being overwritten unfreed.
    if (IsCloneDataAvailable(name))
    {
        DebugStringToFile("Trying to save linked substance data to a package that already has it", 0, __FILE__,
                          __LINE__, 512, GetInstanceID());
        return false;
    }
    // A size of zero or less takes the same failure path as a failed allocation, so no empty entry
    // is stored.
    uint8_t* copy = size > 0 ? static_cast<uint8_t*>(malloc_internal((size_t)size, 32, kMemSubstance,
                                                                   kAllocateOptionReturnNullIfOutOfMemory,
                                                                   __FILE__, __LINE__))
                             : nullptr;
    if (copy == nullptr)
    {
        DebugStringToFile("Could not allocate memory for a Substance package linked data", 0, __FILE__, __LINE__,
                          512, GetInstanceID());
        return false;
    }
    std::memcpy(copy, data, (size_t)size);
    m_LinkedBinaryData[name] = LinkedData{ copy, size };
    return true;
}
