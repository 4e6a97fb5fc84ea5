// Sub-emitter records, recording and playback; fast-forward, prewarm, the procedural path and culling of systems
// built in code.
#include <gtest/gtest.h>

#include <cfloat>
#include <cmath>
#include <string>
#include <vector>

#include "../BaseClasses/GameObjectTestSupport.h"
#include "Runtime/Allocator/MemoryMacros.h"
#include "Runtime/BaseClasses/ManagerContext.h"
#include "Runtime/Graphics/QualitySettings.h"
#include "Runtime/Graphics/Transform.h"
#include "Runtime/Input/TimeManager.h"
#include "Runtime/Math/Quaternion.h"
#include "Runtime/ParticleSystem/Modules/ClampVelocityModule.h"
#include "Runtime/ParticleSystem/Modules/CollisionModule.h"
#include "Runtime/ParticleSystem/Modules/ExternalForcesModule.h"
#include "Runtime/ParticleSystem/Modules/ForceModule.h"
#include "Runtime/ParticleSystem/Modules/RotationModule.h"
#include "Runtime/ParticleSystem/Modules/SubModule.h"
#include "Runtime/ParticleSystem/Modules/VelocityModule.h"
#include "Runtime/ParticleSystem/ParticleSystem.h"
#include "Runtime/ParticleSystem/ParticleSystemRenderer.h"
#include "Runtime/ParticleSystem/ParticleSystemSubEmitters.h"

namespace
{
// Fixture that gives each test its own time and quality managers and tracks the game objects it
// makes. Both managers are reached through the manager context, so they are in place before a
// system is created and stay until the last one is destroyed.
class SimulateTest : public testing::Test
{
protected:
    // Runs once before the suite's first test, not before each test, since the class setup is
    // shared by them.
    static void SetUpTestSuite() { InitializeGameObjectTestClasses(); }
    void SetUp() override
    {
        m_Time = static_cast<TimeManager*>(
            Object::Produce(ClassID(TimeManager), 0, kMemBaseObject, kCreateObjectDefault));
        // Stops here on a failed creation, before the pointer is used on the next line.
        ASSERT_NE(nullptr, m_Time);
        m_Time->Reset();
        SetManagerPtrInContext(ManagerContext::kTimeManager, m_Time);
        m_Quality = static_cast<QualitySettings*>(
            Object::Produce(ClassID(QualitySettings), 0, kMemBaseObject, kCreateObjectDefault));
        m_Quality->Reset();
        SetManagerPtrInContext(ManagerContext::kQualitySettings, m_Quality);
        // The expected step counts and tolerances below are worked out for a fixed step of 0.02 s,
        // so a different default is caught here first.
        ASSERT_FLOAT_EQ(0.02f, m_Time->GetFixedDeltaTime());
    }
    void TearDown() override
    {
        // The manager is a global that outlives the test, so its flag is put back even when a
        // failed assertion ended the test early.
        gParticleSystemManager.jobsScheduled = false;
        for (Korva::GameObject* gameObject : m_GameObjects)
            DestroyHierarchy(gameObject);
        // A destroyed system has to leave the update list. An entry left behind would be a
        // dangling pointer for the next test.
        EXPECT_TRUE(gParticleSystemManager.systems.empty());
        // The context pointer is cleared before the manager is destroyed, so it does not point at
        // freed memory in between. Both managers go after the systems that may still use them.
        SetManagerPtrInContext(ManagerContext::kQualitySettings, nullptr);
        DestroySingleObject(m_Quality);
        SetManagerPtrInContext(ManagerContext::kTimeManager, nullptr);
        DestroySingleObject(m_Time);
    }

    // An active, looping system with a fixed seed, constant start values and no shape.
    ParticleSystem& MakeSystem(float rate, float lifetime, float length = 5.0f, bool withRenderer = false)
    {
        Korva::GameObject* gameObject = NewGameObjectWithTransform("Particles");
        // Recorded right after creation, so that TearDown destroys the object whatever the test
        // does next.
        m_GameObjects.push_back(gameObject);
        ParticleSystem& system = *AddTestComponent<ParticleSystem>(*gameObject);
        if (withRenderer)
            AddTestComponent<ParticleSystemRenderer>(*gameObject);
        ParticleSystemReadOnlyState& ro = system.GetReadOnlyState();
        // Set before the object is activated below, so that activation does not start the system;
        // tests call Play or Simulate when they want it to run.
        ro.playOnAwake = false;
        ro.randomSeed = 77;
        ro.lengthInSec = length;
        system.GetInitialModule().startLifetime.scalar = lifetime;
        // At speed 0 particles stay where they were emitted, unless a test sets a speed of its
        // own.
        system.GetInitialModule().startSpeed.scalar = 0.0f;
        system.GetShapeModule().enabled = false;
        SetConstant(system.GetEmissionModule().GetEmissionData().rate, rate);
        gameObject->Activate();
        // Has to follow the change of the seed to 77: it restarts the module's random sequence
        // from the read-only state, which makes runs repeatable.
        system.GetInitialModule().ResetSeed(ro);
        return system;
    }

    static void SetConstant(MinMaxCurve& curve, float value)
    {
        curve.minMaxState = kMMCScalar;
        curve.scalar = value;
        // The optimized form of the curve is derived from the state and scalar, so it is rebuilt
        // after both have changed.
        curve.RebuildOptimizedCurves();
    }

    static void SetBurst(ParticleSystem& system, uint16_t count)
    {
        ParticleSystemEmissionData& emission = system.GetEmissionModule().GetEmissionData();
        // One burst at cycle time 0, in slot 0. It fires even in a very short interval that starts
        // at 0, which is what a death emission relies on.
        emission.burstCount = 1;
        emission.burstTime[0] = 0.0f;
        emission.burstParticleCount[0] = count;
    }

    static void AddParticles(ParticleSystem& system, unsigned long count)
    {
        // Starts particles directly, without going through emission. The 0 before the count is the
        // number of continuous particles, so all of them start together like a burst.
        ParticleSystem::StartParticles(system, system.GetParticles(), 0.0f, 0.0f, 0.0f, 0, count, 0.0f);
    }

    static bool Listed(ParticleSystem& system)
    {
        // The index is checked against the list before it is used, as an unlisted system may hold
        // a negative one. The entry must also point back at this system, which catches an index
        // that went out of date when the list changed.
        const int index = system.GetManagerIndex();
        return index >= 0 && (size_t)index < gParticleSystemManager.systems.size() &&
               gParticleSystemManager.systems[(size_t)index] == &system;
    }

    // A command for the first death sub-emitter. The tiny deltaTime gives a continuous rate almost
    // nothing to emit, and timeAlive 0 means there is no time to catch up on.
    static SubEmitterEmitCommand Command(const Vector3f& position, const Vector3f& velocity, uint32_t amount)
    {
        SubEmitterEmitCommand command;
        command.position = position;
        command.velocity = velocity;
        command.subEmitterType = kParticleSystemSubTypeDeath;
        command.subEmitterIndex = 0;
        command.particlesToEmit = amount;
        command.numContinuous = 0;
        command.deltaTime = 0.0001f;
        command.parentT = 0.0f;
        command.timeAlive = 0.0f;
        return command;
    }

    TimeManager* m_Time = nullptr;
    QualitySettings* m_Quality = nullptr;
    std::vector<Korva::GameObject*> m_GameObjects;
};

// ---------------------------------------------------------------------------------------------------------------
// Sub-emitter records and recording

TEST_F(SimulateTest, SetupMakesOneRecordPerSetReferenceAndMarksTheTargets)
{
    ParticleSystem& parent = MakeSystem(0.0f, 5.0f);
    ParticleSystem& looping = MakeSystem(20.0f, 1.0f);
    ParticleSystem& once = MakeSystem(0.0f, 1.0f, 3.0f);
    once.GetReadOnlyState().looping = false;
    once.GetReadOnlyState().startDelay = 0.25f;
    SetBurst(once, 10);
    SubModule& sub = parent.GetSubModule();
    sub.subEmitterBirth1 = &looping; // the first birth slot unset: skipped
    sub.subEmitterDeath = &once;
    ParticleSystemState& state = parent.GetState();

    // With the module disabled nothing may be created and the referenced systems must stay
    // unmarked, although both references are set already.
    EXPECT_EQ(0, SetupSubEmitters(parent, state)) << "a disabled sub module";
    EXPECT_EQ(nullptr, state.subEmittersBirth);
    EXPECT_FALSE(looping.GetState().isSubEmitter);

    sub.enabled = true;
    // The return value is the total over the three kinds: 1 birth + 0 collision + 1 death = 2.
    ASSERT_EQ(2, SetupSubEmitters(parent, state));
    ASSERT_EQ(1, state.numSubEmittersBirth);
    EXPECT_EQ(0, state.numSubEmittersCollision);
    ASSERT_EQ(1, state.numSubEmittersDeath);
    EXPECT_EQ(&looping, state.subEmittersBirth[0].emitter);
    // A looping target has no end, so its record gets the largest float as duration. The
    // non-looping one keeps its length of 3 s.
    EXPECT_EQ(FLT_MAX, state.subEmittersBirth[0].duration);
    EXPECT_EQ(20.0f, state.subEmittersBirth[0].emissionData.rate.scalar);
    EXPECT_EQ(3.0f, state.subEmittersDeath[0].duration);
    EXPECT_EQ(0.25f, state.subEmittersDeath[0].startDelay);
    EXPECT_EQ(1, state.subEmittersDeath[0].emissionData.burstCount);
    for (ParticleSystem* target : {&looping, &once})
    {
        // Being a target stops the system's own emission and blocks the procedural path, since its
        // particles now come from the parent's events and cannot be worked out from its own
        // timeline.
        EXPECT_TRUE(target->GetState().emissionStopped);
        EXPECT_TRUE(target->GetState().proceduralBlocked);
        EXPECT_TRUE(target->GetState().isSubEmitter);
    }
    // The records belong to the parent's state. A test that calls the setup itself also has to
    // clear them.
    state.ClearSubEmitterCommandBuffer();
    EXPECT_EQ(nullptr, state.subEmittersDeath);
}

TEST_F(SimulateTest, DeathsEmitTheBurstAtOnceOrIntoTheBuffer)
{
    ParticleSystem& parent = MakeSystem(0.0f, 5.0f);
    ParticleSystem& child = MakeSystem(50.0f, 10.0f); // its rate gives nothing over 0.0001 s
    SetBurst(child, 10);
    parent.GetSubModule().enabled = true;
    parent.GetSubModule().subEmitterDeath = &child;
    parent.GetReadOnlyState().moveWithTransform = false;
    AddParticles(parent, 6);
    ParticleSystemParticles& particles = parent.GetParticles();
    for (size_t i = 0; i < 6; ++i)
        particles.position[i] = Vector3f((float)i, 1.0f, 0.0f);
    ParticleSystemState& state = parent.GetState();
    const ParticleSystemReadOnlyState& ro = parent.GetReadOnlyState();

    // Not deferred: straight into the child's staging buffer, 10 per death at the dying particle.
    state.deferSubEmits = false;
    SetupSubEmitters(parent, state);
    unsigned long count = particles.array_size();
    // Killed from the back, 5 and then 4, so that removing the first one cannot move the second.
    // Each death adds a burst of 10, 20 in all.
    ParticleSystem::KillParticle(ro, state, particles, 5, count);
    ParticleSystem::KillParticle(ro, state, particles, 4, count);
    ParticleSystemParticles& staging = child.GetStagingParticles();
    ASSERT_EQ(20u, staging.array_size());
    // The emissions are appended in the order of the deaths: entries 0 to 9 come from particle 5
    // and entries 10 to 19 from particle 4.
    for (size_t i = 0; i < 10; ++i)
    {
        EXPECT_EQ(Vector3f(5, 1, 0), staging.position[i]) << i;
        EXPECT_EQ(Vector3f(4, 1, 0), staging.position[10 + i]) << i;
    }
    EXPECT_TRUE(Listed(child)) << "particles arrived: kept updating";
    EXPECT_TRUE(child.GetState().emissionStopped);

    // Deferred into a buffer of 3: the fourth death is dropped.
    state.deferSubEmits = true;
    // The buffer is handed to the state and cleared together with it at the end of the test. Its
    // size and maxSubEmitterCommands must agree, because recording relies on that limit to stay
    // inside the buffer.
    state.subEmitterCommands = static_cast<SubEmitterEmitCommand*>(
        KORVA_MALLOC_ALIGNED(kMemTempAlloc, 3 * sizeof(SubEmitterEmitCommand), 16));
    state.maxSubEmitterCommands = 3;
    // Four particles are left after the two kills above, so index 0 is valid for each of these
    // four.
    for (int i = 0; i < 4; ++i)
        ParticleSystem::KillParticle(ro, state, particles, 0, count);
    EXPECT_EQ(3, state.numSubEmitterCommands);
    EXPECT_EQ(20u, staging.array_size()) << "nothing emitted while deferred";
    // The playback emits into the child's main buffer.
    const size_t before = child.GetParticleCount();
    PlaybackSubEmitterCommandBuffer(parent, state, false);
    EXPECT_EQ(0, state.numSubEmitterCommands);
    // Three recorded deaths × a burst of 10 = 30 new particles; the dropped fourth death adds
    // nothing.
    EXPECT_EQ(before + 30u, child.GetParticleCount());
    state.ClearSubEmitterCommandBuffer();
}

// The finish of a frame plays the commands back; a target that joins the update list then may move the list's
// storage while the finish walks it.
TEST_F(SimulateTest, PlaybackListsTheTargetWhileTheFrameFinishes)
{
    ParticleSystem& parent = MakeSystem(0.0f, 5.0f);
    ParticleSystem& child = MakeSystem(0.0f, 5.0f);
    SetBurst(child, 10);
    parent.GetSubModule().enabled = true;
    parent.GetSubModule().subEmitterDeath = &child;
    parent.Play(true);
    AddParticles(parent, 4);
    // 0.001 s left is less than the frame of 0.02 s, so all four particles die in this one update
    // and give 4 × 10 = 40 child particles.
    for (size_t i = 0; i < 4; ++i)
        parent.GetParticles().lifetime[i] = 0.001f;
    // Fill the list to its capacity, so that the child's joining moves it.
    std::vector<ParticleSystem*> fillers;
    // Each filler that plays adds one entry, so the loop ends when the size reaches the capacity.
    // The next entry then forces the vector to reallocate.
    while (gParticleSystemManager.systems.size() < gParticleSystemManager.systems.capacity())
    {
        ParticleSystem& filler = MakeSystem(0.0f, 5.0f);
        filler.Play(true);
        fillers.push_back(&filler);
    }
    // The child has not joined the list yet, so its joining during playback is the one that makes
    // the full list grow.
    ASSERT_FALSE(Listed(child));
    m_Time->SetDeltaTime(0.02f);
    // The two calls belong together: the first runs the frame's simulation, the second finishes it
    // and plays back the recorded commands.
    ParticleSystem::BeginUpdateAll();
    ParticleSystem::EndUpdateAll();
    EXPECT_EQ(0u, parent.GetParticleCount());
    EXPECT_EQ(40u, child.GetParticleCount());
    EXPECT_TRUE(Listed(child));
    // The entries that were there before the move must still be found at their own index.
    for (ParticleSystem* filler : fillers)
        EXPECT_TRUE(Listed(*filler));
}

TEST_F(SimulateTest, TheBufferCapacityFollowsTheEstimate)
{
    ParticleSystem& parent = MakeSystem(0.0f, 5.0f);
    ParticleSystem& child = MakeSystem(0.0f, 1.0f);
    parent.GetSubModule().enabled = true;
    parent.GetSubModule().subEmitterDeath = &child;
    // The same child fills two slots and counts twice, as the capacity goes by references and not
    // by distinct systems.
    parent.GetSubModule().subEmitterCollision = &child;
    ParticleSystemState& state = parent.GetState();
    AddParticles(parent, 7);
    // A step longer than the frame: the particle count plus 5.
    EXPECT_EQ(12, CalculateMaximumSubEmitterEmitCount(parent, state, 0.01f, true));
    // Each step's count adds up, plus 5 and the last count: no emission, 2 steps of 0.03 → 2 × 7 + 5 + 7.
    EXPECT_EQ(26, CalculateMaximumSubEmitterEmitCount(parent, state, 0.06f, false));
    // With emission at 50 a second: the first interval 0..0.03 gives 1 (n = 8), the second ends two steps later,
    // 0.03..0.09, and gives 3 (n = 11): 8 + 11 + 5 + 11.
    SetConstant(parent.GetEmissionModule().GetEmissionData().rate, 50.0f);
    EXPECT_EQ(35, CalculateMaximumSubEmitterEmitCount(parent, state, 0.06f, false));
    // The estimate runs through the emission intervals ahead of the real update. Were it to change
    // the accumulator, the update would then emit a different number.
    EXPECT_EQ(0.0f, state.emission.accumulator) << "the system's own carry-over is not touched";
    // Back to no emission, so the next update uses the estimate of 26 and not 35.
    SetConstant(parent.GetEmissionModule().GetEmissionData().rate, 0.0f);

    state.deferSubEmits = true;
    ParticleSystem::Update0(parent, parent.GetReadOnlyState(), state, 0.06f, false);
    // 26 × 2 = 52.
    EXPECT_EQ(52, state.maxSubEmitterCommands) << "times the two sub-emitters";
    // Each Update0 that makes a command buffer is paired with an Update2 that plays it back and
    // releases it; the null check at the end of the test confirms this.
    ParticleSystem::Update2(parent, parent.GetReadOnlyState(), state, false);
    // Brings the count to 1000. The estimate is then 2 × 1000 + 5 + 1000 = 3005, times two
    // sub-emitters 6010, which is cut to the limit of 1024.
    AddParticles(parent, 993);
    ParticleSystem::Update0(parent, parent.GetReadOnlyState(), state, 0.06f, false);
    EXPECT_EQ(1024, state.maxSubEmitterCommands);
    ParticleSystem::Update2(parent, parent.GetReadOnlyState(), state, false);
    EXPECT_EQ(nullptr, state.subEmitterCommands);
}

TEST_F(SimulateTest, EmitTable)
{
    ParticleSystem& target = MakeSystem(0.0f, 10.0f);
    target.GetReadOnlyState().moveWithTransform = false;
    // The command's velocity gives only the direction and the target's start speed gives the
    // length, so a velocity of 3 along z starts a particle at 2 along z.
    SetConstant(target.GetInitialModule().startSpeed, 2.0f);
    struct Case
    {
        const char* what;
        Vector3f velocity;
        Vector3f startVelocity;
    };
    // The last velocity is too short to be normalized reliably, so the direction falls back to +z
    // and the particle still gets its full start speed.
    const Case cases[] = {
        {"along +z", Vector3f(0, 0, 3), Vector3f(0, 0, 2)},
        {"along +x", Vector3f(4, 0, 0), Vector3f(2, 0, 0)},
        {"along -y", Vector3f(0, -1, 0), Vector3f(0, -2, 0)},
        {"no direction", Vector3f(0.000001f, 0, 0), Vector3f(0, 0, 2)},
    };
    for (const Case& c : cases)
    {
        // Cleared for each case, so the count is 1 and the new particle is at index 0.
        target.Clear(false);
        ParticleSystem::Emit(target, Command(Vector3f(1, 2, 3), c.velocity, 1), kParticleSystemEmitModeMain);
        ASSERT_EQ(1u, target.GetParticleCount()) << c.what;
        EXPECT_EQ(Vector3f(1, 2, 3), target.GetParticles().position[0]) << c.what;
        const Vector3f v = target.GetParticles().velocity[0];
        EXPECT_NEAR(c.startVelocity.x, v.x, 1e-5f) << c.what;
        EXPECT_NEAR(c.startVelocity.y, v.y, 1e-5f) << c.what;
        EXPECT_NEAR(c.startVelocity.z, v.z, 1e-5f) << c.what;
    }

    // A local-space target takes the command into its own space.
    target.Clear(false);
    target.GetReadOnlyState().moveWithTransform = true;
    target.GetState().worldToLocal = Matrix4x4f::identity;
    // Element (0, 3) is the x translation, so world x = 1 becomes 1 - 10 = -9. The matrix is set
    // straight in the state, so the transform plays no part here.
    target.GetState().worldToLocal.Get(0, 3) = -10.0f;
    ParticleSystem::Emit(target, Command(Vector3f(1, 2, 3), Vector3f(0, 0, 1), 1), kParticleSystemEmitModeMain);
    EXPECT_EQ(Vector3f(-9, 2, 3), target.GetParticles().position[0]);

    // The maximum drops the excess; the staging buffer of a mode-1 emission.
    target.Clear(false);
    target.GetInitialModule().maxNumParticles = 5;
    // Asks for 8 with a maximum of 5. The particles go to the staging buffer and the main one
    // stays empty.
    ParticleSystem::Emit(target, Command(Vector3f::zero, Vector3f(0, 0, 1), 8), kParticleSystemEmitModeStaging);
    EXPECT_EQ(5u, target.GetStagingParticles().array_size());
    EXPECT_EQ(0u, target.GetParticleCount());
    ParticleSystem::Emit(target, Command(Vector3f::zero, Vector3f(0, 0, 1), 0), kParticleSystemEmitModeMain);
    EXPECT_EQ(0u, target.GetParticleCount()) << "nothing to emit";
}

TEST_F(SimulateTest, EmitStartsAtTheLoopedTimeAndCatchesUp)
{
    ParticleSystem& target = MakeSystem(0.0f, 10.0f, 5.0f);
    target.GetReadOnlyState().moveWithTransform = false;
    // Start size rises with the cycle time: 0 at 0, 1 at the end.
    MinMaxCurve& size = target.GetInitialModule().startSize;
    size.minMaxState = kMMCCurve;
    size.scalar = 1.0f;
    size.animationCurves.max.m_Curve.clear();
    size.animationCurves.max.m_Curve.push_back(KeyframeTpl<float>(0.0f, 0.0f));
    // Slopes of 1 at both keys make the segment a straight line, so the size equals the cycle
    // fraction.
    size.animationCurves.max.m_Curve.back().outSlope = 1.0f;
    size.animationCurves.max.m_Curve.push_back(KeyframeTpl<float>(1.0f, 1.0f));
    size.animationCurves.max.m_Curve.back().inSlope = 1.0f;
    size.RebuildOptimizedCurves();
    SubEmitterEmitCommand command = Command(Vector3f::zero, Vector3f(0, 0, 1), 1);
    // Later than the target's length of 5 s, so it has to be wrapped: 7 - 5 = 2, and 2 / 5 gives
    // the size 0.4.
    command.parentT = 7.0f;
    ParticleSystem::Emit(target, command, kParticleSystemEmitModeMain);
    EXPECT_NEAR(0.4f, target.GetParticles().size[0], 1e-4f) << "t = fmod(7, 5)";
    // A target that is not in the update list would keep its new particles without ever moving or
    // ageing them.
    EXPECT_TRUE(Listed(target)) << "an empty buffer keeps the target updating";
    EXPECT_TRUE(target.GetState().isPlaying);

    // Waited 0.05 s with a fixed step of 0.02: two steps, the rest dropped.
    target.Clear(false);
    // At 1 unit per second the distance along z equals the simulated time, so position and
    // lifetime check the same 0.04 s.
    SetConstant(target.GetInitialModule().startSpeed, 1.0f);
    // 0.05 / 0.02 = 2.5, of which the 2 whole steps are run: 0.04 s. The remaining 0.01 s is not
    // simulated.
    command.timeAlive = 0.05f;
    ParticleSystem::Emit(target, command, kParticleSystemEmitModeMain);
    ASSERT_EQ(1u, target.GetParticleCount());
    EXPECT_NEAR(10.0f - 0.04f, target.GetParticles().lifetime[0], 1e-5f);
    EXPECT_NEAR(0.04f, target.GetParticles().position[0].z, 1e-5f);
}

TEST_F(SimulateTest, PlaybackSkipsAReferenceClearedMeanwhile)
{
    ParticleSystem& parent = MakeSystem(0.0f, 5.0f);
    ParticleSystem& child = MakeSystem(0.0f, 5.0f);
    parent.GetSubModule().enabled = true;
    // Only the second death slot is set. The command's index counts the set references and not the
    // slots, so index 0 means this one.
    parent.GetSubModule().subEmitterDeath1 = &child;
    ParticleSystemState& state = parent.GetState();
    // The commands are written by hand instead of being recorded, so playback can be tested with
    // an index that has no target.
    state.subEmitterCommands = static_cast<SubEmitterEmitCommand*>(
        KORVA_MALLOC_ALIGNED(kMemTempAlloc, 2 * sizeof(SubEmitterEmitCommand), 16));
    state.maxSubEmitterCommands = 2;
    state.subEmitterCommands[0] = Command(Vector3f::zero, Vector3f(0, 0, 1), 3);
    state.subEmitterCommands[1] = Command(Vector3f::zero, Vector3f(0, 0, 1), 3);
    state.subEmitterCommands[1].subEmitterIndex = 1; // no second death system
    state.numSubEmitterCommands = 2;
    PlaybackSubEmitterCommandBuffer(parent, state, false);
    EXPECT_EQ(3u, child.GetParticleCount());

    state.subEmitterCommands[0] = Command(Vector3f::zero, Vector3f(0, 0, 1), 3);
    state.numSubEmitterCommands = 1;
    // The reference goes away between recording and playback. The command is dropped without
    // emitting, and the buffer still counts as played, so its count returns to 0.
    parent.GetSubModule().subEmitterDeath1 = PPtr<ParticleSystem>();
    PlaybackSubEmitterCommandBuffer(parent, state, false);
    EXPECT_EQ(3u, child.GetParticleCount());
    EXPECT_EQ(0, state.numSubEmitterCommands);
    state.ClearSubEmitterCommandBuffer();
}

// ---------------------------------------------------------------------------------------------------------------
// Fast-forward

TEST_F(SimulateTest, PrewarmStartParameters)
{
    // The fixed step. Whatever part of the span does not fill a whole step is added to the
    // simulated time.
    const float F = 0.02f;
    struct Case
    {
        const char* what;
        bool looping, prewarm;
        float t;
        bool ok;
        float simulateTime, cycleTime;
    };
    // Only the last particle lifetime matters for a looping system. With t = 100 and life 2 the
    // start is moved to about 98, which is 3 in a cycle of 5. Prewarm likewise starts at 5 - 2 =
    // 3. At 10 s the non-looping system is past 5 + 2 = 7 and has nothing to show, while at 1 s it
    // simply runs from 0.
    const Case cases[] = {
        {"looping 100", true, false, 100.0f, true, std::fmod(100.0f, F) + 2.0f,
         std::fmod(100.0f - 2.0f - std::fmod(100.0f, F), 5.0f)},
        {"prewarm", true, true, 0.0f, true, 2.0f, 3.0f},
        {"finished", false, false, 10.0f, false, 0.0f, 0.0f},
        {"short", false, false, 1.0f, true, 1.0f, 0.0f},
    };
    for (const Case& c : cases)
    {
        ParticleSystem& system = MakeSystem(10.0f, 2.0f, 5.0f);
        system.GetReadOnlyState().looping = c.looping;
        system.GetReadOnlyState().prewarm = c.prewarm;
        // Starts at -1, which none of the cases expects, so a value that was not written is
        // noticed.
        float simulateTime = -1.0f;
        EXPECT_EQ(c.ok, system.ComputePrewarmStartParameters(simulateTime, c.t)) << c.what;
        // When the function returns false there is nothing to simulate, so its outputs are not
        // compared.
        if (!c.ok)
            continue;
        // Compared exactly: the table computes its values with the same float operations, so there
        // is no rounding difference to allow for.
        EXPECT_EQ(c.simulateTime, simulateTime) << c.what;
        EXPECT_EQ(c.cycleTime, system.GetState().cycleTime) << c.what;
        EXPECT_GT(system.GetState().emission.accumulator, 0.0f) << c.what;
    }
}

TEST_F(SimulateTest, SimulateAndPlay)
{
    // Looping, 10 a second, life 2: after any long span about 20 particles, the system paused until Play.
    ParticleSystem& looping = MakeSystem(10.0f, 2.0f, 5.0f);
    // The second argument asks for a restart. With a life of 2 s at 10 a second, 20 particles are
    // alive, and the tolerance of 1 covers where the fixed steps fall.
    looping.Simulate(100.0f, true);
    EXPECT_FALSE(looping.GetState().isPlaying);
    EXPECT_FALSE(looping.GetState().restartPending);
    EXPECT_FALSE(Listed(looping));
    EXPECT_NEAR(20.0f, (float)looping.GetParticleCount(), 1.0f);
    for (size_t i = 0; i < looping.GetParticleCount(); ++i)
        EXPECT_LE(looping.GetParticles().lifetime[i], 2.0f);
    // Kept to show that Play after Simulate goes on from the simulated point; a restart would put
    // the cycle time back to 0.
    const float cycle = looping.GetState().cycleTime;
    looping.Play(true);
    EXPECT_TRUE(Listed(looping));
    EXPECT_EQ(cycle, looping.GetState().cycleTime) << "resumed, not restarted";

    // Non-looping and finished: stopped and empty.
    ParticleSystem& once = MakeSystem(10.0f, 2.0f, 5.0f);
    once.GetReadOnlyState().looping = false;
    // 10 s is past the length 5 plus the life 2, so the last particle is dead as well.
    once.Simulate(10.0f, true);
    EXPECT_EQ(0u, once.GetParticleCount());
    EXPECT_FALSE(once.GetState().isPlaying);
    EXPECT_TRUE(once.GetState().emissionStopped);
    EXPECT_FALSE(once.IsAlive());

    // A start delay is taken from t first: 1 of 3 s waits, 2 s are simulated from the start of the cycle.
    ParticleSystem& delayed = MakeSystem(10.0f, 5.0f, 5.0f);
    delayed.GetReadOnlyState().startDelay = 1.0f;
    delayed.Simulate(3.0f, true);
    EXPECT_EQ(0.0f, delayed.GetState().remainingDelay);
    // The tolerance is one fixed step plus a little. After the second Simulate below it is two
    // steps, because each call may be off by one.
    EXPECT_NEAR(2.0f, delayed.GetState().cycleTime, 0.021f);
    // 2 s at 10 a second. The life of 5 s is longer than the span, so none of them has died yet.
    EXPECT_NEAR(20.0f, (float)delayed.GetParticleCount(), 1.0f);

    // Without a restart: t more seconds from where it stands, paused after.
    delayed.Simulate(0.5f, false);
    EXPECT_NEAR(2.5f, delayed.GetState().cycleTime, 0.041f);
    EXPECT_FALSE(delayed.GetState().isPlaying);
    EXPECT_FALSE(Listed(delayed));

    // A prewarmed system plays 2 s from cycle time 3, then starts its cycle at 0 with those particles.
    ParticleSystem& warm = MakeSystem(10.0f, 2.0f, 5.0f);
    warm.GetReadOnlyState().prewarm = true;
    warm.Play(true);
    EXPECT_EQ(0.0f, warm.GetState().cycleTime);
    EXPECT_NEAR(20.0f, (float)warm.GetParticleCount(), 1.0f);
    EXPECT_TRUE(warm.GetState().isPlaying);
    EXPECT_TRUE(Listed(warm));
}

TEST_F(SimulateTest, ATooLargeSpanIsAPrecisionError)
{
    ParticleSystem& system = MakeSystem(10.0f, 2.0f, 5.0f);
    LogRecorder log;
    // Near 1e7 neighbouring floats are 1 apart, so a time step of 0.02 cannot be represented
    // there.
    system.Simulate(1e7f, true);
    int errors = 0;
    for (const LogRecorder::Entry& entry : log.Entries())
    {
        if (entry.text.find("Precision issue while prewarming particle system - 'Duration' or 'Start Lifetime' is "
                            "likely a too large value.") != std::string::npos)
        {
            ++errors;
            // The message carries the system's instance ID, so the log entry can be traced to the
            // object.
            EXPECT_EQ(system.GetInstanceID(), entry.instanceID);
        }
    }
    // Reported once for the whole call and not once per step. The system is then left empty and
    // stopped instead of half simulated.
    EXPECT_EQ(1, errors);
    EXPECT_EQ(0u, system.GetParticleCount());
    EXPECT_FALSE(system.GetState().isPlaying);
    EXPECT_TRUE(system.GetState().emissionStopped);
}

// A lifetime far beyond the length: the prewarm's start is brought into the cycle at once, then refused as a
// precision error (it used to step by the length for ever).
TEST_F(SimulateTest, AHugeLifetimeBesideTheLengthEndsThePrewarm)
{
    // Near 1e10 neighbouring floats are 1024 apart, so adding the length of 1 changes nothing and
    // a loop that steps by the length would make no progress.
    ParticleSystem& system = MakeSystem(10.0f, 1e10f, 1.0f);
    system.GetReadOnlyState().prewarm = true;
    LogRecorder log;
    system.Play(true);
    int errors = 0;
    // Looks for the fixed start of the message only.
    for (const LogRecorder::Entry& entry : log.Entries())
        if (entry.text.find("Precision issue while prewarming particle system") != std::string::npos)
            ++errors;
    EXPECT_EQ(1, errors);
    EXPECT_EQ(0u, system.GetParticleCount());
}

// Sub-emitters that name each other: each chain visits a system once.
TEST_F(SimulateTest, SubEmittersNamingEachOtherEndTheChain)
{
    ParticleSystem& a = MakeSystem(10.0f, 2.0f, 5.0f);
    ParticleSystem& b = MakeSystem(10.0f, 2.0f, 5.0f);
    a.GetSubModule().enabled = true;
    a.GetSubModule().subEmitterDeath = &b;
    b.GetSubModule().enabled = true;
    b.GetSubModule().subEmitterBirth = &a;
    // b also names itself, so the graph holds a cycle of two systems and a cycle of one.
    b.GetSubModule().subEmitterDeath = &b;
    // The given 2 s plus b's life of 2 s makes 4. Going on from b leads back to a or to b itself,
    // both visited already, so nothing more is added.
    EXPECT_EQ(4.0f, a.CalculateSubEmitterMaximumLifeTime(2.0f));
    float simulateTime = 0.0f;
    ASSERT_TRUE(a.ComputePrewarmStartParameters(simulateTime, 10.0f));
    // The window is 4 s and not a's own 2 s, so that particles from sub-emitters which are still
    // alive at the end are covered too.
    EXPECT_EQ(std::fmod(10.0f, 0.02f) + 4.0f, simulateTime);
    // That this call returns is part of the check, since a walk without the visited rule would not
    // end.
    a.Simulate(10.0f, true);
    EXPECT_FALSE(a.GetState().isPlaying);
}

// ---------------------------------------------------------------------------------------------------------------
// The procedural path

TEST_F(SimulateTest, ProceduralSupport)
{
    ParticleSystem& system = MakeSystem(10.0f, 2.0f, 5.0f, true);
    EXPECT_TRUE(ParticleSystem::DetermineSupportsProcedural(system));
    struct Case
    {
        const char* what;
        // A plain function pointer is enough, because the lambdas in the table capture nothing.
        void (*change)(ParticleSystem&);
    };
    const Case cases[] = {
        {"world space", [](ParticleSystem& s) { s.GetReadOnlyState().moveWithTransform = false; }},
        {"lifetime between curves", [](ParticleSystem& s) { s.GetInitialModule().startLifetime.minMaxState = 2; }},
        {"lifetime between constants", [](ParticleSystem& s) { s.GetInitialModule().startLifetime.minMaxState = 3; }},
        {"distance emission", [](ParticleSystem& s) { s.GetEmissionModule().GetEmissionData().type = 1; }},
        {"external forces", [](ParticleSystem& s) { s.GetExternalForcesModule().enabled = true; }},
        {"limit velocity", [](ParticleSystem& s) { s.GetClampVelocityModule().enabled = true; }},
        {"rotation by speed", [](ParticleSystem& s) { s.GetRotationBySpeedModule().enabled = true; }},
        {"collision", [](ParticleSystem& s) { s.GetCollisionModule().enabled = true; }},
        {"sub-emitters", [](ParticleSystem& s) { s.GetSubModule().enabled = true; }},
        {"random force per frame",
         [](ParticleSystem& s) {
             s.GetForceModule().enabled = true;
             s.GetForceModule().randomizePerFrame = true;
         }},
        {"a rotation curve without a closed form",
         [](ParticleSystem& s) {
             RotationModule& rotation = s.GetRotationModule();
             rotation.enabled = true;
             rotation.curve.minMaxState = kMMCCurve;
             rotation.curve.animationCurves.max.m_Curve.clear();
             // Twelve keys that alternate between 0 and 1 make eleven segments going up and down.
             // The rebuild below is needed for the curve to register that it has lost its
             // polynomial form.
             for (int k = 0; k < 12; ++k)
                 rotation.curve.animationCurves.max.m_Curve.push_back(
                     KeyframeTpl<float>(k / 11.0f, (k % 2) != 0 ? 1.0f : 0.0f));
             rotation.curve.RebuildOptimizedCurves();
         }},
    };
    for (const Case& c : cases)
    {
        // A fresh system for each case, so a refusal can only come from that case's single change.
        ParticleSystem& changed = MakeSystem(10.0f, 2.0f, 5.0f);
        c.change(changed);
        EXPECT_FALSE(ParticleSystem::DetermineSupportsProcedural(changed)) << c.what;
    }
    // Enabled modules whose curves have the closed form keep it.
    system.GetForceModule().enabled = true;
    system.GetVelocityModule().enabled = true;
    system.GetRotationModule().enabled = true;
    EXPECT_TRUE(ParticleSystem::DetermineSupportsProcedural(system));

    ParticleSystemState& state = system.GetState();
    // Both flags are set by hand, as Play has not run. The check below combines them with the
    // render mode, and each is varied alone: first the mode, then, with the mode put back, the
    // block.
    state.proceduralSupported = true;
    state.proceduralBlocked = false;
    EXPECT_TRUE(ParticleSystem::CheckSupportsProcedural(system));
    ParticleSystemRenderer* renderer = system.GetGameObject().QueryComponent<ParticleSystemRenderer>();
    renderer->m_Data.m_RenderMode = kPSRMStretch3D;
    EXPECT_FALSE(ParticleSystem::CheckSupportsProcedural(system));
    renderer->m_Data.m_RenderMode = kPSRMBillboard;
    state.proceduralBlocked = true;
    EXPECT_FALSE(ParticleSystem::CheckSupportsProcedural(system));
}

TEST_F(SimulateTest, ProceduralRecordsAndRegeneration)
{
    ParticleSystem& system = MakeSystem(10.0f, 1.0f, 5.0f);
    SetConstant(system.GetInitialModule().startSpeed, 3.0f);
    ParticleSystemState& state = system.GetState();
    ParticleSystemParticles& particles = system.GetParticles();
    const ParticleSystemReadOnlyState& ro = system.GetReadOnlyState();

    // Two records: 2 continuous particles 0.1 apart, then a burst of 1; the maximum trims a third.
    state.emission.accumulator = 0.5f;
    state.emission.spacing = 0.5f;
    // Stores a record of the emission instead of starting particles. Its time is the end of the
    // interval, 0.2.
    ParticleSystem::StartParticlesProcedural(system, particles, 0.0f, 0.2f, 0.2f, 2, 2, 0.0f);
    ParticleSystem::StartParticlesProcedural(system, particles, 0.0f, 0.4f, 0.2f, 0, 1, 0.0f);
    // The records so far hold 2 + 1 = 3 particles, so the next request for 5 is cut to 1. The one
    // after it gets 0 and leaves no record, which is why 3 records are expected and not 4.
    system.GetInitialModule().maxNumParticles = 4;
    ParticleSystem::StartParticlesProcedural(system, particles, 0.0f, 0.6f, 0.2f, 0, 5, 0.0f);
    ParticleSystem::StartParticlesProcedural(system, particles, 0.0f, 0.8f, 0.2f, 0, 5, 0.0f);
    ASSERT_EQ(3u, state.emitReplays.size());
    EXPECT_EQ(0.2f, state.emitReplays[0].time);
    EXPECT_EQ(0.5f, state.emitReplays[0].emissionOffset);
    EXPECT_EQ(0.1f, state.emitReplays[0].emissionGap);
    EXPECT_EQ(2u, state.emitReplays[0].particlesToEmit);
    EXPECT_EQ(1u, state.emitReplays[2].particlesToEmit) << "up to the maximum";
    for (ParticleSystemEmitReplay& replay : state.emitReplays)
        replay.aliveTime = 0.3f;
    // Far past the particle life of 1 s, so this record has nothing left to draw.
    state.emitReplays[2].aliveTime = 5.0f; // long dead

    // Rebuilds the particle buffer from the records by evaluating each particle at its age.
    // Nothing is stepped forward from an earlier state.
    ParticleSystem::UpdateProcedural(system, ro, state, particles);
    EXPECT_EQ(2u, state.emitReplays.size()) << "a record with nothing alive is removed";
    ASSERT_EQ(3u, particles.array_size());
    // Speed 3 along z without gravity: p = v × age.
    const float ages[3] = {0.3f + 0.5f * 0.1f, 0.3f + 1.5f * 0.1f, 0.3f};
    for (size_t i = 0; i < 3; ++i)
    {
        EXPECT_NEAR(3.0f, particles.velocity[i].z, 1e-5f) << i;
        EXPECT_NEAR(3.0f * ages[i], particles.position[i].z, 1e-5f) << i;
        EXPECT_NEAR(1.0f - ages[i], particles.lifetime[i], 1e-5f) << i;
    }
}

// ---------------------------------------------------------------------------------------------------------------
// Culling

TEST_F(SimulateTest, CullingTable)
{
    ParticleSystem& system = MakeSystem(10.0f, 2.0f, 5.0f, true);
    ParticleSystemRenderer& renderer = *system.GetGameObject().QueryComponent<ParticleSystemRenderer>();
    ParticleSystemState& state = system.GetState();
    // Culling depends on this flag, so it is worked out here before the system plays.
    state.proceduralSupported = ParticleSystem::DetermineSupportsProcedural(system);
    system.Play(true);
    // Gives the system some particles, so that the empty buffer after culling shows they were
    // dropped.
    AddParticles(system, 3);

    // Not registered for culling: nothing.
    system.RendererBecameInvisible();
    EXPECT_FALSE(state.isCulled);
    renderer.AddToScene();
    ASSERT_TRUE(renderer.IsInScene());
    m_Time->SetFrameClockTime(10.0);
    system.RendererBecameInvisible();
    EXPECT_TRUE(state.isCulled);
    EXPECT_EQ(0u, system.GetParticleCount());
    EXPECT_FALSE(Listed(system));
    // The clock is stored at the moment of culling, and the time missed is later measured from it.
    // The system still counts as playing, so it resumes when it becomes visible.
    EXPECT_EQ(10.0, state.culledAtTime);
    EXPECT_TRUE(state.isPlaying);

    // Play keeps a culled system culled.
    system.Play(true);
    EXPECT_TRUE(state.isCulled);
    EXPECT_FALSE(Listed(system));

    // Visible again 7.5 s later, with cycle time 1 after 2 loops: simulated 7.5 + 1 + 2 × 5 s from a restart.
    state.cycleTime = 1.0f;
    state.loopCount = 2;
    m_Time->SetFrameClockTime(17.5);
    system.RendererBecameVisible();
    EXPECT_FALSE(state.isCulled);
    EXPECT_TRUE(Listed(system));
    EXPECT_TRUE(state.isPlaying);
    // 18.5 s into the cycle of 5: cycle time 3.5 (to a fixed step), the last 2 s of particles.
    EXPECT_NEAR(std::fmod(18.5f, 5.0f), state.cycleTime, 0.021f);
    // 10 a second over a life of 2 s. The result matches a system that had never been culled.
    EXPECT_NEAR(20.0f, (float)system.GetParticleCount(), 1.0f);

    // A non-looping system whose time ran out while culled is cleared and stopped.
    ParticleSystem& once = MakeSystem(10.0f, 2.0f, 5.0f, true);
    // Set before Play, so that its run really ends after 5 s plus the last particle's life.
    once.GetReadOnlyState().looping = false;
    once.GetGameObject().QueryComponent<ParticleSystemRenderer>()->AddToScene();
    once.Play(true);
    m_Time->SetFrameClockTime(20.0);
    once.RendererBecameInvisible();
    ASSERT_TRUE(once.GetState().isCulled);
    // 8 s later: past its length 5 and life 2.
    m_Time->SetFrameClockTime(28.0);
    once.RendererBecameVisible();
    // It is left stopped and out of the update list, so a finished system costs nothing per frame
    // after it becomes visible.
    EXPECT_TRUE(once.GetState().emissionStopped);
    EXPECT_FALSE(once.GetState().isPlaying);
    EXPECT_FALSE(Listed(once));

    // A world-space system is never culled (no closed form).
    ParticleSystem& world = MakeSystem(10.0f, 2.0f, 5.0f, true);
    world.GetReadOnlyState().moveWithTransform = false;
    world.GetState().proceduralSupported = ParticleSystem::DetermineSupportsProcedural(world);
    // Added to the scene like the others, so the refusal to cull can only come from the missing
    // closed form and not from a missing registration.
    world.GetGameObject().QueryComponent<ParticleSystemRenderer>()->AddToScene();
    world.Play(true);
    world.RendererBecameInvisible();
    EXPECT_FALSE(world.GetState().isCulled);
    // It stays listed and keeps updating out of sight, since its particles could not be rebuilt
    // later from the elapsed time.
    EXPECT_TRUE(Listed(world));
}
}
