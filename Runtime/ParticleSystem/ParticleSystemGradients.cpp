#include "Runtime/ParticleSystem/ParticleSystemGradients.h"

namespace
{
// Stored key counts are kept within 2..8 by the gradient's read; one built in code may say more.
int ClampKeyCount(int count)
{
    return count < GradientNEW::kMaxNumKeys ? count : GradientNEW::kMaxNumKeys;
}

// Finds the first key pair (j, j + 1) whose right time is at or after t16 (t16 clamped to the keys first) and
// gives j with the fraction w (0..256) of t16 between them; false when there is none.
bool FindKeyPair(const uint16_t* times, int count, uint32_t t16, int& j, uint32_t& w)
{
    if (t16 < times[0])
        t16 = times[0];
    if (t16 > times[count - 1])
        t16 = times[count - 1];
    for (int i = 0; i + 1 < count; ++i)
    {
        if (t16 <= times[i + 1])
        {
            uint32_t width = uint32_t(times[i + 1]) - uint32_t(times[i]);
            if (width < 1)
                width = 1;
            j = i;
            w = (((t16 - uint32_t(times[i])) * 65536u) / width) >> 8;
            return true;
        }
    }
    return false;
}
}

uint32_t EvaluateGradientUnbaked(const GradientNEW& gradient, uint32_t t16)
{
    uint32_t result = kOpaqueWhite32;

    const int colorCount = ClampKeyCount(gradient.m_NumColorKeys);
    int j;
    uint32_t w;
    if (colorCount >= 2 && FindKeyPair(gradient.m_ColorTimes, colorCount, t16, j, w))
        result = Lerp8x4(gradient.m_Keys[j].AsUInt32(), gradient.m_Keys[j + 1].AsUInt32(), w);

    const int alphaCount = ClampKeyCount(gradient.m_NumAlphaKeys);
    if (alphaCount >= 2 && FindKeyPair(gradient.m_AlphaTimes, alphaCount, t16, j, w))
    {
        const uint32_t a0 = gradient.m_Keys[j].a;
        const uint32_t a1 = gradient.m_Keys[j + 1].a;
        const uint32_t alpha = (a0 + (((a1 - a0) * w) >> 8)) & 0xFFu;
        result = (result & 0x00FFFFFFu) | (alpha << 24);
    }
    return result;
}

MinMaxGradient::MinMaxGradient()
    : minColor(255, 255, 255, 255), maxColor(255, 255, 255, 255), minMaxState(kMMGColor)
{
}

void MinMaxGradient::InitializeOptimized(OptimizedMinMaxGradient& optimized) const
{
    maxGradient.InitializeOptimized(optimized.max);
    if (minMaxState == kMMGRandomBetweenTwoGradients)
        minGradient.InitializeOptimized(optimized.min);
}

MinMaxGradientEvalMode MinMaxGradient::GetEvalMode() const
{
    if (minMaxState == kMMGGradient)
        return kGEMGradient;
    if (minMaxState == kMMGRandomBetweenTwoGradients)
        return kGEMGradientMinMax;
    return kGEMSlow;
}

ColorRGBA32 MinMaxGradient::Evaluate(float t, uint32_t f) const
{
    switch (minMaxState)
    {
    case kMMGRandomBetweenTwoColors:
        return Lerp8x4(minColor, maxColor, f);
    case kMMGColor:
        return maxColor;
    case kMMGGradient:
        return ColorRGBA32(EvaluateGradientUnbaked(maxGradient, GradientTime16(t)));
    case kMMGRandomBetweenTwoGradients:
        return EvaluateRandomGradient(*this, t, f);
    default:
        // A stored state outside the table.
        return ColorRGBA32(kOpaqueWhite32);
    }
}

ColorRGBA32 EvaluateRandomGradient(const MinMaxGradient& gradient, float t, unsigned int f)
{
    const uint32_t t16 = GradientTime16(t);
    const uint32_t min = EvaluateGradientUnbaked(gradient.minGradient, t16);
    const uint32_t max = EvaluateGradientUnbaked(gradient.maxGradient, t16);
    return ColorRGBA32(Lerp8x4(min, max, f));
}
