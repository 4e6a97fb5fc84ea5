/*
 * Checks the number-level parts of the math library: constants and memory layouts, float to half
 * conversion, and the seeded random generator. Most expectations are exact bit patterns or
 * integers, because other code can depend on the precise values and not just on close ones. The
 * generator test mirrors the state of Rand in a local array and steps both together, so each
 * output is checked against an independent calculation.
 */
#include <gtest/gtest.h>

#include <bit>
#include <cmath>
#include <cstddef>
#include <cstring>
#include <limits>

#include "Runtime/Math/Color.h"
#include "Runtime/Math/FloatExceptions.h"
#include "Runtime/Math/FloatToHalf.h"
#include "Runtime/Math/Matrix4x4.h"
#include "Runtime/Math/Quaternion.h"
#include "Runtime/Math/Random.h"
#include "Runtime/Math/Vector2.h"
#include "Runtime/Math/Vector3.h"
#include "Runtime/Math/Vector4.h"

TEST(MathConstants, ValuesAndLayouts)
{
    // Comparing bits pins the exact float nearest to 1e-5, where a decimal comparison could hide a
    // different type or rounding.
    EXPECT_EQ(std::bit_cast<uint32_t>(Vector3f::epsilon), 0x3727C5ACu);
    EXPECT_EQ(std::bit_cast<uint32_t>(Vector2f::epsilon), 0x3727C5ACu);
    EXPECT_EQ(Vector3f::infinityVec, Vector3f(INFINITY, INFINITY, INFINITY));
    EXPECT_TRUE(std::isinf(Vector3f::infinity) && Vector3f::infinity > 0);
    EXPECT_EQ(Vector2f::xAxis, Vector2f(1, 0));
    EXPECT_EQ(Vector2f::one, Vector2f(1, 1));
    EXPECT_EQ(Vector3f::zAxis, Vector3f(0, 0, 1));
    EXPECT_TRUE(Matrix4x4f::identity.IsIdentity(0.0f));
    EXPECT_EQ(Quaternionf(), Quaternionf(0, 0, 0, 1));

    static_assert(sizeof(Vector3f) == 12 && sizeof(Vector4f) == 16 && sizeof(Quaternionf) == 16);
    static_assert(offsetof(Quaternionf, w) == 12);
    static_assert(sizeof(ColorRGBAf) == 16 && offsetof(ColorRGBAf, a) == 12);

    // r is the lowest byte of the little-endian word, a the highest.
    ColorRGBA32 c(0x11, 0x22, 0x33, 0x44);
    uint32_t word;
    std::memcpy(&word, &c, 4);
    EXPECT_EQ(word, 0x44332211u);
    EXPECT_EQ(c.AsUInt32(), 0x44332211u);
    EXPECT_EQ(ColorRGBA32(0x44332211u), c);

    InitFloatExceptions();
}

TEST(FloatToHalf, TableConversionTruncates)
{
    // Half values step by 32 just below 65536, so 65520 lies midway between 65504 (0x7BFF) and
    // 65536. Rounding to nearest would give infinity, truncation keeps 0x7BFF. Denormals count in
    // units of 2^-24: 2^-15 is 512 units, hence 0x0200.
    struct Case { float value; uint16_t half; };
    const Case cases[] = {
        { 65520.0f, 0x7BFF }, // truncated, never rounded up to infinity
        { 65536.0f, 0x7C00 },
        { 1.0f, 0x3C00 },
        { -2.0f, 0xC000 },
        { std::ldexp(1.0f, -24), 0x0001 }, // smallest denormal
        { std::ldexp(1.0f, -25), 0x0000 },
        { std::ldexp(1.0f, -15), 0x0200 },
        { std::ldexp(1.0f, -14), 0x0400 }, // smallest normal
        { INFINITY, 0x7C00 },
        { -INFINITY, 0xFC00 },
        { 0.0f, 0x0000 },
        { -0.0f, 0x8000 },
        { 1e30f, 0x7C00 },
        { 1.0009765f, 0x3C00 }, // just below 1 + 2^-10
        { std::numeric_limits<float>::quiet_NaN(), 0x7E00 },
    };
    for (const Case& c : cases)
    {
        uint16_t half = 0x1234;
        g_FloatToHalf.Convert(c.value, half);
        EXPECT_EQ(half, c.half) << c.value;
    }

    float values[3] = { 1.0f, -2.0f, 65520.0f };
    uint16_t halves[3];
    g_FloatToHalf.Convert(3, values, halves);
    EXPECT_EQ(halves[0], 0x3C00);
    EXPECT_EQ(halves[1], 0xC000);
    EXPECT_EQ(halves[2], 0x7BFF);
}

TEST(Rand, SeedingStepsAndFloats)
{
    // Each state word is the previous one times 1812433253 plus 1, modulo 2^32. From seed 0 this
    // gives 1, then 1812433254, then 1900727103.
    Rand r(0);
    EXPECT_EQ(r.x, 0u);
    EXPECT_EQ(r.y, 1u);
    EXPECT_EQ(r.z, 1812433254u);
    EXPECT_EQ(r.w, 1900727103u);

    // xorshift-128 with shifts 11, 19, 8, computed in 64-bit arithmetic.
    uint64_t s[4] = { r.x, r.y, r.z, r.w };
    for (int i = 0; i < 5; ++i)
    {
        // In 64 bits the left shift keeps bits that a 32-bit word would lose, so the mask must
        // come before t is shifted right.
        const uint64_t t = (s[0] ^ (s[0] << 11)) & 0xFFFFFFFFu;
        s[0] = s[1];
        s[1] = s[2];
        s[2] = s[3];
        s[3] = (s[3] ^ (s[3] >> 19) ^ t ^ (t >> 8)) & 0xFFFFFFFFu;
        EXPECT_EQ(r.Get(), s[3]) << "step " << i;
    }

    // Only the low 23 bits count, divided by 0x7FFFFF. All bits set therefore gives exactly 1,
    // which makes the upper end of the range inclusive, and 0xFF800000 gives 0.
    EXPECT_EQ(Rand::GetFloatFromInt(0x7FFFFF), 1.0f);
    EXPECT_EQ(Rand::GetFloatFromInt(0xFF800000u), 0.0f);
    EXPECT_FLOAT_EQ(Rand::GetFloatFromInt(0x400000), 0.5f);
    for (int i = 0; i < 100; ++i)
    {
        const float f = r.GetFloat();
        EXPECT_GE(f, 0.0f);
        EXPECT_LE(f, 1.0f);
    }

    EXPECT_EQ(GetScriptingRand(), &gScriptingRand);
    // Reseeding must replace the whole state, leaving nothing of seed 7.
    Rand reseeded(7);
    reseeded.SetSeed(0);
    EXPECT_EQ(reseeded.w, 1900727103u);
}
