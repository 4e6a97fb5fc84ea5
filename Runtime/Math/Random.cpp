/*
 * Defines the script-facing generator, whose seeding with the clock happens during static
 * initialisation, and the integer-to-float scaling behind GetFloat.
 */
#include "Runtime/Math/Random.h"

#include <bit>
#include <ctime>

Rand gScriptingRand(static_cast<uint32_t>(std::time(nullptr)));

Rand* GetScriptingRand()
{
    return &gScriptingRand;
}

float Rand::GetFloatFromInt(uint32_t value)
{
    static const float kScale = std::bit_cast<float>(0x34000001U); // 1.19209304e-7
    return float(value & 0x7FFFFF) * kScale;
}
