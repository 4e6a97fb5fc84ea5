#pragma once

#include <cstdint>

#include "Runtime/Serialize/SerializationMetaFlags.h"
#include "Runtime/Utilities/KorvaStr.h"

// Names bulk data that lies in another file: the file, and the byte range in it.
struct StreamedResource
{
    KorvaStr m_Source;
    uint64_t m_Offset = 0;
    uint64_t m_Size = 0;

    bool operator==(const StreamedResource& other) const
    {
        return m_Source == other.m_Source && m_Offset == other.m_Offset && m_Size == other.m_Size;
    }
    bool operator!=(const StreamedResource& other) const { return !(*this == other); }

    static const char* GetTypeString() { return "StreamedResource"; }

    // No object references inside, so the remapping transfer finds nothing here.
    template<class TransferFunction>
    void Transfer(TransferFunction& transfer);
};

template<class TransferFunction>
void StreamedResource::Transfer(TransferFunction& transfer)
{
    // The string is followed by alignment to 4 bytes, as every string is.
    transfer.Transfer(m_Source, "m_Source");
    transfer.Transfer(m_Offset, "m_Offset", kHideInEditorMask);
    transfer.Transfer(m_Size, "m_Size", kHideInEditorMask);
}
