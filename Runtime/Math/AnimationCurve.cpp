/*
 * Evaluates keyframe curves of floats, vectors and quaternions as cubic segments between
 * neighbouring keys. A sample first tries the cached segment; on a miss FindIndexForSampling picks
 * the two keys, CalculateCacheData turns them into polynomial coefficients, and EvaluateCache
 * computes the value. Evaluate applies the modes for times outside the keys, while EvaluateClamp
 * holds the end values and keeps a cache of its own. Both write their cache even on a const curve.
 * The searches need keys sorted by time, and any change to the keys has to be followed by
 * InvalidateCache before the next sample.
 */
#include "Runtime/Math/AnimationCurve.h"

#include <algorithm>

#include "Runtime/Utilities/LogAssert.h"

namespace
{
// Doubles as the mark of a stepped slope and as the open end of a constant cache.
const float kInfinity = std::numeric_limits<float>::infinity();

// Narrowest segment width the coefficients divide by.
const float kMinSegmentWidth = 0.0001f;

template<class T>
using Traits = AnimationCurveValueTraits<T>;

template<class T>
void HoldComponent(T* coeff, const T& value, int c)
{
    Traits<T>::Component(coeff[0], c) = 0.0f;
    Traits<T>::Component(coeff[1], c) = 0.0f;
    Traits<T>::Component(coeff[2], c) = 0.0f;
    Traits<T>::Component(coeff[3], c) = Traits<T>::Component(value, c);
}

// Each component steps on its own: an infinite slope in x holds x at the left key's value while y
// and z go on interpolating.
template<class T>
void SetupSteppedPerComponent(T* coeff, const KeyframeTpl<T>& lhs, const KeyframeTpl<T>& rhs)
{
    for (int c = 0; c < Traits<T>::kComponents; ++c)
    {
        if (Traits<T>::Component(lhs.outSlope, c) == kInfinity || Traits<T>::Component(rhs.inSlope, c) == kInfinity)
            HoldComponent(coeff, lhs.value, c);
    }
}
}

void SetupStepped(float* coeff, const KeyframeTpl<float>& lhs, const KeyframeTpl<float>& rhs)
{
    SetupSteppedPerComponent(coeff, lhs, rhs);
}

void SetupStepped(Vector3f* coeff, const KeyframeTpl<Vector3f>& lhs, const KeyframeTpl<Vector3f>& rhs)
{
    SetupSteppedPerComponent(coeff, lhs, rhs);
}

// One infinite slope holds all four components, because they form a single rotation and holding
// only some would mix the left key's rotation with an interpolated one.
void SetupStepped(Quaternionf* coeff, const KeyframeTpl<Quaternionf>& lhs, const KeyframeTpl<Quaternionf>& rhs)
{
    bool stepped = false;
    for (int c = 0; c < 4; ++c)
        stepped = stepped || lhs.outSlope[c] == kInfinity || rhs.inSlope[c] == kInfinity;
    if (!stepped)
        return;
    for (int c = 0; c < 4; ++c)
        HoldComponent(coeff, lhs.value, c);
}

// Horner form of a cubic in u, the distance from the cache's start. Measuring from there instead
// of from zero lets CalculateCacheData shift a segment in time without changing its coefficients.
template<class T>
T AnimationCurveTpl<T>::EvaluateCache(const Cache& cache, float time)
{
    const float u = time - cache.time;
    T result;
    for (int c = 0; c < Traits<T>::kComponents; ++c)
    {
        Traits<T>::Component(result, c) = ((Traits<T>::Component(cache.coeff[0], c) * u +
                                            Traits<T>::Component(cache.coeff[1], c)) * u +
                                           Traits<T>::Component(cache.coeff[2], c)) * u +
                                          Traits<T>::Component(cache.coeff[3], c);
    }
    return result;
}

// Makes the cache answer with value from time up to, but not including, timeEnd: with the upper
// three coefficients at zero, the offset no longer matters.
template<class T>
void AnimationCurveTpl<T>::SetConstantCache(Cache& cache, int index, float time, float timeEnd, const T& value) const
{
    cache.index = index;
    cache.time = time;
    cache.timeEnd = timeEnd;
    cache.coeff[0] = Traits<T>::Zero();
    cache.coeff[1] = Traits<T>::Zero();
    cache.coeff[2] = Traits<T>::Zero();
    cache.coeff[3] = value;
}

// Samples tend to move in small steps, so the cached segment and the two next to it in the
// direction of travel are tried before the binary search. With keys at 0, 1, 2 and 5, a cached
// index of 0 and time 1.5, the second try finds 1.5 below key 2 and returns keys 1 and 2. Needs at
// least one key; cache is only read for its index.
template<class T>
void AnimationCurveTpl<T>::FindIndexForSampling(const Cache& cache, float time, int& lhs, int& rhs) const
{
    const int count = (int)m_Curve.size();
    const int last = count - 1;
    int i = cache.index;
    // A cache index beyond the keys (they were edited directly) only skips the local search.
    if (i != -1 && i >= 0 && i < count)
    {
        if (time > m_Curve[i].time)
        {
            for (int k = 0; k < 3; ++k)
            {
                if (i + k + 1 < count && time < m_Curve[i + k + 1].time)
                {
                    lhs = i + k;
                    rhs = std::min(i + k + 1, last);
                    return;
                }
            }
        }
        else
        {
            for (int k = 0; k < 3; ++k)
            {
                if (i >= 0 && time >= m_Curve[i].time)
                {
                    lhs = i;
                    rhs = std::min(i + 1, last);
                    return;
                }
                i -= 1;
            }
        }
    }

    // The first key later than time.
    int low = 0;
    int length = count;
    while (length > 0)
    {
        const int half = length / 2;
        if (!(time < m_Curve[low + half].time))
        {
            low += half + 1;
            length -= half + 1;
        }
        else
            length = half;
    }
    // A time before the first key (rounding in the wrapped times reaches there) uses the first segment.
    lhs = std::max(low - 1, 0);
    // At or past the last key low equals count, so both indices name the last key, and the segment
    // has no width.
    rhs = std::min(std::max(low, 1), last);
}

// Converts the segment from end values and slopes to powers of u. For values 0 to 1 over a width
// of 2 with flat slopes, the cubic and square coefficients are -0.25 and 0.75, which gives 0.5 at
// u = 1. timeOffset moves the cached span to the repeat being sampled, so later unwrapped times
// hit it directly.
template<class T>
void AnimationCurveTpl<T>::CalculateCacheData(Cache& cache, int lhsIndex, int rhsIndex, float timeOffset) const
{
    const Keyframe& lhs = m_Curve[lhsIndex];
    const Keyframe& rhs = m_Curve[rhsIndex];
    cache.index = lhsIndex;
    cache.time = lhs.time + timeOffset;
    cache.timeEnd = rhs.time + timeOffset;

    // Keys at the same or nearly the same time would otherwise divide by zero or blow the
    // coefficients up.
    const float dx = std::max(rhs.time - lhs.time, kMinSegmentWidth);
    const float invDx2 = 1.0f / (dx * dx);
    for (int c = 0; c < Traits<T>::kComponents; ++c)
    {
        const float outSlope = Traits<T>::Component(lhs.outSlope, c);
        const float m1 = outSlope * dx;
        const float m2 = Traits<T>::Component(rhs.inSlope, c) * dx;
        const float dv = Traits<T>::Component(rhs.value, c) - Traits<T>::Component(lhs.value, c);
        Traits<T>::Component(cache.coeff[0], c) = ((m1 + m2 - dv - dv) * invDx2) / dx;
        Traits<T>::Component(cache.coeff[1], c) = invDx2 * (dv + dv + dv - m1 - m1 - m2);
        Traits<T>::Component(cache.coeff[2], c) = outSlope;
        Traits<T>::Component(cache.coeff[3], c) = Traits<T>::Component(lhs.value, c);
    }
    // Has to come last: infinite slopes have left infinities or NaN in the coefficients, and this
    // overwrites them with a held value.
    SetupStepped(cache.coeff, lhs, rhs);
}

template<class T>
T AnimationCurveTpl<T>::Evaluate(float time) const
    requires std::is_same_v<T, float>
{
    const int count = (int)m_Curve.size();
    if (count == 1)
        return m_Curve[0].value;
    // This test precedes the one for an empty curve, so a curve whose keys were all removed would
    // still return its old segment if the cache had not been invalidated.
    if (m_Cache.time <= time && time < m_Cache.timeEnd)
        return EvaluateCache(m_Cache, time);
    if (count == 0)
        return 0.0f;

    const float begin = m_Curve[0].time;
    const float end = m_Curve[count - 1].time;
    const float range = end - begin;
    int lhs, rhs;
    // The last key's own time already counts as outside, so in repeat mode it samples the first
    // key.
    if (time >= end)
    {
        // Keys all at one time have nothing to repeat.
        int mode = m_PostInfinity;
        if (range == 0.0f && (mode == kPingPong || mode == kRepeat))
            mode = kClamp;
        if (mode == kRepeat)
        {
            // With keys from 1 to 3, time 6 is 5 past the start; two whole ranges come off and the
            // wrapped time is 2. The cached segment is then shifted by 4. Rounding can push the
            // result slightly outside the keys, hence the two limits below.
            float wrapped = begin + ((time - begin) - range * std::floor((time - begin) / range));
            if (wrapped < begin)
                wrapped = begin;
            if (wrapped > end)
                wrapped = end;
            FindIndexForSampling(m_Cache, wrapped, lhs, rhs);
            CalculateCacheData(m_Cache, lhs, rhs, time - wrapped);
        }
        else if (mode == kClamp)
            SetConstantCache(m_Cache, count - 1, end, kInfinity, m_Curve[count - 1].value);
        else
        {
            // Ping-pong runs every other pass backwards, which a cached segment cannot express,
            // since it can be shifted but not mirrored.
            T output;
            EvaluateWithoutCache(time, output);
            return output;
        }
    }
    else if (time < begin)
    {
        int mode = m_PreInfinity;
        if (range == 0.0f && (mode == kPingPong || mode == kRepeat))
            mode = kClamp;
        if (mode == kRepeat)
        {
            // floor rounds towards minus infinity, so times before the start wrap forwards: with
            // keys from 1 to 3, time 0 gives 1 + (-1 + 2) = 2.
            const float wrapped = begin + ((time - begin) - range * std::floor((time - begin) / range));
            FindIndexForSampling(m_Cache, wrapped, lhs, rhs);
            CalculateCacheData(m_Cache, lhs, rhs, time - wrapped);
        }
        else if (mode == kClamp)
            SetConstantCache(m_Cache, 0, time - 1000.0f, begin, m_Curve[0].value);
        else
        {
            T output;
            EvaluateWithoutCache(time, output);
            return output;
        }
    }
    else
    {
        FindIndexForSampling(m_Cache, time, lhs, rhs);
        CalculateCacheData(m_Cache, lhs, rhs, 0.0f);
    }
    // Takes the original time, not the wrapped one, because the cached span was shifted to match.
    return EvaluateCache(m_Cache, time);
}

// Maps a time outside the keys back into their span; the last key's time counts as inside.
// Ping-pong folds over twice the range: with keys from 0 to 2, time 3 gives x = 3 - 0 - 2 = 1 and
// returns 2 - 1 = 1, on the way back. Any mode other than clamp and ping-pong repeats.
template<class T>
float AnimationCurveTpl<T>::WrapTime(float time) const
    requires std::is_same_v<T, float>
{
    const int count = (int)m_Curve.size();
    if (count == 0)
        return time;
    const float begin = m_Curve[0].time;
    const float end = m_Curve[count - 1].time;
    const float range = end - begin;

    int mode;
    if (time < begin)
        mode = m_PreInfinity;
    else if (time > end)
        mode = m_PostInfinity;
    else
        return time; // inside the keys, or NaN

    // Keys all at one time have nothing to repeat.
    if (mode == kClamp || range == 0.0f)
        return time < begin ? begin : end;
    const float u = time - begin;
    if (mode == kPingPong)
    {
        const float x = u - 2.0f * range * std::floor(u / (2.0f * range)) - range;
        return begin + (range - std::fabs(x));
    }
    return begin + (u - range * std::floor(u / range));
}

// Blends the two key values and their slopes with cubic Hermite weights over s, which runs from 0
// to 1 across the segment. m_Cache serves only as a search hint and is left unchanged, so
// alternating calls do not disturb Evaluate's segment.
template<class T>
void AnimationCurveTpl<T>::EvaluateWithoutCache(float time, T& output) const
    requires std::is_same_v<T, float>
{
    const int count = (int)m_Curve.size();
    if (count == 0)
    {
        output = 0.0f;
        return;
    }
    if (count == 1)
    {
        output = m_Curve[0].value;
        return;
    }

    const float wrapped = WrapTime(time);
    int lhsIndex, rhsIndex;
    FindIndexForSampling(m_Cache, wrapped, lhsIndex, rhsIndex);
    const Keyframe& lhs = m_Curve[lhsIndex];
    const Keyframe& rhs = m_Curve[rhsIndex];

    const float dx = rhs.time - lhs.time;
    float s, m0, m1;
    // Both indices name the last key when sampling exactly there; s = 0 then reduces the blend to
    // lhs.value.
    if (dx == 0.0f)
    {
        s = 0.0f;
        m0 = 0.0f;
        m1 = 0.0f;
    }
    else
    {
        s = (wrapped - lhs.time) / dx;
        m0 = lhs.outSlope * dx;
        m1 = rhs.inSlope * dx;
    }
    const float s2 = s * s;
    const float s3 = s2 * s;
    output = (s3 - 2.0f * s2 + s) * m0 + (2.0f * s3 - 3.0f * s2 + 1.0f) * lhs.value + (s3 - s2) * m1 +
             (3.0f * s2 - 2.0f * s3) * rhs.value;
    // Replaces the infinity or NaN that an infinite slope has just produced.
    if (lhs.outSlope == kInfinity || rhs.inSlope == kInfinity)
        output = lhs.value;
}

template<class T>
T AnimationCurveTpl<T>::EvaluateClamp(float time) const
{
    const int count = (int)m_Curve.size();
    // Stored data can hold an empty curve.
    if (count == 0)
        return Traits<T>::Zero();
    if (count == 1)
        return m_Curve[0].value;
    if (m_ClampCache.time <= time && time < m_ClampCache.timeEnd)
        return EvaluateCache(m_ClampCache, time);

    const float begin = m_Curve[0].time;
    const float end = m_Curve[count - 1].time;
    // The last key's time is not greater than end, so it takes the segment path with both indices
    // on that key. The cached span is then empty and is never hit again.
    if (time > end)
        SetConstantCache(m_ClampCache, count - 1, end, kInfinity, m_Curve[count - 1].value);
    else if (time >= begin)
    {
        int lhs, rhs;
        FindIndexForSampling(m_ClampCache, time, lhs, rhs);
        CalculateCacheData(m_ClampCache, lhs, rhs, 0.0f);
    }
    else
        SetConstantCache(m_ClampCache, 0, time - 1000.0f, begin, m_Curve[0].value);
    // Before the first key the constant reaches from 1000 below the sampled time up to that key,
    // so nearby earlier samples hit it too.
    return EvaluateCache(m_ClampCache, time);
}

// An empty curve yields an inverted range, so combining it with others through min and max leaves
// theirs unchanged.
template<class T>
std::pair<float, float> AnimationCurveTpl<T>::GetRange() const
{
    if (m_Curve.empty())
        return std::make_pair(kInfinity, -kInfinity);
    return std::make_pair(m_Curve[0].time, m_Curve[m_Curve.size() - 1].time);
}

// Keeps the keys sorted and their times unique, returning the new index, or -1 with the keys
// unchanged when one already has exactly that time. Adding 2 to keys at 0, 1 and 3 returns 2.
template<class T>
int AnimationCurveTpl<T>::AddKey(const Keyframe& key)
{
    InvalidateCache();
    // The first key at or after key.time.
    int low = 0;
    int length = (int)m_Curve.size();
    while (length > 0)
    {
        const int half = length / 2;
        if (m_Curve[low + half].time < key.time)
        {
            low += half + 1;
            length -= half + 1;
        }
        else
            length = half;
    }
    if (low < (int)m_Curve.size() && m_Curve[low].time == key.time)
        return -1;
    m_Curve.insert(m_Curve.begin() + low, &key, &key + 1);
    return low;
}

// Removes from first up to, but not including, last: 1 and 3 remove keys 1 and 2, and equal bounds
// remove none.
template<class T>
void AnimationCurveTpl<T>::RemoveKeys(int first, int last)
{
    InvalidateCache();
    if (first < 0 || last < first || last > (int)m_Curve.size())
    {
        ErrorString("AnimationCurve::RemoveKeys: the key range is outside the curve");
        return;
    }
    m_Curve.erase(m_Curve.begin() + first, m_Curve.begin() + last);
}

// Slopes are value per time, so they shrink as time stretches and the shape stays the same: at
// scale 2, a key at 2 with slope 3 moves to 4 with slope 1.5. The scale must be positive, since
// zero breaks the division and a negative one reverses the key order the searches need.
template<class T>
void ScaleCurveTime(AnimationCurveTpl<T>& curve, float scale)
{
    for (size_t i = 0; i < curve.m_Curve.size(); ++i)
    {
        KeyframeTpl<T>& key = curve.m_Curve[i];
        key.time *= scale;
        for (int c = 0; c < Traits<T>::kComponents; ++c)
        {
            Traits<T>::Component(key.inSlope, c) /= scale;
            Traits<T>::Component(key.outSlope, c) /= scale;
        }
    }
    curve.InvalidateCache();
}

// The member templates are defined in this source file, so other sources can link only against the
// value types instantiated here; a new type needs its own entry, traits and SetupStepped overload.
template class AnimationCurveTpl<float>;
#if defined(__clang__)
// Vector and rotation curves, member by member: clang instantiates the float-only members too when a whole class
// is instantiated. The inline members are listed as well, since the header declares the classes instantiated here.
#define INSTANTIATE_VALUE_CURVE(T)                                                                                 \
    template AnimationCurveTpl<T>::AnimationCurveTpl();                                                             \
    template T AnimationCurveTpl<T>::EvaluateCache(const Cache&, float);                                            \
    template void AnimationCurveTpl<T>::SetConstantCache(Cache&, int, float, float, const T&) const;                \
    template void AnimationCurveTpl<T>::FindIndexForSampling(const Cache&, float, int&, int&) const;                \
    template void AnimationCurveTpl<T>::CalculateCacheData(Cache&, int, int, float) const;                          \
    template T AnimationCurveTpl<T>::EvaluateClamp(float) const;                                                    \
    template std::pair<float, float> AnimationCurveTpl<T>::GetRange() const;                                        \
    template int AnimationCurveTpl<T>::AddKey(const Keyframe&);                                                     \
    template void AnimationCurveTpl<T>::RemoveKeys(int, int);                                                       \
    template void AnimationCurveTpl<T>::InvalidateCache();                                                          \
    template int AnimationCurveTpl<T>::GetKeyCount() const;                                                         \
    template const AnimationCurveTpl<T>::Keyframe& AnimationCurveTpl<T>::GetKey(int) const;                         \
    template struct AnimationCurveTpl<T>::Cache;
INSTANTIATE_VALUE_CURVE(Vector3f)
INSTANTIATE_VALUE_CURVE(Quaternionf)
#undef INSTANTIATE_VALUE_CURVE
#else
template class AnimationCurveTpl<Vector3f>;
template class AnimationCurveTpl<Quaternionf>;
#endif
// ScaleCurveTime is a free function, which instantiating the class does not cover.
template void ScaleCurveTime(AnimationCurveTpl<float>&, float);
template void ScaleCurveTime(AnimationCurveTpl<Vector3f>&, float);
template void ScaleCurveTime(AnimationCurveTpl<Quaternionf>&, float);
