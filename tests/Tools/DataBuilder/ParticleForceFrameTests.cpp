// A burst pushed by a force and a wind zone, held at a speed limit and spun by the rotation module, stepped and
// drawn by a whole player on Mesa's OpenGL ES on the virtual 60 Hz clock. The PNG stays in the test's output
// folder.
#include <gtest/gtest.h>

#include <sys/stat.h>

#include <algorithm>
#include <array>
#include <cmath>
#include <string>

#include "Runtime/BaseClasses/GameObjectUtility.h"
#include "Runtime/Camera/Camera.h"
#include "Runtime/Camera/RenderManager.h"
#include "Runtime/GfxDevice/opengles/GLESTestSupport.h"
#include "Runtime/Graphics/Texture2D.h"
#include "Runtime/Graphics/Transform.h"
#include "Runtime/Input/TimeManager.h"
#include "Runtime/Math/Quaternion.h"
#include "Runtime/Misc/PlayerLoop.h"
#include "Runtime/ParticleSystem/Modules/ClampVelocityModule.h"
#include "Runtime/ParticleSystem/Modules/ExternalForcesModule.h"
#include "Runtime/ParticleSystem/Modules/ForceModule.h"
#include "Runtime/ParticleSystem/Modules/RotationModule.h"
#include "Runtime/ParticleSystem/ParticleSystem.h"
#include "Runtime/ParticleSystem/ParticleSystemRenderer.h"
#include "Runtime/Shaders/Material.h"
#include "Runtime/Shaders/Shader.h"
#include "Runtime/Terrain/WindZone.h"
#include "Tools/DataBuilder/DataBuilder.h"
#include "Tools/DataBuilder/GameData.h"
#include "Tools/DataBuilder/ParticleAssets.h"
#include "ParticleFrameSupport.h"
#include "PlayerFrameSupport.h"

namespace
{
const int kForceFrameSize = 128;
// Also the length of the arrays in the test that hold the state before each frame.
const int kForceBurst = 6;

class ParticleForceFrame : public PlayerFrameFixture
{
protected:
    // Static, so its address can be passed as a plain function pointer that the player start calls
    // while building the scene.
    static void BuildForceCamera(DataBuilder&, BuiltFile& scene)
    {
        // Moved right and up from the origin because the burst drifts that way: about 2 units
        // while speeding up and 0.6 at the limit, ending near (1.2, 2.4).
        particleframe::BuildCamera(scene, Vector3f(1.0f, 1.5f, -8.0f));
    }

    // A wind zone blowing along world +x with strength 1 and no pulse.
    static void MakeWind()
    {
        Korva::GameObject& wind = CreateGameObjectWithHideFlags("Wind", true, 0, "Transform", "WindZone", nullptr);
        // The angle is a quarter turn in radians. It swings the zone's forward axis from +z to +x.
        wind.QueryComponent<Transform>()->SetLocalRotation(EulerToQuaternion(Vector3f(0.0f, 1.5707964f, 0.0f)));
        WindZone& zone = *wind.QueryComponent<WindZone>();
        zone.SetMode(WindZone::kWindDirectional);
        zone.SetWindMain(1.0f);
        zone.SetWindPulseMagnitude(0.0f);
    }

    // Configures the system so that velocity comes from force and wind alone, which lets the test
    // predict each frame with one addition.
    ParticleSystem& MakeBurst()
    {
        Shader* shader = particleframe::ParticleShader();
        Texture2D* white = particleframe::WhiteTexture();
        Korva::Material* material = particleframe::TextureMaterial(*shader, white);

        Korva::GameObject& gameObject =
            CreateGameObjectWithHideFlags("Particles", true, 0, "Transform", "ParticleSystem", nullptr);
        ParticleSystem& system = *gameObject.QueryComponent<ParticleSystem>();
        ParticleSystemReadOnlyState& ro = system.GetReadOnlyState();
        ro.randomSeed = 3301;
        ro.looping = false;
        // Particles are simulated in world space, so their buffered velocities and positions
        // compare directly with world vectors.
        ro.moveWithTransform = false;
        InitialModule& initial = system.GetInitialModule();
        initial.startLifetime = particleframe::Constant(10.0f);
        initial.startSpeed = particleframe::Constant(0.0f);
        initial.startSize = particleframe::Constant(0.5f);
        // Gravity would add a third acceleration that the expected push doesn't contain.
        initial.gravityModifier = 0.0f;
        initial.startColor.minMaxState = kMMGColor;
        initial.startColor.maxColor = ColorRGBA32(255, 255, 255, 255);
        initial.ResetSeed(ro);
        ParticleSystemEmissionData& emission = system.GetEmissionModule().GetEmissionData();
        emission.rate = particleframe::Constant(0.0f);
        emission.burstCount = 1;
        emission.burstTime[0] = 0.0f;
        emission.burstParticleCount[0] = (uint16_t)kForceBurst;
        ForceModule& force = system.GetForceModule();
        force.enabled = true;
        force.x = particleframe::Constant(0.0f);
        force.y = particleframe::Constant(2.0f);
        force.z = particleframe::Constant(0.0f);
        force.inWorldSpace = true;
        // Lets the wind zone act on this system; without it the velocities would have no x part.
        system.GetExternalForcesModule().enabled = true;
        ClampVelocityModule& limit = system.GetClampVelocityModule();
        limit.enabled = true;
        limit.magnitude = particleframe::Constant(3.0f);
        // Full damping removes the whole excess over the limit within one step. A smaller value
        // would leave speeds above 3 and break the exact comparison.
        limit.dampen = 1.0f;
        RotationModule& rotation = system.GetRotationModule();
        rotation.enabled = true;
        // Radians per second, so a frame of 1/60 s turns a particle by about 0.052.
        rotation.curve = particleframe::Constant(3.14159f);
        particleframe::DrawWith(gameObject, material);
        system.Play();
        return system;
    }
};
}

TEST_F(ParticleForceFrame, ForceAndWindUpToTheLimitWhileSpinning)
{
    StartPlayerOverScene(kForceFrameSize, kForceFrameSize, &ParticleForceFrame::BuildForceCamera);
    // A fatal failure inside the call above ends that function but not this one, so it has to be
    // checked here before the player is used.
    ASSERT_FALSE(HasFatalFailure());
    SetTestFrameSeconds(1.0 / 60.0);
    MakeWind();
    ParticleSystem& system = MakeBurst();
    ParticleSystemParticles& particles = system.GetParticles();

    const Vector3f push(1.0f, 2.0f, 0.0f); // wind along x, force along y
    // Both counters advance for particle 0 alone, so they count frames and not particles.
    int limitedFrames = 0, growingFrames = 0;
    float frameDt = 0.0f;
    // About 80 frames of growth and 12 at the limit are expected. The cap of 300 frames, or 5 s,
    // ends a run that never reaches the limit, and stays within the 10 s lifetime.
    for (int frame = 0; frame < 300 && limitedFrames < 12; ++frame)
    {
        const size_t count = particles.array_size();
        std::array<Vector3f, kForceBurst> velocity;
        std::array<float, kForceBurst> rotation;
        // The state is copied before the loop runs because the update changes the buffers in
        // place. The second bound keeps an unexpectedly large count from overrunning the arrays.
        for (size_t i = 0; i < count && i < (size_t)kForceBurst; ++i)
        {
            velocity[i] = particles.velocity[i];
            rotation[i] = particles.rotation[i];
        }
        PlayerLoop(false, true, nullptr);
        // Until the burst existed before the frame, there is no earlier velocity to compare with,
        // so the frame that emits it is skipped too.
        if (count != (size_t)kForceBurst)
            continue;
        ASSERT_EQ((size_t)kForceBurst, particles.array_size());
        // Read after the player loop, so it is the time step this update used.
        const float dt = GetTimeManager().GetDeltaTime();
        frameDt = dt;
        for (size_t i = 0; i < count; ++i)
        {
            SCOPED_TRACE(testing::Message() << "frame " << frame << " particle " << i);
            // The velocity before limiting. From rest, a step of 1/60 s gives (0.017, 0.033), a
            // speed of 0.037.
            const Vector3f unlimited = velocity[i] + push * dt;
            if (Magnitude(unlimited) <= 3.0f)
            {
                EXPECT_NEAR(unlimited.x, particles.velocity[i].x, 1e-5f);
                EXPECT_NEAR(unlimited.y, particles.velocity[i].y, 1e-5f);
                EXPECT_NEAR(0.0f, particles.velocity[i].z, 1e-6f);
                growingFrames += i == 0 ? 1 : 0;
            }
            else
            {
                EXPECT_NEAR(3.0f, Magnitude(particles.velocity[i]), 1e-5f);
                // Along the push, as every step added the same direction.
                EXPECT_NEAR(2.0f * particles.velocity[i].x, particles.velocity[i].y, 1e-4f);
                limitedFrames += i == 0 ? 1 : 0;
            }
            // Checked on both sides of the speed limit, since limiting velocity must not affect
            // the spin.
            EXPECT_NEAR(3.14159f * dt, particles.rotation[i] - rotation[i], 1e-5f);
        }
    }
    // 3 / |(1, 2)| = 1.34 s of growth, then the limit holds.
    ASSERT_GT(frameDt, 0.0f);
    // With |push| = 2.236 and 1/60 s frames, 3 / 0.0373 gives about 80.5 frames. The margin of 2
    // covers the partial last step and the skipped first frame.
    EXPECT_NEAR(3.0f / (Magnitude(push) * frameDt), (float)growingFrames, 2.0f) << "frame time " << frameDt;
    // Fewer than 12 means the loop ended at its frame cap.
    EXPECT_EQ(12, limitedFrames);

    mkdir(KORVA_TEST_OUTPUT_DIR, 0755);
    const std::string path = std::string(KORVA_TEST_OUTPUT_DIR) + "/es" + std::to_string(glestest::ProcessAPI()) +
                             "_player_forces.png";
    playerframe::Picture picture;
    // Runs one more frame, which moves the particles again. Their positions are therefore read
    // after this call, to match the picture.
    ASSERT_TRUE(RunFramesAndCapture(1, path, picture));
    Camera* camera = GetRenderManager().GetOnscreenCameras().front();
    ASSERT_NE(camera, nullptr);
    int lit = 0;
    for (size_t i = 0; i < particles.array_size(); ++i)
    {
        // Positions are already in world space, so they need no transform before projection.
        const Vector3f screen = camera->WorldToScreenPoint(particles.position[i]);
        ASSERT_GE(screen.x, 0.0f);
        ASSERT_LT(screen.x, (float)kForceFrameSize);
        ASSERT_GE(screen.y, 0.0f);
        ASSERT_LT(screen.y, (float)kForceFrameSize);
        const std::array<int, 4> p = picture.At((int)screen.x, (int)screen.y);
        // The texture and start colour are white, so a drawn particle is bright in all three
        // channels, while a strongly coloured pixel with one dark channel doesn't count.
        lit += p[0] > 100 && p[1] > 100 && p[2] > 100 ? 1 : 0;
    }
    EXPECT_EQ(kForceBurst, lit);
}
