#include <gtest/gtest.h>

#include <limits>
#include <vector>

#include "Runtime/ParticleSystem/Modules/SubModule.h"
#include "Runtime/ParticleSystem/ParticleSystem.h"
#include "Runtime/ParticleSystem/ParticleSystemParticles.h"
#include "Runtime/ParticleSystem/ParticleSystemSubEmitters.h"

namespace
{
// One particle per step-start age (start lifetime 10, step 0.1), one accumulator column holding 0.25.
ParticleSystemParticles SubBirthParticles(std::initializer_list<float> ages)
{
    ParticleSystemParticles ps;
    ps.numEmitAccumulators = 1;
    ps.array_resize(ages.size());
    size_t i = 0;
    for (float age : ages)
    {
        ps.position[i] = Vector3f((float)i, 0.0f, 0.0f);
        ps.velocity[i] = Vector3f(0.0f, 1.0f, 0.0f);
        ps.animatedVelocity[i] = Vector3f::zero;
        ps.startLifetime[i] = 10.0f;
        ps.lifetime[i] = 10.0f - (age + 0.1f);
        ps.emitAccumulator[0][i] = 0.25f;
        ++i;
    }
    return ps;
}

// The parent's state with one birth record and a command buffer of the test's own, detached again at the end.
struct SubBirthRecorder : ::testing::Test
{
    void SetUp() override
    {
        data.emissionData.type = kEmissionTypeTime;
        data.emissionData.burstCount = 0;
        data.startDelay = 0.5f;
        data.duration = 1.0f;
        data.emitter = nullptr;
        commands.resize(8);
        state.subEmittersBirth = &data;
        state.numSubEmittersBirth = 1;
        state.deferSubEmits = true;
        state.subEmitterCommands = commands.data();
        state.maxSubEmitterCommands = (int)commands.size();
        ro.moveWithTransform = false;
    }
    void TearDown() override
    {
        state.subEmittersBirth = nullptr;
        state.numSubEmittersBirth = 0;
        state.subEmitterCommands = nullptr;
        state.maxSubEmitterCommands = 0;
        state.numSubEmitterCommands = 0;
    }
    void SetRate(float rate)
    {
        data.emissionData.rate.minMaxState = kMMCScalar;
        data.emissionData.rate.scalar = rate;
        data.emissionData.rate.RebuildOptimizedCurves();
    }

    ParticleSystemSubEmitterData data;
    std::vector<SubEmitterEmitCommand> commands;
    ParticleSystemState state;
    ParticleSystemReadOnlyState ro;
};
}

TEST_F(SubBirthRecorder, EmitsInsideTheDelayedWindowAndWritesTheAccumulatorBack)
{
    SubModule module;
    // Half a particle per step: the carry-over of the one particle inside the window grows, nothing is emitted.
    SetRate(5.0f);
    ParticleSystemParticles ps = SubBirthParticles({0.4f, 0.5f, 1.5f});
    module.Update(ro, state, ps, 0, ps.array_size(), 0.1f);
    EXPECT_EQ(0, state.numSubEmitterCommands);
    EXPECT_EQ(0.25f, ps.emitAccumulator[0][0]);
    EXPECT_EQ(0.75f, ps.emitAccumulator[0][1]);
    EXPECT_EQ(0.25f, ps.emitAccumulator[0][2]);

    // One particle per step: one command for particle 1, at its position and velocity, over its window's time.
    SetRate(10.0f);
    ParticleSystemParticles again = SubBirthParticles({0.4f, 0.5f, 1.5f});
    module.Update(ro, state, again, 0, again.array_size(), 0.1f);
    ASSERT_EQ(1, state.numSubEmitterCommands);
    const SubEmitterEmitCommand& command = commands[0];
    EXPECT_EQ(kParticleSystemSubTypeBirth, command.subEmitterType);
    EXPECT_EQ(0, command.subEmitterIndex);
    EXPECT_EQ(1u, command.particlesToEmit);
    EXPECT_EQ(1u, command.numContinuous);
    EXPECT_EQ(Vector3f(1, 0, 0), command.position);
    EXPECT_EQ(Vector3f(0, 1, 0), command.velocity);
    EXPECT_NEAR(0.0f, command.parentT, 1e-5f);
    EXPECT_FLOAT_EQ(0.1f, command.deltaTime);
    EXPECT_EQ(0.0f, command.timeAlive);
    EXPECT_NEAR(0.25f, again.emitAccumulator[0][1], 1e-5f);

    // A looping sub-emitter never stops.
    state.numSubEmitterCommands = 0;
    data.duration = std::numeric_limits<float>::max();
    ParticleSystemParticles old = SubBirthParticles({1.0e6f});
    old.startLifetime[0] = 2.0e6f;
    old.lifetime[0] = 2.0e6f - 1.0e6f;
    old.emitAccumulator[0][0] = 0.5f;
    module.Update(ro, state, old, 0, 1, 0.1f);
    EXPECT_EQ(1, state.numSubEmitterCommands);

    // No birth records: nothing happens.
    state.numSubEmitterCommands = 0;
    state.numSubEmittersBirth = 0;
    module.Update(ro, state, again, 0, again.array_size(), 0.1f);
    EXPECT_EQ(0, state.numSubEmitterCommands);
}
