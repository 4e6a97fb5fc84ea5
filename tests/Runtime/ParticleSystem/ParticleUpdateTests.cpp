/*
 * Runs the particle update on real components, from the single steps of spawning, simulation and
 * bounds up to whole frames with jobs and ray budgets. The fixture puts its own TimeManager and
 * QualitySettings into the manager context, and Frame sets the delta time before BeginUpdateAll
 * starts the work and EndUpdateAll finishes it. Other tests call the static steps directly, with
 * hand-made emission state, to get exact numbers. The system list, the scheduled flag and the
 * trace log are shared by the process, so TearDown resets them. The job tests compare runs on a
 * queue with a run without one.
 */
#include <gtest/gtest.h>

#include <algorithm>
#include <cmath>
#include <cstring>
#include <limits>
#include <string>
#include <vector>

#include "../BaseClasses/GameObjectTestSupport.h"
#include "Runtime/Allocator/AllocationCalls.h"
#include "Runtime/BaseClasses/ClassIDs.h"
#include "Runtime/BaseClasses/ManagerContext.h"
#include "Runtime/Graphics/QualitySettings.h"
#include "Runtime/Graphics/Transform.h"
#include "Runtime/Input/TimeManager.h"
#include "Runtime/Jobs/JobQueue.h"
#include "Runtime/Misc/PlayerLoop.h"
#include "Runtime/ParticleSystem/Modules/ClampVelocityModule.h"
#include "Runtime/ParticleSystem/Modules/CollisionModule.h"
#include "Runtime/ParticleSystem/Modules/ExternalForcesModule.h"
#include "Runtime/ParticleSystem/Modules/ForceModule.h"
#include "Runtime/ParticleSystem/Modules/RotationModule.h"
#include "Runtime/ParticleSystem/Modules/SizeBySpeedModule.h"
#include "Runtime/ParticleSystem/Modules/SizeModule.h"
#include "Runtime/ParticleSystem/Modules/SubModule.h"
#include "Runtime/ParticleSystem/Modules/UVModule.h"
#include "Runtime/ParticleSystem/Modules/VelocityModule.h"
#include "Runtime/ParticleSystem/ParticleSystem.h"
#include "Runtime/ParticleSystem/ParticleSystemRenderer.h"
#include "Runtime/ParticleSystem/ParticlesModule.h"
#include "Runtime/Utilities/GlobalCallbacks.h"
#include "Runtime/Utilities/ModuleInterfaces.h"
#include "Runtime/Utilities/TestProbe.h"

namespace
{
class ParticleUpdateTest : public testing::Test
{
protected:
    static void SetUpTestSuite() { InitializeGameObjectTestClasses(); }
    void SetUp() override
    {
        // The two managers belong to the fixture, which destroys them itself; the context only
        // holds pointers to them.
        m_Time = static_cast<TimeManager*>(
            Object::Produce(ClassID(TimeManager), 0, kMemBaseObject, kCreateObjectDefault));
        ASSERT_NE(nullptr, m_Time);
        m_Time->Reset();
        SetManagerPtrInContext(ManagerContext::kTimeManager, m_Time);
        m_Quality = static_cast<QualitySettings*>(
            Object::Produce(ClassID(QualitySettings), 0, kMemBaseObject, kCreateObjectDefault));
        ASSERT_NE(nullptr, m_Quality);
        m_Quality->Reset();
        SetManagerPtrInContext(ManagerContext::kQualitySettings, m_Quality);
        // The trace log is global, so entries from an earlier test would otherwise be counted in
        // this one.
        testprobe::TraceLog().clear();
    }
    void TearDown() override
    {
        testprobe::TraceEnabled() = false;
        testprobe::TraceLog().clear();
        // Cleared by hand because a test that stops between BeginUpdateAll and EndUpdateAll would
        // leave it set for the next one.
        gParticleSystemManager.jobsScheduled = false;
        for (Korva::GameObject* gameObject : m_GameObjects)
            DestroyHierarchy(gameObject);
        EXPECT_TRUE(gParticleSystemManager.systems.empty());
        // The game objects are gone by now, so no system needs the managers any more. Each context
        // pointer is cleared before its manager is destroyed and so does not point to freed
        // memory.
        SetManagerPtrInContext(ManagerContext::kQualitySettings, nullptr);
        DestroySingleObject(m_Quality);
        SetManagerPtrInContext(ManagerContext::kTimeManager, nullptr);
        DestroySingleObject(m_Time);
    }

    // An active system with a fixed seed, a rate, long-lived particles and no start speed.
    ParticleSystem* MakeSystem(float rate = 0.0f, bool withRenderer = false)
    {
        Korva::GameObject* gameObject = NewGameObjectWithTransform("Particles");
        m_GameObjects.push_back(gameObject);
        ParticleSystem* system = AddTestComponent<ParticleSystem>(*gameObject);
        if (withRenderer)
            AddTestComponent<ParticleSystemRenderer>(*gameObject);
        // These settings are made before the object is activated, so the activation already works
        // with them. playOnAwake is off because the tests decide themselves when a system plays.
        ParticleSystemReadOnlyState& ro = system->GetReadOnlyState();
        ro.playOnAwake = false;
        // A fixed seed makes the random values repeatable, which lets two runs or two systems be
        // compared.
        ro.randomSeed = 1234;
        // At 100 seconds no particle dies of age in a short test; tests about dying set their own
        // lifetime.
        system->GetInitialModule().startLifetime.scalar = 100.0f;
        system->GetInitialModule().startSpeed.scalar = 0.0f;
        // Particles start at the emitter origin: these tests check the pipeline, not the emitter shape.
        system->GetShapeModule().enabled = false;
        SetRate(*system, rate);
        gameObject->Activate();
        // Seeds the initial module again from the settings, so its random sequence starts from the
        // fixed seed after the activation.
        system->GetInitialModule().ResetSeed(ro);
        return system;
    }

    static void SetRate(ParticleSystem& system, float rate)
    {
        system.GetEmissionModule().GetEmissionData().rate.scalar = rate;
        // The scalar was written straight into the curve, so its optimized form has to be rebuilt
        // to match.
        system.GetEmissionModule().GetEmissionData().rate.RebuildOptimizedCurves();
    }

    // One frame of the pipeline.
    void Frame(float dt)
    {
        // The time comes first because BeginUpdateAll works from it. Tests that need to look
        // between the two halves of a frame set it and call the halves themselves.
        m_Time->SetDeltaTime(dt);
        ParticleSystem::BeginUpdateAll();
        ParticleSystem::EndUpdateAll();
    }

    static bool Listed(ParticleSystem& system)
    {
        const int index = system.GetManagerIndex();
        return index >= 0 && (size_t)index < gParticleSystemManager.systems.size() &&
               gParticleSystemManager.systems[(size_t)index] == &system;
    }

    // Appends started particles directly.
    static void AddParticles(ParticleSystem& system, ParticleSystemParticles& particles, unsigned long count)
    {
        // Asks for no continuous particles and for count burst particles over no time, so none of
        // them is pre-stepped. The maximum still applies, so fewer than count may be added.
        ParticleSystem::StartParticles(system, particles, 0.0f, 0.0f, 0.0f, 0, count, 0.0f);
    }

    static size_t CountTrace(const char* name)
    {
        return (size_t)std::count(testprobe::TraceLog().begin(), testprobe::TraceLog().end(), std::string(name));
    }

    TimeManager* m_Time = nullptr;
    QualitySettings* m_Quality = nullptr;
    std::vector<Korva::GameObject*> m_GameObjects;
};

// ---------------------------------------------------------------------------------------------------------------
// Spawning

TEST_F(ParticleUpdateTest, TheMaximumCapsNewParticlesAndCutsALargerBuffer)
{
    ParticleSystem* system = MakeSystem();
    ParticleSystemParticles& particles = system->GetParticles();
    system->GetInitialModule().maxNumParticles = 10;
    // 9 of 10 places are taken, so the following request for 30 has room for a single particle.
    AddParticles(*system, particles, 9);
    ASSERT_EQ(9u, particles.array_size());
    // A burst of 30 adds one.
    AddParticles(*system, particles, 30);
    EXPECT_EQ(10u, particles.array_size());

    // Below the count: cut to the maximum, nothing started.
    const uint32_t fourthSeed = particles.randomSeed[3];
    system->GetInitialModule().maxNumParticles = 4;
    // The buffer holds 10 and the maximum is now 4, so the request for 3 more starts none and the
    // buffer is cut to 4 instead.
    AddParticles(*system, particles, 3);
    ASSERT_EQ(4u, particles.array_size());
    // The seed identifies the particle: the fourth one is still the same, so the cut took the end
    // of the buffer and did not refill it.
    EXPECT_EQ(fourthSeed, particles.randomSeed[3]);
}

TEST_F(ParticleUpdateTest, ContinuousParticlesArePreSteppedByTheirShareOfTheInterval)
{
    ParticleSystem* system = MakeSystem();
    system->GetInitialModule().startLifetime.scalar = 10.0f;
    ParticleSystemParticles& particles = system->GetParticles();
    ParticleSystemEmissionState es;
    // Particle k is placed at the fraction (accumulator + k) × spacing of the interval: (0.5 + 0)
    // × 0.4 = 0.2 and (0.5 + 1) × 0.4 = 0.6. In 0.25 seconds that makes pre-steps of 0.05 and 0.15
    // seconds.
    es.accumulator = 0.5f;
    es.spacing = 0.4f;
    particles.array_resize(3);
    // Two continuous particles (f 0.2 and 0.6 of 0.25 s) and one burst particle (f 0).
    ParticleSystem::StartModules(*system, system->GetReadOnlyState(), system->GetState(), es, Vector3f::zero,
                                 Matrix4x4f::identity, particles, 0, 0.25f, 0.0f, 2, 0.0f);
    ASSERT_EQ(3u, particles.array_size());
    EXPECT_FLOAT_EQ(10.0f - 0.05f, particles.lifetime[0]);
    EXPECT_FLOAT_EQ(10.0f - 0.15f, particles.lifetime[1]);
    // The third particle lies beyond the two continuous ones, so it counts as a burst and keeps
    // its full lifetime.
    EXPECT_FLOAT_EQ(10.0f, particles.lifetime[2]);
}

TEST_F(ParticleUpdateTest, AParticleDyingInItsPreStepIsReplacedAndTheReplacementStepped)
{
    // Spacing 0.4 of 0.25 s: k = 0 is stepped 0 s, k = 1 0.1 s; the bursts (k 2, 3) 0 s in their own slots.
    struct Case
    {
        float lifetime;
        size_t survivors;
    };
    // With 0.05 seconds to live, the particle in slot 1 dies in its step of 0.1. The last one
    // moves in, is stepped by 0.1 as well and dies too, so the count goes from 4 to 3, 2 and 1.
    // With 0.15 seconds the same step leaves 0.05 and all four stay.
    const Case cases[] = {{0.05f, 1}, {0.15f, 4}};
    for (const Case& c : cases)
    {
        ParticleSystem* system = MakeSystem();
        system->GetInitialModule().startLifetime.scalar = c.lifetime;
        ParticleSystemParticles& particles = system->GetParticles();
        ParticleSystemEmissionState es;
        es.accumulator = 0.0f;
        es.spacing = 0.4f;
        particles.array_resize(4);
        ParticleSystem::StartModules(*system, system->GetReadOnlyState(), system->GetState(), es, Vector3f::zero,
                                     Matrix4x4f::identity, particles, 0, 0.25f, 0.0f, 2, 0.0f);
        // Slot 1 kills every particle moved into it: each is stepped as k = 1 again.
        EXPECT_EQ(c.survivors, particles.array_size()) << c.lifetime;
        // A replacement that had been moved in but not stepped and checked again could be left
        // here with a negative lifetime.
        for (size_t i = 0; i < particles.array_size(); ++i)
            EXPECT_GE(particles.lifetime[i], 0.0f);
    }
}

TEST_F(ParticleUpdateTest, AMovingEmitterPlacesEachParticleWhereItWasAtBirth)
{
    ParticleSystem* system = MakeSystem();
    ParticleSystemParticles& particles = system->GetParticles();
    ParticleSystemEmissionState es;
    es.accumulator = 0.5f;
    es.spacing = 0.4f;
    particles.array_resize(2);
    // One more sub-step follows in this frame (frame offset 1).
    ParticleSystem::StartModules(*system, system->GetReadOnlyState(), system->GetState(), es,
                                 Vector3f(10.0f, 0.0f, 0.0f), Matrix4x4f::identity, particles, 0, 0.25f, 0.0f, 2,
                                 1.0f);
    ASSERT_EQ(2u, particles.array_size());
    // The emitter moves at 10 along x and is now at the origin, so an earlier birth lies behind
    // it. The fraction 0.2 plus one whole later sub-step gives 1.2 × 0.25 = 0.3 seconds, or x =
    // -3; the second particle gets 1.6 × 0.25 = 0.4 seconds, or x = -4.
    EXPECT_FLOAT_EQ(-10.0f * 1.2f * 0.25f, particles.position[0].x);
    EXPECT_FLOAT_EQ(-10.0f * 1.6f * 0.25f, particles.position[1].x);
}

// Works out each particle's start speed again from its stored seed. If the offset or the way the
// random number is drawn changes, the same seed gives a different speed, and this test fails.
TEST_F(ParticleUpdateTest, StartSpeedDrawsFromTheParticleSeedWithItsOwnOffset)
{
    ParticleSystem* system = MakeSystem();
    MinMaxCurve& speed = system->GetInitialModule().startSpeed;
    speed.minMaxState = kMMCTwoConstants;
    speed.scalar = 8.0f;
    speed.RebuildOptimizedCurves();
    system->GetInitialModule().inheritVelocity = 0.5f;
    ParticleSystemParticles& particles = system->GetParticles();
    particles.array_resize(5);
    ParticleSystemEmissionState es;
    ParticleSystem::StartModules(*system, system->GetReadOnlyState(), system->GetState(), es,
                                 Vector3f(0.0f, 2.0f, 0.0f), Matrix4x4f::identity, particles, 0, 0.0f, 0.0f, 0, 0.0f);
    for (size_t i = 0; i < 5; ++i)
    {
        // The draw adds a fixed offset to the particle's seed, keeps the low 23 bits and divides
        // by 8388607, the largest such value, so r runs from 0 to 1 with both ends included.
        Rand random(particles.randomSeed[i] + 2527743459u);
        const float r = (float)(random.Get() & 0x7FFFFFu) / 8388607.0f;
        const float s = speed.Evaluate(0.0f, r);
        EXPECT_FLOAT_EQ(s, particles.velocity[i].z) << i;
        // Half of the emitter's speed of 2 along y is inherited, which gives 1. The start speed
        // goes along z and does not mix with it.
        EXPECT_FLOAT_EQ(1.0f, particles.velocity[i].y) << i;
    }
}

TEST_F(ParticleUpdateTest, AHugeRateFillsToTheMaximumAndNoFurther)
{
    ParticleSystem* system = MakeSystem(1e30f);
    system->Play();
    for (int frame = 0; frame < 3; ++frame)
    {
        ParticleSystem::Update(*system, 0.1f, false, false);
        EXPECT_EQ(1000u, system->GetParticleCount());
        // The accumulator is carried into the next update, so an infinity or NaN here would spoil
        // the emission that follows.
        EXPECT_TRUE(std::isfinite(system->GetState().emission.accumulator));
    }
    // A rate that is not a number has to emit nothing and must not get into the accumulator
    // either.
    SetRate(*system, std::numeric_limits<float>::quiet_NaN());
    // The buffer is emptied so that a count of 0 proves that nothing was emitted; the system
    // itself goes on playing.
    system->Clear(false);
    ParticleSystem::Update(*system, 0.1f, false, false);
    EXPECT_EQ(0u, system->GetParticleCount());
    EXPECT_TRUE(std::isfinite(system->GetState().emission.accumulator));
}

// ---------------------------------------------------------------------------------------------------------------
// Time steps

TEST_F(ParticleUpdateTest, FrameTimeIsCutIntoEqualStepsOfAtMost30Milliseconds)
{
    struct Case
    {
        float delta;
        float speed;
        size_t steps;
    };
    // 0.1 seconds need 4 steps of 0.025. At double speed 0.2 seconds need 7, since 6 steps would
    // be longer than 0.03 each. A delta of 0.00005 is too short to be simulated and speed 0 leaves
    // no time to simulate, so both give no step.
    const Case cases[] = {{0.00005f, 1.0f, 0}, {0.1f, 1.0f, 4}, {0.03f, 1.0f, 1}, {0.1f, 0.0f, 0}, {0.1f, 2.0f, 7}};
    for (const Case& c : cases)
    {
        ParticleSystem* system = MakeSystem();
        system->GetRotationModule().enabled = true; // its stand-in records each step
        system->GetReadOnlyState().speed = c.speed;
        system->Play();
        ParticleSystemState& state = system->GetState();
        // Time left over from an earlier frame. It is added to what the frame has to simulate but
        // does not change the step size: 0.1 + 0.004 still gives 4 steps of 0.025 and leaves
        // 0.004.
        state.pendingTime = 0.004f;
        // Bounds that no update would produce here, so finding them unchanged shows that the
        // bounds were not recomputed.
        const MinMaxAABB sentinel(Vector3f(1, 2, 3), Vector3f(4, 5, 6));
        state.bounds = sentinel;
        testprobe::TraceLog().clear();
        testprobe::TraceEnabled() = true;
        Frame(c.delta);
        testprobe::TraceEnabled() = false;
        EXPECT_EQ(c.steps, CountTrace("RotationModule::Update")) << c.delta << " x" << c.speed;
        if (c.steps == 0)
        {
            EXPECT_EQ(0.0f, state.cycleTime);
            EXPECT_EQ(sentinel.m_Min, state.bounds.m_Min);
            if (c.delta < 0.0001f)
            {
                // The skipped frame neither uses up the carried time nor adds its own 0.00005 to
                // it.
                EXPECT_FLOAT_EQ(0.004f, state.pendingTime);
            }
        }
        else
        {
            const float scaled = c.delta * c.speed;
            // The step is worked out from the frame's scaled time alone, without the carried
            // 0.004.
            const float step = ParticleSystem::GetTimeStep(scaled, false);
            EXPECT_LE(step, 0.03f);
            EXPECT_NEAR(step * (float)c.steps, state.cycleTime, 1e-5f);
            EXPECT_NEAR(scaled + 0.004f - state.cycleTime, state.pendingTime, 1e-5f);
        }
        // The system leaves the update list here; otherwise its steps would be counted together
        // with those of the next case.
        system->GetGameObject().Deactivate(Korva::kNormalDeactivate);
    }
    EXPECT_FLOAT_EQ(0.025f, ParticleSystem::GetTimeStep(0.1f, false));
    // With the second argument true, the step is the fixed delta time and the frame time plays no
    // part.
    EXPECT_EQ(m_Time->GetFixedDeltaTime(), ParticleSystem::GetTimeStep(0.1f, true));
}

// The delay of 1 second equals four frames of 0.25, both exact in binary, so it is used up exactly
// by the end of the fourth frame and the fifth is the first to simulate.
TEST_F(ParticleUpdateTest, AStartDelaySwallowsWholeFramesBeforeAnythingMoves)
{
    ParticleSystem* system = MakeSystem();
    system->GetReadOnlyState().startDelay = 1.0f;
    system->Play();
    ParticleSystemParticles& particles = system->GetParticles();
    // An existing moving particle is added because the delay has to hold back ageing and movement
    // as well as emission.
    AddParticles(*system, particles, 1);
    particles.velocity[0] = Vector3f(1.0f, 0.0f, 0.0f);
    for (int frame = 0; frame < 4; ++frame)
    {
        Frame(0.25f);
        EXPECT_EQ(0.0f, system->GetState().cycleTime) << frame;
        EXPECT_EQ(100.0f, particles.lifetime[0]) << frame;
        EXPECT_EQ(0.0f, particles.position[0].x) << frame;
    }
    Frame(0.25f);
    EXPECT_GT(system->GetState().cycleTime, 0.2f);
    EXPECT_LT(particles.lifetime[0], 100.0f);
    EXPECT_GT(particles.position[0].x, 0.2f);
}

// ---------------------------------------------------------------------------------------------------------------
// Simulation

TEST_F(ParticleUpdateTest, SimulationKillsByMovingTheLastParticleInWithoutSkippingIt)
{
    ParticleSystem* system = MakeSystem();
    ParticleSystemParticles& particles = system->GetParticles();
    AddParticles(*system, particles, 5);
    // The rotational speed column is optional, so it must be switched on before the loop writes to
    // it.
    particles.SetUsesRotationalSpeed();
    // With a step of 0.1, particle 0 dies and 4 takes its place and dies too, then 3 moves in and
    // lives. Particle 1 lives, and 2 dies at the end of the shortened buffer. That leaves 3 and 1,
    // in this order.
    const float lifetimes[] = {0.05f, 1.0f, 0.05f, 2.0f, 0.05f};
    for (uint32_t i = 0; i < 5; ++i)
    {
        particles.lifetime[i] = lifetimes[i];
        // The seed serves as a name here, so the checks can tell which particle ended up in which
        // slot.
        particles.randomSeed[i] = i;
        particles.position[i] = Vector3f::zero;
        particles.velocity[i] = Vector3f(1.0f, 0.0f, 0.0f);
        particles.animatedVelocity[i] = Vector3f(0.0f, 2.0f, 0.0f);
        particles.rotation[i] = 0.0f;
        particles.rotationalSpeed[i] = 3.0f;
    }
    ParticleSystem::SimulateParticles(system->GetReadOnlyState(), system->GetState(), particles, 0, 0.1f);
    ASSERT_EQ(2u, particles.array_size());
    EXPECT_EQ(3u, particles.randomSeed[0]);
    EXPECT_EQ(1u, particles.randomSeed[1]);
    EXPECT_FLOAT_EQ(1.9f, particles.lifetime[0]);
    EXPECT_FLOAT_EQ(0.9f, particles.lifetime[1]);
    for (size_t i = 0; i < 2; ++i)
    {
        EXPECT_FLOAT_EQ(0.1f, particles.position[i].x);
        // The movement adds the particle's own velocity and its animated velocity: 1 × 0.1 along x
        // and 2 × 0.1 along y.
        EXPECT_FLOAT_EQ(0.2f, particles.position[i].y);
        EXPECT_FLOAT_EQ(0.3f, particles.rotation[i]);
    }
}

TEST_F(ParticleUpdateTest, ModulesActInTheirFixedOrder)
{
    ParticleSystem* system = MakeSystem();
    ParticleSystemParticles& particles = system->GetParticles();
    AddParticles(*system, particles, 2);
    system->GetRotationModule().enabled = true;
    system->GetVelocityModule().enabled = true;
    system->GetForceModule().enabled = true;
    system->GetExternalForcesModule().enabled = true;
    system->GetClampVelocityModule().enabled = true;
    system->GetRotationBySpeedModule().enabled = true;
    system->GetSubModule().enabled = true;
    system->GetCollisionModule().enabled = true;
    // The size and UV modules are enabled too, but they must not show up in the first trace
    // because they act at draw time only.
    system->GetSizeModule().enabled = true;
    system->GetSizeBySpeedModule().enabled = true;
    system->GetUVModule().enabled = true;
    testprobe::TraceEnabled() = true;
    ParticleSystem::UpdateModulesIncremental(*system, system->GetReadOnlyState(), system->GetState(), particles, 0,
                                             0.1f);
    // The order affects the result: the velocity is clamped only after velocity, force and
    // external forces have acted, and rotation by speed then sees the clamped value.
    const std::vector<std::string> incremental = {
        "RotationModule::Update",      "VelocityModule::Update",        "ForceModule::Update",
        "ExternalForcesModule::Update", "ClampVelocityModule::Update",  "RotationBySpeedModule::Update",
        "SubModule::Update",           "CollisionModule::Update"};
    EXPECT_EQ(incremental, testprobe::TraceLog());

    // The draw-time modules write temporary arrays; the frame array is made when missing.
    testprobe::TraceLog().clear();
    // A non-zero size outside the requested range, so that the untouched 0 in sizes[0] shows that
    // index 0 was left out.
    particles.size[0] = 3.0f;
    ColorRGBA32 colors[2];
    float sizes[2] = {0.0f, 0.0f};
    ParticleSystemParticlesTempData temp;
    temp.color = colors;
    temp.size = sizes;
    temp.particleCount = 2;
    // Handles the range from 1 up to, but not including, 2, so only the second particle is
    // processed.
    ParticleSystem::UpdateModulesNonIncremental(*system, particles, temp, 1, 2);
    const std::vector<std::string> drawTime = {"SizeModule::Update", "SizeBySpeedModule::Update",
                                               "UVModule::Update"};
    EXPECT_EQ(drawTime, testprobe::TraceLog());
    EXPECT_EQ(0.0f, sizes[0]);
    EXPECT_EQ(particles.size[1], sizes[1]);
    // The call had to make this array itself, since temp came in without one. Its entry 0 is 0
    // although that particle lies outside the range.
    ASSERT_NE(nullptr, temp.sheetIndex);
    EXPECT_EQ(0.0f, temp.sheetIndex[0]);
    // The array made by the call passes to the caller, who has to free it with the same memory
    // label.
    KORVA_FREE(kMemTempAlloc, temp.sheetIndex);
}

// ---------------------------------------------------------------------------------------------------------------
// Bounds

TEST_F(ParticleUpdateTest, BoundsSpanThePositionsWithTheSizeMargin)
{
    ParticleSystem* system = MakeSystem(0.0f, true);
    ParticleSystemRenderer* renderer = static_cast<ParticleSystemRenderer*>(
        system->GetGameObject().QueryComponentImplementation(ClassID(ParticleSystemRenderer)));
    ASSERT_NE(nullptr, renderer);
    ParticleSystemParticles& particles = system->GetParticles();
    ParticleSystemState& state = system->GetState();
    // Positions bound a system without the closed form (a procedural one gets analytic bounds).
    state.proceduralSupported = false;

    // Starts from bounds away from the origin, to show that a system without particles gets them
    // reset to zero.
    state.bounds = MinMaxAABB(Vector3f::one, Vector3f::one);
    ParticleSystem::UpdateBounds(*system, particles, state);
    EXPECT_EQ(Vector3f::zero, state.bounds.m_Min);
    EXPECT_EQ(Vector3f::zero, state.bounds.m_Max);

    AddParticles(*system, particles, 2);
    particles.position[0] = Vector3f(1.0f, 2.0f, 3.0f);
    particles.position[1] = Vector3f(-1.0f, 0.0f, 5.0f);
    particles.velocity[0] = particles.velocity[1] = Vector3f::zero;
    system->GetInitialModule().startSize.scalar = 2.0f;
    // The factor is set for all the cases but counts only in the one that enables the size module.
    system->GetSizeModule().curve.scalar = 3.0f;
    struct Case
    {
        const char* name;
        bool sizeModule;
        int renderMode;
        Vector3f velocity1;
        float margin;
        Vector3f min, max; // before the margin
    };
    // The margin is 0.71 per unit of size: 2 × 0.71 = 1.42, and with the size module's factor of 3
    // it is 4.26. The moving stretched particle reaches 3 back along its velocity, from z = 5 to z
    // = 2, which lowers the minimum from 3 to 2. At rest it adds nothing.
    const Case cases[] = {
        {"billboards", false, kPSRMBillboard, Vector3f::zero, 1.42f, Vector3f(-1, 0, 3), Vector3f(1, 2, 5)},
        {"size module", true, kPSRMBillboard, Vector3f::zero, 4.26f, Vector3f(-1, 0, 3), Vector3f(1, 2, 5)},
        {"stretched at rest", false, kPSRMStretch3D, Vector3f::zero, 1.42f, Vector3f(-1, 0, 3), Vector3f(1, 2, 5)},
        {"stretched moving", false, kPSRMStretch3D, Vector3f(0, 0, 2), 1.42f, Vector3f(-1, 0, 2),
         Vector3f(1, 2, 5)},
    };
    for (const Case& c : cases)
    {
        system->GetSizeModule().enabled = c.sizeModule;
        renderer->m_Data.m_RenderMode = c.renderMode;
        renderer->m_Data.m_VelocityScale = 0.5f;
        renderer->m_Data.m_LengthScale = 1.0f;
        particles.velocity[1] = c.velocity1;
        particles.size[1] = 2.0f;
        // The main thread's copy of the renderer's settings is what the bounds read.
        ParticleSystem::CopyRendererBoundsSettings(*system, state);
        ParticleSystem::UpdateBounds(*system, particles, state);
        // Stretch: 2 × (0.5 + 1 × 2 / 2) = 3 behind (-1, 0, 5).
        const Vector3f margin(c.margin, c.margin, c.margin);
        // The table holds the box of the positions and stretch alone, so the margin is taken off
        // the minimum and added to the maximum here.
        for (int axis = 0; axis < 3; ++axis)
        {
            EXPECT_NEAR((c.min - margin)[axis], state.bounds.m_Min[axis], 1e-5f) << c.name << axis;
            EXPECT_NEAR((c.max + margin)[axis], state.bounds.m_Max[axis], 1e-5f) << c.name << axis;
        }
    }

    // The finish hands the bounds to the renderer.
    ParticleSystem::Update2(*system, system->GetReadOnlyState(), state, false);
    // Update2 must pass on the bounds that the last case left in the state.
    EXPECT_EQ(state.bounds.GetCenter(), renderer->GetLocalBounds().GetCenter());
}

// ---------------------------------------------------------------------------------------------------------------
// The update list and the frame

TEST_F(ParticleUpdateTest, InactiveNeighboursLeaveInOnePassAndTheRestArePreparedOnce)
{
    ParticleSystem* systems[4];
    for (ParticleSystem*& system : systems)
    {
        system = MakeSystem();
        system->GetReadOnlyState().moveWithTransform = false;
        system->Play();
    }
    // Deactivation takes both systems off the list, so they are put back by hand below to get two
    // inactive entries next to each other.
    systems[1]->GetGameObject().Deactivate(Korva::kNormalDeactivate);
    systems[2]->GetGameObject().Deactivate(Korva::kNormalDeactivate);
    // The list is emptied and filled again in a fixed order. Once the pass drops slot 1, system 3
    // moves from the end into it, so that slot has to be looked at again or the system would miss
    // its preparation.
    for (ParticleSystem* system : systems)
        system->RemoveFromManager();
    for (ParticleSystem* system : systems)
        system->AddToManager();
    // Set again after the list was rebuilt, so that both active systems count as playing whatever
    // the removal did to them.
    systems[0]->GetState().isPlaying = systems[3]->GetState().isPlaying = true;
    // Moved by 1 since the last preparation: one preparation sees a velocity of 10, a second one 0.
    for (ParticleSystem* system : {systems[0], systems[3]})
        system->GetGameObject().QueryComponentTransform()->SetPosition(Vector3f(1.0f, 0.0f, 0.0f));
    m_Time->SetDeltaTime(0.1f);
    ParticleSystem::BeginUpdateAll();
    ASSERT_EQ(2u, gParticleSystemManager.systems.size());
    EXPECT_TRUE(Listed(*systems[0]));
    EXPECT_TRUE(Listed(*systems[3]));
    EXPECT_EQ(-1, systems[1]->GetManagerIndex());
    EXPECT_EQ(-1, systems[2]->GetManagerIndex());
    for (ParticleSystem* system : {systems[0], systems[3]})
        EXPECT_NEAR(10.0f, system->GetState().emitterVelocity.x, 1e-4f);
    ParticleSystem::EndUpdateAll();
}

// SyncJobs can be called more than once in a frame, and the scheduled flag decides whether there
// is anything to finish. The second half uses a delta time too short to simulate, for which the
// sync leaves the flag alone.
TEST_F(ParticleUpdateTest, SyncJobsFinishesOncePerFrameAndNotInASkippedFrame)
{
    ParticleSystem* system = MakeSystem();
    system->Play();
    m_Time->SetDeltaTime(0.1f);
    ParticleSystem::BeginUpdateAll();
    EXPECT_TRUE(gParticleSystemManager.jobsScheduled);
    ParticleSystem::SyncJobs();
    EXPECT_FALSE(gParticleSystemManager.jobsScheduled);
    // The second sync does nothing: a staged particle stays staged.
    system->GetStagingParticles().array_resize(1);
    ParticleSystem::SyncJobs();
    EXPECT_EQ(1u, system->GetStagingParticles().array_size());
    // Taken out by hand, so the later syncs do not find this unstarted particle in the staging
    // buffer.
    system->GetStagingParticles().array_resize(0);

    ParticleSystem::BeginUpdateAll();
    // Set between the two calls on purpose: the jobs are scheduled, but the sync now sees a
    // skipped frame and must not finish them. EndUpdateAll does so once the normal time is back.
    m_Time->SetDeltaTime(0.00005f);
    ParticleSystem::SyncJobs();
    EXPECT_TRUE(gParticleSystemManager.jobsScheduled);
    m_Time->SetDeltaTime(0.1f);
    ParticleSystem::EndUpdateAll();
    EXPECT_FALSE(gParticleSystemManager.jobsScheduled);
}

TEST_F(ParticleUpdateTest, EndUpdateAllDropsStoppedSystemsOnly)
{
    ParticleSystem* stopped = MakeSystem();
    ParticleSystem* finishing = MakeSystem();
    ParticleSystem* playing = MakeSystem();
    for (ParticleSystem* system : {stopped, finishing, playing})
        system->Play();
    stopped->GetState().emissionStopped = true;
    finishing->GetState().emissionStopped = true;
    // One living particle is what separates this system from the stopped one. Both have ended
    // their emission, but this one must be updated until the particle is gone.
    AddParticles(*finishing, finishing->GetParticles(), 1);
    Frame(0.1f);
    EXPECT_FALSE(Listed(*stopped));
    EXPECT_FALSE(stopped->GetState().isPlaying);
    EXPECT_TRUE(Listed(*finishing));
    EXPECT_TRUE(Listed(*playing));
}

TEST_F(ParticleUpdateTest, ANonLoopingSystemStopsEmittingThenLeavesWhenItsLastParticleDies)
{
    // Ten particles per second, emitted for 0.5 seconds and living 0.3 seconds each, so about
    // three are alive at a time.
    ParticleSystem* system = MakeSystem(10.0f);
    ParticleSystemReadOnlyState& ro = system->GetReadOnlyState();
    ro.looping = false;
    ro.lengthInSec = 0.5f;
    system->GetInitialModule().startLifetime.scalar = 0.3f;
    system->Play();
    size_t emitted = 0;
    int frame = 0, stopFrame = -1;
    // The limit of 200 frames ends the loop if the system fails to leave the list; the check after
    // the loop then reports it.
    for (; frame < 200 && Listed(*system); ++frame)
    {
        const size_t before = system->GetParticleCount();
        const bool stoppedBefore = system->GetState().emissionStopped;
        Frame(0.01f);
        if (stoppedBefore)
        {
            // Once emission had stopped before a frame, that frame may only keep or lose
            // particles.
            EXPECT_LE(system->GetParticleCount(), before) << frame;
        }
        if (stopFrame < 0 && system->GetState().emissionStopped)
            stopFrame = frame;
        // This is the highest number alive at once, not the total emitted.
        emitted = std::max(emitted, system->GetParticleCount());
        if (Listed(*system))
        {
            EXPECT_TRUE(system->IsAlive());
        }
    }
    EXPECT_FALSE(Listed(*system));
    EXPECT_EQ(0u, system->GetParticleCount());
    EXPECT_FALSE(system->IsAlive());
    EXPECT_GE(emitted, 3u);
    // Emission ends at 0.5 s; the last particle, born in the 10 frames before, lives 0.3 s.
    EXPECT_NEAR(50, stopFrame, 1);
    // frame - 1 is the last frame that ran. The last particle was born up to 0.1 seconds before
    // the stop, so it dies 0.2 to 0.3 seconds after it, which is 20 to 30 frames; one more on
    // either side allows for rounding.
    EXPECT_GE(frame - 1, stopFrame + 19);
    EXPECT_LE(frame - 1, stopFrame + 31);
}

TEST_F(ParticleUpdateTest, TheModuleRegistersItsInterfaceSlotsAndAfterLoadUpdate)
{
    InitializeModule_ParticleSystem(nullptr);
    ASSERT_NE(nullptr, GetIParticleSystem());
    EXPECT_EQ(&ParticleSystem::BeginUpdateAll, gPlayerLoopCallbacks.ParticleSystemBeginUpdateAll);
    EXPECT_EQ(&ParticleSystem::EndUpdateAll, gPlayerLoopCallbacks.ParticleSystemEndUpdateAll);

    ParticleSystem* system = MakeSystem(10.0f);
    system->Play();
    m_Time->SetDeltaTime(0.1f);
    // The callback after a load runs a whole update, so the cycle moves on by 0.1 and no job is
    // left scheduled when it returns.
    GlobalCallbacks::Get().cleanupAfterLoad.Invoke();
    EXPECT_NEAR(0.1f, system->GetState().cycleTime, 1e-5f);
    EXPECT_FALSE(gParticleSystemManager.jobsScheduled);

    ParticleSystem::BeginUpdateAll();
    GetIParticleSystem()->SyncJobs();
    EXPECT_FALSE(gParticleSystemManager.jobsScheduled);

    CleanupModule_ParticleSystem();
    EXPECT_EQ(nullptr, GetIParticleSystem());
    // The callback slots are global, so they are emptied here and do not outlast the test.
    gPlayerLoopCallbacks.ParticleSystemBeginUpdateAll = nullptr;
    gPlayerLoopCallbacks.ParticleSystemEndUpdateAll = nullptr;
}

// ---------------------------------------------------------------------------------------------------------------
// Jobs

class ParticleJobsTest : public ParticleUpdateTest, public testing::WithParamInterface<int>
{
};

// A system with collision must be done when BeginUpdateAll returns, while one without may still be
// running. Only the first may therefore be read before the sync.
TEST_P(ParticleJobsTest, CollisionSystemsFinishBeforeBeginUpdateAllReturns)
{
    CreateJobQueue(GetParam());
    ParticleSystem* colliding = MakeSystem(100.0f);
    colliding->GetCollisionModule().enabled = true;
    ParticleSystem* plain = MakeSystem(100.0f);
    colliding->Play();
    plain->Play();
    m_Time->SetDeltaTime(0.1f);
    ParticleSystem::BeginUpdateAll();
    EXPECT_NEAR(0.1f, colliding->GetState().cycleTime, 1e-5f);
    EXPECT_GT(colliding->GetParticleCount(), 0u);
    // Without workers the other job waits for the sync (with workers it may be running now).
    if (GetParam() == 0)
    {
        EXPECT_EQ(0.0f, plain->GetState().cycleTime);
    }
    ParticleSystem::SyncJobs();
    EXPECT_NEAR(0.1f, plain->GetState().cycleTime, 1e-5f);
    // Both systems have the same seed, rate and time, so they hold the same number of particles
    // although they took different paths through the update.
    EXPECT_EQ(colliding->GetParticleCount(), plain->GetParticleCount());
    ParticleSystem::EndUpdateAll();
    DestroyJobQueue();
}

TEST_P(ParticleJobsTest, BuffersMatchTheSingleThreadedRun)
{
    // Several systems emitting for 40 frames, first without a queue, then on the queue under test.
    auto run = [this](bool withQueue) {
        if (withQueue)
            CreateJobQueue(GetParam());
        std::vector<ParticleSystem*> systems;
        for (int i = 0; i < 6; ++i)
        {
            // The rates run from 20 to 55, so the systems carry different amounts of work and need
            // not finish in the order they were started.
            ParticleSystem* system = MakeSystem(20.0f + 7.0f * (float)i);
            system->GetReadOnlyState().moveWithTransform = (i % 2) == 0;
            system->GetInitialModule().startLifetime.scalar = 0.5f;
            MinMaxCurve& speed = system->GetInitialModule().startSpeed;
            speed.minMaxState = kMMCTwoConstants;
            speed.scalar = 3.0f;
            speed.RebuildOptimizedCurves();
            // One system out of six collides, so both the immediate and the deferred path take
            // part in the run.
            system->GetCollisionModule().enabled = i == 5;
            system->Play();
            systems.push_back(system);
        }
        std::vector<float> values;
        for (int frame = 0; frame < 40; ++frame)
        {
            for (size_t i = 0; i < systems.size(); ++i)
                systems[i]->GetGameObject().QueryComponentTransform()->SetPosition(
                    Vector3f(0.1f * (float)frame, (float)i, 0.0f));
            // Every third frame lasts 0.07 seconds, which needs three sub-steps; the others fit
            // into one.
            Frame(frame % 3 == 0 ? 0.07f : 1.0f / 60.0f);
        }
        for (ParticleSystem* system : systems)
        {
            const ParticleSystemParticles& p = system->GetParticles();
            // The count leads each system's block, so a missing or extra particle shows up even
            // where the remaining values happen to agree.
            values.push_back((float)p.array_size());
            for (size_t i = 0; i < p.array_size(); ++i)
            {
                values.insert(values.end(), {p.position[i].x, p.position[i].y, p.position[i].z, p.velocity[i].z,
                                             p.lifetime[i], (float)p.randomSeed[i]});
            }
            // Comes after the values were copied, because deactivating drops the particles. It
            // also takes the system off the list, so the second run updates only its own six.
            system->GetGameObject().Deactivate(Korva::kNormalDeactivate);
        }
        if (withQueue)
            DestroyJobQueue();
        return values;
    };
    const std::vector<float> inline_ = run(false);
    const std::vector<float> queued = run(true);
    // Guards the comparison below: two runs that emitted almost nothing would match without
    // proving anything.
    ASSERT_GT(inline_.size(), 100u);
    // Compared exactly, without a tolerance, since threads may change when a system is updated but
    // not its arithmetic.
    EXPECT_EQ(inline_, queued);
}

// With 0 a queue exists but has no workers, so deferred jobs wait until the sync. 1 and 3 let them
// run alongside the main thread.
INSTANTIATE_TEST_SUITE_P(Workers, ParticleJobsTest, testing::Values(0, 1, 3),
                         [](const testing::TestParamInfo<int>& info) { return std::to_string(info.param) + "Workers"; });

// ---------------------------------------------------------------------------------------------------------------
// Ray budgets

TEST_F(ParticleUpdateTest, RayBudgetsShareTheQualityLevelsRays)
{
    ParticleSystem* systems[3];
    // One ray per particle is the most a system can use, so these counts are also what the three
    // systems ask for.
    const unsigned long counts[] = {10, 50, 200};
    for (int i = 0; i < 3; ++i)
    {
        systems[i] = MakeSystem();
        CollisionModule& collision = systems[i]->GetCollisionModule();
        collision.enabled = true;
        collision.type = kCollisionTypeWorld;
        collision.quality = 1;
        AddParticles(*systems[i], systems[i]->GetParticles(), counts[i]);
        systems[i]->AddToManager();
    }
    QualitySettings::QualitySettingsList levels = m_Quality->GetQualitySettings();
    levels[(size_t)m_Quality->GetCurrentIndex()].particleRaycastBudget = 100;
    // The budget is changed in a local list, so it takes effect only when that list is handed back
    // for the current level.
    m_Quality->SetQualitySettings(levels, m_Quality->GetCurrentIndex());
    // The even share is 100 / 3 = 33. The first system needs only 10, so 100 - 10 - 33 - 33 = 24
    // rays are left; the second takes the 17 it still lacks, and the third gets the remaining 7.
    ParticleSystem::AssignRayBudgets();
    // First pass 10, 33, 33 (24 left); second pass +0, +17, +7.
    EXPECT_EQ(10, systems[0]->m_JobRayBudget);
    EXPECT_EQ(50, systems[1]->m_JobRayBudget);
    EXPECT_EQ(40, systems[2]->m_JobRayBudget);

    // Quality 0: no limit, whatever the level allows.
    systems[2]->GetCollisionModule().quality = 0;
    // The third system now gets one ray for each of its 200 particles, twice the level's budget,
    // and an interval of 0 lets it cast in every frame.
    ParticleSystem::AssignRayBudgets();
    EXPECT_EQ(200, systems[2]->m_JobRayBudget);
    EXPECT_EQ(0, systems[2]->m_RaycastInterval);

    // A plane-collision system wants no rays.
    systems[2]->GetCollisionModule().type = kCollisionTypePlanes;
    ParticleSystem::AssignRayBudgets();
    EXPECT_EQ(0, systems[2]->m_JobRayBudget);
    // The other two need 10 + 50 = 60 of the 100 rays, so both get all they ask for.
    EXPECT_EQ(10, systems[0]->m_JobRayBudget);
    EXPECT_EQ(50, systems[1]->m_JobRayBudget);
}

TEST_F(ParticleUpdateTest, QualityTwoCastsOnEveryFifthFrameAlsoWhenAlone)
{
    struct Case
    {
        int quality;
        int interval;
        std::vector<int> castingFrames;
    };
    // An interval of 4 means four frames without rays between two casting ones: the first cast
    // comes in frame 4, then 9 and 14. An interval of 0 casts in every frame.
    const Case cases[] = {{2, 4, {4, 9, 14}}, {1, 0, {0, 1, 2, 3, 4, 5, 6, 7, 8, 9, 10, 11, 12, 13, 14}}};
    for (const Case& c : cases)
    {
        ParticleSystem* system = MakeSystem();
        CollisionModule& collision = system->GetCollisionModule();
        collision.enabled = true;
        collision.type = kCollisionTypeWorld;
        collision.quality = c.quality;
        AddParticles(*system, system->GetParticles(), 20);
        system->AddToManager();
        std::vector<int> casting;
        for (int frame = 0; frame < 15; ++frame)
        {
            // Stands for one frame here, since the interval counts calls to this function; nothing
            // is simulated in between.
            ParticleSystem::AssignRayBudgets();
            EXPECT_EQ(c.interval, system->m_RaycastInterval);
            if (system->m_JobRayBudget > 0)
                casting.push_back(frame);
        }
        EXPECT_EQ(c.castingFrames, casting) << c.quality;
        // Takes the system off the list, so that the next case again has the whole budget for a
        // single system.
        system->GetGameObject().Deactivate(Korva::kNormalDeactivate);
    }
}
}

// Two systems at their maximum with the velocity, force and size modules, one emitting as fast as particles die:
// once warm, a frame of the pipeline asks the memory manager for nothing on the calling thread.
TEST_F(ParticleUpdateTest, ASteadyFrameAllocatesNothing)
{
    ParticleSystem* full = MakeSystem(0.0f);
    // 600 particles per second living 0.5 seconds settle at about 300, so births and deaths go on
    // in every frame while the count stays below the maximum of 500.
    ParticleSystem* cycling = MakeSystem(600.0f);
    for (ParticleSystem* system : {full, cycling})
    {
        system->GetInitialModule().maxNumParticles = 500;
        system->GetVelocityModule().enabled = true;
        system->GetVelocityModule().x.scalar = 0.5f;
        system->GetForceModule().enabled = true;
        system->GetForceModule().y.scalar = -2.0f;
        system->GetSizeModule().enabled = true;
        system->Play();
    }
    cycling->GetInitialModule().startLifetime.scalar = 0.5f;
    AddParticles(*full, full->GetParticles(), 500);
    // One second of warm-up is twice the lifetime of the cycling particles, so its buffers have
    // grown to their working size before anything is measured.
    for (int i = 0; i < 60; ++i)
        Frame(1.0f / 60.0f);
    // Checks that the measured frame has real work to do; with empty systems, no allocations would
    // prove little.
    ASSERT_EQ(full->GetParticleCount(), 500u);
    ASSERT_GT(cycling->GetParticleCount(), 100u);
    // The counter belongs to the calling thread and keeps rising, so only the difference counts.
    // Nothing but the frame may stand between the two readings.
    const size_t before = GetThreadAllocationCalls();
    Frame(1.0f / 60.0f);
    EXPECT_EQ(GetThreadAllocationCalls() - before, 0u);
}
