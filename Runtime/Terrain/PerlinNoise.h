#pragma once

// Two-dimensional gradient noise: the reference improved noise at (|x|, |y|, 0), roughly in [-1, 1], stateless.
namespace PerlinNoise
{
float Noise(float x, float y);
// The permutation table, stored twice in succession (512 entries).
const int* GetPermutationTable();
}
