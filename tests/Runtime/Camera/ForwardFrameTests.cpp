// The game program over a small lit scene, without a display: the frame it writes shows the background where no
// renderer reaches, each cube's top face in its material colour lit by the ambient and the directional light, and
// the tinted sprite. The frames stay in the test's output folder for a person to look at.
#include <gtest/gtest.h>

#include <png.h>
#include <sys/wait.h>
#include <unistd.h>

#include <algorithm>
#include <array>
#include <cmath>
#include <cstdlib>
#include <filesystem>
#include <string>
#include <vector>

#include "Runtime/Camera/Camera.h"
#include "Runtime/Camera/Light.h"
#include "Runtime/Camera/RenderManager.h"
#include "Runtime/Shaders/Material.h"
#include "Tools/DataBuilder/DataBuilder.h"
#include "Tools/DataBuilder/DataBuilderRuntime.h"
#include "Tools/DataBuilder/GameData.h"
#include "Tools/DataBuilder/LitFixtureScene.h"
#include "GameProcessSupport.h"
#include "PngFrameSupport.h"

namespace
{
typedef std::array<int, 3> Rgb;

const int kWidth = 640;
const int kHeight = 960;

using gameprocess::RunGame;

int Byte(float value)
{
    return (int)std::lround(std::clamp(value, 0.0f, 1.0f) * 255.0f);
}

// A place in the frame and what must be there.
struct Probe
{
    std::string name;
    int x = 0, y = 0; // file rows: top first
    Rgb expected{};
};

class ForwardFrame : public testing::Test
{
protected:
    void SetUp() override
    {
        char pattern[] = "/tmp/korva-forward-frames-XXXXXX";
        // mkdtemp replaces the X's in place, so the pattern is a writable array and m_Root is
        // taken from it after the call.
        ASSERT_NE(mkdtemp(pattern), nullptr);
        m_Root = pattern;
        // The presence of the variable decides, whatever its value, so the frames of the two APIs
        // land in separate folders.
        const std::string api = getenv("MESA_GLES_VERSION_OVERRIDE") != nullptr ? "es2" : "es3";
        m_Output = std::string(KORVA_TEST_OUTPUT_DIR) + "/" + api;
        std::error_code error;
        // A frame left by an earlier run must not be read as the result of this one.
        std::filesystem::remove_all(m_Output, error);
        std::filesystem::create_directories(m_Output);
    }
    void TearDown() override
    {
        std::error_code error;
        std::filesystem::remove_all(m_Root, error);
    }

    // Screen point of a world point, as a file pixel.
    static void ToPixel(const Camera& camera, const Vector3f& world, int& x, int& y)
    {
        const Vector3f screen = camera.WorldToScreenPoint(world);
        x = (int)std::floor(screen.x);
        // Screen y counts up from the bottom and file rows count down from the top: y 0.4 becomes
        // row 959, y 959.5 becomes row 0. Nothing is clamped here; the reader of the pixel checks
        // the range.
        y = kHeight - 1 - (int)std::floor(screen.y);
    }

    std::string m_Root;
    std::string m_Output;
};

TEST_F(ForwardFrame, CubesAreLitAndTheSpriteIsTinted)
{
    const std::string bundle = m_Root + "/App";
    std::filesystem::create_directories(bundle + "/Data");
    const LitFixtureScene& scene = GetLitFixtureScene();

    // Probes hold plain numbers, so they stay usable after the block below has destroyed the scene
    // they were worked out from.
    std::vector<Probe> tops, sides;
    Probe background{"background", 8, 8, {Byte(scene.background.r), Byte(scene.background.g),
                                          Byte(scene.background.b)}};
    Probe sprite;
    InitializeDataBuilderRuntime();
    {
        DataBuilder builder;
        BuiltFile& resources = builder.AddFile(kBuiltinResourcesFileName);
        // Built before the scene, which needs the sprite material found among these objects.
        ASSERT_TRUE(BuildBuiltinResources(resources));
        Korva::Material* spriteMaterial = nullptr;
        for (const WrittenObject& written : resources.GetObjects())
            if (Korva::Material* material = dynamic_cast<Korva::Material*>(written.object))
                if (std::string(material->GetName()) == "Sprites-Default.mat")
                    spriteMaterial = material;
        ASSERT_NE(spriteMaterial, nullptr);
        BuiltFile& mainData = builder.AddFile(kMainDataFileName);
        BuildGlobalManagers(mainData);
        Camera* camera = nullptr;
        ASSERT_TRUE(BuildLitFixtureScene(mainData, spriteMaterial, &camera));
        ASSERT_NE(camera, nullptr);
        // The player's screen, and the camera's aspect following it.
        GetRenderManager().SetWindowRect(Rectf(0.0f, 0.0f, (float)kWidth, (float)kHeight));
        // Has to come before the first ToPixel call: the expected pixels are only right if the
        // camera already projects for 640 by 960.
        camera->ResetAspect();

        // The light shines along its +z axis; faces lit by it get N·L of its colour over the flat ambient.
        Light* light = nullptr;
        for (const WrittenObject& written : mainData.GetObjects())
            if (Light* found = dynamic_cast<Light*>(written.object))
                light = found;
        ASSERT_NE(light, nullptr);
        // The forward vector points away from the light, so its negative is the L of N·L.
        const Vector3f toLight = -light->GetWorldForward();
        const ColorRGBAf lightColor = light->GetFinalColor();
        // A top face has the normal (0, 1, 0), which reduces N·L to the y of toLight. A light from
        // below gives 0, not a negative amount.
        const float topLight = std::max(0.0f, toLight.y);
        for (const LitFixtureScene::Cube& cube : scene.cubes)
        {
            Probe top;
            top.name = "top of cube at x " + std::to_string(cube.position.x);
            ToPixel(*camera, cube.position + Vector3f(0.0f, 0.5f, 0.0f), top.x, top.y);
            // Example for one channel: colour 0.8, ambient 0.2, light 1.0 and topLight 0.5 give
            // 0.8 * (0.2 + 0.5) = 0.56, which is byte 143.
            top.expected = {Byte(cube.color.r * (scene.ambient.r + lightColor.r * topLight)),
                            Byte(cube.color.g * (scene.ambient.g + lightColor.g * topLight)),
                            Byte(cube.color.b * (scene.ambient.b + lightColor.b * topLight))};
            tops.push_back(top);
            // The front face gets no predicted colour of its own: later its pixel is compared with
            // the top's pixel and with the background.
            Probe side = top;
            side.name = "front of cube at x " + std::to_string(cube.position.x);
            ToPixel(*camera, cube.position + Vector3f(0.0f, 0.0f, -0.5f), side.x, side.y);
            sides.push_back(side);
        }
        sprite.name = "sprite";
        ToPixel(*camera, scene.spritePosition, sprite.x, sprite.y);
        // The sprite takes no light term, just texel times tint: a texel of 200 with a tint of 0.5
        // gives 100.
        sprite.expected = {Byte(scene.spriteTexel.r / 255.0f * scene.spriteTint.r),
                           Byte(scene.spriteTexel.g / 255.0f * scene.spriteTint.g),
                           Byte(scene.spriteTexel.b / 255.0f * scene.spriteTint.b)};
        ASSERT_TRUE(builder.WriteFiles(bundle + "/Data"));
        builder.DestroyObjects();
    }

    // The bundle and the home folder are scratch and go in TearDown, while the frames go to the
    // folder that is kept.
    ASSERT_EQ(RunGame(bundle, m_Output, m_Root + "/home"), 0);

    const std::string path = m_Output + "/frame-00002.png";
    png_image image;
    std::vector<unsigned char> pixels;
    // A fatal failure inside a helper returns from the helper alone; this wrapper also ends the
    // test, so an empty pixel buffer is not sampled.
    ASSERT_NO_FATAL_FAILURE(pngframe::Read(path, image, pixels));
    // The sampler below computes its offsets from kWidth and kHeight, so the image must have that
    // size first.
    ASSERT_EQ(image.width, (unsigned)kWidth);
    ASSERT_EQ(image.height, (unsigned)kHeight);
    auto at = [&](const Probe& probe) {
        EXPECT_TRUE(probe.x >= 0 && probe.x < kWidth && probe.y >= 0 && probe.y < kHeight) << probe.name;
        // The expectation above reports a probe outside the frame but does not stop, so the clamp
        // keeps the index inside the buffer.
        const int x = std::clamp(probe.x, 0, kWidth - 1), y = std::clamp(probe.y, 0, kHeight - 1);
        // Four bytes per pixel, row after row: pixel (8, 8) starts at (8 * 640 + 8) * 4 = 20512.
        // The fourth byte is not compared.
        const unsigned char* p = &pixels[((size_t)y * kWidth + x) * 4];
        return Rgb{p[0], p[1], p[2]};
    };

    // Cleared colours are exact.
    EXPECT_EQ(background.expected, at(background));
    for (size_t i = 0; i < tops.size(); ++i)
    {
        const Rgb top = at(tops[i]);
        for (int c = 0; c < 3; ++c)
            EXPECT_NEAR(tops[i].expected[c], top[c], 2)
                << tops[i].name << " at " << tops[i].x << "," << tops[i].y << " channel " << c;
        const Rgb side = at(sides[i]);
        // Takes the largest difference of the three channels. It must exceed 4, well above the
        // tolerance of 2 used for expected colours, so rounding cannot pass for shading.
        int difference = 0;
        for (int c = 0; c < 3; ++c)
            difference = std::max(difference, std::abs(side[c] - top[c]));
        EXPECT_GT(difference, 4) << sides[i].name << " reads like the top";
        // Without this, a probe that missed the cube and hit the background would also differ from
        // the top and pass.
        EXPECT_NE(background.expected, side) << sides[i].name;
    }
    const Rgb tinted = at(sprite);
    for (int c = 0; c < 3; ++c)
        EXPECT_NEAR(sprite.expected[c], tinted[c], 2) << "sprite channel " << c;
}
}
