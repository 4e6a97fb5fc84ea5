#include "Runtime/Utilities/MurmurHash2.h"

namespace
{
const uint32_t kMultiplier = 0x5bd1e995;
const int kShift = 24;

inline void Mix(uint32_t& hash, uint32_t word)
{
    word *= kMultiplier;
    word ^= word >> kShift;
    word *= kMultiplier;
    hash *= kMultiplier;
    hash ^= word;
}

inline uint32_t ReadWord(const uint8_t* bytes)
{
    return (uint32_t)bytes[0] | ((uint32_t)bytes[1] << 8) | ((uint32_t)bytes[2] << 16) | ((uint32_t)bytes[3] << 24);
}
}

uint32_t MurmurHash2A(const void* data, size_t length, uint32_t seed)
{
    const uint8_t* bytes = static_cast<const uint8_t*>(data);
    // The length enters the hash as a 32-bit word.
    const uint32_t lengthWord = (uint32_t)length;
    uint32_t hash = seed;
    size_t remaining = length;
    while (remaining >= 4)
    {
        Mix(hash, ReadWord(bytes));
        bytes += 4;
        remaining -= 4;
    }
    uint32_t tail = 0;
    switch (remaining)
    {
        case 3:
            tail ^= (uint32_t)bytes[2] << 16;
            [[fallthrough]];
        case 2:
            tail ^= (uint32_t)bytes[1] << 8;
            [[fallthrough]];
        case 1:
            tail ^= (uint32_t)bytes[0];
            break;
        default:
            break;
    }
    Mix(hash, tail);
    Mix(hash, lengthWord);
    hash ^= hash >> 13;
    hash *= kMultiplier;
    hash ^= hash >> 15;
    return hash;
}
