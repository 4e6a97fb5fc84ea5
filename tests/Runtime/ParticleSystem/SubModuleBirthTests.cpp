#include <gtest/gtest.h>

#include <limits>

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
        ps.startLifetime[i] = 10.0f;
        ps.lifetime[i] = 10.0f - (age + 0.1f);
        ps.emitAccumulator[0][i] = 0.25f;
        ++i;
    }
    return ps;
}

struct SubBirthRecorder : ::testing::Test
{
    void SetUp() override
    {
        standin::RecordedSubEmits().clear();
        standin::RecordEmitAccumulatorStep() = 0.5f;
    }
    void TearDown() override
    {
        standin::RecordedSubEmits().clear();
        standin::RecordEmitAccumulatorStep() = 0.0f;
    }
};
}

TEST_F(SubBirthRecorder, EmitsInsideTheDelayedWindowAndWritesTheAccumulatorBack)
{
    ParticleSystemSubEmitterData data = {};
    data.startDelay = 0.5f;
    data.duration = 1.0f;
    ParticleSystemState state;
    // The state frees its records when it goes: point it back at nothing whatever the test's outcome.
    struct DetachRecords
    {
        ParticleSystemState& s;
        ~DetachRecords() { s.subEmittersBirth = nullptr; s.numSubEmittersBirth = 0; }
    } detach{state};
    state.subEmittersBirth = &data;
    state.numSubEmittersBirth = 1;
    ParticleSystemReadOnlyState ro;
    ParticleSystemParticles ps = SubBirthParticles({0.4f, 0.5f, 1.5f});
    SubModule module;
    module.Update(ro, state, ps, 0, ps.array_size(), 0.1f);

    ASSERT_EQ(1u, standin::RecordedSubEmits().size());
    const standin::RecordedSubEmit& call = standin::RecordedSubEmits()[0];
    EXPECT_EQ(1u, call.particleIndex);
    EXPECT_EQ(kParticleSystemSubTypeBirth, call.type);
    EXPECT_EQ(0, call.subEmitterIndex);
    EXPECT_EQ(&data, call.data);
    EXPECT_NEAR(0.0f, call.t, 1e-5f);
    EXPECT_FLOAT_EQ(0.1f, call.dt);
    EXPECT_EQ(1.0f, call.length);
    EXPECT_EQ(0.25f, call.accumulator);
    EXPECT_EQ(0.25f, ps.emitAccumulator[0][0]);
    EXPECT_EQ(0.75f, ps.emitAccumulator[0][1]);
    EXPECT_EQ(0.25f, ps.emitAccumulator[0][2]);

    // A looping sub-emitter never stops.
    standin::RecordedSubEmits().clear();
    data.duration = std::numeric_limits<float>::max();
    ParticleSystemParticles old = SubBirthParticles({1.0e6f});
    old.startLifetime[0] = 2.0e6f;
    old.lifetime[0] = 2.0e6f - 1.0e6f;
    module.Update(ro, state, old, 0, 1, 0.1f);
    EXPECT_EQ(1u, standin::RecordedSubEmits().size());

    // No birth records: nothing happens.
    standin::RecordedSubEmits().clear();
    state.numSubEmittersBirth = 0;
    module.Update(ro, state, ps, 0, ps.array_size(), 0.1f);
    EXPECT_TRUE(standin::RecordedSubEmits().empty());
}

TEST(SubModuleLookup, UnsetReferencesAndUnknownKinds)
{
    SubModule module;
    ParticleSystem* out[SubModule::kMaxSubEmitters];
    for (ParticleSystem*& p : out)
        p = reinterpret_cast<ParticleSystem*>(&module);
    EXPECT_EQ(0, module.GetSubEmitterPtrs(out));
    for (ParticleSystem* p : out)
        EXPECT_EQ(nullptr, p);
    EXPECT_EQ(0, module.GetSubEmitterTypeCount(kParticleSystemSubTypeDeath));
    EXPECT_EQ(0, module.GetSubEmitterTypeCount((ParticleSystemSubType)3));
}
