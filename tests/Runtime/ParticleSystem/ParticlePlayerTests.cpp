// Particle systems in a whole engine started over built data, stepped by the player loop on a virtual 60 Hz
// clock. Each test runs in a process of its own.
#include <gtest/gtest.h>

#include <cmath>
#include <vector>

#include "PlayerTestSupport.h"
#include "Runtime/BaseClasses/GameObjectUtility.h"
#include "Runtime/Misc/PlayerLoop.h"
#include "Runtime/ParticleSystem/ParticleSystem.h"
#include "Runtime/ParticleSystem/ParticlesModule.h"
#include "Runtime/Utilities/ModuleInterfaces.h"

namespace
{
class ParticlePlayerTest : public PlayerFixture
{
protected:
    void SetUp() override
    {
        PlayerFixture::SetUp();
        StartPlayerOrFail();
        SetTestFrameSeconds(1.0 / 60.0);
        // Past the frame that follows the start.
        PlayerLoop(false, true, nullptr);
        PlayerLoop(false, true, nullptr);
    }

    // A playing system emitting at 10 per second, built in code.
    ParticleSystem* MakeEmitter(bool looping, float length, float lifetime)
    {
        Korva::GameObject& gameObject = CreateGameObject("Emitter", "Transform", "ParticleSystem", nullptr);
        ParticleSystem* system = gameObject.QueryComponent<ParticleSystem>();
        ParticleSystemReadOnlyState& ro = system->GetReadOnlyState();
        ro.looping = looping;
        ro.lengthInSec = length;
        system->GetInitialModule().startLifetime.scalar = lifetime;
        system->GetEmissionModule().GetEmissionData().rate.scalar = 10.0f;
        system->GetEmissionModule().GetEmissionData().rate.RebuildOptimizedCurves();
        system->Play();
        return system;
    }

    static bool Listed(ParticleSystem& system)
    {
        const int index = system.GetManagerIndex();
        return index >= 0 && gParticleSystemManager.systems[(size_t)index] == &system;
    }
};

TEST_F(ParticlePlayerTest, ALoopingSystemEmitsItsRateFrameByFrame)
{
    ASSERT_NE(nullptr, GetIParticleSystem());
    ParticleSystem* system = MakeEmitter(true, 5.0f, 100.0f);
    std::vector<size_t> counts;
    for (int frame = 0; frame < 120; ++frame)
    {
        PlayerLoop(false, true, nullptr);
        const ParticleSystemState& state = system->GetState();
        // Everything owed so far, to the carried fraction.
        const float owed = 10.0f * state.cycleTime;
        EXPECT_NEAR(owed, (float)system->GetParticleCount() + state.emission.accumulator, 1e-3f) << frame;
        counts.push_back(system->GetParticleCount());
    }
    // One particle every sixth frame: 20 over two seconds, the last one possibly a float rounding later.
    EXPECT_GE(counts.back(), 19u);
    EXPECT_LE(counts.back(), 20u);
    EXPECT_GE(counts[59], 9u);
    EXPECT_LE(counts[59], 10u);
    for (size_t i = 1; i < counts.size(); ++i)
        EXPECT_LE(counts[i] - counts[i - 1], 1u) << i;
    EXPECT_NEAR(2.0f, system->GetState().cycleTime, 1e-3f);
    EXPECT_TRUE(Listed(*system));
}

TEST_F(ParticlePlayerTest, ANonLoopingSystemStopsAtItsLengthAndLeavesWithItsLastParticle)
{
    ParticleSystem* system = MakeEmitter(false, 1.0f, 0.5f);
    int stopFrame = -1, emptied = -1;
    size_t previous = 0;
    for (int frame = 0; frame < 150 && emptied < 0; ++frame)
    {
        PlayerLoop(false, true, nullptr);
        const size_t count = system->GetParticleCount();
        if (stopFrame < 0 && system->GetState().emissionStopped)
            stopFrame = frame;
        if (previous > 0 && count == 0)
        {
            emptied = frame;
            // Left in the frame its last particle died.
            EXPECT_FALSE(Listed(*system));
            EXPECT_FALSE(system->IsAlive());
        }
        else
            EXPECT_TRUE(system->IsAlive()) << frame;
        previous = count;
    }
    // One particle every sixth frame until the cycle ends after 60 frames; the last one, born in the six frames
    // before, lives 30 frames.
    EXPECT_NEAR(60, stopFrame, 1);
    EXPECT_GE(emptied, stopFrame + 23);
    EXPECT_LE(emptied, stopFrame + 31);
    EXPECT_TRUE(system->GetState().emissionStopped);
}
}
