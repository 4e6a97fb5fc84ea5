/*
 * Checks the hashing of lights, environment lighting and materials, along with light extraction
 * and the emission flag tests. Most hash tests rebuild the expected value step by step with
 * ReferenceChain and compare it for exact equality, so the order, width and type of each Add is
 * part of what is tested. The remaining checks change one input and look for a different hash, or
 * change an input that must not count and look for the same one. Within a test, settings carry
 * over from one step to the next, so the order of statements matters.
 */
#include <gtest/gtest.h>

#include <cmath>
#include <limits>

#include "GISceneTestSupport.h"
#include "Runtime/GI/GISceneHashing.h"
#include "Runtime/Graphics/Transform.h"
#include "Runtime/Math/Matrix4x4.h"
#include "Runtime/Shaders/Material.h"

namespace
{
Vireshold::FastPropertyName Name(const char* text)
{
    Vireshold::FastPropertyName name;
    name.Init(text);
    return name;
}

// The chain of a colour scaled in all four channels, as 16 bytes.
struct Color4
{
    float c[4];
};
Color4 Scaled(const ColorRGBAf& color, float s)
{
    return { { color.r * s, color.g * s, color.b * s, color.a * s } };
}
}

// Adds nothing to the base fixture; it gives these tests their own suite name while they use its
// helpers for lights, materials, settings and colour space.
class GISceneHashingTest : public GISceneTest
{
};

TEST(GIQuantisationTest, TimesAThousandPlusAHalfTruncatedAndClamped)
{
    struct Case
    {
        float value;
        int expected;
    };
    // Adding 0.5 and truncating toward zero is not symmetric rounding: -2.5 gives -2500 + 0.5 =
    // -2499.5, hence -2499, and -0.0012 gives -0.7, hence 0. Products beyond the int range clamp
    // to its ends, and NaN must give 0.
    const Case cases[] = {
        { 0.0f, 0 },          { -0.0012f, 0 },      { -0.0016f, -1 },    { 0.4996f, 500 },
        { 1.0f, 1000 },       { 1.0004f, 1000 },    { 1.01f, 1010 },     { -2.5f, -2499 },
        { 3e6f, 2147483647 }, { -3e6f, (int)-2147483648LL },
        { std::numeric_limits<float>::infinity(), 2147483647 },
        { std::numeric_limits<float>::quiet_NaN(), 0 },
    };
    for (const Case& c : cases)
        EXPECT_EQ(c.expected, QuantiseValue(c.value)) << c.value;

    // The components 1, -0.0016 and 3e6 after quantising, the last one clamped. The vector hash
    // must equal a chain fed these three integers in x, y, z order.
    const int32_t expected[3] = { 1000, -1, 2147483647 };
    ReferenceChain chain;
    chain.Add(expected);
    EXPECT_EQ(chain.m_Hash, QuantisedVectorHash(Vector3f(1.0f, -0.0016f, 3e6f)));
}

TEST_F(GISceneHashingTest, LightHashIsTheDocumentedChain)
{
    for (int type : { (int)kLightPoint, (int)kLightDirectional })
    {
        Light& light = AddLight(type, Vector3f(1.5f, -2.0f, 3.25f));
        light.GetGameObject().QueryComponentTransform()->SetLocalEulerAngles(Vector3f(10, 20, 30));
        light.SetRange(7.5f);
        light.SetSpotAngle(40.0f);
        light.SetColor(ColorRGBAf(0.9f, 0.8f, 0.7f, 1.0f));
        light.SetIntensity(1.5f);
        light.SetBounceIntensity(0.75f);
        // This is a local copy, so the changed type reaches the light only through
        // SetShadowSettings below.
        ShadowSettings shadows = light.GetShadowSettings();
        shadows.m_Type = 2;
        light.SetShadowSettings(shadows);

        Matrix4x4f matrix = light.GetWorldToLocalMatrix();
        // A directional light is hashed as if it stood at the origin. Clearing elements 12 to 14
        // removes the translation, so its position cannot affect the hash, while a point light
        // keeps its full matrix.
        if (type == kLightDirectional)
        {
            matrix[12] = matrix[13] = matrix[14] = 0.0f;
            matrix[15] = 1.0f;
        }
        int32_t quantised[16];
        // The quantisation is written out here so that the expected value does not depend on
        // QuantiseValue. It has no clamp, so matrix entries must stay within about 2.1 million in
        // magnitude for the cast to be valid; the small position used here keeps them there.
        for (int i = 0; i < 16; ++i)
            quantised[i] = (int32_t)(matrix[i] * 1000.0f + 0.5f);
        // The matrix gets a chain of its own, and only the resulting hash goes into the light's
        // chain, right after the type.
        ReferenceChain matrixChain;
        matrixChain.Add(quantised);

        const float color[4] = { 0.9f, 0.8f, 0.7f, 1.0f };
        const uint8_t zeros[8] = {};
        ReferenceChain chain;
        chain.Add((int32_t)type).Add(matrixChain.m_Hash).Add(7.5f).Add(40.0f).Add(color).Add(1.5f).Add(0.75f);
        // After the bounce intensity come the shadow type 2, two zero integers, eight zero bytes
        // and the version number. The zeros are part of the chain: dropping them would change the
        // hash.
        chain.Add((int32_t)2).Add((int32_t)0).Add((int32_t)0).Add(zeros).Add((int32_t)201502261);
        EXPECT_EQ(chain.m_Hash, ComputeHashForLight(light)) << type;
    }
}

TEST_F(GISceneHashingTest, ExtractionSkipsDisabledInactiveAndStoredLightsAndFiltersByBakeValue)
{
    Light& kept = AddLight(kLightPoint, Vector3f(0, 0, 0));
    Light& disabled = AddLight(kLightPoint, Vector3f(1, 0, 0));
    disabled.SetEnabled(false);
    Light& inactive = AddLight(kLightPoint, Vector3f(2, 0, 0));
    inactive.GetGameObject().Deactivate(Korva::kNormalDeactivate);
    Light& stored = AddLight(kLightPoint, Vector3f(3, 0, 0));
    stored.SetIsPersistent(true);
    // A bake value of 0 passes each filter in the table, even filter 0, which rejects the other
    // lights.
    Light& zero = AddLight(kLightSpot, Vector3f(4, 0, 0), 0);
    Light& baked = AddLight(kLightPoint, Vector3f(5, 0, 0), Light::kLightmappingBakedOnly);
    // Although marked realtime only, the area light is expected under filter 3 and not under
    // filter 4, so it is grouped with the baked lights.
    Light& area = AddLight(kLightArea, Vector3f(6, 0, 0), Light::kLightmappingRealtimeOnly);
    Light& realtime = AddLight(kLightPoint, Vector3f(7, 0, 0), Light::kLightmappingRealtimeOnly);

    struct Case
    {
        int filter;
        std::vector<Light*> expected;
    };
    // Results are expected in the order the lights were added. The disabled, inactive and
    // persistent lights appear in no row, not even for filter 7.
    const Case cases[] = {
        { 4, { &zero, &realtime } },
        { 3, { &kept, &zero, &baked, &area } },
        { 7, { &kept, &zero, &baked, &area, &realtime } },
        { 0, { &zero } },
    };
    for (const Case& c : cases)
    {
        dynamic_array<Light*> lights(kMemTempAlloc);
        lights.push_back(nullptr); // appended to
        // The return value counts the lights added by this call, not the array size, so the null
        // entry pushed first is left out of both comparisons.
        EXPECT_EQ((int)c.expected.size(), ExtractLights(lights, c.filter)) << c.filter;
        EXPECT_EQ(std::vector<Light*>(c.expected.begin(), c.expected.end()),
                  std::vector<Light*>(lights.begin() + 1, lights.end()))
            << c.filter;
    }
    stored.SetIsPersistent(false);
}

TEST_F(GISceneHashingTest, EnvironmentHashRules)
{
    const ColorRGBAf sky(0.2f, 0.4f, 0.6f, 1.0f), equator(0.1f, 0.2f, 0.3f, 0.5f), ground(0.05f, 0.1f, 0.0f, 1.0f);
    Settings().SetAmbientSkyColor(sky);
    Settings().SetAmbientEquatorColor(equator);
    Settings().SetAmbientGroundColor(ground);
    UseColorSpace(0);

    struct Case
    {
        const char* name;
        int mode;
        float intensity;
        ColorRGBAf skyColor;
        bool zero;
    };
    // The zero hash stands for no ambient light: intensity at or below 0, or a black colour
    // whatever its alpha. The last row must stay last, because its intensity of 2 remains set and
    // the chains below are built with that factor.
    const Case zeroCases[] = {
        { "intensity 0", 1, 0.0f, sky, true },
        { "intensity -1", 3, -1.0f, sky, true },
        { "black flat, alpha 1", 3, 1.0f, ColorRGBAf(0, 0, 0, 1), true },
        { "skybox mode without a skybox, black", 0, 2.0f, ColorRGBAf(0, 0, 0, 1), true },
        { "flat", 3, 2.0f, sky, false },
    };
    for (const Case& c : zeroCases)
    {
        Settings().SetAmbientMode(c.mode);
        Settings().SetAmbientIntensity(c.intensity);
        Settings().SetAmbientSkyColor(c.skyColor);
        EXPECT_EQ(c.zero, ComputeEnvironmentLightingHash() == Hash128()) << c.name;
    }
    Settings().SetAmbientSkyColor(sky);

    // Flat (and skybox mode without a skybox): the scaled colour and the version.
    ReferenceChain flat;
    flat.Add(Scaled(sky, 2.0f)).Add((int32_t)201502261);
    // Mode 7 is expected to hash like flat mode, and so is mode 0 while no skybox is set.
    for (int mode : { 0, 3, 7 })
    {
        Settings().SetAmbientMode(mode);
        EXPECT_EQ(flat.m_Hash, ComputeEnvironmentLightingHash()) << mode;
    }

    // The gradient chain takes sky, equator and ground in that order and then the colour space,
    // which the flat chain does not contain.
    Settings().SetAmbientMode(1);
    ReferenceChain gradient;
    gradient.Add(Scaled(sky, 2.0f)).Add(Scaled(equator, 2.0f)).Add(Scaled(ground, 2.0f));
    gradient.Add((int32_t)0).Add((int32_t)201502261);
    EXPECT_EQ(gradient.m_Hash, ComputeEnvironmentLightingHash());

    UseColorSpace(1);
    ReferenceChain linearGradient;
    linearGradient.Add(Scaled(sky, 2.0f)).Add(Scaled(equator, 2.0f)).Add(Scaled(ground, 2.0f));
    linearGradient.Add((int32_t)1).Add((int32_t)201502261);
    EXPECT_EQ(linearGradient.m_Hash, ComputeEnvironmentLightingHash());
    // Still in colour space 1, the flat hash must match the one built under colour space 0.
    Settings().SetAmbientMode(3);
    EXPECT_EQ(flat.m_Hash, ComputeEnvironmentLightingHash());

    // The getters return the colour times the intensity, alpha included: the equator alpha 0.5
    // becomes 1.0. Exact comparison works because doubling a float only changes its exponent, so
    // 0.4f * 2 is the same value as 0.8f.
    const ColorRGBAf expected(0.1f * 2.0f, 0.2f * 2.0f, 0.3f * 2.0f, 0.5f * 2.0f);
    EXPECT_EQ(expected.g, GetEnvironmentEquatorColorFromGui().g);
    EXPECT_EQ(expected.a, GetEnvironmentEquatorColorFromGui().a);
    EXPECT_EQ(0.8f, GetEnvironmentColorFromGui().g);
    EXPECT_EQ(0.2f, GetEnvironmentGroundColorFromGui().g);
}

TEST_F(GISceneHashingTest, SkyboxHashFollowsPropertiesSunAndColourSpace)
{
    Korva::Material& skybox = NewMaterial();
    skybox.GetSavedProperties().m_Floats[Name("_Exposure")] = 1.25f;
    Settings().SetSkyboxMaterial(PPtr<Korva::Material>(&skybox));
    Settings().SetAmbientMode(0);
    Settings().SetAmbientIntensity(1.5f);
    UseColorSpace(0);

    // No sun: the direction (0, 0, -1).
    ReferenceChain skyboxChain;
    // The chain starts from the material's property hash as its state instead of adding that hash
    // to an empty chain. The quantised sun direction is then added as a hash.
    skyboxChain.m_Hash = gi::ComputeAllPropsHash(&skybox);
    skyboxChain.Add(QuantisedVectorHash(Vector3f(0, 0, -1)));
    EXPECT_EQ(skyboxChain.m_Hash, ComputeSkyboxHash(skybox));
    // Both environment chains continue from a copy of the skybox state. The full one adds
    // intensity, colour space and version; passing false leaves out only the intensity.
    ReferenceChain environment = skyboxChain;
    environment.Add(1.5f).Add((int32_t)0).Add((int32_t)201502261);
    EXPECT_EQ(environment.m_Hash, ComputeEnvironmentLightingHash());
    ReferenceChain withoutIntensity = skyboxChain;
    withoutIntensity.Add((int32_t)0).Add((int32_t)201502261);
    EXPECT_EQ(withoutIntensity.m_Hash, ComputeEnvironmentHashFromSkybox(false));

    UseColorSpace(1);
    const Hash128 linear = ComputeEnvironmentLightingHash();
    EXPECT_NE(environment.m_Hash, linear);

    // Once this directional light exists its direction replaces the default one, so turning it
    // must change the skybox hash and, through it, the environment hash.
    Light& sun = AddLight(kLightDirectional, Vector3f(0, 0, 0));
    sun.SetIntensity(2.0f);
    const Hash128 withSun = ComputeSkyboxHash(skybox);
    sun.GetGameObject().QueryComponentTransform()->SetLocalEulerAngles(Vector3f(45, 0, 0));
    EXPECT_NE(withSun, ComputeSkyboxHash(skybox));
    EXPECT_NE(linear, ComputeEnvironmentLightingHash());
    // Moving the sun is no change.
    const Hash128 rotated = ComputeSkyboxHash(skybox);
    sun.GetGameObject().QueryComponentTransform()->SetPosition(Vector3f(5, 5, 5));
    EXPECT_EQ(rotated, ComputeSkyboxHash(skybox));
    // Clears the reference so that the settings do not keep pointing at this test's material.
    Settings().SetSkyboxMaterial(PPtr<Korva::Material>());
}

TEST_F(GISceneHashingTest, MaterialPropertiesHash)
{
    EXPECT_EQ(Hash128(), gi::ComputeAllPropsHash(nullptr));

    Korva::Material& a = NewMaterial();
    KorvaPropertySheet& props = a.GetSavedProperties();
    KorvaPropertySheet::KorvaTexEnv tex;
    tex.m_Scale = Vector2f(2.0f, 3.0f);
    tex.m_Offset = Vector2f(0.5f, 0.25f);
    props.m_TexEnvs[Name("_MainTex")] = tex;
    props.m_Floats[Name("_Glossiness")] = 0.5f;
    props.m_Colors[Name("_Color")] = ColorRGBAf(1.0f, 0.5f, 0.25f, 1.0f);
    a.SetLightmapFlags(2);
    a.SetShaderKeywords(KorvaStr("_EMISSION"));

    // Per-property chains, sorted, hashed as one buffer; then the flags and the keyword text.
    ReferenceChain texChain, floatChain, colorChain;
    const float scale[2] = { 2.0f, 3.0f }, offset[2] = { 0.5f, 0.25f };
    // Names go in as bare characters without a terminator, so the lengths 8, 11 and 6 must match
    // the strings exactly.
    texChain.AddBytes("_MainTex", 8).Add(scale).Add(offset);
    floatChain.AddBytes("_Glossiness", 11).Add(0.5f);
    const float color[4] = { 1.0f, 0.5f, 0.25f, 1.0f };
    colorChain.AddBytes("_Color", 6).Add(color);
    std::vector<Hash128> sorted = { texChain.m_Hash, floatChain.m_Hash, colorChain.m_Hash };
    // Sorting the property hashes makes the result independent of the order in which properties
    // are stored. The three sorted hashes then enter the chain as one block of 48 bytes.
    std::sort(sorted.begin(), sorted.end());
    ReferenceChain expected;
    expected.AddBytes(sorted.data(), sorted.size() * 16).Add((uint32_t)2).AddBytes("_EMISSION", 9);
    const Hash128 hash = gi::ComputeAllPropsHash(&a);
    EXPECT_EQ(expected.m_Hash, hash);

    // The same properties added in another order, and another texture: the same hash.
    Korva::Material& b = NewMaterial();
    KorvaPropertySheet& other = b.GetSavedProperties();
    other.m_Colors[Name("_Color")] = ColorRGBAf(1.0f, 0.5f, 0.25f, 1.0f);
    other.m_Floats[Name("_Glossiness")] = 0.5f;
    KorvaPropertySheet::KorvaTexEnv swapped = tex;
    // Only the texture reference differs here. Scale and offset count toward the hash, the
    // texture's identity does not.
    swapped.m_Texture.SetInstanceID(12345);
    other.m_TexEnvs[Name("_MainTex")] = swapped;
    b.SetLightmapFlags(2);
    b.SetShaderKeywords(KorvaStr("_EMISSION"));
    EXPECT_EQ(hash, gi::ComputeAllPropsHash(&b));

    struct Change
    {
        const char* name;
        void (*apply)(Korva::Material&);
    };
    // The lambdas capture nothing, which lets them convert to the plain function pointer in
    // Change.
    const Change changes[] = {
        { "scale", [](Korva::Material& m) { m.GetSavedProperties().m_TexEnvs[Name("_MainTex")].m_Scale.x = 4.0f; } },
        { "offset", [](Korva::Material& m) { m.GetSavedProperties().m_TexEnvs[Name("_MainTex")].m_Offset.y = 0.0f; } },
        { "float", [](Korva::Material& m) { m.GetSavedProperties().m_Floats[Name("_Glossiness")] = 0.25f; } },
        { "lightmap flags", [](Korva::Material& m) { m.SetLightmapFlags(1); } },
        { "keywords", [](Korva::Material& m) { m.SetShaderKeywords(KorvaStr("")); } },
    };
    for (const Change& change : changes)
    {
        Korva::Material& changed = NewMaterial();
        changed.GetSavedProperties() = a.GetSavedProperties();
        changed.SetLightmapFlags(a.GetLightmapFlags());
        changed.SetShaderKeywords(a.GetShaderKeywords());
        // Confirms that the copy starts from the same hash, so a difference after apply can come
        // only from that one change.
        ASSERT_EQ(hash, gi::ComputeAllPropsHash(&changed));
        change.apply(changed);
        EXPECT_NE(hash, gi::ComputeAllPropsHash(&changed)) << change.name;
    }
}

TEST_F(GISceneHashingTest, EmissionTestsOverTheFlags)
{
    Korva::Material& material = NewMaterial();
    // Runs through each combination of the three low bits. Bit 2 means baked and bit 1 realtime,
    // but bit 4 overrides both: flags 3 gives true for both tests, flags 7 gives false for both.
    for (uint32_t flags = 0; flags < 8; ++flags)
    {
        material.SetLightmapFlags(flags);
        const bool black = (flags & 4) != 0;
        EXPECT_EQ(!black && (flags & 2) != 0, gi::HasBakedEmissive(material)) << flags;
        EXPECT_EQ(!black && (flags & 1) != 0, gi::HasRealtimeEmissive(material)) << flags;
    }
}
