/*
 * Small builders for float animation curves, shared by tests that need curves written out as key
 * lists.
 */
#pragma once

#include <initializer_list>

#include "Runtime/Math/AnimationCurve.h"

typedef AnimationCurveTpl<float> FloatCurve;

inline KeyframeTpl<float> Key(float time, float value, float inSlope = 0.0f, float outSlope = 0.0f)
{
    KeyframeTpl<float> key(time, value);
    key.inSlope = inSlope;
    key.outSlope = outSlope;
    return key;
}

// Clamped on both sides, as particle curves are.
inline FloatCurve MakeCurve(std::initializer_list<KeyframeTpl<float> > keys)
{
    // Keys are appended in the order given, without sorting, so list them by rising time.
    FloatCurve curve;
    for (const KeyframeTpl<float>& key : keys)
        curve.m_Curve.push_back(key);
    return curve;
}
