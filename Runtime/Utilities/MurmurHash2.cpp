/*
 * Turns a byte string into a 32-bit or 64-bit hash. Both functions fold whole words into a running
 * hash, then the leftover bytes, then scramble the result with shifts and multiplications. The
 * words are assembled byte by byte, so equal bytes, length and seed give equal hashes on every
 * machine.
 */
#include "Runtime/Utilities/MurmurHash2.h"

namespace
{
const uint32_t kMultiplier = 0x5bd1e995;
const int kShift = 24;

inline void Mix(uint32_t& hash, uint32_t word)
{
    // The word is scrambled alone before it meets the hash; multiplying the hash between words
    // makes their order count.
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
    // Mixed even when no bytes are left over and the tail is zero. Seven bytes take three calls:
    // one word, a three-byte tail, the length.
    Mix(hash, tail);
    Mix(hash, lengthWord);
    hash ^= hash >> 13;
    hash *= kMultiplier;
    hash ^= hash >> 15;
    return hash;
}

namespace murmur64
{
const uint64_t kMultiplier = 0xc6a4a7935bd1e995ull;
const int kShift = 47;

inline uint64_t ReadWord(const uint8_t* bytes)
{
    uint64_t word = 0;
    for (int i = 7; i >= 0; --i)
        word = (word << 8) | bytes[i];
    return word;
}
}

uint64_t MurmurHash64A(const void* data, size_t length, uint64_t seed)
{
    const uint8_t* bytes = static_cast<const uint8_t*>(data);
    // Here the length enters through the starting value, not at the end as in the 32-bit function.
    uint64_t hash = seed ^ ((uint64_t)length * murmur64::kMultiplier);
    size_t remaining = length;
    while (remaining >= 8)
    {
        uint64_t word = murmur64::ReadWord(bytes);
        word *= murmur64::kMultiplier;
        word ^= word >> murmur64::kShift;
        word *= murmur64::kMultiplier;
        hash ^= word;
        hash *= murmur64::kMultiplier;
        bytes += 8;
        remaining -= 8;
    }
    if (remaining != 0)
    {
        // The tail bytes fill the low end of one word.
        uint64_t tail = 0;
        // Runs from the last leftover byte down, so bytes[0] lands in the lowest eight bits, as in
        // ReadWord.
        for (size_t i = remaining; i-- > 0;)
            tail = (tail << 8) | bytes[i];
        hash ^= tail;
        hash *= murmur64::kMultiplier;
    }
    hash ^= hash >> murmur64::kShift;
    hash *= murmur64::kMultiplier;
    hash ^= hash >> murmur64::kShift;
    return hash;
}
