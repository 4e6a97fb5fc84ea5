#pragma once

// MinMaxGradient: a particle colour stored as one colour, a gradient, a random blend of two colours or of two
// gradients. All colour arithmetic is 8-bit fixed point on packed 32-bit words (red in the lowest byte).
#include <cstdint>

#include "Runtime/Math/Color.h"
#include "Runtime/Math/Gradient.h"
#include "Runtime/Math/Random.h"

enum MinMaxGradientState
{
    kMMGColor = 0,
    kMMGGradient = 1,
    kMMGRandomBetweenTwoColors = 2,
    kMMGRandomBetweenTwoGradients = 3
};

// How a loop over many particles samples a gradient; chosen once per update (MinMaxGradient::GetEvalMode).
enum MinMaxGradientEvalMode
{
    kGEMGradient = 0,       // the baked max gradient
    kGEMGradientMinMax = 1, // both baked gradients, blended by the particle's fraction
    kGEMSlow = 2            // the state rule per particle, gradients sampled unbaked
};

// Two baked gradients, built on the stack for one update.
struct OptimizedMinMaxGradient
{
    OptimizedGradient max;
    OptimizedGradient min;
};

const uint32_t kOpaqueWhite32 = 0xFFFFFFFFu;

// A normalised time on the gradients' 0..65535 scale: above 1 is the end; below 0, and NaN, the start.
inline uint32_t GradientTime16(float t)
{
    if (t > 1.0f)
        return 65535u;
    if (!(t > 0.0f))
        return 0u;
    return (uint32_t)(t * 65535.0f + 0.5f);
}

// c0 + (c1 − c0)·w/256 per channel, w in 0..256; red with blue and green with alpha share one multiply each.
// Unsigned 32-bit words throughout: the lane arithmetic depends on wrap-around.
inline uint32_t Lerp8x4(uint32_t c0, uint32_t c1, uint32_t w)
{
    const uint32_t kLowLanes = 0x00FF00FFu;
    const uint32_t kHighLanes = 0xFF00FF00u;
    const uint32_t rb = ((c0 & kLowLanes) + ((((c1 & kLowLanes) - (c0 & kLowLanes)) * w) >> 8)) & kLowLanes;
    const uint32_t ga = (((((c1 >> 8) & kLowLanes) - ((c0 >> 8) & kLowLanes)) * w) + (c0 & kHighLanes)) & kHighLanes;
    return rb | ga;
}

inline ColorRGBA32 Lerp8x4(ColorRGBA32 c0, ColorRGBA32 c1, uint32_t w)
{
    return ColorRGBA32(Lerp8x4(c0.AsUInt32(), c1.AsUInt32(), w));
}

// The 8-bit random fraction of a module: bits 15..22 of the first output of Rand(seed).
inline uint32_t RandomByteFromSeed(uint32_t seed)
{
    Rand rand(seed);
    return (rand.Get() >> 15) & 0xFFu;
}

// A baked gradient at t16. Without keys it is opaque white; with one key (every key of the gradient at one time)
// that key's colour, as sampling the keys themselves gives.
inline uint32_t EvaluateOptimizedGradient(const OptimizedGradient& gradient, uint32_t t16)
{
    const uint32_t count = gradient.keyCount < 16u ? gradient.keyCount : 16u;
    if (count < 2)
        return count == 1 ? gradient.colors[0] : kOpaqueWhite32;
    if (t16 < gradient.times[0])
        t16 = gradient.times[0];
    if (t16 > gradient.times[count - 1])
        t16 = gradient.times[count - 1];
    for (uint32_t j = 1; j < count; ++j)
    {
        if (t16 <= gradient.times[j])
        {
            const uint32_t w = ((t16 - gradient.times[j - 1]) * gradient.rcp[j]) >> 16;
            return Lerp8x4(gradient.colors[j - 1], gradient.colors[j], w);
        }
    }
    return kOpaqueWhite32;
}

// A gradient sampled from its keys at t16, without baking.
uint32_t EvaluateGradientUnbaked(const GradientNEW& gradient, uint32_t t16);

class MinMaxGradient
{
public:
    GradientNEW maxGradient;
    GradientNEW minGradient;
    ColorRGBA32 minColor;
    ColorRGBA32 maxColor;
    short minMaxState;

    // Opaque white in every state; state kMMGColor.
    MinMaxGradient();

    // Bakes maxGradient into max, and minGradient into min in state kMMGRandomBetweenTwoGradients only.
    void InitializeOptimized(OptimizedMinMaxGradient& optimized) const;

    MinMaxGradientEvalMode GetEvalMode() const;

    // The state rule for one particle at normalised time t with the random fraction f (0..255); gradients are
    // sampled unbaked.
    ColorRGBA32 Evaluate(float t, uint32_t f) const;

    static const char* GetTypeString() { return "MinMaxGradient"; }

    template<class TransferFunction>
    void Transfer(TransferFunction& transfer)
    {
        transfer.Transfer(maxGradient, "maxGradient");
        transfer.Transfer(minGradient, "minGradient");
        transfer.Transfer(minColor, "minColor");
        transfer.Transfer(maxColor, "maxColor");
        transfer.Transfer(minMaxState, "minMaxState");
        transfer.Align();
    }
};

// minGradient and maxGradient sampled unbaked at t, blended by f.
ColorRGBA32 EvaluateRandomGradient(const MinMaxGradient& gradient, float t, unsigned int f);

// One colour per particle in a mode chosen once for the whole loop; optimized comes from InitializeOptimized.
template<MinMaxGradientEvalMode mode>
inline uint32_t EvaluateGradient(const MinMaxGradient& gradient, const OptimizedMinMaxGradient& optimized, float t,
                                 uint32_t f)
{
    if constexpr (mode == kGEMGradient)
        return EvaluateOptimizedGradient(optimized.max, GradientTime16(t));
    else if constexpr (mode == kGEMGradientMinMax)
    {
        const uint32_t t16 = GradientTime16(t);
        const uint32_t min = EvaluateOptimizedGradient(optimized.min, t16);
        const uint32_t max = EvaluateOptimizedGradient(optimized.max, t16);
        return Lerp8x4(min, max, f);
    }
    else
        return gradient.Evaluate(t, f).AsUInt32();
}

// Each channel of color multiplied by (the tint's channel + 1) / 256: a white tint leaves it unchanged.
inline ColorRGBA32 TintColor(ColorRGBA32 color, uint32_t tint)
{
    return ColorRGBA32((uint8_t)((color.r * ((tint & 0xFFu) + 1u)) >> 8),
                       (uint8_t)((color.g * (((tint >> 8) & 0xFFu) + 1u)) >> 8),
                       (uint8_t)((color.b * (((tint >> 16) & 0xFFu) + 1u)) >> 8),
                       (uint8_t)((color.a * ((tint >> 24) + 1u)) >> 8));
}
