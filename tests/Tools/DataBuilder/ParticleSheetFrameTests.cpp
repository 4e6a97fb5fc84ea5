// A burst with the texture-sheet and velocity modules stepped and drawn by a whole player on Mesa's OpenGL ES: each
// particle shows, at its projected centre, the colour of the tile its random frame selects, while the velocity
// module moves it. The PNG stays in the test's output folder.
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
#include "Runtime/Math/Random.h"
#include "Runtime/ParticleSystem/Modules/UVModule.h"
#include "Runtime/ParticleSystem/Modules/VelocityModule.h"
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
// The picture is square, so one scale in pixels per world unit serves both axes when the test
// works out a particle's width.
const int kSheetFrameSize = 128;
const int kSheetBurst = 8;
// Indexed by tile in reading order. Any two rows differ by 210 in at least one channel, so a wrong
// tile cannot pass the tolerance of 2 used below.
const uint8_t kSheetTileColors[4][3] = {{250, 40, 40}, {40, 250, 40}, {40, 40, 250}, {250, 250, 40}};

class ParticleSheetFrame : public PlayerFrameFixture
{
protected:
    static void BuildSheetCamera(DataBuilder&, BuiltFile& scene)
    {
        particleframe::BuildCamera(scene, Vector3f(0.0f, 0.0f, -8.0f));
    }

    // 2 × 2 opaque tiles, frame 0 top left, in reading order.
    static bool FillSheet(Texture2D& texture)
    {
        // Each tile is 16 x 16 texels.
        const int size = 32;
        if (!texture.InitTexture(size, size, kTexFormatRGBA32, 0, 1))
            return false;
        uint8_t* pixels = texture.GetRawImageData();
        for (int y = 0; y < size; ++y)
            for (int x = 0; x < size; ++x)
            {
                // Rows are stored from the bottom up, so the upper half of y holds tiles 0 and 1.
                // For example, x = 20, y = 5 gives 1 + 2 = tile 3, at the bottom right.
                const int tile = (x < size / 2 ? 0 : 1) + (y >= size / 2 ? 0 : 2);
                uint8_t* texel = pixels + ((size_t)y * size + x) * 4;
                texel[0] = kSheetTileColors[tile][0];
                texel[1] = kSheetTileColors[tile][1];
                texel[2] = kSheetTileColors[tile][2];
                texel[3] = 255;
            }
        texture.UpdateImageDataDontTouchMipmap();
        return true;
    }

    ParticleSystem& MakeSheetBurst()
    {
        Shader* shader = particleframe::ParticleShader();
        Texture2D* sheet = CreateObjectFromCode<Texture2D>();
        EXPECT_TRUE(FillSheet(*sheet));
        // Without blending between texels, a sample is exactly one of the four table colours.
        sheet->SetFilterMode(kTexFilterNearest);
        Korva::Material* material = particleframe::TextureMaterial(*shader, sheet);

        // The particles are white so that the expected values are the tile colours themselves.
        // They live 10 s, so the whole burst is still there after the few frames the test runs.
        ParticleSystem& system =
            particleframe::MakeStillBurst(2061, 0.4f, ColorRGBA32(255, 255, 255, 255), kSheetBurst);
        // A random frame between two constants, 0 and 0.999: each particle keeps one tile.
        UVModule& uv = system.GetUVModule();
        uv.enabled = true;
        uv.tilesX = 2;
        uv.tilesY = 2;
        // Each limit is a curve with a single key, scaled by the scalar 1. The upper one stays
        // below 1 so that even the largest random value selects the last tile: 0.999 * 4 = 3.996,
        // which floors to 3 and not to 4.
        uv.frameOverTime.minMaxState = kMMCTwoConstants;
        uv.frameOverTime.scalar = 1.0f;
        uv.frameOverTime.animationCurves.min.m_Curve.clear();
        uv.frameOverTime.animationCurves.min.m_Curve.push_back(KeyframeTpl<float>(0.0f, 0.0f));
        uv.frameOverTime.animationCurves.max.m_Curve.clear();
        uv.frameOverTime.animationCurves.max.m_Curve.push_back(KeyframeTpl<float>(0.0f, 0.999f));
        // Comes after the mode, scalar and keys are set, because the optimized curves are built
        // from them.
        uv.frameOverTime.RebuildOptimizedCurves();
        VelocityModule& velocity = system.GetVelocityModule();
        // The start speed is 0, so this module is what carries the particles upwards.
        velocity.enabled = true;
        velocity.x.scalar = 0.0f;
        velocity.y.scalar = 1.5f;
        velocity.z.scalar = 0.0f;
        particleframe::DrawWith(system.GetGameObject(), material);
        system.Play();
        return system;
    }
};
}

TEST_F(ParticleSheetFrame, EachParticleShowsItsTile)
{
    StartPlayerOverScene(kSheetFrameSize, kSheetFrameSize, &ParticleSheetFrame::BuildSheetCamera);
    // A fatal assertion inside the call above returns only from that call, so the test has to stop
    // itself here.
    ASSERT_FALSE(HasFatalFailure());
    ParticleSystem& system = MakeSheetBurst();
    mkdir(KORVA_TEST_OUTPUT_DIR, 0755);
    // The API number in the name keeps pictures from different ES versions apart.
    const std::string path = std::string(KORVA_TEST_OUTPUT_DIR) + "/es" + std::to_string(glestest::ProcessAPI()) +
                             "_player_sheet.png";
    playerframe::Picture picture;
    ASSERT_TRUE(RunFramesAndCapture(6, path, picture));

    Camera* camera = GetRenderManager().GetOnscreenCameras().front();
    ASSERT_NE(camera, nullptr);
    // Nothing steps the system after the capture, so these positions belong to the captured
    // picture.
    ParticleSystemParticles& particles = system.GetParticles();
    ASSERT_EQ(particles.array_size(), (size_t)kSheetBurst);
    std::vector<Vector3f> centres;
    for (size_t i = 0; i < particles.array_size(); ++i)
        centres.push_back(camera->WorldToScreenPoint(particles.position[i]));
    // A particle's width on screen; a centre that another particle's quad may cover is left out.
    const float particlePixels =
        0.4f * (float)kSheetFrameSize / (2.0f * 8.0f * std::tan(30.0f * 3.14159265f / 180.0f));
    // The view is 2 * 8 * tan(30°) = 9.24 units high at the origin's distance, so a 0.4 unit
    // particle is about 0.4 * 128 / 9.24 = 5.5 pixels wide.
    int checked = 0;
    for (size_t i = 0; i < particles.array_size(); ++i)
    {
        SCOPED_TRACE(testing::Message() << "particle " << i);
        // At that width a quad's corner lies about 3.9 pixels from its centre, just inside the
        // limit of 0.75 * 5.5 = 4.2. Both particles of a close pair are skipped, so the result
        // does not depend on which is drawn on top.
        bool covered = false;
        for (size_t j = 0; j < centres.size(); ++j)
            covered = covered || (j != i && std::hypot(centres[j].x - centres[i].x, centres[j].y - centres[i].y) <
                                                 0.75f * particlePixels);
        if (covered)
            continue;
        ++checked;
        // Repeats the module's draw from the particle's own seed and the module's offset. A value
        // of 0.6 gives 0.6 * 0.999 * 4 = 2.4, hence tile 2, the blue one.
        Rand rand(particles.randomSeed[i] + UVModule::kFrameSeedOffset);
        const int tile = (int)std::floor(rand.GetFloat() * 0.999f * 4.0f);
        const Vector3f screen = camera->WorldToScreenPoint(particles.position[i]);
        // The centre must lie inside the picture before its pixel is read.
        ASSERT_GE(screen.x, 0.0f);
        ASSERT_LT(screen.x, (float)kSheetFrameSize);
        ASSERT_GE(screen.y, 0.0f);
        ASSERT_LT(screen.y, (float)kSheetFrameSize);
        const std::array<int, 4> p = picture.At((int)screen.x, (int)screen.y);
        EXPECT_NEAR(p[0], kSheetTileColors[tile][0], 2) << "tile " << tile;
        EXPECT_NEAR(p[1], kSheetTileColors[tile][1], 2) << "tile " << tile;
        EXPECT_NEAR(p[2], kSheetTileColors[tile][2], 2) << "tile " << tile;
    }
    // At least half of the burst must have been compared, otherwise a heap of overlapping
    // particles would pass without a single colour check.
    EXPECT_GE(checked, 4);
}
