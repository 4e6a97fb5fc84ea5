#include <gtest/gtest.h>

#include <algorithm>
#include <limits>
#include <string>
#include <vector>

#include "../BaseClasses/GameObjectTestSupport.h"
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

namespace
{
// Six systems on inactive game objects of their own, one per reference slot of the module.
struct SubLookup : ::testing::Test
{
    static void SetUpTestSuite() { InitializeGameObjectTestClasses(); }
    void SetUp() override
    {
        for (int i = 0; i < SubModule::kMaxSubEmitters; ++i)
        {
            holders[i] = NewGameObjectWithTransform(("Sub" + std::to_string(i)).c_str());
            systems[i] = AddTestComponent<ParticleSystem>(*holders[i]);
        }
    }
    void TearDown() override
    {
        for (Korva::GameObject* holder : holders)
            DestroyHierarchy(holder);
    }
    // The slots in stored order: birth, birth1, collision, collision1, death, death1.
    static PPtr<ParticleSystem>* Slots(SubModule& module, int i)
    {
        PPtr<ParticleSystem>* slots[] = {&module.subEmitterBirth,     &module.subEmitterBirth1,
                                         &module.subEmitterCollision, &module.subEmitterCollision1,
                                         &module.subEmitterDeath,     &module.subEmitterDeath1};
        return slots[i];
    }

    Korva::GameObject* holders[SubModule::kMaxSubEmitters] = {};
    ParticleSystem* systems[SubModule::kMaxSubEmitters] = {};
};
}

// Which slots are set and which of their systems were destroyed; the lookups pack the live ones in stored order,
// clear the rest of the six entries, and count per kind (an unknown kind counts none).
TEST_F(SubLookup, LookupsPackTheLiveReferencesInStoredOrder)
{
    struct Case
    {
        const char* name;
        std::vector<int> set;
        int destroyed; // slot whose system is destroyed, or -1
        std::vector<int> birth, collision, death, all;
    };
    const Case cases[] = {
        {"birth1 only", {1}, -1, {1}, {}, {}, {1}},
        {"every slot", {0, 1, 2, 3, 4, 5}, -1, {0, 1}, {2, 3}, {4, 5}, {0, 1, 2, 3, 4, 5}},
        {"collision1 and death", {3, 4}, -1, {}, {3}, {4}, {3, 4}},
        {"birth destroyed", {0, 1, 5}, 0, {1}, {}, {5}, {1, 5}},
        {"death1 destroyed", {2, 5}, 5, {}, {2}, {}, {2}},
        {"none", {}, -1, {}, {}, {}, {}},
    };
    for (const Case& c : cases)
    {
        SCOPED_TRACE(c.name);
        SubModule module;
        for (int slot : c.set)
            *Slots(module, slot) = PPtr<ParticleSystem>(systems[slot]);
        if (c.destroyed >= 0)
        {
            DestroyHierarchy(holders[c.destroyed]);
            holders[c.destroyed] = nullptr;
            systems[c.destroyed] = nullptr;
        }
        auto expect = [&](const std::vector<int>& slots, ParticleSystem** out, int count, int room) {
            ASSERT_EQ((int)slots.size(), count);
            for (int i = 0; i < count; ++i)
                EXPECT_EQ(systems[slots[(size_t)i]], out[i]) << i;
            for (int i = count; i < room; ++i)
                EXPECT_EQ(nullptr, out[i]) << i;
        };
        // A leftover of an earlier call in every entry: the six-entry lookup clears what it does not fill.
        ParticleSystem* stale = reinterpret_cast<ParticleSystem*>(&module);
        ParticleSystem* out[SubModule::kMaxSubEmitters];
        std::fill(out, out + SubModule::kMaxSubEmitters, stale);
        expect(c.all, out, module.GetSubEmitterPtrs(out), SubModule::kMaxSubEmitters);
        ParticleSystem* two[SubModule::kMaxSubEmittersPerType] = {};
        expect(c.birth, two, module.GetSubEmitterPtrsBirth(two), 0);
        expect(c.collision, two, module.GetSubEmitterPtrsCollision(two), 0);
        expect(c.death, two, module.GetSubEmitterPtrsDeath(two), 0);
        EXPECT_EQ((int)c.birth.size(), module.GetSubEmitterTypeCount(kParticleSystemSubTypeBirth));
        EXPECT_EQ((int)c.collision.size(), module.GetSubEmitterTypeCount(kParticleSystemSubTypeCollision));
        EXPECT_EQ((int)c.death.size(), module.GetSubEmitterTypeCount(kParticleSystemSubTypeDeath));
        EXPECT_EQ(0, module.GetSubEmitterTypeCount((ParticleSystemSubType)3));
        // The destroyed system's slot is made fresh for the next case.
        if (c.destroyed >= 0)
        {
            holders[c.destroyed] = NewGameObjectWithTransform("Again");
            systems[c.destroyed] = AddTestComponent<ParticleSystem>(*holders[c.destroyed]);
        }
    }
}
