#pragma once

// Evaluation of tree wind: eases towards a new direction and strength, optionally adds random gusts, advances ten
// oscillators whose speeds follow the strength, and fills the fifteen shader vectors the tree shaders read.
#include <cstdint>

#include "Runtime/Math/Vector3.h"
#include "Runtime/Math/Vector4.h"

// Names of array elements in the stored form.
inline constexpr const char* kSpeedTreeWindPointNames[10] = {
    "m_Points[0]", "m_Points[1]", "m_Points[2]", "m_Points[3]", "m_Points[4]", "m_Points[5]", "m_Points[6]",
    "m_Points[7]", "m_Points[8]", "m_Points[9]"};
inline constexpr const char* kSpeedTreeWindFrequencyNames[10] = {
    "m_Frequencies[0]", "m_Frequencies[1]", "m_Frequencies[2]", "m_Frequencies[3]", "m_Frequencies[4]",
    "m_Frequencies[5]", "m_Frequencies[6]", "m_Frequencies[7]", "m_Frequencies[8]", "m_Frequencies[9]"};
inline constexpr const char* kSpeedTreeWindUnusedNames[10] = {
    "m_Unused[0]", "m_Unused[1]", "m_Unused[2]", "m_Unused[3]", "m_Unused[4]", "m_Unused[5]", "m_Unused[6]",
    "m_Unused[7]", "m_Unused[8]", "m_Unused[9]"};
inline constexpr const char* kSpeedTreeWindOptionNames[28] = {
    "m_Options[0]", "m_Options[1]", "m_Options[2]", "m_Options[3]", "m_Options[4]", "m_Options[5]", "m_Options[6]",
    "m_Options[7]", "m_Options[8]", "m_Options[9]", "m_Options[10]", "m_Options[11]", "m_Options[12]",
    "m_Options[13]", "m_Options[14]", "m_Options[15]", "m_Options[16]", "m_Options[17]", "m_Options[18]",
    "m_Options[19]", "m_Options[20]", "m_Options[21]", "m_Options[22]", "m_Options[23]", "m_Options[24]",
    "m_Options[25]", "m_Options[26]", "m_Options[27]"};

// Ten points sampled at wind strength 0, 1/9, ..., 1.
struct SpeedTreeWindCurve
{
    float m_Points[10] = {};

    float& operator[](int i) { return m_Points[i]; }
    const float& operator[](int i) const { return m_Points[i]; }
    // Linear between the points; s is clamped to 0..1 first (NaN counts as 0).
    float Sample(float s) const;

    static const char* GetTypeString() { return "SpeedTreeWindCurve"; }
    template<class TransferFunction>
    void Transfer(TransferFunction& transfer);
};

// One branch level.
struct BranchWindLevel
{
    SpeedTreeWindCurve m_DistanceCurve;
    SpeedTreeWindCurve m_AdherenceCurve;
    SpeedTreeWindCurve m_WhipCurve;
    float m_Turbulence = 0.3f;
    float m_TwitchA = 0.75f;
    float m_TwitchB = 0.3f;

    static const char* GetTypeString() { return "BranchWindLevel"; }
    template<class TransferFunction>
    void Transfer(TransferFunction& transfer);
};

class SpeedTreeWind
{
public:
    enum
    {
        kNumOscillators = 10,
        kNumShaderValues = 15,
        kNumOptions = 28,
        kNumUnusedParams = 10,
        kNumUnusedLeafParams = 4
    };

    // One leaf group.
    struct SWindGroup
    {
        SpeedTreeWindCurve m_RippleCurve;
        SpeedTreeWindCurve m_TumbleCurveX;
        SpeedTreeWindCurve m_TumbleCurveY;
        SpeedTreeWindCurve m_TumbleCurveZ;
        SpeedTreeWindCurve m_TwitchCurve;
        float m_TwitchScale = 20.0f;
        float m_Unused[kNumUnusedLeafParams] = {1.0f, 1.0f, 0.3f, 0.005f}; // kept, not evaluated
        float m_RippleScale = 1.0f;

        static const char* GetTypeString() { return "SWindGroup"; }
        template<class TransferFunction>
        void Transfer(TransferFunction& transfer);
    };

    // The settings.
    struct SParams
    {
        float m_StrengthResponse = 5.0f;
        float m_DirectionResponse = 2.5f;
        float m_AnchorOffset = 0.0f;
        float m_AnchorDistanceScale = 1.0f;
        SpeedTreeWindCurve m_Frequencies[kNumOscillators];
        float m_GlobalReach = 50.0f;
        float m_GlobalExponent = 2.0f;
        SpeedTreeWindCurve m_GlobalDistanceCurve;
        SpeedTreeWindCurve m_GlobalAdherenceCurve;
        BranchWindLevel m_Branch[2];
        SWindGroup m_Leaf[2];
        SpeedTreeWindCurve m_FrondRippleCurve;
        float m_FrondRippleParamZ = 10.0f;
        float m_FrondRippleParamW = 1.0f;
        float m_Unused[kNumUnusedParams] = {0.005f, 9.0f, 32.0f, 0.4f, 0.05f, 0.5f, 0.5f, -0.5f, 0.5f, 0.5f};
        float m_GustFrequency = 0.0f;
        float m_GustStrengthMin = 0.5f;
        float m_GustStrengthMax = 1.0f;
        float m_GustDurationMin = 1.0f;
        float m_GustDurationMax = 4.0f;
        float m_GustRiseScalar = 1.0f;
        float m_GustFallScalar = 1.0f;

        static const char* GetTypeString() { return "SParams"; }
        template<class TransferFunction>
        void Transfer(TransferFunction& transfer);
    };

    // Shader vector indices.
    enum
    {
        kWindVector = 0,
        kWindGlobal,
        kWindBranch,
        kWindBranchTwitch,
        kWindBranchWhip,
        kWindBranchAnchor,
        kWindBranchAdherences,
        kWindTurbulences,
        kWindLeaf1Ripple,
        kWindLeaf1Tumble,
        kWindLeaf1Twitch,
        kWindLeaf2Ripple,
        kWindLeaf2Tumble,
        kWindLeaf2Twitch,
        kWindFrondRipple
    };

    // The shader property names of the fifteen vectors, in table order.
    static const char* const kShaderValueNames[kNumShaderValues];
    static const char* const kWindEnabledName;
    static const char* const kWindAnimationName;

    SpeedTreeWind();

    // Moves the evaluation to time t and refills the shader table (the calm values when not enabled).
    void Advance(bool enabled, double t);
    // Starts easing towards the unit direction in xyz and the strength in w.
    void SetDirectionAndStrength(const Vector4f& directionAndStrength);
    bool InTransition() const;
    const Vector4f* GetShaderTable() const { return m_ShaderTable; }
    // The settings, anchor base, anchor length and options; nothing of the state.
    void CopySettingsFrom(const SpeedTreeWind& other);
    // Adds the last step's oscillator deltas to the given times.
    void ComputeOscillationTimes(float times[kNumOscillators]) const;
    uint32_t ComputeHash() const;
    uint32_t ComputeGlobalWindHash() const;

    // a * r + b * (1 - r) with r the next draw of the generator shared by every wind.
    static float RandomFloat(float a, float b);
    // Puts the shared generator back to its start state.
    static void ResetRandomGenerator();

    SParams m_Params;
    Vector3f m_AnchorBase;
    float m_AnchorLength;
    bool m_Options[kNumOptions];

    float m_Strength;
    Vector3f m_Direction;
    double m_LastTime;
    double m_ElapsedTime;
    bool m_GustingEnabled;
    float m_GustStrength;
    double m_GustTarget;
    double m_GustRiseEnd;
    double m_GustFallEnd;
    double m_GustStart;
    double m_GustStartStrength;
    double m_GustFallStart;
    float m_TargetStrength;
    double m_StrengthChangeStart;
    double m_StrengthChangeEnd;
    float m_StrengthAtChangeStart;
    Vector3f m_TargetDirection;
    Vector3f m_MidDirection;
    double m_DirectionChangeStart;
    double m_DirectionChangeEnd;
    Vector3f m_DirectionAtChangeStart;
    float m_EffectiveStrength;
    float m_OscillationDeltas[kNumOscillators];
    float m_OscillationTimes[kNumOscillators];
    Vector4f m_ShaderTable[kNumShaderValues];

private:
    void AdvanceGust(double t);
    void SetCalmValues();
    void FillShaderTable();
};

// Per tree instance: the manager time of its last tick and its own oscillator times.
struct LightweightSTWindInstance
{
    float m_LastTickTime = 0.0f;
    float m_OscillationTimes[SpeedTreeWind::kNumOscillators] = {};
};


template<class TransferFunction>
void SpeedTreeWindCurve::Transfer(TransferFunction& transfer)
{
    for (int i = 0; i < 10; ++i)
        transfer.Transfer(m_Points[i], kSpeedTreeWindPointNames[i]);
}

template<class TransferFunction>
void BranchWindLevel::Transfer(TransferFunction& transfer)
{
    transfer.Transfer(m_DistanceCurve, "m_DistanceCurve");
    transfer.Transfer(m_AdherenceCurve, "m_AdherenceCurve");
    transfer.Transfer(m_WhipCurve, "m_WhipCurve");
    transfer.Transfer(m_Turbulence, "m_Turbulence");
    transfer.Transfer(m_TwitchA, "m_TwitchA");
    transfer.Transfer(m_TwitchB, "m_TwitchB");
}

template<class TransferFunction>
void SpeedTreeWind::SWindGroup::Transfer(TransferFunction& transfer)
{
    transfer.Transfer(m_RippleCurve, "m_RippleCurve");
    transfer.Transfer(m_TumbleCurveX, "m_TumbleCurveX");
    transfer.Transfer(m_TumbleCurveY, "m_TumbleCurveY");
    transfer.Transfer(m_TumbleCurveZ, "m_TumbleCurveZ");
    transfer.Transfer(m_TwitchCurve, "m_TwitchCurve");
    transfer.Transfer(m_TwitchScale, "m_TwitchScale");
    for (int i = 0; i < kNumUnusedLeafParams; ++i)
        transfer.Transfer(m_Unused[i], kSpeedTreeWindUnusedNames[i]);
    transfer.Transfer(m_RippleScale, "m_RippleScale");
}

template<class TransferFunction>
void SpeedTreeWind::SParams::Transfer(TransferFunction& transfer)
{
    transfer.Transfer(m_StrengthResponse, "m_StrengthResponse");
    transfer.Transfer(m_DirectionResponse, "m_DirectionResponse");
    transfer.Transfer(m_AnchorOffset, "m_AnchorOffset");
    transfer.Transfer(m_AnchorDistanceScale, "m_AnchorDistanceScale");
    for (int i = 0; i < kNumOscillators; ++i)
        transfer.Transfer(m_Frequencies[i], kSpeedTreeWindFrequencyNames[i]);
    transfer.Transfer(m_GlobalReach, "m_GlobalReach");
    transfer.Transfer(m_GlobalExponent, "m_GlobalExponent");
    transfer.Transfer(m_GlobalDistanceCurve, "m_GlobalDistanceCurve");
    transfer.Transfer(m_GlobalAdherenceCurve, "m_GlobalAdherenceCurve");
    transfer.Transfer(m_Branch[0], "m_Branch[0]");
    transfer.Transfer(m_Branch[1], "m_Branch[1]");
    transfer.Transfer(m_Leaf[0], "m_Leaf[0]");
    transfer.Transfer(m_Leaf[1], "m_Leaf[1]");
    transfer.Transfer(m_FrondRippleCurve, "m_FrondRippleCurve");
    transfer.Transfer(m_FrondRippleParamZ, "m_FrondRippleParamZ");
    transfer.Transfer(m_FrondRippleParamW, "m_FrondRippleParamW");
    for (int i = 0; i < kNumUnusedParams; ++i)
        transfer.Transfer(m_Unused[i], kSpeedTreeWindUnusedNames[i]);
    transfer.Transfer(m_GustFrequency, "m_GustFrequency");
    transfer.Transfer(m_GustStrengthMin, "m_GustStrengthMin");
    transfer.Transfer(m_GustStrengthMax, "m_GustStrengthMax");
    transfer.Transfer(m_GustDurationMin, "m_GustDurationMin");
    transfer.Transfer(m_GustDurationMax, "m_GustDurationMax");
    transfer.Transfer(m_GustRiseScalar, "m_GustRiseScalar");
    transfer.Transfer(m_GustFallScalar, "m_GustFallScalar");
}
