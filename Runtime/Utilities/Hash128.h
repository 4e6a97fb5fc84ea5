#pragma once

#include <cstdint>

#include "Runtime/Utilities/KorvaStr.h"

// A 128-bit content hash.
struct Hash128
{
    uint64_t u64[2];

    Hash128() : u64{ 0, 0 } {}

    void Reset() { u64[0] = 0; u64[1] = 0; }

    bool operator==(const Hash128& other) const { return u64[0] == other.u64[0] && u64[1] == other.u64[1]; }
    bool operator!=(const Hash128& other) const { return !(*this == other); }
};

// 32 lower-case hexadecimal digits, two per byte in memory order.
KorvaStr Hash128ToString(const Hash128& hash);
