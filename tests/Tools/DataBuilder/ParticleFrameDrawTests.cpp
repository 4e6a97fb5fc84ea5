// A burst of still billboard particles stepped and drawn by a whole player's loop on Mesa's real OpenGL ES context,
// seen by the scene's camera the data builder wrote: the screenshot shows the particle colour at every projected
// particle centre and the camera's background away from them. The PNG stays in the test's output folder.
#include <gtest/gtest.h>

#include <sys/stat.h>

#include <array>
#include <cmath>
#include <string>
#include <vector>

#include "Runtime/BaseClasses/GameObjectUtility.h"
#include "Runtime/Camera/Camera.h"
#include "Runtime/Camera/RenderManager.h"
#include "Runtime/GfxDevice/opengles/GLESTestSupport.h"
#include "Runtime/Graphics/Texture2D.h"
#include "Runtime/Graphics/Transform.h"
#include "Runtime/ParticleSystem/ParticleSystem.h"
#include "Runtime/ParticleSystem/ParticleSystemRenderer.h"
#include "Runtime/Shaders/Material.h"
#include "Runtime/Shaders/Shader.h"
#include "Tools/DataBuilder/DataBuilder.h"
#include "Tools/DataBuilder/GameData.h"
#include "Tools/DataBuilder/ParticleAssets.h"
#include "ParticleFrameSupport.h"
#include "PlayerFrameSupport.h"

namespace
{
const int kSize = 128;
const ColorRGBA32 kParticleColor(200, 60, 30, 255);
const ColorRGBAf kBackground(0.1f, 0.2f, 0.4f, 1.0f);
const int kBurst = 6;

class ParticleFrame : public PlayerFrameFixture
{
protected:
    // The scene's perspective camera 8 units in front of the origin.
    static void BuildCamera(DataBuilder&, BuiltFile& scene)
    {
        particleframe::BuildCamera(scene, Vector3f(0.0f, 0.0f, -8.0f), kBackground);
    }

    // The builder's particle shader over its soft dot, and a system at the origin with a fixed seed that emits one
    // burst of still particles.
    ParticleSystem& MakeBurst()
    {
        Shader* shader = particleframe::ParticleShader();
        Texture2D* dot = CreateObjectFromCode<Texture2D>();
        EXPECT_TRUE(FillSoftDotTexture(*dot, 32));
        Korva::Material* material = particleframe::TextureMaterial(*shader, dot);

        ParticleSystem& system = particleframe::MakeStillBurst(4242, 1.0f, kParticleColor, kBurst);
        particleframe::DrawWith(system.GetGameObject(), material);
        system.Play();
        return system;
    }
};
}

TEST_F(ParticleFrame, ABurstShowsItsColourAtEveryProjectedCentre)
{
    StartPlayerOverScene(kSize, kSize, &ParticleFrame::BuildCamera);
    ASSERT_FALSE(HasFatalFailure());
    ParticleSystem& system = MakeBurst();
    mkdir(KORVA_TEST_OUTPUT_DIR, 0755);
    const std::string path =
        std::string(KORVA_TEST_OUTPUT_DIR) + "/es" + std::to_string(glestest::ProcessAPI()) + "_player_burst.png";
    playerframe::Picture picture;
    ASSERT_TRUE(RunFramesAndCapture(4, path, picture));
    ASSERT_EQ(picture.width, kSize);
    ASSERT_EQ(picture.height, kSize);

    ASSERT_EQ(GetRenderManager().GetOnscreenCameras().size(), 1u);
    Camera* camera = GetRenderManager().GetOnscreenCameras().front();
    ASSERT_NE(camera, nullptr);
    ParticleSystemParticles& particles = system.GetParticles();
    ASSERT_EQ(particles.array_size(), (size_t)kBurst);
    std::vector<Vector3f> centres;
    for (size_t i = 0; i < particles.array_size(); ++i)
    {
        const Vector3f screen = camera->WorldToScreenPoint(particles.position[i]);
        ASSERT_GE(screen.x, 0.0f);
        ASSERT_LT(screen.x, (float)kSize);
        ASSERT_GE(screen.y, 0.0f);
        ASSERT_LT(screen.y, (float)kSize);
        centres.push_back(screen);
        const std::array<int, 4> p = picture.At((int)screen.x, (int)screen.y);
        SCOPED_TRACE(testing::Message() << "particle " << i << " at " << screen.x << ", " << screen.y);
        EXPECT_NEAR(p[0], kParticleColor.r, 2);
        EXPECT_NEAR(p[1], kParticleColor.g, 2);
        EXPECT_NEAR(p[2], kParticleColor.b, 2);
    }

    // Pixels more than a particle's width on screen from every centre show the background.
    const float particlePixels = (float)kSize / (2.0f * 8.0f * std::tan(30.0f * 3.14159265f / 180.0f));
    int background = 0;
    for (int y = 2; y < kSize; y += 8)
        for (int x = 2; x < kSize; x += 8)
        {
            bool clear = true;
            for (const Vector3f& c : centres)
                clear = clear && std::hypot(c.x - (float)x, c.y - (float)y) > 1.5f * particlePixels;
            if (!clear)
                continue;
            ++background;
            const std::array<int, 4> p = picture.At(x, y);
            SCOPED_TRACE(testing::Message() << "background at " << x << ", " << y);
            EXPECT_NEAR(p[0], std::lround(kBackground.r * 255.0f), 2);
            EXPECT_NEAR(p[1], std::lround(kBackground.g * 255.0f), 2);
            EXPECT_NEAR(p[2], std::lround(kBackground.b * 255.0f), 2);
        }
    EXPECT_GT(background, 20);
}
