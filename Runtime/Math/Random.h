#pragma once

#include <cstdint>

// xorshift-128 generator.
class Rand
{
public:
    uint32_t x, y, z, w;

    explicit Rand(uint32_t seed = 0) { SetSeed(seed); }

    void SetSeed(uint32_t seed)
    {
        x = seed;
        y = x * 1812433253U + 1;
        z = y * 1812433253U + 1;
        w = z * 1812433253U + 1;
    }

    // The next 32-bit output.
    uint32_t Get()
    {
        const uint32_t t = x ^ (x << 11);
        x = y;
        y = z;
        z = w;
        w = w ^ (w >> 19) ^ t ^ (t >> 8);
        return w;
    }

    // The next output as a float in [0, 1].
    float GetFloat() { return GetFloatFromInt(Get()); }

    // The low 23 bits scaled by the float just above 2^-23, so that 0x7FFFFF maps to 1.0.
    static float GetFloatFromInt(uint32_t value);
};

// The generator behind the script API's random functions, seeded with time() at start-up.
extern Rand gScriptingRand;
Rand* GetScriptingRand();
