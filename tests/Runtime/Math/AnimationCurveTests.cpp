/*
 * Compares the evaluation paths of AnimationCurveTpl with values worked out by hand and with
 * EvaluateWithoutCache as the reference, for float, vector and rotation curves. Evaluate keeps its
 * last segment in m_Cache and EvaluateClamp keeps one in m_ClampCache; the tests read these
 * members directly to see what was stored and when it was reused. AddKey, RemoveKeys and
 * ScaleCurveTime change the keys and so must leave m_Cache empty, or a later call could answer
 * from an old segment. Tests that push keys straight into m_Curve do so before the first
 * evaluation.
 */
#include <gtest/gtest.h>

#include <algorithm>
#include <cmath>
#include <cstring>
#include <limits>
#include <random>
#include <vector>

#include "Runtime/Math/AnimationCurve.h"
#include "Runtime/Serialize/SerializeTestSupport.h"

namespace
{
const float kInf = std::numeric_limits<float>::infinity();

typedef AnimationCurveTpl<float> FloatCurve;
typedef AnimationCurveTpl<Vector3f> VectorCurve;
typedef AnimationCurveTpl<Quaternionf> RotationCurve;

template<class T>
KeyframeTpl<T> Key(float time, const T& value, const T& inSlope, const T& outSlope)
{
    KeyframeTpl<T> key(time, value);
    key.inSlope = inSlope;
    key.outSlope = outSlope;
    return key;
}

// The modes are 0 for ping-pong, 1 for repeat and 2 for clamp. Keys are appended as given, without
// sorting, so callers list them in time order. This also allows two keys at one time, which AddKey
// would refuse.
FloatCurve MakeCurve(std::initializer_list<KeyframeTpl<float> > keys, int pre = 2, int post = 2)
{
    FloatCurve curve;
    for (const KeyframeTpl<float>& key : keys)
        curve.m_Curve.push_back(key);
    curve.m_PreInfinity = pre;
    curve.m_PostInfinity = post;
    return curve;
}

// Keys (0, 0) and (1, 1) with zero slopes.
FloatCurve UnitRamp(int pre, int post)
{
    return MakeCurve({KeyframeTpl<float>(0, 0), KeyframeTpl<float>(1, 1)}, pre, post);
}

template<class Cache>
bool SameCache(const Cache& a, const Cache& b)
{
    // Compares bytes, which is stricter than ==: a coefficient that went from 0 to -0 would count
    // as a change.
    return std::memcmp(&a, &b, sizeof(Cache)) == 0;
}

template<class T>
bool IsEmptyCache(const typename AnimationCurveTpl<T>::Cache& cache)
{
    // An empty cache starts at infinity. No finite time is at or after that, so the first
    // evaluation cannot take it for a hit.
    return cache.index == 0 && cache.time == kInf;
}

float ReferenceWithoutCache(const FloatCurve& curve, float t)
{
    float value = 0;
    curve.EvaluateWithoutCache(t, value);
    return value;
}
}

TEST(AnimationCurve, NewCurveClampsBothWaysWithEmptyCachesAndKeysUnderTheArrayLabel)
{
    FloatCurve curve;
    EXPECT_EQ(2, curve.m_PreInfinity);
    EXPECT_EQ(2, curve.m_PostInfinity);
    EXPECT_EQ(61, curve.m_Curve.get_memory_label());
    EXPECT_TRUE(IsEmptyCache<float>(curve.m_Cache));
    EXPECT_TRUE(IsEmptyCache<float>(curve.m_ClampCache));
    RotationCurve rotations;
    EXPECT_TRUE(IsEmptyCache<Quaternionf>(rotations.m_ClampCache));

    KeyframeTpl<float> key(3, 4);
    EXPECT_EQ(0.0f, key.inSlope);
    EXPECT_EQ(0.0f, key.outSlope);
}

TEST(AnimationCurve, EvaluateOverTwoKeysByWrapMode)
{
    struct Case
    {
        int pre, post;
        // Worked values: s = 0.25 gives 3 * 0.0625 - 2 * 0.015625 = 0.15625, and s = 0.75 gives
        // 1.6875 - 0.84375 = 0.84375. Under repeat -0.75 lies 0.25 into the repetition before the
        // keys; under ping-pong -0.25 is mirrored to 0.25.
        float time, expected;
    };
    // Zero slopes: the segment is 3s^2 - 2s^3.
    const Case cases[] = {
        {2, 2, 0.5f, 0.5f},
        {2, 2, 1.0f, 1.0f},
        {2, 1, 1.0f, 0.0f},     // t = end wraps to the first key under repeat
        {2, 0, 1.25f, 0.84375f}, // ping-pong: the value at 0.75
        {2, 2, 7.0f, 1.0f},
        {2, 2, -5.0f, 0.0f},
        {1, 2, -0.75f, 0.15625f}, // repeat before: the value at 0.25
        {0, 2, -0.25f, 0.15625f}, // ping-pong before: the value at 0.25
        {1, 1, 3.5f, 0.5f},
    };
    for (const Case& c : cases)
    {
        // A new curve for each case, so no segment cached by an earlier case can answer.
        // Evaluating twice then checks the value both from an empty cache and from the one the
        // first call left.
        FloatCurve curve = UnitRamp(c.pre, c.post);
        EXPECT_FLOAT_EQ(c.expected, curve.Evaluate(c.time)) << c.pre << "/" << c.post << " at " << c.time;
        EXPECT_FLOAT_EQ(c.expected, curve.Evaluate(c.time)) << "cached, " << c.pre << "/" << c.post << " at " << c.time;
    }

    FloatCurve pingPong = UnitRamp(2, 0);
    EXPECT_EQ(pingPong.Evaluate(0.75f), pingPong.Evaluate(1.25f));
}

TEST(AnimationCurve, ClampBeforeTheKeysCachesAThousandSecondsBack)
{
    FloatCurve curve = UnitRamp(2, 2);
    EXPECT_EQ(0.0f, curve.Evaluate(-5));
    // The cached stretch before the keys runs from -5 - 1000 = -1005 up to the first key at 0, so
    // times in between can reuse it. coeff[3] is the constant term and holds the value of the
    // first key.
    EXPECT_EQ(-1005.0f, curve.m_Cache.time);
    EXPECT_EQ(0.0f, curve.m_Cache.timeEnd);
    EXPECT_EQ(0.0f, curve.m_Cache.coeff[3]);

    EXPECT_EQ(1.0f, curve.Evaluate(4));
    // Past the last key the stretch starts at that key and has no end, so any later time falls
    // into it.
    EXPECT_EQ(1.0f, curve.m_Cache.time);
    EXPECT_EQ(kInf, curve.m_Cache.timeEnd);

    EXPECT_EQ(0.0f, curve.EvaluateClamp(-5));
    EXPECT_EQ(-1005.0f, curve.m_ClampCache.time);
    EXPECT_EQ(0.0f, curve.m_ClampCache.timeEnd);
}

TEST(AnimationCurve, OneKeyHoldsItsValueUnderEveryMode)
{
    // 3 and 8 lie outside the three wrap modes used elsewhere here. With a single key the mode
    // must make no difference.
    const int modes[] = {0, 1, 2, 3, 8};
    const float times[] = {-100, -1, 2, 2.5f, 40};
    for (int pre : modes)
        for (int post : modes)
        {
            // The slopes 3 and -3 are there to be ignored: following them away from the key would
            // give something other than 7.
            FloatCurve curve = MakeCurve({Key(2.0f, 7.0f, 3.0f, -3.0f)}, pre, post);
            VectorCurve vectors;
            vectors.m_Curve.push_back(KeyframeTpl<Vector3f>(2, Vector3f(1, 2, 3)));
            RotationCurve rotations;
            rotations.m_Curve.push_back(KeyframeTpl<Quaternionf>(2, Quaternionf(0.5f, 0.5f, 0.5f, 0.5f)));
            for (float t : times)
            {
                EXPECT_EQ(7.0f, curve.Evaluate(t)) << pre << "/" << post << " at " << t;
                EXPECT_EQ(7.0f, curve.EvaluateClamp(t));
                EXPECT_EQ(7.0f, ReferenceWithoutCache(curve, t));
                // One key spans no time, so there is no length to wrap by and the result is the
                // time of the key itself.
                EXPECT_EQ(2.0f, curve.WrapTime(t));
                EXPECT_EQ(Vector3f(1, 2, 3), vectors.EvaluateClamp(t));
                EXPECT_EQ(Quaternionf(0.5f, 0.5f, 0.5f, 0.5f), rotations.EvaluateClamp(t));
            }
        }
}

TEST(AnimationCurve, EmptyCurvesGiveZeroAndAnEmptyRange)
{
    FloatCurve curve;
    EXPECT_EQ(0.0f, curve.Evaluate(3));
    EXPECT_EQ(0.0f, curve.EvaluateClamp(3));
    // Starts at 5 to show that an empty curve writes 0 to the output instead of leaving it alone.
    float value = 5;
    curve.EvaluateWithoutCache(3, value);
    EXPECT_EQ(0.0f, value);
    // The empty range runs from +infinity to -infinity, so its begin lies after its end. Merging
    // it with another range by min and max gives that other range.
    EXPECT_EQ(kInf, curve.GetRange().first);
    EXPECT_EQ(-kInf, curve.GetRange().second);

    VectorCurve vectors;
    EXPECT_EQ(Vector3f(0, 0, 0), vectors.EvaluateClamp(1));
    EXPECT_EQ(kInf, vectors.GetRange().first);
    EXPECT_EQ(-kInf, vectors.GetRange().second);
    RotationCurve rotations;
    // An empty rotation curve gives four zeros, not the identity rotation.
    EXPECT_EQ(Quaternionf(0, 0, 0, 0), rotations.EvaluateClamp(1));
    EXPECT_EQ(-kInf, rotations.GetRange().second);
}

TEST(AnimationCurve, CachedEvaluationMatchesTheUncachedForRandomCurvesAndEveryModePair)
{
    // The fixed seed gives the same curves on every run, so the trial number in a failure message
    // is enough to find the curve again.
    std::mt19937 random(1234);
    std::uniform_real_distribution<float> unit(0.0f, 1.0f);
    for (int trial = 0; trial < 60; ++trial)
    {
        // Gives 2 to 6 keys. The step added to time below is at least 0.05, so the keys stay in
        // order and no two share a time.
        const int keyCount = 2 + trial % 5;
        FloatCurve base;
        float time = -2.0f + 4.0f * unit(random);
        for (int k = 0; k < keyCount; ++k)
        {
            base.m_Curve.push_back(Key(time, -5.0f + 10.0f * unit(random), -4.0f + 8.0f * unit(random),
                                       -4.0f + 8.0f * unit(random)));
            time += 0.05f + 2.0f * unit(random);
        }
        const float begin = base.GetRange().first, end = base.GetRange().second, range = end - begin;

        for (int pre = 0; pre < 3; ++pre)
            for (int post = 0; post < 3; ++post)
            {
                // base itself is never evaluated, so this copy starts with empty caches and
                // nothing from the previous pair of modes carries over.
                FloatCurve curve = base;
                curve.m_PreInfinity = pre;
                curve.m_PostInfinity = post;

                // A grid that keeps clear of the repetition boundaries, where the value may jump and which side a
                // time falls on is a matter of rounding.
                std::vector<float> times;
                // The grid covers three lengths of the curve before it and three after it. Before
                // rounding, a point meets a boundary only if 7 * (2 * step + 1) = 1402 * k. The
                // left side is odd and the right side even, so points stay at least range / 1402
                // away.
                for (int step = 0; step <= 700; ++step)
                    times.push_back(begin - 3.0f * range + 7.0f * range * ((float)step + 0.5f) / 701.0f);
                float low = kInf, high = -kInf;
                for (float t : times)
                {
                    const float v = ReferenceWithoutCache(curve, t);
                    low = std::min(low, v);
                    high = std::max(high, v);
                }
                // Scales with the spread of the values on the grid, as rounding errors grow with
                // them, but does not fall below 1e-4 for flat curves.
                const float tolerance = 1e-4f * std::max(1.0f, high - low);

                for (float t : times)
                {
                    if (t == end)
                        continue; // only Evaluate wraps t = end to the first key under repeat
                    const float cached = curve.Evaluate(t);
                    ASSERT_NEAR(ReferenceWithoutCache(curve, t), cached, tolerance)
                        << "trial " << trial << ", modes " << pre << "/" << post << ", t " << t;

                    // A second time in the cached segment (or repetition) reuses the cache untouched.
                    const FloatCurve::Cache before = curve.m_Cache;
                    if (before.time <= t && t < before.timeEnd)
                    {
                        // Picks a time that is sure to lie in the cached interval: for 2 to 3 that
                        // is 2.5. An interval without an end has no finite middle, so there one
                        // second after t is used.
                        const float second = std::isinf(before.timeEnd) ? t + 1.0f : before.time + 0.5f * (before.timeEnd - before.time);
                        const float value = curve.Evaluate(second);
                        EXPECT_TRUE(SameCache(before, curve.m_Cache)) << "trial " << trial << ", t " << t;
                        ASSERT_NEAR(ReferenceWithoutCache(curve, second), value, tolerance);
                    }
                }
            }
    }
}

TEST(AnimationCurve, EvaluateClampMatchesTheClampedUncachedCurve)
{
    std::mt19937 random(99);
    std::uniform_real_distribution<float> unit(0.0f, 1.0f);
    for (int trial = 0; trial < 20; ++trial)
    {
        FloatCurve curve;
        float time = 0;
        for (int k = 0; k < 2 + trial % 5; ++k)
        {
            curve.m_Curve.push_back(Key(time, 10.0f * unit(random), -3.0f + 6.0f * unit(random), -3.0f + 6.0f * unit(random)));
            time += 0.1f + unit(random);
        }
        const float begin = curve.GetRange().first, end = curve.GetRange().second;
        // Runs from 2 before the first key to 2 after the last, so both held ends are covered. The
        // step is far smaller than the least gap of 0.1 between keys, so most calls find their
        // segment already cached.
        for (float t = begin - 2.0f; t < end + 2.0f; t += 0.0137f)
            ASSERT_NEAR(ReferenceWithoutCache(curve, t), curve.EvaluateClamp(t), 1e-3f) << "trial " << trial << ", t " << t;
    }
}

TEST(AnimationCurve, InfiniteSlopesStepTheSegment)
{
    struct Case
    {
        float outSlope0, inSlope1;
    };
    // An infinite slope on either side of the segment is enough to hold the left value 1 up to the
    // right key, where the value jumps to 5.
    const Case cases[] = {{kInf, 0.0f}, {0.0f, kInf}, {kInf, kInf}};
    for (const Case& c : cases)
    {
        FloatCurve curve = MakeCurve({Key(0.0f, 1.0f, 0.0f, c.outSlope0), Key(1.0f, 5.0f, c.inSlope1, 0.0f)});
        EXPECT_EQ(1.0f, curve.Evaluate(0.5f));
        EXPECT_EQ(1.0f, curve.EvaluateClamp(0.75f));
        EXPECT_EQ(1.0f, ReferenceWithoutCache(curve, 0.25f));
        EXPECT_EQ(5.0f, curve.Evaluate(1.0f));
    }

    // Vector components step alone.
    VectorCurve vectors;
    vectors.m_Curve.push_back(Key(0.0f, Vector3f(1, 2, 3), Vector3f(0, 0, 0), Vector3f(kInf, 0, 0)));
    vectors.m_Curve.push_back(Key(1.0f, Vector3f(5, 6, 7), Vector3f(0, 0, kInf), Vector3f(0, 0, 0)));
    // x steps because of the out slope of the left key and keeps 1, z steps because of the in
    // slope of the right key and keeps 3. y has zero slopes and is halfway between 2 and 6.
    EXPECT_EQ(Vector3f(1, 4, 3), vectors.EvaluateClamp(0.5f));

    // One infinite rotation component steps all four.
    for (int c = 0; c < 4; ++c)
    {
        Quaternionf stepped(0, 0, 0, 0);
        stepped[c] = kInf;
        for (int side = 0; side < 2; ++side)
        {
            RotationCurve rotations;
            rotations.m_Curve.push_back(Key(0.0f, Quaternionf(0, 0, 0, 1), Quaternionf(0, 0, 0, 0),
                                            side == 0 ? stepped : Quaternionf(0, 0, 0, 0)));
            rotations.m_Curve.push_back(Key(1.0f, Quaternionf(1, 1, 1, 0), side == 1 ? stepped : Quaternionf(0, 0, 0, 0),
                                            Quaternionf(0, 0, 0, 0)));
            EXPECT_EQ(Quaternionf(0, 0, 0, 1), rotations.EvaluateClamp(0.5f)) << "component " << c << ", side " << side;
        }
    }

    // Rotations are the raw per-component cubic, not normalised.
    RotationCurve smooth;
    smooth.m_Curve.push_back(KeyframeTpl<Quaternionf>(0, Quaternionf(0, 0, 0, 1)));
    smooth.m_Curve.push_back(KeyframeTpl<Quaternionf>(1, Quaternionf(1, 0, 0, 0)));
    // Halfway with zero slopes each component is the plain average, so the result has length of
    // about 0.707; a normalised rotation would have 0.707 in both places.
    EXPECT_EQ(Quaternionf(0.5f, 0, 0, 0.5f), smooth.EvaluateClamp(0.5f));
}

TEST(AnimationCurve, KeysAtOneTimeUseTheNarrowestWidthInTheCacheAndTheLeftKeyUncached)
{
    FloatCurve curve = MakeCurve({KeyframeTpl<float>(0, 2), KeyframeTpl<float>(0, 7)});
    FloatCurve::Cache cache;
    // Builds the segment directly from keys 0 and 1, without the search, so both keys at time 0
    // really form one segment.
    curve.CalculateCacheData(cache, 0, 1, 0.0f);
    // The true width is 0 and dividing by it would not give finite coefficients, so 0.0001 takes
    // its place. The checks below are exact, so the order of operations in the expected values
    // matters: regrouping them could change the last bit.
    const float dx = 0.0001f;
    const float invDx2 = 1.0f / (dx * dx);
    EXPECT_EQ(0, cache.index);
    EXPECT_EQ(0.0f, cache.time);
    // The end equals the start, so no time lies inside the interval and the steep coefficients are
    // not reused for a later time.
    EXPECT_EQ(0.0f, cache.timeEnd);
    EXPECT_EQ(((0.0f + 0.0f - 5.0f - 5.0f) * invDx2) / dx, cache.coeff[0]);
    EXPECT_EQ(invDx2 * (5.0f + 5.0f + 5.0f), cache.coeff[1]);
    EXPECT_EQ(0.0f, cache.coeff[2]);
    EXPECT_EQ(2.0f, cache.coeff[3]);

    EXPECT_EQ(2.0f, ReferenceWithoutCache(curve, 0.0f));
}

TEST(AnimationCurve, AddKeyInsertsInTimeOrderAndRefusesAnExistingTime)
{
    FloatCurve curve = MakeCurve({KeyframeTpl<float>(0, 0), KeyframeTpl<float>(1, 1), KeyframeTpl<float>(2, 4)});
    curve.Evaluate(0.5f);
    curve.EvaluateClamp(1.5f);

    EXPECT_EQ(-1, curve.AddKey(KeyframeTpl<float>(1, 9)));
    ASSERT_EQ(3, curve.GetKeyCount());
    EXPECT_EQ(1.0f, curve.GetKey(1).value);
    // The caches are emptied even though the key was refused and the keys did not change.
    EXPECT_TRUE(IsEmptyCache<float>(curve.m_Cache));
    EXPECT_TRUE(IsEmptyCache<float>(curve.m_ClampCache));

    struct Case
    {
        float time;
        int index;
    };
    // The index is the one at the moment of insertion, with the keys of the earlier cases already
    // in place: 0.5 lands at 2, behind -1 and 0.
    const Case cases[] = {{1.5f, 2}, {-1.0f, 0}, {5.0f, 5}, {0.5f, 2}};
    for (const Case& c : cases)
        EXPECT_EQ(c.index, curve.AddKey(KeyframeTpl<float>(c.time, 3))) << c.time;
    const float expected[] = {-1, 0, 0.5f, 1, 1.5f, 2, 5};
    ASSERT_EQ(7, curve.GetKeyCount());
    for (int i = 0; i < 7; ++i)
        EXPECT_EQ(expected[i], curve.GetKey(i).time);

    RotationCurve rotations;
    EXPECT_EQ(0, rotations.AddKey(KeyframeTpl<Quaternionf>(2, Quaternionf())));
    EXPECT_EQ(0, rotations.AddKey(KeyframeTpl<Quaternionf>(1, Quaternionf())));
    EXPECT_EQ(-1, rotations.AddKey(KeyframeTpl<Quaternionf>(2, Quaternionf())));
}

TEST(AnimationCurve, RemoveKeysRemovesTheRangeAndRefusesARangeOutsideTheCurve)
{
    FloatCurve curve;
    for (int i = 0; i < 5; ++i)
        curve.AddKey(KeyframeTpl<float>((float)i, (float)i));
    curve.Evaluate(0.5f);
    // The end is exclusive: keys 1 and 2 go, and the times 0, 3 and 4 remain.
    curve.RemoveKeys(1, 3);
    ASSERT_EQ(3, curve.GetKeyCount());
    EXPECT_EQ(0.0f, curve.GetKey(0).time);
    EXPECT_EQ(3.0f, curve.GetKey(1).time);
    EXPECT_TRUE(IsEmptyCache<float>(curve.m_Cache));

    LogRecorder log;
    // The three refused calls have an end past the last key, a negative start and a start after
    // the end. None of them removes a key, and they log one message each.
    curve.RemoveKeys(2, 9);
    curve.RemoveKeys(-1, 1);
    curve.RemoveKeys(2, 1);
    EXPECT_EQ(3, curve.GetKeyCount());
    EXPECT_EQ(3u, log.Count("the key range is outside the curve"));
}

TEST(AnimationCurve, ScaleCurveTimeStretchesEveryValueType)
{
    FloatCurve curve = MakeCurve({Key(0.0f, 0.0f, 0.0f, 2.0f), Key(1.0f, 3.0f, -1.0f, 1.0f), Key(3.0f, -2.0f, 0.5f, 0.0f)}, 1, 0);
    FloatCurve original = curve;
    VectorCurve vectors;
    vectors.m_Curve.push_back(Key(0.0f, Vector3f(1, 2, 3), Vector3f(0, 0, 0), Vector3f(1, -2, 4)));
    vectors.m_Curve.push_back(Key(2.0f, Vector3f(-1, 5, 0), Vector3f(3, 1, -1), Vector3f(0, 0, 0)));
    VectorCurve originalVectors = vectors;
    RotationCurve rotations;
    rotations.m_Curve.push_back(Key(0.0f, Quaternionf(0, 0, 0, 1), Quaternionf(0, 0, 0, 0), Quaternionf(1, 0, 0, -1)));
    rotations.m_Curve.push_back(Key(1.0f, Quaternionf(0.7f, 0, 0, 0.7f), Quaternionf(0, 1, 0, 0), Quaternionf(0, 0, 0, 0)));
    RotationCurve originalRotations = rotations;

    // Fills the cache first, so the check below shows that scaling emptied it and not that it had
    // never been used.
    curve.Evaluate(0.5f);
    ScaleCurveTime(curve, 2.0f);
    ScaleCurveTime(vectors, 2.0f);
    ScaleCurveTime(rotations, 2.0f);
    EXPECT_TRUE(IsEmptyCache<float>(curve.m_Cache));
    // The keys span 0 to 3, so this range also covers repeat before them and ping-pong after them.
    // The scaled curve at 2t must equal the original at t, which needs the slopes halved as well
    // as the key times doubled.
    for (float t = -4.0f; t < 8.0f; t += 0.173f)
    {
        EXPECT_NEAR(original.Evaluate(t), curve.Evaluate(2.0f * t), 1e-4f) << t;
        EXPECT_TRUE(CompareApproximately(originalVectors.EvaluateClamp(t), vectors.EvaluateClamp(2.0f * t), 1e-4f)) << t;
        EXPECT_TRUE(CompareApproximately(originalRotations.EvaluateClamp(t), rotations.EvaluateClamp(2.0f * t), 1e-4f)) << t;
    }
}

TEST(AnimationCurve, KeysAllAtOneTimeClampInsteadOfRepeating)
{
    for (int mode = 0; mode < 2; ++mode)
    {
        FloatCurve curve = MakeCurve({KeyframeTpl<float>(1, 3), KeyframeTpl<float>(1, 8)}, mode, mode);
        const float times[] = {0, 1, 5};
        // Times before the shared key time give the first value, 3, and from that time on the last
        // key decides, so both 1 and 5 give 8.
        const float expected[] = {3, 8, 8};
        // The second round starts with the cache left by time 5, so it also shows that this cache
        // gives no wrong answer for the earlier times.
        for (int round = 0; round < 2; ++round)
            for (int i = 0; i < 3; ++i)
            {
                EXPECT_EQ(expected[i], curve.Evaluate(times[i])) << "mode " << mode << " at " << times[i];
                EXPECT_EQ(1.0f, curve.WrapTime(times[i]));
                EXPECT_FALSE(std::isnan(ReferenceWithoutCache(curve, times[i])));
            }
        // Wrapping by a length of 0 would give NaN. As a cache bound NaN makes every comparison
        // false, so these bounds must stay real numbers.
        EXPECT_FALSE(std::isnan(curve.m_Cache.time));
        EXPECT_FALSE(std::isnan(curve.m_Cache.timeEnd));
    }
    // Other modes take the uncached path, which wraps as repeat: clamped too.
    FloatCurve other = MakeCurve({KeyframeTpl<float>(1, 3), KeyframeTpl<float>(1, 8)}, 5, 5);
    EXPECT_FALSE(std::isnan(other.Evaluate(4)));
    EXPECT_EQ(1.0f, other.WrapTime(-4));
}

TEST(AnimationCurve, KeySearchBeforeTheFirstKeyGivesTheFirstSegment)
{
    FloatCurve curve = MakeCurve({KeyframeTpl<float>(0, 0), KeyframeTpl<float>(1, 1), KeyframeTpl<float>(2, 0)});
    // The index in the cache is a hint for where the search starts. A fresh cache, one with -1 and
    // one at the last key must all lead to the same segment for a given time.
    FloatCurve::Cache fresh;
    FloatCurve::Cache noStart;
    noStart.index = -1;
    FloatCurve::Cache atLast;
    atLast.index = 2;
    struct Case
    {
        const FloatCurve::Cache* cache;
        float time;
        int lhs, rhs;
    };
    // A time equal to a key belongs to the segment that starts there, so 1.0 gives 1 and 2. From
    // the last key on there is no right neighbour, and both results are 2.
    const Case cases[] = {
        {&fresh, -3.0f, 0, 1}, {&noStart, -3.0f, 0, 1}, {&atLast, -0.5f, 0, 1}, {&fresh, 0.5f, 0, 1},
        {&fresh, 1.0f, 1, 2},  {&atLast, 1.5f, 1, 2},   {&noStart, 2.0f, 2, 2}, {&fresh, 9.0f, 2, 2},
    };
    for (const Case& c : cases)
    {
        // -7 is no possible index, so an output that the search leaves unwritten fails the check.
        int lhs = -7, rhs = -7;
        curve.FindIndexForSampling(*c.cache, c.time, lhs, rhs);
        EXPECT_EQ(c.lhs, lhs) << c.time << " from " << c.cache->index;
        EXPECT_EQ(c.rhs, rhs) << c.time << " from " << c.cache->index;
    }

    FloatCurve single = MakeCurve({KeyframeTpl<float>(4, 1)});
    int lhs = -7, rhs = -7;
    // With one key both indices are 0, even for a time before it and a hint of -1; there is no
    // second key to pair it with.
    single.FindIndexForSampling(noStart, -10.0f, lhs, rhs);
    EXPECT_EQ(0, lhs);
    EXPECT_EQ(0, rhs);
}

TEST(AnimationCurve, PingPongRoundingBeforeTheFirstKeyStaysWithinTheKeys)
{
    FloatCurve curve = MakeCurve({KeyframeTpl<float>(0, 0.25f), KeyframeTpl<float>(0.143965617f, 0.75f)}, 0, 0);
    // The wrapped time rounds to just before the first key.
    EXPECT_LT(curve.WrapTime(900.648865f), 0.0f);
    // With zero slopes the curve rises from 0.25 to 0.75 without overshoot, so the result has to
    // stay between the two key values even though the wrapped time is slightly negative.
    const float first = curve.Evaluate(900.648865f);
    EXPECT_GE(first, 0.25f);
    EXPECT_LE(first, 0.75f);
    for (int frame = 0;; ++frame)
    {
        // Steps at 60 frames a second up to 2000, roughly 66000 evaluations on one curve and its
        // cache. The time is worked out from the frame number, so rounding errors do not add up
        // from step to step.
        const float t = 900.648865f + frame / 60.0f;
        if (t > 2000.0f)
            break;
        const float value = curve.Evaluate(t);
        ASSERT_GE(value, 0.25f) << t;
        ASSERT_LE(value, 0.75f) << t;
    }
}
