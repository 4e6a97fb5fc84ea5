// Shadows drawn by a whole player on Mesa's OpenGL ES: the data builder's shadow fixture (a lit cube above a lit
// plane, one light with hard shadows of full strength) run through the player loop and captured. Where the cube's
// shadow falls the plane shows its ambient light only; well outside it, its ambient plus the light. On an OpenGL
// ES 2.0 context without shadow samplers there are no shadows at all. The PNGs stay in the test's output folder.
#include <gtest/gtest.h>

#include <sys/stat.h>

#include <algorithm>
#include <array>
#include <cmath>
#include <string>
#include <vector>

#include "Runtime/BaseClasses/ClassIDs.h"
#include "Runtime/Camera/Camera.h"
#include "Runtime/Camera/Light.h"
#include "Runtime/GfxDevice/opengles/GLESTestSupport.h"
#include "Runtime/Graphics/QualitySettings.h"
#include "Runtime/Shaders/GraphicsCaps.h"
#include "Runtime/Shaders/Shader.h"
#include "Runtime/Shaders/ShaderImpl/IntShader.h"
#include "Runtime/Shaders/ShaderImpl/ShaderTags.h"
#include "Tools/DataBuilder/BuiltinShaders.h"
#include "Tools/DataBuilder/DataBuilder.h"
#include "Tools/DataBuilder/ShadowFixtureScene.h"
#include "PlayerFrameSupport.h"

namespace
{
const int kShadowFrameWidth = 320;
const int kShadowFrameHeight = 240;

int ShadowFrameByte(float value)
{
    return (int)std::lround(std::min(std::max(value, 0.0f), 1.0f) * 255.0f);
}

template<class T>
T* ShadowFrameFindLoaded(int classID)
{
    std::vector<Object*> objects;
    Object::FindObjectsOfType(classID, &objects, false);
    return objects.empty() ? nullptr : static_cast<T*>(objects.front());
}

class ShadowMapFrame : public PlayerFrameFixture
{
protected:
    void StartScene(int lightType)
    {
        StartPlayerOverScene(kShadowFrameWidth, kShadowFrameHeight, [lightType](DataBuilder&, BuiltFile& file) {
            ASSERT_TRUE(BuildShadowFixtureScene(file, lightType));
        });
        if (HasFatalFailure())
            return;
        // Hard shadows within 40 units, two pixel lights, and video memory that does not depend on the machine.
        QualitySettings* quality = GetQualitySettingsPtr();
        ASSERT_NE(quality, nullptr);
        QualitySettings::QualitySetting& level = const_cast<QualitySettings::QualitySetting&>(quality->GetCurrent());
        level.shadows = 1;
        level.shadowDistance = 40.0f;
        level.shadowResolution = 2;
        level.shadowCascades = 1;
        level.pixelLightCount = 2;
        gGraphicsCaps.videoMemoryMB = 256.0f;
        m_Camera = ShadowFrameFindLoaded<Camera>(ClassID(Camera));
        m_Light = ShadowFrameFindLoaded<Light>(ClassID(Light));
        ASSERT_NE(m_Camera, nullptr);
        ASSERT_NE(m_Light, nullptr);
    }

    // The frame pixel showing the world point.
    std::array<int, 4> PixelAt(const playerframe::Picture& picture, const Vector3f& point) const
    {
        const Vector3f screen = m_Camera->WorldToScreenPoint(point);
        return picture.At((int)std::floor(screen.x), (int)std::floor(screen.y));
    }

    // The plane's colour under its ambient light plus `direct` of the light's colour.
    static std::array<int, 3> PlaneColor(const ColorRGBAf& lightColor, float direct)
    {
        const ShadowFixtureScene& scene = GetShadowFixtureScene();
        return {ShadowFrameByte(scene.planeColor.r * (scene.ambient.r + lightColor.r * direct)),
                ShadowFrameByte(scene.planeColor.g * (scene.ambient.g + lightColor.g * direct)),
                ShadowFrameByte(scene.planeColor.b * (scene.ambient.b + lightColor.b * direct))};
    }

    static void ExpectNear(const std::array<int, 4>& actual, const std::array<int, 3>& expected, const char* what)
    {
        for (int c = 0; c < 3; ++c)
            EXPECT_NEAR(actual[c], expected[c], 2) << what << ", channel " << c;
    }

    std::string FramePath(const char* name) const
    {
        mkdir(KORVA_TEST_OUTPUT_DIR, 0755);
        return std::string(KORVA_TEST_OUTPUT_DIR) + "/es" + std::to_string(glestest::ProcessAPI()) + "_" + name +
               ".png";
    }

    // Where the line from `from` along `direction` meets the plane's top face (y = 0).
    static Vector3f OnPlane(const Vector3f& from, const Vector3f& direction)
    {
        return from + direction * (-from.y / direction.y);
    }

    Camera* m_Camera = nullptr;
    Light* m_Light = nullptr;
};

TEST_F(ShadowMapFrame, DirectionalLightShadowsThePlaneUnderTheCube)
{
    StartScene(kLightDirectional);
    ASSERT_FALSE(HasFatalFailure());
    const bool shadows = gGraphicsCaps.hasNativeShadowMap;
    EXPECT_EQ(shadows, glestest::ProcessAPI() >= 3) << "shadow samplers on ES 3 only";
    playerframe::Picture picture;
    ASSERT_TRUE(RunFramesAndCapture(3, FramePath("directional"), picture));

    const ShadowFixtureScene& scene = GetShadowFixtureScene();
    const Vector3f forward = m_Light->GetWorldForward();
    const float nDotL = std::max(0.0f, -forward.y);
    const ColorRGBAf lightColor = m_Light->GetFinalColor();
    const Vector3f shadowSpot = OnPlane(scene.cubePosition, forward);
    const Vector3f litSpot(2.0f, 0.0f, -1.0f);
    ExpectNear(PixelAt(picture, litSpot), PlaneColor(lightColor, nDotL), "lit plane");
    ExpectNear(PixelAt(picture, shadowSpot), PlaneColor(lightColor, shadows ? 0.0f : nDotL), "shadow spot");
}

TEST_F(ShadowMapFrame, SpotLightShadowsThePlaneUnderTheCube)
{
    StartScene(kLightSpot);
    ASSERT_FALSE(HasFatalFailure());
    const bool shadows = gGraphicsCaps.hasNativeShadowMap;
    playerframe::Picture picture;
    ASSERT_TRUE(RunFramesAndCapture(3, FramePath("spot"), picture));

    // The spot adds its light in the additive pass; in its shadow the plane keeps the ambient alone.
    const ShadowFixtureScene& scene = GetShadowFixtureScene();
    const Vector3f shadowSpot = OnPlane(scene.cubePosition, scene.cubePosition - scene.spotPosition);
    const std::array<int, 3> ambientOnly = PlaneColor(m_Light->GetFinalColor(), 0.0f);
    const std::array<int, 4> atShadow = PixelAt(picture, shadowSpot);
    const std::array<int, 4> outside = PixelAt(picture, Vector3f(1.5f, 0.0f, -1.0f));
    if (shadows)
        ExpectNear(atShadow, ambientOnly, "shadow spot");
    else
        EXPECT_GT(atShadow[0], ambientOnly[0] + 40) << "no shadows without shadow samplers";
    EXPECT_GT(outside[0], ambientOnly[0] + 40) << "the spot lights the plane outside the shadow";
}

// The screen-space collector of the built-in resources parses on the device: a hard sub-shader, then the one the
// soft shadows take.
TEST_F(ShadowMapFrame, TheBuiltinCollectorShaderParses)
{
    StartScene(kLightDirectional);
    ASSERT_FALSE(HasFatalFailure());
    Shader* shader = static_cast<Shader*>(Object::Produce(ClassID(Shader), 0, kMemBaseObject, kCreateObjectDefault));
    shader->SetScript(KorvaStr(GetBuiltinShaderText("Internal-PrePassCollectShadows.shader")));
    EXPECT_STREQ(shader->GetName(), "Hidden/Internal-PrePassCollectShadows");
    ASSERT_NE(shader->GetParsedShader(), nullptr);
    EXPECT_EQ(shader->GetParsedShader()->GetSubShaderCount(), 2);
    EXPECT_EQ(shader->GetSubShaderWithTagValue(Vireshold::GetShaderTagID("ShadowmapFilter"),
                                               Vireshold::GetShaderTagID("PCF_5x5")),
              1);
    DestroySingleObject(shader);
}
}
