#pragma once

// MinMaxCurve: a particle parameter stored as a constant, a keyframe curve, a random blend of two curves or of two
// constants, with its keyframe curves also held in the two-segment polynomial form for the particle loops.
#include "Runtime/ParticleSystem/PolynomialCurve.h"

enum MinMaxCurveState
{
    kMMCScalar = 0,
    kMMCCurve = 1,
    kMMCTwoCurves = 2,
    kMMCTwoConstants = 3
};

// How a loop over many particles evaluates a curve; chosen once per update (MinMaxCurve::GetEvalMode).
enum ParticleSystemCurveEvalMode
{
    kEMScalar = 0,
    kEMOptimized = 1,
    kEMOptimizedMinMax = 2,
    kEMSlow = 3
};

struct MinMaxAnimationCurves
{
    AnimationCurveTpl<float> max;
    AnimationCurveTpl<float> min;
};

struct MinMaxOptimizedPolyCurves
{
    OptimizedPolynomialCurve max;
    OptimizedPolynomialCurve min;

    void Integrate();
    void DoubleIntegrate();
    // (smaller minimum, larger maximum) of the two integrated members.
    Vector2f FindMinMaxIntegrated() const;
    Vector2f FindMinMaxDoubleIntegrated() const;
};

struct MinMaxPolyCurves
{
    PolynomialCurve max;
    PolynomialCurve min;

    void Integrate();
    void DoubleIntegrate();
    Vector2f FindMinMaxIntegrated() const;
    Vector2f FindMinMaxDoubleIntegrated() const;
};

// Build max from the max curve and min from the min curve in states 2 and 3 (else from the max curve), each scaled
// by scalar. The optimized form builds min only when max fits and returns the min build's result; the full form
// builds both and returns the second result.
bool BuildCurves(MinMaxOptimizedPolyCurves& polyCurves, const MinMaxAnimationCurves& curves, float scalar,
                 short minMaxState);
bool BuildCurves(MinMaxPolyCurves& polyCurves, const MinMaxAnimationCurves& curves, float scalar,
                 short minMaxState);
// The curves the state uses fit the full polynomial form (integrals can be taken in closed form).
bool CurvesSupportProcedural(const MinMaxAnimationCurves& curves, short minMaxState);

class MinMaxCurve
{
public:
    // Derived from the fields below: rebuilt after every read and by the owner whenever it changes them.
    MinMaxOptimizedPolyCurves polyCurves;
    float scalar;
    short minMaxState;
    bool isOptimizedCurve;
    MinMaxAnimationCurves animationCurves;

    // A constant 1: max curve flat at 1, min curve flat at 0, state kMMCScalar. polyCurves is built, but
    // isOptimizedCurve stays false until the curve is read or rebuilt.
    MinMaxCurve();

    // The value at normalised time t for the random number r, as the single-value readers take it (emission rate,
    // start values): first-key constants in state 3, scalar in state 0, else the optimized curves when built, else
    // the keyframe curves.
    float Evaluate(float t, float r) const;
    // The keyframe curves, by the state table.
    float EvaluateSlow(float t, float r) const;
    // In state 3: the two constants (scalar times the first key of each curve; 0 for a curve without keys).
    float GetMinConstant() const;
    float GetMaxConstant() const;

    ParticleSystemCurveEvalMode GetEvalMode() const;

    // isOptimizedCurve = BuildCurves(polyCurves, ...) from the current fields.
    void RebuildOptimizedCurves();

    // (minimum, maximum) of the value over 0..1, times scalar (reversed for a negative scalar).
    Vector2f FindMinMax() const;
    // Of the integral and double integral over 0..1; a curve that is not optimized must support the procedural
    // form (CurvesSupportProcedural).
    Vector2f FindMinMaxIntegrated() const;
    Vector2f FindMinMaxDoubleIntegrated() const;

    static const char* GetTypeString() { return "MinMaxCurve"; }

    template<class TransferFunction>
    void Transfer(TransferFunction& transfer)
    {
        transfer.Transfer(scalar, "scalar");
        transfer.Transfer(animationCurves.max, "maxCurve");
        transfer.Transfer(animationCurves.min, "minCurve");
        transfer.Transfer(minMaxState, "minMaxState");
        transfer.Align();
        if (transfer.IsReading())
            RebuildOptimizedCurves();
    }
};

// (1 − r)·min + r·max.
inline float BlendMinMax(float min, float max, float r)
{
    return (1.0f - r) * min + r * max;
}

// One value per particle in a mode chosen once for the whole loop.
template<ParticleSystemCurveEvalMode mode>
inline float Evaluate(const MinMaxCurve& curve, float t, float r)
{
    if constexpr (mode == kEMScalar)
        return curve.scalar;
    else if constexpr (mode == kEMOptimized)
        return curve.polyCurves.max.Evaluate(t);
    else if constexpr (mode == kEMOptimizedMinMax)
        return BlendMinMax(curve.polyCurves.min.Evaluate(t), curve.polyCurves.max.Evaluate(t), r);
    else
        return curve.EvaluateSlow(t, r);
}

inline float Evaluate(const MinMaxCurve& curve, float t, float r, ParticleSystemCurveEvalMode mode)
{
    switch (mode)
    {
    case kEMScalar:
        return Evaluate<kEMScalar>(curve, t, r);
    case kEMOptimized:
        return Evaluate<kEMOptimized>(curve, t, r);
    case kEMOptimizedMinMax:
        return Evaluate<kEMOptimizedMinMax>(curve, t, r);
    default:
        return Evaluate<kEMSlow>(curve, t, r);
    }
}
