#pragma once

// Keyframe curves held as piecewise cubics, so that particle loops evaluate (and integrate in closed form) without
// a key search. Coefficients are stored highest power first and already multiplied by the owner's scalar.
#include "Runtime/Math/AnimationCurve.h"
#include "Runtime/Math/Vector2.h"

// One cubic: ((a·u + b)·u + c)·u + d over the segment's local time u.
struct Polynomial
{
    float coeff[4];

    Polynomial() : coeff{0.0f, 0.0f, 0.0f, 0.0f} {}

    float Evaluate(float u) const { return ((coeff[0] * u + coeff[1]) * u + coeff[2]) * u + coeff[3]; }
    // The once-integrated form: u·(d + u·(c + u·(b + u·a))).
    float EvaluateIntegrated(float u) const
    {
        return u * (coeff[3] + u * (coeff[2] + u * (coeff[1] + u * coeff[0])));
    }
    // The twice-integrated form: u²·(d + u·(c + u·(b + u·a))).
    float EvaluateDoubleIntegrated(float u) const
    {
        return u * u * (coeff[3] + u * (coeff[2] + u * (coeff[1] + u * coeff[0])));
    }
    void Scale(float scale)
    {
        for (float& c : coeff)
            c *= scale;
    }
    // a/4, b/3, c/2: the coefficients of the integral.
    void Integrate()
    {
        coeff[0] *= 0.25f;
        coeff[1] /= 3.0f;
        coeff[2] *= 0.5f;
    }
    // a/20, b/12, c/6, d/2: the coefficients of the double integral.
    void DoubleIntegrate()
    {
        coeff[0] /= 20.0f;
        coeff[1] /= 12.0f;
        coeff[2] /= 6.0f;
        coeff[3] *= 0.5f;
    }
};

// A curve of at most three keys spanning 0..1, as two cubics split at timeValue.
struct OptimizedPolynomialCurve
{
    enum
    {
        kSegmentCount = 2
    };

    // Segment 0 covers 0..timeValue at u = t; segment 1 covers t > timeValue at u = t - timeValue.
    Polynomial segments[kSegmentCount];
    float timeValue;
    // Set by DoubleIntegrate: the integral of segment 0 over 0..timeValue.
    float velocityValue;

    OptimizedPolynomialCurve() : timeValue(1.0f), velocityValue(0.0f) {}

    // False, leaving the object as it was, when the curve does not fit two segments from 0 to 1.
    bool BuildOptimizedCurve(const AnimationCurveTpl<float>& curve, float scale);

    float Evaluate(float t) const
    {
        if (t > timeValue)
            return segments[1].Evaluate(t - timeValue);
        return segments[0].Evaluate(t);
    }

    // In place: the curve becomes its integral (or double integral) over time from 0.
    void Integrate();
    void DoubleIntegrate();
    float EvaluateIntegrated(float t) const;
    float EvaluateDoubleIntegrated(float t) const;
    // (minimum, maximum) over 0..1 of the integrated (or double-integrated) object.
    Vector2f FindMinMaxIntegrated() const;
    Vector2f FindMinMaxDoubleIntegrated() const;
};

// A curve of up to kMaxNumSegments cubics; built on the stack where an integral of a longer curve is needed.
struct PolynomialCurve
{
    enum
    {
        kMaxNumSegments = 8
    };

    // Segment i covers (times[i-1], times[i]] at u = t - times[i-1] (u = t for segment 0).
    Polynomial segments[kMaxNumSegments];
    // Integral and double integral of the curve from 0 to the start of each segment.
    float integrationCache[kMaxNumSegments];
    float doubleIntegrationCache[kMaxNumSegments];
    // End time of each segment; the last used one is 1.01 so that t = 1 falls inside it.
    float times[kMaxNumSegments];
    int segmentCount;

    // The constant 0.
    PolynomialCurve();

    // True when the curve needs at most kMaxNumSegments segments (a curve without keys does).
    static bool IsValidCurve(const AnimationCurveTpl<float>& curve);
    // Always true for a curve that passes IsValidCurve. A longer curve is refused (false) and leaves the
    // constant 0: its segments would not fit.
    bool BuildCurve(const AnimationCurveTpl<float>& curve, float scale);

    // The unintegrated curve; 1.0 beyond the last end time, like the integrated reads.
    float Evaluate(float t) const;

    void Integrate();
    void DoubleIntegrate();
    // 1.0 beyond the last end time.
    float EvaluateIntegrated(float t) const;
    float EvaluateDoubleIntegrated(float t) const;
    Vector2f FindMinMaxIntegrated() const;
    Vector2f FindMinMaxDoubleIntegrated() const;

    // The segment holding t (the first whose end time is not below t), or -1 beyond the last end time.
    int FindSegment(float t) const;
    // Start time of segment i.
    float SegmentStart(int i) const { return i == 0 ? 0.0f : times[i - 1]; }
};

// Both on the unintegrated coefficients: the integral (and double integral) up to each segment's start.
void GenerateIntegrationCache(PolynomialCurve& curve);
void GenerateDoubleIntegrationCache(PolynomialCurve& curve);

// The curve fits an OptimizedPolynomialCurve: at most three keys, the first at time 0 and the last at time 1
// (within 0.0001) when there are two or more.
bool IsValidPolynomialCurve(const AnimationCurveTpl<float>& curve);

// Makes the curve flat at value (keys (0, value) and (1, value), zero slopes) and builds its optimized form with
// scale 1.
void SetPolynomialCurveToValue(AnimationCurveTpl<float>& curve, OptimizedPolynomialCurve& optimized, float value);

// Widens range (x minimum, y maximum) by value.
inline void CalculateMinMax(Vector2f& range, float value)
{
    range.x = value < range.x ? value : range.x;
    range.y = value > range.y ? value : range.y;
}

// Widens range by every value the keyframe curve takes between its first and last key.
void CalculateCurveRangesValue(Vector2f& range, const AnimationCurveTpl<float>& curve);

// Up to three real roots of a·x³ + b·x² + c·x + d written to roots; returns their number.
int CubicPolynomialRootsGeneric(float* roots, double a, double b, double c, double d);
