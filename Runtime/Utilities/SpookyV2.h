#pragma once

#include <cstddef>
#include <cstdint>

// SpookyHash version 2: a 128-bit non-cryptographic hash. Inputs shorter than kBufferSize bytes take the short
// form; longer ones are mixed in blocks of twelve 64-bit words and finished by End.
class SpookyHash
{
public:
    enum
    {
        kNumVars = 12,
        kBlockSize = kNumVars * 8, // 96
        kBufferSize = 2 * kBlockSize // 192
    };

    // hash1 and hash2 are the seeds on entry and the result on return.
    static void Hash128(const void* message, size_t length, uint64_t* hash1, uint64_t* hash2);
    static void Short(const void* message, size_t length, uint64_t* hash1, uint64_t* hash2);

    // Adds the last (zero-padded) block and mixes the state down.
    static void End(const uint64_t* data, uint64_t* h);
};
