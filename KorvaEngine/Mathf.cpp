/*
 * Implements the float helpers that script code uses for rounding, clamping, interpolation, angles
 * and smoothed motion. The trigonometric, power and logarithm functions compute in double and
 * narrow the result once at the end. Damping of an angle first turns the target into the nearest
 * equivalent one through DeltaAngle and Repeat, then runs the plain SmoothDamp; the short
 * overloads add an infinite speed limit and the current frame time. Nothing is remembered between
 * calls here: the caller keeps the velocity and passes the same variable back each time.
 */
#include "KorvaEngine/Mathf.h"

#include <cmath>
#include <limits>

#include "KorvaEngine/Time.h"

namespace KorvaEngine
{
// Constant-initialised: set before any script code runs.
volatile float MathfInternal::FloatMinNormal = 1.17549435e-38f;
volatile float MathfInternal::FloatMinDenormal = 1.40129846e-45f;
volatile bool MathfInternal::IsFlushToZeroEnabled = false;
BrannocClass* MathfInternal::s_Class = nullptr;

namespace
{
// Reading a volatile is not a constant expression, so Epsilon is chosen from these constexpr
// copies and is set without depending on start-up order. They must be kept equal to the volatile
// values above.
constexpr float kFloatMinNormal = 1.17549435e-38f;
constexpr float kFloatMinDenormal = 1.40129846e-45f;
constexpr bool kIsFlushToZeroEnabled = false;
static_assert(kFloatMinNormal == std::numeric_limits<float>::min());
static_assert(kFloatMinDenormal == std::numeric_limits<float>::denorm_min());
}

float Mathf::Epsilon = kIsFlushToZeroEnabled ? kFloatMinNormal : kFloatMinDenormal;
BrannocClass* Mathf::s_Class = nullptr;

int32_t ConvertToInt32(float value)
{
    // NaN has to be caught first: it fails both range comparisons below and would reach the cast,
    // which is undefined for it.
    if (std::isnan(value))
        return std::numeric_limits<int32_t>::min();
    // INT32_MAX has no exact float, so the test uses 2^31, which has one. The largest float below
    // it, 2147483520, still converts correctly.
    if (value >= 2147483648.0f)
        return std::numeric_limits<int32_t>::max();
    if (value <= -2147483648.0f)
        return std::numeric_limits<int32_t>::min();
    return static_cast<int32_t>(value);
}

float Mathf::Sin(float f)
{
    return static_cast<float>(std::sin(static_cast<double>(f)));
}

float Mathf::Cos(float f)
{
    return static_cast<float>(std::cos(static_cast<double>(f)));
}

float Mathf::Tan(float f)
{
    return static_cast<float>(std::tan(static_cast<double>(f)));
}

float Mathf::Asin(float f)
{
    return static_cast<float>(std::asin(static_cast<double>(f)));
}

float Mathf::Atan2(float y, float x)
{
    return static_cast<float>(std::atan2(static_cast<double>(y), static_cast<double>(x)));
}

float Mathf::Pow(float f, float p)
{
    return static_cast<float>(std::pow(static_cast<double>(f), static_cast<double>(p)));
}

float Mathf::Log(float f, float p)
{
    // The class library's Math.Log (value, base).
    const double a = f;
    const double newBase = p;
    if (std::isnan(a))
        return f;
    if (std::isnan(newBase))
        return p;
    // The logarithm of 1 is 0, so without this Log(8, 1) would divide by zero and return infinity.
    if (newBase == 1.0)
        return std::numeric_limits<float>::quiet_NaN();
    // Without this Log(8, infinity) would come out as 0. A value of 1 is let through, since its
    // logarithm is 0 and the quotient is zero for these bases.
    if (a != 1.0 && (newBase == 0.0 || std::isinf(newBase)))
        return std::numeric_limits<float>::quiet_NaN();
    return static_cast<float>(std::log(a) / std::log(newBase));
}

float Mathf::Sqrt(float f)
{
    return std::sqrt(f);
}

float Mathf::Abs(float f)
{
    return std::fabs(f);
}

float Mathf::Ceil(float f)
{
    return std::ceil(f);
}

float Mathf::Floor(float f)
{
    return std::floor(f);
}

float Mathf::Round(float f)
{
    return std::round(f);
}

// A NaN value fails both comparisons and is returned unchanged.
float Mathf::Clamp(float value, float min, float max)
{
    if (value < min)
        value = min;
    else if (value > max)
        value = max;
    return value;
}

int32_t Mathf::Clamp(int32_t value, int32_t min, int32_t max)
{
    if (value < min)
        value = min;
    else if (value > max)
        value = max;
    return value;
}

float Mathf::Clamp01(float value)
{
    if (value < 0.0f)
        return 0.0f;
    return value > 1.0f ? 1.0f : value;
}

// Works for falling ranges too: from 10 to 0 with value 2.5 gives 1 - 2.5 / 10 = 0.75. Equal ends
// return 0, which avoids dividing by zero.
float Mathf::InverseLerp(float from, float to, float value)
{
    if (from < to)
    {
        if (value < from)
            return 0.0f;
        if (value > to)
            return 1.0f;
        return (value - from) / (to - from);
    }
    if (from > to)
    {
        if (value < to)
            return 1.0f;
        if (value > from)
            return 0.0f;
        return 1.0f - (value - to) / (from - to);
    }
    return 0.0f;
}

float Mathf::MoveTowards(float current, float target, float maxDelta)
{
    // The last step lands exactly on the target instead of passing it: 9 towards 10 with a step of
    // 3 gives 10, while 0 towards 10 gives 3.
    if (Abs(target - current) <= maxDelta)
        return target;
    return current + Sign(target - current) * maxDelta;
}

float Mathf::SmoothStep(float from, float to, float t)
{
    t = Clamp01(t);
    // The curve 3t² - 2t³ is flat at both ends; t = 0.25 becomes 0.1875 - 0.03125 = 0.15625.
    t = -2.0f * t * t * t + 3.0f * t * t;
    return to * t + from * (1.0f - t);
}

bool Mathf::Approximately(float a, float b)
{
    // The tolerance grows with the larger operand. The Epsilon term is needed near zero: the
    // comparison is strict, so 0 and 0 would otherwise not be equal.
    return Abs(b - a) < Max(1e-6f * Max(Abs(a), Abs(b)), Epsilon * 8.0f);
}

float Mathf::Repeat(float t, float length)
{
    // Floor, unlike truncation, wraps negative input upwards: -30 with length 360 gives -30 + 360
    // = 330.
    return t - std::floor(t / length) * length;
}

float Mathf::DeltaAngle(float current, float target)
{
    // From 350 to 10 the difference -340 wraps to 20; from 10 to 350 it is 340 and becomes -20.
    // The result is the shorter way round.
    float delta = Repeat(target - current, 360.0f);
    if (delta > 180.0f)
        delta -= 360.0f;
    return delta;
}

float Mathf::SmoothDamp(float current, float target, float& currentVelocity, float smoothTime, float maxSpeed,
                        float deltaTime)
{
    // Keeps the division below finite when the caller passes zero or a negative time.
    smoothTime = Max(0.0001f, smoothTime);
    const float omega = 2.0f / smoothTime;
    const float x = omega * deltaTime;
    const float decay = 1.0f / (1.0f + x + 0.48f * x * x + 0.235f * x * x * x);
    float change = current - target;
    const float originalTarget = target;
    const float maxChange = maxSpeed * smoothTime;
    // Limits how far away the target may seem, and with it the speed. The working target is moved
    // to match, so the real one is kept in originalTarget.
    change = Clamp(change, -maxChange, maxChange);
    target = current - change;
    const float temp = (currentVelocity + omega * change) * deltaTime;
    currentVelocity = (currentVelocity - omega * temp) * decay;
    float output = target + (change + temp) * decay;
    // The two tests agree once the output has passed the target from either side: going 0 to 10,
    // an output of 10.5 gives true and true; going 10 to 0, -0.5 gives false and false.
    if ((originalTarget - current > 0.0f) == (output > originalTarget))
    {
        output = originalTarget;
        // With time stopped the difference quotient is 0 / 0: the velocity at the target is 0 then too.
        currentVelocity = deltaTime != 0.0f ? (output - originalTarget) / deltaTime : 0.0f;
    }
    return output;
}

float Mathf::SmoothDamp(float current, float target, float& currentVelocity, float smoothTime)
{
    return SmoothDamp(current, target, currentVelocity, smoothTime, std::numeric_limits<float>::infinity(),
                      Time::deltaTime());
}

float Mathf::SmoothDampAngle(float current, float target, float& currentVelocity, float smoothTime, float maxSpeed,
                             float deltaTime)
{
    // From 350 to 10 the target becomes 370, so the motion goes 20 degrees forward and not 340
    // back. The result is not wrapped and may go beyond 360.
    target = current + DeltaAngle(current, target);
    return SmoothDamp(current, target, currentVelocity, smoothTime, maxSpeed, deltaTime);
}

float Mathf::SmoothDampAngle(float current, float target, float& currentVelocity, float smoothTime)
{
    return SmoothDampAngle(current, target, currentVelocity, smoothTime, std::numeric_limits<float>::infinity(),
                           Time::deltaTime());
}
}
