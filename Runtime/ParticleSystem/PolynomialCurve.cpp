/*
 * Turns keyframe curves into piecewise cubics and computes their integrals, double integrals,
 * value ranges and roots. One form has two segments split at timeValue; the other has up to eight
 * and caches what the curve has accumulated before each segment. An object is built, then
 * integrated or double-integrated once, which overwrites its coefficients, and then read through
 * the evaluator that matches; another integration needs a fresh build. The range functions for
 * integrals depend on that order too.
 */
#include "Runtime/ParticleSystem/PolynomialCurve.h"

#include <algorithm>
#include <cmath>

namespace
{
typedef AnimationCurveTpl<float> Curve;

// Tolerance of the first and last key times of a curve that fits the optimized form.
const float kKeyTimeTolerance = 0.0001f;
// The smallest cubic coefficient that is not treated as zero.
const float kSmallCubicCoefficient = 0.0001f;
// The smallest quadratic or linear coefficient (and derivative term) that is not treated as zero.
const float kSmallCoefficient = 0.00001f;
const double kOneThird = 0.3333333333333333;

// The last used segment of a full curve ends past 1 so that t = 1 falls inside it.
const float kLastSegmentEnd = 1.01f;

// The cubic of the key pair (lhs, lhs + 1), u measured from key lhs's time.
Polynomial KeyPairSegment(const Curve& curve, int lhs)
{
    Curve::Cache cache;
    curve.CalculateCacheData(cache, lhs, lhs + 1, 0.0f);
    Polynomial segment;
    for (int i = 0; i < 4; ++i)
        segment.coeff[i] = cache.coeff[i];
    return segment;
}

// Integral of an unintegrated segment over its first `length` of local time.
float SegmentIntegral(const Polynomial& segment, float length)
{
    // The nested form of a/4·u⁴ + b/3·u³ + c/2·u² + d·u. For 2u + 1 (c = 2, d = 1) a length of 0.5
    // gives 0.5 · (1 + 0.5 · 1) = 0.75.
    const float a = segment.coeff[0], b = segment.coeff[1], c = segment.coeff[2], d = segment.coeff[3];
    return length * (d + length * (c * 0.5f + length * (b / 3.0f + a * 0.25f * length)));
}

// Widens range by the integrated curve at the extremes inside [start, end) of one integrated segment, and at end.
template<class Integrated>
void WidenByIntegratedSegment(Vector2f& range, const Integrated& curve, const Polynomial& segment, float start,
                              float end)
{
    // The derivative of u·(d + u·(c + u·(b + u·a))).
    float roots[3];
    // The segment must already be integrated: the factors 4, 3 and 2 undo a/4, b/3 and c/2 and
    // give back the original cubic, whose zeros are the turning points of the integral.
    const int count = CubicPolynomialRootsGeneric(roots, 4.0 * segment.coeff[0], 3.0 * segment.coeff[1],
                                                  2.0 * segment.coeff[2], segment.coeff[3]);
    for (int i = 0; i < count; ++i)
    {
        // Roots are in local time and may lie outside the segment, where its cubic does not
        // describe the curve. The whole curve evaluates them, because a segment alone lacks the
        // sum of those before it.
        const float time = start + roots[i];
        if (start <= time && time < end)
            CalculateMinMax(range, curve.EvaluateIntegrated(time));
    }
    CalculateMinMax(range, curve.EvaluateIntegrated(end));
}

// The range of a double integral: its value at 0 and at 20 samples 0.05 apart.
template<class Integrated>
Vector2f SampleDoubleIntegrated(const Integrated& curve)
{
    Vector2f range(0.0f, 0.0f);
    float t = 0.05f;
    for (int i = 0; i < 20; ++i)
    {
        CalculateMinMax(range, curve.EvaluateDoubleIntegrated(t));
        t += 0.05f;
    }
    return range;
}
}

// ---------------------------------------------------------------------------------------------------------------
// Optimized form

bool IsValidPolynomialCurve(const Curve& curve)
{
    const int keyCount = curve.GetKeyCount();
    if (keyCount > 3)
        return false;
    if (keyCount <= 1)
        return true;
    return std::fabs(curve.GetKey(0).time) <= kKeyTimeTolerance &&
           std::fabs(curve.GetKey(keyCount - 1).time - 1.0f) <= kKeyTimeTolerance;
}

bool OptimizedPolynomialCurve::BuildOptimizedCurve(const Curve& curve, float scale)
{
    if (!IsValidPolynomialCurve(curve))
        return false;

    timeValue = 1.0f;
    segments[0] = Polynomial();
    segments[1] = Polynomial();
    const int keyCount = curve.GetKeyCount();
    if (keyCount == 0)
        return true;
    if (keyCount == 1)
    {
        segments[0].coeff[3] = segments[1].coeff[3] = scale * curve.GetKey(0).value;
        return true;
    }

    float segmentStart[kSegmentCount];
    for (int s = 0; s < kSegmentCount; ++s)
    {
        // Keys at 0, 0.4 and 1 fill both segments and give timeValue 0.4. Two keys fill only
        // segment 0 and put the split at 1; for t up to 1 the integral evaluators then read the
        // copy in segment 1 at u = 0, where it adds nothing.
        if (s + 1 < keyCount)
        {
            segments[s] = KeyPairSegment(curve, s);
            segmentStart[s] = curve.GetKey(s).time;
        }
        else
        {
            segments[s] = segments[s - 1];
            segmentStart[s] = 1.0f;
        }
    }
    for (Polynomial& segment : segments)
        segment.Scale(scale);
    timeValue = segmentStart[1];
    return true;
}

void OptimizedPolynomialCurve::Integrate()
{
    for (Polynomial& segment : segments)
        segment.Integrate();
}

void OptimizedPolynomialCurve::DoubleIntegrate()
{
    // Must precede the loop: SegmentIntegral expects the built coefficients, which DoubleIntegrate
    // overwrites.
    velocityValue = SegmentIntegral(segments[0], timeValue);
    for (Polynomial& segment : segments)
        segment.DoubleIntegrate();
}

float OptimizedPolynomialCurve::EvaluateIntegrated(float t) const
{
    const float u0 = std::min(t, timeValue);
    const float u1 = std::max(t - timeValue, 0.0f);
    return segments[0].EvaluateIntegrated(u0) + segments[1].EvaluateIntegrated(u1);
}

float OptimizedPolynomialCurve::EvaluateDoubleIntegrated(float t) const
{
    const float u0 = std::min(t, timeValue);
    const float u1 = std::max(t - timeValue, 0.0f);
    // Past the split the first integral starts from velocityValue, which adds u1 · velocityValue.
    // For the constant 1 split at 0.5, t = 1 gives 0.125 + 0.125 + 0.5 · 0.5 = 0.5, that is t²/2.
    return segments[0].EvaluateDoubleIntegrated(u0) + segments[1].EvaluateDoubleIntegrated(u1) + u1 * velocityValue;
}

Vector2f OptimizedPolynomialCurve::FindMinMaxIntegrated() const
{
    Vector2f range(0.0f, 0.0f);
    WidenByIntegratedSegment(range, *this, segments[0], 0.0f, timeValue);
    WidenByIntegratedSegment(range, *this, segments[1], timeValue, 1.0f);
    return range;
}

// The derivative of a double integral is a quartic, which the cubic solver cannot take, so the
// range comes from samples and is approximate between them.
Vector2f OptimizedPolynomialCurve::FindMinMaxDoubleIntegrated() const
{
    return SampleDoubleIntegrated(*this);
}

void SetPolynomialCurveToValue(Curve& curve, OptimizedPolynomialCurve& optimized, float value)
{
    curve.m_Curve.resize_initialized(2);
    curve.m_Curve[0] = KeyframeTpl<float>(0.0f, value);
    curve.m_Curve[1] = KeyframeTpl<float>(1.0f, value);
    // The keys were written straight into m_Curve, so the cache is dropped before the build reads
    // the curve. Two keys at exactly 0 and 1 pass the validity check, so the result needs no test.
    curve.InvalidateCache();
    optimized.BuildOptimizedCurve(curve, 1.0f);
}

// ---------------------------------------------------------------------------------------------------------------
// Full form

PolynomialCurve::PolynomialCurve() : segmentCount(1)
{
    for (int i = 0; i < kMaxNumSegments; ++i)
    {
        integrationCache[i] = 0.0f;
        doubleIntegrationCache[i] = 0.0f;
        times[i] = 0.0f;
    }
    times[0] = kLastSegmentEnd;
}

bool PolynomialCurve::IsValidCurve(const Curve& curve)
{
    const int keyCount = curve.GetKeyCount();
    if (keyCount == 0)
        return true;
    // Nine keys from 0 to 1 need 8 segments and fit; nine starting at 0.1 need a ninth for the
    // constant lead-in and do not. These exact comparisons must stay the same as in BuildCurve,
    // which writes the segments counted here.
    int count = keyCount - 1;
    if (curve.GetKey(0).time != 0.0f)
        ++count;
    if (curve.GetKey(keyCount - 1).time != 1.0f)
        ++count;
    return count <= kMaxNumSegments;
}

bool PolynomialCurve::BuildCurve(const Curve& curve, float scale)
{
    *this = PolynomialCurve();
    // A longer curve would write past the segment arrays.
    if (!IsValidCurve(curve))
        return false;

    const int keyCount = curve.GetKeyCount();
    if (keyCount == 0)
        return true;
    if (keyCount == 1)
    {
        segments[0].coeff[3] = scale * curve.GetKey(0).value;
        return true;
    }

    segmentCount = keyCount - 1;
    int offset = 0;
    // Holds the first key's value from 0 and shifts the key pairs by one slot. Keys at 0.2 and 0.6
    // become a constant up to 0.2, a cubic up to 0.6 and a constant up to 1.01. Scaling waits for
    // the loop at the end.
    if (curve.GetKey(0).time != 0.0f)
    {
        segments[0].coeff[3] = curve.GetKey(0).value;
        times[0] = curve.GetKey(0).time;
        offset = 1;
    }
    for (int i = 0; i < keyCount - 1; ++i)
    {
        segments[i + offset] = KeyPairSegment(curve, i);
        times[i + offset] = curve.GetKey(i + 1).time;
    }
    segmentCount += offset;
    if (curve.GetKey(keyCount - 1).time != 1.0f)
    {
        segments[segmentCount] = Polynomial();
        segments[segmentCount].coeff[3] = curve.GetKey(keyCount - 1).value;
        ++segmentCount;
    }
    times[segmentCount - 1] = kLastSegmentEnd;

    for (int i = 0; i < segmentCount; ++i)
        segments[i].Scale(scale);
    return true;
}

int PolynomialCurve::FindSegment(float t) const
{
    // Relies on end times rising with i. A t equal to an end time belongs to the segment that ends
    // there, and a negative t falls into segment 0.
    for (int i = 0; i < segmentCount; ++i)
    {
        if (t <= times[i])
            return i;
    }
    return -1;
}

float PolynomialCurve::Evaluate(float t) const
{
    const int i = FindSegment(t);
    if (i < 0)
        return 1.0f;
    return segments[i].Evaluate(t - SegmentStart(i));
}

// Must run while the segments still hold the built coefficients. Entry i sums the integrals of
// segments 0 to i - 1, so the last segment's stretched end time does not enter.
void GenerateIntegrationCache(PolynomialCurve& curve)
{
    curve.integrationCache[0] = 0.0f;
    float sum = 0.0f;
    for (int i = 1; i < curve.segmentCount; ++i)
    {
        const float length = curve.times[i - 1] - curve.SegmentStart(i - 1);
        sum += SegmentIntegral(curve.segments[i - 1], length);
        curve.integrationCache[i] = sum;
    }
}

// Reads coefficients that are already double-integrated and needs integrationCache filled. Across
// a segment the result grows by the integral at its start times its length, plus the segment's own
// part. For the constant 1 with ends 0.5 and 1.01, entry 1 is 0 · 0.5 + 0.5 · 0.25 = 0.125.
void GenerateDoubleIntegrationCache(PolynomialCurve& curve)
{
    float sum = 0.0f;
    for (int i = 0; i < curve.segmentCount; ++i)
    {
        curve.doubleIntegrationCache[i] = sum;
        const float u = std::max(0.0f, curve.times[i] - curve.SegmentStart(i));
        sum += curve.integrationCache[i] * u + curve.segments[i].EvaluateDoubleIntegrated(u);
    }
}

void PolynomialCurve::Integrate()
{
    GenerateIntegrationCache(*this);
    for (int i = 0; i < segmentCount; ++i)
        segments[i].Integrate();
}

// The order is fixed: integrationCache from the built coefficients, then the coefficients
// themselves, then doubleIntegrationCache from both results.
void PolynomialCurve::DoubleIntegrate()
{
    GenerateIntegrationCache(*this);
    for (int i = 0; i < segmentCount; ++i)
        segments[i].DoubleIntegrate();
    GenerateDoubleIntegrationCache(*this);
}

float PolynomialCurve::EvaluateIntegrated(float t) const
{
    const int i = FindSegment(t);
    if (i < 0)
        return 1.0f;
    return integrationCache[i] + segments[i].EvaluateIntegrated(t - SegmentStart(i));
}

float PolynomialCurve::EvaluateDoubleIntegrated(float t) const
{
    const int i = FindSegment(t);
    if (i < 0)
        return 1.0f;
    const float u = t - SegmentStart(i);
    return doubleIntegrationCache[i] + integrationCache[i] * u + segments[i].EvaluateDoubleIntegrated(u);
}

Vector2f PolynomialCurve::FindMinMaxIntegrated() const
{
    Vector2f range(0.0f, 0.0f);
    for (int i = 0; i < segmentCount; ++i)
        WidenByIntegratedSegment(range, *this, segments[i], SegmentStart(i), times[i]);
    return range;
}

Vector2f PolynomialCurve::FindMinMaxDoubleIntegrated() const
{
    return SampleDoubleIntegrated(*this);
}

// ---------------------------------------------------------------------------------------------------------------
// Ranges and roots

void CalculateCurveRangesValue(Vector2f& range, const Curve& curve)
{
    const int keyCount = curve.GetKeyCount();
    // Without keys, range stays as the caller set it; it is only ever widened, so it needs a
    // meaningful starting value.
    if (keyCount == 0)
        return;
    CalculateMinMax(range, curve.GetKey(0).value);
    for (int i = 0; i + 1 < keyCount; ++i)
    {
        const Polynomial segment = KeyPairSegment(curve, i);
        const float start = curve.GetKey(i).time;
        const float end = curve.GetKey(i + 1).time;

        // Roots of the derivative 3a·u² + 2b·u + c.
        const float a = 3.0f * segment.coeff[0];
        const float b = 2.0f * segment.coeff[1];
        const float c = segment.coeff[2];
        float roots[2];
        int rootCount = 0;
        // Near-zero divisors are avoided by dropping to the linear case. For u - u², b = -2 and c
        // = 1 give the root 0.5 and the value 0.25.
        if (std::fabs(a) < kSmallCoefficient)
        {
            if (std::fabs(b) > kSmallCoefficient)
                roots[rootCount++] = -c / b;
        }
        else
        {
            const float discriminant = b * b - 4.0f * a * c;
            if (discriminant >= 0.0f)
            {
                const float root = std::sqrt(discriminant);
                roots[rootCount++] = (root - b) * (0.5f / a);
                roots[rootCount++] = (-root - b) * (0.5f / a);
            }
        }
        for (int r = 0; r < rootCount; ++r)
        {
            if (roots[r] >= 0.0f && start + roots[r] < end)
                CalculateMinMax(range, segment.Evaluate(roots[r]));
        }
        CalculateMinMax(range, segment.Evaluate(end - start));
    }
}

// Finds one real root in closed form, divides it out and solves the remaining quadratic. The array
// needs room for three values, which come unsorted and may repeat. When a, b and c are all near 0
// the result is 0, whatever d is.
int CubicPolynomialRootsGeneric(float* roots, double a, double b, double c, double d)
{
    if (std::fabs(a) >= (double)kSmallCubicCoefficient)
    {
        // Dividing by a and substituting x = y - g gives y³ + 3h·y + 2q = 0. A negative h³ + q²
        // means three distinct real roots.
        const double p = c / a;
        const double g = (b / a) / 3.0;
        const double h = p / 3.0 - g * g;
        const double l = h * h * h;
        const double q = (d / a) / 2.0 + (g * g * g - p * g / 2.0);
        const double discriminant = l + q * q;
        double root;
        if (discriminant >= 0.0)
        {
            const double w = std::sqrt(discriminant) - q;
            const double m = w > 0.0 ? std::pow(w, kOneThird) : -std::pow(-w, kOneThird);
            // m is 0 only for a triple root (h = 0 there), where h / m would give NaN.
            root = m != 0.0 ? m - h / m - g : -g;
        }
        else
        {
            // Here h < 0 and q² < k², so the square root and acos are defined. o is √-h, which
            // makes o - h / o equal 2√-h and the root the largest one. For x³ - 6x² + 11x - 6, g =
            // -2, h = -1/3 and q = 0 give 1 + 2 = 3.
            const double k = std::sqrt(-l);
            const double theta = std::acos(-q / k);
            const double o = std::pow(k, kOneThird);
            root = (o - h / o) * std::cos(theta / 3.0) - g;
        }
        roots[0] = (float)root;

        // The quadratic left after dividing by (x - root), in single precision.
        const float r = roots[0];
        const float fa = (float)a, fb = (float)b, fc = (float)c;
        // Synthetic division to a·x² + B·x + C, ignoring the remainder. In the example above, B =
        // 3 - 6 = -3 and C = -18 + 11 + 9 = 2, which leaves the roots 2 and 1.
        const float B = r * fa + fb;
        const float C = r * fb + fc + r * (r * fa);
        if (std::fabs(fa) < kSmallCoefficient)
        {
            if (std::fabs(B) > kSmallCoefficient)
            {
                roots[1] = -C / B;
                return 2;
            }
            return 1;
        }
        const float E = B * B - 4.0f * fa * C;
        if (E < 0.0f)
            return 1;
        const float root2 = std::sqrt(E);
        roots[1] = (root2 - B) * (0.5f / fa);
        roots[2] = (-root2 - B) * (0.5f / fa);
        return 3;
    }

    // A quadratic (or less), in single precision.
    const float fb = (float)b, fc = (float)c, fd = (float)d;
    if (std::fabs(fb) < kSmallCoefficient)
    {
        if (std::fabs(fc) > kSmallCoefficient)
        {
            roots[0] = -fd / fc;
            return 1;
        }
        return 0;
    }
    const float E = fc * fc - 4.0f * fb * fd;
    if (E < 0.0f)
        return 0;
    const float root = std::sqrt(E);
    roots[0] = (root - fc) * (0.5f / fb);
    roots[1] = (-root - fc) * (0.5f / fb);
    return 2;
}
