#include <gtest/gtest.h>

#include <vector>

#include "Runtime/Math/Gradient.h"

namespace
{
// A merged key and its worked values: the reciprocal factor of the segment ending at it is 2^24 / width + 1
// (not checked for the first key).
struct Expected
{
    uint32_t time;
    uint32_t color;
    uint32_t rcp;
};

void ExpectOptimized(const GradientNEW& gradient, const std::vector<Expected>& expected)
{
    OptimizedGradient optimized;
    gradient.InitializeOptimized(optimized);
    ASSERT_EQ(expected.size(), optimized.keyCount);
    for (size_t k = 0; k < expected.size(); ++k)
    {
        EXPECT_EQ(expected[k].time, optimized.times[k]) << "key " << k;
        EXPECT_EQ(expected[k].color, optimized.colors[k]) << std::hex << "key " << k << ": " << optimized.colors[k];
        if (k > 0)
            EXPECT_EQ(expected[k].rcp, optimized.rcp[k]) << "key " << k;
    }
}
}

TEST(Gradient, DefaultIsOpaqueWhiteOverTwoKeys)
{
    GradientNEW gradient;
    EXPECT_EQ(2, gradient.m_NumColorKeys);
    EXPECT_EQ(2, gradient.m_NumAlphaKeys);
    EXPECT_EQ(ColorRGBA32(255, 255, 255, 255), gradient.m_Keys[0]);
    EXPECT_EQ(ColorRGBA32(255, 255, 255, 255), gradient.m_Keys[1]);
    EXPECT_EQ(0, gradient.m_ColorTimes[0]);
    EXPECT_EQ(65535, gradient.m_ColorTimes[1]);
    EXPECT_EQ(0, gradient.m_AlphaTimes[0]);
    EXPECT_EQ(65535, gradient.m_AlphaTimes[1]);
    for (int i = 2; i < GradientNEW::kMaxNumKeys; ++i)
    {
        EXPECT_EQ(ColorRGBA32(0, 0, 0, 0), gradient.m_Keys[i]);
        EXPECT_EQ(0, gradient.m_ColorTimes[i]);
        EXPECT_EQ(0, gradient.m_AlphaTimes[i]);
    }

    OptimizedGradient optimized;
    gradient.InitializeOptimized(optimized);
    EXPECT_EQ(2u, optimized.keyCount);
    EXPECT_EQ(0u, optimized.times[0]);
    EXPECT_EQ(65535u, optimized.times[1]);
    EXPECT_EQ(0xFFFFFFFFu, optimized.colors[0]);
    EXPECT_EQ(0xFFFFFFFFu, optimized.colors[1]);
    EXPECT_EQ(257u, optimized.rcp[1]);
}

TEST(Gradient, InitializeOptimizedMergesTheKeyTimes)
{
    // Colour keys at 0 and 65535, alpha keys at 0, 32768 and 65535. At 32768 the colour segment's f8 is 128:
    // red-blue word 0x001E000A + ((128 * (0x000000FA - 0x001E000A)) >> 8) = 0x000F0082 (borrow across the pair),
    // green-alpha word 128 * (0x00C80078 - 0x00000014) + 0x00001400 = 0x64004600, so the colour is 0x000F4682;
    // the alpha comes from the alpha keys: 0 + ((200 * 256) >> 8) = 200.
    GradientNEW colorsAndAlphas;
    colorsAndAlphas.m_Keys[0] = ColorRGBA32(10, 20, 30, 0);
    colorsAndAlphas.m_Keys[1] = ColorRGBA32(250, 120, 0, 200);
    colorsAndAlphas.m_Keys[2] = ColorRGBA32(0, 0, 0, 100);
    colorsAndAlphas.m_NumAlphaKeys = 3;
    colorsAndAlphas.m_AlphaTimes[1] = 32768;
    colorsAndAlphas.m_AlphaTimes[2] = 65535;
    // Widths 32768 and 32767: 512 + 1 and 512 (512.02 rounded down) + 1.
    ExpectOptimized(colorsAndAlphas, {{0, 0x001E140Au, 0}, {32768, 0xC80F4682u, 513}, {65535, 0x640078FAu, 513}});

    // Two colour keys at one time: a segment of width 1 (the left key's colour), the time merged once.
    GradientNEW coincident;
    coincident.m_NumColorKeys = 3;
    coincident.m_Keys[0] = ColorRGBA32(1, 2, 3, 255);
    coincident.m_Keys[1] = ColorRGBA32(200, 200, 200, 255);
    coincident.m_Keys[2] = ColorRGBA32(7, 8, 9, 0);
    coincident.m_ColorTimes[1] = 0;
    coincident.m_ColorTimes[2] = 65535;
    ExpectOptimized(coincident, {{0, 0xFF030201u, 0}, {65535, 0xFF090807u, 257}});

    // Colour times beyond the alpha keys: colour and alpha clamp each to their own keys.
    GradientNEW clamped;
    clamped.m_Keys[0] = ColorRGBA32(0, 100, 200, 50);
    clamped.m_Keys[1] = ColorRGBA32(255, 0, 0, 150);
    clamped.m_AlphaTimes[0] = 16384;
    clamped.m_AlphaTimes[1] = 49152;
    // At 16384 the colour's f8 is 64: red 0 + ((64 * 255) >> 8) = 63, blue 200 - 50 = 150, green 100 - 25 = 75;
    // at 49152 it is 192: red 191, blue 50, green 25.
    // Widths 16384, 32768 and 16383: 1024 + 1, 512 + 1 and 1024 (1024.06 rounded down) + 1.
    ExpectOptimized(clamped, {{0, 0x32C86400u, 0},
                              {16384, 0x32964B3Fu, 1025},
                              {49152, 0x963219BFu, 513},
                              {65535, 0x960000FFu, 1025}});
}

TEST(Gradient, InitializeOptimizedRemovesDuplicatesAndSortsUnorderedLists)
{
    // Collected: 10000 30000 40000 | 20000 30000 40000 -> duplicates out -> 10000 20000 30000 40000.
    GradientNEW gradient;
    gradient.m_NumColorKeys = 3;
    gradient.m_NumAlphaKeys = 3;
    const uint16_t colorTimes[] = {10000, 30000, 40000};
    const uint16_t alphaTimes[] = {20000, 30000, 40000};
    for (int i = 0; i < 3; ++i)
    {
        gradient.m_ColorTimes[i] = colorTimes[i];
        gradient.m_AlphaTimes[i] = alphaTimes[i];
        gradient.m_Keys[i] = ColorRGBA32(255, 255, 255, 255);
    }
    OptimizedGradient optimized;
    gradient.InitializeOptimized(optimized);
    ASSERT_EQ(4u, optimized.keyCount);
    const uint32_t expected[] = {10000, 20000, 30000, 40000};
    for (int k = 0; k < 4; ++k)
    {
        EXPECT_EQ(expected[k], optimized.times[k]);
        EXPECT_EQ(0xFFFFFFFFu, optimized.colors[k]);
    }
}

TEST(Gradient, InitializeOptimizedReadsNoMoreThanEightKeys)
{
    GradientNEW gradient;
    gradient.m_NumColorKeys = 255;
    gradient.m_NumAlphaKeys = 255;
    for (int i = 0; i < GradientNEW::kMaxNumKeys; ++i)
    {
        gradient.m_ColorTimes[i] = (uint16_t)(i * 8000);
        gradient.m_AlphaTimes[i] = (uint16_t)(i * 8000 + 4000);
    }
    OptimizedGradient optimized;
    gradient.InitializeOptimized(optimized);
    EXPECT_EQ(16u, optimized.keyCount);
    for (uint32_t k = 1; k < optimized.keyCount; ++k)
        EXPECT_LT(optimized.times[k - 1], optimized.times[k]);
}

TEST(Gradient, FewerThanTwoKeysGiveOpaqueWhite)
{
    GradientNEW gradient;
    gradient.m_NumColorKeys = 0;
    gradient.m_NumAlphaKeys = 1;
    gradient.m_Keys[0] = ColorRGBA32(1, 2, 3, 4);
    ExpectOptimized(gradient, {{0, 0xFFFFFFFFu, 0}});
}
