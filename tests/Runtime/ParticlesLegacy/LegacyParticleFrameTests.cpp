// Legacy particle systems in a whole player: three systems (billboard, stretched, horizontal) drawn by the scene's
// camera on Mesa's OpenGL ES show at each particle the colour its animator gave it, and the background elsewhere;
// auto-destructing effects leave at the delayed-call pass after their last particle. Each test runs in a process
// of its own; the PNG frames stay in the test's output folder.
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
#include "Runtime/Math/Quaternion.h"
#include "Runtime/Misc/PlayerLoop.h"
#include "Runtime/ParticlesLegacy/ParticleAnimator.h"
#include "Runtime/ParticlesLegacy/ParticleEmitter.h"
#include "Runtime/ParticlesLegacy/ParticleRenderer.h"
#include "Runtime/Shaders/Material.h"
#include "Runtime/Shaders/Shader.h"
#include "Tools/DataBuilder/DataBuilder.h"
#include "Tools/DataBuilder/GameData.h"
#include "Tools/DataBuilder/ParticleAssets.h"
#include "PlayerFrameSupport.h"

namespace
{
// The background check at the end of the frame test walks a grid over this square, so the size
// also sets how many samples it gets: offsets 4, 16, … 148 give 13 × 13 = 169.
const int kLegacyFrameSize = 160;
const ColorRGBAf kLegacyBackground(0.1f, 0.2f, 0.4f, 1.0f);

class LegacyParticleFrame : public PlayerFrameFixture
{
protected:
    // Handed to StartPlayerOverScene as a callback. The camera sits 8 units in front of the plane
    // z = 0 where the systems stand. With a 60 degree field of view that plane shows 2 × 8 × tan
    // 30° ≈ 9.24 units, about 17.3 pixels per unit in a 160 pixel frame.
    static void BuildCamera(DataBuilder&, BuiltFile& scene)
    {
        Korva::GameObject& cameraObject = BuildGameObject(scene, "Main Camera", nullptr, Vector3f(0.0f, 0.0f, -8.0f));
        Camera& camera = *scene.Produce<Camera>();
        // The solid clear gives pixels without particles one known colour, which the grid check
        // compares against.
        camera.SetClearFlags(Camera::kSolidColor);
        camera.SetBackgroundColor(kLegacyBackground);
        camera.SetNear(0.3f);
        camera.SetFar(100.0f);
        camera.SetFov(60.0f);
        Korva::GameObject::AddComponentInternal(cameraObject, camera);
    }

    // One material serves all three systems, so differences in drawn colour have to come from the
    // particles. The checks are EXPECT because gtest's ASSERT macros need a function returning
    // void.
    static Korva::Material* MakeMaterial()
    {
        Shader* shader = CreateObjectFromCode<Shader>();
        EXPECT_TRUE(shader->SetScript(KorvaStr(GetParticleShaderText())));
        Texture2D* dot = CreateObjectFromCode<Texture2D>();
        EXPECT_TRUE(FillSoftDotTexture(*dot, 32));
        Korva::Material* material = Korva::Material::CreateMaterial(*shader, 0);
        Vireshold::FastPropertyName mainTex;
        mainTex.Init("_MainTex");
        material->SetTexture(mainTex, dot);
        return material;
    }

    // A one-particle burst with an animator of five distinct opaque keys.
    static EllipsoidParticleEmitter& MakeSystem(const char* name, Korva::Material* material, int mode,
                                                const Vector3f& position, const Vector3f& velocity, bool worldSpace)
    {
        Korva::GameObject& object = CreateGameObject(name, "Transform", "EllipsoidParticleEmitter", "ParticleAnimator",
                                                     "ParticleRenderer", nullptr);
        object.QueryComponentTransform()->SetPosition(position);
        // The camera and the horizontal system both sit at y = 0, so a quad lying flat in world
        // space would be seen edge-on. The quarter turn about x, in radians, stands the emitter's
        // local horizontal plane up towards the camera.
        if (!worldSpace)
            object.QueryComponentTransform()->SetRotation(
                EulerToQuaternion(Vector3f(0.5f * kLegacyParticlePi, 0.0f, 0.0f)));
        EllipsoidParticleEmitter& emitter = *object.QueryComponent<EllipsoidParticleEmitter>();
        emitter.m_OneShot = true;
        // Equal minimum and maximum take the random spread out of count, energy and size. The
        // energy of 2 has to outlast the captured frames, since the test requires the particle to
        // be still alive.
        emitter.m_MinEmission = emitter.m_MaxEmission = 1.0f;
        emitter.m_MinEnergy = emitter.m_MaxEnergy = 2.0f;
        emitter.m_MinSize = emitter.m_MaxSize = 1.0f;
        // A zero ellipsoid leaves no spawn volume, so the particle starts at the emitter's own
        // position.
        emitter.m_Ellipsoid = Vector3f(0.0f, 0.0f, 0.0f);
        emitter.m_EmitterVelocityScale = 0.0f;
        emitter.m_WorldVelocity = velocity;
        emitter.m_UseWorldSpace = worldSpace;
        ParticleAnimator& animator = *object.QueryComponent<ParticleAnimator>();
        // The keys differ strongly, so a system drawn with a wrong or stale colour misses the
        // tolerance of 3. Alpha stays at 255 in each key, so the animation adds no fade towards
        // the background.
        const ColorRGBA32 keys[5] = {ColorRGBA32(230, 30, 30, 255), ColorRGBA32(30, 200, 40, 255),
                                     ColorRGBA32(40, 60, 220, 255), ColorRGBA32(220, 210, 30, 255),
                                     ColorRGBA32(200, 40, 210, 255)};
        for (int i = 0; i < 5; ++i)
            animator.m_ColorAnimation[i] = keys[i];
        ParticleRenderer& renderer = *object.QueryComponent<ParticleRenderer>();
        renderer.m_StretchParticles = mode;
        renderer.SetMaterialCount(1);
        renderer.SetMaterial(PPtr<Korva::Material>(material), 0);
        return emitter;
    }
};

TEST_F(LegacyParticleFrame, EachParticleShowsTheColourItsAnimatorGaveIt)
{
    StartPlayerOverScene(kLegacyFrameSize, kLegacyFrameSize, &LegacyParticleFrame::BuildCamera);
    // A fatal failure inside a helper only returns from that helper; this check stops the test as
    // well.
    ASSERT_FALSE(HasFatalFailure());
    Korva::Material* material = MakeMaterial();
    EllipsoidParticleEmitter& billboard =
        MakeSystem("Billboard", material, kBillboard, Vector3f(-2.5f, 0.5f, 0.0f), Vector3f::zero, true);
    EllipsoidParticleEmitter& stretched =
        MakeSystem("Stretched", material, kStretched, Vector3f(0.0f, -1.5f, 0.0f), Vector3f(0.0f, 1.5f, 0.0f), true);
    EllipsoidParticleEmitter& horizontal =
        MakeSystem("Horizontal", material, kHorizontalBillboard, Vector3f(2.5f, 0.0f, 0.0f), Vector3f::zero, false);
    // The result is ignored because mkdir also fails when the folder is already there.
    mkdir(KORVA_TEST_OUTPUT_DIR, 0755);
    const std::string path =
        std::string(KORVA_TEST_OUTPUT_DIR) + "/es" + std::to_string(glestest::ProcessAPI()) + "_legacy_particles.png";
    playerframe::Picture picture;
    ASSERT_TRUE(RunFramesAndCapture(40, path, picture));
    ASSERT_EQ(kLegacyFrameSize, picture.width);

    Camera* camera = GetRenderManager().GetOnscreenCameras().front();
    ASSERT_NE(nullptr, camera);
    // tailShare is the fraction of the stretched length to step back from the particle before
    // sampling; 0 samples at the particle itself.
    struct Probe
    {
        const char* name;
        EllipsoidParticleEmitter* emitter;
        float tailShare;
    };
    const Probe probes[] = {{"billboard", &billboard, 0.0f}, {"stretched", &stretched, 0.5f},
                            {"horizontal", &horizontal, 0.0f}};
    std::vector<Vector3f> centres;
    for (const Probe& probe : probes)
    {
        // Nothing in the test advances the player after the capture, so the emitter still holds
        // the particle as it was last simulated.
        ASSERT_EQ(1u, probe.emitter->GetParticles().size()) << probe.name;
        const Particle& p = probe.emitter->GetParticles()[0];
        // The stretched quad runs from the particle back along its motion, length scale 2 × size / speed.
        Vector3f point = p.position;
        // Half the length back is the middle of the quad. With size 1 and velocity (0, 1.5, 0) the
        // full tail is 1.5 × 2 / 1.5 = 2 units, so the probe moves down by 1. The guard on
        // tailShare also keeps the two motionless particles away from a division by zero speed.
        if (probe.tailShare > 0.0f)
            point -= p.velocity * (2.0f * p.size / Magnitude(p.velocity)) * probe.tailShare;
        // WorldToScreenPoint needs a world position. Local particles go through the emitter's
        // transform; doing that to world-space ones would apply the emitter's offset twice.
        if (!probe.emitter->m_UseWorldSpace)
            point = probe.emitter->GetGameObject().QueryComponentTransform()->TransformPoint(point);
        const Vector3f screen = camera->WorldToScreenPoint(point);
        centres.push_back(screen);
        const std::array<int, 4> pixel = picture.At((int)screen.x, (int)screen.y);
        SCOPED_TRACE(testing::Message() << probe.name << " at " << screen.x << ", " << screen.y);
        EXPECT_NEAR(p.color.r, pixel[0], 3);
        EXPECT_NEAR(p.color.g, pixel[1], 3);
        EXPECT_NEAR(p.color.b, pixel[2], 3);
    }
    // Far from every particle: the background.
    int background = 0;
    for (int y = 4; y < kLegacyFrameSize; y += 12)
        for (int x = 4; x < kLegacyFrameSize; x += 12)
        {
            // A sample counts only when it is over 40 pixels from each probe point. That is about
            // 2.3 units at this camera distance, well past the stretched quad's half length of 1.
            bool clear = true;
            for (const Vector3f& c : centres)
                clear = clear && std::hypot(c.x - (float)x, c.y - (float)y) > 40.0f;
            if (!clear)
                continue;
            ++background;
            const std::array<int, 4> pixel = picture.At(x, y);
            // The expected bytes are 26, 51 and 102.
            EXPECT_NEAR(std::lround(kLegacyBackground.r * 255.0f), pixel[0], 3) << x << ", " << y;
            EXPECT_NEAR(std::lround(kLegacyBackground.g * 255.0f), pixel[1], 3) << x << ", " << y;
            EXPECT_NEAR(std::lround(kLegacyBackground.b * 255.0f), pixel[2], 3) << x << ", " << y;
        }
    // Keeps the loop from passing without having compared enough pixels.
    EXPECT_GT(background, 30);
}

class LegacyAutodestructPlayerTest : public PlayerFixture
{
protected:
    void SetUp() override
    {
        PlayerFixture::SetUp();
        StartPlayerOrFail();
        // Set before the first loops so that frame counts translate into fixed time: an energy of
        // 0.1 lasts about six frames.
        SetTestFrameSeconds(1.0 / 60.0);
        PlayerLoop(false, true, nullptr);
        PlayerLoop(false, true, nullptr);
    }

    // No renderer is added, as only the particles' lifetime matters here. Autodestruct is a
    // setting of the animator, so the object needs one even without colour keys.
    static EllipsoidParticleEmitter& MakeEffect(const char* name, bool oneShot, bool emit)
    {
        Korva::GameObject& object =
            CreateGameObject(name, "Transform", "EllipsoidParticleEmitter", "ParticleAnimator", nullptr);
        EllipsoidParticleEmitter& emitter = *object.QueryComponent<EllipsoidParticleEmitter>();
        emitter.m_OneShot = oneShot;
        emitter.m_MinEmission = emitter.m_MaxEmission = oneShot ? 3.0f : 120.0f;
        emitter.m_MinEnergy = emitter.m_MaxEnergy = 0.1f;
        emitter.SetEmit(emit);
        object.QueryComponent<ParticleAnimator>()->m_Autodestruct = ParticleAnimator::kAutodestructOn;
        return emitter;
    }
};

TEST_F(LegacyAutodestructPlayerTest, FinishedEffectsLeaveAtTheDelayedCallPassAfterTheirLastParticle)
{
    EllipsoidParticleEmitter& burst = MakeEffect("Burst", true, true);
    EllipsoidParticleEmitter& stream = MakeEffect("Stream", false, true);
    EllipsoidParticleEmitter& idle = MakeEffect("Idle", true, false);
    // The IDs are taken while the objects exist; after destruction the references dangle and only
    // an ID lookup can tell that an object is gone.
    const int burstID = burst.GetGameObject().GetInstanceID();
    const int streamID = stream.GetGameObject().GetInstanceID();
    const int idleID = idle.GetGameObject().GetInstanceID();
    // -1 means not seen yet; otherwise each holds the first frame at which the event was observed.
    int burstEmptied = -1, burstGone = -1, streamEmptied = -1, streamGone = -1;
    for (int frame = 0; frame < 60; ++frame)
    {
        // Emission stops before this frame's loop runs. The stream must still have particles here,
        // which shows that an effect that keeps emitting is not destroyed.
        if (frame == 20)
        {
            EXPECT_FALSE(stream.GetParticles().empty());
            stream.SetEmit(false);
        }
        PlayerLoop(false, true, nullptr);
        if (burstGone < 0)
        {
            // The ID lookup comes first because the later branches read through the reference.
            // Frame 0 may not count as emptied, since a burst that has not fired yet looks the
            // same as a finished one.
            if (Object::IDToPointer(burstID) == nullptr)
                burstGone = frame;
            else if (burstEmptied < 0 && frame > 0 && burst.GetParticles().empty())
                burstEmptied = frame;
            else if (burstEmptied >= 0)
                EXPECT_TRUE(burst.GetParticles().empty()) << "the finished burst fired again at " << frame;
        }
        if (streamGone < 0)
        {
            if (Object::IDToPointer(streamID) == nullptr)
                streamGone = frame;
            else if (streamEmptied < 0 && frame >= 20 && stream.GetParticles().empty())
                streamEmptied = frame;
        }
    }
    // Fails too if the burst vanished in the same loop that emptied it, as the empty state must be
    // seen while the object is alive. Emptied at frame 7, for example, it has to be gone at 8 or
    // 9.
    ASSERT_GE(burstEmptied, 0);
    EXPECT_GT(burstGone, burstEmptied);
    EXPECT_LE(burstGone, burstEmptied + 2);
    // Particles already in flight must outlive the frame in which emission stopped.
    ASSERT_GE(streamEmptied, 21);
    EXPECT_GT(streamGone, streamEmptied);
    EXPECT_LE(streamGone, streamEmptied + 2);
    // An effect that never emitted has no last particle, so having none must not trigger its
    // destruction.
    EXPECT_NE(nullptr, Object::IDToPointer(idleID));
    EXPECT_TRUE(idle.GetParticles().empty());
}
}
