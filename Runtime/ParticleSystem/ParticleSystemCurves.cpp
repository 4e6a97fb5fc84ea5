/*
 * Builds and evaluates a particle parameter that can be a constant, a curve, or a random blend
 * between two curves or two constants. The keyframe curves are the source, and
 * RebuildOptimizedCurves turns them into polynomials with the scalar already multiplied in.
 * Evaluate and GetEvalMode then use the fast form when isOptimizedCurve is set and fall back to
 * the keyframes otherwise. The range queries integrate temporary polynomials, so they leave the
 * stored curve as it was.
 */
#include "Runtime/ParticleSystem/ParticleSystemCurves.h"

#include <algorithm>
#include <limits>

namespace
{
// In the scalar and single-curve states the min curve is ignored, whatever keys it still holds.
bool UsesMinCurve(short minMaxState)
{
    return minMaxState == kMMCTwoCurves || minMaxState == kMMCTwoConstants;
}

// Each range is (minimum, maximum): (-1, 2) and (0, 5) combine to (-1, 5).
Vector2f CombineRanges(const Vector2f& a, const Vector2f& b)
{
    return Vector2f(std::min(a.x, b.x), std::max(a.y, b.y));
}

// A stored curve may have no keys: its constant is then 0, as the builders take it.
float FirstKeyValue(const AnimationCurveTpl<float>& curve)
{
    return curve.GetKeyCount() != 0 ? curve.GetKey(0).value : 0.0f;
}

// Two equal keys at both ends of the normalised range hold the value constant between them.
void AddFlatKeys(AnimationCurveTpl<float>& curve, float value)
{
    curve.AddKey(KeyframeTpl<float>(0.0f, value));
    curve.AddKey(KeyframeTpl<float>(1.0f, value));
}
}

// ---------------------------------------------------------------------------------------------------------------
// Pairs

void MinMaxOptimizedPolyCurves::Integrate()
{
    max.Integrate();
    min.Integrate();
}

void MinMaxOptimizedPolyCurves::DoubleIntegrate()
{
    max.DoubleIntegrate();
    min.DoubleIntegrate();
}

Vector2f MinMaxOptimizedPolyCurves::FindMinMaxIntegrated() const
{
    return CombineRanges(max.FindMinMaxIntegrated(), min.FindMinMaxIntegrated());
}

Vector2f MinMaxOptimizedPolyCurves::FindMinMaxDoubleIntegrated() const
{
    return CombineRanges(max.FindMinMaxDoubleIntegrated(), min.FindMinMaxDoubleIntegrated());
}

void MinMaxPolyCurves::Integrate()
{
    max.Integrate();
    min.Integrate();
}

void MinMaxPolyCurves::DoubleIntegrate()
{
    max.DoubleIntegrate();
    min.DoubleIntegrate();
}

Vector2f MinMaxPolyCurves::FindMinMaxIntegrated() const
{
    return CombineRanges(max.FindMinMaxIntegrated(), min.FindMinMaxIntegrated());
}

Vector2f MinMaxPolyCurves::FindMinMaxDoubleIntegrated() const
{
    return CombineRanges(max.FindMinMaxDoubleIntegrated(), min.FindMinMaxDoubleIntegrated());
}

bool BuildCurves(MinMaxOptimizedPolyCurves& polyCurves, const MinMaxAnimationCurves& curves, float scalar,
                 short minMaxState)
{
    // On failure min keeps its earlier contents, so the pair must not be evaluated after a false
    // result.
    if (!polyCurves.max.BuildOptimizedCurve(curves.max, scalar))
        return false;
    // With a single curve, min becomes a second build of max, so a blend of the two gives the same
    // value for any r.
    return polyCurves.min.BuildOptimizedCurve(UsesMinCurve(minMaxState) ? curves.min : curves.max, scalar);
}

bool BuildCurves(MinMaxPolyCurves& polyCurves, const MinMaxAnimationCurves& curves, float scalar, short minMaxState)
{
    polyCurves.max.BuildCurve(curves.max, scalar);
    return polyCurves.min.BuildCurve(UsesMinCurve(minMaxState) ? curves.min : curves.max, scalar);
}

bool CurvesSupportProcedural(const MinMaxAnimationCurves& curves, short minMaxState)
{
    bool valid = PolynomialCurve::IsValidCurve(curves.max);
    // The min curve is tested only in the states that read it, so unsuitable leftover keys cannot
    // reject a single curve.
    if (UsesMinCurve(minMaxState))
        valid = valid && PolynomialCurve::IsValidCurve(curves.min);
    return valid;
}

// ---------------------------------------------------------------------------------------------------------------
// MinMaxCurve

MinMaxCurve::MinMaxCurve() : scalar(1.0f), minMaxState(kMMCScalar), isOptimizedCurve(false)
{
    AddFlatKeys(animationCurves.max, 1.0f);
    AddFlatKeys(animationCurves.min, 0.0f);
    polyCurves.max.BuildOptimizedCurve(animationCurves.max, 1.0f);
    polyCurves.min.BuildOptimizedCurve(animationCurves.min, 1.0f);
}

float MinMaxCurve::GetMinConstant() const
{
    return scalar * FirstKeyValue(animationCurves.min);
}

float MinMaxCurve::GetMaxConstant() const
{
    return scalar * FirstKeyValue(animationCurves.max);
}

float MinMaxCurve::EvaluateSlow(float t, float r) const
{
    switch (minMaxState)
    {
    case kMMCScalar:
        return scalar;
    case kMMCCurve:
        return animationCurves.max.Evaluate(t) * scalar;
    // Both ends are scaled before the blend: scaled values 2 and 6 with r = 0.25 give 3.
    case kMMCTwoCurves:
        return BlendMinMax(animationCurves.min.Evaluate(t) * scalar, animationCurves.max.Evaluate(t) * scalar, r);
    // Takes kMMCTwoConstants and any value outside the enum.
    default:
        return BlendMinMax(GetMinConstant(), GetMaxConstant(), r);
    }
}

float MinMaxCurve::Evaluate(float t, float r) const
{
    // Tested before isOptimizedCurve, so two constants need no built polynomials.
    if (minMaxState == kMMCTwoConstants)
        return BlendMinMax(GetMinConstant(), GetMaxConstant(), r);
    if (minMaxState == kMMCScalar)
        return scalar;
    // Also serves the single-curve state, where both polynomials come from the max curve and r has
    // no effect.
    if (isOptimizedCurve)
        return BlendMinMax(polyCurves.min.Evaluate(t), polyCurves.max.Evaluate(t), r);
    return EvaluateSlow(t, r);
}

ParticleSystemCurveEvalMode MinMaxCurve::GetEvalMode() const
{
    if (minMaxState == kMMCScalar)
        return kEMScalar;
    // Two constants that were never built also land here; EvaluateSlow handles them in its default
    // case.
    if (!isOptimizedCurve)
        return kEMSlow;
    if (UsesMinCurve(minMaxState))
        return kEMOptimizedMinMax;
    return kEMOptimized;
}

void MinMaxCurve::RebuildOptimizedCurves()
{
    // The scalar is baked into the coefficients, so a change of scalar alone also calls for a
    // rebuild.
    isOptimizedCurve = BuildCurves(polyCurves, animationCurves, scalar, minMaxState);
}

Vector2f MinMaxCurve::FindMinMax() const
{
    const float infinity = std::numeric_limits<float>::infinity();
    // The range starts inverted, so the first value found replaces both ends.
    Vector2f range(infinity, -infinity);
    CalculateCurveRangesValue(range, animationCurves.max);
    if (UsesMinCurve(minMaxState))
        CalculateCurveRangesValue(range, animationCurves.min);
    return Vector2f(range.x * scalar, range.y * scalar);
}

Vector2f MinMaxCurve::FindMinMaxIntegrated() const
{
    if (isOptimizedCurve)
    {
        // Integration changes the polynomials in place, so it runs on a copy and polyCurves goes
        // on giving plain values.
        MinMaxOptimizedPolyCurves integrated = polyCurves;
        integrated.Integrate();
        return integrated.FindMinMaxIntegrated();
    }
    MinMaxPolyCurves integrated;
    // The build applies the scalar, so the resulting range is not multiplied again.
    BuildCurves(integrated, animationCurves, scalar, minMaxState);
    integrated.Integrate();
    return integrated.FindMinMaxIntegrated();
}

Vector2f MinMaxCurve::FindMinMaxDoubleIntegrated() const
{
    if (isOptimizedCurve)
    {
        MinMaxOptimizedPolyCurves integrated = polyCurves;
        integrated.DoubleIntegrate();
        return integrated.FindMinMaxDoubleIntegrated();
    }
    MinMaxPolyCurves integrated;
    BuildCurves(integrated, animationCurves, scalar, minMaxState);
    integrated.DoubleIntegrate();
    return integrated.FindMinMaxDoubleIntegrated();
}
