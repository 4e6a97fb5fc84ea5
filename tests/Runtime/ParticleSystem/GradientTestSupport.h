#pragma once

#include <cstdint>
#include <utility>
#include <vector>

// A stored MinMaxGradient at offset as a machine of the other byte order writes it: colours stay as their bytes
// r, g, b, a; the 16-bit key times of both gradients and the state swap.
inline void SwapMinMaxGradientStream(std::vector<uint8_t>& bytes, size_t offset)
{
    for (size_t gradient : {offset, offset + 68})
    {
        for (size_t i = gradient + 32; i < gradient + 64; i += 2)
            std::swap(bytes[i], bytes[i + 1]);
    }
    std::swap(bytes[offset + 144], bytes[offset + 145]);
}
