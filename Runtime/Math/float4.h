#pragma once

// A 16-byte vector of four floats, the lane layout of the four-at-a-time plane tests.
struct alignas(16) float4
{
    float x, y, z, w;

    float& operator[](int i) { return (&x)[i]; }
    const float& operator[](int i) const { return (&x)[i]; }
};

static_assert(sizeof(float4) == 16, "float4 is 16 bytes");
