#pragma once

// Per-particle curve values shared by the curve-driven modules (size, texture sheet, velocity).
#include <cstdint>
#include <type_traits>

#include "Runtime/Math/Random.h"
#include "Runtime/Math/Vector3.h"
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

// One mode for three axis curves: scalar when all are, keyframe curves unless all are optimized, the polynomial
// pairs when all are two curves or two constants, else the max polynomials.
inline ParticleSystemCurveEvalMode ChooseAxesEvalMode(const MinMaxCurve& x, const MinMaxCurve& y, const MinMaxCurve& z)
{
    if (x.minMaxState == kMMCScalar && y.minMaxState == kMMCScalar && z.minMaxState == kMMCScalar)
        return kEMScalar;
    const bool optimized = x.isOptimizedCurve && y.isOptimizedCurve && z.isOptimizedCurve;
    auto usesMinMax = [](const MinMaxCurve& c) {
        return c.minMaxState == kMMCTwoCurves || c.minMaxState == kMMCTwoConstants;
    };
    if (optimized && usesMinMax(x) && usesMinMax(y) && usesMinMax(z))
        return kEMOptimizedMinMax;
    if (!optimized)
        return kEMSlow;
    return kEMOptimized;
}

// Calls f with the mode as a compile-time constant (a std::integral_constant).
template<class F>
inline void WithEvalMode(ParticleSystemCurveEvalMode mode, F&& f)
{
    switch (mode)
    {
    case kEMScalar:
        f(std::integral_constant<ParticleSystemCurveEvalMode, kEMScalar>());
        break;
    case kEMOptimized:
        f(std::integral_constant<ParticleSystemCurveEvalMode, kEMOptimized>());
        break;
    case kEMOptimizedMinMax:
        f(std::integral_constant<ParticleSystemCurveEvalMode, kEMOptimizedMinMax>());
        break;
    default:
        f(std::integral_constant<ParticleSystemCurveEvalMode, kEMSlow>());
        break;
    }
}

// The first three float outputs of the generator for seed + offset, one an axis.
struct AxisRandoms
{
    float x, y, z;
};

inline AxisRandoms AxisRandomsOf(uint32_t seed, uint32_t offset)
{
    Rand rand(seed + offset);
    AxisRandoms r;
    r.x = rand.GetFloat();
    r.y = rand.GetFloat();
    r.z = rand.GetFloat();
    return r;
}

// A particle's value of three axis curves at normalised age t in a loop mode; the randoms are drawn only for the
// modes that blend two curves.
template<ParticleSystemCurveEvalMode mode>
inline Vector3f AxesModeValue(const MinMaxCurve& cx, const MinMaxCurve& cy, const MinMaxCurve& cz, float t,
                              uint32_t seed, uint32_t offset)
{
    AxisRandoms r = {0.0f, 0.0f, 0.0f};
    if constexpr (mode == kEMOptimizedMinMax || mode == kEMSlow)
        r = AxisRandomsOf(seed, offset);
    return Vector3f(ModeValue<mode>(cx, t, r.x), ModeValue<mode>(cy, t, r.y), ModeValue<mode>(cz, t, r.z));
}
}
