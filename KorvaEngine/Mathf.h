#pragma once

// KorvaEngine.Mathf: float helpers run in script code; the trigonometric and power functions go through the C
// library's double functions. MathfInternal holds the float limits Epsilon is chosen from.
#include <cstdint>

#include "Platform/ScriptRuntime/ScriptRuntime.h"

namespace KorvaEngine
{
// Float to int32 as the script runtime converts: truncation towards zero, saturating outside the int range, NaN
// to INT32_MIN.
int32_t ConvertToInt32(float value);

struct MathfInternal
{
    static volatile float FloatMinNormal;
    static volatile float FloatMinDenormal;
    static volatile bool IsFlushToZeroEnabled;

    static BrannocClass* s_Class;
};

struct Mathf
{
    // Chosen from MathfInternal: the smallest denormal unless denormals flush to zero.
    static float Epsilon;
    static constexpr float PI = 3.14159274f;
    static constexpr float Deg2Rad = 0.0174532924f;
    static constexpr float Rad2Deg = 57.29578f;

    static BrannocClass* s_Class;

    static float Sin(float f);
    static float Cos(float f);
    static float Tan(float f);
    static float Asin(float f);
    static float Atan2(float y, float x);
    static float Pow(float f, float p);
    static float Log(float f, float p);
    static float Sqrt(float f);
    static float Abs(float f);
    static int32_t Abs(int32_t value) { return value < 0 ? int32_t(0u - uint32_t(value)) : value; }
    static float Ceil(float f);
    static float Floor(float f);
    static float Round(float f);
    static int32_t CeilToInt(float f) { return ConvertToInt32(Ceil(f)); }
    static int32_t FloorToInt(float f) { return ConvertToInt32(Floor(f)); }
    static int32_t RoundToInt(float f) { return ConvertToInt32(Round(f)); }
    static float Sign(float f) { return f >= 0.0f ? 1.0f : -1.0f; }
    static float Min(float a, float b) { return a < b ? a : b; }
    static float Max(float a, float b) { return a > b ? a : b; }
    static int32_t Min(int32_t a, int32_t b) { return a < b ? a : b; }
    static int32_t Max(int32_t a, int32_t b) { return a > b ? a : b; }
    static float Clamp(float value, float min, float max);
    static int32_t Clamp(int32_t value, int32_t min, int32_t max);
    static float Clamp01(float value);
    static float Lerp(float from, float to, float t) { return from + (to - from) * Clamp01(t); }
    static float InverseLerp(float from, float to, float value);
    static float MoveTowards(float current, float target, float maxDelta);
    static float SmoothStep(float from, float to, float t);
    static bool Approximately(float a, float b);
    static float Repeat(float t, float length);
    static float DeltaAngle(float current, float target);
    static float SmoothDamp(float current, float target, float& currentVelocity, float smoothTime, float maxSpeed,
                            float deltaTime);
    // maxSpeed infinite, deltaTime Time.deltaTime.
    static float SmoothDamp(float current, float target, float& currentVelocity, float smoothTime);
    static float SmoothDampAngle(float current, float target, float& currentVelocity, float smoothTime,
                                 float maxSpeed, float deltaTime);
    static float SmoothDampAngle(float current, float target, float& currentVelocity, float smoothTime);
};
}
