// The gradient noise of the detail and tree colours: its table, lattice zeros, symmetry and known values.
#include <gtest/gtest.h>

#include <cmath>
#include <limits>
#include <set>

#include "Runtime/Terrain/PerlinNoise.h"

TEST(PerlinNoise, TableIsTheReferencePermutationTwice)
{
    const int* p = PerlinNoise::GetPermutationTable();
    const int first[6] = {151, 160, 137, 91, 90, 15};
    const int last[4] = {215, 61, 156, 180};
    std::set<int> values;
    for (int i = 0; i < 256; ++i)
    {
        values.insert(p[i]);
        EXPECT_EQ(p[i], p[i + 256]) << i;
    }
    // With 256 distinct values, the smallest 0 and the largest 255, every number from 0 to 255
    // must occur exactly once.
    EXPECT_EQ(values.size(), 256u);
    EXPECT_EQ(*values.begin(), 0);
    EXPECT_EQ(*values.rbegin(), 255);
    for (int i = 0; i < 6; ++i)
        EXPECT_EQ(p[i], first[i]);
    for (int i = 0; i < 4; ++i)
        EXPECT_EQ(p[252 + i], last[i]);
}

TEST(PerlinNoise, ValuesSymmetryAndLatticeZeros)
{
    struct Case
    {
        float x, y, value;
    };
    const Case cases[] = {
        {0.5f, 0.5f, -0.25f},
        {1.25f, 2.75f, 0.1545210f},
        {10.5f, 20.25f, 0.1379395f},
    };
    for (const Case& c : cases)
    {
        EXPECT_NEAR(PerlinNoise::Noise(c.x, c.y), c.value, 1e-6f) << c.x << ", " << c.y;
        // Negating either coordinate, or both, must give exactly the same value, so these compare
        // without a tolerance.
        EXPECT_EQ(PerlinNoise::Noise(-c.x, c.y), PerlinNoise::Noise(c.x, c.y));
        EXPECT_EQ(PerlinNoise::Noise(c.x, -c.y), PerlinNoise::Noise(c.x, c.y));
        EXPECT_EQ(PerlinNoise::Noise(-c.x, -c.y), PerlinNoise::Noise(c.x, c.y));
    }
    // At whole coordinates the noise is exactly zero. The ranges run past 255, so the lookup is
    // also tried beyond one period of the table.
    for (int x = -3; x <= 300; x += 7)
        for (int y = 0; y <= 600; y += 13)
            EXPECT_EQ(PerlinNoise::Noise((float)x, (float)y), 0.0f) << x << ", " << y;
    // Large and undefined inputs stay defined (no float-to-integer overflow).
    EXPECT_TRUE(std::isfinite(PerlinNoise::Noise(3e9f, 0.5f)));
    EXPECT_TRUE(std::isfinite(PerlinNoise::Noise(-3e9f, 7.25f)));
    // A coordinate that is not a number counts as 0.
    EXPECT_EQ(PerlinNoise::Noise(std::numeric_limits<float>::quiet_NaN(), 0.5f), PerlinNoise::Noise(0.0f, 0.5f));
}
