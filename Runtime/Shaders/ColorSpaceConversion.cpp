/*
 * Converts single colour channels between the two spaces with piecewise curves and reports which
 * space is active.
 */
#include "Runtime/Shaders/ColorSpaceConversion.h"

#include <cmath>

#include "Runtime/Misc/PlayerSettings.h"

float GammaToLinearSpace(float value)
{
    if (value <= 0.04045f)
        return value / 12.92f;
    if (value < 1.0f)
        return powf((value + 0.055f) / 1.055f, 2.4f);
    return powf(value, 2.2f);
}

float LinearToGammaSpace(float value)
{
    // Zero and negative input give 0, so powf gets no negative base here.
    if (value <= 0.0f)
        return 0.0f;
    if (value <= 0.0031308f)
        return value * 12.92f;
    if (value < 1.0f)
        return 1.055f * powf(value, 0.41666f) - 0.055f;
    return powf(value, 0.45454547f);
}

bool IsActiveColorSpaceLinear()
{
    return GetActiveColorSpace() == 1;
}
