#pragma once

// Keyframed curve: a piecewise cubic Hermite spline with wrap modes before and after its keys and a one-segment
// cache of polynomial coefficients. Float curves wrap; vector and rotation curves are evaluated clamped.
#include <cmath>
#include <limits>
#include <type_traits>
#include <utility>

#include "Runtime/Math/Quaternion.h"
#include "Runtime/Math/Vector3.h"
#include "Runtime/Utilities/dynamic_array.h"

// Per-component access to the curve value types.
template<class T>
struct AnimationCurveValueTraits;

template<>
struct AnimationCurveValueTraits<float>
{
    static constexpr int kComponents = 1;
    static float& Component(float& v, int) { return v; }
    static float Component(const float& v, int) { return v; }
    static float Zero() { return 0.0f; }
};

template<>
struct AnimationCurveValueTraits<Vector3f>
{
    static constexpr int kComponents = 3;
    static float& Component(Vector3f& v, int i) { return v[i]; }
    static float Component(const Vector3f& v, int i) { return v[i]; }
    static Vector3f Zero() { return Vector3f(0.0f, 0.0f, 0.0f); }
};

template<>
struct AnimationCurveValueTraits<Quaternionf>
{
    static constexpr int kComponents = 4;
    static float& Component(Quaternionf& v, int i) { return v[i]; }
    static float Component(const Quaternionf& v, int i) { return v[i]; }
    static Quaternionf Zero() { return Quaternionf(0.0f, 0.0f, 0.0f, 0.0f); }
};

// One key. A slope component of +infinity marks a stepped segment.
template<class T>
struct KeyframeTpl
{
    float time;
    T value;
    T inSlope;
    T outSlope;

    KeyframeTpl()
        : time(0.0f), value(AnimationCurveValueTraits<T>::Zero()), inSlope(AnimationCurveValueTraits<T>::Zero()),
          outSlope(AnimationCurveValueTraits<T>::Zero())
    {
    }
    KeyframeTpl(float inTime, const T& inValue)
        : time(inTime), value(inValue), inSlope(AnimationCurveValueTraits<T>::Zero()),
          outSlope(AnimationCurveValueTraits<T>::Zero())
    {
    }

    static const char* GetTypeString() { return "Keyframe"; }

    template<class TransferFunction>
    void Transfer(TransferFunction& transfer)
    {
        transfer.Transfer(time, "time");
        transfer.Transfer(value, "value");
        transfer.Transfer(inSlope, "inSlope");
        transfer.Transfer(outSlope, "outSlope");
    }
};

// Applies the stepped rule to a segment's coefficients (t^3, t^2, t, 1): a float or vector component whose left
// outSlope or right inSlope is +infinity holds the left value; a rotation steps all four components when any of
// them is infinite.
void SetupStepped(float* coeff, const KeyframeTpl<float>& lhs, const KeyframeTpl<float>& rhs);
void SetupStepped(Vector3f* coeff, const KeyframeTpl<Vector3f>& lhs, const KeyframeTpl<Vector3f>& rhs);
void SetupStepped(Quaternionf* coeff, const KeyframeTpl<Quaternionf>& lhs, const KeyframeTpl<Quaternionf>& rhs);

template<class T>
class AnimationCurveTpl
{
public:
    typedef KeyframeTpl<T> Keyframe;

    // Wrap modes of m_PreInfinity and m_PostInfinity.
    enum
    {
        kPingPong = 0,
        kRepeat = 1,
        kClamp = 2
    };

    // One segment's cubic over [time, timeEnd): coeff holds the factors of u^3, u^2, u and 1, u = t - time.
    struct Cache
    {
        int index;
        float time;
        float timeEnd;
        T coeff[4];

        Cache() { Invalidate(); }
        // Empty: no time falls into it.
        void Invalidate()
        {
            index = 0;
            time = std::numeric_limits<float>::infinity();
            timeEnd = 0.0f;
            for (int i = 0; i < 4; ++i)
                coeff[i] = AnimationCurveValueTraits<T>::Zero();
        }
    };

    // Written by Evaluate and EvaluateClamp on a miss: one curve is evaluated by one thread at a time.
    mutable Cache m_Cache;
    mutable Cache m_ClampCache;
    dynamic_array<Keyframe> m_Curve;
    int m_PreInfinity;
    int m_PostInfinity;

    AnimationCurveTpl() : m_Curve(kMemDynamicArray), m_PreInfinity(kClamp), m_PostInfinity(kClamp) {}

    // Float curves: with wrap modes and the evaluation cache; 0 without keys.
    T Evaluate(float time) const
        requires std::is_same_v<T, float>;
    // Clamped to the key range, with the clamp cache; a zero value without keys.
    T EvaluateClamp(float time) const;
    // Float curves: wrap modes through WrapTime, no cache written.
    void EvaluateWithoutCache(float time, T& output) const
        requires std::is_same_v<T, float>;
    // Float curves: the time inside the key range that the wrap modes map time to.
    float WrapTime(float time) const
        requires std::is_same_v<T, float>;

    // The segment [lhs, rhs] holding time, searching near cache.index first; lhs is never below 0.
    void FindIndexForSampling(const Cache& cache, float time, int& lhs, int& rhs) const;
    // The segment's cubic, its time range moved by timeOffset.
    void CalculateCacheData(Cache& cache, int lhs, int rhs, float timeOffset) const;

    // (first key time, last key time), or (+infinity, -infinity) without keys.
    std::pair<float, float> GetRange() const;
    void InvalidateCache()
    {
        m_Cache.Invalidate();
        m_ClampCache.Invalidate();
    }

    // Inserts in time order and returns the index, or -1 (nothing inserted) when a key has exactly that time.
    int AddKey(const Keyframe& key);
    // Removes the keys [first, last).
    void RemoveKeys(int first, int last);

    int GetKeyCount() const { return (int)m_Curve.size(); }
    const Keyframe& GetKey(int index) const { return m_Curve[index]; }

    static const char* GetTypeString() { return "AnimationCurve"; }

    template<class TransferFunction>
    void Transfer(TransferFunction& transfer)
    {
        transfer.SetVersion(2);
        transfer.Transfer(m_Curve, "m_Curve");
        transfer.Transfer(m_PreInfinity, "m_PreInfinity");
        transfer.Transfer(m_PostInfinity, "m_PostInfinity");
        if (transfer.IsReading())
            InvalidateCache();
    }

private:
    static T EvaluateCache(const Cache& cache, float time);
    void SetConstantCache(Cache& cache, int index, float time, float timeEnd, const T& value) const;
};

// Every key's time times scale, its slopes divided by scale.
template<class T>
void ScaleCurveTime(AnimationCurveTpl<T>& curve, float scale);

extern template class AnimationCurveTpl<float>;
extern template class AnimationCurveTpl<Vector3f>;
extern template class AnimationCurveTpl<Quaternionf>;
extern template void ScaleCurveTime(AnimationCurveTpl<float>&, float);
extern template void ScaleCurveTime(AnimationCurveTpl<Vector3f>&, float);
extern template void ScaleCurveTime(AnimationCurveTpl<Quaternionf>&, float);
