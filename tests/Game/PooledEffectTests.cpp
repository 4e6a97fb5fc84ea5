// Effects in the object pool over the real particle module: cleared when despawned, and returned by the pool in
// the frame after their systems stop, never before their start delay.
#include <gtest/gtest.h>

#include <string>

#include "Game/Kits/Kits.h"
#include "Game/Kits/Pool.h"
#include "KorvaEngine/ObjectModelTestSupport.h"
#include "KorvaEngine/Particles.h"
#include "KorvaEngine/Transform.h"
#include "Runtime/BaseClasses/ManagerContext.h"
#include "Runtime/GameCode/Behaviour.h"
#include "Runtime/GameCode/CallDelayed.h"
#include "Runtime/Graphics/QualitySettings.h"
#include "Runtime/Input/TimeManager.h"
#include "Runtime/ParticleSystem/ParticleSystem.h"
#include "tests/LogCapture.h"

namespace KE = KorvaEngine;
using KE::Ref;

namespace
{
// The initializer runs during static initialization, so the registration hook is in place before
// any fixture's SetUp. SetUp asserts the flag.
const bool gRegistered = [] {
    gRegisterMoreGameClasses = &Game::RegisterKitClasses;
    return true;
}();

const float kFrame = 1.0f / 60.0f;

// Runs a real pool and real particle systems on a hand-driven clock. Tests spawn a copy of
// BurstPrefab, advance it with Step and read the native system for its state.
class PooledEffectTest : public ObjectScriptTest
{
protected:
    void SetUp() override
    {
        ASSERT_TRUE(gRegistered);
        ObjectScriptTest::SetUp();
        // The fixture owns this object: it is published in the manager context here, and TearDown
        // must withdraw and destroy it.
        m_Quality = static_cast<QualitySettings*>(
            Object::Produce(ClassID(QualitySettings), 0, kMemBaseObject, kCreateObjectDefault));
        m_Quality->Reset();
        SetManagerPtrInContext(ManagerContext::kQualitySettings, m_Quality);
        m_Pool = KE::GameObject::New("Pool")->AddComponent<Game::SpawnPool>();
        m_Pool->poolName = brannoc::NewString("MainPool");
    }
    // The base fixture goes first, and the manager's list must then be empty, which proves that no
    // particle system outlived its test. The context pointer is cleared before the settings are
    // destroyed, so it never dangles.
    void TearDown() override
    {
        ObjectScriptTest::TearDown();
        EXPECT_TRUE(gParticleSystemManager.systems.empty());
        SetManagerPtrInContext(ManagerContext::kQualitySettings, nullptr);
        DestroySingleObject(m_Quality);
    }

    // An inactive prefab: a burst of short-lived particles, not looping.
    static Ref<KE::ParticleSystem> BurstPrefab(float startDelay)
    {
        Ref<KE::GameObject> go = KE::GameObject::New("Burst");
        // Switched off before the component is added, so playOnAwake does not start the template
        // itself.
        go->SetActive(false);
        Ref<KE::ParticleSystem> system = go->AddComponent<KE::ParticleSystem>();
        ParticleSystem& native = Native(system);
        native.GetReadOnlyState().looping = false;
        // Emission lasts 0.2 s and each particle lives 0.1 s, so a burst is over about 0.3 s after
        // its start delay. A rate of 300 per second gives about 5 particles a frame.
        native.GetReadOnlyState().lengthInSec = 0.2f;
        native.GetReadOnlyState().startDelay = startDelay;
        native.GetReadOnlyState().playOnAwake = true;
        native.GetInitialModule().startLifetime.scalar = 0.1f;
        native.GetInitialModule().startSpeed.scalar = 0.0f;
        native.GetEmissionModule().GetEmissionData().rate.scalar = 300.0f;
        native.GetEmissionModule().GetEmissionData().rate.RebuildOptimizedCurves();
        return system;
    }

    // Looks the native object up by instance ID on each call and dereferences it unchecked, so the
    // system must still exist.
    static ParticleSystem& Native(const Ref<KE::ParticleSystem>& system)
    {
        return *static_cast<ParticleSystem*>(Object::IDToPointer(system.Get()->GetInstanceID()));
    }

    // One frame: scripts, then the particle update, as the player loop orders them.
    void Step()
    {
        // The clock and the delta advance together, before any update reads them. Scripts run
        // ahead of the particles, so they see the particle state left by the previous frame; that
        // is why a return comes one frame after the stop.
        m_Clock += kFrame;
        TimeManager& time = GetTimeManager();
        time.SetFixedStepClockTime(m_Clock);
        time.SetFrameClockTime(m_Clock);
        time.SetDeltaTime(kFrame);
        time.SetFrameCount(time.GetFrameCount() + 1);
        GetBehaviourManager().Update();
        GetDelayedCallManager().Update(DelayedCallManager::kCallInFrame);
        ParticleSystem::BeginUpdateAll();
        ParticleSystem::EndUpdateAll();
    }

    QualitySettings* m_Quality = nullptr;
    Ref<Game::SpawnPool> m_Pool;
    // Shared by all tests of the fixture and never reset, so time only moves forward. Durations
    // must be measured from a saved start, as spawnedAt does.
    static inline double m_Clock = 0.0;
};

TEST_F(PooledEffectTest, ADespawnedEffectHoldsNoParticles)
{
    Ref<KE::ParticleSystem> effect = m_Pool->Spawn(BurstPrefab(0.0f), KE::Vector3(), KE::Quaternion::identity());
    ASSERT_TRUE(effect);
    // Four frames are about 0.067 s, less than the 0.1 s lifetime, so the particles emitted so far
    // are still there to be cleared.
    for (int i = 0; i < 4; ++i)
        Step();
    ASSERT_GT(Native(effect).GetParticleCount(), 0u);
    LogCapture log;
    m_Pool->Despawn(effect->transform());
    EXPECT_EQ(0u, Native(effect).GetParticleCount());
    EXPECT_FALSE(effect->gameObject()->activeSelf());
    // Despawned before its systems stopped: the pool does not despawn it again.
    for (int i = 0; i < 40; ++i)
        Step();
    // The message after << is evaluated only when the check fails, so front() is not called on an
    // empty list. The 40 frames before it, about 0.67 s, outlast the whole burst.
    EXPECT_TRUE(log.Lines().empty()) << log.Lines().front().text;
}

TEST_F(PooledEffectTest, AnEffectReturnsInTheFrameAfterItsSystemsStop)
{
    for (float delay : {0.0f, 0.25f})
    {
        SCOPED_TRACE(delay);
        Ref<KE::ParticleSystem> prefab = BurstPrefab(delay);
        const double spawnedAt = m_Clock;
        Ref<KE::ParticleSystem> effect = m_Pool->Spawn(prefab, KE::Vector3(), KE::Quaternion::identity());
        Ref<KE::Transform> instance = effect->transform();
        bool wasAlive = false;
        int frames = 0;
        // The cap of 200 frames, about 3.3 s, ends the loop if the pool never returns the effect.
        while (m_Pool->IsSpawned(instance) && frames < 200)
        {
            // Sampled before Step, so on the returning frame it tells whether the systems were
            // still running at the end of the frame before.
            const bool alive = effect->IsAlive(true);
            wasAlive = wasAlive || alive;
            Step();
            ++frames;
            if (!m_Pool->IsSpawned(instance))
            {
                EXPECT_FALSE(alive) << "returned while its systems ran";
                EXPECT_GE(m_Clock - spawnedAt, delay);
            }
        }
        // Without this, an effect that never played would pass the checks in the loop.
        EXPECT_TRUE(wasAlive);
        EXPECT_FALSE(m_Pool->IsSpawned(instance));
        EXPECT_FALSE(instance->gameObject()->activeSelf());
        EXPECT_LT(frames, 200);
        // Reused on the next spawn.
        EXPECT_TRUE(m_Pool->Spawn(prefab, KE::Vector3(), KE::Quaternion::identity()) == effect);
        // Hands the reused instance back, so nothing stays spawned when the next delay brings its
        // own prefab.
        m_Pool->Despawn(instance);
    }
}

TEST_F(PooledEffectTest, AStoppedEffectWaitsForItsStartDelay)
{
    Ref<KE::ParticleSystem> prefab = BurstPrefab(0.25f);
    const double spawnedAt = m_Clock;
    Ref<KE::ParticleSystem> effect = m_Pool->Spawn(prefab, KE::Vector3(), KE::Quaternion::identity());
    // Stopped at once: nothing alive from the first frame on.
    Native(effect).GetState().isPlaying = false;
    Native(effect).GetState().restartPending = true;
    Native(effect).Clear();
    // Confirms the setup: with nothing alive from the start, only the start delay can keep the
    // pool from returning the effect at once.
    ASSERT_FALSE(effect->IsAlive(true));
    int frames = 0;
    while (m_Pool->IsSpawned(effect->transform()) && frames < 60)
    {
        Step();
        ++frames;
    }
    EXPECT_FALSE(m_Pool->IsSpawned(effect->transform()));
    // A delay of 0.25 s is 15 frames of 1/60 s, and the small tolerance absorbs rounding in the
    // summed clock. The upper bound allows two frames more, about 0.283 s.
    EXPECT_GE(m_Clock - spawnedAt, 0.25 - 1e-6);
    EXPECT_LE(m_Clock - spawnedAt, 0.25 + 2 * kFrame);
}
}
