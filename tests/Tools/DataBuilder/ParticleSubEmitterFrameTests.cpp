// Sub-emitters, fast-forward, prewarm and culling in a whole player drawing on Mesa's OpenGL ES on the virtual
// 60 Hz clock: a burst whose particles leave trails (birth) and bursts where they die (death), with the PNG of the
// trails kept in the test's output folder; Simulate, a prewarmed Play and a culled system brought back into view.
// Each test starts a player of its own.
#include <gtest/gtest.h>

#include <sys/stat.h>

#include <algorithm>
#include <array>
#include <cmath>
#include <map>
#include <string>
#include <vector>

#include "Runtime/BaseClasses/GameObjectUtility.h"
#include "Runtime/Camera/Camera.h"
#include "Runtime/Camera/RenderManager.h"
#include "Runtime/GfxDevice/opengles/GLESTestSupport.h"
#include "Runtime/Graphics/Texture2D.h"
#include "Runtime/Graphics/Transform.h"
#include "Runtime/Input/TimeManager.h"
#include "Runtime/Misc/PlayerLoop.h"
#include "Runtime/ParticleSystem/Modules/SubModule.h"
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
const int kSubFrameSize = 160;

class ParticleSubEmitterFrame : public PlayerFrameFixture
{
protected:
    static void BuildSubCamera(DataBuilder&, BuiltFile& scene)
    {
        particleframe::BuildCamera(scene, Vector3f(0.0f, 0.0f, -10.0f));
    }

    Korva::Material* WhiteMaterial()
    {
        if (m_Material != nullptr)
            return m_Material;
        Shader* shader = particleframe::ParticleShader();
        Texture2D* white = particleframe::WhiteTexture();
        m_Material = particleframe::TextureMaterial(*shader, white);
        return m_Material;
    }

    // An inactive system with constant start values, no shape and no emission of its own; activated by the
    // caller. Drawn in the colour when `drawn`.
    ParticleSystem& MakeSystem(const char* name, float lifetime, float speed, float size, ColorRGBA32 color,
                               bool worldSpace, bool drawn)
    {
        Korva::GameObject& gameObject =
            CreateGameObjectWithHideFlags(name, false, 0, "Transform", "ParticleSystem", nullptr);
        ParticleSystem& system = *gameObject.QueryComponent<ParticleSystem>();
        ParticleSystemReadOnlyState& ro = system.GetReadOnlyState();
        ro.randomSeed = 4409;
        ro.playOnAwake = false;
        ro.moveWithTransform = !worldSpace;
        InitialModule& initial = system.GetInitialModule();
        initial.startLifetime = particleframe::Constant(lifetime);
        initial.startSpeed = particleframe::Constant(speed);
        initial.startSize = particleframe::Constant(size);
        initial.startColor.minMaxState = kMMGColor;
        initial.startColor.maxColor = color;
        initial.ResetSeed(ro);
        system.GetShapeModule().SetEnabled(false);
        system.GetEmissionModule().GetEmissionData().rate = particleframe::Constant(0.0f);
        ParticleSystemRenderer* renderer = gameObject.QueryComponent<ParticleSystemRenderer>();
        EXPECT_NE(renderer, nullptr);
        if (renderer != nullptr && drawn)
            renderer->SetMaterial(PPtr<Korva::Material>(WhiteMaterial()), 0);
        return system;
    }

    static bool Listed(ParticleSystem& system)
    {
        const int index = system.GetManagerIndex();
        return index >= 0 && gParticleSystemManager.systems[(size_t)index] == &system;
    }

    Korva::Material* m_Material = nullptr;
};

// Distance of p from the line through a along d (unit).
float SubFrameLineDistance(const Vector3f& p, const Vector3f& a, const Vector3f& d)
{
    const Vector3f w = p - a;
    return Magnitude(w - d * Dot(w, d));
}

struct SubFrameParentPath
{
    Vector3f start;
    Vector3f direction;
    Vector3f last;
};
}

TEST_F(ParticleSubEmitterFrame, DeathBurstsAndBirthTrails)
{
    StartPlayerOverScene(kSubFrameSize, kSubFrameSize, &ParticleSubEmitterFrame::BuildSubCamera);
    ASSERT_FALSE(HasFatalFailure());

    const int kParents = 6;
    // The parents fly out of a cone at 3 units a second for 1 s, in straight lines (no gravity).
    ParticleSystem& parent = MakeSystem("Parent", 1.0f, 3.0f, 0.3f, ColorRGBA32(255, 255, 255, 255), true, true);
    ShapeModule& shape = parent.GetShapeModule();
    shape.SetEnabled(true);
    ParticleSystemEmissionData& emission = parent.GetEmissionModule().GetEmissionData();
    emission.burstCount = 1;
    emission.burstTime[0] = 0.0f;
    emission.burstParticleCount[0] = (uint16_t)kParents;
    parent.GetReadOnlyState().looping = false;
    parent.GetReadOnlyState().lengthInSec = 1.0f;
    // The parent looks at the camera: the cone opens towards -z.
    parent.GetGameObject().QueryComponent<Transform>()->SetLocalRotation(
        EulerToQuaternion(Vector3f(0.0f, 3.1415927f, 0.0f)));

    ParticleSystem& death = MakeSystem("Death", 10.0f, 0.0f, 0.25f, ColorRGBA32(255, 60, 60, 255), true, true);
    ParticleSystemEmissionData& deathEmission = death.GetEmissionModule().GetEmissionData();
    deathEmission.burstCount = 1;
    deathEmission.burstTime[0] = 0.0f;
    deathEmission.burstParticleCount[0] = 10;
    ParticleSystem& birth = MakeSystem("Birth", 10.0f, 0.0f, 0.08f, ColorRGBA32(60, 255, 60, 255), true, true);
    birth.GetEmissionModule().GetEmissionData().rate = particleframe::Constant(20.0f);
    birth.GetReadOnlyState().looping = true;

    SubModule& sub = parent.GetSubModule();
    sub.enabled = true;
    sub.subEmitterBirth = &birth;
    sub.subEmitterDeath = &death;
    for (ParticleSystem* system : {&death, &birth, &parent})
        system->GetGameObject().Activate();
    parent.Play(true);

    // Each parent's path by its seed: the first position seen, its direction and the last position.
    std::map<uint32_t, SubFrameParentPath> paths;
    for (int frame = 0; frame < 120; ++frame)
    {
        PlayerLoop(false, true, nullptr);
        const ParticleSystemParticles& ps = parent.GetParticles();
        for (size_t i = 0; i < ps.array_size(); ++i)
        {
            const Vector3f v = ps.velocity[i] + ps.animatedVelocity[i];
            auto found = paths.find(ps.randomSeed[i]);
            if (found == paths.end())
                paths[ps.randomSeed[i]] = SubFrameParentPath{ps.position[i], Normalize(v), ps.position[i]};
            else
                found->second.last = ps.position[i];
        }
    }
    ASSERT_EQ((size_t)kParents, paths.size());
    EXPECT_EQ(0u, parent.GetParticleCount());

    // Exactly 10 death particles per parent, in groups of 10 at one point each, on the end of a parent's path.
    const ParticleSystemParticles& dead = death.GetParticles();
    ASSERT_EQ((size_t)(10 * kParents), dead.array_size());
    std::vector<Vector3f> points;
    for (size_t i = 0; i < dead.array_size(); ++i)
    {
        bool known = false;
        for (const Vector3f& point : points)
            known = known || SqrMagnitude(point - dead.position[i]) < 1e-8f;
        if (!known)
            points.push_back(dead.position[i]);
    }
    ASSERT_EQ((size_t)kParents, points.size());
    for (const Vector3f& point : points)
    {
        size_t atPoint = 0;
        for (size_t i = 0; i < dead.array_size(); ++i)
            atPoint += SqrMagnitude(point - dead.position[i]) < 1e-8f ? 1 : 0;
        EXPECT_EQ(10u, atPoint);
        // On a parent's path, at most a step past the last position seen.
        float best = 1e9f;
        for (const auto& entry : paths)
        {
            const SubFrameParentPath& path = entry.second;
            if (SubFrameLineDistance(point, path.start, path.direction) < 1e-3f)
                best = std::min(best, Magnitude(point - path.last));
        }
        EXPECT_LT(best, 3.0f * 0.04f);
    }

    // Birth particles lie along the parents' paths.
    const ParticleSystemParticles& trail = birth.GetParticles();
    EXPECT_GE(trail.array_size(), (size_t)(kParents * 15));
    for (size_t i = 0; i < trail.array_size(); ++i)
    {
        float best = 1e9f;
        for (const auto& entry : paths)
            best = std::min(best, SubFrameLineDistance(trail.position[i], entry.second.start, entry.second.direction));
        EXPECT_LT(best, 1e-3f) << i;
    }
    EXPECT_TRUE(death.GetState().isSubEmitter);
    EXPECT_TRUE(birth.GetState().emissionStopped);

    mkdir(KORVA_TEST_OUTPUT_DIR, 0755);
    const std::string path = std::string(KORVA_TEST_OUTPUT_DIR) + "/es" + std::to_string(glestest::ProcessAPI()) +
                             "_player_sub_emitters.png";
    playerframe::Picture picture;
    ASSERT_TRUE(RunFramesAndCapture(1, path, picture));
    Camera* camera = GetRenderManager().GetOnscreenCameras().front();
    ASSERT_NE(camera, nullptr);
    int red = 0;
    for (const Vector3f& point : points)
    {
        const Vector3f screen = camera->WorldToScreenPoint(point);
        if (screen.x < 0.0f || screen.y < 0.0f || screen.x >= kSubFrameSize || screen.y >= kSubFrameSize)
            continue;
        const std::array<int, 4> p = picture.At((int)screen.x, (int)screen.y);
        red += p[0] > 150 ? 1 : 0;
    }
    EXPECT_EQ(kParents, red) << "every death burst drawn in red";
}

TEST_F(ParticleSubEmitterFrame, SimulatePrewarmAndCulling)
{
    StartPlayerOverScene(kSubFrameSize, kSubFrameSize, &ParticleSubEmitterFrame::BuildSubCamera);
    ASSERT_FALSE(HasFatalFailure());
    const float F = GetTimeManager().GetFixedDeltaTime();
    ASSERT_GT(F, 0.0f);

    auto looping = [&](const char* name, bool drawn) -> ParticleSystem& {
        ParticleSystem& system = MakeSystem(name, 2.0f, 0.5f, 0.3f, ColorRGBA32(255, 255, 255, 255), false, drawn);
        system.GetEmissionModule().GetEmissionData().rate = particleframe::Constant(10.0f);
        system.GetReadOnlyState().lengthInSec = 5.0f;
        system.GetReadOnlyState().looping = true;
        // As the settings' read would decide.
        system.GetState().proceduralSupported = ParticleSystem::DetermineSupportsProcedural(system);
        system.GetGameObject().Activate();
        return system;
    };

    // Simulate(100, true): 2 s plus fmod(100, F) from cycle time fmod(100 - 2 - fmod(100, F), 5), then paused.
    ParticleSystem& simulated = looping("Simulated", false);
    simulated.Simulate(100.0f, true);
    const float start = std::fmod(100.0f - 2.0f - std::fmod(100.0f, F), 5.0f);
    const float simulatedFor = 2.0f + std::fmod(100.0f, F);
    // Compared around the cycle: 5 and 0 are the same point.
    const float cycleGap = std::fabs(std::fmod(start + simulatedFor, 5.0f) - std::fmod(simulated.GetState().cycleTime, 5.0f));
    EXPECT_LE(std::min(cycleGap, 5.0f - cycleGap), F + 1e-4f);
    EXPECT_NEAR(20.0f, (float)simulated.GetParticleCount(), 1.0f);
    EXPECT_FALSE(Listed(simulated));
    const size_t pausedCount = simulated.GetParticleCount();
    for (int frame = 0; frame < 5; ++frame)
        PlayerLoop(false, true, nullptr);
    EXPECT_EQ(pausedCount, simulated.GetParticleCount()) << "paused until Play";

    // A prewarmed system starts its cycle at 0 with the particles of 2 s.
    ParticleSystem& warm = looping("Warm", false);
    warm.GetReadOnlyState().prewarm = true;
    warm.Play(true);
    EXPECT_EQ(0.0f, warm.GetState().cycleTime);
    EXPECT_NEAR(20.0f, (float)warm.GetParticleCount(), 1.0f);
    EXPECT_TRUE(Listed(warm));

    // Two identical systems; the drawn one leaves the view and is culled, the other (not drawn, so never culled)
    // runs on.
    ParticleSystem& culled = looping("Culled", true);
    ParticleSystem& reference = looping("Reference", false);
    culled.Play(true);
    reference.Play(true);
    for (int frame = 0; frame < 40; ++frame)
        PlayerLoop(false, true, nullptr);
    ASSERT_FALSE(culled.GetState().isCulled);
    culled.GetGameObject().QueryComponent<Transform>()->SetPosition(Vector3f(0.0f, 0.0f, -500.0f));
    int frames = 0;
    while (!culled.GetState().isCulled && frames < 10)
    {
        PlayerLoop(false, true, nullptr);
        ++frames;
    }
    ASSERT_TRUE(culled.GetState().isCulled) << "the scene reports it invisible";
    for (int frame = 0; frame < 100; ++frame)
    {
        PlayerLoop(false, true, nullptr);
        EXPECT_FALSE(Listed(culled));
        EXPECT_EQ(0u, culled.GetParticleCount());
    }
    EXPECT_TRUE(Listed(reference));

    // Back in view: the renderer reports it visible, the system catches up at once.
    ParticleSystemRenderer* renderer = culled.GetGameObject().QueryComponent<ParticleSystemRenderer>();
    renderer->RendererBecameVisible();
    EXPECT_FALSE(culled.GetState().isCulled);
    EXPECT_TRUE(Listed(culled));
    EXPECT_TRUE(culled.GetState().isPlaying);
    EXPECT_NEAR((float)reference.GetParticleCount(), (float)culled.GetParticleCount(), 1.0f);
    EXPECT_NEAR(reference.GetState().cycleTime, culled.GetState().cycleTime, 2.0f * F + 1e-3f);
}
