// Render settings on the recording device: fog, ambient colours and the final probe, repair, the stored form and
// older data, and what waking pushes into global state.
#include <gtest/gtest.h>

#include <cmath>
#include <cstring>
#include <vector>

#include "Runtime/BaseClasses/ManagerContext.h"
#include "Runtime/Camera/RenderSettings.h"
#include "Runtime/GfxDevice/BuiltinShaderParams.h"
#include "Runtime/Graphics/BuiltinTextures.h"
#include "Runtime/Misc/SettingsTestSupport.h"
#include "Runtime/Serialize/TransferFunctions/SerializeTransfer.h"
#include "Runtime/Serialize/TypeTreeTestSupport.h"
#include "Runtime/Shaders/MaterialTestSupport.h"
#include "Runtime/Shaders/ShaderImpl/FastPropertyName.h"
#include "Runtime/Shaders/ShaderImpl/GlobalShaderProperties.h"
#include "Runtime/Shaders/ShaderImpl/TexEnv.h"
#include "Runtime/Shaders/ShaderPassContext.h"
#include "fakes/RecordingGfxDevice.h"

namespace
{
// Reads what was last pushed to the device, not the fields of the settings, so a test has to apply
// or set up first. An unknown name fails the test and yields the zero vector.
Vector4f Builtin(const char* name)
{
    int index = -1;
    EXPECT_TRUE(IsVectorBuiltinParam(name, &index)) << name;
    return index >= 0 ? GetGfxDevice().GetBuiltinParamValues().GetVectorParam(index) : Vector4f(0, 0, 0, 0);
}

// The tolerance is absolute and applies to each component. Callers widen it where a power function
// is involved.
void ExpectVector(const Vector4f& v, float x, float y, float z, float w, float tolerance = 1e-6f)
{
    EXPECT_NEAR(v.x, x, tolerance);
    EXPECT_NEAR(v.y, y, tolerance);
    EXPECT_NEAR(v.z, z, tolerance);
    EXPECT_NEAR(v.w, w, tolerance);
}

// In these tests keyword 20 goes with linear fog, 21 with exponential and 22 with exponential
// squared.
bool KeywordOn(int keyword)
{
    return Vireshold::g_SharedPassContext->m_Keywords.IsEnabled(keyword);
}

// Returns null both for a name that was never set and for an entry without a texture environment.
// The result is what the shared sheet holds now, so it changes when waking or ApplyHaloTexture
// publishes again.
Texture* GlobalTexture(const char* name)
{
    Vireshold::FastPropertyName property;
    property.Init(name);
    const Vireshold::PropertySheet::TexEnvs& envs = Vireshold::g_SharedPassContext->m_Properties.GetTexEnvsMap();
    const auto found = envs.find(property);
    return found != envs.end() && found->second.texEnv != nullptr ? found->second.texEnv->GetTexture() : nullptr;
}

// Gives each test a fresh recording device and freshly reset settings. Tests change m_Settings
// through its setters, call the step under test, then read the outcome from the device, the shared
// pass context or the getters.
class RenderSettingsTest : public testing::Test
{
protected:
    static void SetUpTestSuite() { InitializeSettingsTestClasses(); }
    void SetUp() override
    {
        m_Device = &recordinggfx::Install();
        m_Settings = static_cast<RenderSettings*>(ProduceSettingsManager(ClassID(RenderSettings)));
        ASSERT_NE(m_Settings, nullptr);
        // Tests set just the fields they care about and rely on the defaults for the rest, such as
        // an ambient intensity of 1.
        m_Settings->Reset();
    }
    void TearDown() override
    {
        // The settings are destroyed while the device is still installed, and the device goes
        // last. The fog mode and keywords between them are process-wide and would carry over into
        // the next test.
        DestroySingleObject(m_Settings);
        Vireshold::g_GlobalFogMode = 0;
        Vireshold::g_SharedPassContext->m_Keywords.Reset();
        recordinggfx::Uninstall();
    }

    // Points at the device that Install returned by reference, so it must not be used after
    // Uninstall.
    RecordingGfxDevice* m_Device = nullptr;
    // Owned by the fixture: made in SetUp and destroyed in TearDown.
    RenderSettings* m_Settings = nullptr;
};

TEST_F(RenderSettingsTest, DefaultsAfterReset)
{
    const RenderSettings& s = *m_Settings;
    EXPECT_FLOAT_EQ(s.GetAmbientSkyColor().g, 0.227f);
    EXPECT_FLOAT_EQ(s.GetAmbientEquatorColor().b, 0.133f);
    EXPECT_FLOAT_EQ(s.GetAmbientGroundColor().r, 0.047f);
    EXPECT_EQ(s.GetAmbientIntensity(), 1.0f);
    EXPECT_EQ(s.GetAmbientMode(), 0);
    EXPECT_EQ(s.GetHaloStrength(), 0.5f);
    EXPECT_EQ(s.GetFlareStrength(), 1.0f);
    EXPECT_EQ(s.GetFlareFadeSpeed(), 3.0f);
    EXPECT_FALSE(s.GetUseFog());
    // The mode has a value even while fog is off, so switching fog on without choosing one gives
    // exponential squared.
    EXPECT_EQ(s.GetFogMode(), 3);
    EXPECT_EQ(s.GetFogColor().r, 0.5f);
    EXPECT_EQ(s.GetLinearFogStart(), 0.0f);
    EXPECT_EQ(s.GetLinearFogEnd(), 300.0f);
    EXPECT_EQ(s.GetFogDensity(), 0.01f);
    EXPECT_EQ(s.GetReflectionIntensity(), 1.0f);
    EXPECT_EQ(s.GetDefaultReflectionMode(), 0);
    EXPECT_EQ(s.GetDefaultReflectionResolution(), 128);
    EXPECT_EQ(s.GetReflectionBounces(), 1);
    // No built-in resources here: no cookie.
    EXPECT_EQ(s.GetSpotCookie().GetInstanceID(), 0);
    // The stored reference stays empty. The built-in halo texture is put in its place when the
    // texture is published, as the waking test shows.
    EXPECT_EQ(s.GetHaloTexture().GetInstanceID(), 0);
}

TEST_F(RenderSettingsTest, FogParameters)
{
    // The x and y parameters are the density times fixed factors, and z and w are filled for
    // linear fog alone. For 10 to 30 they are -1/20 and 30/20 = 1.5. A range of 0.00005 gives
    // zeros instead of a division by almost nothing. The "off" case comes last, so it also has to
    // overwrite what the earlier cases left behind.
    const struct
    {
        const char* name;
        bool fog;
        int mode;
        float start, end, density;
        Vector4f params;
        // The keyword expected to stay on; -1 matches none of 20 to 22.
        int keyword; // -1: none
    } cases[] = {
        {"linear, range below the threshold", true, 1, 10.0f, 10.00005f, 0.5f,
         Vector4f(0.5f * 1.2011224f, 0.5f * 1.442695f, 0.0f, 0.0f), 20},
        {"linear", true, 1, 10.0f, 30.0f, 0.5f, Vector4f(0.5f * 1.2011224f, 0.5f * 1.442695f, -1.0f / 20.0f, 1.5f),
         20},
        {"exponential", true, 2, 10.0f, 30.0f, 0.25f, Vector4f(0.25f * 1.2011224f, 0.25f * 1.442695f, 0.0f, 0.0f), 21},
        {"exponential squared", true, 3, 10.0f, 30.0f, 0.25f,
         Vector4f(0.25f * 1.2011224f, 0.25f * 1.442695f, 0.0f, 0.0f), 22},
        {"off", false, 1, 10.0f, 30.0f, 0.25f, Vector4f(0.0f, 0.0f, 0.0f, 0.0f), -1},
    };
    for (const auto& c : cases)
    {
        SCOPED_TRACE(c.name);
        // Every keyword on first: applying leaves at most one.
        for (int k = 20; k <= 22; ++k)
            Vireshold::g_SharedPassContext->m_Keywords.Enable(k);
        m_Settings->SetUseFog(c.fog);
        m_Settings->SetFogMode(c.mode);
        m_Settings->SetLinearFogStart(c.start);
        m_Settings->SetLinearFogEnd(c.end);
        m_Settings->SetFogDensity(c.density);
        m_Settings->ApplyFogParams();
        // Without fog the stored range isn't published. A fixed far range of 10000 to 20000 goes
        // out instead, with density 0, so shaders reading these values see no fog nearby.
        const float start = c.fog ? c.start : 10000.0f, end = c.fog ? c.end : 20000.0f;
        const float density = c.fog ? c.density : 0.0f;
        ExpectVector(Builtin("korva_FogStart"), start, start, start, start);
        ExpectVector(Builtin("korva_FogEnd"), end, end, end, end);
        ExpectVector(Builtin("korva_FogDensity"), density, density, density, density);
        ExpectVector(Builtin("korva_FogParams"), c.params.x, c.params.y, c.params.z, c.params.w);
        // Mode 0 stands for no fog; the stored mode of the "off" case, 1, must not get through.
        EXPECT_EQ(Vireshold::g_GlobalFogMode, c.fog ? c.mode : 0);
        // Checks each keyword both ways, so one left on from the loop above fails just like a
        // missing one.
        for (int k = 20; k <= 22; ++k)
            EXPECT_EQ(KeywordOn(k), k == c.keyword) << k;
    }
}

TEST_F(RenderSettingsTest, FogColourSwitchAndFactor)
{
    m_Settings->SetFogColor(ColorRGBAf(0.5f, 0.04f, 1.0f, 0.25f));
    m_Settings->SetUseFog(true);
    {
        // Space 0 is gamma and 1 is linear throughout these tests. In gamma the colour goes out as
        // stored.
        ColorSpaceScope space(0);
        m_Settings->ApplyFogParams();
        ExpectVector(Builtin("korva_FogColor"), 0.5f, 0.04f, 1.0f, 0.25f);
        space.Set(1);
        // The conversion happens while applying, so a change of colour space shows up after
        // another call.
        m_Settings->ApplyFogParams();
        // The channels cover both parts of the sRGB curve: 0.5 takes the power part, 0.04 lies in
        // the linear foot and is divided by 12.92, and 1 maps to itself. Alpha isn't converted.
        ExpectVector(Builtin("korva_FogColor"), GammaToLinearSpace(0.5f), 0.04f / 12.92f, 1.0f, 0.25f);
    }

    // The deferred path's switch applies at once and comes back.
    m_Settings->SetFogMode(1);
    // No ApplyFogParams call follows, so the checks below depend on this setter publishing the
    // state itself.
    m_Settings->SetUseFogNoDirty(false);
    EXPECT_EQ(Vireshold::g_GlobalFogMode, 0);
    EXPECT_FALSE(KeywordOn(20));
    m_Settings->SetUseFogNoDirty(true);
    EXPECT_EQ(Vireshold::g_GlobalFogMode, 1);
    EXPECT_TRUE(KeywordOn(20));

    // Exponential squared whatever the mode; nothing without fog.
    m_Settings->SetFogDensity(0.1f);
    // Density 0.1 times distance 10 is 1, squared 1, so the factor is 1 - e^-1, about 0.632.
    EXPECT_NEAR(m_Settings->CalcFogFactor(10.0f), 1.0f - std::exp(-1.0f), 1e-6f);
    m_Settings->SetFogMode(2);
    // 0.1 * 20 = 2, squared 4, giving about 0.982. Plain exponential fog would give 1 - e^-2,
    // about 0.865, so the check tells the two apart.
    EXPECT_NEAR(m_Settings->CalcFogFactor(20.0f), 1.0f - std::exp(-4.0f), 1e-6f);
    m_Settings->SetUseFog(false);
    EXPECT_EQ(m_Settings->CalcFogFactor(20.0f), 0.0f);
}

// The probe evaluated the way a shader does: constant term plus the y term, per channel, at directions ±y.
float ProbeAt(const SphericalHarmonicsL2& sh, int channel, float y)
{
    // Leaves out the other coefficients, so it is meant for directions along the y axis. At y = 1
    // and y = -1 the last term is the same, which leaves coefficient 1 to decide which side is
    // brighter.
    return sh.GetCoefficient(channel, 0) + sh.GetCoefficient(channel, 1) * y +
           sh.GetCoefficient(channel, 6) * (y * y - 1.0f / 3.0f);
}

TEST_F(RenderSettingsTest, FinalAmbientProbe)
{
    const ColorRGBAf sky(0.6f, 0.5f, 0.4f, 1.0f), equator(0.3f, 0.2f, 0.1f, 1.0f), ground(0.1f, 0.05f, 0.0f, 1.0f);
    m_Settings->SetAmbientSkyColor(sky);
    m_Settings->SetAmbientEquatorColor(equator);
    m_Settings->SetAmbientGroundColor(ground);

    // Trilight: the equator as the constant term, sky and ground as lights along ±y.
    SphericalHarmonicsL2 expected;
    // AddDirectionalLight adds to what is already there, so the probe has to start from zero.
    expected.SetZero();
    expected.GetCoefficient(0, 0) = 0.3f;
    expected.GetCoefficient(1, 0) = 0.2f;
    expected.GetCoefficient(2, 0) = 0.1f;
    // Sky minus equator: 0.6 - 0.3, 0.5 - 0.2 and 0.4 - 0.1 are each 0.3. The equator is already
    // in the constant term, so the light carries just the difference.
    expected.AddDirectionalLight(Vector3f(0, 1, 0), ColorRGBAf(0.3f, 0.3f, 0.3f, 0.0f));
    // Ground minus equator: 0.1 - 0.3 = -0.2, 0.05 - 0.2 = -0.15 and 0 - 0.1 = -0.1. A negative
    // light darkens the side facing the ground.
    expected.AddDirectionalLight(Vector3f(0, -1, 0), ColorRGBAf(-0.2f, -0.15f, -0.1f, 0.0f));
    m_Settings->SetAmbientMode(1);
    // The intensity is still 1 after Reset, so the expected probe needs no scaling.
    m_Settings->UpdateFinalAmbientProbe();
    for (int i = 0; i < SphericalHarmonicsL2::kFloatCount; ++i)
        EXPECT_NEAR(m_Settings->GetAmbientProbe().sh[i], expected.sh[i], 1e-6f) << i;
    // Brighter towards the sky than towards the ground.
    EXPECT_GT(ProbeAt(m_Settings->GetAmbientProbe(), 0, 1.0f), ProbeAt(m_Settings->GetAmbientProbe(), 0, -1.0f));

    // Flat, and skybox mode without a material: the sky colour only, the same in every direction.
    for (int mode : {3, 0})
    {
        SCOPED_TRACE(mode);
        m_Settings->SetAmbientMode(mode);
        m_Settings->UpdateFinalAmbientProbe();
        const SphericalHarmonicsL2& probe = m_Settings->GetAmbientProbe();
        for (int channel = 0; channel < 3; ++channel)
        {
            // Indexes from the red member, which relies on r, g and b lying next to each other as
            // floats in ColorRGBAf.
            EXPECT_NEAR(probe.GetCoefficient(channel, 0), (&sky.r)[channel], 1e-6f);
            // With the eight directional coefficients at zero the probe is the same in each
            // direction. It also proves that the trilight result was replaced and not added to.
            for (int i = 1; i < 9; ++i)
                EXPECT_NEAR(probe.GetCoefficient(channel, i), 0.0f, 1e-6f) << i;
        }
    }

    // Custom: the stored probe of the colour space, times the intensity (linearised in linear space).
    SphericalHarmonicsL2 linearProbe, gammaProbe;
    for (int i = 0; i < SphericalHarmonicsL2::kFloatCount; ++i)
    {
        // The two probes differ in sign as well as size, so picking the wrong one can't pass.
        // Using i + 1 keeps the first coefficient off zero.
        linearProbe.sh[i] = 0.01f * (float)(i + 1);
        gammaProbe.sh[i] = -0.02f * (float)(i + 1);
    }
    m_Settings->SetStoredAmbientProbe(linearProbe);
    m_Settings->SetStoredAmbientProbeInGamma(gammaProbe);
    m_Settings->SetAmbientIntensity(0.5f);
    m_Settings->SetAmbientMode(4);
    {
        ColorSpaceScope space(0);
        // Gamma space takes the gamma probe and the plain intensity: the first coefficient is
        // -0.02 * 0.5 = -0.01.
        m_Settings->UpdateFinalAmbientProbe();
        for (int i = 0; i < SphericalHarmonicsL2::kFloatCount; ++i)
            EXPECT_NEAR(m_Settings->GetAmbientProbe().sh[i], gammaProbe.sh[i] * 0.5f, 1e-6f) << i;
        space.Set(1);
        // Linear space takes the other probe, and the intensity 0.5 goes through the curve to
        // about 0.214 before it scales the coefficients.
        m_Settings->UpdateFinalAmbientProbe();
        for (int i = 0; i < SphericalHarmonicsL2::kFloatCount; ++i)
            EXPECT_NEAR(m_Settings->GetAmbientProbe().sh[i], linearProbe.sh[i] * GammaToLinearSpace(0.5f), 1e-6f)
                << i;
    }
}

TEST_F(RenderSettingsTest, AmbientOutputs)
{
    // Flat gamma ambient of intensity 2: the device gets half of the doubled colour, alpha included.
    m_Settings->SetAmbientMode(3);
    // Alpha is off 1 here so that its scaling can be seen along with the colour's.
    m_Settings->SetAmbientSkyColor(ColorRGBAf(0.5f, 0.5f, 0.5f, 0.5f));
    m_Settings->SetAmbientEquatorColor(ColorRGBAf(0.02f, 0.5f, 1.0f, 1.0f));
    m_Settings->SetAmbientGroundColor(ColorRGBAf(0.0f, 0.25f, 2.0f, 1.0f));
    m_Settings->SetAmbientIntensity(2.0f);
    {
        ColorSpaceScope space(0);
        // 0.5 * 2 = 1, halved to 0.5 for the device, in the colour channels and alpha alike.
        const ColorRGBAf ff = m_Settings->GetFFAmbientDeviceColor();
        EXPECT_FLOAT_EQ(ff.r, 0.5f);
        EXPECT_FLOAT_EQ(ff.b, 0.5f);
        EXPECT_FLOAT_EQ(ff.a, 0.5f);
        // Drops the calls recorded so far, so the count below covers this one SetupAmbient.
        m_Device->ClearCalls();
        m_Settings->SetupAmbient();
        ExpectVector(Builtin("korva_AmbientSky"), 1.0f, 1.0f, 1.0f, 1.0f);
        // Each component is doubled and nothing is clamped: 0.02 becomes 0.04 and 1 becomes 2.
        ExpectVector(Builtin("korva_AmbientEquator"), 0.04f, 1.0f, 2.0f, 2.0f);
        ExpectVector(Builtin("korva_AmbientGround"), 0.0f, 0.5f, 4.0f, 2.0f);
        EXPECT_EQ(m_Device->CountOf("SetAmbient"), 1u);

        // Linear space: r, g and b through the curve, alpha only scaled.
        space.Set(1);
        // The built-in parameters keep the gamma values until SetupAmbient runs again in the new
        // space.
        m_Settings->SetupAmbient();
        // The intensity is applied before the curve: 0.02 * 2 = 0.04 is what gets converted. Above
        // 1 a plain 2.2 power is used, so blue becomes 2^2.2, about 4.59. The looser tolerance
        // allows for that power.
        ExpectVector(Builtin("korva_AmbientEquator"), GammaToLinearSpace(0.04f), 1.0f, std::pow(2.0f, 2.2f), 2.0f,
                     1e-5f);
        const ColorRGBAf ff2 = m_Settings->GetFFAmbientDeviceColor();
        // The same as in gamma space, because the doubled colour is exactly 1 and the curve maps 1
        // to itself.
        EXPECT_FLOAT_EQ(ff2.r, 0.5f);
        EXPECT_FLOAT_EQ(ff2.a, 0.5f);
    }
    // The flat colour is the sky times the intensity, 0.5 * 2 = 1, without the halving used for
    // the device colour.
    const ColorRGBAf flat = m_Settings->GetFlatAmbientColor();
    EXPECT_FLOAT_EQ(flat.r, 1.0f);
    EXPECT_FLOAT_EQ(flat.a, 1.0f);
}

TEST_F(RenderSettingsTest, CheckConsistencyClamps)
{
    // Density and halo strength are held to 0 to 1, the resolution to at least 2 and the bounces
    // to 1 to 5. An end too close to the start moves to start + 0.01: 10.00005 becomes 10.01 and 5
    // becomes 5.01, while 50 after a start of 0 stays. The third row is otherwise in range and
    // must come through unchanged.
    const struct
    {
        float density, halo, start, end;
        int resolution, bounces;
        float expectDensity, expectHalo, expectEnd;
        int expectResolution, expectBounces;
    } cases[] = {
        {-1.0f, 2.0f, 10.0f, 10.00005f, 0, 0, 0.0f, 0.0f + 1.0f, 10.01f, 2, 1},
        {2.0f, -0.5f, 0.0f, 50.0f, 1, 9, 1.0f, 0.0f, 50.0f, 2, 5},
        {0.3f, 0.7f, 5.0f, 5.0f, 256, 3, 0.3f, 0.7f, 5.01f, 256, 3},
    };
    for (const auto& c : cases)
    {
        m_Settings->SetFogDensity(c.density);
        m_Settings->SetHaloStrength(c.halo);
        m_Settings->SetLinearFogStart(c.start);
        m_Settings->SetLinearFogEnd(c.end);
        m_Settings->SetDefaultReflectionResolution(c.resolution);
        m_Settings->SetReflectionBounces(c.bounces);
        // The getters are read after this call, so the table describes the repaired values.
        m_Settings->CheckConsistency();
        EXPECT_FLOAT_EQ(m_Settings->GetFogDensity(), c.expectDensity);
        EXPECT_FLOAT_EQ(m_Settings->GetHaloStrength(), c.expectHalo);
        EXPECT_FLOAT_EQ(m_Settings->GetLinearFogEnd(), c.expectEnd);
        EXPECT_EQ(m_Settings->GetDefaultReflectionResolution(), c.expectResolution);
        EXPECT_EQ(m_Settings->GetReflectionBounces(), c.expectBounces);
    }
}

TEST_F(RenderSettingsTest, StoredFormAndRoundTrip)
{
    // The proxy transfer records names, types and flags into the tree, so the layout can be
    // checked without reading any bytes.
    TypeTree tree;
    ProxyTransfer proxy(tree, kNoTransferInstructionFlags, m_Settings, 0);
    m_Settings->VirtualRedirectTransfer(proxy);
    EXPECT_EQ(tree.Root().GetNode().m_Version, 6);
    // The rows are in stored order, and the loop below compares by position. A field added,
    // removed or moved in the transfer needs the same change here, and in the count of steps to
    // the probe further down.
    const struct
    {
        const char* name;
        const char* type;
        // Holds just the 0x800 bit; other flags of the node are masked off before comparing.
        unsigned meta;
    } fields[] = {
        {"m_Fog", "bool", 0x800},
        {"m_FogColor", "ColorRGBA", 0x800},
        {"m_FogMode", "int", 0x800},
        {"m_FogDensity", "float", 0x800},
        {"m_LinearFogStart", "float", 0x800},
        {"m_LinearFogEnd", "float", 0x800},
        {"m_AmbientSkyColor", "ColorRGBA", 0},
        {"m_AmbientEquatorColor", "ColorRGBA", 0},
        {"m_AmbientGroundColor", "ColorRGBA", 0},
        {"m_AmbientIntensity", "float", 0},
        {"m_AmbientMode", "int", 0},
        {"m_SkyboxMaterial", "PPtr<Material>", 0x800},
        {"m_HaloStrength", "float", 0},
        {"m_FlareStrength", "float", 0},
        {"m_FlareFadeSpeed", "float", 0},
        {"m_HaloTexture", "PPtr<Texture2D>", 0},
        {"m_SpotCookie", "PPtr<Texture2D>", 0},
        {"m_DefaultReflectionMode", "int", 0},
        {"m_DefaultReflectionResolution", "int", 0},
        {"m_ReflectionBounces", "int", 0},
        {"m_ReflectionIntensity", "float", 0},
        {"m_CustomReflection", "PPtr<Cubemap>", 0x800},
        {"m_AmbientProbe", "SphericalHarmonicsL2", 0},
        {"m_AmbientProbeInGamma", "SphericalHarmonicsL2", 0},
        {"m_GeneratedSkyboxReflection", "PPtr<Cubemap>", 0x800},
        {"m_Sun", "PPtr<Light>", 0},
    };
    size_t index = 0;
    for (TypeTreeIterator field = tree.Root().Children(); !field.IsNull(); field = field.Next(), ++index)
    {
        // Stops before reading past the table when the tree has more fields than rows. The check
        // after the loop catches the opposite, a tree with too few.
        ASSERT_LT(index, std::size(fields));
        EXPECT_STREQ(field.Name(), fields[index].name);
        EXPECT_STREQ(field.Type(), fields[index].type);
        EXPECT_EQ(field.GetNode().m_MetaFlag & 0x800u, fields[index].meta) << fields[index].name;
    }
    EXPECT_EQ(index, std::size(fields));
    // The probe: 27 floats, padded names, red first.
    TypeTreeIterator probe = tree.Root().Children();
    // 22 steps lead from m_Fog, at position 0, to m_AmbientProbe. The number depends on the field
    // order above.
    for (int i = 0; i < 22; ++i)
        probe = probe.Next();
    std::vector<std::string> names;
    for (TypeTreeIterator f = probe.Children(); !f.IsNull(); f = f.Next())
        names.push_back(f.Name());
    // An assert rather than an expect, since the lines below index up to 26.
    ASSERT_EQ(names.size(), 27u);
    // Indices are padded to two characters, hence the blank before a single digit. The names are
    // part of the stored form, so the padding matters.
    EXPECT_EQ(names[0], "sh[ 0]");
    EXPECT_EQ(names[9], "sh[ 9]");
    EXPECT_EQ(names[26], "sh[26]");

    // Every field off its default survives a streamed write and read, and writes the same bytes again.
    m_Settings->SetUseFog(true);
    m_Settings->SetFogColor(ColorRGBAf(0.1f, 0.2f, 0.3f, 0.4f));
    m_Settings->SetFogMode(1);
    m_Settings->SetFogDensity(0.2f);
    m_Settings->SetLinearFogStart(5.0f);
    m_Settings->SetLinearFogEnd(50.0f);
    m_Settings->SetAmbientSkyColor(ColorRGBAf(0.9f, 0.8f, 0.7f, 1.0f));
    m_Settings->SetAmbientEquatorColor(ColorRGBAf(0.6f, 0.5f, 0.4f, 1.0f));
    m_Settings->SetAmbientGroundColor(ColorRGBAf(0.3f, 0.2f, 0.1f, 1.0f));
    m_Settings->SetAmbientIntensity(1.5f);
    m_Settings->SetAmbientMode(1);
    m_Settings->SetSkyboxMaterial(PPtr<Korva::Material>());
    m_Settings->SetHaloStrength(0.25f);
    m_Settings->SetFlareStrength(0.75f);
    m_Settings->SetFlareFadeSpeed(5.0f);
    m_Settings->SetDefaultReflectionMode(1);
    m_Settings->SetDefaultReflectionResolution(64);
    m_Settings->SetReflectionBounces(3);
    m_Settings->SetReflectionIntensity(0.5f);
    SphericalHarmonicsL2 sh;
    // Each coefficient equals its index, so the last one must read back as 26.
    for (int i = 0; i < SphericalHarmonicsL2::kFloatCount; ++i)
        sh.sh[i] = (float)i;
    m_Settings->SetStoredAmbientProbe(sh);
    // 77 is a bare instance id with no light behind it. The test compares the id and never
    // resolves the reference.
    m_Settings->SetSunReference(77);
    const std::vector<uint8_t> bytes = WriteStreamed([&](auto& t) { m_Settings->Transfer(t); });
    // This object isn't reset before reading.
    RenderSettings* read = static_cast<RenderSettings*>(ProduceSettingsManager(ClassID(RenderSettings)));
    ASSERT_FALSE(ReadStreamed<false>(bytes, [&](auto& t) { read->Transfer(t); }).outOfBounds);
    EXPECT_TRUE(read->GetUseFog());
    EXPECT_EQ(read->GetFogMode(), 1);
    EXPECT_EQ(read->GetAmbientMode(), 1);
    EXPECT_EQ(read->GetStoredAmbientProbe().sh[26], 26.0f);
    EXPECT_EQ(read->GetSunReference().GetInstanceID(), 77);
    EXPECT_EQ(read->GetReflectionBounces(), 3);
    // Writing again and comparing bytes covers the fields without a check of their own above, such
    // as the flare and reflection values.
    EXPECT_EQ(WriteStreamed([&](auto& t) { read->Transfer(t); }), bytes);
    DestroySingleObject(read);
}

// Older stored forms: just the fields a version rule reads.
template<int kVersion>
struct OldRenderSettings
{
    // Used by version 1 alone; the test swaps in the other old name.
    const char* ambientName = "m_AmbientLight";
    ColorRGBAf ambient = ColorRGBAf(0.4f, 0.3f, 0.2f, 1.0f);
    ColorRGBAf equator = ColorRGBAf(0.1f, 0.2f, 0.3f, 1.0f);
    // Flat mode by default, which triggers the conversions tied to it. A test sets 1 for trilight.
    int mode = 3;
    float intensity = 0.5f;
    // Version 1 data uses a different name for the same value, so the test replaces it there.
    const char* intensityName = "m_AmbientIntensity";
    float reflectionIntensity = 0.25f;
    SphericalHarmonicsL2 probe;
    // Gives the data the type name of the real class, so that it reads as stored render settings.
    static const char* GetTypeString() { return "RenderSettings"; }
    template<class T>
    void Transfer(T& transfer)
    {
        transfer.SetVersion(kVersion);
        // Version 1 has a single ambient colour and neither a mode nor a probe. Later versions
        // leave out the sky and ground colours and the gamma probe, so the values seen for those
        // after reading come from a conversion or from the target itself.
        if (kVersion <= 1)
            transfer.Transfer(ambient, ambientName);
        else
        {
            transfer.Transfer(equator, "m_AmbientEquatorColor");
            transfer.Transfer(mode, "m_AmbientMode");
            transfer.Transfer(probe, "m_AmbientProbe");
        }
        transfer.Transfer(intensity, intensityName);
        transfer.Transfer(reflectionIntensity, "m_ReflectionIntensity");
    }
};

// Describes and writes the old form, then reads it into current settings through the safe reader,
// which works from the stored type tree. Fields absent from the old data can keep the target's
// values, so callers reset the target first.
template<class Stored>
void ReadOld(Stored& stored, RenderSettings& target)
{
    TypeTree tree;
    BuildTypeTree(stored, tree);
    const std::vector<uint8_t> bytes = WriteToBytes(stored);
    const SafeReadResult result =
        SafeReadWith(tree, bytes, false, [&](SafeBinaryRead& reader) { target.VirtualRedirectTransfer(reader); });
    EXPECT_FALSE(result.outOfBounds);
}

TEST_F(RenderSettingsTest, OlderDataIsConverted)
{
    // The conversion of the ambient intensity depends on the colour space, so the test starts in
    // linear and switches to gamma for the last block.
    ColorSpaceScope space(1);
    {
        // Version 1: one ambient colour (stored under either old name) for all three, flat mode.
        for (const char* name : {"m_AmbientLight", "m_Ambient"})
        {
            SCOPED_TRACE(name);
            // Without this the second name could pass on values left by the first.
            m_Settings->Reset();
            OldRenderSettings<1> v1;
            v1.ambientName = name;
            v1.intensityName = "m_AmbientSkyboxAmount";
            ReadOld(v1, *m_Settings);
            // The mode isn't in version 1 data and Reset leaves it at 0, so the 3 has to come from
            // the conversion.
            EXPECT_EQ(m_Settings->GetAmbientMode(), 3);
            // One channel is checked per colour. Red 0.4, green 0.3 and blue 0.2 all come from the
            // same stored colour.
            EXPECT_FLOAT_EQ(m_Settings->GetAmbientSkyColor().r, 0.4f);
            EXPECT_FLOAT_EQ(m_Settings->GetAmbientEquatorColor().g, 0.3f);
            EXPECT_FLOAT_EQ(m_Settings->GetAmbientGroundColor().b, 0.2f);
            // Version 5 or older in linear space: both intensities back into gamma space.
            EXPECT_FLOAT_EQ(m_Settings->GetAmbientIntensity(), LinearToGammaSpace(0.5f));
            // The reflection intensity also converts in the gamma-space case at the end, so this
            // doesn't depend on the colour space.
            EXPECT_FLOAT_EQ(m_Settings->GetReflectionIntensity(), LinearToGammaSpace(0.25f));
        }
    }
    {
        // Version 2: the gamma probe copies the linear one; version 4 flat: sky from the equator.
        m_Settings->Reset();
        OldRenderSettings<2> v2;
        for (int i = 0; i < SphericalHarmonicsL2::kFloatCount; ++i)
            v2.probe.sh[i] = 0.5f * (float)i;
        ReadOld(v2, *m_Settings);
        // 0.5 * 7 = 3.5. The old data has no gamma probe, so the value must have been copied from
        // the linear one.
        EXPECT_EQ(m_Settings->GetStoredAmbientProbeInGamma().sh[7], 3.5f);
        // Blue of the stored equator colour. The mode is flat by default here, so the rule for
        // version 4 and older applies to version 2 data as well.
        EXPECT_FLOAT_EQ(m_Settings->GetAmbientSkyColor().b, 0.3f);
    }
    {
        // Version 5 trilight: only the reflection intensity converts; version 6 converts nothing.
        m_Settings->Reset();
        OldRenderSettings<5> v5;
        // Leaving flat mode is what keeps the ambient intensity at 0.5 below, even in linear
        // space.
        v5.mode = 1;
        ReadOld(v5, *m_Settings);
        EXPECT_FLOAT_EQ(m_Settings->GetAmbientIntensity(), 0.5f);
        EXPECT_FLOAT_EQ(m_Settings->GetReflectionIntensity(), LinearToGammaSpace(0.25f));
        // The sky isn't in the data and no rule fills it, so the default from Reset remains.
        EXPECT_FLOAT_EQ(m_Settings->GetAmbientSkyColor().r, 0.212f);
        m_Settings->Reset();
        // Flat mode again, now at the current version: the sky isn't taken from the equator and
        // both intensities stay as stored.
        OldRenderSettings<6> v6;
        ReadOld(v6, *m_Settings);
        EXPECT_FLOAT_EQ(m_Settings->GetAmbientIntensity(), 0.5f);
        EXPECT_FLOAT_EQ(m_Settings->GetReflectionIntensity(), 0.25f);
        EXPECT_FLOAT_EQ(m_Settings->GetAmbientSkyColor().r, 0.212f);
    }
    {
        // Version 5 in gamma space: the ambient intensity stays.
        space.Set(0);
        m_Settings->Reset();
        OldRenderSettings<5> v5;
        ReadOld(v5, *m_Settings);
        // Flat like the linear cases, so the colour space alone makes the difference here.
        EXPECT_FLOAT_EQ(m_Settings->GetAmbientIntensity(), 0.5f);
        EXPECT_FLOAT_EQ(m_Settings->GetReflectionIntensity(), LinearToGammaSpace(0.25f));
    }
}

TEST_F(RenderSettingsTest, AwakePublishesGlobalState)
{
    // The fixture doesn't generate these. They have to exist before waking publishes the
    // attenuation and halo textures.
    builtintex::GenerateBuiltinTextures();
    ASSERT_NE(builtintex::GetAttenuationTexture(), nullptr);
    m_Settings->SetUseFog(true);
    m_Settings->SetFogMode(2);
    // Clears the earlier calls so that the DisableLights count belongs to waking.
    m_Device->ClearCalls();
    {
        // No built-in resources: the missing cookie stays empty.
        m_Settings->AwakeFromLoad(kDidLoadFromDisk);
        EXPECT_EQ(m_Settings->GetSpotCookie().GetInstanceID(), 0);
    }
    EXPECT_EQ(GlobalTexture("_LightTextureB0"), builtintex::GetAttenuationTexture());
    // No halo texture is set, so the built-in one is published.
    EXPECT_EQ(GlobalTexture("_HaloFalloff"), builtintex::GetHaloTexture());
    EXPECT_EQ(Vireshold::g_GlobalFogMode, 2);
    // Waking applies the fog by itself; mode 2 goes with keyword 21.
    EXPECT_TRUE(KeywordOn(21));
    EXPECT_EQ(m_Device->CountOf("DisableLights(0)"), 1u);
    // Without a skybox material the probe is the sky colour.
    EXPECT_NEAR(m_Settings->GetAmbientProbe().GetCoefficient(0, 0), 0.212f, 1e-6f);

    // A halo texture of the scene replaces the built-in one.
    Texture2D* halo = static_cast<Texture2D*>(ProduceSettingsManager(ClassID(Texture2D)));
    halo->Reset();
    m_Settings->SetHaloTexture(PPtr<Texture2D>(halo));
    // Setting the reference isn't relied on to publish it; this call puts it into the shared
    // sheet.
    m_Settings->ApplyHaloTexture();
    EXPECT_EQ(GlobalTexture("_HaloFalloff"), halo);
    m_Settings->SetHaloTexture(PPtr<Texture2D>());
    // Publishes the empty reference before the halo is destroyed. Otherwise the shared sheet would
    // go on pointing at a deleted texture.
    m_Settings->ApplyHaloTexture();
    DestroySingleObject(halo);
    EXPECT_EQ(m_Settings->GetSun(), nullptr);
    // Done here because TearDown uninstalls the device but doesn't clean up these textures.
    builtintex::CleanupBuiltinTextures();
}
}
