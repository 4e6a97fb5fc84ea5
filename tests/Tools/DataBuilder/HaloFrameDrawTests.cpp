// Halos drawn by a whole player on Mesa's OpenGL ES: three point lights with halos in front of a camera over a black
// background, one of them nearer than twice its halo size. Each halo's centre is brighter than the background,
// pixels past its projected square keep the background bytes, and the near halo is dimmer than an equal far one.
// The frame stays in the test's output folder.
#include <gtest/gtest.h>

#include <sys/stat.h>

#include <array>
#include <cmath>
#include <string>
#include <vector>

#include "Runtime/BaseClasses/ClassIDs.h"
#include "Runtime/Camera/Camera.h"
#include "Runtime/Camera/HaloManager.h"
#include "Runtime/Camera/Light.h"
#include "Runtime/GfxDevice/opengles/GLESTestSupport.h"
#include "Runtime/Shaders/ScriptMapper.h"
#include "Runtime/Shaders/Shader.h"
#include "Tools/DataBuilder/BuiltinShaders.h"
#include "Tools/DataBuilder/DataBuilder.h"
#include "Tools/DataBuilder/GameData.h"
#include "PlayerFrameSupport.h"

namespace
{
const int kHaloFrameWidth = 240;
const int kHaloFrameHeight = 160;
// Range 2 at halo strength 0.5: halos of size 1.
const float kHaloLightRange = 2.0f;
// Two far halos on the left; the near one (closer than twice its size) on the right.
const Vector3f kHaloLights[3] = {Vector3f(-4.0f, 1.5f, 12.0f), Vector3f(-4.0f, -1.5f, 12.0f),
                                 Vector3f(0.8f, 0.0f, 1.5f)};

class HaloFrame : public PlayerFrameFixture
{
protected:
    static void BuildHalos(DataBuilder&, BuiltFile& scene)
    {
        Korva::GameObject& cameraObject = BuildGameObject(scene, "Main Camera", nullptr, Vector3f::zero);
        Camera& camera = *scene.Produce<Camera>();
        camera.SetClearFlags(Camera::kSolidColor);
        camera.SetBackgroundColor(ColorRGBAf(0.0f, 0.0f, 0.0f, 1.0f));
        camera.SetNear(0.1f);
        camera.SetFar(100.0f);
        Korva::GameObject::AddComponentInternal(cameraObject, camera);
        for (const Vector3f& position : kHaloLights)
        {
            Korva::GameObject& object = BuildGameObject(scene, "Halo Light", nullptr, position);
            Light& light = *scene.Produce<Light>();
            light.SetType(kLightPoint);
            light.SetRange(kHaloLightRange);
            light.SetColor(ColorRGBAf(1.0f, 0.8f, 0.6f, 1.0f));
            light.SetDrawHalo(true);
            Korva::GameObject::AddComponentInternal(object, light);
        }
    }

    void TearDown() override
    {
        PlayerFrameFixture::TearDown();
        Shader::SetDefault(nullptr);
        if (Object* shader = Object::IDToPointer(m_ErrorShaderID))
            DestroySingleObject(shader);
    }

    int m_ErrorShaderID = 0;

    std::array<int, 4> PixelAt(const playerframe::Picture& picture, const Camera& camera, const Vector3f& point)
    {
        const Vector3f screen = camera.WorldToScreenPoint(point);
        return picture.At((int)std::floor(screen.x), (int)std::floor(screen.y));
    }
};

TEST_F(HaloFrame, HalosGlowOverTheBackgroundAndFadeWhenNear)
{
    StartPlayerOverScene(kHaloFrameWidth, kHaloFrameHeight, &HaloFrame::BuildHalos);
    ASSERT_FALSE(HasFatalFailure());
    HaloManager* halos = GetHaloManagerPtr();
    ASSERT_NE(halos, nullptr) << "every scene has a halo manager";
    ASSERT_EQ(halos->GetHalos().size(), 3u);
    // The default (error) shader and the halo shader of the built-in resources, which this player has not.
    Shader* error = CreateObjectFromCode<Shader>();
    error->SetScript(KorvaStr(GetBuiltinShaderText("Internal-ErrorShader.shader")));
    Shader::SetDefault(error);
    m_ErrorShaderID = error->GetInstanceID();
    Shader* shader = CreateObjectFromCode<Shader>();
    shader->SetScript(KorvaStr(GetBuiltinShaderText("Internal-Halo.shader")));
    GetScriptMapperPtr()->AddShader(shader);
    std::vector<Object*> cameras;
    Object::FindObjectsOfType(ClassID(Camera), &cameras, false);
    ASSERT_EQ(cameras.size(), 1u);
    const Camera& camera = *static_cast<Camera*>(cameras[0]);

    mkdir(KORVA_TEST_OUTPUT_DIR, 0755);
    const std::string path =
        std::string(KORVA_TEST_OUTPUT_DIR) + "/es" + std::to_string(glestest::ProcessAPI()) + "_halos.png";
    playerframe::Picture picture;
    ASSERT_TRUE(RunFramesAndCapture(3, path, picture));

    const std::array<int, 4> background = PixelAt(picture, camera, Vector3f(-6.0f, -3.5f, 12.0f));
    EXPECT_EQ(background[0], 0);
    EXPECT_EQ(background[1], 0);
    EXPECT_EQ(background[2], 0);
    const float size = halos->GetHalos()[0].size;
    int centres[3] = {};
    for (int i = 0; i < 3; ++i)
    {
        const std::array<int, 4> centre = PixelAt(picture, camera, kHaloLights[i]);
        centres[i] = centre[0];
        EXPECT_GT(centre[0], background[0] + 20) << "halo " << i;
        // Just past the square around the halo (at its depth, beyond its size).
        const std::array<int, 4> past = PixelAt(picture, camera, kHaloLights[i] - Vector3f(1.3f * size, 0.0f, 0.0f));
        EXPECT_EQ(past, background) << "halo " << i;
    }
    EXPECT_NEAR(centres[0], centres[1], 2) << "equal far halos";
    EXPECT_LT(centres[2], centres[0] - 20) << "the near halo fades";

    std::vector<Object*> materials;
    Object::FindObjectsOfType(ClassID(Material), &materials, false);
    for (Object* material : materials)
        if (std::string(material->GetName()) == "Hidden/Internal-Halo")
            DestroySingleObject(material);
    DestroySingleObject(shader);
}
}
