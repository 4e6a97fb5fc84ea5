/*
 * Turns a target wind and a clock into the values the tree shaders read. SetDirectionAndStrength
 * only records a transition; each Advance then moves the gust, the direction, the strength and the
 * oscillator phases in that order, and FillShaderTable writes the result. Transitions are timed
 * from the last Advance, so the two calls must use one clock. All winds draw gusts from one random
 * generator, so the order in which they advance affects each other's gusts.
 */
#include "Runtime/Terrain/SpeedTreeWind.h"

#include <cmath>
#include <cstring>

#include "Runtime/Utilities/CRC.h"

const char* const SpeedTreeWind::kShaderValueNames[SpeedTreeWind::kNumShaderValues] = {
    "_ST_WindVector",         "_ST_WindGlobal",      "_ST_WindBranch",      "_ST_WindBranchTwitch",
    "_ST_WindBranchWhip",     "_ST_WindBranchAnchor", "_ST_WindBranchAdherences", "_ST_WindTurbulences",
    "_ST_WindLeaf1Ripple",    "_ST_WindLeaf1Tumble", "_ST_WindLeaf1Twitch", "_ST_WindLeaf2Ripple",
    "_ST_WindLeaf2Tumble",    "_ST_WindLeaf2Twitch", "_ST_WindFrondRipple"};
const char* const SpeedTreeWind::kWindEnabledName = "_WindEnabled";
const char* const SpeedTreeWind::kWindAnimationName = "_ST_WindAnimation";

namespace
{
// The gust generator shared by every wind: a 128-bit xorshift.
struct SpeedTreeWindRandom
{
    // The member defaults are the seed. They must not all be zero, because a xorshift state of
    // zeros would produce only zeros.
    uint32_t x = 0, y = 1, z = 0x6C078966u, w = 0x714ACB3Fu;
};
SpeedTreeWindRandom gSpeedTreeWindRandom;

float SpeedTreeWindNextRandom()
{
    SpeedTreeWindRandom& g = gSpeedTreeWindRandom;
    const uint32_t t = g.x ^ (g.x << 11);
    g.x = g.y;
    g.y = g.z;
    g.z = g.w;
    g.w = g.w ^ (g.w >> 19) ^ t ^ (t >> 8);
    // 23 bits convert to float exactly; the factor then scales them to the range 0 to 1.
    return (float)(g.w & 0x7FFFFFu) * 1.1920930e-7f;
}

Vector3f SpeedTreeWindNormalize(const Vector3f& v)
{
    const float length = std::sqrt(v.x * v.x + v.y * v.y + v.z * v.z);
    // Written as a negation so that NaN is caught along with zero; both give the zero vector
    // instead of a division.
    if (!(length > 0.0f))
        return Vector3f(0.0f, 0.0f, 0.0f);
    return Vector3f(v.x / length, v.y / length, v.z / length);
}

// NaN (from stored values that are not numbers) counts as 0.
double SpeedTreeWindClamp01(double v)
{
    return !(v > 0.0) ? 0.0 : (v > 1.0 ? 1.0 : v);
}

float SpeedTreeWindSigmoid(double f)
{
    // An S-curve that does not quite reach its ends: 0 gives about 0.0025, 0.5 gives 0.5 and 1
    // gives about 0.9975.
    return (float)(1.0 / (1.0 + std::exp(-(12.0 * f - 6.0))));
}

// Hashing feeds each value's bytes, little-endian, never whole structures.
uint32_t SpeedTreeWindFeed(uint32_t crc, float value)
{
    uint32_t bits;
    // Copies the bit pattern, so values that compare equal can still hash differently, such as 0
    // and -0. The shifts below give the same byte order on any host.
    std::memcpy(&bits, &value, 4);
    const uint8_t bytes[4] = {(uint8_t)bits, (uint8_t)(bits >> 8), (uint8_t)(bits >> 16), (uint8_t)(bits >> 24)};
    return CRCFeed(crc, bytes, 4);
}

uint32_t SpeedTreeWindFeed(uint32_t crc, const float* values, int count)
{
    for (int i = 0; i < count; ++i)
        crc = SpeedTreeWindFeed(crc, values[i]);
    return crc;
}

uint32_t SpeedTreeWindFeed(uint32_t crc, const SpeedTreeWindCurve& curve)
{
    return SpeedTreeWindFeed(crc, curve.m_Points, 10);
}

uint32_t SpeedTreeWindFeed(uint32_t crc, bool option)
{
    // Fed as an explicit 0 or 1, so the hash does not depend on how a bool is stored.
    const uint8_t byte = option ? 1 : 0;
    return CRCFeed(crc, &byte, 1);
}
}

// Ten points spread evenly over 0 to 1 with linear interpolation between them: s = 0.5 scales to
// 4.5 and gives the mean of points 4 and 5. Inputs outside the range use the end points.
float SpeedTreeWindCurve::Sample(float s) const
{
    // The negated test also sends NaN to 0, which must happen before the cast to int.
    if (!(s > 0.0f))
        s = 0.0f;
    if (s > 1.0f)
        s = 1.0f;
    const int i = (int)(s * 9.0f);
    // At s = 1 there is no point after the last one to blend with.
    if (i >= 9)
        return m_Points[9];
    if (i < 0)
        return m_Points[0];
    const float f = s * 9.0f - (float)i;
    return (1.0f - f) * m_Points[i] + f * m_Points[i + 1];
}

// A last time of -1 marks a wind that has not been advanced yet. Current and target values start
// equal, so no transition is pending.
SpeedTreeWind::SpeedTreeWind()
    : m_AnchorBase(0.0f, 0.0f, 0.0f),
      m_AnchorLength(0.0f),
      m_Strength(0.0f),
      m_Direction(1.0f, 0.0f, 0.0f),
      m_LastTime(-1.0),
      m_ElapsedTime(0.0),
      m_GustingEnabled(false),
      m_GustStrength(0.0f),
      m_GustTarget(0.0),
      m_GustRiseEnd(0.0),
      m_GustFallEnd(0.0),
      m_GustStart(0.0),
      m_GustStartStrength(1.0),
      m_GustFallStart(0.0),
      m_TargetStrength(0.0f),
      m_StrengthChangeStart(0.0),
      m_StrengthChangeEnd(0.0),
      m_StrengthAtChangeStart(0.0f),
      m_TargetDirection(1.0f, 0.0f, 0.0f),
      m_MidDirection(1.0f, 0.0f, 0.0f),
      m_DirectionChangeStart(0.0),
      m_DirectionChangeEnd(0.0),
      m_DirectionAtChangeStart(1.0f, 0.0f, 0.0f),
      m_EffectiveStrength(0.0f)
{
    for (bool& option : m_Options)
        option = false;
    for (int n = 0; n < kNumOscillators; ++n)
    {
        m_OscillationDeltas[n] = 0.0f;
        m_OscillationTimes[n] = 0.0f;
    }
    for (Vector4f& value : m_ShaderTable)
        value = Vector4f(0.0f, 0.0f, 0.0f, 0.0f);
}

// Blends between the bounds, so they may come in either order. Each call takes one number from the
// shared generator, so adding or reordering calls changes later gusts of every wind.
float SpeedTreeWind::RandomFloat(float a, float b)
{
    const float r = SpeedTreeWindNextRandom();
    return a * r + b * (1.0f - r);
}

void SpeedTreeWind::ResetRandomGenerator()
{
    // Restores the seed, so the same calls afterwards give the same gusts again.
    gSpeedTreeWindRandom = SpeedTreeWindRandom();
}

// Starts a transition only for a value that differs from the current target. Passing the same wind
// every frame therefore leaves a running transition alone instead of restarting it.
void SpeedTreeWind::SetDirectionAndStrength(const Vector4f& directionAndStrength)
{
    // The time of the last Advance stands for the present, since no time is passed in.
    const double now = m_LastTime;
    const Vector3f d = directionAndStrength.xyz();
    if (d.x != m_TargetDirection.x || d.y != m_TargetDirection.y || d.z != m_TargetDirection.z)
    {
        m_TargetDirection = d;
        // For unit vectors this is 0 for the same direction, 0.5 for a right angle and 1 for the
        // opposite one. The turn then takes 0.5, 0.75 or 1 times the response time.
        const float e = 1.0f - (Dot(d, m_Direction) + 1.0f) * 0.5f;
        const float r = m_Params.m_DirectionResponse;
        m_DirectionChangeStart = now;
        m_DirectionChangeEnd = now + (e * r + (1.0f - e) * r * 0.5f);
        // Starts from the current direction, not the old target, so a change in mid-turn does not
        // jump.
        m_DirectionAtChangeStart = m_Direction;
        m_MidDirection = SpeedTreeWindNormalize((d + m_Direction) * 0.5f);
    }
    const float w = directionAndStrength.w;
    if (w != m_TargetStrength)
    {
        const float s = m_Params.m_StrengthResponse;
        const float g = std::fabs(w - m_Strength);
        m_StrengthChangeStart = now;
        // The same rule as for the direction: with a response of 2, a change of 0.4 takes 2 × 0.4
        // + 1 × 0.6 = 1.4.
        m_StrengthChangeEnd = now + (s * g + s * 0.5f * (1.0f - g));
        m_StrengthAtChangeStart = m_Strength;
        m_TargetStrength = w;
    }
}

bool SpeedTreeWind::InTransition() const
{
    // Compares exactly. This works for a unit-length target because the last step of a transition
    // weighs the target by 1 and the old value by 0.
    return m_Direction.x != m_TargetDirection.x || m_Direction.y != m_TargetDirection.y ||
           m_Direction.z != m_TargetDirection.z || m_Strength != m_TargetStrength;
}

// Copies what ComputeHash covers, so both winds hash alike afterwards. Running transitions, gusts
// and oscillator phases stay, so the motion does not restart.
void SpeedTreeWind::CopySettingsFrom(const SpeedTreeWind& other)
{
    m_Params = other.m_Params;
    m_AnchorBase = other.m_AnchorBase;
    m_AnchorLength = other.m_AnchorLength;
    std::memcpy(m_Options, other.m_Options, sizeof(m_Options));
}

// Adds to the caller's values instead of overwriting them, so the array must hold valid phases on
// entry. Call it once per Advance, since each call adds the same step again.
void SpeedTreeWind::ComputeOscillationTimes(float times[kNumOscillators]) const
{
    for (int n = 0; n < kNumOscillators; ++n)
        times[n] += m_OscillationDeltas[n];
}

// Zeroes the phases and amplitudes but sets scales, the inverse reach and exponents to 1, their
// neutral value. Components not assigned here keep what they held.
void SpeedTreeWind::SetCalmValues()
{
    Vector4f* v = m_ShaderTable;
    v[kWindVector] = Vector4f(1.0f, 0.0f, 0.0f, 0.0f);
    v[kWindGlobal] = Vector4f(0.0f, 0.0f, 1.0f, 1.0f);
    v[kWindBranch] = v[kWindBranchTwitch] = v[kWindLeaf1Tumble] = v[kWindLeaf2Tumble] = Vector4f();
    v[kWindBranchWhip].x = v[kWindBranchWhip].y = 0.0f;
    v[kWindBranchAnchor].x = v[kWindBranchAnchor].y = v[kWindBranchAnchor].z = 0.0f;
    v[kWindBranchAdherences].x = v[kWindBranchAdherences].y = v[kWindBranchAdherences].z = 0.0f;
    v[kWindTurbulences].x = v[kWindTurbulences].y = 0.0f;
    v[kWindLeaf1Twitch].x = v[kWindLeaf1Twitch].y = v[kWindLeaf1Twitch].z = 0.0f;
    v[kWindLeaf2Twitch].x = v[kWindLeaf2Twitch].y = v[kWindLeaf2Twitch].z = 0.0f;
    v[kWindLeaf1Ripple].x = v[kWindLeaf1Ripple].y = 0.0f;
    v[kWindLeaf1Ripple].z = 1.0f;
    v[kWindLeaf2Ripple].x = v[kWindLeaf2Ripple].y = 0.0f;
    v[kWindLeaf2Ripple].z = 1.0f;
    v[kWindFrondRipple] = Vector4f(0.0f, 0.0f, 0.0f, 1.0f);
}

// A gust rises, holds, then falls, and its times are all fixed when it begins. Between calls only
// m_GustStrength carries the current level.
void SpeedTreeWind::AdvanceGust(double t)
{
    // A new gust may begin after the last one has fallen or during its hold, but not while it is
    // rising or falling.
    const bool mayBegin = t > m_GustFallEnd || (m_GustRiseEnd < t && t < m_GustFallStart);
    // Both sides scale with the elapsed time, so the chance per call is the frequency in percent,
    // whatever the step length: a frequency of 5 gives 5%. With no time elapsed the strict
    // comparison fails and no gust begins.
    if (mayBegin && (double)RandomFloat(0.0f, (float)m_ElapsedTime) <
                        m_ElapsedTime * (double)m_Params.m_GustFrequency * 0.01)
    {
        m_GustStart = t;
        m_GustStartStrength = m_GustStrength;
        double target = RandomFloat(m_Params.m_GustStrengthMin, m_Params.m_GustStrengthMax);
        // Keeps wind plus gust within 1: at strength 0.7 a drawn 0.5 becomes 0.3. The strength is
        // still the previous step's, because Advance updates it after the gust.
        if (target > 1.0 - m_Strength)
            target = 1.0 - m_Strength;
        m_GustTarget = target;
        float u = (float)std::fabs(target - m_Strength);
        // The base time grows with the difference. For target 0.3, strength 0.7 and response 2 it
        // is 1.4, so the rise takes 1.4 to 2.8 and the fall 2.8 to 4.2, each times its scalar.
        u = u * m_Params.m_StrengthResponse + (1.0f - u) * m_Params.m_StrengthResponse * 0.5f;
        const float k = target > m_GustStrength ? m_Params.m_GustRiseScalar : m_Params.m_GustFallScalar;
        m_GustRiseEnd = t + k * RandomFloat(u, 2.0f * u);
        m_GustFallStart = m_GustRiseEnd + RandomFloat(m_Params.m_GustDurationMin, m_Params.m_GustDurationMax);
        m_GustFallEnd = m_GustFallStart + m_Params.m_GustFallScalar * RandomFloat(2.0f * u, 3.0f * u);
    }

    // During the hold neither branch below applies, so the strength carries over.
    double gust = m_GustStrength;
    if (t < m_GustRiseEnd)
    {
        const double f = (t - m_GustStart) / (m_GustRiseEnd - m_GustStart);
        const double sigma = SpeedTreeWindSigmoid(f);
        gust = m_GustTarget * sigma + m_GustStartStrength * (1.0 - sigma);
    }
    else if (t > m_GustFallStart && m_GustFallEnd > 0.0 && m_GustFallStart < m_GustFallEnd)
    {
        const double f = (t - m_GustFallStart) / (m_GustFallEnd - m_GustFallStart);
        const double q = 0.5 * f + 0.5 * SpeedTreeWindSigmoid(f);
        gust = m_GustTarget * (1.0 - q);
    }
    m_GustStrength = (float)SpeedTreeWindClamp01(gust);
}

void SpeedTreeWind::Advance(bool enabled, double t)
{
    // The first call counts as no time passed; otherwise the phases would jump by the whole clock
    // value. The last time is stored even when disabled, so switching the wind back on causes no
    // jump either.
    m_ElapsedTime = m_LastTime != -1.0 ? t - m_LastTime : 0.0;
    m_LastTime = t;
    if (!enabled)
    {
        SetCalmValues();
        return;
    }
    if (m_GustingEnabled)
        AdvanceGust(t);

    // A transition of zero length, as before the first change, counts as finished, which also
    // avoids dividing by zero.
    const double p = m_DirectionChangeEnd == m_DirectionChangeStart
                         ? 1.0
                         : SpeedTreeWindClamp01((t - m_DirectionChangeStart) /
                                                (m_DirectionChangeEnd - m_DirectionChangeStart));
    // The mean of a linear and a smooth ramp. It passes 0.5 exactly at half time, where the two
    // legs below meet at the middle direction.
    const float q = (float)(0.5 * p + 0.5 * p * p * (3.0 - 2.0 * p));
    if (q < 0.5f)
    {
        const float a = 2.0f * q;
        m_Direction = a * m_MidDirection + (1.0f - a) * m_DirectionAtChangeStart;
    }
    else
    {
        const float a = 2.0f * (q - 0.5f);
        m_Direction = a * m_TargetDirection + (1.0f - a) * m_MidDirection;
    }
    // Blending two unit vectors shortens the result, to about 0.71 halfway between perpendicular
    // ones, so the length is restored.
    m_Direction = SpeedTreeWindNormalize(m_Direction);

    const double v = m_StrengthChangeEnd == m_StrengthChangeStart
                         ? 0.0
                         : SpeedTreeWindClamp01((t - m_StrengthChangeStart) /
                                                (m_StrengthChangeEnd - m_StrengthChangeStart));
    // Smoothstep: a quarter of the way in time gives about 0.16 of the change.
    const float k = (float)(v * v * (3.0 - 2.0 * v));
    m_Strength = m_TargetStrength * k + m_StrengthAtChangeStart * (1.0f - k);

    const float s = m_Strength + m_GustStrength;
    // The curves are defined over 0 to 1, so the sum is clamped before it is used to sample them.
    m_EffectiveStrength = (float)SpeedTreeWindClamp01(s);

    for (int n = 0; n < kNumOscillators; ++n)
    {
        // Adds rate times elapsed time instead of multiplying the clock by the rate. If the rate
        // went from 2 to 3 at time 100, the product would leap from 200 to 300, while the sum only
        // grows faster.
        m_OscillationDeltas[n] = (float)(m_ElapsedTime * m_Params.m_Frequencies[n].Sample(m_EffectiveStrength));
        m_OscillationTimes[n] += m_OscillationDeltas[n];
    }
    FillShaderTable();
}

// Reads the state Advance has just updated, so it must run last. Phase 0 drives the global sway, 1
// and 2 the branch levels, 3 to 5 and 6 to 8 the two leaf groups, and 9 the fronds.
void SpeedTreeWind::FillShaderTable()
{
    const float s = m_EffectiveStrength;
    const SParams& p = m_Params;
    const BranchWindLevel& b1 = p.m_Branch[0];
    const BranchWindLevel& b2 = p.m_Branch[1];
    const SWindGroup& g1 = p.m_Leaf[0];
    const SWindGroup& g2 = p.m_Leaf[1];
    const float* time = m_OscillationTimes;
    Vector4f* v = m_ShaderTable;

    v[kWindVector] = Vector4f(m_Direction, s);
    // The reach is passed as its reciprocal, so 20 becomes 0.05; a reach of 0 gives 1 instead of a
    // division by zero.
    v[kWindGlobal] = Vector4f(time[0], p.m_GlobalDistanceCurve.Sample(s),
                              p.m_GlobalReach != 0.0f ? 1.0f / p.m_GlobalReach : 1.0f, p.m_GlobalExponent);
    v[kWindBranch] = Vector4f(time[1], b1.m_DistanceCurve.Sample(s), time[2], b2.m_DistanceCurve.Sample(s));
    v[kWindBranchTwitch] = Vector4f(b1.m_TwitchA, b1.m_TwitchB, b2.m_TwitchA, b2.m_TwitchB);
    v[kWindBranchWhip].x = b1.m_WhipCurve.Sample(s);
    v[kWindBranchWhip].y = b2.m_WhipCurve.Sample(s);

    // The offset tilts the wind direction along y before it is scaled and added to the anchor
    // base.
    const Vector3f n = SpeedTreeWindNormalize(Vector3f(m_Direction.x, m_Direction.y + p.m_AnchorOffset, m_Direction.z));
    const Vector3f anchor = m_AnchorBase + p.m_AnchorDistanceScale * (n * m_AnchorLength);
    const float anchorLength = std::sqrt(anchor.x * anchor.x + anchor.y * anchor.y + anchor.z * anchor.z);
    // Stored as a unit direction with the length in w: an anchor at (0, 3, 4) becomes (0, 0.6,
    // 0.8, 5).
    if (anchorLength > 0.0f)
        v[kWindBranchAnchor] =
            Vector4f(anchor.x / anchorLength, anchor.y / anchorLength, anchor.z / anchorLength, anchorLength);
    else
        v[kWindBranchAnchor] = Vector4f(0.0f, 0.0f, 0.0f, 0.0f);

    v[kWindBranchAdherences].x = p.m_GlobalAdherenceCurve.Sample(s);
    // Options 3 and 9 make the adherence of their branch level proportional to the anchor length.
    v[kWindBranchAdherences].y = b1.m_AdherenceCurve.Sample(s) * (m_Options[3] ? m_AnchorLength : 1.0f);
    v[kWindBranchAdherences].z = b2.m_AdherenceCurve.Sample(s) * (m_Options[9] ? m_AnchorLength : 1.0f);
    v[kWindTurbulences].x = b1.m_Turbulence;
    v[kWindTurbulences].y = b2.m_Turbulence;

    const float kTwitchThreshold = 1.0f / 8388608.0f;
    const float frequency5 = p.m_Frequencies[5].Sample(s);
    const float frequency8 = p.m_Frequencies[8].Sample(s);
    // Divides by the rate of the oscillator whose phase is passed beside it in z: scale 0.5 at
    // frequency 2 gives 2.5. Below the threshold the quotient would explode, so it is 0.
    const float twitch1 = frequency5 < kTwitchThreshold ? 0.0f : 10.0f * g1.m_TwitchScale / frequency5;
    const float twitch2 = frequency8 < kTwitchThreshold ? 0.0f : 10.0f * g2.m_TwitchScale / frequency8;

    v[kWindLeaf1Ripple].x = time[3];
    v[kWindLeaf1Ripple].y = g1.m_RippleCurve.Sample(s);
    v[kWindLeaf1Ripple].z = g1.m_RippleScale;
    v[kWindLeaf1Tumble] = Vector4f(time[4], g1.m_TumbleCurveX.Sample(s), g1.m_TumbleCurveY.Sample(s),
                                   g1.m_TumbleCurveZ.Sample(s));
    v[kWindLeaf1Twitch].x = g1.m_TwitchCurve.Sample(s);
    v[kWindLeaf1Twitch].y = twitch1;
    v[kWindLeaf1Twitch].z = time[5];
    v[kWindLeaf2Ripple].x = time[6];
    v[kWindLeaf2Ripple].y = g2.m_RippleCurve.Sample(s);
    v[kWindLeaf2Ripple].z = g2.m_RippleScale;
    v[kWindLeaf2Tumble] = Vector4f(time[7], g2.m_TumbleCurveX.Sample(s), g2.m_TumbleCurveY.Sample(s),
                                   g2.m_TumbleCurveZ.Sample(s));
    v[kWindLeaf2Twitch].x = g2.m_TwitchCurve.Sample(s);
    v[kWindLeaf2Twitch].y = twitch2;
    v[kWindLeaf2Twitch].z = time[8];
    v[kWindFrondRipple] =
        Vector4f(time[9], p.m_FrondRippleCurve.Sample(s), p.m_FrondRippleParamZ, p.m_FrondRippleParamW);
}

// Covers the settings but no running state, so the value stays the same while the wind blows. The
// feeding order is part of the result: moving, adding or dropping a field changes every hash.
uint32_t SpeedTreeWind::ComputeHash() const
{
    const SParams& p = m_Params;
    uint32_t crc = CRCBegin();
    crc = SpeedTreeWindFeed(crc, p.m_StrengthResponse);
    crc = SpeedTreeWindFeed(crc, p.m_DirectionResponse);
    crc = SpeedTreeWindFeed(crc, p.m_AnchorOffset);
    crc = SpeedTreeWindFeed(crc, p.m_AnchorDistanceScale);
    for (const SpeedTreeWindCurve& curve : p.m_Frequencies)
        crc = SpeedTreeWindFeed(crc, curve);
    crc = SpeedTreeWindFeed(crc, p.m_GlobalReach);
    crc = SpeedTreeWindFeed(crc, p.m_GlobalExponent);
    crc = SpeedTreeWindFeed(crc, p.m_GlobalDistanceCurve);
    crc = SpeedTreeWindFeed(crc, p.m_GlobalAdherenceCurve);
    for (const BranchWindLevel& level : p.m_Branch)
    {
        crc = SpeedTreeWindFeed(crc, level.m_DistanceCurve);
        crc = SpeedTreeWindFeed(crc, level.m_AdherenceCurve);
        crc = SpeedTreeWindFeed(crc, level.m_WhipCurve);
        crc = SpeedTreeWindFeed(crc, level.m_Turbulence);
        crc = SpeedTreeWindFeed(crc, level.m_TwitchA);
        crc = SpeedTreeWindFeed(crc, level.m_TwitchB);
    }
    for (const SWindGroup& group : p.m_Leaf)
    {
        crc = SpeedTreeWindFeed(crc, group.m_RippleCurve);
        crc = SpeedTreeWindFeed(crc, group.m_TumbleCurveX);
        crc = SpeedTreeWindFeed(crc, group.m_TumbleCurveY);
        crc = SpeedTreeWindFeed(crc, group.m_TumbleCurveZ);
        crc = SpeedTreeWindFeed(crc, group.m_TwitchCurve);
        crc = SpeedTreeWindFeed(crc, group.m_TwitchScale);
        // The unused values count too, so winds that differ only in them hash differently.
        crc = SpeedTreeWindFeed(crc, group.m_Unused, kNumUnusedLeafParams);
        crc = SpeedTreeWindFeed(crc, group.m_RippleScale);
    }
    crc = SpeedTreeWindFeed(crc, p.m_FrondRippleCurve);
    crc = SpeedTreeWindFeed(crc, p.m_FrondRippleParamZ);
    crc = SpeedTreeWindFeed(crc, p.m_FrondRippleParamW);
    crc = SpeedTreeWindFeed(crc, p.m_Unused, kNumUnusedParams);
    crc = SpeedTreeWindFeed(crc, p.m_GustFrequency);
    crc = SpeedTreeWindFeed(crc, p.m_GustStrengthMin);
    crc = SpeedTreeWindFeed(crc, p.m_GustStrengthMax);
    crc = SpeedTreeWindFeed(crc, p.m_GustDurationMin);
    crc = SpeedTreeWindFeed(crc, p.m_GustDurationMax);
    crc = SpeedTreeWindFeed(crc, p.m_GustRiseScalar);
    crc = SpeedTreeWindFeed(crc, p.m_GustFallScalar);
    crc = SpeedTreeWindFeed(crc, m_AnchorBase.x);
    crc = SpeedTreeWindFeed(crc, m_AnchorBase.y);
    crc = SpeedTreeWindFeed(crc, m_AnchorBase.z);
    crc = SpeedTreeWindFeed(crc, m_AnchorLength);
    for (bool option : m_Options)
        crc = SpeedTreeWindFeed(crc, option);
    return CRCDone(crc);
}

// Limited to the global motion, so winds that differ only in branches, leaves or gusts get the
// same value.
uint32_t SpeedTreeWind::ComputeGlobalWindHash() const
{
    uint32_t crc = CRCBegin();
    crc = SpeedTreeWindFeed(crc, m_Params.m_GlobalReach);
    crc = SpeedTreeWindFeed(crc, m_Params.m_GlobalExponent);
    crc = SpeedTreeWindFeed(crc, m_Params.m_GlobalDistanceCurve);
    crc = SpeedTreeWindFeed(crc, m_Params.m_GlobalAdherenceCurve);
    // Oscillator 0 is the one that supplies the phase of the global entry.
    crc = SpeedTreeWindFeed(crc, m_Params.m_Frequencies[0]);
    crc = SpeedTreeWindFeed(crc, m_Options[0]);
    crc = SpeedTreeWindFeed(crc, m_Options[1]);
    return CRCDone(crc);
}
