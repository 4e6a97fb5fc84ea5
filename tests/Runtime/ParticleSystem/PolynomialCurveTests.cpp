/*
 * Checks two piecewise-cubic forms of a keyframe curve, OptimizedPolynomialCurve with two segments
 * and PolynomialCurve with up to eight, against the keyframe curve they are built from. The tests
 * build a form from a FloatCurve and a scale, then evaluate it directly or first turn it in place
 * into its integral or double integral. Building therefore comes first, one integration call
 * second, and the matching evaluator or range query last. Expected values come from closed
 * formulas for simple curves and from fine numeric integration for seeded random ones. The closing
 * tests cover the cubic root finder and the value range of a keyframe curve.
 */
#include <gtest/gtest.h>

#include <algorithm>
#include <cmath>
#include <limits>
#include <random>
#include <string>
#include <vector>

#include "CurveTestSupport.h"
#include "Runtime/ParticleSystem/PolynomialCurve.h"

namespace
{
// Starts minimum and maximum searches, and fills root slots so that one left unwritten can't pass
// for a root.
const float kInf = std::numeric_limits<float>::infinity();

// Scales a tolerance by the size of the data but never below 1. With a factor of 1e-4, values over
// -5..5 may differ by 1e-3, while values over 0..0.2 may still differ by 1e-4 instead of an
// unreachable 2e-5.
float Span(float lo, float hi)
{
    return std::max(1.0f, hi - lo);
}

// The coefficients the foundation computes for the key pair (lhs, lhs + 1).
Polynomial PairCoefficients(const FloatCurve& curve, int lhs, float scale = 1.0f)
{
    FloatCurve::Cache cache;
    curve.CalculateCacheData(cache, lhs, lhs + 1, 0.0f);
    Polynomial p;
    // Multiplying all four coefficients multiplies the cubic's value at any time, so a scaled
    // build can be compared without scaling the keys.
    for (int i = 0; i < 4; ++i)
        p.coeff[i] = cache.coeff[i] * scale;
    return p;
}

void ExpectSameSegment(const Polynomial& expected, const Polynomial& actual, const std::string& what)
{
    // EXPECT_FLOAT_EQ allows a few units in the last place, and being non-fatal it reports each
    // coefficient that differs.
    for (int i = 0; i < 4; ++i)
        EXPECT_FLOAT_EQ(expected.coeff[i], actual.coeff[i]) << what << " coefficient " << i;
}

// ---------------------------------------------------------------------------------------------------------------
// Building

TEST(OptimizedPolynomialCurve, BuildsFromCurvesThatFitAndRefusesOthers)
{
    struct Case
    {
        const char* name;
        FloatCurve curve;
        bool fits;
    };
    // The accepted ends at 0.00009 and 0.99991 and the refused ones at 0.01 and 0.99 bracket the
    // tolerance around 0 and 1. A single key is exempt from that rule, and four keys fail because
    // they need three segments.
    const Case cases[] = {
        {"no keys", MakeCurve({}), true},
        {"one key", MakeCurve({Key(0.3f, 2.0f)}), true},
        {"two keys", MakeCurve({Key(0, 1, 0, 2), Key(1, 3, 2, 0)}), true},
        {"three keys", MakeCurve({Key(0, 0), Key(0.5f, 1), Key(1, 0)}), true},
        {"ends within tolerance", MakeCurve({Key(0.00009f, 0), Key(0.99991f, 1)}), true},
        {"first key at 0.01", MakeCurve({Key(0.01f, 0), Key(1, 1)}), false},
        {"last key at 0.99", MakeCurve({Key(0, 0), Key(0.99f, 1)}), false},
        {"four keys", MakeCurve({Key(0, 0), Key(0.3f, 1), Key(0.6f, 2), Key(1, 3)}), false},
    };
    for (const Case& c : cases)
    {
        // The check and the build must give the same answer for a curve.
        EXPECT_EQ(c.fits, IsValidPolynomialCurve(c.curve)) << c.name;

        // A refused build leaves the object as it was.
        OptimizedPolynomialCurve optimized;
        // Markers set before the build; the branch below reads them back to see that a refusal
        // wrote to neither.
        optimized.timeValue = 0.25f;
        optimized.segments[0].coeff[3] = 7.0f;
        EXPECT_EQ(c.fits, optimized.BuildOptimizedCurve(c.curve, 1.0f)) << c.name;
        if (!c.fits)
        {
            EXPECT_EQ(0.25f, optimized.timeValue) << c.name;
            EXPECT_EQ(7.0f, optimized.segments[0].coeff[3]) << c.name;
        }
    }
}

TEST(OptimizedPolynomialCurve, SplitsAtTheMiddleKeyOrRepeatsTheOnlySegment)
{
    // The middle key arrives with slope -1 and leaves with slope 3, so swapped slopes or swapped
    // segments would change the coefficients.
    const FloatCurve three = MakeCurve({Key(0, 0, 0, 1), Key(0.5f, 2, -1, 3), Key(1, -1, 2, 0)});
    OptimizedPolynomialCurve optimized;
    ASSERT_TRUE(optimized.BuildOptimizedCurve(three, 2.0f));
    EXPECT_EQ(0.5f, optimized.timeValue);
    ExpectSameSegment(PairCoefficients(three, 0, 2.0f), optimized.segments[0], "three keys, segment 0");
    ExpectSameSegment(PairCoefficients(three, 1, 2.0f), optimized.segments[1], "three keys, segment 1");

    const FloatCurve two = MakeCurve({Key(0, 1, 0, 2), Key(1, 3, -2, 0)});
    // Building again into the same object has to replace the earlier result: the split moves from
    // 0.5 to 1.0, and segment 1 no longer holds the second half of the three-key curve.
    ASSERT_TRUE(optimized.BuildOptimizedCurve(two, 1.0f));
    EXPECT_EQ(1.0f, optimized.timeValue);
    ExpectSameSegment(PairCoefficients(two, 0), optimized.segments[0], "two keys, segment 0");
    ExpectSameSegment(optimized.segments[0], optimized.segments[1], "two keys, segment 1");
}

TEST(PolynomialCurve, OneKeyIsAScaledConstantInBothForms)
{
    // The slopes 5 and -5 must have no effect, since a single key has no neighbour to lead to. The
    // result is 2 * 3 = 6 at times before, on and after the key.
    const FloatCurve curve = MakeCurve({Key(0.3f, 2.0f, 5.0f, -5.0f)});
    OptimizedPolynomialCurve optimized;
    PolynomialCurve full;
    ASSERT_TRUE(optimized.BuildOptimizedCurve(curve, 3.0f));
    ASSERT_TRUE(full.BuildCurve(curve, 3.0f));
    EXPECT_EQ(1, full.segmentCount);
    for (float t : {0.0f, 0.3f, 0.5f, 1.0f})
    {
        EXPECT_EQ(6.0f, optimized.Evaluate(t)) << t;
        EXPECT_EQ(6.0f, full.Evaluate(t)) << t;
    }
}

TEST(PolynomialCurve, AddsConstantSegmentsBeforeTheFirstAndAfterTheLastKey)
{
    // Both keys lie inside 0..1, so one key segment becomes three: a constant up to 0.2, the cubic
    // up to 0.7 and a constant up to 1.01. Each entry in times is the end of its segment.
    const FloatCurve curve = MakeCurve({Key(0.2f, 1.0f, 0, 4), Key(0.7f, 3.0f, -2, 0)});
    PolynomialCurve full;
    ASSERT_TRUE(full.BuildCurve(curve, 2.0f));
    ASSERT_EQ(3, full.segmentCount);
    EXPECT_EQ(0.2f, full.times[0]);
    EXPECT_EQ(0.7f, full.times[1]);
    EXPECT_EQ(1.01f, full.times[2]);
    Polynomial lead, tail;
    // Coefficient 3 is the constant term. The scale applies to the added constants too: 1 * 2 = 2
    // before the first key and 3 * 2 = 6 after the last.
    lead.coeff[3] = 2.0f;
    tail.coeff[3] = 6.0f;
    ExpectSameSegment(lead, full.segments[0], "leading constant");
    ExpectSameSegment(PairCoefficients(curve, 0, 2.0f), full.segments[1], "key segment");
    ExpectSameSegment(tail, full.segments[2], "trailing constant");

    // Keys at exactly 0 and 1 need no constants; the last segment still ends at 1.01.
    ASSERT_TRUE(full.BuildCurve(MakeCurve({Key(0, 0), Key(0.5f, 1), Key(1, 0)}), 1.0f));
    EXPECT_EQ(2, full.segmentCount);
    EXPECT_EQ(0.5f, full.times[0]);
    EXPECT_EQ(1.01f, full.times[1]);

    // Without keys: the constant 0.
    ASSERT_TRUE(full.BuildCurve(MakeCurve({}), 5.0f));
    EXPECT_EQ(1, full.segmentCount);
    EXPECT_EQ(0.0f, full.Evaluate(0.0f));
    EXPECT_EQ(0.0f, full.Evaluate(1.0f));
}

// n keys evenly spread over [first, last].
FloatCurve EvenKeys(int n, float first, float last)
{
    FloatCurve curve;
    // Needs n of at least 2, because n - 1 is the divisor. Multiplying before dividing puts the
    // last key of a 0..1 spread exactly on 1 (for n = 10, 9 / 9), so rounding can't add a trailing
    // constant and upset the segment counts below.
    for (int i = 0; i < n; ++i)
        curve.m_Curve.push_back(Key(first + (last - first) * i / (n - 1), (float)(i % 3)));
    return curve;
}

TEST(PolynomialCurve, AllowsAtMostEightSegments)
{
    struct Case
    {
        const char* name;
        FloatCurve curve;
        bool valid;
    };
    // n keys give n - 1 segments, plus one for each end that lies inside 0..1. Eight keys over
    // 0.1..0.9 thus need 7 + 2 = 9 and are refused, while eight keys from 0 to 0.9 need 7 + 1 = 8
    // and just fit.
    const Case cases[] = {
        {"no keys", MakeCurve({}), true},
        {"9 keys over 0..1: 8 segments", EvenKeys(9, 0, 1), true},
        {"10 keys over 0..1: 9 segments", EvenKeys(10, 0, 1), false},
        {"7 keys inside: 6 + 2 constants", EvenKeys(7, 0.1f, 0.9f), true},
        {"8 keys inside: 7 + 2 constants", EvenKeys(8, 0.1f, 0.9f), false},
        {"8 keys from 0: 7 + 1 trailing", EvenKeys(8, 0.0f, 0.9f), true},
        {"9 keys to 0.9: 8 + 1 trailing", EvenKeys(9, 0.0f, 0.9f), false},
    };
    for (const Case& c : cases)
    {
        EXPECT_EQ(c.valid, PolynomialCurve::IsValidCurve(c.curve)) << c.name;
        PolynomialCurve full;
        EXPECT_EQ(c.valid, full.BuildCurve(c.curve, 1.0f)) << c.name;
        // Holds after a refused build as well, so the count never leads past the segment array.
        EXPECT_LE(full.segmentCount, (int)PolynomialCurve::kMaxNumSegments) << c.name;
        if (!c.valid)
        {
            EXPECT_EQ(0.0f, full.Evaluate(0.5f)) << c.name << ": a refused curve is the constant 0";
        }
    }
}

TEST(SetPolynomialCurveToValue, FlattensTheCurveAndBuildsItsOptimizedForm)
{
    // Four keys are more than the optimized form accepts, so the optimized build can succeed only
    // once the curve has been reduced to two keys.
    FloatCurve curve = MakeCurve({Key(0, 0, 0, 3), Key(0.2f, 5), Key(0.6f, 1), Key(1, 2)});
    curve.Evaluate(0.1f);   // fills the evaluation cache
    OptimizedPolynomialCurve optimized;
    SetPolynomialCurveToValue(curve, optimized, 4.5f);
    ASSERT_EQ(2, curve.GetKeyCount());
    for (int i = 0; i < 2; ++i)
    {
        EXPECT_EQ((float)i, curve.GetKey(i).time);
        EXPECT_EQ(4.5f, curve.GetKey(i).value);
        EXPECT_EQ(0.0f, curve.GetKey(i).inSlope);
        EXPECT_EQ(0.0f, curve.GetKey(i).outSlope);
    }
    // Same time as the warm-up call above. The old curve gives 2.575 there (2.5 halfway between 0
    // and 5, plus 3 * 0.2 / 8 from the slope), so a stale cached segment would show.
    EXPECT_EQ(4.5f, curve.Evaluate(0.1f));
    EXPECT_EQ(4.5f, optimized.Evaluate(0.1f));
    EXPECT_EQ(4.5f, optimized.Evaluate(0.9f));

    // A curve without keys must gain both keys too, not just have existing ones changed.
    FloatCurve empty;
    SetPolynomialCurveToValue(empty, optimized, -1.0f);
    EXPECT_EQ(2, empty.GetKeyCount());
    EXPECT_EQ(-1.0f, optimized.Evaluate(0.5f));
}

// ---------------------------------------------------------------------------------------------------------------
// Agreement with keyframe evaluation on random curves

class RandomCurves
{
public:
    // A fixed seed repeats the same curves from run to run. Another standard library may produce
    // different ones, since the standard fixes the output of mt19937 but not that of the
    // distributions.
    explicit RandomCurves(unsigned seed) : m_Rng(seed) {}

    float Uniform(float lo, float hi) { return std::uniform_real_distribution<float>(lo, hi)(m_Rng); }

    KeyframeTpl<float> RandomKey(float time)
    {
        // In and out slopes are drawn independently, so curves usually have a kink at inner keys
        // and neighbouring segments don't join smoothly.
        return Key(time, Uniform(-5, 5), Uniform(-8, 8), Uniform(-8, 8));
    }

    // Two or three keys, the first at 0 and the last at 1.
    FloatCurve Optimizable()
    {
        FloatCurve curve;
        curve.m_Curve.push_back(RandomKey(0.0f));
        // About half of the curves get a middle key. Keeping it within 0.1..0.9 avoids very short
        // segments, whose coefficients would grow large and lose precision.
        if (Uniform(0, 1) < 0.5f)
            curve.m_Curve.push_back(RandomKey(Uniform(0.1f, 0.9f)));
        curve.m_Curve.push_back(RandomKey(1.0f));
        return curve;
    }

    // Up to nine keys, first and last sometimes inside 0..1; always within eight segments.
    FloatCurve Full()
    {
        // Draws a whole new curve until one fits. Nine keys with one end inside 0..1, for example,
        // need 8 + 1 = 9 segments and are thrown away.
        for (;;)
        {
            const int n = std::uniform_int_distribution<int>(2, 9)(m_Rng);
            const float first = Uniform(0, 1) < 0.5f ? 0.0f : Uniform(0.05f, 0.3f);
            const float last = Uniform(0, 1) < 0.5f ? 1.0f : Uniform(0.7f, 0.95f);
            FloatCurve curve;
            for (int i = 0; i < n; ++i)
            {
                float time = first + (last - first) * i / (n - 1);
                // Inner keys move by at most 0.3 of the spacing, so two neighbours stay at least
                // 0.4 of it apart and the key times keep rising. The end keys stay put, so an end
                // meant to be at 0 or 1 is exactly there.
                if (i != 0 && i != n - 1)
                    time += Uniform(-0.3f, 0.3f) * (last - first) / (n - 1);
                curve.m_Curve.push_back(RandomKey(time));
            }
            if (PolynomialCurve::IsValidCurve(curve))
                return curve;
        }
    }

private:
    // Each draw advances this shared state, so adding or reordering draws changes the curves that
    // follow.
    std::mt19937 m_Rng;
};

// Running integrals of a keyframe curve on a fine grid over 0..1 (trapezoids in double precision).
class NumericIntegrals
{
public:
    // Must stay a multiple of 200, because Once and Twice use the integer stride kSteps / 200 =
    // 100. With 20050 steps the stride would still be 100, and k = 200 would read entry 20000
    // instead of the last one.
    static const int kSteps = 20000;

    explicit NumericIntegrals(const FloatCurve& curve, float scale)
    {
        // One entry more than there are steps, as both ends of 0..1 are stored. Entry 0 stays 0,
        // the integral at time 0.
        m_Once.assign(kSteps + 1, 0.0);
        m_Twice.assign(kSteps + 1, 0.0);
        const double h = 1.0 / kSteps;
        double previous = scale * curve.Evaluate(0.0f);
        for (int i = 1; i <= kSteps; ++i)
        {
            const double value = scale * curve.Evaluate((float)(i * h));
            // The first integral must be updated before the second, which averages its old and new
            // entries. For a constant 3, the first step gives 3h and then 0.5 * (0 + 3h) * h =
            // 1.5h², matching 3t and 3t²/2.
            m_Once[i] = m_Once[i - 1] + 0.5 * (previous + value) * h;
            m_Twice[i] = m_Twice[i - 1] + 0.5 * (m_Once[i - 1] + m_Once[i]) * h;
            previous = value;
        }
    }

    // At sample k of 200 over 0..1.
    double Once(int k) const { return m_Once[k * (kSteps / 200)]; }
    double Twice(int k) const { return m_Twice[k * (kSteps / 200)]; }
    std::pair<double, double> OnceRange() const
    {
        // Searches the whole grid rather than the 201 samples, so a peak between samples is found.
        // Entry 0 is part of it, so the range always contains 0.
        auto r = std::minmax_element(m_Once.begin(), m_Once.end());
        return {*r.first, *r.second};
    }

private:
    std::vector<double> m_Once, m_Twice;
};

struct Deviation
{
    double worst = 0.0;
    float worstTime = 0.0f;
    void Add(double expected, double actual, float t)
    {
        // The strict comparison keeps the earliest time when several samples share the worst
        // deviation.
        if (std::fabs(expected - actual) > worst)
        {
            worst = std::fabs(expected - actual);
            worstTime = t;
        }
    }
};

// Values, integrals and double integrals of one polynomial form against the keyframe curve over 0..1.
template<class Form>
void ExpectFormAgrees(const FloatCurve& curve, float scale, const Form& built, const std::string& what)
{
    const NumericIntegrals numeric(curve, scale);
    // Integration rewrites the object in place, so the plain values, the integral and the double
    // integral each need a copy of their own, and both copies start from the curve as built.
    Form integrated = built;
    integrated.Integrate();
    Form doubled = built;
    doubled.DoubleIntegrate();

    float lo = kInf, hi = -kInf, onceLo = kInf, onceHi = -kInf, twiceLo = kInf, twiceHi = -kInf;
    Deviation value, once, twice;
    for (int k = 0; k <= 200; ++k)
    {
        const float t = k / 200.0f;
        const float expected = scale * curve.Evaluate(t);
        lo = std::min(lo, expected);
        hi = std::max(hi, expected);
        // The ranges come from the reference values, not from the form under test, so a wildly
        // wrong result can't widen its own tolerance.
        onceLo = std::min(onceLo, (float)numeric.Once(k));
        onceHi = std::max(onceHi, (float)numeric.Once(k));
        twiceLo = std::min(twiceLo, (float)numeric.Twice(k));
        twiceHi = std::max(twiceHi, (float)numeric.Twice(k));
        value.Add(expected, built.Evaluate(t), t);
        once.Add(numeric.Once(k), integrated.EvaluateIntegrated(t), t);
        twice.Add(numeric.Twice(k), doubled.EvaluateDoubleIntegrated(t), t);
    }
    EXPECT_LE(value.worst, 1e-4 * Span(lo, hi)) << what << ": value at " << value.worstTime;
    EXPECT_LE(once.worst, 1e-4 * Span(onceLo, onceHi)) << what << ": integral at " << once.worstTime;
    EXPECT_LE(twice.worst, 1e-4 * Span(twiceLo, twiceHi)) << what << ": double integral at " << twice.worstTime;
}

TEST(PolynomialCurve, BothFormsAgreeWithKeyframeEvaluationAndItsIntegrals)
{
    RandomCurves random(20261217);
    for (int n = 0; n < 200; ++n)
    {
        const float scale = random.Uniform(-3, 3);
        const FloatCurve optimizable = random.Optimizable();
        OptimizedPolynomialCurve optimized;
        ASSERT_TRUE(optimized.BuildOptimizedCurve(optimizable, scale));
        ExpectFormAgrees(optimizable, scale, optimized, "optimized #" + std::to_string(n));
        // The same curve goes through the full form as well, so a failure in only one of the two
        // points to that form rather than to the reference.
        PolynomialCurve sameAsFull;
        ASSERT_TRUE(sameAsFull.BuildCurve(optimizable, scale));
        ExpectFormAgrees(optimizable, scale, sameAsFull, "full of optimizable #" + std::to_string(n));

        const FloatCurve curve = random.Full();
        PolynomialCurve full;
        ASSERT_TRUE(full.BuildCurve(curve, scale));
        ExpectFormAgrees(curve, scale, full, "full #" + std::to_string(n));
    }
}

TEST(PolynomialCurve, IntegralRangesHoldTheExtremesOfTheIntegral)
{
    RandomCurves random(97);
    for (int n = 0; n < 200; ++n)
    {
        const float scale = random.Uniform(-3, 3);

        // The optimized form spans 0..1: the keyframe curve's integral there.
        const FloatCurve optimizable = random.Optimizable();
        OptimizedPolynomialCurve optimized;
        ASSERT_TRUE(optimized.BuildOptimizedCurve(optimizable, scale));
        // FindMinMaxIntegrated reads the integrated coefficients, so Integrate has to run first.
        optimized.Integrate();
        const Vector2f range = optimized.FindMinMaxIntegrated();
        const std::pair<double, double> numeric = NumericIntegrals(optimizable, scale).OnceRange();
        const double tolerance = 1e-4 * Span((float)numeric.first, (float)numeric.second);
        // The integral is 0 at time 0, so a correct range can't lie entirely above or below 0.
        EXPECT_LE(range.x, 0.0f) << n;
        EXPECT_GE(range.y, 0.0f) << n;
        EXPECT_NEAR(numeric.first, range.x, tolerance) << "optimized #" << n;
        EXPECT_NEAR(numeric.second, range.y, tolerance) << "optimized #" << n;

        // The full form's last segment runs on to 1.01: its own values up to there.
        const FloatCurve curve = random.Full();
        PolynomialCurve full;
        ASSERT_TRUE(full.BuildCurve(curve, scale));
        full.Integrate();
        const Vector2f fullRange = full.FindMinMaxIntegrated();
        // Zero is the integral at time 0. The 10101 samples below run in steps of 0.0001 up to
        // 1.01, beyond the numeric grid, which ends at 1.
        float lo = 0.0f, hi = 0.0f;
        for (int k = 0; k <= 10100; ++k)
        {
            const float value = full.EvaluateIntegrated(k / 10000.0f);
            lo = std::min(lo, value);
            hi = std::max(hi, value);
        }
        EXPECT_NEAR(lo, fullRange.x, 1e-4 * Span(lo, hi)) << "full #" << n;
        EXPECT_NEAR(hi, fullRange.y, 1e-4 * Span(lo, hi)) << "full #" << n;
    }
}

// ---------------------------------------------------------------------------------------------------------------
// Integrals of simple curves

TEST(PolynomialCurve, ConstantAndLinearCurvesIntegrateInClosedForm)
{
    struct Case
    {
        const char* name;
        FloatCurve curve;
        double (*once)(double);
        double (*twice)(double);
    };
    // c = 3: 3t, 3t²/2; the line 3t: 3t²/2, t³/2.
    const Case cases[] = {
        {"constant, two keys", MakeCurve({Key(0, 3), Key(1, 3)}), [](double t) { return 3 * t; },
         [](double t) { return 1.5 * t * t; }},
        {"constant, split at 0.4", MakeCurve({Key(0, 3), Key(0.4f, 3), Key(1, 3)}), [](double t) { return 3 * t; },
         [](double t) { return 1.5 * t * t; }},
        {"line, two keys", MakeCurve({Key(0, 0, 3, 3), Key(1, 3, 3, 3)}), [](double t) { return 1.5 * t * t; },
         [](double t) { return 0.5 * t * t * t; }},
        {"line, split at 0.4", MakeCurve({Key(0, 0, 3, 3), Key(0.4f, 1.2f, 3, 3), Key(1, 3, 3, 3)}),
         [](double t) { return 1.5 * t * t; }, [](double t) { return 0.5 * t * t * t; }},
    };
    for (const Case& c : cases)
    {
        OptimizedPolynomialCurve optimizedOnce, optimizedTwice;
        PolynomialCurve fullOnce, fullTwice;
        ASSERT_TRUE(optimizedOnce.BuildOptimizedCurve(c.curve, 1.0f)) << c.name;
        ASSERT_TRUE(fullOnce.BuildCurve(c.curve, 1.0f)) << c.name;
        // Copied before either object is integrated; a later copy would integrate a curve that
        // already is an integral.
        optimizedTwice = optimizedOnce;
        fullTwice = fullOnce;
        optimizedOnce.Integrate();
        optimizedTwice.DoubleIntegrate();
        fullOnce.Integrate();
        fullTwice.DoubleIntegrate();
        // Past the split the optimized double integral needs velocityValue.
        for (float t : {0.0f, 0.2f, 0.4f, 0.55f, 0.8f, 1.0f})
        {
            EXPECT_NEAR(c.once(t), optimizedOnce.EvaluateIntegrated(t), 1e-5) << c.name << " optimized at " << t;
            EXPECT_NEAR(c.once(t), fullOnce.EvaluateIntegrated(t), 1e-5) << c.name << " full at " << t;
            EXPECT_NEAR(c.twice(t), optimizedTwice.EvaluateDoubleIntegrated(t), 1e-5)
                << c.name << " optimized at " << t;
            EXPECT_NEAR(c.twice(t), fullTwice.EvaluateDoubleIntegrated(t), 1e-5) << c.name << " full at " << t;
        }
        // Beyond the last end time the full form reads 1.0.
        EXPECT_EQ(1.0f, fullOnce.EvaluateIntegrated(1.02f)) << c.name;
        // A fixed result, not a continued integral: for the constant 3 the closed form would give
        // 3.375 at 1.5.
        EXPECT_EQ(1.0f, fullTwice.EvaluateDoubleIntegrated(1.5f)) << c.name;
    }
}

TEST(PolynomialCurve, IntegralRangesStartAtZeroAndEndAtEachFormsLastTime)
{
    // A positive constant: the integral rises from 0, to 5 at 1.0 (optimized) or 5.05 at 1.01 (full).
    const FloatCurve five = MakeCurve({Key(0, 5), Key(1, 5)});
    OptimizedPolynomialCurve optimized;
    PolynomialCurve full;
    ASSERT_TRUE(optimized.BuildOptimizedCurve(five, 1.0f));
    ASSERT_TRUE(full.BuildCurve(five, 1.0f));
    optimized.Integrate();
    full.Integrate();
    EXPECT_EQ(0.0f, optimized.FindMinMaxIntegrated().x);
    EXPECT_FLOAT_EQ(5.0f, optimized.FindMinMaxIntegrated().y);
    EXPECT_EQ(0.0f, full.FindMinMaxIntegrated().x);
    EXPECT_FLOAT_EQ(5.05f, full.FindMinMaxIntegrated().y);

    // A negative one: (-5, 0).
    ASSERT_TRUE(optimized.BuildOptimizedCurve(five, -1.0f));
    // The rebuild replaced the integrated coefficients with plain ones, so the integration has to
    // be repeated before asking for the range.
    optimized.Integrate();
    EXPECT_FLOAT_EQ(-5.0f, optimized.FindMinMaxIntegrated().x);
    EXPECT_EQ(0.0f, optimized.FindMinMaxIntegrated().y);
}

TEST(PolynomialCurve, DoubleIntegralRangeHoldsZeroAndTheTwentySamplesOnly)
{
    // f(t) = 1 - t/0.26: the double integral t²/2 - t³/1.56 peaks at 0.52, between the samples 0.50 and 0.55.
    const float slope = -1.0f / 0.26f;
    // Both slopes equal the rise between the keys, which makes the cubic a straight line. Its
    // integral t - t²/0.52 returns to 0 at 0.52, where the double integral peaks.
    const FloatCurve line = MakeCurve({Key(0, 1, slope, slope), Key(1, 1 + slope, slope, slope)});
    auto exact = [](double t) { return t * t / 2 - t * t * t / 1.56; };

    OptimizedPolynomialCurve optimized;
    PolynomialCurve full;
    ASSERT_TRUE(optimized.BuildOptimizedCurve(line, 1.0f));
    ASSERT_TRUE(full.BuildCurve(line, 1.0f));
    optimized.DoubleIntegrate();
    full.DoubleIntegrate();

    double sampledMax = 0.0, sampledMin = 0.0;
    // Time 0 isn't sampled; the starting values of 0 stand for it. The twentieth sample lands at
    // about 1.0, where the double integral is 0.5 - 1/1.56 = -0.141, its minimum.
    float t = 0.05f;
    for (int i = 0; i < 20; ++i, t += 0.05f)
    {
        sampledMax = std::max(sampledMax, exact(t));
        sampledMin = std::min(sampledMin, exact(t));
    }
    // Makes sure the test can tell the two apart: the true peak is about 0.04507 and the best
    // sample, at 0.50, about 0.04487. That gap far exceeds the 1e-6 tolerance below, so an exact
    // maximum would fail there.
    ASSERT_LT(sampledMax, exact(0.52) - 1e-4);
    for (const Vector2f& range : {optimized.FindMinMaxDoubleIntegrated(), full.FindMinMaxDoubleIntegrated()})
    {
        EXPECT_NEAR(sampledMax, range.y, 1e-6);
        EXPECT_NEAR(sampledMin, range.x, 1e-6);
    }

    // A double integral that stays positive keeps 0 as its minimum.
    OptimizedPolynomialCurve positive;
    // The double integral is t², whose smallest sample is 0.05² = 0.0025, so a minimum of 0 can
    // only come from the start value.
    ASSERT_TRUE(positive.BuildOptimizedCurve(MakeCurve({Key(0, 2), Key(1, 2)}), 1.0f));
    positive.DoubleIntegrate();
    EXPECT_EQ(0.0f, positive.FindMinMaxDoubleIntegrated().x);
}

// ---------------------------------------------------------------------------------------------------------------
// Roots and ranges

TEST(CubicPolynomialRootsGeneric, FindsTheRealRoots)
{
    struct Case
    {
        const char* name;
        double a, b, c, d;
        std::vector<float> roots;
    };
    // Expected roots are listed in rising order, repeated ones as often as they occur. In the row
    // with a = 0.000099 the cubic term is ignored; solved as a cubic, it would have a third root
    // near -10000.
    const Case cases[] = {
        {"(x-1)(x-2)(x-3)", 1, -6, 11, -6, {1, 2, 3}},
        {"(x-1)(x²+1): one real root", 1, -1, 1, -1, {1}},
        {"2(x+0.5)(x-0.25)(x-4)", 2, -7.5, -2.25, 1, {-0.5f, 0.25f, 4}},
        {"triple root (x-1)³", 1, -3, 3, -1, {1, 1, 1}},
        {"a = b = c = 0", 0, 0, 0, 5, {}},
        {"linear 2x - 1", 0, 0, 2, -1, {0.5f}},
        {"|a| just under 1e-4: the quadratic x² - 3x + 2", 0.000099, 1, -3, 2, {1, 2}},
        {"quadratic without real roots", 0, 1, 0, 1, {}},
    };
    for (const Case& c : cases)
    {
        float roots[3] = {kInf, kInf, kInf};
        const int count = CubicPolynomialRootsGeneric(roots, c.a, c.b, c.c, c.d);
        // Fatal on purpose: the loop below indexes both lists by count, so their sizes must match
        // first.
        ASSERT_EQ((int)c.roots.size(), count) << c.name;
        std::vector<float> found(roots, roots + count);
        // The solver may return its roots in any order, so they are sorted before being compared
        // pairwise.
        std::sort(found.begin(), found.end());
        // The loose 1e-3 allows for the triple root, where the error grows like a cube root: a
        // disturbance of 1e-9 in d already moves it by 1e-3.
        for (int i = 0; i < count; ++i)
            EXPECT_NEAR(c.roots[i], found[i], 1e-3) << c.name << " root " << i;
    }
}

TEST(CalculateCurveRangesValue, WidensByKeysAndInteriorExtremes)
{
    // An inverted range, so the first value seen sets both ends. A curve without keys leaves it
    // inverted.
    const Vector2f empty(kInf, -kInf);
    Vector2f range = empty;
    CalculateCurveRangesValue(range, MakeCurve({}));
    EXPECT_EQ(kInf, range.x);
    EXPECT_EQ(-kInf, range.y);

    CalculateCurveRangesValue(range, MakeCurve({Key(0.5f, -2)}));
    EXPECT_EQ(-2.0f, range.x);
    EXPECT_EQ(-2.0f, range.y);

    // A hump: 4t(1 - t) between two zero keys peaks at 1 in the middle.
    range = empty;
    CalculateCurveRangesValue(range, MakeCurve({Key(0, 0, 0, 4), Key(1, 0, -4, 0)}));
    EXPECT_FLOAT_EQ(0.0f, range.x);
    EXPECT_FLOAT_EQ(1.0f, range.y);

    // A dip and a rise across two segments; an existing range is only widened.
    range = Vector2f(-10, 10);
    CalculateCurveRangesValue(range, MakeCurve({Key(0, 0, 0, -4), Key(1, 0, 4, -4), Key(2, 0, 4, 0)}));
    EXPECT_EQ(-10.0f, range.x);
    EXPECT_EQ(10.0f, range.y);
    range = empty;
    // The keys are all 0, so both ends of the range must come from inside the segments: -1 at 0.5
    // and 1 at 1.5. Times may also run past 1 here, unlike in the polynomial forms.
    CalculateCurveRangesValue(range, MakeCurve({Key(0, 0, 0, -4), Key(1, 0, 4, 4), Key(2, 0, -4, 0)}));
    EXPECT_FLOAT_EQ(-1.0f, range.x);
    EXPECT_FLOAT_EQ(1.0f, range.y);
}
}
