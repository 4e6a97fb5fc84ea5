/*
 * Wraps a 32-bit mask as a serializable value with equality, and upgrades old 16-bit data while
 * reading it.
 */
#pragma once

#include <cstdint>

#include "Runtime/Serialize/SerializationMetaFlags.h"

// A 32-bit mask (layer masks).
struct BitField
{
    uint32_t m_Bits;

    constexpr BitField() : m_Bits(0) {}
    explicit constexpr BitField(uint32_t bits) : m_Bits(bits) {}

    bool operator==(const BitField& other) const { return m_Bits == other.m_Bits; }
    bool operator!=(const BitField& other) const { return m_Bits != other.m_Bits; }

    static const char* GetTypeString() { return "BitField"; }
    template<class TransferFunction>
    void Transfer(TransferFunction& transfer)
    {
        // In version 1 data a mask of 0x0021 has bit 5 set and reads as 0xFFFF0021, while 0x0001
        // stays unchanged. Writing leaves the bits alone.
        transfer.SetVersion(2);
        transfer.Transfer(m_Bits, "m_Bits", (TransferMetaFlags)(kHideInEditorMask | kBitMaskValueFlag));
        // Version 1 masks had 16 bits; bit 5 set meant "everything" there.
        if (transfer.IsReading() && transfer.IsOldVersion(1) && (m_Bits & 0x20) != 0)
            m_Bits |= 0xFFFF0000u;
    }
};

static_assert(sizeof(BitField) == 4, "BitField is one 32-bit mask");
