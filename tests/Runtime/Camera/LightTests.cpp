/*
 * Tests lights from their stored settings to the values sent to the graphics device. Each test
 * makes lights on game objects through the fixture, changes them with setters, and reads back
 * derived state: final colour, cookie or attenuation texture, texture matrix, keyword and vertex
 * light record. Other tests follow a light in and out of the light manager's list, whose order is
 * part of what is checked and which decides whether a transform change reaches the light. The last
 * ones read the recording device and the shared pass context, and let scene settings drive the
 * lights and the skybox.
 */
#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "LightTestSupport.h"
#include "Runtime/BaseClasses/ObjectTestSupport.h"
#include "Runtime/Camera/LightManager.h"
#include "Runtime/Camera/RenderSettings.h"
#include "Runtime/Camera/Skybox.h"
#include "CameraTestSupport.h"
#include "Runtime/GfxDevice/BuiltinShaderParams.h"
#include "Runtime/Graphics/BuiltinTextures.h"
#include "Runtime/Graphics/QualitySettings.h"
#include "Runtime/Graphics/Transform.h"
#include "Runtime/BaseClasses/ManagerContext.h"
#include "Runtime/Shaders/ShaderKeywords.h"
#include "Runtime/Shaders/ShaderPassContext.h"
#include "Runtime/Utilities/LogAssert.h"

namespace
{
// The label and component index go into the message, because the callers loop over tables and the
// line alone would not name the row.
void ExpectNear(const Vector4f& actual, const Vector4f& expected, const std::string& what)
{
    for (int i = 0; i < 4; ++i)
        EXPECT_NEAR(actual[i], expected[i], 1e-5f) << what << " [" << i << "]";
}

// Names come back in list order, so comparing them checks membership, duplicates and order at
// once.
std::vector<std::string> ListedNames(LightManager& manager)
{
    std::vector<std::string> names;
    for (LightManager::Lights::iterator it = manager.GetAllLights().begin(); it != manager.GetAllLights().end(); ++it)
        names.push_back(it->GetData()->GetGameObject().GetName());
    return names;
}
}

TEST_F(LightTest, ADefaultLightIsAWhitePointLightWithItsDerivedValues)
{
    Light& light = NewLight(kLightPoint);
    // Reset puts the stored settings back to their defaults, and AwakeFromLoad then brings the
    // derived values checked below in line with them.
    light.Reset();
    light.AwakeFromLoad(kDefaultAwakeFromLoad);
    EXPECT_EQ(light.GetType(), kLightPoint);
    EXPECT_EQ(light.GetColor(), ColorRGBAf(1, 1, 1, 1));
    EXPECT_EQ(light.GetIntensity(), 1.0f);
    EXPECT_EQ(light.GetRange(), 10.0f);
    EXPECT_EQ(light.GetSpotAngle(), 30.0f);
    EXPECT_EQ(light.GetCookieSize(), 10.0f);
    EXPECT_EQ(light.GetCullingMask(), 0xFFFFFFFFu);
    EXPECT_EQ(light.GetLightmapping(), 4);
    EXPECT_EQ(light.GetRenderMode(), 0);
    EXPECT_EQ(light.GetBounceIntensity(), 1.0f);
    EXPECT_FALSE(light.GetDrawHalo());
    EXPECT_FALSE(light.GetActuallyLightmapped());
    const ShadowSettings& shadows = light.GetShadowSettings();
    EXPECT_EQ(shadows.m_Type, kShadowNone);
    // -1 stands for no choice of its own: the quality level supplies the resolution then.
    EXPECT_EQ(shadows.m_Resolution, -1);
    EXPECT_EQ(shadows.m_Strength, 1.0f);
    EXPECT_EQ(shadows.m_Bias, 0.05f);
    EXPECT_EQ(shadows.m_NormalBias, 0.4f);

    EXPECT_EQ(light.GetFinalColor(), ColorRGBAf(1, 1, 1, 1));
    // Both follow from half of the 30 degree spot angle: cot(15°) = 3.7320508 and 1 / cos(15°) =
    // 1.0352762. They are derived for a point light as well.
    EXPECT_FLOAT_EQ(light.GetCotanHalfSpotAngle(), 3.7320508f);
    EXPECT_FLOAT_EQ(light.GetInvCosHalfSpotAngle(), 1.0352762f);
    EXPECT_STREQ(keywords::GetKeywordName(light.GetLightKeyword()), "POINT");
    ASSERT_NE(builtintex::GetAttenuationTexture(), nullptr);
    EXPECT_EQ(light.GetLightTexture(), builtintex::GetAttenuationTexture());
    EXPECT_EQ(light.GetTextureMatrixKind(), kLightTextureMatrixPoint);
    // The two handles have different empty values, 0 for the halo and -1 for the flare.
    EXPECT_EQ(light.GetHaloHandle(), 0);
    EXPECT_EQ(light.GetFlareHandle(), -1);
    EXPECT_TRUE(light.IsValidToRender());
}

TEST_F(LightTest, TheFinalColourIsLinearisedInRgbOnlyInTheLinearColourSpace)
{
    struct Case
    {
        int colorSpace;
        ColorRGBAf expected;
    };
    // (0.5, 0.25, 1, 0.5) × 2 = (1, 0.5, 2, 1); linear: 1, ((0.5 + 0.055) / 1.055)^2.4, 2^2.2, alpha kept.
    const Case cases[] = {
        {0, ColorRGBAf(1.0f, 0.5f, 2.0f, 1.0f)},
        {1, ColorRGBAf(1.0f, 0.21404114f, 4.5947934f, 1.0f)},
    };
    Light& light = NewLight(kLightPoint);
    for (const Case& c : cases)
    {
        // The space is switched before the setters run, so the colour read below is worked out
        // after the switch. One light serves both rows, which also shows that the gamma result is
        // not kept.
        UseColorSpace(c.colorSpace);
        light.SetIntensity(2.0f);
        light.SetColor(ColorRGBAf(0.5f, 0.25f, 1.0f, 0.5f));
        const ColorRGBAf& final = light.GetFinalColor();
        EXPECT_NEAR(final.r, c.expected.r, 1e-5f) << c.colorSpace;
        EXPECT_NEAR(final.g, c.expected.g, 1e-5f) << c.colorSpace;
        // Blue is above 1 after the intensity, where the plain power 2.2 applies instead of the
        // sRGB curve used for green. The tolerance is wider because the value is larger.
        EXPECT_NEAR(final.b, c.expected.b, 1e-4f) << c.colorSpace;
        EXPECT_EQ(final.a, c.expected.a) << c.colorSpace;
    }
}

TEST_F(LightTest, AttenuationSetupFollowsTypeAndCookie)
{
    enum Expect
    {
        kAttenuation,
        kCookie,
        kNone,
        kDefaultSpot
    };
    enum CookieKind
    {
        kNoCookie,
        kSquare,
        kCube
    };
    struct Case
    {
        const char* what;
        int type;
        CookieKind cookie;
        bool enabled;
        Expect texture;
        int matrixKind;
        const char* keyword;
    };
    // The matrix kind and keyword depend on type and cookie, but the texture of a spot also
    // depends on the light being enabled: without its own cookie it takes the scene's default only
    // while enabled. A spot keeps the keyword SPOT in all three rows.
    const Case cases[] = {
        {"point", kLightPoint, kNoCookie, true, kAttenuation, 1, "POINT"},
        {"point with a cube cookie", kLightPoint, kCube, true, kCookie, 1, "POINT_COOKIE"},
        {"directional", kLightDirectional, kNoCookie, true, kNone, 3, "DIRECTIONAL"},
        {"directional with a cookie", kLightDirectional, kSquare, true, kCookie, 2, "DIRECTIONAL_COOKIE"},
        {"spot with a cookie", kLightSpot, kSquare, true, kCookie, 0, "SPOT"},
        {"spot without: the default cookie", kLightSpot, kNoCookie, true, kDefaultSpot, 0, "SPOT"},
        {"disabled spot without: none", kLightSpot, kNoCookie, false, kNone, 0, "SPOT"},
    };
    Texture2D& square = NewTexture(16, 16);
    Texture2D& cube = NewTexture(16, 16, true);
    Texture2D& defaultCookie = NewTexture(32, 32);
    // The default cookie has to be in place before the lights are made, since the table expects it
    // without a separate refresh.
    SetDefaultSpotCookie(&defaultCookie);
    for (const Case& c : cases)
    {
        // A new light per row keeps an earlier cookie or type from leaking into the next.
        Light& light = NewLight(c.type);
        light.SetEnabled(c.enabled);
        light.SetCookie(c.cookie == kSquare ? &square : c.cookie == kCube ? &cube : nullptr);
        Texture* expected = c.texture == kAttenuation ? builtintex::GetAttenuationTexture()
                            : c.texture == kCookie    ? light.GetCookie()
                            : c.texture == kDefaultSpot ? static_cast<Texture*>(&defaultCookie)
                                                        : nullptr;
        EXPECT_EQ(light.GetLightTexture(), expected) << c.what;
        EXPECT_EQ(light.GetTextureMatrixKind(), c.matrixKind) << c.what;
        EXPECT_STREQ(keywords::GetKeywordName(light.GetLightKeyword()), c.keyword) << c.what;
    }

    // An area light keeps what it had.
    Light& area = NewLight(kLightDirectional);
    // The light is first set up as directional with a cookie. Changing the type to area must then
    // leave texture, matrix kind and keyword as they were.
    area.SetCookie(&square);
    area.SetType(kLightArea);
    EXPECT_EQ(area.GetLightTexture(), &square);
    EXPECT_EQ(area.GetTextureMatrixKind(), kLightTextureMatrixDirectionalCookie);
    EXPECT_STREQ(keywords::GetKeywordName(area.GetLightKeyword()), "DIRECTIONAL_COOKIE");
}

TEST_F(LightTest, TheLightTextureMatrixMapsTheVolumeToTextureSpace)
{
    // A light at (1, 2, 3) turned 90° about y: its +z axis is world +x, its +x axis world −z.
    const Vector3f position(1, 2, 3);
    const Vector3f euler(0, 90, 0);

    Light& point = NewLight(kLightPoint, position, euler);
    // The point matrix divides light space by the range. With range 5, the offset (5, 0, 0) is 5
    // along the light's z and maps to 1, and (0, 0, -2.5) is 2.5 along its x and maps to 0.5.
    point.SetRange(5.0f);
    Matrix4x4f matrix;
    point.GetMatrix(&point.GetWorldToLocalMatrix(), &matrix);
    ExpectNear(matrix.MultiplyPoint4(position + Vector3f(5, 0, 0)), Vector4f(0, 0, 1, 1), "point: range ahead");
    ExpectNear(matrix.MultiplyPoint4(position + Vector3f(0, 0, -2.5f)), Vector4f(0.5f, 0, 0, 1), "point: half");

    Light& directional = NewLight(kLightDirectional, position, euler);
    Texture2D& cookie = NewTexture(8, 8);
    directional.SetCookie(&cookie);
    // The cookie size is the width in world units that one repeat covers, so light-space x and y
    // are divided by 4 and shifted by 0.5 to centre the cookie on the light.
    directional.SetCookieSize(4.0f);
    directional.GetMatrix(&directional.GetWorldToLocalMatrix(), &matrix);
    // Light space (2, −1, 7): u = 0.5 + 2 / 4, v = 0.5 − 1 / 4, depth dropped.
    ExpectNear(matrix.MultiplyPoint4(position + Vector3f(7, -1, -2)), Vector4f(1.0f, 0.25f, 0, 1), "cookie");

    struct SpotCase
    {
        float angle;
        float expectedW; // 2 tan(h) z at z = range (scaled to 1)
    };
    const SpotCase spots[] = {{90.0f, 2.0f}, {60.0f, 1.1547005f}};
    // h is half the spot angle: 2 tan(45°) = 2 and 2 tan(30°) = 1.1547. Dividing x by this w puts
    // the edge of the cone at 0.5 from the axis, whatever the angle.
    for (const SpotCase& c : spots)
    {
        Light& spot = NewLight(kLightSpot, position, euler);
        spot.SetRange(10.0f);
        spot.SetSpotAngle(c.angle);
        spot.GetMatrix(&spot.GetWorldToLocalMatrix(), &matrix);
        // MultiplyPoint4 keeps w undivided, which is what lets the test see the projection term.
        // The point is 10 ahead, exactly at the range, so z is 1.
        const Vector4f projected = matrix.MultiplyPoint4(position + Vector3f(10, 0, 0));
        ExpectNear(projected, Vector4f(0, 0, 1, c.expectedW), "spot " + std::to_string(c.angle));
    }

    // A directional light without a cookie leaves the output alone.
    Light& plain = NewLight(kLightDirectional);
    // The 42 makes the matrix differ from identity, so a call that wrote an identity matrix would
    // be caught as well. The comparison uses a tolerance of 0.
    Matrix4x4f untouched = Matrix4x4f::identity;
    untouched.Get(0, 3) = 42.0f;
    Matrix4x4f out = untouched;
    plain.GetMatrix(&plain.GetWorldToLocalMatrix(), &out);
    EXPECT_TRUE(CompareApproximately(out, untouched, 0.0f));
}

TEST_F(LightTest, TheVertexLightRecordFollowsTheType)
{
    struct Case
    {
        const char* what;
        int type;
        Vector4f position;
        Vector4f spotDirection;
        float spotAngle;
        float quadAtten;
    };
    // At (1, 2, 3) facing world +x, range 5 (25 / 25 = 1), angle 40.
    const Case cases[] = {
        {"spot", kLightSpot, Vector4f(1, 2, 3, 1), Vector4f(1, 0, 0, 0), 40.0f, 1.0f},
        {"directional", kLightDirectional, Vector4f(1, 0, 0, 0), Vector4f(1, 0, 0, 0), -1.0f, 0.0f},
        {"point", kLightPoint, Vector4f(1, 2, 3, 1), Vector4f(1, 0, 0, 0), -1.0f, 1.0f},
    };
    for (const Case& c : cases)
    {
        // The turn of 90 degrees about y makes the light face world +x. A directional light has no
        // place, so its record carries a direction in position with w = 0 and no quadratic
        // falloff. The range is still recorded for it, and a spot angle of -1 marks the types
        // without a cone.
        Light& light = NewLight(c.type, Vector3f(1, 2, 3), Vector3f(0, 90, 0));
        light.SetRange(5.0f);
        light.SetSpotAngle(40.0f);
        light.SetColor(ColorRGBAf(0.5f, 0.25f, 1.0f, 1.0f));
        GfxVertexLight record;
        light.ComputeGfxLight(record);
        EXPECT_EQ(record.type, c.type) << c.what;
        EXPECT_EQ(record.color, light.GetFinalColor()) << c.what;
        EXPECT_EQ(record.range, 5.0f) << c.what;
        ExpectNear(record.position, c.position, c.what);
        ExpectNear(record.spotDirection, c.spotDirection, c.what);
        EXPECT_EQ(record.spotAngle, c.spotAngle) << c.what;
        EXPECT_FLOAT_EQ(record.quadAtten, c.quadAtten) << c.what;

        // Sent to the device with the colour scaled and alpha 1.
        light.SetupVertexLight(3, 0.5f);
        // An assertion and not an expectation, because at(3) below throws when the slot is
        // missing.
        ASSERT_EQ(m_Device->LightSlots().count(3), 1u) << c.what;
        const GfxVertexLight& sent = m_Device->LightSlots().at(3);
        // The 0.5 scales red, green and blue only: 0.5, 0.25, 1 become 0.25, 0.125, 0.5, while
        // alpha stays 1.
        EXPECT_EQ(sent.color, ColorRGBAf(0.25f, 0.125f, 0.5f, 1.0f)) << c.what;
        ExpectNear(sent.position, c.position, c.what);
    }

    LogRecorder log;
    Light& odd = NewLight(kLightPoint);
    // 7 is no known type. The setter lets it through, and the error appears when the record is
    // computed, tagged with the light's instance ID so it can be traced to the object.
    odd.SetType(7);
    GfxVertexLight record;
    odd.ComputeGfxLight(record);
    EXPECT_TRUE(log.Contains("Unsupported light type", kError));
    // back() on an empty container is undefined, so the test stops here if nothing was logged.
    ASSERT_FALSE(log.Entries().empty());
    EXPECT_EQ(log.Entries().back().instanceID, odd.GetInstanceID());
}

TEST_F(LightTest, TheCachedVertexLightIsRebuiltAfterAMove)
{
    Light& light = NewLight(kLightPoint, Vector3f(1, 0, 0));
    // The first call fills the cached record. The second, after the move, uses the same slot and
    // must not send the old position again.
    light.SetupVertexLight(0, 1.0f);
    ExpectNear(m_Device->LightSlots().at(0).position, Vector4f(1, 0, 0, 1), "before");
    light.GetGameObject().QueryComponentTransform()->SetPosition(Vector3f(4, 5, 6));
    light.SetupVertexLight(0, 1.0f);
    ExpectNear(m_Device->LightSlots().at(0).position, Vector4f(4, 5, 6, 1), "after the move");
}

TEST_F(LightTest, ConsistencyDropsBadCookiesAndClampsTheSettings)
{
    Texture2D& wide = NewTexture(128, 64);
    Texture2D& square = NewTexture(64, 64);
    Texture2D& cube = NewTexture(64, 64, true);
    Texture2D& defaultCookie = NewTexture(32, 32);
    SetDefaultSpotCookie(&defaultCookie);

    struct CookieCase
    {
        const char* what;
        int type;
        Texture2D* cookie;
        bool kept;
        bool error;
    };
    // A spot takes a square 2D texture, a point light a cube map and a directional light a 2D
    // texture of any shape. A cookie of the wrong kind is dropped silently; only the spot texture
    // that is not square is reported.
    const CookieCase cookies[] = {
        {"spot, 128 × 64", kLightSpot, &wide, false, true},
        {"spot, square", kLightSpot, &square, true, false},
        {"spot, cube", kLightSpot, &cube, false, false},
        {"point, 2D", kLightPoint, &square, false, false},
        {"point, cube", kLightPoint, &cube, true, false},
        {"directional, cube", kLightDirectional, &cube, false, false},
        {"directional, wide 2D", kLightDirectional, &wide, true, false},
    };
    for (const CookieCase& c : cookies)
    {
        Light& light = NewLight(c.type);
        light.SetCookie(c.cookie);
        // Recording starts after SetCookie, so the log holds what is said from CheckConsistency
        // on.
        LogRecorder log;
        light.CheckConsistency();
        EXPECT_EQ(light.GetCookie(), c.kept ? c.cookie : nullptr) << c.what;
        EXPECT_EQ(log.Contains("Spotlight cookies must be square (width and height must be equal)", kError),
                  c.error)
            << c.what;
        if (c.error)
        {
            EXPECT_EQ(log.Entries().back().instanceID, light.GetInstanceID());
            // CheckConsistency removes the cookie itself. The light texture is read after
            // AwakeFromLoad, which has to pick the default in place of the dropped one.
            light.AwakeFromLoad(kDefaultAwakeFromLoad);
            EXPECT_EQ(light.GetLightTexture(), &defaultCookie) << "the default cookie in its place";
        }
    }

    struct ClampCase
    {
        const char* what;
        int type, lightmapping;
        float range, spotAngle, cookieSize, bias, normalBias;
        int expectedType, expectedLightmapping;
        float expectedRange, expectedAngle, expectedCookieSize, expectedBias, expectedNormalBias;
    };
    // Each row lists seven inputs and then the seven results. Type is held to 0..3, the spot angle
    // to 1..179, the bias to 0..10 and the normal bias to 0..3. Range and cookie size are raised
    // to 0, but 1e6 passes unchanged. Lightmapping is not clamped but replaced: 1 and 2 stay,
    // while 0, 3 and 8 all become 4, so 0 does not turn into its nearest valid value.
    const ClampCase clamps[] = {
        {"in range", 0, 2, 5, 45, 3, 0.5f, 1, 0, 2, 5, 45, 3, 0.5f, 1},
        {"lightmapping 1 kept", 1, 1, 5, 45, 3, 0.5f, 1, 1, 1, 5, 45, 3, 0.5f, 1},
        {"low ends", -2, 3, -1, 0, -4, -1, -1, 0, 4, 0, 1, 0, 0, 0},
        {"high ends", 9, 8, 1e6f, 200, 1e6f, 11, 3.5f, 3, 4, 1e6f, 179, 1e6f, 10, 3},
        {"lightmapping 0", 2, 0, 5, 45, 3, 0.5f, 1, 2, 4, 5, 45, 3, 0.5f, 1},
    };
    for (const ClampCase& c : clamps)
    {
        Light& light = NewLight(kLightPoint);
        light.SetType(c.type);
        light.SetLightmapping(c.lightmapping);
        light.SetRange(c.range);
        light.SetSpotAngle(c.spotAngle);
        light.SetCookieSize(c.cookieSize);
        // The whole settings object is replaced, so the fields not set here take their constructed
        // values.
        ShadowSettings shadows;
        shadows.m_Bias = c.bias;
        shadows.m_NormalBias = c.normalBias;
        light.SetShadowSettings(shadows);
        light.CheckConsistency();
        EXPECT_EQ(light.GetType(), c.expectedType) << c.what;
        EXPECT_EQ(light.GetLightmapping(), c.expectedLightmapping) << c.what;
        EXPECT_EQ(light.GetRange(), c.expectedRange) << c.what;
        EXPECT_EQ(light.GetSpotAngle(), c.expectedAngle) << c.what;
        EXPECT_EQ(light.GetCookieSize(), c.expectedCookieSize) << c.what;
        EXPECT_EQ(light.GetShadowSettings().m_Bias, c.expectedBias) << c.what;
        EXPECT_EQ(light.GetShadowSettings().m_NormalBias, c.expectedNormalBias) << c.what;
    }
}

TEST_F(LightTest, AttenuationHelpersAndValidity)
{
    struct AttenuationCase
    {
        float d;
        float expected;
    };
    // The input d is the squared distance over the squared range, and the curve is 1 / (1 + 25 d).
    // From d = 0.64 it is also faded by (1 - d) / 0.36 so that it reaches 0 at the range. For 0.82
    // that is 1 / 21.5 times 0.18 / 0.36 = 0.5. At 1 and beyond the result is 0.
    const AttenuationCase attenuation[] = {
        {0.0f, 1.0f},
        {0.5f, 1.0f / 13.5f},
        {0.64f, 1.0f / 17.0f},
        {0.82f, (1.0f / 21.5f) * 0.5f},
        {1.0f, 0.0f},
        {1.2f, 0.0f},
    };
    for (const AttenuationCase& c : attenuation)
        EXPECT_NEAR(Light::AttenuateNormalized(c.d), c.expected, 1e-6f) << c.d;
    // The factor is 25 / range^2: 25 / 25 = 1 and 25 / 100 = 0.25.
    EXPECT_FLOAT_EQ(Light::CalcQuadFac(5.0f), 1.0f);
    EXPECT_FLOAT_EQ(Light::CalcQuadFac(10.0f), 0.25f);

    Light& light = NewLight(kLightPoint);
    light.SetRange(10.0f);
    // The argument is a squared distance: 4 / 10^2 = 0.04, and 1 / (1 + 25 * 0.04) = 1 / 2.
    // Passing a plain distance of 4 would mean d = 0.16 and a result of 0.2.
    EXPECT_FLOAT_EQ(light.AttenuateApprox(4.0f), 1.0f / 2.0f);

    struct ValidCase
    {
        const char* what;
        int type;
        float range, angle;
        bool valid;
    };
    // A spot needs both range and angle of at least 0.001. A point light only needs a range, and
    // 1e-8 is enough. Directional and area lights are valid even with both at 0.
    const ValidCase validity[] = {
        {"spot at the thresholds", kLightSpot, 0.001f, 0.001f, true},
        {"spot, short range", kLightSpot, 0.0009f, 30, false},
        {"spot, narrow cone", kLightSpot, 10, 0.0009f, false},
        {"point at the threshold", kLightPoint, 1e-8f, 30, true},
        {"point, no range", kLightPoint, 0, 30, false},
        {"directional, no range", kLightDirectional, 0, 0, true},
        {"area, no range", kLightArea, 0, 0, true},
    };
    for (const ValidCase& c : validity)
    {
        // One light is reused, so all three values are set for each row and nothing is inherited
        // from the row before.
        light.SetType(c.type);
        light.SetRange(c.range);
        light.SetSpotAngle(c.angle);
        EXPECT_EQ(light.IsValidToRender(), c.valid) << c.what;
    }

    // Mode 0 is neutral, and modes 1 and 2 shift the sort value by the same amount in opposite
    // directions.
    EXPECT_EQ(GetRenderModeSortBias(0), 0.0f);
    EXPECT_EQ(GetRenderModeSortBias(1), 1000.0f);
    EXPECT_EQ(GetRenderModeSortBias(2), -1000.0f);

    // For an area light the bake mode is always baked-only, whatever is stored. The stored mode is
    // not overwritten: after the type goes back to point, the realtime mode returns without being
    // set again.
    light.SetType(kLightArea);
    light.SetLightmapping(Light::kLightmappingRealtimeOnly);
    EXPECT_EQ(light.GetLightmappingForBake(), Light::kLightmappingBakedOnly);
    light.SetType(kLightPoint);
    EXPECT_EQ(light.GetLightmappingForBake(), Light::kLightmappingRealtimeOnly);
}

TEST_F(LightTest, ShadowResolutionFallsBackToTheQualityLevel)
{
    // The fixture has no helper for quality settings, so this test swaps the manager in and out
    // itself. One level with shadow resolution 2 is enough, selected by index 0.
    QualitySettings* quality = static_cast<QualitySettings*>(
        Object::Produce(ClassID(QualitySettings), 0, kMemBaseObject, kCreateObjectDefault));
    quality->Reset();
    QualitySettings::QualitySetting level;
    level.shadowResolution = 2;
    quality->SetQualitySettings({level}, 0);
    Object* previous = GetManagerPtrFromContext(ManagerContext::kQualitySettings);
    SetManagerPtrInContext(ManagerContext::kQualitySettings, quality);

    Light& light = NewLight(kLightDirectional);
    EXPECT_EQ(light.GetFinalShadowResolution(), 2) << "-1 takes the quality level's";
    ShadowSettings shadows;
    // A resolution set on the light wins over the quality level, so 3 must come back and not 2.
    shadows.m_Resolution = 3;
    light.SetShadowSettings(shadows);
    EXPECT_EQ(light.GetFinalShadowResolution(), 3);

    // The context gets its old manager back before this one is destroyed. The checks above are
    // expectations, which do not leave the test early, so this clean-up is reached even when they
    // fail.
    SetManagerPtrInContext(ManagerContext::kQualitySettings, previous);
    DestroySingleObject(quality);
}

TEST_F(LightTest, EnabledLightsJoinTheManagerOnceAndLeaveWhenDisabled)
{
    LightManager& manager = GetLightManager();
    // The order checks below compare the whole list, so lights left over from another test would
    // make them meaningless.
    ASSERT_TRUE(manager.GetAllLights().empty());
    Light& first = NewLight(kLightPoint);
    first.GetGameObject().SetName("first");
    Light& second = NewLight(kLightDirectional);
    second.GetGameObject().SetName("second");
    EXPECT_EQ(ListedNames(manager), (std::vector<std::string>{"first", "second"}));

    // Adding again moves it to the end, without a second entry.
    manager.AddLight(&first);
    EXPECT_EQ(ListedNames(manager), (std::vector<std::string>{"second", "first"}));

    // The halo is asked for while the light is listed, so the handles read after disabling show
    // that leaving the manager also gives up its halo and flare.
    second.SetDrawHalo(true);
    second.SetEnabled(false);
    EXPECT_EQ(ListedNames(manager), (std::vector<std::string>{"first"}));
    EXPECT_FALSE(second.IsInLightManager());
    EXPECT_EQ(second.GetHaloHandle(), 0);
    EXPECT_EQ(second.GetFlareHandle(), -1);
    second.SetEnabled(true);
    EXPECT_EQ(ListedNames(manager), (std::vector<std::string>{"first", "second"}));

    // Deactivating the game object removes it too; destroying removes it for good.
    first.GetGameObject().Deactivate(Korva::kNormalDeactivate);
    EXPECT_EQ(ListedNames(manager), (std::vector<std::string>{"second"}));
    // A light that comes back joins at the end and not at its former place, so the order is now
    // second, first.
    first.GetGameObject().Activate();
    EXPECT_EQ(ListedNames(manager), (std::vector<std::string>{"second", "first"}));
}

TEST_F(LightTest, GetLightsFiltersByTypeAndCullingMask)
{
    Light& a = NewLight(kLightPoint);
    Light& b = NewLight(kLightPoint);
    Light& c = NewLight(kLightSpot);
    Light& d = NewLight(kLightPoint);
    // b is visible to layer 3 alone, and d to every layer except 5. a and c keep the default mask
    // with all bits set.
    b.SetCullingMask(1u << 3);
    d.SetCullingMask(~(1u << 5));
    struct Case
    {
        LightType type;
        int layer;
        std::vector<Light*> expected;
    };
    // Results come in list order, and both type and mask must match. Layer 3 gives a, b and d,
    // layer 5 loses b and d, and a type with no light gives an empty vector.
    const Case cases[] = {
        {kLightPoint, 0, {&a, &d}},
        {kLightPoint, 3, {&a, &b, &d}},
        {kLightPoint, 5, {&a}},
        {kLightSpot, 5, {&c}},
        {kLightDirectional, 0, {}},
    };
    for (const Case& k : cases)
        EXPECT_EQ(GetLightManager().GetLights(k.type, k.layer), k.expected) << k.type << " " << k.layer;
}

TEST_F(LightTest, ATransformChangeRefreshesOnlyListedLights)
{
    Light& light = NewLight(kLightPoint, Vector3f(1, 2, 3));
    EXPECT_EQ(light.GetWorldPosition(), Vector3f(1, 2, 3));
    Transform& transform = *light.GetGameObject().QueryComponentTransform();
    transform.SetPosition(Vector3f(4, 5, 6));
    EXPECT_EQ(light.GetWorldPosition(), Vector3f(4, 5, 6));
    // The cached inverse has to follow the move too: the light's own position maps to its origin.
    EXPECT_EQ(light.GetWorldToLocalMatrix().MultiplyPoint3(Vector3f(4, 5, 6)), Vector3f(0, 0, 0));

    // A disabled light leaves the manager's list and misses transform changes, so its cached pose
    // goes stale. Code that reads the world position of a disabled light gets the last one from
    // before it was disabled; joining the list again refreshes it.
    light.SetEnabled(false);
    transform.SetPosition(Vector3f(7, 8, 9));
    EXPECT_EQ(light.GetWorldPosition(), Vector3f(4, 5, 6)) << "not refreshed while unlisted";
    light.SetEnabled(true);
    EXPECT_EQ(light.GetWorldPosition(), Vector3f(7, 8, 9)) << "refreshed on joining";
}

TEST_F(LightTest, UploadsSetTheLightColourTextureAndKeyword)
{
    Light& light = NewLight(kLightPoint);
    light.SetColor(ColorRGBAf(0.5f, 0.25f, 1.0f, 1.0f));
    // Another light keyword is switched on beforehand, so the loop can show that the call turns
    // the others off and does not only add POINT.
    Vireshold::g_SharedPassContext->m_Keywords.Enable(kLightKeywordSpot);
    light.SetLightKeyword();
    for (int keyword = 0; keyword < kLightKeywordCount; ++keyword)
        EXPECT_EQ(Vireshold::g_SharedPassContext->m_Keywords.IsEnabled(keyword), keyword == kLightKeywordPoint)
            << keyword;

    // The scale applies to all four components, so alpha becomes 2 here. This differs from the
    // vertex light path, where alpha stays 1.
    light.SetPropsToVireshold(2.0f);
    EXPECT_EQ(m_Device->GetBuiltinParamValues().GetVectorParam(kShaderVecPixelLightColor0),
              Vector4f(1.0f, 0.5f, 2.0f, 2.0f));
    Vireshold::FastPropertyName name;
    name.Init("_LightTexture0");
    const Vireshold::PropertySheet::TexEnvs& textures = Vireshold::g_SharedPassContext->m_Properties.GetTexEnvsMap();
    // Checked first because at() throws for a name that was never set.
    ASSERT_EQ(textures.count(name), 1u);
    EXPECT_EQ(textures.at(name).texEnv->GetTexture(), builtintex::GetAttenuationTexture());
    // Shaders find these values by name, so the strings must match exactly what shader code
    // declares.
    EXPECT_STREQ(GetBuiltinVectorParamName(kShaderVecPixelLightColor0), "_LightColor0");
    EXPECT_STREQ(GetBuiltinVectorParamName(kShaderVecWorldSpaceLightPos0), "_WorldSpaceLightPos0");
    EXPECT_STREQ(GetBuiltinVectorParamName(kShaderVec4LightAtten0), "korva_4LightAtten0");
    EXPECT_STREQ(GetBuiltinMatrixParamName(kShaderMatLightMatrix), "_LightMatrix0");
}

namespace
{
TEST_F(LightTest, RenderSettingsReachTheLightsAndTheSunLightsTheSkybox)
{
    // A spot light made before the scene's default cookie exists picks it up when the settings apply their changes.
    Light& spot = NewLight(kLightSpot);
    // Passing null still creates the render settings and installs them, which is what makes
    // m_RenderSettings usable below.
    SetDefaultSpotCookie(nullptr);
    ASSERT_EQ(spot.GetLightTexture(), nullptr);
    Texture2D& cookie = NewTexture(32, 32);
    // The cookie is set on the settings directly. The light is only expected to show it after
    // ApplyLightChanges, which passes the change on to existing lights.
    m_RenderSettings->SetSpotCookie(PPtr<Texture2D>(&cookie));
    m_RenderSettings->ApplyLightChanges(RenderSettings::kLightsUpdateAll);
    EXPECT_EQ(spot.GetLightTexture(), &cookie);

    // The sun named by the settings gives the skybox its final colour and direction.
    Light& sun = NewLight(kLightDirectional, Vector3f::zero, Vector3f(0, 90, 0));
    sun.SetColor(ColorRGBAf(1.0f, 0.5f, 0.25f, 1.0f));
    // The settings are given the sun by instance ID, and GetSun must resolve it to the same
    // object.
    m_RenderSettings->SetSunReference(sun.GetInstanceID());
    ASSERT_EQ(m_RenderSettings->GetSun(), &sun);
    Camera& camera = NewCamera("Sky");
    Skybox::SetupSun(camera, *m_Device);
    const BuiltinShaderParamValues& values = m_Device->GetBuiltinParamValues();
    const ColorRGBAf& final = sun.GetFinalColor();
    EXPECT_EQ(values.GetVectorParam(kShaderVecPixelLightColor0), Vector4f(final.r, final.g, final.b, final.a));
    const Vector4f direction = values.GetVectorParam(kShaderVecWorldSpaceLightPos0);
    // The sun faces +x and the shader value points the other way, from the scene towards the
    // light, so x is -1.
    EXPECT_NEAR(direction.x, -1.0f, 1e-5f);
    EXPECT_NEAR(direction.z, 0.0f, 1e-5f);
    // The fixture's object list takes in the lights and textures it makes, so the camera has to be
    // destroyed here.
    DestroyCamera(camera);
}
}
