/*
 * Holds a hash as two 64-bit words. Comparison works on the words, while serialization and the
 * text form work on the bytes in memory.
 */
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
    // Orders by u64[0], then u64[1], which gives a strict order for sorted containers. On a
    // little-endian machine this is not the order of the text form: a lone 1 in byte 7 makes a
    // larger word than a lone 1 in byte 0, yet its text sorts first.
    bool operator<(const Hash128& other) const
    {
        return u64[0] != other.u64[0] ? u64[0] < other.u64[0] : u64[1] < other.u64[1];
    }

    // Stored as its 16 bytes in memory order.
    static const char* GetTypeString() { return "Hash128"; }
    template<class TransferFunction>
    void Transfer(TransferFunction& transfer)
    {
        static const char* const kNames[16] = {"bytes[0]",  "bytes[1]",  "bytes[2]",  "bytes[3]",
                                                "bytes[4]",  "bytes[5]",  "bytes[6]",  "bytes[7]",
                                                "bytes[8]",  "bytes[9]",  "bytes[10]", "bytes[11]",
                                                "bytes[12]", "bytes[13]", "bytes[14]", "bytes[15]"};
        // Points into u64 itself, so a reading transfer fills the hash in place.
        uint8_t* bytes = reinterpret_cast<uint8_t*>(u64);
        for (int i = 0; i < 16; ++i)
            transfer.Transfer(bytes[i], kNames[i]);
    }
};

// 32 lower-case hexadecimal digits, two per byte in memory order.
KorvaStr Hash128ToString(const Hash128& hash);
