// Values that are not numbers (or are infinite) where stored data or callers give them: the noise function and tree
// wind fed by stored wind settings and zones end within their ranges.
#include <gtest/gtest.h>

#include <cmath>
#include <functional>
#include <limits>

#include "Runtime/Terrain/PerlinNoise.h"
#include "Runtime/Terrain/SpeedTreeWind.h"

namespace
{
const float kNaN = std::numeric_limits<float>::quiet_NaN();
const float kInf = std::numeric_limits<float>::infinity();

bool ShaderTableIsFinite(const SpeedTreeWind& wind)
{
    for (int i = 0; i < SpeedTreeWind::kNumShaderValues; ++i)
    {
        const Vector4f& v = wind.GetShaderTable()[i];
        if (!std::isfinite(v.x) || !std::isfinite(v.y) || !std::isfinite(v.z) || !std::isfinite(v.w))
            return false;
    }
    return true;
}
}

TEST(ValueClampFaults, NoiseOfInfiniteAndNaNInputsIsTheNoiseAtZero)
{
    const float atZero = PerlinNoise::Noise(0.0f, 0.5f);
    for (float x : {kInf, -kInf, kNaN})
    {
        EXPECT_EQ(atZero, PerlinNoise::Noise(x, 0.5f)) << x;
        EXPECT_EQ(PerlinNoise::Noise(0.5f, 0.0f), PerlinNoise::Noise(0.5f, x)) << x;
    }
}

// A tree's wind eases towards what the stored settings and the zones give; the clamps of its easing keep NaN out of
// the strength and the shader table.
TEST(ValueClampFaults, TreeWindFromNaNSettingsStaysFinite)
{
    struct Case
    {
        const char* name;
        std::function<void(SpeedTreeWind&)> spoil;
    };
    const Case cases[] = {
        {"zone strength", [](SpeedTreeWind& w) { w.SetDirectionAndStrength(Vector4f(1, 0, 0, kNaN)); }},
        {"strength response", [](SpeedTreeWind& w) {
             w.m_Params.m_StrengthResponse = kNaN;
             w.SetDirectionAndStrength(Vector4f(1, 0, 0, 0.5f));
         }},
        {"direction response", [](SpeedTreeWind& w) {
             w.m_Params.m_DirectionResponse = kNaN;
             w.SetDirectionAndStrength(Vector4f(0, 0, 1, 0.5f));
         }},
        {"gust strengths", [](SpeedTreeWind& w) {
             w.m_GustingEnabled = true;
             w.m_Params.m_GustFrequency = 100.0f;
             w.m_Params.m_GustStrengthMin = w.m_Params.m_GustStrengthMax = kNaN;
         }},
    };
    for (const Case& c : cases)
    {
        SCOPED_TRACE(c.name);
        SpeedTreeWind::ResetRandomGenerator();
        SpeedTreeWind wind;
        wind.m_Direction = wind.m_TargetDirection = Vector3f(1, 0, 0);
        wind.Advance(true, 0.0);
        c.spoil(wind);
        for (int i = 1; i <= 20; ++i)
        {
            wind.Advance(true, i * 0.25);
            ASSERT_TRUE(wind.m_EffectiveStrength >= 0.0f && wind.m_EffectiveStrength <= 1.0f) << "step " << i;
            ASSERT_TRUE(wind.m_GustStrength >= 0.0f && wind.m_GustStrength <= 1.0f) << "step " << i;
            ASSERT_TRUE(ShaderTableIsFinite(wind)) << "step " << i;
        }
    }
}
