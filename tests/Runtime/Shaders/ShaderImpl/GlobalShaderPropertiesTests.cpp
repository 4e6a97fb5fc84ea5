/*
 * Checks the built-in shader vectors that UpdateGlobalShaderProperties writes to the current
 * device. Each test sets an input, such as the frame delta, the clock or the colour space, runs
 * the update and reads the vectors back by index. The device, the managers in the context and the
 * graphics caps are global state, so the fixture installs them before the update and takes them
 * out again afterwards.
 */
#include <gtest/gtest.h>

#include <cmath>

#include "Runtime/BaseClasses/ManagerContext.h"
#include "Runtime/GfxDevice/GfxDevice.h"
#include "Runtime/Input/TimeManager.h"
#include "Runtime/Misc/PlayerSettings.h"
#include "Runtime/Misc/SettingsTestSupport.h"
#include "Runtime/Shaders/GraphicsCaps.h"
#include "Runtime/Shaders/ShaderImpl/GlobalShaderProperties.h"
#include "Runtime/Utilities/RegisterRuntimeInitializeAndCleanup.h"
#include "fakes/RecordingGfxDevice.h"

namespace
{
class GlobalShaderPropertiesTest : public ::testing::Test
{
protected:
    void SetUp() override
    {
        RegisterRuntimeInitializeAndCleanup::ExecuteInitializations();
        InitializeSettingsTestClasses();
        SetGfxDevice(&m_Device);
        m_Time = static_cast<TimeManager*>(ProduceSettingsManager(ClassID(TimeManager)));
        ASSERT_NE(m_Time, nullptr);
        // UpdateGlobalShaderProperties is given no manager, so the one the tests adjust has to be
        // reachable through the context.
        SetManagerPtrInContext(ManagerContext::kTimeManager, m_Time);
    }
    void TearDown() override
    {
        // The context entry is cleared before the object is destroyed, so the context does not
        // keep a dangling pointer. The settings below follow the same order, and exist only if the
        // test called UseColorSpace.
        SetManagerPtrInContext(ManagerContext::kTimeManager, nullptr);
        DestroySingleObject(m_Time);
        if (m_Settings != nullptr)
        {
            SetManagerPtrInContext(ManagerContext::kPlayerSettings, nullptr);
            DestroySingleObject(m_Settings);
        }
        SetGfxDevice(nullptr);
        gGraphicsCaps.hasSRGBReadWrite = false;
    }
    // Produces the player settings on the first call and reuses them later. They stay in the
    // context until TearDown, so a test that needs the state without settings must check it before
    // calling this.
    void UseColorSpace(int space)
    {
        if (m_Settings == nullptr)
        {
            m_Settings = static_cast<PlayerSettings*>(ProduceSettingsManager(ClassID(PlayerSettings)));
            ASSERT_NE(m_Settings, nullptr);
            SetManagerPtrInContext(ManagerContext::kPlayerSettings, m_Settings);
        }
        m_Settings->m_ActiveColorSpace = space;
        gGraphicsCaps.hasSRGBReadWrite = true; // linear needs sRGB support
    }
    // Returns a copy, so a value read here is not changed by a later update.
    Vector4f Vec(int index) { return m_Device.GetBuiltinParamValues().GetWritableVectorParam(index); }

    RecordingGfxDevice m_Device;
    TimeManager* m_Time = nullptr;
    PlayerSettings* m_Settings = nullptr;
};

void ExpectVec(const Vector4f& actual, const Vector4f& expected, const char* label)
{
    EXPECT_FLOAT_EQ(actual.x, expected.x) << label;
    EXPECT_FLOAT_EQ(actual.y, expected.y) << label;
    EXPECT_FLOAT_EQ(actual.z, expected.z) << label;
    EXPECT_FLOAT_EQ(actual.w, expected.w) << label;
}

// The vector holds the delta, its reciprocal, the smoothed delta and its reciprocal. A delta of
// 0.001 is raised to 0.005 and gives 200, not 1000; 0.5 is lowered to 0.2 and gives 5; 0.02 is
// within the range and gives 50.
TEST_F(GlobalShaderPropertiesTest, DeltaTimesAreClampedBeforeTheirReciprocals)
{
    const struct
    {
        float delta;
        Vector4f expected; // the smoothed delta is 0 and clamps to 0.005
    } cases[] = {
        { 0.001f, Vector4f(0.005f, 200.0f, 0.005f, 200.0f) },
        { 0.5f, Vector4f(0.2f, 5.0f, 0.005f, 200.0f) },
        { 0.02f, Vector4f(0.02f, 50.0f, 0.005f, 200.0f) },
    };
    for (const auto& c : cases)
    {
        m_Time->SetDeltaTime(c.delta);
        Vireshold::UpdateGlobalShaderProperties(1.0f);
        ExpectVec(Vec(72), c.expected, "delta");
    }
}

TEST_F(GlobalShaderPropertiesTest, TimeVectorsUseTheGivenTimeOrTheTimeSinceLevelLoad)
{
    Vireshold::UpdateGlobalShaderProperties(12.5f);
    // With t = 12.5 the components are t/20, t, 2t and 3t. The sine and cosine vectors take t/8,
    // t/4, t/2 and t, and the last one takes t, 2t, 3t and 4t modulo pi, so 12.5 becomes about
    // 3.075.
    ExpectVec(Vec(68), Vector4f(12.5f * 0.05f, 12.5f, 25.0f, 37.5f), "_Time");
    ExpectVec(Vec(69), Vector4f(std::sin(1.5625f), std::sin(3.125f), std::sin(6.25f), std::sin(12.5f)), "_SinTime");
    ExpectVec(Vec(70), Vector4f(std::cos(1.5625f), std::cos(3.125f), std::cos(6.25f), std::cos(12.5f)), "_CosTime");
    const float pi = 3.14159274f;
    ExpectVec(Vec(71), Vector4f(std::fmod(12.5f, pi), std::fmod(25.0f, pi), std::fmod(37.5f, pi), std::fmod(50.0f, pi)),
              "_PiTime");

    // Any negative time: seconds since the level finished loading.
    m_Time->SetFrameClockTime(10.0);
    m_Time->DidFinishLoadingLevel();
    m_Time->SetFrameClockTime(12.25);
    for (float time : { -1.0f, -0.5f })
    {
        Vireshold::UpdateGlobalShaderProperties(time);
        EXPECT_FLOAT_EQ(Vec(68).y, 2.25f) << time;
    }
}

TEST_F(GlobalShaderPropertiesTest, ColorSpaceVectorsFollowTheActiveColorSpace)
{
    const Vector4f gammaLight(0.579373181f, 0.0217741616f, 97.005867f, 0.60024792f);
    const Vector4f otherLight(0.785398185f, 0.159154937f, 8.0f, 0.797884524f);
    const struct
    {
        int space; // -2: no player settings (reads as -1)
        Vector4f grey;
        Vector4f luminance;
        Vector4f light;
    } cases[] = {
        { -2, Vector4f(0.5f, 0.5f, 0.5f, 0.5f), Vector4f(0.22f, 0.707f, 0.071f, 0.0f), otherLight },
        { 0, Vector4f(0.5f, 0.5f, 0.5f, 0.5f), Vector4f(0.22f, 0.707f, 0.071f, 0.0f), gammaLight },
        { 1, Vector4f(0.214041144f, 0.214041144f, 0.214041144f, 0.5f),
          Vector4f(0.0396819152f, 0.45802179f, 0.00609653955f, 1.0f), otherLight },
    };
    for (const auto& c : cases)
    {
        if (c.space != -2)
            UseColorSpace(c.space);
        ASSERT_EQ(GetActiveColorSpace(), c.space == -2 ? -1 : c.space);
        Vireshold::UpdateGlobalShaderProperties(1.0f);
        ExpectVec(Vec(82), c.grey, "grey");
        ExpectVec(Vec(84), c.luminance, "luminance");
        ExpectVec(Vec(85), c.light, "light gamma");
        const bool linear = c.space == 1;
        // In linear space the colour channels are 2 to the power 2.2, about 4.5948, while alpha
        // stays 2.
        ExpectVec(Vec(83), linear ? Vector4f(4.5947938f, 4.5947938f, 4.5947938f, 2.0f) : Vector4f(2, 2, 2, 2),
                  "double");
        // The linear value is the gamma one converted from sRGB: 0.2209 becomes 0.0400. The fourth
        // component is the remainder, about 0.78 in gamma and 0.96 in linear.
        const float specular = linear ? 0.0400020517f : 0.220922261f;
        ExpectVec(Vec(96), Vector4f(specular, specular, specular, 1.0f - specular), "dielectric");
    }
}
}
