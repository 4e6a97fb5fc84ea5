/*
 * Compares the fast trigonometric functions with the standard library: a dense sweep keeps the
 * largest absolute error and checks it once against a bound, while exact checks cover zero and the
 * axes.
 */
#include <gtest/gtest.h>

#include <cmath>

#include "Runtime/talvine/math.h"

namespace
{
TEST(TalvineApproximations, SinCosPolynomialOverFourTurns)
{
    float worstSin = 0.0f;
    float worstCos = 0.0f;
    const float range = 4.0f * float(M_PI);
    for (int i = 0; i <= 20000; ++i)
    {
        // Steps of 8 pi / 20000, about 0.00126 rad, from two turns below zero to two turns above,
        // both ends included.
        const float h = -range + 2.0f * range * float(i) / 20000.0f;
        worstSin = std::max(worstSin, std::fabs(math::sinFast(h) - std::sin(h)));
        worstCos = std::max(worstCos, std::fabs(math::cosFast(h) - std::cos(h)));
    }
    EXPECT_LT(worstSin, 5e-4f);
    EXPECT_LT(worstCos, 5e-4f);
    EXPECT_NEAR(math::cosFast(0.0f), 1.0f, 1e-6f);
    EXPECT_EQ(math::sinFast(0.0f), 0.0f);
    // The nearest integer keeps working for negative arguments and halves.
    EXPECT_EQ(math::nearestInteger(-2.4f), -2.0f);
    EXPECT_EQ(math::nearestInteger(2.6f), 3.0f);
    EXPECT_EQ(math::nearestInteger(-0.25f), 0.0f);
}

TEST(TalvineApproximations, FastAtan2InEveryQuadrant)
{
    float worst = 0.0f;
    for (int i = 0; i < 3600; ++i)
    {
        // Starts at -pi and stops one step of 0.1 degree short of +pi, which is the same
        // direction.
        const float a = -float(M_PI) + float(i) * float(2.0 * M_PI / 3600.0);
        for (float r : {0.01f, 1.0f, 250.0f})
        {
            const float y = r * std::sin(a);
            const float x = r * std::cos(a);
            worst = std::max(worst, std::fabs(math::atan2Fast(y, x) - std::atan2(y, x)));
        }
    }
    EXPECT_LT(worst, 0.006f);
    struct Case
    {
        float y, x;
    };
    // One argument is zero here, where a plain quotient would be zero or undefined; the origin
    // expects 0, as std::atan2 gives.
    const Case axes[] = {{0, 1}, {0, -1}, {1, 0}, {-1, 0}, {0, 0}, {-0.0f, 1}, {2, -0.0f}};
    for (const Case& c : axes)
        EXPECT_NEAR(math::atan2Fast(c.y, c.x), std::atan2(c.y, c.x), 0.006f) << c.y << ", " << c.x;
}

TEST(TalvineApproximations, FastAsin)
{
    float worst = 0.0f;
    for (int i = 0; i <= 2000; ++i)
    {
        // The end points -1 and 1 are included, where the slope of asin is unbounded.
        const float s = -1.0f + float(i) / 1000.0f;
        worst = std::max(worst, std::fabs(math::asinFast(s) - std::asin(s)));
    }
    EXPECT_LT(worst, 1.5e-3f);
    EXPECT_EQ(math::asinFast(0.0f), 0.0f);
}
} // namespace
