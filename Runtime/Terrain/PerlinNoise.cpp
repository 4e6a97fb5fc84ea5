/*
 * Computes noise by splitting each coordinate into a lattice cell and a fraction, hashing the four
 * cell corners through the permutation table, and blending the corner gradients with faded
 * weights. It keeps no state, so equal inputs give equal results. At whole-number coordinates the
 * result is 0, because the one corner that counts has a zero offset.
 */
#include "Runtime/Terrain/PerlinNoise.h"

#include <cmath>

namespace
{
// The reference permutation of improved noise, twice.
#define PERLIN_PERMUTATION                                                                                           \
    151, 160, 137, 91, 90, 15, 131, 13, 201, 95, 96, 53, 194, 233, 7, 225, 140, 36, 103, 30, 69, 142, 8, 99, 37, 240, \
        21, 10, 23, 190, 6, 148, 247, 120, 234, 75, 0, 26, 197, 62, 94, 252, 219, 203, 117, 35, 11, 32, 57, 177, 33,  \
        88, 237, 149, 56, 87, 174, 20, 125, 136, 171, 168, 68, 175, 74, 165, 71, 134, 139, 48, 27, 166, 77, 146, 158, \
        231, 83, 111, 229, 122, 60, 211, 133, 230, 220, 105, 92, 41, 55, 46, 245, 40, 244, 102, 143, 54, 65, 25, 63,  \
        161, 1, 216, 80, 73, 209, 76, 132, 187, 208, 89, 18, 169, 200, 196, 135, 130, 116, 188, 159, 86, 164, 100,     \
        109, 198, 173, 186, 3, 64, 52, 217, 226, 250, 124, 123, 5, 202, 38, 147, 118, 126, 255, 82, 85, 212, 207, 206, \
        59, 227, 47, 16, 58, 17, 182, 189, 28, 42, 223, 183, 170, 213, 119, 248, 152, 2, 44, 154, 163, 70, 221, 153,   \
        101, 155, 167, 43, 172, 9, 129, 22, 39, 253, 19, 98, 108, 110, 79, 113, 224, 232, 178, 185, 112, 104, 218,     \
        246, 97, 228, 251, 34, 242, 193, 238, 210, 144, 12, 191, 179, 162, 241, 81, 51, 145, 235, 249, 14, 239, 107,   \
        49, 192, 214, 31, 181, 199, 106, 157, 184, 84, 204, 176, 115, 121, 50, 45, 127, 4, 150, 254, 138, 236, 205,    \
        93, 222, 114, 67, 29, 24, 72, 243, 141, 128, 195, 78, 66, 215, 61, 156, 180
const int kPerlinTable[512] = {PERLIN_PERMUTATION, PERLIN_PERMUTATION};
#undef PERLIN_PERMUTATION

float PerlinFade(float s)
{
    // Runs from 0 to 1 with zero slope and curvature at both ends, so neighbouring cells join
    // without creases; 0.5 maps to 0.5.
    return s * s * s * (s * (s * 6.0f - 15.0f) + 10.0f);
}

float PerlinLerp(float t, float a, float b)
{
    return a + t * (b - a);
}

float PerlinGradient(int hash, float x, float y)
{
    // The low four bits pick the gradient. The 0.0f stands for the third coordinate, which is
    // fixed at 0.
    const int k = hash & 15;
    const float first = k < 8 ? x : y;
    const float second = k < 4 ? y : (k == 12 || k == 14 ? x : 0.0f);
    return ((k & 1) != 0 ? -first : first) + ((k & 2) != 0 ? -second : second);
}

// Integer part by truncation and the cell within the table; NaN and infinities count as 0, huge values stay
// defined.
void PerlinSplit(float value, int& cell, float& fraction)
{
    if (!std::isfinite(value))
        value = 0.0f;
    const float whole = std::trunc(value);
    fraction = value - whole;
    // Reduced before the cast, because a large whole part would not fit an int.
    cell = (int)std::fmod(whole, 256.0f);
}
}

namespace PerlinNoise
{
const int* GetPermutationTable()
{
    return kPerlinTable;
}

float Noise(float x, float y)
{
    int X, Y;
    float fx, fy;
    // Taking absolute values keeps the cell index non-negative and mirrors the noise about both
    // axes.
    PerlinSplit(std::fabs(x), X, fx);
    PerlinSplit(std::fabs(y), Y, fy);
    const float u = PerlinFade(std::fmin(fx, 1.0f));
    const float v = PerlinFade(std::fmin(fy, 1.0f));
    const int* p = kPerlinTable;
    // X and Y are at most 255, so A + 1 and B + 1 reach at most 511, the last entry. This is why
    // the table is stored twice.
    const int A = p[X] + Y;
    const int B = p[X + 1] + Y;
    const float g00 = PerlinGradient(p[p[A]], fx, fy);
    const float g10 = PerlinGradient(p[p[B]], fx - 1.0f, fy);
    const float g01 = PerlinGradient(p[p[A + 1]], fx, fy - 1.0f);
    const float g11 = PerlinGradient(p[p[B + 1]], fx - 1.0f, fy - 1.0f);
    return PerlinLerp(v, PerlinLerp(u, g00, g10), PerlinLerp(u, g01, g11));
}
}
