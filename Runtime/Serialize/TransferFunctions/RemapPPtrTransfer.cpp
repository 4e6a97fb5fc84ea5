/*
 * Keeps the meta flags in force while references are visited, as a stack on which nested fields
 * add to the flags of the outer ones.
 */
#include "Runtime/Serialize/TransferFunctions/RemapPPtrTransfer.h"

RemapPPtrTransfer::RemapPPtrTransfer(TransferInstructionFlags flags, bool readBack)
    : m_GenerateIDFunctor(nullptr)
    , m_MetaFlags(kMemSerialization)
    , m_CachedMetaFlags(kNoTransferFlags)
    , m_ReadPPtrs(readBack)
{
    m_Flags = flags;
    m_MetaFlags.reserve(4);
    m_MetaFlags.push_back(kNoTransferFlags);
}

void RemapPPtrTransfer::PushMetaFlag(TransferMetaFlags flags)
{
    // Each entry stores the combined flags, so popping restores the outer level directly: pushing
    // 1 and then 2 stores 1 and 3.
    m_CachedMetaFlags = (TransferMetaFlags)((uint32_t)flags | (uint32_t)m_CachedMetaFlags);
    m_MetaFlags.push_back(m_CachedMetaFlags);
}

void RemapPPtrTransfer::PopMetaFlag()
{
    // The first entry stays.
    if (m_MetaFlags.size() > 1)
        m_MetaFlags.resize_initialized(m_MetaFlags.size() - 1);
    m_CachedMetaFlags = m_MetaFlags.back();
}
