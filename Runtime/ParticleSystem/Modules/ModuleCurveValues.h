#pragma once

// Per-particle curve values shared by the curve-driven modules (size, texture sheet, velocity).
#include <cstdint>

#include "Runtime/Math/Random.h"
#include "Runtime/ParticleSystem/ParticleSystemCurves.h"

namespace particlemodules
{
// Normalised age of a particle; a particle born with no lifetime (0/0) counts as age 0.
inline float NormalizedAge(float startLifetime, float remaining)
{
    const float t = (startLifetime - remaining) / startLifetime;
    return t == t ? t : 0.0f;
}

// The first float output of the generator for seed + offset (32-bit wrap-around).
inline float RandomFloat(uint32_t seed, uint32_t offset)
{
    Rand rand(seed + offset);
    return rand.GetFloat();
}

// Mode choice of a single curve: constant, max polynomial, polynomial pair, keyframe curves.
inline ParticleSystemCurveEvalMode ChooseEvalMode(const MinMaxCurve& curve)
{
    if (curve.minMaxState == kMMCScalar)
        return kEMScalar;
    if (!curve.isOptimizedCurve)
        return kEMSlow;
    if (curve.minMaxState == kMMCTwoCurves || curve.minMaxState == kMMCTwoConstants)
        return kEMOptimizedMinMax;
    return kEMOptimized;
}

// scalar × max keyframe curve, blended with the min curve by r in state 2.
inline float KeyframeValue(const MinMaxCurve& curve, float t, float r)
{
    const float v = curve.scalar * curve.animationCurves.max.Evaluate(t);
    if (curve.minMaxState != kMMCTwoCurves)
        return v;
    return r * v + (1.0f - r) * curve.scalar * curve.animationCurves.min.Evaluate(t);
}

// Value of a curve in a loop mode: 0 scalar, 1 max polynomial, 2 polynomial pair, 3 keyframe curves.
template<ParticleSystemCurveEvalMode mode>
inline float ModeValue(const MinMaxCurve& curve, float t, float r)
{
    if constexpr (mode == kEMScalar)
        return curve.scalar;
    else if constexpr (mode == kEMOptimized)
        return curve.polyCurves.max.Evaluate(t);
    else if constexpr (mode == kEMOptimizedMinMax)
        return r * curve.polyCurves.max.Evaluate(t) + (1.0f - r) * curve.polyCurves.min.Evaluate(t);
    else
        return KeyframeValue(curve, t, r);
}

// The general value: first-key constants in state 3 (a keyless curve counts as 0), scalar in state 0, the
// polynomial pair when optimized, else the keyframe curves.
inline float GeneralValue(const MinMaxCurve& curve, float t, float r)
{
    if (curve.minMaxState == kMMCTwoConstants)
        return r * curve.GetMaxConstant() + (1.0f - r) * curve.GetMinConstant();
    if (curve.minMaxState == kMMCScalar)
        return curve.scalar;
    if (curve.isOptimizedCurve)
        return r * curve.polyCurves.max.Evaluate(t) + (1.0f - r) * curve.polyCurves.min.Evaluate(t);
    return KeyframeValue(curve, t, r);
}
}
