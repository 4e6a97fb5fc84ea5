#pragma once

// Spherical-harmonic lighting in three colour channels. Coefficients are premultiplied by each band's basis
// constant and convolution factor, so that a shader evaluates irradiance with plain basis products.
#include "Runtime/Math/Color.h"
#include "Runtime/Math/Vector3.h"

// Bands 0-1: per channel (red, green, blue) the constant term, then the x, y and z terms.
struct SphericalHarmonicsL1
{
    float sh[12];
};

// Bands 0-2: coefficient i of channel ch at ch * 9 + i; per channel the constant, then y, z, x (band 1), then
// xy, yz, z^2 - 1/3, xz, x^2 - y^2 (band 2).
class SphericalHarmonicsL2
{
public:
    enum
    {
        kCoeffCount = 9,
        kChannelCount = 3,
        kFloatCount = kCoeffCount * kChannelCount
    };

    // Each coefficient's basis constant times its band's convolution factor (1, 2/3, 1/4).
    static const float kNormalizationConstants[kCoeffCount];

    float sh[kFloatCount];

    float GetCoefficient(int channel, int index) const { return sh[channel * kCoeffCount + index]; }
    float& GetCoefficient(int channel, int index) { return sh[channel * kCoeffCount + index]; }

    void SetZero();
    SphericalHarmonicsL2& operator+=(const SphericalHarmonicsL2& other);
    void AddWeighted(const SphericalHarmonicsL2& other, float weight);
    // Overwrites the whole object with the bands 0-1 data; band 2 becomes 0.
    void Expand(const SphericalHarmonicsL1& other);
    void AddWeighted(const SphericalHarmonicsL1& other, float weight);

    // Adds the colour to the constant term of each channel, unscaled.
    void AddAmbientLight(const ColorRGBAf& color);
    // A light from the unit direction dir.
    void AddDirectionalLight(const Vector3f& dir, const ColorRGBAf& color);

    // Replaces the lighting function L by an approximation of L^(1/2.2), in coefficient space.
    void LinearToGammaSpace();

    // Stored as 27 floats "sh[ 0]" ... "sh[26]" in the order of the array.
    static const char* GetTypeString() { return "SphericalHarmonicsL2"; }
    template<class TransferFunction>
    void Transfer(TransferFunction& transfer)
    {
        static const char* const kNames[kFloatCount] = {
            "sh[ 0]", "sh[ 1]", "sh[ 2]", "sh[ 3]", "sh[ 4]", "sh[ 5]", "sh[ 6]", "sh[ 7]", "sh[ 8]",
            "sh[ 9]", "sh[10]", "sh[11]", "sh[12]", "sh[13]", "sh[14]", "sh[15]", "sh[16]", "sh[17]",
            "sh[18]", "sh[19]", "sh[20]", "sh[21]", "sh[22]", "sh[23]", "sh[24]", "sh[25]", "sh[26]"};
        for (int i = 0; i < kFloatCount; ++i)
            transfer.Transfer(sh[i], kNames[i]);
    }
};

// The integrals of the products of three basis functions (bands 0-2, the basis AddDirectionalLight projects
// onto) over the sphere: entry i * 81 + j * 9 + k. Filled once, on first use.
const float* GetSphericalHarmonicsTripleProducts();
