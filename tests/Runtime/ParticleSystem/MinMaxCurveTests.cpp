/*
 * Checks that a particle curve gives one answer however it is evaluated: from its keyframes, from
 * polynomials built out of them, or through the mode a particle loop picks. The state selects
 * which curves count, and isOptimizedCurve says whether the polynomials may stand for the keys, so
 * edits to keys, scalar or state call for RebuildOptimizedCurves before the polynomials match
 * again. Range and integral tests follow the evaluation tests. The last tests write a sample
 * curve, read it back by four routes and expect the derived polynomials to be rebuilt, since the
 * stored form does not hold them.
 */
#include <gtest/gtest.h>

#include <cmath>
#include <cstring>
#include <limits>
#include <string>
#include <vector>

#include "CurveTestSupport.h"
#include "Runtime/ParticleSystem/ParticleSystemCurves.h"
#include "Runtime/Serialize/TypeTreeTestSupport.h"

namespace
{
const float kInfInMinMaxCurve = std::numeric_limits<float>::infinity();

// Every evaluation path a module may take for the curve's current state and flag.
void ExpectEveryPathGives(const MinMaxCurve& curve, float t, float r, float expected, const std::string& what)
{
    EXPECT_FLOAT_EQ(expected, curve.Evaluate(t, r)) << what << ": single value";
    // The mode is asked of the curve itself, so this one call covers the scalar, keyframe or
    // polynomial loop depending on the state and flag the caller has set up.
    EXPECT_FLOAT_EQ(expected, Evaluate(curve, t, r, curve.GetEvalMode())) << what << ": loop mode";
    // The scalar state resolves to kEMScalar whatever the flag says, so no loop mode leads it to
    // the keyframe path and there is nothing to compare there.
    if (curve.minMaxState != kMMCScalar)
    {
        EXPECT_FLOAT_EQ(expected, curve.EvaluateSlow(t, r)) << what << ": keyframe curves";
    }
}

TEST(MinMaxCurve, NewCurveIsOneInScalarAndCurveStatesAndRInTheRandomStates)
{
    // Indexed by state, so the entries must keep the numeric order of the states. The random
    // states blend (1 - r) * min + r * max; with max at 1, a result of r means a new min curve
    // evaluates to 0.
    const float expectedAtR[4] = {-1, -1, 0, 0};   // -1: the constant 1; 0: r itself
    for (short state = kMMCScalar; state <= kMMCTwoConstants; ++state)
    {
        for (bool rebuilt : {false, true})
        {
            MinMaxCurve curve;
            curve.minMaxState = state;
            // A new curve starts without polynomials, so the pass that skips the rebuild goes
            // through the keys in every state but the scalar one.
            EXPECT_FALSE(curve.isOptimizedCurve);
            if (rebuilt)
            {
                curve.RebuildOptimizedCurves();
                EXPECT_TRUE(curve.isOptimizedCurve) << state;
            }
            for (float r : {0.0f, 0.25f, 1.0f})
            {
                for (float t : {0.0f, 0.6f, 1.0f})
                {
                    const float expected = expectedAtR[state] < 0 ? 1.0f : r;
                    ExpectEveryPathGives(curve, t, r, expected,
                                         "state " + std::to_string(state) + (rebuilt ? " rebuilt" : " new") +
                                             " r " + std::to_string(r) + " t " + std::to_string(t));
                }
            }
        }
    }
}

// The flag makes no difference to the scalar state. Two constants share the min/max polynomial
// mode with two curves, because both blend a pair by r.
TEST(MinMaxCurve, EvalModeFollowsStateAndOptimizedFlag)
{
    struct Case
    {
        short state;
        bool optimized;
        ParticleSystemCurveEvalMode mode;
    };
    const Case cases[] = {
        {kMMCScalar, false, kEMScalar},         {kMMCScalar, true, kEMScalar},
        {kMMCCurve, false, kEMSlow},            {kMMCCurve, true, kEMOptimized},
        {kMMCTwoCurves, false, kEMSlow},        {kMMCTwoCurves, true, kEMOptimizedMinMax},
        {kMMCTwoConstants, false, kEMSlow},     {kMMCTwoConstants, true, kEMOptimizedMinMax},
    };
    for (const Case& c : cases)
    {
        MinMaxCurve curve;
        curve.minMaxState = c.state;
        // The flag is set by hand with no polynomials behind it. That is enough here because the
        // curve is only asked for its mode and never evaluated.
        curve.isOptimizedCurve = c.optimized;
        EXPECT_EQ(c.mode, curve.GetEvalMode()) << "state " << c.state << " optimized " << c.optimized;
    }
}

// A failed rebuild has to leave the flag false, otherwise the loops would read polynomials that do
// not describe the keys. Key count alone does not decide the fit: three keys at 0, 0.5 and 1 are
// accepted elsewhere in these tests, while two keys are refused here when the first lies at 0.01.
TEST(MinMaxCurve, CurveTooLongForTheOptimizedFormEvaluatesThroughItsKeys)
{
    struct Case
    {
        const char* name;
        FloatCurve curve;
    };
    const Case cases[] = {
        {"four keys", MakeCurve({Key(0, 1, 0, 2), Key(0.3f, 2), Key(0.6f, -1, 3, 3), Key(1, 0.5f)})},
        {"first key at 0.01", MakeCurve({Key(0.01f, 1, 0, 2), Key(1, 4, 1, 0)})},
    };
    for (const Case& c : cases)
    {
        MinMaxCurve curve;
        curve.minMaxState = kMMCTwoCurves;
        curve.scalar = 2.0f;
        curve.animationCurves.max = c.curve;
        // A constant min curve keeps its share of the blend fixed, so differences between the
        // values of t come from the max curve alone.
        curve.animationCurves.min = MakeCurve({Key(0, -1), Key(1, -1)});
        curve.RebuildOptimizedCurves();
        EXPECT_FALSE(curve.isOptimizedCurve) << c.name;
        EXPECT_EQ(kEMSlow, curve.GetEvalMode()) << c.name;
        for (float t : {0.0f, 0.2f, 0.45f, 0.9f})
        {
            // The scalar multiplies both curves before the blend. For the four keys at t 0 the max
            // curve is 1, giving 0.75 * -2 + 0.25 * 2 = -1.
            const float expected = 0.75f * (-2.0f) + 0.25f * (2.0f * c.curve.Evaluate(t));
            ExpectEveryPathGives(curve, t, 0.25f, expected, std::string(c.name) + " at " + std::to_string(t));
        }
    }
}

TEST(MinMaxCurve, OptimizedCurvesCarryTheScalarAndTheStatesMinCurve)
{
    MinMaxCurve curve;
    // The scalar is multiplied into the polynomials when they are built, which is why they are
    // compared below with curve values already times -3.
    curve.scalar = -3.0f;
    curve.animationCurves.max = MakeCurve({Key(0, 1, 0, 2), Key(0.5f, 2, 1, -1), Key(1, 0)});
    curve.animationCurves.min = MakeCurve({Key(0, -2), Key(1, 4)});
    const float t = 0.7f, r = 0.4f;
    for (short state : {kMMCCurve, kMMCTwoCurves})
    {
        curve.minMaxState = state;
        // Needed again for each state, because the content of the min polynomials depends on the
        // state as well as on the keys.
        curve.RebuildOptimizedCurves();
        ASSERT_TRUE(curve.isOptimizedCurve);
        const float max = -3.0f * curve.animationCurves.max.Evaluate(t);
        // The min member is built from the min curve only in the two random states.
        const float min = state == kMMCTwoCurves ? -3.0f * curve.animationCurves.min.Evaluate(t) : max;
        EXPECT_NEAR(max, curve.polyCurves.max.Evaluate(t), 1e-5) << state;
        EXPECT_NEAR(min, curve.polyCurves.min.Evaluate(t), 1e-5) << state;
        // One curve ignores r, while two curves give 0.6 * min + 0.4 * max at r 0.4. The tolerance
        // allows for rounding, as polynomials and keys reach the value by different arithmetic.
        EXPECT_NEAR(state == kMMCCurve ? max : (1 - r) * min + r * max, curve.Evaluate(t, r), 1e-5) << state;
    }
}

// Time plays no part in this state: only the value of each curve's first key is read. The later
// keys of 100 and -100 are there to show up in the result if t were used.
TEST(MinMaxCurve, TwoConstantsReadFirstKeysAndTakeAMissingKeyAsZero)
{
    MinMaxCurve curve;
    curve.minMaxState = kMMCTwoConstants;
    curve.scalar = 2.0f;
    curve.animationCurves.max = MakeCurve({Key(0, 3), Key(1, 100)});
    curve.animationCurves.min = MakeCurve({Key(0, 1), Key(1, -100)});
    // The constants are 1 * 2 = 2 and 3 * 2 = 6, so r 0.25 gives 1.5 + 1.5 = 3.
    ExpectEveryPathGives(curve, 0.9f, 0.25f, 0.75f * 2.0f + 0.25f * 6.0f, "first keys");

    // A stored min curve without keys.
    curve.animationCurves.min = FloatCurve();
    curve.RebuildOptimizedCurves();
    EXPECT_FLOAT_EQ(0.5f * 2.0f * 3.0f, curve.Evaluate(0.5f, 0.5f));
    EXPECT_FLOAT_EQ(0.5f * 2.0f * 3.0f, curve.EvaluateSlow(0.5f, 0.5f));
    // Naming the mode takes the loop through the keys whatever the rebuild above left in the flag.
    EXPECT_FLOAT_EQ(0.5f * 2.0f * 3.0f, Evaluate<kEMSlow>(curve, 0.5f, 0.5f));
    // No rebuild follows, so a result of 0 shows that the current keys were read; values kept from
    // the earlier rebuild would still give 3.
    curve.animationCurves.max = FloatCurve();
    EXPECT_EQ(0.0f, curve.Evaluate(0.5f, 0.5f));
}

// ---------------------------------------------------------------------------------------------------------------
// Ranges

TEST(MinMaxCurve, FindMinMaxSpansTheCurvesTimesTheScalar)
{
    // Both keys are 0 and the curve is 4t(1 - t), so its top of 1 at t 0.5 lies between the keys.
    // A range taken from key values alone would miss it.
    const FloatCurve hump = MakeCurve({Key(0, 0, 0, 4), Key(1, 0, -4, 0)});   // 0..1
    const FloatCurve low = MakeCurve({Key(0, -2), Key(1, -1)});
    struct Case
    {
        const char* name;
        short state;
        float scalar;
        Vector2f expected;
    };
    // The pair is found first and multiplied afterwards, without sorting: (-2, 1) times -1 stays
    // in place as (2, -1). Two constants evaluate only to the first keys, here -2 and 0, yet their
    // range covers the whole curves and reaches 1.
    const Case cases[] = {
        {"scalar state still spans the max curve", kMMCScalar, 2.0f, Vector2f(0, 2)},
        {"curve", kMMCCurve, 2.0f, Vector2f(0, 2)},
        {"negative scalar reverses the pair", kMMCCurve, -2.0f, Vector2f(0, -2)},
        {"two curves", kMMCTwoCurves, 2.0f, Vector2f(-4, 2)},
        {"two constants span whole curves", kMMCTwoConstants, 1.0f, Vector2f(-2, 1)},
        {"two curves, negative", kMMCTwoCurves, -1.0f, Vector2f(2, -1)},
    };
    for (const Case& c : cases)
    {
        MinMaxCurve curve;
        curve.minMaxState = c.state;
        curve.scalar = c.scalar;
        curve.animationCurves.max = hump;
        curve.animationCurves.min = low;
        // x is the scaled lowest value and y the scaled highest, so x exceeds y under a negative
        // scalar and callers cannot assume an ordered pair.
        const Vector2f range = curve.FindMinMax();
        EXPECT_FLOAT_EQ(c.expected.x, range.x) << c.name;
        EXPECT_FLOAT_EQ(c.expected.y, range.y) << c.name;
    }
}

TEST(MinMaxCurve, IntegralRangesAgreeWhetherOptimizedOrBuiltOnDemand)
{
    // Scaled by 2: the max curve 8 - 16t integrates to 8t - 8t², top 2 at 0.5; the min curve -2 to -2t.
    MinMaxCurve curve;
    curve.minMaxState = kMMCTwoCurves;
    curve.scalar = 2.0f;
    curve.animationCurves.max = MakeCurve({Key(0, 4, -8, -8), Key(1, -4, -8, -8)});
    curve.animationCurves.min = MakeCurve({Key(0, -1), Key(1, -1)});
    curve.RebuildOptimizedCurves();
    ASSERT_TRUE(curve.isOptimizedCurve);
    // The two ends come from different curves: the min curve's integral falls to -2 at t 1, and
    // the max curve's peaks at 2 halfway and returns to 0.
    const Vector2f optimized = curve.FindMinMaxIntegrated();
    EXPECT_NEAR(-2.0f, optimized.x, 1e-5);
    EXPECT_NEAR(2.0f, optimized.y, 1e-5);
    const Vector2f optimizedTwice = curve.FindMinMaxDoubleIntegrated();

    // Clearing the flag while keeping the keys makes the range functions build the full form on
    // demand, so both routes work from the same curves.
    curve.isOptimizedCurve = false;
    const Vector2f full = curve.FindMinMaxIntegrated();
    EXPECT_NEAR(-2.02f, full.x, 1e-5);   // the full form's last segment ends at 1.01
    EXPECT_NEAR(2.0f, full.y, 1e-5);
    const Vector2f fullTwice = curve.FindMinMaxDoubleIntegrated();
    EXPECT_NEAR(optimizedTwice.x, fullTwice.x, 1e-5);
    EXPECT_NEAR(optimizedTwice.y, fullTwice.y, 1e-5);
    // min: -t²; max: 4t² - 8t³/3, rising to 4/3: both reach their extremes at the last sample.
    EXPECT_NEAR(-1.0f, fullTwice.x, 1e-4);
    EXPECT_NEAR(4.0f / 3.0f, fullTwice.y, 1e-4);

    // Only the curves the state reads must fit the full form.
    MinMaxAnimationCurves curves;
    curves.max = MakeCurve({Key(0, 0), Key(1, 1)});
    // Twelve keys are more than the full form accepts.
    for (int i = 0; i < 12; ++i)
        curves.min.m_Curve.push_back(Key(i / 11.0f, (float)i));
    // The one-curve state never looks at the min curve, so its length does not matter. Two
    // constants are refused as well, even though evaluating that state needs just the first key.
    EXPECT_TRUE(CurvesSupportProcedural(curves, kMMCCurve));
    EXPECT_FALSE(CurvesSupportProcedural(curves, kMMCTwoCurves));
    EXPECT_FALSE(CurvesSupportProcedural(curves, kMMCTwoConstants));
}

TEST(MinMaxCurve, BuildCurvesBuildsMinOnlyAfterMax)
{
    MinMaxAnimationCurves curves;
    curves.max = MakeCurve({Key(0, 0), Key(0.2f, 1), Key(0.4f, 2), Key(1, 3)});   // four keys: no fit
    curves.min = MakeCurve({Key(0, 5), Key(1, 5)});
    MinMaxOptimizedPolyCurves poly;
    // A marker value: it survives only if the failed max curve stops the build before the min
    // polynomials are written.
    poly.min.timeValue = 0.125f;
    EXPECT_FALSE(BuildCurves(poly, curves, 1.0f, kMMCTwoCurves));
    EXPECT_EQ(0.125f, poly.min.timeValue);   // untouched

    // The min curve alone not fitting fails the build too.
    std::swap(curves.max, curves.min);
    EXPECT_FALSE(BuildCurves(poly, curves, 1.0f, kMMCTwoCurves));
    // The four-key curve is now the min curve, which this state does not read. The min polynomials
    // are filled from the max curve instead, hence the 5 below.
    EXPECT_TRUE(BuildCurves(poly, curves, 1.0f, kMMCCurve));
    EXPECT_EQ(5.0f, poly.min.Evaluate(0.5f));
}

// ---------------------------------------------------------------------------------------------------------------
// Stored form

MinMaxCurve SampleCurve()
{
    // Three keys from 0 to 1 and two keys both fit the optimized form. The read-back test asserts
    // this, so a longer sample would stop it early.
    MinMaxCurve curve;
    curve.scalar = 1.5f;
    curve.minMaxState = kMMCTwoCurves;
    curve.animationCurves.max = MakeCurve({Key(0, 1, 0, 2), Key(0.4f, 3, -1, 1), Key(1, 2, 0.5f, 0)});
    curve.animationCurves.max.m_PostInfinity = 1;
    curve.animationCurves.min = MakeCurve({Key(0, -1), Key(1, 0.5f, 2, 2)});
    return curve;
}

// Compares keys byte for byte, which is stricter than comparing floats: 0 and -0 would differ. The
// count is asserted first so that memcmp stays inside both arrays; a failed assertion leaves this
// helper but not the calling test.
void ExpectSameKeys(const FloatCurve& expected, const FloatCurve& actual, const std::string& what)
{
    ASSERT_EQ(expected.GetKeyCount(), actual.GetKeyCount()) << what;
    EXPECT_EQ(0, std::memcmp(expected.m_Curve.data(), actual.m_Curve.data(),
                             expected.GetKeyCount() * sizeof(KeyframeTpl<float>)))
        << what;
    EXPECT_EQ(expected.m_PreInfinity, actual.m_PreInfinity) << what;
    EXPECT_EQ(expected.m_PostInfinity, actual.m_PostInfinity) << what;
}

TEST(MinMaxCurve, ReadsBackThroughEveryReaderAndRebuildsItsOptimizedForm)
{
    MinMaxCurve source = SampleCurve();
    const std::vector<uint8_t> native = WriteToBytes(source);
    // scalar, two curves (count, keys of 16 bytes, two modes), state and padding.
    EXPECT_EQ(4 + (4 + 3 * 16 + 8) + (4 + 2 * 16 + 8) + 4, native.size());
    const std::vector<uint8_t> swapped = WriteInByteOrder(source, true);
    ASSERT_EQ(native.size(), swapped.size());
    TypeTree tree;
    BuildTypeTree(source, tree);

    // The reference polynomials come from rebuilding an untouched copy, never from the bytes, so a
    // match shows that the read itself ran the rebuild.
    MinMaxCurve expected = SampleCurve();
    expected.RebuildOptimizedCurves();
    ASSERT_TRUE(expected.isOptimizedCurve);

    const char* const ways[] = {"streamed", "streamed, swapped", "safe", "safe, swapped"};
    for (int way = 0; way < 4; ++way)
    {
        // A target whose derived state is stale: four keys that do not fit, flag set.
        MinMaxCurve target;
        target.animationCurves.max = MakeCurve({Key(0, 0), Key(0.2f, 1), Key(0.4f, 2), Key(1, 3)});
        target.isOptimizedCurve = true;
        target.polyCurves.max.timeValue = 0.75f;

        // The low bit of way picks the byte order and the values below 2 pick the streamed reader,
        // in step with the names above: way 3 is safe and swapped.
        const bool swap = (way & 1) != 0;
        const std::vector<uint8_t>& bytes = swap ? swapped : native;
        if (way < 2)
        {
            // Swapping has to be chosen twice, as the template argument and as the flag, and the
            // two must agree with the bytes passed in.
            const ReadResult r = swap ? ReadFromBytes<true>(bytes, target, kSwapEndianess)
                                      : ReadFromBytes<false>(bytes, target);
            EXPECT_FALSE(r.outOfBounds) << ways[way];
            // Ending exactly at the size shows that the trailing padding was consumed too;
            // otherwise whatever followed the curve in a stream would be read from the wrong
            // offset.
            EXPECT_EQ(bytes.size(), r.end) << ways[way];
        }
        else
        {
            const SafeReadResult r =
                SafeReadWith(tree, bytes, swap, [&](SafeBinaryRead& reader) { reader.Transfer(target, "Base"); });
            EXPECT_FALSE(r.outOfBounds) << ways[way];
        }

        EXPECT_EQ(1.5f, target.scalar) << ways[way];
        EXPECT_EQ(kMMCTwoCurves, target.minMaxState) << ways[way];
        ExpectSameKeys(source.animationCurves.max, target.animationCurves.max, std::string(ways[way]) + " max");
        ExpectSameKeys(source.animationCurves.min, target.animationCurves.min, std::string(ways[way]) + " min");
        EXPECT_TRUE(target.isOptimizedCurve) << ways[way];
        // Exact bytes can be expected because both sides ran the same rebuild on identical keys,
        // scalar and state. The stale timeValue of 0.75 must be gone as well.
        EXPECT_EQ(0, std::memcmp(&expected.polyCurves, &target.polyCurves, sizeof(MinMaxOptimizedPolyCurves)))
            << ways[way];
    }

    // A read of curves that do not fit clears the flag.
    MinMaxCurve tooLong;
    tooLong.minMaxState = kMMCCurve;
    tooLong.animationCurves.max = MakeCurve({Key(0, 0), Key(0.2f, 1), Key(0.4f, 2), Key(1, 3)});
    const std::vector<uint8_t> tooLongBytes = WriteToBytes(tooLong);
    MinMaxCurve read;
    // Set beforehand so that a false flag afterwards can only come from the read, not from the
    // default of a new curve.
    read.isOptimizedCurve = true;
    ReadFromBytes<false>(tooLongBytes, read);
    EXPECT_FALSE(read.isOptimizedCurve);
    EXPECT_EQ(kEMSlow, read.GetEvalMode());
}

TEST(MinMaxCurve, TypeTreeListsTheStoredFieldsInOrder)
{
    MinMaxCurve curve;
    TypeTree tree;
    BuildTypeTree(curve, tree);
    EXPECT_STREQ("MinMaxCurve", tree.Root().Type());
    std::vector<std::string> fields;
    // Node 0 is the root, so the walk starts at 1. Keeping depth 1 leaves out the nodes nested
    // inside the two curves.
    for (size_t i = 1; i < tree.GetNodes().size(); ++i)
    {
        TypeTreeIterator it(&tree, i);
        if (it.GetNode().m_Depth == 1)
            fields.push_back(std::string(it.Name()) + ":" + it.Type());
    }
    // The stored names are maxCurve and minCurve, not the member names, and data is matched to
    // these fields, so their names, types and order are part of the format.
    const std::vector<std::string> expected = {"scalar:float", "maxCurve:AnimationCurve", "minCurve:AnimationCurve",
                                               "minMaxState:SInt16"};
    EXPECT_EQ(expected, fields);
}
}
