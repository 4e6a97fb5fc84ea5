// The game's gem burst, as the data builder writes it, stepped and drawn by a whole player on Mesa's OpenGL ES: at
// three frames each particle's dot has the size its size curve gives, shows the tile of the dot sheet its age
// selects, and has risen by the integral of its velocity curve. The PNGs stay in the test's output folder.
#include <gtest/gtest.h>

#include <sys/stat.h>

#include <array>
#include <cmath>
#include <map>
#include <string>
#include <vector>

#include "Runtime/Camera/Camera.h"
#include "Runtime/Camera/RenderManager.h"
#include "Runtime/GfxDevice/opengles/GLESTestSupport.h"
#include "Runtime/Misc/PlayerLoop.h"
#include "Runtime/ParticleSystem/ParticleSystem.h"
#include "Tools/DataBuilder/DataBuilder.h"
#include "Tools/DataBuilder/GameContent.h"
#include "Tools/DataBuilder/GameData.h"
#include "ParticleFrameSupport.h"
#include "PlayerFrameSupport.h"

namespace
{
const int kGemFrameSize = 320;
const float kGemCameraDistance = 3.0f;
const float kGemHalfFov = 30.0f * 3.14159265f / 180.0f;
// The burst as built: start size, lifetime, start colour (bytes) and the dot sheet's tile colours (bytes).
const float kGemStartSize = 0.15f;
const float kGemLifetime = 0.5f;
const int kGemStartColor[3] = {217, 77, 230};
const int kGemTileColors[4][3] = {{255, 255, 255}, {255, 179, 255}, {204, 204, 255}, {255, 255, 217}};

float GemSizeCurve(float t)
{
    return 1.0f + (0.3f - 1.0f) * t;
}

// The velocity curve 0.5 → 2 over the life, integrated over ages a0..a1 in seconds.
float GemRise(float a0, float a1)
{
    auto integral = [](float a) { return 0.5f * a + 1.5f * a * a / (2.0f * kGemLifetime); };
    return integral(a1) - integral(a0);
}

class GemEffectFrame : public PlayerFrameFixture
{
protected:
    // The game's assets and the gem burst, before a camera looking along +z at the burst's cone.
    static void BuildGemScene(DataBuilder& builder, BuiltFile& scene)
    {
        gamecontent::Assets assets;
        gamecontent::BuildAssets(builder, scene, assets);
        gamecontent::BuildGemEffect(scene, assets);
        particleframe::BuildCamera(scene, Vector3f(0.0f, 0.0f, -kGemCameraDistance));
    }

    static ParticleSystem* FindGemSystem()
    {
        std::vector<Object*> systems;
        Object::FindObjectsOfType(ClassID(ParticleSystem), &systems, false);
        return systems.size() == 1 ? static_cast<ParticleSystem*>(systems[0]) : nullptr;
    }
};
}

TEST_F(GemEffectFrame, SizesTilesAndHeightsFollowTheCurves)
{
    StartPlayerOverScene(kGemFrameSize, kGemFrameSize, &GemEffectFrame::BuildGemScene);
    ASSERT_FALSE(HasFatalFailure());
    ParticleSystem* system = FindGemSystem();
    ASSERT_NE(system, nullptr);
    mkdir(KORVA_TEST_OUTPUT_DIR, 0755);

    // The burst's first frame: where each particle (known by its seed) stood and how old it was.
    struct Start
    {
        Vector3f position;
        float age;
    };
    std::map<uint32_t, Start> starts;
    for (int frame = 0; frame < 5 && starts.empty(); ++frame)
    {
        PlayerLoop(false, true, nullptr);
        ParticleSystemParticles& ps = system->GetParticles();
        for (size_t i = 0; i < ps.array_size(); ++i)
            starts[ps.randomSeed[i]] = {ps.position[i], ps.startLifetime[i] - ps.lifetime[i]};
    }
    ASSERT_EQ(12u, starts.size());
    const float firstAge = starts.begin()->second.age;

    Camera* camera = GetRenderManager().GetOnscreenCameras().front();
    ASSERT_NE(camera, nullptr);
    // Each shot is taken at the first frame whose age passes its target, a frame's step or more before the next
    // tile change: tiles 0, 1 and 2.
    const float targetAges[3] = {0.04f, 0.165f, 0.29f};
    float age = firstAge, step = 1.0f / 60.0f;
    for (int shot = 0; shot < 3; ++shot)
    {
        SCOPED_TRACE(testing::Message() << "shot " << shot);
        for (int guard = 0; guard < 60 && age + step < targetAges[shot]; ++guard)
        {
            PlayerLoop(false, true, nullptr);
            const float next = system->GetParticles().startLifetime[0] - system->GetParticles().lifetime[0];
            step = next - age;
            age = next;
        }
        const std::string path = std::string(KORVA_TEST_OUTPUT_DIR) + "/es" +
                                 std::to_string(glestest::ProcessAPI()) + "_gem_" + std::to_string(shot) + ".png";
        playerframe::Picture picture;
        const float before = age;
        ASSERT_TRUE(RunFramesAndCapture(1, path, picture));
        ParticleSystemParticles& ps = system->GetParticles();
        ASSERT_EQ(12u, ps.array_size());
        age = ps.startLifetime[0] - ps.lifetime[0];
        step = age - before;
        const float t = age / kGemLifetime;
        const int tile = std::min(3, (int)std::floor(t * 4.0f));
        ASSERT_EQ(shot, tile) << "age " << age;

        struct Seen
        {
            Vector3f screen;
            float pixels; // the dot's width on screen
        };
        std::vector<Seen> seen;
        for (size_t i = 0; i < ps.array_size(); ++i)
        {
            const Vector3f screen = camera->WorldToScreenPoint(ps.position[i]);
            const float perPixel = 2.0f * screen.z * std::tan(kGemHalfFov) / (float)kGemFrameSize;
            seen.push_back({screen, kGemStartSize * GemSizeCurve(t) / perPixel});
        }
        int checked = 0;
        for (size_t i = 0; i < ps.array_size(); ++i)
        {
            SCOPED_TRACE(testing::Message() << "particle " << i);
            const float p = age - starts[ps.randomSeed[i]].age;
            const Vector3f& start = starts[ps.randomSeed[i]].position;
            // Heights: the start velocity plus the velocity curve's integral; across, the start velocity alone.
            EXPECT_NEAR(start.y + ps.velocity[i].y * p + GemRise(starts[ps.randomSeed[i]].age, age), ps.position[i].y,
                        0.01f);
            EXPECT_NEAR(start.x + ps.velocity[i].x * p, ps.position[i].x, 1e-3f);

            // A dot that another one may cover is left out of the picture checks.
            const Seen& s = seen[i];
            bool covered = s.screen.x < s.pixels || s.screen.y < s.pixels ||
                           s.screen.x >= kGemFrameSize - s.pixels || s.screen.y >= kGemFrameSize - s.pixels;
            for (size_t j = 0; j < seen.size() && !covered; ++j)
                covered = j != i && std::hypot(seen[j].screen.x - s.screen.x, seen[j].screen.y - s.screen.y) <
                                        0.5f * (seen[j].pixels + s.pixels) + 1.0f;
            if (covered)
                continue;
            ++checked;
            // The brightest pixel by the projected middle, nearly opaque: the tile's colour times the start colour,
            // scaled to its blue (the channel every tile keeps highest), so that a trace of the rim's fade is left out.
            int cx = (int)s.screen.x, cy = (int)s.screen.y;
            std::array<int, 4> centre = picture.At(cx, cy);
            for (int dy = -1; dy <= 1; ++dy)
                for (int dx = -1; dx <= 1; ++dx)
                {
                    const std::array<int, 4> p = picture.At((int)s.screen.x + dx, (int)s.screen.y + dy);
                    if (p[2] > centre[2])
                    {
                        centre = p;
                        cx = (int)s.screen.x + dx;
                        cy = (int)s.screen.y + dy;
                    }
                }
            float expected[3];
            for (int c = 0; c < 3; ++c)
                expected[c] = kGemTileColors[tile][c] * kGemStartColor[c] / 255.0f;
            EXPECT_GT(centre[2], 0.9f * expected[2]);
            const float scale = expected[2] / (float)std::max(1, centre[2]);
            for (int c = 0; c < 3; ++c)
                EXPECT_NEAR(expected[c], centre[(size_t)c] * scale, 2.5f) << "channel " << c << " tile " << tile;
            // The width: along the row, the red channel over the middle's sums to the alpha profile's integral,
            // 0.65 of the dot's width (opaque to 0.3 of the radius, then linear to the rim).
            float sum = 0.0f;
            const int reach = (int)std::ceil(s.pixels) + 2;
            for (int x = std::max(0, cx - reach); x <= std::min(kGemFrameSize - 1, cx + reach); ++x)
                sum += (float)picture.At(x, cy)[0] / (float)centre[0];
            EXPECT_NEAR(0.65f * s.pixels, sum, 0.12f * 0.65f * s.pixels + 0.5f) << "width " << s.pixels;
        }
        EXPECT_GE(checked, 4);
    }
}
