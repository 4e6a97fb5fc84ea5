#pragma once

#include <cstdint>

#include "Runtime/Utilities/KorvaStr.h"

// A 16-byte identifier of four 32-bit words.
struct KorvaGUID
{
    uint32_t data[4];

    KorvaGUID() : data{ 0, 0, 0, 0 } {}
    KorvaGUID(uint32_t a, uint32_t b, uint32_t c, uint32_t d) : data{ a, b, c, d } {}

    // Fills the identifier with a newly generated UUID, its bytes as they come.
    void Init();

    bool operator==(const KorvaGUID& other) const
    {
        return data[0] == other.data[0] && data[1] == other.data[1] && data[2] == other.data[2] && data[3] == other.data[3];
    }
    bool operator!=(const KorvaGUID& other) const { return !(*this == other); }
};

enum { kGUIDStringLength = 32 };

// Writes 32 hexadecimal digits (no terminator): per word, least significant nibble first.
void GUIDToString(const KorvaGUID& guid, char* buffer);
KorvaStr GUIDToString(const KorvaGUID& guid);
